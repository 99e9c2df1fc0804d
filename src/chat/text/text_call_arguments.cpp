// The argument readers of text tool calls: Python-style call arguments, loose
// "key: value" parameters, number literals and balanced brackets.
#include "chat/text/text_tool_calls.h"

#include "chat/text/ecma_regex.h"
#include "chat/text/text_scan.h"
#include "chat/text/text_tool_call_patterns.h"
#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <cmath>

namespace ChatText {

namespace {

using Detail::decodeJson;
using Detail::isLineBreak;
using Detail::pattern;

// Only ASCII digits count, whereas QChar::isDigit would also accept digits of other scripts.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Between two quote characters, with the escapes of the given pairs undone in order.
QString unquote(QStringView quoted, std::initializer_list<std::pair<const char *, const char *>> escapes)
{
    // Expects text that passed isQuoted, since the first and last characters are dropped unseen.
    // The pairs run one after another over the whole string, so their order matters, and an escape
    // that is not listed stays as written.
    QString inner = quoted.mid(1, quoted.size() - 2).toString();
    for (const auto &[from, to] : escapes)
        inner.replace(QLatin1String(from), QLatin1String(to));
    return inner;
}

bool isQuoted(QStringView t)
{
    // The length check keeps a lone quote character from serving as both its own opening and
    // closing quote.
    return t.size() >= 2
        && ((t.front() == QLatin1Char('"') && t.back() == QLatin1Char('"'))
            || (t.front() == QLatin1Char('\'') && t.back() == QLatin1Char('\'')));
}

std::optional<Json> decodeWithDoubleQuotes(QStringView text)
{
    // Turns a Python-style list such as ['a', 'b'] into ["a", "b"] for the JSON decoder. When that
    // does not decode, the callers keep the original text as a string.
    QString s = text.toString();
    s.replace(QLatin1Char('\''), QLatin1Char('"'));
    return decodeJson(s);
}

} // namespace

std::optional<Json> numberLiteral(QStringView text, bool integersOnly)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    const qsizetype intStart = i;
    while (i < n && isAsciiDigit(text[i]))
        ++i;
    const qsizetype intDigits = i - intStart;
    if (intDigits > 0 && i == n) {
        bool ok = false;
        const qlonglong value = text.toString().toLongLong(&ok);
        // Digits beyond the 64-bit range fail here. 9223372036854775808 is one too large, so it
        // goes on to become a double, or gives nothing when only integers are wanted.
        if (ok)
            return Json(std::int64_t(value));
        if (integersOnly)
            return std::nullopt;
    }
    if (integersOnly)
        return std::nullopt;
    qsizetype fracDigits = 0;
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        const qsizetype fracStart = i;
        while (i < n && isAsciiDigit(text[i]))
            ++i;
        fracDigits = i - fracStart;
    }
    // One side of the point may be empty but not both: ".5" passes, "." does not.
    if (intDigits == 0 && fracDigits == 0)
        return std::nullopt;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        const qsizetype expStart = i;
        while (i < n && isAsciiDigit(text[i]))
            ++i;
        // An exponent needs at least one digit, so "1e" and "1e+" are not numbers.
        if (i == expStart)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    bool ok = false;
    const double value = text.toString().toDouble(&ok);
    // JSON has no infinity, so a well-shaped but too large literal like 1e999 is refused as well.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return Json(value);
}

QString _extractBalancedJson(QStringView text) { return JsonUtil::balancedObjectAt(text); }

std::optional<QString> _extractBalancedParens(QStringView text, qsizetype openIndex)
{
    // closeOf gives -1 both when openIndex is not at a '(' and when that parenthesis never closes.
    // For "f(a(b))" with openIndex 1 the close is 6, and the four characters between them, "a(b)",
    // are returned.
    const qsizetype close = Scan::BalancedParensMemo(text).closeOf(openIndex);
    if (close < 0)
        return std::nullopt;
    return text.mid(openIndex + 1, close - openIndex - 1).toString();
}

