// Text tool calls: the written forms tried in order on a model's answer,
// each read into one structured call.
#include "chat/text/text_tool_calls.h"

#include "chat/text/text_tool_call_patterns.h"

#include "chat/text/ecma_regex.h"
#include "chat/text/text_scan.h"
#include "core/json_bounded.h"
#include "core/json_object_scan.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace ChatText {

namespace {

using Detail::CompiledPattern;
using Detail::decodeJson;
using Detail::pattern;

// The call that a decoded object describes: "name" and "arguments" (or
// "parameters"), possibly wrapped in a "tool_call" object. `wrongType` is set
// when a member is present with the wrong type.
std::optional<LLMToolCall> callFromObject(const Json &decoded, QString *wrongType)
{
    if (!decoded.is_object()) {
        *wrongType
            = QStringLiteral("expected a JSON object, got ") + QString::fromLatin1(decoded.type_name());
        return std::nullopt;
    }
    const Json *object = &decoded;
    if (const auto it = decoded.find("tool_call"); it != decoded.end() && it->is_object())
        object = &*it;
    const auto name = object->find("name");
    if (name == object->end() || name->is_null())
        return std::nullopt;
    if (!name->is_string()) {
        *wrongType = QStringLiteral("\"name\" is not a string");
        return std::nullopt;
    }
    auto args = object->find("arguments");
    if (args == object->end() || args->is_null())
        args = object->find("parameters");
    if (args == object->end() || args->is_null())
        return std::nullopt;
    if (!args->is_object()) {
        *wrongType = QStringLiteral("the arguments are not a JSON object");
        return std::nullopt;
    }
    const QString toolName = JsonUtil::toQt(name->get<std::string>());
    if (toolName.isEmpty())
        return std::nullopt;
    return LLMToolCall { std::nullopt, toolName, *args };
}

// The call of the training format: "name" and an optional "arguments" object
// at the top level. `wrongType` is set as for callFromObject.
std::optional<LLMToolCall> trainingCall(const Json &decoded, QString *wrongType)
{
    if (!decoded.is_object()) {
        *wrongType
            = QStringLiteral("expected a JSON object, got ") + QString::fromLatin1(decoded.type_name());
        return std::nullopt;
    }
    const auto name = decoded.find("name");
    const auto args = decoded.find("arguments");
    if (name != decoded.end() && !name->is_null() && !name->is_string()) {
        *wrongType = QStringLiteral("\"name\" is not a string");
        return std::nullopt;
    }
    if (args != decoded.end() && !args->is_null() && !args->is_object()) {
        *wrongType = QStringLiteral("\"arguments\" is not a JSON object");
        return std::nullopt;
    }
    if (name == decoded.end() || !name->is_string() || name->get<std::string>().empty())
        return std::nullopt;
    const Json arguments = args != decoded.end() && args->is_object() ? *args : Json::object();
    return LLMToolCall { std::nullopt, JsonUtil::toQt(name->get<std::string>()), arguments };
}

// text.lastIndexOf(needle, -1, Qt::CaseInsensitive) for a needle whose first
// character has no other case: that character is found plainly, and the
// case-insensitive comparison runs only where it stands.
qsizetype lastIndexOfCaseless(QStringView text, QLatin1StringView needle)
{
    Q_ASSERT(!needle.isEmpty() && QChar(needle.front()).toCaseFolded() == QChar(needle.front())
        && QChar(needle.front()).toUpper() == QChar(needle.front()));
    const QChar first(needle.front());
    for (qsizetype at = text.lastIndexOf(first); at >= 0;
         at = at > 0 ? text.lastIndexOf(first, at - 1) : -1) {
        if (text.size() - at >= needle.size()
            && text.mid(at, needle.size()).compare(needle, Qt::CaseInsensitive) == 0)
            return at;
    }
    return -1;
}

// One parse: the text without think blocks, and the indexes the forms share.
class Parser
{
public:
    Parser(QString text, const QList<MCPTool> &tools)
        : m_text(std::move(text))
        , m_tools(tools)
    {
    }

