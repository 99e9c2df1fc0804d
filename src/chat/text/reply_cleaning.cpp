/*
 * Strips from a model's reply what is not part of the answer, and recognises tool calls written
 * out as plain text. The removals are rows of a table, compiled once on first use and looked up by
 * name. Cleaning makes the text well formed, then runs the removals in a fixed order with a trim
 * after each, squeezes blank lines and finally may rewrite a bare list of paths as a file list.
 * Before a removal's pattern runs, a plain search for its literal decides whether it can match at
 * all. The remaining functions classify malformed tool calls, word the advice for them and list
 * the compiled patterns.
 */
#include "chat/text/reply_cleaning.h"

#include "chat/text/ecma_regex.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <QHash>
#include <QStringList>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace ChatText {

namespace {

using EcmaRegex::DotAll;
using EcmaRegex::IgnoreCase;
constexpr unsigned kIS = IgnoreCase | DotAll;

// Shapes of echoed instructions, think blocks, thought signatures, template
// tokens and transcript heads that models leave in their answers.
const QList<RemovalPattern> kPatterns = {
    { "thinkBlock", "<think>.*?</think>", kIS, "<think>", "<think>.*?</think>", RemovalDriver::ForwardChain,
        "<think>" },
    { "thinkTag", "</?think>", IgnoreCase, nullptr, "</?think>", RemovalDriver::Global, "think>" },

    { "echo1", "If you have completed the request,.*?summarize.*?user-friendly way\\.?", kIS,
        "If you have completed the request,",
        "If you have completed the request,(?>.*?summarize)(?>.*?user-friendly way)\\.?",
        RemovalDriver::ForwardChain, "If you have completed the request," },
    { "echo2", "If you have completed the request, summarize the results in a user-friendly way\\.",
        IgnoreCase, nullptr,
        "If you have completed the request, summarize the results in a user-friendly way\\.",
        RemovalDriver::Global,
        "If you have completed the request, summarize the results in a user-friendly way." },
    { "echo3", "If the request is fully completed,.*?provide.*?response.*?user\\.?", kIS,
        "If the request is fully completed,",
        "If the request is fully completed,(?>.*?provide)(?>.*?response)(?>.*?user)\\.?",
        RemovalDriver::ForwardChain, "If the request is fully completed," },
    { "echo4", "IMPORTANT:.*?Do not add.*?fields\\.?", kIS, "IMPORTANT:",
        "IMPORTANT:(?>.*?Do not add)(?>.*?fields)\\.?", RemovalDriver::ForwardChain, "IMPORTANT:" },
    { "echo5", "CRITICAL.*?SCHEMA.*?:", kIS, "CRITICAL", "CRITICAL(?>.*?SCHEMA)(?>.*?:)",
        RemovalDriver::ForwardChain, "CRITICAL" },
    { "echo6", "Remember:.*?tool assistance\\.?", kIS, "Remember:", "Remember:(?>.*?tool assistance)\\.?",
        RemovalDriver::ForwardChain, "Remember:" },
    { "echo7", "Based on these tool execution results.*?:", kIS, "Based on these tool execution results",
        "Based on these tool execution results(?>.*?:)", RemovalDriver::ForwardChain,
        "Based on these tool execution results" },
    { "echo8", "Otherwise, provide a concise.*?Final check:.*?comparison of multiple devices\\?", kIS,
        "Otherwise, provide a concise",
        "Otherwise, provide a concise(?>.*?Final check:)(?>.*?comparison of multiple devices\\?)",
        RemovalDriver::ForwardChain, "Otherwise, provide a concise" },
    // The trailing lazy repeat matches nothing.
    { "echo9", "DO NOT include any details about tool calls.*?Final check:.*?", kIS,
        "DO NOT include any details about tool calls",
        "DO NOT include any details about tool calls(?>.*?Final check:)", RemovalDriver::ForwardChain,
        "DO NOT include any details about tool calls" },
    // Five further "Do not" after the head; the match ends after the fifth
    // (and any that follow it directly).
    { "echo10", "Do not include any tool code.*?(?:Do not.*?){5,}", kIS, "Do not include any tool code",
        "Do not include any tool code(?>.*?Do not){5}(?:Do not)*", RemovalDriver::ForwardChain,
        "Do not include any tool code" },
    { "echo11", "(?:DO NOT [^.!?]+[.!?]\\s*){5,}", IgnoreCase, "DO NOT ", "(?:DO NOT [^.!?]++[.!?]\\s*+){5,}",
        RemovalDriver::Sentences, "DO NOT " },
    { "echo12", "(?:Do not [^.!?]+[.!?]\\s*){5,}", IgnoreCase, "Do not ", "(?:Do not [^.!?]++[.!?]\\s*+){5,}",
        RemovalDriver::Sentences, "Do not " },
    { "echo13", "Final check:.*?(?:If so, you must.*?\\.)", kIS, "Final check:",
        "Final check:(?>.*?If so, you must)(?>.*?\\.)", RemovalDriver::ForwardChain, "Final check:" },

    { "signaturePair", "\"?thought_signature\"?\\s*:\\s*\"[^\"]*\"", IgnoreCase, nullptr,
        "\"?thought_signature\"?\\s*+:\\s*+\"[^\"]*+\"", RemovalDriver::Global, "thought_signature" },
    { "signatureValue", "thought_signature:\\s*\\S+", IgnoreCase, nullptr, "thought_signature:\\s*+\\S++",
        RemovalDriver::Global, "thought_signature" },
    { "signatureWord", "\\bthought_signature\\b", IgnoreCase, nullptr, "\\bthought_signature\\b",
        RemovalDriver::Global, "thought_signature" },

    // A match starts at the '[' or at the first white space before the token;
    // the look-behind says so without trying every white-space position.
    { "toolCallBlock",
        "\\[?\\s*<\\|tool_call\\|>.*?(?:<\\|?tool_call\\|?>|<\\/tool_call>|<\\|im_end\\|>|\\]|$)", kIS,
        nullptr,
        "(?:\\[|(?<![\\s\\[]))\\s*+<\\|tool_call\\|>.*?"
        "(?:<\\|?tool_call\\|?>|<\\/tool_call>|<\\|im_end\\|>|\\]|$)",
        RemovalDriver::Global, "<|tool_call|>" },
    { "templateToken", "<\\|im_end\\|>|<\\|im_start\\|>|<tool_call\\|>|<\\|tool_call\\|>", IgnoreCase,
        nullptr, "<\\|im_end\\|>|<\\|im_start\\|>|<tool_call\\|>|<\\|tool_call\\|>", RemovalDriver::Global,
        "|>" },

    { "transcriptHead",
        "^(?:tool\\s*\\n+)?(?:Called tool:\\s*\\w+[^\\n]*\\n+(?:Arguments:\\s*\\{[^\\n]*\\}\\n+)?)?"
        "(?:assistant\\s*\\n+)",
        IgnoreCase, nullptr,
        "^(?:tool(?>\\s*\\n+))?(?:Called tool:\\s*+\\w[^\\n]*+\\n++"
        "(?:Arguments:\\s*+\\{[^\\n]*\\}\\n++)?)?(?:assistant(?>\\s*\\n+))",
        RemovalDriver::Global },
};

// One table row, ready to run. `head` and `anchored` stay default-constructed for Global rows,
// which use `linear` alone.
struct Compiled {
    QRegularExpression head;
    QRegularExpression linear;
    QRegularExpression anchored; // `linear` for the attempts at a head
    RemovalDriver driver;
    const char *literal = nullptr; // compared without case (every pattern ignores it)
    // Stays -1 when the row has no literal; applyNamed tests `literal` first, so the -1 is never
    // used as a shift.
    int literalBit = -1; // its bit in Patterns::literals
};

struct Patterns {
    QHash<QByteArray, Compiled> removal;
    // collapseBlankLines gets the effect of this pattern by hand; here it only goes into the list
    // replyPatterns returns.
    QRegularExpression blankLines = EcmaRegex::compile(u"\\n\\s*\\n\\s*\\n");
    // Takes a bullet at the start of a line, double asterisks and backticks away, so that "*
    // `src/a.txt`" becomes "src/a.txt".
    QRegularExpression lineDecoration = EcmaRegex::compile(u"^\\*\\s*|\\*\\*|`");
    QRegularExpression fileExtension
        = EcmaRegex::compile(u"\\.(docx?|xlsx?|pptx?|pdf|txt|json|xml|csv|log|md)$", IgnoreCase);
    // Needs the quoted key, a colon and the opening quote of a string value; the mere word
    // tool_code in prose does not match.
    QRegularExpression toolCodeKey
        = EcmaRegex::compile(u"(?:\"tool_code\"|'tool_code')\\s*+:\\s*+[\"']", IgnoreCase);
    QRegularExpression unsupportedTags
        = EcmaRegex::compile(u"<tool>\\w+</tool>|<function>\\w+</function>|\\[TOOL:\\w+\\]", IgnoreCase);
    // The tags of unsupportedTags without the [TOOL:name] form, which lets
    // _detectToolCallErrorType tell the two apart.
    QRegularExpression xmlTags
        = EcmaRegex::compile(u"<tool>\\w+</tool>|<function>\\w+</function>", IgnoreCase);
    // Every removal's literal, looked for in one pass over a reply.
    std::optional<EcmaRegex::CaselessLiterals> literals;