// Splits at commas that lie outside quotes and brackets, so "a=1, b=[2, 3]" gives "a=1" and "b=[2,
// 3]". Quotes and escapes stay in the pieces, because _parseArgValue needs them to tell a string
// from a number or keyword.
QStringList _splitCallArgs(QStringView text)
{
    QStringList pieces;
    QString current;
    int depth = 0;
    bool inDouble = false;
    bool inSingle = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inDouble || inSingle) {
            current += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string.
            if (c == QLatin1Char('\\') && i + 1 < text.size())
                current += text[++i];
            else if (c == QLatin1Char('"') && inDouble)
                inDouble = false;
            else if (c == QLatin1Char('\'') && inSingle)
                inSingle = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inDouble = true;
        } else if (c == QLatin1Char('\'')) {
            inSingle = true;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            // An empty piece between two commas is kept here and skipped by _parsePyCallArgs,
            // while an empty rest after the last comma is dropped below.
            pieces.append(TextTrim::trimmed(current));
            current.clear();
            continue;
        }
        current += c;
    }
    const QString rest = TextTrim::trimmed(current);
    if (!rest.isEmpty())
        pieces.append(rest);
    return pieces;
}

// Builds a JSON object from the pieces of _splitCallArgs. Keyword pieces bring their own key, the
// others take property names from the tool's schema. When a key comes up twice, the later value
// wins.
Json _parsePyCallArgs(const QString &toolName, QStringView argumentText, const QList<MCPTool> &availableTools)
{
    // The repaired string only has to last until the nested call returns, because the resulting
    // object holds its own copies of keys and values.
    if (!EcmaRegex::isWellFormed(argumentText))
        return _parsePyCallArgs(toolName, EcmaRegex::wellFormed(argumentText.toString()), availableTools);
    QStringList positionalNames;
    for (const MCPTool &tool : availableTools) {
        if (tool.name != toolName)
            continue;
        // Without a matching tool or a usable "properties" object the name list stays empty, and
        // positional values get the keys arg0, arg1 and so on.
        if (tool.inputSchema && tool.inputSchema->is_object()) {
            const auto props = tool.inputSchema->find("properties");
            if (props != tool.inputSchema->end() && props->is_object()) {
                for (auto it = props->begin(); it != props->end(); ++it)
                    positionalNames.append(JsonUtil::toQt(it.key()));
            }
        }
        break;
    }

    const QRegularExpression &keyword = pattern("keywordArgument").linear;
    Json out = Json::object();
    qsizetype positional = 0;
    for (const QString &piece : _splitCallArgs(argumentText)) {
        if (piece.isEmpty())
            continue;
        QString key;
        QStringView valueText;
        const QRegularExpressionMatch m = EcmaRegex::matchFrom(keyword, piece);
        if (m.hasMatch()) {
            key = m.captured(1);
            valueText = TextTrim::trimmedView(m.capturedView(2));
        } else {
            // The index counts positional pieces only, so keyword pieces in between do not shift
            // it. With "path" as the sole property, the pieces "x", mode=1 and 7 give path, mode
            // and arg1.
            key = positional < positionalNames.size() ? positionalNames[positional]
                                                      : QStringLiteral("arg%1").arg(positional);
            ++positional;
            valueText = piece;
        }
        out[JsonUtil::toStd(key)] = _parseArgValue(valueText);
    }
    return out;
}

// The order of the tests decides the type: quotes come first, so "5" or "true" in quotes stays a
// string. Whatever fits no form is returned as a string unchanged, including text in braces.
Json _parseArgValue(QStringView text)
{
    if (text.isEmpty())
        return Json(std::string());
    // Tabs and line feeds are undone here too, which _parseLooseValue does not do.
    if (isQuoted(text))
        return JsonUtil::toStd(
            unquote(text, { { "\\\"", "\"" }, { "\\'", "'" }, { "\\t", "\t" }, { "\\n", "\n" } }));
    if (text == QLatin1String("True") || text == QLatin1String("true"))
        return Json(true);
    if (text == QLatin1String("False") || text == QLatin1String("false"))
        return Json(false);
    if (text == QLatin1String("None") || text == QLatin1String("null"))
        return Json(nullptr);
    if (std::optional<Json> number = numberLiteral(text))
        return *number;
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        if (std::optional<Json> decoded = decodeWithDoubleQuotes(text))
            return *decoded;
    }
    return JsonUtil::toStd(text.toString());
}