    std::optional<LLMToolCall> tagStyle();
    std::optional<LLMToolCall> mistralStyle();
    std::optional<LLMToolCall> xmlJson();
    std::optional<LLMToolCall> xmlFunction();
    std::optional<LLMToolCall> directJson();
    std::optional<LLMToolCall> pythonCall();
    std::optional<LLMToolCall> trainingFormat();
    std::optional<LLMToolCall> legacy();

private:
    const Scan::BalancedJsonIndex &jsonIndex()
    {
        if (!m_jsonIndex)
            m_jsonIndex = std::make_unique<Scan::BalancedJsonIndex>(m_text);
        return *m_jsonIndex;
    }
    JsonObjectScan &objectScan()
    {
        if (!m_objects)
            m_objects = std::make_unique<JsonObjectScan>(m_text);
        return *m_objects;
    }
    // Whether the object, once decoded, gives callFromObject a call.
    bool mayGiveCall(const JsonObjectScan::Object &object);
    // Whether text[from..to] could spell the key "name" (plainly or with
    // \u escapes).
    bool mayHoldName(qsizetype from, qsizetype to);
    // Decodes text[from..to] from one UTF-8 copy of the whole text: nested
    // candidates must not convert the rest of the text once each.
    std::optional<Json> decodeSpan(qsizetype from, qsizetype to);