    Patterns()
    {
        QList<QLatin1StringView> texts;
        for (const RemovalPattern &p : kPatterns) {
            Compiled c;
            if (p.head)
                c.head = EcmaRegex::compile(QString::fromUtf8(p.head), p.flags);
            c.linear = EcmaRegex::compile(QString::fromUtf8(p.linear), p.flags);
            // A Global row is searched for across the text, while the other drivers try the
            // pattern just where a head was found and so need the form anchored there.
            if (p.driver != RemovalDriver::Global)
                c.anchored = EcmaRegex::compileAnchored(QString::fromUtf8(p.linear), p.flags);
            c.driver = p.driver;
            // The search for literals ignores case, so a row with a literal is expected to have a
            // pattern that does too.
            Q_ASSERT(!p.literal || (p.flags & IgnoreCase));
            c.literal = p.literal;
            if (p.literal) {
                // Taken before the append, so the bit number equals the literal's index in
                // `texts`, as presentIn numbers its bits. The result has 64 bits, which caps the
                // number of rows with a literal.
                c.literalBit = int(texts.size());
                texts.append(QLatin1StringView(p.literal));
            }
            removal.insert(QByteArray(p.name), c);
        }
        // The search object takes its complete list at construction, hence the optional that is
        // filled after the loop.
        literals.emplace(texts);
    }
};

const Patterns &patterns()
{
    // Built on the first call and shared by all later ones, so the patterns are compiled once per
    // run.
    static const Patterns compiled;
    return compiled;
}

QString removeSentenceRuns(QString text, const Compiled &c)
{
    // Taken before the string is moved. The move hands over the buffer without copying it, so the
    // view still points at the same characters.
    const QStringView view(text);
    // Says where to look after a failed run. Both heads are seven characters long, so the scan
    // starts right behind the head. In "Do not a. Do not b." a failure at 0 scans from 7, finds
    // the full stop at 8 and resumes at 9. Without a terminator no sentence can be completed any
    // more, and -1 ends the search.
    const auto onFail = [view](qsizetype headStart) -> qsizetype {
        // Every head before the end of this sentence reaches the same
        // terminator and continues the same way, so it fails too.
        for (qsizetype i = headStart + 7; i < view.size(); ++i) {
            const QChar ch = view[i];
            if (ch == QLatin1Char('.') || ch == QLatin1Char('!') || ch == QLatin1Char('?'))
                return i + 1;
        }
        return -1;
    };
    return EcmaRegex::removeForwardChain(std::move(text), c.head, c.anchored, onFail);
}

QString applyCompiled(QString text, const Compiled &c)
{
    switch (c.driver) {
    case RemovalDriver::Global:
        return EcmaRegex::removeAll(std::move(text), c.linear);
    case RemovalDriver::ForwardChain:
        // No onFail is given, so the first head whose attempt fails ends the whole removal; this
        // suits rows that only search forward from their head.
        return EcmaRegex::removeForwardChain(std::move(text), c.head, c.anchored);
    case RemovalDriver::Sentences:
        return removeSentenceRuns(std::move(text), c);
    }
    return text;
}

// Text must be well formed (EcmaRegex::wellFormed). `present` is what
// Patterns::literals found in this very text, when known.
QString applyNamed(QString text, const char *name, std::optional<quint64> present = std::nullopt)
{
    // An unknown name returns the text unchanged and without a message, so a misspelt step would
    // simply do nothing.
    const auto it = patterns().removal.constFind(QByteArray(name));
    if (it == patterns().removal.constEnd())
        return text;
    // A text every match holds is looked for first, much cheaper than the
    // pattern's pass, in the text as it is now (a removal may join one).
    if (it->literal) {
        // A stale `present` could lack the bit of a literal that a removal has just joined
        // together, and the step would be skipped; the caller passes nullopt in that case.
        const bool held = present ? ((*present >> it->literalBit) & 1) != 0
                                  : EcmaRegex::containsCaseless(text, QLatin1StringView(it->literal));
        if (!held)
            return text;
    }
    return applyCompiled(std::move(text), *it);
}

// text.contains("filelist://"), by its rare ':' (a fast character search)
// rather than a search for the whole word.
bool hasFileListMarker(QStringView text)
{
    const QLatin1StringView marker("filelist://");
    // The colon's index in the marker. The search starts there because an earlier colon has no
    // room for "filelist" before it, which also keeps at - colon from going negative.
    constexpr qsizetype colon = 8;
    for (qsizetype at = text.indexOf(QLatin1Char(':'), colon); at >= 0;
         at = text.indexOf(QLatin1Char(':'), at + 1)) {
        // The length test comes first: near the end of the text there may be fewer characters left
        // than the marker has.
        if (text.size() - (at - colon) >= marker.size() && text.mid(at - colon, marker.size()) == marker)
            return true;
    }
    return false;
}

bool hasSlash(QStringView line)
{
    return line.contains(QLatin1Char('/')) || line.contains(QLatin1Char('\\'));
}

// Step 8: a reply that is only a list of file paths gets the marker that the
// message view turns into a clickable list.
QString fixFileList(const QString &text, const QString &lastExecutedToolName)
{
    // The marker is already there, so a second one must not be added.
    if (hasFileListMarker(text))
        return text;
    // After a tool whose name contains "search", paths in the reply are left as the model wrote
    // them.
    if (lastExecutedToolName.contains(QLatin1String("search"))) {
        appLogger().info(QStringLiteral("🔍 Last tool was a search tool (") + lastExecutedToolName
            + QStringLiteral(") - NOT converting to file list"));
        return text;
    }
    const Patterns &p = patterns();
    QStringList paths;
    bool prose = false;
    // Line by line, without splitting the whole text first: prose usually
    // ends the search within the first lines.
    const QStringView all(text);
    // `from` turns -1 after the last line, which has no line feed behind it, and that ends the
    // loop.
    for (qsizetype from = 0; from >= 0;) {
        const qsizetype lineEnd = all.indexOf(QLatin1Char('\n'), from);
        const QStringView rawLine = lineEnd < 0 ? all.mid(from) : all.mid(from, lineEnd - from);
        from = lineEnd < 0 ? -1 : lineEnd + 1;
        QString line = TextTrim::trimmed(rawLine);
        // Trimmed a second time because removing a decoration can expose white space at either
        // end.
        line = TextTrim::trimmed(EcmaRegex::removeAll(line, p.lineDecoration));
        if (line.isEmpty())
            continue;
        if (hasSlash(line)) {
            if (EcmaRegex::matchFrom(p.fileExtension, line).hasMatch())
                paths.append(line);
        } else if (line.size() > 20) {
            prose = true;
            break;
        }
    }
    // Prose anywhere cancels the conversion, even after paths were collected.
    if (paths.isEmpty() || prose)
        return text;
    appLogger().info(QStringLiteral("🔧 AUTO-FIX: Detected file list without filelist:// marker (found ")
        + QString::number(paths.size()) + QStringLiteral(" file paths)"));
    appLogger().info(QStringLiteral(" AUTO-FIX: Added filelist:// marker to response with ")
        + QString::number(paths.size()) + QStringLiteral(" files"));
    // The result is built from the collected paths alone: short headings and ignored lines do not
    // survive, and the paths appear without their decorations.
    return QStringLiteral("filelist://\n") + paths.join(QLatin1Char('\n'));
}

} // namespace