// Tries the strictest reading first and falls back step by step: JSON object, object with unquoted
// keys, one pair per line, pairs anywhere in the text. Empty input, or text in which no step finds
// a pair, gives an empty object.
Json _parseLooseParams(QStringView raw)
{
    if (!EcmaRegex::isWellFormed(raw))
        return _parseLooseParams(EcmaRegex::wellFormed(raw.toString()));
    const QStringView text = TextTrim::trimmedView(raw);
    if (text.isEmpty())
        return Json::object();

    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
        // A decoded value that is not an object is no parameter set, so it falls through to the
        // next attempt.
        if (std::optional<Json> decoded = decodeJson(text); decoded && decoded->is_object())
            return *decoded;
        // Group 1 is put back as it was and the key in group 2 gets its quotes. The values are
        // left to the decoder.
        const QString quotedKeys = EcmaRegex::replaceAll(
            text.toString(), pattern("bareKey").linear, [](const QRegularExpressionMatch &m) {
                return m.captured(1) + QLatin1Char('"') + m.captured(2) + QStringLiteral("\":");
            });
        if (std::optional<Json> decoded = decodeJson(quotedKeys); decoded && decoded->is_object())
            return *decoded;
    }

    Json out = Json::object();
    const QRegularExpression &lineRe = pattern("looseLine").linear;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype stop = start;
        while (stop < text.size() && !isLineBreak(text[stop]))
            ++stop;
        const QStringView line = TextTrim::trimmedView(text.mid(start, stop - start));
        // Two line breaks in a row leave an empty line between them, which is skipped. Lines that
        // do not match are dropped without ending the loop.
        if (!line.isEmpty()) {
            const QRegularExpressionMatch m = EcmaRegex::matchFrom(lineRe, line);
            if (m.hasMatch())
                out[JsonUtil::toStd(TextTrim::trimmed(m.capturedView(1)))]
                    = _parseLooseValue(TextTrim::trimmedView(m.capturedView(2)));
        }
        start = stop + 1;
    }
    // One matching line is enough to settle on the line form. The inline scan runs only if there
    // was none, so the two readings never mix.
    if (!out.empty())
        return out;

    for (const auto &[key, value] : Scan::inlinePairs(text))
        out[JsonUtil::toStd(key.toString())] = _parseLooseValue(TextTrim::trimmedView(value));
    return out;
}

// More lenient than _parseArgValue: keywords match in any letter case and text in braces is
// decoded as well.
Json _parseLooseValue(QStringView raw)
{
    QStringView text = TextTrim::trimmedView(raw);
    // The separator has to go before the tests below, which look at the last character: "5,"
    // becomes the number 5. Only one is removed.
    if (text.endsWith(QLatin1Char(',')) || text.endsWith(QLatin1Char(';')))
        text = TextTrim::trimmedView(text.chopped(1));
    if (isQuoted(text))
        return JsonUtil::toStd(unquote(text, { { "\\\"", "\"" }, { "\\'", "'" } }));
    const QString lower = text.toString().toLower();
    if (lower == QLatin1String("true"))
        return Json(true);
    if (lower == QLatin1String("false"))
        return Json(false);
    if (lower == QLatin1String("null") || lower == QLatin1String("none"))
        return Json(nullptr);
    if (std::optional<Json> number = numberLiteral(text))
        return *number;
    if ((text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        || (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))) {
        // If decoding fails, the bracketed text is returned as a plain string by the last line.
        if (std::optional<Json> decoded = decodeWithDoubleQuotes(text))
            return *decoded;
    }
    return JsonUtil::toStd(text.toString());
}

} // namespace ChatText