    QString m_text;
    const QList<MCPTool> &m_tools;
    std::unique_ptr<Scan::BalancedJsonIndex> m_jsonIndex;
    std::unique_ptr<JsonObjectScan> m_objects;
    struct NeedleAt {
        std::vector<qsizetype> positions; // where it starts, of those searched
        qsizetype next = 0; // starts from here on are not searched yet
    };
    NeedleAt m_nameAt;
    NeedleAt m_escapeAt;
    QByteArray m_utf8;
    std::vector<qsizetype> m_utf8At; // UTF-8 offset of each UTF-16 position, and of the end
};

LLMToolCall found(const QString &label, const QString &name, const Json &arguments)
{
    appLogger().info(
        label + name + QStringLiteral(" (") + QString::number(arguments.size()) + QStringLiteral(" args)"));
    return LLMToolCall { std::nullopt, name, arguments };
}

using ReadCall = std::function<std::optional<LLMToolCall>(const QRegularExpressionMatch &)>;

// The first call that `read` gives for a match of `p` in `text`; `onFail` as
// for EcmaRegex::forEachHeadMatch.
std::optional<LLMToolCall> firstCall(QStringView text, const CompiledPattern &p, const ReadCall &read,
    const std::function<qsizetype(qsizetype)> &onFail)
{
    std::optional<LLMToolCall> call;
    EcmaRegex::forEachHeadMatch(
        text, p.head, p.linear,
        [&](const QRegularExpressionMatch &m) {
            call = read(m);
            return !call;
        },
        onFail);
    return call;
}

// The call that `read` finds in a JSON text, logged under `foundLabel`; a text
// that does not decode or has a member of the wrong type is logged under
// `failureLabel`.
std::optional<LLMToolCall> callFromJsonText(QStringView text,
    std::optional<LLMToolCall> (*read)(const Json &, QString *), const QString &foundLabel,
    const QString &failureLabel)
{
    QString error;
    if (const std::optional<Json> decoded = decodeJson(text, &error)) {
        if (const std::optional<LLMToolCall> call = read(*decoded, &error))
            return found(foundLabel, call->name, call->arguments);
    }
    if (!error.isEmpty())
        appLogger().warning(failureLabel + error);
    return std::nullopt;
}

// For forms whose match must close before `lastCloser`: no later head can.
std::function<qsizetype(qsizetype)> headsBefore(qsizetype lastCloser)
{
    return [lastCloser](qsizetype head) { return head >= lastCloser ? qsizetype(-1) : head + 1; };
}

// For forms that search forward to the end: after one failed head no later
// one can match.
qsizetype noLaterHead(qsizetype) { return -1; }

// First match of `re` at or after `from`, remembered while later queries stay
// before it.
class NextMatch
{
public:
    NextMatch(const QRegularExpression &re, QStringView text)
        : m_re(re)
        , m_text(text)
    {
    }
    qsizetype from(qsizetype pos)
    {
        if (m_searchedFrom >= 0 && m_searchedFrom <= pos && (m_found < 0 || m_found >= pos))
            return m_found;
        const QRegularExpressionMatch m = EcmaRegex::matchFrom(m_re, m_text, pos);
        m_searchedFrom = pos;
        m_found = m.hasMatch() ? m.capturedStart() : -1;
        return m_found;
    }

private:
    const QRegularExpression &m_re;
    QStringView m_text;
    qsizetype m_searchedFrom = -1;
    qsizetype m_found = -1;
};

std::optional<LLMToolCall> Parser::tagStyle()
{
    const QStringView text = m_text;
    const qsizetype end = text.size();
    const QRegularExpression &re = pattern("tagStyle").linear;
    const QRegularExpression &lineRe = pattern("looseLine").linear;
    NextMatch closers(pattern("tagStyleEnd").linear, text);
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    NextMatch lineBreaks(lineBreak, text);
    const QString label = QStringLiteral("[parseToolCall] Tag-style tool call: ");

    // Parameter texts of later matches before the same closer are suffixes of
    // one that gave nothing; only their first line can differ.
    qsizetype failedUpTo = -1;
    qsizetype pos = 0;
    while (pos < end) {
        const QRegularExpressionMatch m = EcmaRegex::matchFrom(re, text, pos);
        if (!m.hasMatch())
            break;
        pos = m.capturedEnd();
        const QString name = TextTrim::trimmed(m.capturedView(1));
        if (name.isEmpty())
            continue;
        qsizetype rest = m.capturedEnd();
        while (rest < end && TextTrim::isTrimSpace(text[rest].unicode()))
            ++rest;
        if (rest >= end)
            continue;

        if (text[rest] == QLatin1Char('{')) {
            const qsizetype close = jsonIndex().closeOf(rest);
            qsizetype stop = close >= 0 ? close + 1 : closers.from(rest);
            if (stop < 0)
                stop = end;
            return found(label, name, _parseLooseParams(text.mid(rest, stop - rest)));
        }
        // "<|tool_call|>call:name(...)" is the Mistral form, whose tool is not "call".
        if (name.compare(QLatin1String("call"), Qt::CaseInsensitive) == 0 && text[rest] == QLatin1Char(':'))
            continue;

        qsizetype stop = closers.from(rest);
        if (stop < 0)
            stop = end;
        if (stop == failedUpTo) {
            qsizetype lineEnd = lineBreaks.from(rest);
            if (lineEnd < 0 || lineEnd > stop)
                lineEnd = stop;
            const QStringView line = TextTrim::trimmedView(text.mid(rest, lineEnd - rest));
            const QRegularExpressionMatch lm = EcmaRegex::matchFrom(lineRe, line);
            if (!lm.hasMatch())
                continue;
            Json args = Json::object();
            args[JsonUtil::toStd(TextTrim::trimmed(lm.capturedView(1)))]
                = _parseLooseValue(TextTrim::trimmedView(lm.capturedView(2)));
            return found(label, name, args);
        }
        const Json args = _parseLooseParams(text.mid(rest, stop - rest));
        if (!args.empty())
            return found(label, name, args);
        failedUpTo = stop;
    }
    return std::nullopt;
}

std::optional<LLMToolCall> Parser::mistralStyle()
{
    const CompiledPattern &p = pattern("mistral");
    const qsizetype lastCloser
        = std::max(m_text.lastIndexOf(QLatin1Char('}')), m_text.lastIndexOf(QLatin1Char(')')));
    return firstCall(
        m_text, p,
        [&](const QRegularExpressionMatch &m) -> std::optional<LLMToolCall> {
            const QString name = TextTrim::trimmed(m.capturedView(1));
            const QStringView body = TextTrim::trimmedView(m.capturedView(2));
            if (name.isEmpty() || body.isEmpty())
                return std::nullopt;
            Json args = Json::object();
            if (body.startsWith(QLatin1Char('{')) && body.endsWith(QLatin1Char('}')))
                args = _parseLooseParams(body);
            else if (body.startsWith(QLatin1Char('(')) && body.endsWith(QLatin1Char(')')))
                args = _parsePyCallArgs(name, body.mid(1, body.size() - 2), m_tools);
            return found(QStringLiteral("[parseToolCall] Mistral-style tool call: "), name, args);
        },
        // Past the last closing brace or parenthesis no body can close.
        headsBefore(lastCloser));
}

std::optional<LLMToolCall> Parser::xmlJson()
{
    const CompiledPattern &p = pattern("xmlJson");
    return firstCall(
        m_text, p,
        [&](const QRegularExpressionMatch &m) -> std::optional<LLMToolCall> {
            const QStringView body = TextTrim::trimmedView(m.capturedView(1));
            if (!body.startsWith(QLatin1Char('{')))
                return std::nullopt;
            return callFromJsonText(body, callFromObject,
                QStringLiteral("[parseToolCall] XML-style JSON tool call: "),
                QStringLiteral("[parseToolCall] Failed to parse XML-style tool call JSON: "));
        },
        // Without a closing tag after this opening there is none after a later one.
        noLaterHead);
}

std::optional<LLMToolCall> Parser::xmlFunction()
{
    const CompiledPattern &p = pattern("xmlFunction");
    const CompiledPattern &param = pattern("xmlParameter");
    const qsizetype lastClose = lastIndexOfCaseless(m_text, QLatin1StringView("</function>"));
    return firstCall(
        m_text, p,
        [&](const QRegularExpressionMatch &m) -> std::optional<LLMToolCall> {
            const QString name = TextTrim::trimmed(m.capturedView(1));
            if (name.isEmpty())
                return std::nullopt;
            const QStringView body = m.capturedView(2);
            const qsizetype lastParamClose = lastIndexOfCaseless(body, QLatin1StringView("</parameter>"));
            Json args = Json::object();
            EcmaRegex::forEachHeadMatch(
                body, param.head, param.linear,
                [&](const QRegularExpressionMatch &pm) {
                    const QString key = TextTrim::trimmed(pm.capturedView(1));
                    args[JsonUtil::toStd(key)] = _parseLooseValue(TextTrim::trimmedView(pm.capturedView(2)));
                    return true;
                },
                headsBefore(lastParamClose));
            if (args.empty())
                return std::nullopt;
            return found(QStringLiteral("[parseToolCall] XML function-parameter tool call: "), name, args);
        },
        headsBefore(lastClose));
}

bool Parser::mayHoldName(qsizetype from, qsizetype to)
{
    // Candidates come in the order of their openings, so only what lies
    // inside them is searched, each character once: the stretch before a
    // candidate is never asked about again.
    auto within = [&](NeedleAt &at, QLatin1StringView needle) {
        const qsizetype length = needle.size();
        const qsizetype start = std::max(from, at.next);
        if (to + 1 - start >= length) {
            const QStringView span = QStringView(m_text).mid(start, to + 1 - start);
            for (qsizetype i = span.indexOf(needle); i >= 0; i = span.indexOf(needle, i + 1))
                at.positions.push_back(start + i);
            at.next = std::max(at.next, to + 2 - length);
        }
        const auto it = std::lower_bound(at.positions.begin(), at.positions.end(), from);
        return it != at.positions.end() && *it + length - 1 <= to;
    };
    return within(m_nameAt, QLatin1StringView("name")) || within(m_escapeAt, QLatin1StringView("\\u"));
}

std::optional<Json> Parser::decodeSpan(qsizetype from, qsizetype to)
{
    if (m_utf8At.empty()) {
        const qsizetype n = m_text.size();
        m_utf8At.resize(size_t(n) + 1);
        m_utf8.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            m_utf8At[size_t(i)] = m_utf8.size();
            const char32_t c = m_text[i].unicode();
            if (c < 0x80) {
                m_utf8.append(char(c));
            } else if (c < 0x800) {
                m_utf8.append(char(0xC0 | (c >> 6))).append(char(0x80 | (c & 0x3F)));
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && m_text[i + 1].isLowSurrogate()) {
                const char32_t u = QChar::surrogateToUcs4(char16_t(c), m_text[i + 1].unicode());
                m_utf8.append(char(0xF0 | (u >> 18)))
                    .append(char(0x80 | ((u >> 12) & 0x3F)))
                    .append(char(0x80 | ((u >> 6) & 0x3F)))
                    .append(char(0x80 | (u & 0x3F)));
                ++i;
                m_utf8At[size_t(i)] = m_utf8.size();
            } else {
                // A lone surrogate becomes U+FFFD, as in QString::toUtf8.
                const char32_t u = QChar::isSurrogate(c) ? 0xFFFD : c;
                m_utf8.append(char(0xE0 | (u >> 12)))
                    .append(char(0x80 | ((u >> 6) & 0x3F)))
                    .append(char(0x80 | (u & 0x3F)));
            }
        }
        m_utf8At[size_t(n)] = m_utf8.size();
    }
    const qsizetype begin = m_utf8At[size_t(from)];
    const qsizetype end = m_utf8At[size_t(to) + 1];
    Json value = BoundedJson::parse(QByteArrayView(m_utf8).sliced(begin, end - begin));
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

bool Parser::mayGiveCall(const JsonObjectScan::Object &object)
{
    using Kind = JsonObjectScan::Kind;
    const JsonObjectScan::Object *inner = &object;
    if (object.toolCall.kind == Kind::Object)
        inner = objectScan().objectAt(object.toolCall.from);
    if (!inner || inner->name.kind != Kind::String)
        return false;
    const JsonObjectScan::Member &args
        = inner->arguments.kind == Kind::Absent || inner->arguments.kind == Kind::Null ? inner->parameters
                                                                                       : inner->arguments;
    return args.kind == Kind::Object;
}

std::optional<LLMToolCall> Parser::directJson()
{
    for (qsizetype open = m_text.indexOf(QLatin1Char('{')); open >= 0;
         open = m_text.indexOf(QLatin1Char('{'), open + 1)) {
        const qsizetype close = jsonIndex().closeOf(open);
        if (close < 0 || !mayHoldName(open, close))
            continue;
        // Nested candidates are read together: only an object that decodes
        // into a call is decoded, so no text is decoded once per level.
        const JsonObjectScan::Object *object = objectScan().objectAt(open);
        if (!object || object->close != close || object->depth > BoundedJson::MaxNesting
            || !mayGiveCall(*object))
            continue;
        const std::optional<Json> decoded = decodeSpan(open, close);
        if (!decoded || !decoded->is_object())
            continue;
        QString ignored;
        if (const std::optional<LLMToolCall> call = callFromObject(*decoded, &ignored))
            return found(
                QStringLiteral("[parseToolCall] Direct JSON tool call: "), call->name, call->arguments);
    }
    return std::nullopt;
}

std::optional<LLMToolCall> Parser::pythonCall()
{
    const QRegularExpression &re = pattern("pythonCall").linear;
    Scan::BalancedParensMemo parens(m_text);
    qsizetype pos = 0;
    while (pos < m_text.size()) {
        const QRegularExpressionMatch m = EcmaRegex::matchFrom(re, m_text, pos);
        if (!m.hasMatch())
            break;
        pos = m.capturedEnd();
        const qsizetype open = m.capturedEnd() - 1;
        const qsizetype close = parens.closeOf(open);
        if (close < 0)
            continue;
        const QString name = m.captured(1);
        try {
            const Json args
                = _parsePyCallArgs(name, QStringView(m_text).mid(open + 1, close - open - 1), m_tools);
            return found(QStringLiteral("[parseToolCall] Python-call format: "), name, args);
        } catch (const std::exception &e) {
            appLogger().warning(QStringLiteral("[parseToolCall] Failed to parse Python-call args: ")
                + QString::fromUtf8(e.what()));
        }
    }
    return std::nullopt;
}

std::optional<LLMToolCall> Parser::trainingFormat()
{
    const CompiledPattern &p = pattern("trainingFormat");
    return firstCall(
        m_text, p,
        [](const QRegularExpressionMatch &m) {
            return callFromJsonText(m.capturedView(1), trainingCall,
                QStringLiteral("[parseToolCall] Training-format tool call: "),
                QStringLiteral("[parseToolCall] Failed to parse tool_call JSON: "));
        },
        // The object runs to the last closing brace; no later head has one.
        noLaterHead);
}

std::optional<LLMToolCall> Parser::legacy()
{
    const CompiledPattern &p = pattern("legacy");
    const qsizetype lastBrace = m_text.lastIndexOf(QLatin1Char('}'));
    return firstCall(
        m_text, p,
        [&](const QRegularExpressionMatch &m) -> std::optional<LLMToolCall> {
            const std::optional<Json> decoded = decodeJson(m.capturedView(2));
            if (!decoded || !decoded->is_object())
                return std::nullopt;
            const QString name = TextTrim::trimmed(m.capturedView(1));
            appLogger().info(QStringLiteral("[parseToolCall] Legacy tool call: ") + name);
            return LLMToolCall { std::nullopt, name, *decoded };
        },
        headsBefore(lastBrace));
}

} // namespace

QList<LLMToolCall> _parseTextToolCalls(const QString &response, const QList<MCPTool> &availableTools)
{
    // The removal's copy (if any) is trimmed in place.
    const QString text = EcmaRegex::trimmed(applyRemoval(response, "thinkBlock"));
    Parser parser(text, availableTools);
    using Form = std::optional<LLMToolCall> (Parser::*)();
    for (Form form : { &Parser::tagStyle, &Parser::mistralStyle, &Parser::xmlJson, &Parser::xmlFunction,
             &Parser::directJson, &Parser::pythonCall, &Parser::trainingFormat, &Parser::legacy }) {
        if (std::optional<LLMToolCall> call = (parser.*form)())
            return { *call };
    }
    return {};
}

} // namespace ChatText