const QList<RemovalPattern> &cleaningPatterns() { return kPatterns; }

QString applyRemoval(const QString &text, const char *name)
{
    // Runs one removal by itself: no trimming follows, and with no `present` given the literal is
    // looked for in this text.
    return applyNamed(EcmaRegex::wellFormed(text), name);
}

QString _cleanAssistantResponse(
    const QString &response, bool hideThinkBlocks, const QString &lastExecutedToolName, bool cutOff)
{
    // Has to come first, since applyNamed and the matching functions below it require well-formed
    // text.
    QString text = EcmaRegex::wellFormed(response);
    // The literals of every step are looked for once. Trimming only cuts
    // the ends, so a literal not found stays absent until a removal joins
    // text around a gap; from then on each step looks for its own.
    const quint64 present = patterns().literals->presentIn(text);
    // Tells whether `present` is out of date. "Final <think>x</think>check:" does not hold the
    // literal "Final check:" at first, but does once the think block is gone.
    bool joined = false;
    const auto step = [&](const char *name) {
        const qsizetype before = text.size();
        text = applyNamed(std::move(text), name, joined ? std::nullopt : std::optional<quint64>(present));
        // Compared before the trim, so that cut ends alone do not count as a joining removal.
        joined = joined || text.size() != before;
        // The transcriptHead pattern is tied to the very start of the text, so white space left
        // there by an earlier step would keep it from matching.
        text = EcmaRegex::trimmed(std::move(text));
    };
    appLogger().debug(QStringLiteral("🧹 Cleaning response: hideThinkBlocks=")
        + (hideThinkBlocks ? QStringLiteral("true") : QStringLiteral("false"))
        + QStringLiteral(", content length=") + QString::number(text.size()));

    if (hideThinkBlocks) {
        appLogger().info(QStringLiteral("🧹 Removing <think> blocks from response..."));
        const qsizetype before = text.size();
        // Closed blocks go first. Otherwise the cut below would start at the first opening tag and
        // take the answer after a closed block with it.
        step("thinkBlock");
        // Every closed block is gone: an opening tag left has no end.
        if (cutOff) {
            const qsizetype open = text.indexOf(QLatin1String("<think>"), 0, Qt::CaseInsensitive);
            if (open >= 0) {
                text.truncate(open);
                // From here on the steps look for their literals in the shortened text instead of
                // using the bits taken from the longer one.
                joined = true;
                text = EcmaRegex::trimmed(std::move(text));
            }
        }
        // Removes single tags, such as a closing tag without an opening one. If the reply was not
        // cut off, an unclosed block loses its tag here but keeps its text.
        step("thinkTag");
        // The difference includes white space trimmed by the steps, so it can exceed the length of
        // the blocks themselves.
        if (text.size() == before)
            appLogger().debug(QStringLiteral("No <think> blocks found to remove"));
        else
            appLogger().info(QStringLiteral(" Removed ") + QString::number(before - text.size())
                + QStringLiteral(" characters of <think> content"));
    } else {
        appLogger().debug(QStringLiteral("Think block hiding is disabled"));
    }

    // The order matters where patterns overlap. signaturePair runs before signatureWord, which
    // would take the name out of "thought_signature": "abc" and leave the value behind.
    // toolCallBlock runs before templateToken, which would remove the opening token and leave the
    // call's body. transcriptHead comes last because removing a token can expose a head:
    // "<|im_start|>assistant" with "Hi" on the next line first loses the token, then the head, and
    // leaves "Hi".
    for (const char *name : { "echo1", "echo2", "echo3", "echo4", "echo5", "echo6", "echo7", "echo8", "echo9",
             "echo10", "echo11", "echo12", "echo13", "signaturePair", "signatureValue", "signatureWord",
             "toolCallBlock", "templateToken", "transcriptHead" })
        step(name);

    // Moving the text in lets collapseBlankLines work in its buffer when nobody else shares it.
    text = EcmaRegex::trimmed(collapseBlankLines(std::move(text)));

    // Last, so that the lines are judged after the echoes and tokens are gone.
    return fixFileList(text, lastExecutedToolName);
}

