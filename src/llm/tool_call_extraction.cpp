#include "llm/tool_call_extraction.h"

#include "core/balanced_json_index.h"
#include "core/json_bounded.h"
#include "core/json_object_scan.h"
#include "core/logger.h"
#include "core/run_aside.h"

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <algorithm>
#include <vector>

namespace {

// A candidate that cannot be read; its text goes to the log line of the stage.
struct ParseFailure : std::runtime_error {
    explicit ParseFailure(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

Json decode(QStringView text)
{
    QString error;
    Json value = BoundedJson::parse(text, &error);
    // The reader's message may quote the text it stopped in.
    if (value.is_discarded())
        throw ParseFailure(logPreview(error));
    return value;
}

Json decodeObject(QStringView text)
{
    Json value = decode(text);
    if (!value.is_object())
        throw ParseFailure(QStringLiteral("decoded value is not a JSON object"));
    return value;
}

QString keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool isSpace(QChar c) { return c.isSpace(); }

// The balanced objects of the calls that a pattern marks in `text`, each
// read as JSON where it is one: an answer with thousands of unclosed objects
// would otherwise be scanned to its end once per object, and objects nested in
// one another be copied and read once per level.
class MarkedObjects
{
public:
    explicit MarkedObjects(const QString &text, QList<qsizetype> opens)
        : m_text(text)
        , m_opens(std::move(opens))
        , m_scan(text)
    {
    }

    // The object at the k-th marked start: its text (empty when it never
    // closes), and its value when it reads as JSON.
    struct Candidate {
        QStringView text;
        std::optional<Json> value;
        // Another marked object starts inside it.
        bool holdsAnother = false;
    };
    Candidate at(qsizetype k)
    {
        const qsizetype open = m_opens[k];
        if (open < 0 || open >= m_text.size() || m_text[open] != QLatin1Char('{'))
            return {};
        if (!m_index)
            m_index.emplace(m_text);
        const qsizetype close = m_index->closeOf(open);
        if (close < 0)
            return {};
        Candidate c;
        c.text = QStringView(m_text).mid(open, close - open + 1);
        c.holdsAnother = k + 1 < m_opens.size() && m_opens[k + 1] <= close;
        const JsonObjectScan::Object *object = m_scan.objectAt(open);
        if (object && object->close == close && object->depth <= BoundedJson::MaxNesting) {
            const Json value = BoundedJson::parse(c.text);
            if (!value.is_discarded())
                c.value = value;
        }
        return c;
    }

private:
    const QString &m_text;
    QList<qsizetype> m_opens;
    JsonObjectScan m_scan;
    std::optional<BalancedJsonIndex> m_index;
};

// Why an object that holds another marked one is not read again in pieces.
const QString kHoldsAnother = QStringLiteral("it holds another call of the same form");

// "arguments", or "parameters" when "arguments" is absent or null.
Json argumentsOrParameters(const Json &object)
{
    const auto args = object.find("arguments");
    if (args != object.end() && !args->is_null())
        return *args;
    const auto params = object.find("parameters");
    return params != object.end() ? *params : Json();
}

QString requireName(const Json &value)
{
    if (!value.is_string())
        throw ParseFailure(
            QStringLiteral("tool name is not a text: ") + logPreview(JsonUtil::dumpString(value)));
    return QString::fromStdString(value.get<std::string>());
}

const Json &requireObject(const Json &value)
{
    if (!value.is_object())
        throw ParseFailure(
            QStringLiteral("tool arguments are not an object: ") + logPreview(JsonUtil::dumpString(value)));
    return value;
}

const QRegularExpression &invalidBracketOpen()
{
    static const QRegularExpression re(QStringLiteral(R"re("tool_call":\s*\[\s*"name":)re"));
    return re;
}
const QRegularExpression &invalidBracketClose()
{
    static const QRegularExpression re(QStringLiteral(R"re(("arguments":\s*\{[^}]*\})\s*\]\s*\})re"));
    return re;
}
const QRegularExpression &specialToken()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(<\|tool_call\|>\s*(?:call:)?([a-zA-Z0-9_]+)?\s*(\{))re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &calledToolName()
{
    static const QRegularExpression re(QStringLiteral(R"re(Called tool:\s*([\w_]+))re"));
    return re;
}
const QRegularExpression &argumentsStart()
{
    static const QRegularExpression re(QStringLiteral(R"re(Arguments:\s*(\{))re"));
    return re;
}
const QRegularExpression &functionSyntax()
{
    static const QRegularExpression re(QStringLiteral(R"re(<function=([a-zA-Z0-9_]+)>\s*(\{))re"));
    return re;
}
// "<tool_call>\s*(.*?)\s*</tool_call>", case-insensitive, dot matching line
// breaks, found by plain search: a lazy pattern rescans the rest of the text
// for every unclosed opening tag.
QStringList tagBodies(const QString &text)
{
    static const QString open = QStringLiteral("<tool_call>");
    static const QString close = QStringLiteral("</tool_call>");
    QStringList bodies;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype bodyStart = start + open.size();
        const qsizetype end = text.indexOf(close, bodyStart, Qt::CaseInsensitive);
        if (end < 0)
            break; // no later opening tag can be closed either
        bodies << text.mid(bodyStart, end - bodyStart).trimmed();
        from = end + close.size();
    }
    return bodies;
}

// "```(?:json)?\s*(\{.*?\"tool_call\".*?\})\s*```", dot matching line breaks,
// found by plain search for the same reason. The capture runs from the "{" to
// the first "}" after the first "tool_call" key that is followed by a fence.
QStringList fencedToolCallObjects(const QString &text)
{
    static const QString fence = QStringLiteral("```");
    static const QString key = QStringLiteral("\"tool_call\"");
    QStringList captures;
    const qsizetype n = text.size();
    qsizetype from = 0;
    while (true) {
        const qsizetype p = text.indexOf(fence, from);
        if (p < 0)
            break;
        qsizetype q = p + 3;
        if (QStringView(text).mid(q, 4) == u"json")
            q += 4;
        while (q < n && isSpace(text[q]))
            ++q;
        if (q >= n || text[q] != QLatin1Char('{')) {
            from = p + 1;
            continue;
        }
        const qsizetype brace = q;
        const qsizetype keyAt = text.indexOf(key, brace + 1);
        if (keyAt < 0)
            break; // every later opening fails the same way
        qsizetype matchEnd = -1;
        qsizetype closeAt = -1;
        for (qsizetype c = text.indexOf(QLatin1Char('}'), keyAt + key.size()); c >= 0;
             c = text.indexOf(QLatin1Char('}'), c + 1)) {
            qsizetype w = c + 1;
            while (w < n && isSpace(text[w]))
                ++w;
            if (QStringView(text).mid(w, 3) == fence) {
                closeAt = c;
                matchEnd = w + 3;
                break;
            }
        }
        if (closeAt < 0)
            break;
        captures << text.mid(brace, closeAt - brace + 1);
        from = matchEnd;
    }
    return captures;
}

// White space and word characters as the patterns of object notation read
// them (ASCII only).
bool isPatternSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}
bool isPatternWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// "(\w+):" with the word in quotes. The word run before a colon is found
// once, not again from each of its characters.
QString quoteBareKeys(const QString &text)
{
    QString out;
    const qsizetype n = text.size();
    qsizetype last = 0;
    for (qsizetype i = 0; i < n;) {
        if (!isPatternWord(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && isPatternWord(text[end]))
            ++end;
        if (end < n && text[end] == u':') {
            out += QStringView(text).mid(last, i - last);
            out += QLatin1Char('"');
            out += QStringView(text).mid(i, end - i);
            out += QStringLiteral("\":");
            last = end + 1;
        }
        i = end;
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// A bare item after `opener`: "<opener>\s*([^"\[\]{},\s][^,\[\]{}]*?)(?=\s*[<ends>])",
// each match replaced by what replacement makes of the whole match and the
// item. The item runs to the blanks before the next of ",[]{}", and only
// when that one is among ends; that mark is found once for all the openers
// before it, so a long run of blanks is not read again from each character.
template <typename F>
QString replaceBareItems(const QString &text, QChar opener, QStringView ends, F replacement)
{
    const auto isMark = [](QChar c) { return c == u',' || c == u'[' || c == u']' || c == u'{' || c == u'}'; };
    QString out;
    const qsizetype n = text.size();
    qsizetype last = 0;
    qsizetype mark = 0; // the first mark at or after where it was last asked for
    for (qsizetype at = text.indexOf(opener); at >= 0;) {
        qsizetype first = at + 1;
        while (first < n && isPatternSpace(text[first]))
            ++first;
        if (first >= n || text[first] == u'"' || isMark(text[first])) {
            at = text.indexOf(opener, at + 1);
            continue;
        }
        mark = std::max(mark, first + 1);
        while (mark < n && !isMark(text[mark]))
            ++mark;
        if (mark >= n || !ends.contains(text[mark])) {
            at = text.indexOf(opener, at + 1);
            continue;
        }
        qsizetype end = mark;
        while (end > first + 1 && isPatternSpace(text[end - 1]))
            --end;
        out += QStringView(text).mid(last, at - last);
        out += replacement(QStringView(text).mid(at, end - at), text.mid(first, end - first));
        last = end;
        at = text.indexOf(opener, end);
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

bool isLiteral(const QString &v)
{
    if (v == u"true" || v == u"false" || v == u"null")
        return true;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && std::isfinite(d); // NaN and infinities are no JSON numbers
}

// Stage 3 and the nested form of stage 4: a "tool_call" member with a name and
// arguments. Returns false after logging the structure warnings.
bool nestedCall(
    const Json &object, const QString &where, const QString &successPrefix, QList<LLMToolCall> *calls)
{
    const Json &member = object["tool_call"];
    if (member.is_object() && member.contains("name") && member.contains("arguments")) {
        const QString name = requireName(member["name"]);
        const Json &args = requireObject(member["arguments"]);
        calls->append(LLMToolCall { std::nullopt, name, args });
        appLogger().info(successPrefix + logPreview(name) + QStringLiteral(" with args: ")
            + logPreview(JsonUtil::dumpString(args)));
        return true;
    }
    appLogger().warning(QStringLiteral("Tool call structure invalid in ") + where
        + QStringLiteral(": missing name or arguments"));
    appLogger().warning(QStringLiteral("Tool call content: ") + logPreview(JsonUtil::dumpString(member)));
    return false;
}

// The lines about the items of one kind an answer holds (tags, patterns,
// candidate objects): the first few items are logged one by one, the rest
// counted in one line, as an answer can hold thousands of them.
class ItemLog
{
public:
    static constexpr qsizetype Logged = 16;

    explicit ItemLog(QString items)
        : m_items(std::move(items))
    {
    }
    // The next item's lines follow.
    void next() { ++m_count; }
    void info(const QString &line) const { log(LogLevel::Info, line); }
    void warning(const QString &line) const { log(LogLevel::Warning, line); }
    void error(const QString &line) const { log(LogLevel::Error, line); }
    void debug(const QString &line) const { log(LogLevel::Debug, line); }
    // Says how many items were read without their lines.
    void finish() const
    {
        if (m_count > Logged)
            appLogger().info(QStringLiteral("%1 more %2 were read without a line each")
                                 .arg(m_count - Logged)
                                 .arg(m_items));
    }

private:
    void log(LogLevel level, const QString &line) const
    {
        if (m_count <= Logged)
            appLogger().log(level, line);
    }

    QString m_items;
    qsizetype m_count = 0;
};

void extractTags(const QString &content, QList<LLMToolCall> *calls)
{
    const QStringList bodies = tagBodies(content);
    appLogger().info(QStringLiteral("Found %1 XML tool call tags").arg(bodies.size()));
    ItemLog items(QStringLiteral("XML tool call tags"));
    for (const QString &body : bodies) {
        if (body.isEmpty())
            continue;
        items.next();
        items.info(QStringLiteral("Parsing XML tool call content: ") + logPreview(body));
        try {
            Json decoded = decode(body);
            if (!decoded.is_object())
                continue;
            if (decoded.contains("tool_call") && decoded["tool_call"].is_object())
                decoded = Json(decoded["tool_call"]);
            const auto nameIt = decoded.find("name");
            const Json args = argumentsOrParameters(decoded);
            if (nameIt == decoded.end() || nameIt->is_null() || args.is_null())
                continue;
            const QString name = requireName(*nameIt);
            requireObject(args);
            if (name.isEmpty())
                continue;
            calls->append(LLMToolCall { std::nullopt, name, args });
            items.info(QStringLiteral("Successfully extracted XML tool call: ") + logPreview(name)
                + QStringLiteral(" with args: ") + logPreview(JsonUtil::dumpString(args)));
        } catch (const std::exception &e) {
            items.warning(QStringLiteral("Failed to parse XML tool call tag content: ") + failureText(e));
        }
    }
    items.finish();
}

qsizetype matchCount(const QRegularExpression &re, const QString &text)
{
    qsizetype count = 0;
    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

QString repairSquareBrackets(const QString &content)
{
    QString copy = content;
    const qsizetype openCount = matchCount(invalidBracketOpen(), copy);
    for (qsizetype i = 0; i < openCount; ++i)
        appLogger().warning(
            QStringLiteral("Found invalid tool_call syntax with square brackets, fixing to curly braces"));
    if (openCount > 0)
        copy.replace(invalidBracketOpen(), QStringLiteral("\"tool_call\": {\"name\":"));

    const qsizetype closeCount = matchCount(invalidBracketClose(), copy);
    for (qsizetype i = 0; i < closeCount; ++i)
        appLogger().warning(
            QStringLiteral("Found closing square bracket after arguments, fixing to curly brace"));
    if (closeCount > 0)
        copy.replace(invalidBracketClose(), QStringLiteral("\\1}}"));
    return copy;
}

void extractFenced(const QString &copy, QList<LLMToolCall> *calls)
{
    const QStringList captures = fencedToolCallObjects(copy);
    appLogger().info(
        QStringLiteral("Found %1 potential tool call matches in code blocks").arg(captures.size()));
    for (const QString &capture : captures) {
        if (capture.isEmpty())
            continue;
        appLogger().info(QStringLiteral("Parsing JSON from code block: ") + logPreview(capture));
        try {
            const Json object = decodeObject(capture);
            if (!object.contains("tool_call")) {
                appLogger().warning(QStringLiteral("JSON in code block does not contain valid "
                                                   "tool_call structure. Keys: ")
                    + logPreview(keysOf(object)));
                continue;
            }
            nestedCall(object, QStringLiteral("code block"),
                QStringLiteral("Successfully extracted tool call from code block: "), calls);
        } catch (const std::exception &e) {
            appLogger().debug(
                QStringLiteral("Ignored potential tool call parsing error in code block: ") + failureText(e));
        }
    }
}

// Every "{" in order with the "}" that closes it, counting braces without
// regard to strings (-1 when the text ends first). One pass, so that many
// references in a long answer cost no rescans; held per brace, not per
// character, so a long answer with few braces takes no text-sized table.
struct BracePairs {
    std::vector<int> opens;
    std::vector<int> closes;

    explicit BracePairs(const QString &text)
    {
        std::vector<int> open;
        const QChar *data = text.constData();
        for (qsizetype i = 0, n = text.size(); i < n; ++i) {
            if (data[i] == QLatin1Char('{')) {
                open.push_back(int(opens.size()));
                opens.push_back(int(i));
                closes.push_back(-1);
            } else if (data[i] == QLatin1Char('}') && !open.empty()) {
                closes[size_t(open.back())] = int(i);
                open.pop_back();
            }
        }
    }

    // The "}" closing the "{" at `start`.
    int closing(qsizetype start) const
    {
        const auto it = std::lower_bound(opens.begin(), opens.end(), int(start));
        return it != opens.end() && *it == start ? closes[size_t(it - opens.begin())] : -1;
    }
};

// The names of an object's members as keysOf lists them, read from the text.
QString keysOf(const QString &text, const JsonObjectScan::Object &object)
{
    QStringList keys;
    for (const auto &[from, to] : object.keys) {
        const QString key = JsonObjectScan::stringValue(QStringView(text).mid(from, to - from));
        if (!keys.contains(key))
            keys << key;
    }
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString valueText(const QString &text, const JsonObjectScan::Member &member)
{
    return logPreview(QStringView(text).mid(member.from, member.to - member.from));
}

// A raw candidate read from the text without decoding: objects nested in one
// another are all candidates (one per "name"), and decoding each would read
// the inner ones again per level. Only an object that gives a call is
// decoded; the others are logged from what the scan found.
struct RawCandidate {
    const QString &text;
    JsonObjectScan &objects;
    const JsonObjectScan::Object &object;

    using Kind = JsonObjectScan::Kind;

    Json decoded() const
    {
        return decodeObject(QStringView(text).mid(object.open, object.close - object.open + 1));
    }

    // Stage 4's direct structure: "name" a text and "arguments" an object.
    bool direct(QList<LLMToolCall> *calls) const
    {
        if (object.name.kind != Kind::String && object.name.kind != Kind::EmptyString)
            return false;
        if (object.arguments.kind != Kind::Object)
            return false;
        const Json value = decoded();
        const QString toolName = QString::fromStdString(value["name"].get<std::string>());
        const Json &args = value["arguments"];
        calls->append(LLMToolCall { std::nullopt, toolName, args });
        appLogger().info(QStringLiteral("Successfully extracted tool call from raw JSON direct structure: ")
            + toolName + QStringLiteral(" with args: ") + logPreview(JsonUtil::dumpString(args)));
        return true;
    }

    // As nestedCall, for a candidate with a "tool_call" member.
    bool nested(QList<LLMToolCall> *calls) const
    {
        const JsonObjectScan::Object *member
            = object.toolCall.kind == Kind::Object ? objects.objectAt(object.toolCall.from) : nullptr;
        if (member && member->name.kind != Kind::Absent && member->arguments.kind != Kind::Absent) {
            if (member->name.kind != Kind::String && member->name.kind != Kind::EmptyString)
                throw ParseFailure(
                    QStringLiteral("tool name is not a text: ") + valueText(text, member->name));
            if (member->arguments.kind != Kind::Object)
                throw ParseFailure(QStringLiteral("tool arguments are not an object: ")
                    + valueText(text, member->arguments));
            return nestedCall(decoded(), QStringLiteral("raw JSON nested structure"),
                QStringLiteral("Successfully extracted tool call from raw JSON nested structure: "), calls);
        }
        appLogger().warning(QStringLiteral(
            "Tool call structure invalid in raw JSON nested structure: missing name or arguments"));
        appLogger().warning(QStringLiteral("Tool call content: ") + valueText(text, object.toolCall));
        return false;
    }
};

void extractRaw(const QString &copy, QList<LLMToolCall> *calls)
{
    appLogger().info(QStringLiteral("No code block tool calls found, checking for raw JSON..."));
    const QList<qsizetype> references = ToolCallExtraction::_rawReferences(copy);
    appLogger().info(QStringLiteral("Found %1 tool call references in content").arg(references.size()));
    if (references.isEmpty())
        return;

    const BracePairs braces(copy);
    JsonObjectScan objects(copy);
    qsizetype scanned = 0; // characters before this index are scanned backwards already
    qsizetype lastBrace = -1; // the last "{" or "}" before `scanned`
    qsizetype extractedEnd = -1; // end of the last object that gave a call
    qsizetype triedStart = -1; // the last object read: its other references are the same object
    ItemLog items(QStringLiteral("potential JSON objects"));
    for (const qsizetype at : references) {
        for (; scanned < at; ++scanned) {
            const QChar c = copy[scanned];
            if (c == QLatin1Char('{') || c == QLatin1Char('}'))
                lastBrace = scanned;
        }
        if (lastBrace < 0 || copy[lastBrace] != QLatin1Char('{'))
            continue;
        // A reference inside an object that already gave its call (the inner
        // "name" of a nested call) is the same call, not a second one.
        if (at <= extractedEnd)
            continue;
        const qsizetype start = lastBrace;
        if (start == triedStart)
            continue;
        triedStart = start;
        const qsizetype end = braces.closing(start);
        if (end < 0)
            continue;
        items.next();
        items.info(QStringLiteral("Found potential complete JSON object: ")
            + logPreview(QStringView(copy).mid(start, end - start + 1)));
        try {
            // Braces are counted here without regard to strings: an object
            // whose own end lies elsewhere is not the candidate's text.
            const JsonObjectScan::Object *object = objects.objectAt(start);
            QString refused;
            if (!object || object->close != end)
                refused = QStringLiteral("the text from \"{\" to its \"}\" is not one JSON object");
            else if (object->depth > BoundedJson::MaxNesting)
                refused = QStringLiteral("the JSON text nests deeper than %1 levels")
                              .arg(BoundedJson::MaxNesting);
            if (!refused.isEmpty()) {
                items.debug(
                    QStringLiteral("Ignored potential tool call parsing error in raw JSON: ") + refused);
                continue;
            }
            const RawCandidate candidate { copy, objects, *object };
            if (object->toolCall.kind == JsonObjectScan::Kind::Absent) {
                if (candidate.direct(calls)) {
                    extractedEnd = end;
                } else {
                    items.warning(QStringLiteral("Raw JSON does not contain valid tool_call or "
                                                 "name/arguments structure. Keys: ")
                        + logPreview(keysOf(copy, *object)));
                }
                continue;
            }
            if (candidate.nested(calls))
                extractedEnd = end;
        } catch (const std::exception &e) {
            items.debug(
                QStringLiteral("Ignored potential tool call parsing error in raw JSON: ") + failureText(e));
        }
    }
    items.finish();
}

} // namespace

QList<const QRegularExpression *> ToolCallExtraction::patterns()
{
    return { &invalidBracketOpen(), &invalidBracketClose(), &specialToken(), &calledToolName(),
        &argumentsStart(), &functionSyntax() };
}

QList<qsizetype> ToolCallExtraction::_rawReferences(QStringView text)
{
    // The starts of the matches of "tool_call"|"name"\s*: (\s being ASCII
    // white space here), each search going on after the last match, as a
    // global match does: found at each quote instead of by a pattern's pass,
    // which made a match object per reference.
    static const QLatin1StringView toolCall("\"tool_call\"");
    static const QLatin1StringView name("\"name\"");
    auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    QList<qsizetype> starts;
    qsizetype at = text.indexOf(QLatin1Char('"'));
    while (at >= 0) {
        const QStringView rest = text.mid(at);
        qsizetype end = -1;
        if (rest.startsWith(toolCall)) {
            end = at + toolCall.size();
        } else if (rest.startsWith(name)) {
            qsizetype i = at + name.size();
            while (i < text.size() && isSpace(text[i]))
                ++i;
            if (i < text.size() && text[i] == QLatin1Char(':'))
                end = i + 1;
        }
        if (end >= 0) {
            starts.append(at);
            at = text.indexOf(QLatin1Char('"'), end);
        } else {
            at = text.indexOf(QLatin1Char('"'), at + 1);
        }
    }
    return starts;
}

QCoro::Task<QList<LLMToolCall>> ToolCallExtraction::extractToolCallsAside(QString content)
{
    if (content.size() <= ReadAsideFrom)
        co_return _extractToolCalls(content);
    // The worker reads its own copy: the turn that asked may have been
    // stopped by the time it is done, and its result is then dropped.
    auto read = [content = std::move(content)] { return _extractToolCalls(content); };
    const QFuture<QList<LLMToolCall>> reading = runAside(std::move(read));
    co_return co_await reading;
}

QCoro::Task<LLMResponse> ToolCallExtraction::completed(PendingAnswer answer)
{
    if (answer.callsInText)
        answer.response.toolCalls = co_await extractToolCallsAside(answer.response.content);
    co_return std::move(answer.response);
}

QList<LLMToolCall> ToolCallExtraction::_extractToolCalls(const QString &content)
{
    QList<LLMToolCall> calls;

    if (content.contains(QStringLiteral("\"tool_code\""))) {
        appLogger().error(
            QStringLiteral("⚠️ WARNING: Found INVALID \"tool_code\" format in LLM response"));
        appLogger().error(
            QStringLiteral(" \"tool_code\" is NOT SUPPORTED - only \"tool_call\" format is valid"));
        appLogger().error(QStringLiteral("This will prevent tool execution. Please fix LLM instructions."));
        appLogger().error(QStringLiteral("Response preview: ") + content.left(300) + QStringLiteral("..."));
    }

    extractTags(content, &calls);

    appLogger().info(
        QStringLiteral("Parsing LLM response for tool calls. Content length: %1").arg(content.size()));
    appLogger().info(QStringLiteral("FULL LLM CONTENT: ") + logPreview(content));

    const QString copy = repairSquareBrackets(content);
    if (copy != content)
        appLogger().info(QStringLiteral("PROCESSED CONTENT (after fixing JSON syntax): ") + logPreview(copy));

    extractFenced(copy, &calls);

    if (calls.isEmpty())
        extractRaw(copy, &calls);

    if (calls.isEmpty()) {
        appLogger().info(QStringLiteral("Checking for <|tool_call|> special token syntax..."));
        const QList<LLMToolCall> special = _extractQwenSpecialToolCalls(copy);
        if (!special.isEmpty()) {
            appLogger().info(QStringLiteral("Successfully extracted %1 tool calls from <|tool_call|> syntax")
                                 .arg(special.size()));
            calls += special;
        }
    }

    if (calls.isEmpty()) {
        appLogger().info(QStringLiteral("No JSON tool calls found, trying plain text parsing..."));
        calls += _extractPlainTextToolCalls(copy);
    }

    if (calls.isEmpty()) {
        appLogger().info(
            QStringLiteral("No plain text tool calls found, trying <function=...> syntax parsing..."));
        calls += _extractFunctionSyntaxToolCalls(copy);
    }

    appLogger().info(QStringLiteral("Final extracted tool calls: %1").arg(calls.size()));
    return calls;
}

QString ToolCallExtraction::_extractBalancedJson(const QString &text)
{
    return JsonUtil::balancedObjectAt(text);
}

QList<LLMToolCall> ToolCallExtraction::_extractQwenSpecialToolCalls(const QString &text)
{
    QList<QRegularExpressionMatch> matches;
    QList<qsizetype> opens;
    for (auto it = specialToken().globalMatch(text); it.hasNext();) {
        matches << it.next();
        opens << matches.last().capturedStart(2);
    }
    QList<LLMToolCall> calls;
    MarkedObjects objects(text, opens);
    ItemLog items(QStringLiteral("<|tool_call|> patterns"));
    for (qsizetype k = 0; k < matches.size(); ++k) {
        items.next();
        const QString capturedName = matches[k].captured(1);
        const MarkedObjects::Candidate object = objects.at(k);
        if (object.text.isEmpty())
            continue;
        try {
            Json decoded;
            if (object.value) {
                decoded = *object.value;
            } else {
                // Object notation is tried on an object of its own only: one
                // holding further calls is no JSON either way.
                if (object.holdsAnother)
                    throw ParseFailure(kHoldsAnother);
                decoded = decode(_convertJsObjectToJson(object.text.toString()));
            }
            requireObject(decoded);
            if (!capturedName.isEmpty()) {
                calls.append(LLMToolCall { std::nullopt, capturedName, decoded });
                continue;
            }
            if (!decoded.contains("name")
                || !(decoded.contains("arguments") || decoded.contains("parameters")))
                continue;
            const QString name = requireName(decoded["name"]);
            const Json args = argumentsOrParameters(decoded);
            requireObject(args);
            calls.append(LLMToolCall { std::nullopt, name, args });
        } catch (const std::exception &e) {
            items.warning(QStringLiteral("Failed to parse <|tool_call|> syntax: ") + failureText(e));
        }
    }
    items.finish();
    return calls;
}

QList<LLMToolCall> ToolCallExtraction::_extractPlainTextToolCalls(const QString &text)
{
    static const QString marker = QStringLiteral("Called tool:");
    QList<qsizetype> starts;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + marker.size()))
        starts << at;
    appLogger().info(QStringLiteral("Found %1 plain text tool call patterns").arg(starts.size()));

    QList<LLMToolCall> calls;
    ItemLog items(QStringLiteral("plain text tool call patterns"));
    for (qsizetype i = 0; i < starts.size(); ++i) {
        items.next();
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const QString segment = text.mid(starts[i], end - starts[i]);
        const QRegularExpressionMatch nameMatch = calledToolName().match(segment);
        const QRegularExpressionMatch argsMatch = argumentsStart().match(segment);
        if (!nameMatch.hasMatch() || !argsMatch.hasMatch())
            continue;
        const QString name = nameMatch.captured(1);
        const QString object
            = JsonUtil::balancedObjectAt(QStringView(segment).mid(argsMatch.capturedStart(1)));
        if (object.isEmpty())
            continue;
        items.info(QStringLiteral("Parsing plain text tool call: ") + logPreview(name)
            + QStringLiteral(" with args length: %1").arg(object.size()));
        try {
            Json args;
            try {
                args = decodeObject(object);
            } catch (const std::exception &) {
                items.info(
                    QStringLiteral("JSON parsing failed, trying to fix JavaScript object notation..."));
                const QString fixed = _convertJsObjectToJson(object);
                items.info(QStringLiteral("Fixed JSON length: %1").arg(fixed.size()));
                args = decodeObject(fixed);
            }
            calls.append(LLMToolCall { std::nullopt, name, args });
            items.info(QStringLiteral("Successfully extracted plain text tool call: ") + logPreview(name));
        } catch (const std::exception &e) {
            items.error(QStringLiteral("Failed to parse plain text tool call: ") + failureText(e));
        }
    }
    items.finish();
    return calls;
}

QList<LLMToolCall> ToolCallExtraction::_extractFunctionSyntaxToolCalls(const QString &text)
{
    QList<QRegularExpressionMatch> matches;
    QList<qsizetype> opens;
    for (auto it = functionSyntax().globalMatch(text); it.hasNext();) {
        matches << it.next();
        opens << matches.last().capturedStart(2);
    }
    appLogger().info(QStringLiteral("Found %1 <function=...> patterns").arg(matches.size()));

    QList<LLMToolCall> calls;
    MarkedObjects objects(text, opens);
    ItemLog items(QStringLiteral("<function=...> patterns"));
    for (qsizetype k = 0; k < matches.size(); ++k) {
        items.next();
        const QRegularExpressionMatch &m = matches[k];
        try {
            const QString name = m.captured(1);
            const qsizetype start = m.capturedStart(2);
            items.info(QStringLiteral("Parsing <function=") + logPreview(name)
                + QStringLiteral("> starting at position %1").arg(start));
            const MarkedObjects::Candidate object = objects.at(k);
            if (object.text.isEmpty()) {
                items.warning(QStringLiteral("Could not extract balanced JSON from <function=")
                    + logPreview(name) + QLatin1Char('>'));
                continue;
            }
            items.info(QStringLiteral("Extracted JSON length: %1, preview: ").arg(object.text.size())
                + object.text.left(200).toString() + QStringLiteral("..."));
            Json args;
            try {
                if (object.value)
                    args = *object.value;
                else if (object.holdsAnother)
                    throw ParseFailure(kHoldsAnother);
                else
                    args = decode(object.text); // for the reader's own words
                requireObject(args);
            } catch (const std::exception &e) {
                items.warning(QStringLiteral("Failed to parse JSON for <function=") + logPreview(name)
                    + QStringLiteral(">: ") + failureText(e));
                items.warning(QStringLiteral("JSON was: ") + logPreview(object.text));
                continue;
            }
            const auto count = args.size();
            calls.append(LLMToolCall { std::nullopt, name, std::move(args) });
            items.info(QStringLiteral("✅ Successfully extracted <function=") + logPreview(name)
                + QStringLiteral("> tool call with %1 arguments").arg(count));
        } catch (const std::exception &e) {
            items.error(QStringLiteral("Failed to parse <function=...> tool call: ") + failureText(e));
        }
    }
    items.finish();
    return calls;
}

QString ToolCallExtraction::_convertJsObjectToJson(const QString &text)
{
    QString out = quoteBareKeys(text);
    out = replaceBareItems(out, u':', u",]}", [](QStringView, const QString &item) {
        const QString v = item.trimmed();
        return isLiteral(v) ? QStringLiteral(": ") + v : QStringLiteral(": \"") + v + QLatin1Char('"');
    });
    out = replaceBareItems(out, u'[', u",]", [](QStringView whole, const QString &item) {
        const QString v = item.trimmed();
        return isLiteral(v) ? whole.toString() : QStringLiteral("[\"") + v + QLatin1Char('"');
    });
    out = replaceBareItems(out, u',', u",]", [](QStringView, const QString &item) {
        const QString v = item.trimmed();
        return isLiteral(v) ? QStringLiteral(", ") + v : QStringLiteral(", \"") + v + QLatin1Char('"');
    });
    return out;
}
