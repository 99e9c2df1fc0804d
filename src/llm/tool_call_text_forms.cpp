// The forms of a call that are not plain JSON: the special token, the
// "Called tool:" lines and the function tag, each with the object after it.

#include "core/balanced_json_index.h"
#include "core/json_bounded.h"
#include "core/json_object_scan.h"
#include "core/logger.h"
#include "llm/tool_call_extraction.h"
#include "llm/tool_call_reading.h"

#include <QRegularExpression>

#include <optional>

using namespace ToolCallReading;

namespace {

// The balanced objects of the calls that a pattern marks in `text`, each
// read as JSON where it is one: an answer with thousands of unclosed objects
// would otherwise be scanned to its end once per object, and objects nested in
// one another be copied and read once per level.
class MarkedObjects
{
public:
    // The text is held by reference and must outlive this object and the candidates it gives out.
    // The starts must be in ascending order, as at() looks only at the next one to see whether
    // another lies inside.
    explicit MarkedObjects(const QString &text, QList<qsizetype> opens)
        : m_text(text)
        , m_opens(std::move(opens))
        , m_scan(text)
    {
    }

    // The object at the k-th marked start: its text (empty when it never
    // closes), and its value when it reads as JSON.
    struct Candidate {
        // A view into the marked text, not a copy.
        QStringView text;
        // Empty for an object that closes but is no readable JSON; the caller decides whether to
        // try another reading or give up.
        std::optional<Json> value;
        // Another marked object starts inside it.
        bool holdsAnother = false;
    };
    // Finds the closing brace first, then parses only what the scan also recognises as an object.
    // A start that is out of range, not on a brace or never closed gives an empty candidate, so
    // callers test text before value.
    Candidate at(qsizetype k)
    {
        const qsizetype open = m_opens[k];
        if (open < 0 || open >= m_text.size() || m_text[open] != QLatin1Char('{'))
            return {};
        // Built at the first start that needs it and kept for the later ones, so a text without
        // marked objects never pays for it.
        if (!m_index)
            m_index.emplace(m_text);
        const qsizetype close = m_index->closeOf(open);
        if (close < 0)
            return {};
        Candidate c;
        c.text = QStringView(m_text).mid(open, close - open + 1);
        // With starts at 10 and 30, an object closing at 50 holds the second one, while one
        // closing at 29 does not. The last start has no successor and so holds none.
        c.holdsAnother = k + 1 < m_opens.size() && m_opens[k + 1] <= close;
        const JsonObjectScan::Object *object = m_scan.objectAt(open);
        // The scan must know an object here, end it at the same brace as the index and find it no
        // deeper than the reader allows. Otherwise no parse is tried and value stays empty.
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

} // namespace

// Reads two shapes. After a name, as in <|tool_call|>call:add{"a":1}, the object is the arguments
// themselves; without one, as in <|tool_call|>{"name":"add","arguments":{"a":1}}, it must carry
// both name and arguments. Both examples give a call of add with {"a":1}.
QList<LLMToolCall> ToolCallExtraction::_extractQwenSpecialToolCalls(const QString &text)
{
    QList<QRegularExpressionMatch> matches;
    // Filled in step with matches, so one k names a match here and its object in MarkedObjects.
    QList<qsizetype> opens;
    for (auto it = specialToken().globalMatch(text); it.hasNext();) {
        matches << it.next();
        opens << matches.last().capturedStart(2);
    }
    QList<LLMToolCall> calls;
    MarkedObjects objects(text, opens);
    ItemLog items(QStringLiteral("<|tool_call|> patterns"));
    for (qsizetype k = 0; k < matches.size(); ++k) {
        // Counted before anything can skip the match, so that passed-over matches also use up the
        // lines the log allows.
        items.next();
        const QString capturedName = matches[k].captured(1);
        const MarkedObjects::Candidate object = objects.at(k);
        if (object.text.isEmpty())
            continue;
        // The try sits inside the loop, so a candidate that fails costs only itself and the calls
        // already found are kept.
        try {
            Json decoded;
            if (object.value) {
                decoded = *object.value;
            } else {
                // Object notation is tried on an object of its own only: one
                // holding further calls is no JSON either way.
                if (object.holdsAnother)
                    throw ParseFailure(kHoldsAnother);
                // For example {city: Paris} becomes {"city": "Paris"}, and {a: 1} becomes {"a": 1}
                // with the number left bare. If the result is still no JSON, decode throws and the
                // match is logged and dropped.
                decoded = decode(_convertJsObjectToJson(object.text.toString()));
            }
            requireObject(decoded);
            if (!capturedName.isEmpty()) {
                calls.append(LLMToolCall { std::nullopt, capturedName, decoded });
                continue;
            }
            // An object without these keys is passed over with no warning, since nothing in it
            // names a call.
            if (!decoded.contains("name")
                || !(decoded.contains("arguments") || decoded.contains("parameters")))
                continue;
            const QString name = requireName(decoded["name"]);
            // The key test above lets a null through: {"name":"add","arguments":null} yields null
            // here, and requireObject turns it into a warning instead of a call.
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

// Cuts the text at its markers and looks for one name and one object in each piece, so that a
// marker without arguments cannot borrow those of the next.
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
        // Markers at 0 and 80 in a text of 200 characters give the pieces 0 to 79 and 80 to 199.
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const QString segment = text.mid(starts[i], end - starts[i]);
        const QRegularExpressionMatch nameMatch = calledToolName().match(segment);
        const QRegularExpressionMatch argsMatch = argumentsStart().match(segment);
        if (!nameMatch.hasMatch() || !argsMatch.hasMatch())
            continue;
        const QString name = nameMatch.captured(1);
        // The captured position counts from the start of the segment, so the view must be taken
        // from the segment and not from the whole text.
        const QString object
            = JsonUtil::balancedObjectAt(QStringView(segment).mid(argsMatch.capturedStart(1)));
        if (object.isEmpty())
            continue;
        items.info(QStringLiteral("Parsing plain text tool call: ") + logPreview(name)
            + QStringLiteral(" with args length: %1").arg(object.size()));
        // Two levels of try: a failure of strict JSON leads to the second reading as object
        // notation, and a failure of that one reaches the outer catch, which logs it and moves on.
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

// Takes strict JSON only, with no second reading as object notation: <function=add>{a: 1} is
// logged and dropped, where the special token form would accept the same object.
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
            // A value from at() is used as it is. Without one, the object is decoded again to get
            // the error message that at() does not keep, unless it holds another marked object,
            // which is refused without a second read.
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
            // Taken before args is moved into the call, because its size could not be relied on
            // afterwards.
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