QString collapseBlankLines(QString text)
{
    // Each match of \n\s*\n\s*\n starts at a line feed and, the repeats
    // being greedy, ends after the last line feed of the white-space run that
    // follows it; a run with fewer than three line feeds holds no match.
    std::vector<std::pair<qsizetype, qsizetype>> runs; // each becomes two line feeds
    {
        // The view lives in its own block, so it is gone before the text is changed below.
        const QStringView view(text);
        const qsizetype n = view.size();
        qsizetype from = 0;
        for (;;) {
            const qsizetype start = view.indexOf(QLatin1Char('\n'), from);
            if (start < 0)
                break;
            int feeds = 0;
            qsizetype lastFeed = start;
            qsizetype end = start;
            // Walks the whole white-space run, remembering its last line feed. In "a\n \n\n  b"
            // the run covers 1 to 6 and the last feed is at 4, so the range [1, 5) is recorded.
            // The two spaces after it stay as the indentation of the next line.
            while (end < n && EcmaRegex::isSpace(view[end].unicode())) {
                if (view[end] == QLatin1Char('\n')) {
                    ++feeds;
                    lastFeed = end;
                }
                ++end;
            }
            if (feeds >= 3)
                runs.emplace_back(start, lastFeed + 1);
            // Going on behind the run means each character is looked at a bounded number of times.
            // The run begins with a line feed, itself white space, so `end` is past `start` and
            // the loop advances.
            from = end;
        }
    }
    if (runs.empty())
        return text;
    // True when no other string shares the buffer, so writing into it cannot change someone else's
    // copy.
    if (text.isDetached()) {
        // Every run is at least three characters and becomes two: the kept
        // parts move down within the text's own buffer.
        char16_t *data = reinterpret_cast<char16_t *>(text.data());
        // Everything before the first run is already in place. For the example above, feeds go to
        // 1 and 2, the three characters from 5 move to 3, and `write` ends at 6, the new length.
        qsizetype write = runs.front().first;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            data[write++] = u'\n';
            data[write++] = u'\n';
            const qsizetype keepFrom = runs[i].second;
            // The kept part reaches to the next run, or to the end of the text after the last one.
            const qsizetype keepTo = i + 1 < runs.size() ? runs[i + 1].first : text.size();
            // memmove, since source and target overlap when the kept part is longer than the gap
            // it moves across.
            std::memmove(data + write, data + keepFrom, std::size_t(keepTo - keepFrom) * sizeof(char16_t));
            write += keepTo - keepFrom;
        }
        text.truncate(write);
        return text;
    }
    const QStringView view(text);
    QString out;
    // The result is shorter than the text, so this one allocation is enough.
    out.reserve(view.size());
    qsizetype copied = 0;
    for (const auto &[start, end] : runs) {
        out += view.mid(copied, start - copied);
        out += QLatin1String("\n\n");
        copied = end;
    }
    out += view.mid(copied);
    return out;
}

