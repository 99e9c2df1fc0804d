// The JSON forms of a call written into an answer: tool-call tags, fenced
// code blocks and raw objects that name a call.

#include "core/balanced_json_index.h"
#include "core/json_bounded.h"
#include "core/json_object_scan.h"
#include "core/logger.h"
#include "llm/tool_call_extraction.h"
#include "llm/tool_call_reading.h"

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <vector>

using namespace ToolCallReading;

namespace {

QString keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool isSpace(QChar c) { return c.isSpace(); }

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

qsizetype matchCount(const QRegularExpression &re, const QString &text)
{
    qsizetype count = 0;
    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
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

} // namespace

namespace ToolCallReading {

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

void extractRaw(const QString &copy, QList<LLMToolCall> *calls)
{
    appLogger().info(QStringLiteral("No code block tool calls found, checking for raw JSON..."));
    const QList<qsizetype> references = ToolCallExtraction::rawReferences(copy);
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

} // namespace ToolCallReading

QList<qsizetype> ToolCallExtraction::rawReferences(QStringView text)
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