bool _containsMalformedToolCall(const QString &response)
{
    // The matcher would find nothing in text with an unpaired surrogate, and a malformed call
    // would go unnoticed.
    const QString text = EcmaRegex::wellFormed(response);
    const Patterns &p = patterns();
    return EcmaRegex::matchFrom(p.toolCodeKey, text).hasMatch()
        || EcmaRegex::matchFrom(p.unsupportedTags, text).hasMatch();
}

QString _detectToolCallErrorType(const QString &response)
{
    const QString text = EcmaRegex::wellFormed(response);
    const Patterns &p = patterns();
    // Tested first, so a reply holding both forms is reported as tool_code.
    if (EcmaRegex::matchFrom(p.toolCodeKey, text).hasMatch())
        return QStringLiteral("tool_code");
    if (EcmaRegex::matchFrom(p.xmlTags, text).hasMatch())
        return QStringLiteral("xml_tags");
    // Covers the [TOOL:name] form, but also a reply with no malformed call at all;
    // _containsMalformedToolCall is what tells those apart.
    return QStringLiteral("unknown");
}

QString _getToolCallErrorMessage(const QString &errorType, const QString &currentModel)
{
    QString formatLine;
    // These strings must stay the same as those _detectToolCallErrorType returns; any other value
    // gets the general sentence.
    if (errorType == QLatin1String("tool_code"))
        formatLine = QStringLiteral(
            "You are using the format: {\"tool_code\": \"print(...)\"} which does NOT work.");
    else if (errorType == QLatin1String("xml_tags"))
        formatLine = QStringLiteral("You are using XML tags like <tool>name</tool> which are NOT supported.");
    else
        formatLine = QStringLiteral("You are using an unsupported tool calling format.");

    const QStringList lines = {
        QStringLiteral(" CRITICAL ERROR: Your model does not properly support native function "
                       "calling!"),
        QString(),
        formatLine,
        QString(),
        QStringLiteral("WARNING: YOUR CURRENT MODEL (") + currentModel
            + QStringLiteral(") IS NOT SUITABLE FOR TOOL CALLING."),
        QString(),
        QStringLiteral(" SOLUTION: Switch to a model specifically trained for function calling:"),
        QString(),
        QStringLiteral("Recommended Ollama models:"),
        QStringLiteral("  • llama3.1:70b-instruct-fp16 (NOT llama3.2)"),
        QStringLiteral("  • mistral:latest or mixtral:latest"),
        QStringLiteral("  • qwen2.5:latest (excellent function calling)"),
        QStringLiteral("  • command-r:latest (designed for tool use)"),
        QString(),
        QStringLiteral("For OpenAI Compatible providers (DeepInfra, etc.):"),
        QStringLiteral("  • meta-llama/Meta-Llama-3.1-70B-Instruct"),
        QStringLiteral("  • mistralai/Mixtral-8x7B-Instruct-v0.1"),
        QString(),
        QStringLiteral("To change models: Open Settings -> LLM Configuration -> Select a "
                       "function-calling model"),
        QString(),
        QStringLiteral("NOTE: Llama 3.2 was NOT trained for function calling and will produce "
                       "malformed tool calls."),
    };
    QString out;
    // Each entry ends with a line feed, the last one too, and the empty entries become blank
    // lines.
    for (const QString &line : lines)
        out += line + QLatin1Char('\n');
    return out;
}

QList<NamedPattern> replyPatterns()
{
    const Patterns &p = patterns();
    QList<NamedPattern> out;
    for (const RemovalPattern &r : kPatterns) {
        // value() returns a copy, whose life the const reference extends to the end of this loop
        // pass.
        const Compiled &c = p.removal.value(QByteArray(r.name));
        out.append({ QString::fromUtf8(r.name), c.linear });
        // An empty pattern marks a Global row, for which no anchored form was compiled.
        if (c.anchored.pattern().size())
            out.append({ QString::fromUtf8(r.name) + QStringLiteral(".anchored"), c.anchored });
        if (r.head)
            out.append({ QString::fromUtf8(r.name) + QStringLiteral(".head"), c.head });
    }
    out.append({ QStringLiteral("blankLines"), p.blankLines });
    out.append({ QStringLiteral("lineDecoration"), p.lineDecoration });
    out.append({ QStringLiteral("fileExtension"), p.fileExtension });
    out.append({ QStringLiteral("toolCodeKey"), p.toolCodeKey });
    out.append({ QStringLiteral("unsupportedTags"), p.unsupportedTags });
    out.append({ QStringLiteral("xmlTags"), p.xmlTags });
    return out;
}

} // namespace ChatText
