#include "content/json_text_view.h"

#include "core/json_bounded.h"
#include "core/logger.h"

#include <QRegularExpression>

#include <algorithm>

namespace JsonTextCleaning {

namespace {

bool isDropped(char32_t c)
{
    return (c >= 0x1F300 && c <= 0x1F9FF) || (c >= 0x2600 && c <= 0x26FF) || (c >= 0x2700 && c <= 0x27BF)
        || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F000 && c <= 0x1F02F) || (c >= 0x1F0A0 && c <= 0x1F0FF)
        || (c >= 0x2500 && c <= 0x257F) || c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F)
        || c == 0x7F || c == 0xFFFD;
}

// Printable ASCII and the white space kept: neither step changes these.
bool isPlain(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x20 && u < 0x7F) || u == u'\t' || u == u'\n' || u == u'\r';
}

bool isEscapeDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(';');
}

bool isEscapeFinal(QChar c)
{
    return c == QLatin1Char('m') || c == QLatin1Char('G') || c == QLatin1Char('K') || c == QLatin1Char('H')
        || c == QLatin1Char('f');
}

// End (exclusive) of the span that opens at text[start], or -1. The
// span holds at most one level of nested braces; a deeper brace ends
// the attempt, just as the pattern {(?:[^{}]|{[^{}]*})*} would fail.
qsizetype braceSpanEnd(const QString &text, qsizetype start)
{
    int depth = 1;
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('{')) {
            if (depth == 2)
                return -1;
            depth = 2;
        } else if (c == QLatin1Char('}')) {
            if (depth == 1)
                return i + 1;
            depth = 1;
        }
    }
    return -1;
}

} // namespace

QString stripTerminalEscapes(const QString &text)
{
    const qsizetype firstEscape = text.indexOf(QChar(0x1B));
    if (firstEscape < 0)
        return text;
    const qsizetype n = text.size();
    const QChar *in = text.constData();
    QString out(n, Qt::Uninitialized);
    QChar *write = out.data();
    std::copy(in, in + firstEscape, write);
    write += firstEscape;
    for (qsizetype i = firstEscape; i < n; ++i) {
        if (in[i] == QChar(0x1B) && i + 1 < n && in[i + 1] == QLatin1Char('[')) {
            qsizetype j = i + 2;
            while (j < n && isEscapeDigit(in[j]))
                ++j;
            if (j < n && isEscapeFinal(in[j])) {
                i = j;
                continue;
            }
        }
        *write++ = in[i];
    }
    out.truncate(write - out.constData());
    return out;
}

QString stripSymbolsAndControls(QString text)
{
    const QChar *data = text.constData();
    const qsizetype n = text.size();
    // The text itself when nothing goes.
    qsizetype i = 0;
    for (; i < n; ++i) {
        const QChar c = data[i];
        if (c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate()) {
            if (isDropped(QChar::surrogateToUcs4(c, data[i + 1])))
                break;
            ++i;
            continue;
        }
        if (isDropped(c.unicode()))
            break;
    }
    if (i == n)
        return text;
    // In the text's own buffer when it is alone there (the output of the
    // escape stripping), else in one new buffer.
    QString out = text.isDetached() ? std::move(text) : QString(n, Qt::Uninitialized);
    QChar *write = out.data();
    if (data != out.constData())
        std::copy(data, data + i, write);
    write += i;
    for (; i < n; ++i) {
        const QChar c = data[i];
        if (c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, data[i + 1]);
            if (!isDropped(code)) {
                *write++ = c;
                *write++ = data[i + 1];
            }
            ++i;
            continue;
        }
        if (!isDropped(c.unicode()))
            *write++ = c;
    }
    out.truncate(write - out.constData());
    return out;
}

QString clean(const QString &text)
{
    // Both steps in one pass that writes the result once: the escape
    // sequences are found in the text as given, the symbols in what remains
    // of it (a pair of surrogates can meet where a sequence was cut out).
    const QChar *in = text.constData();
    const qsizetype n = text.size();
    // Up to the first character either step may change, the text is its own result.
    qsizetype first = 0;
    while (first < n) {
        const QChar c = in[first];
        if (isPlain(c)) {
            ++first;
            continue;
        }
        if (c == QChar(0x1B))
            break;
        if (c.isHighSurrogate() && first + 1 < n && in[first + 1].isLowSurrogate()) {
            if (isDropped(QChar::surrogateToUcs4(c, in[first + 1])))
                break;
            first += 2;
            continue;
        }
        if (isDropped(c.unicode()))
            break;
        ++first;
    }
    if (first == n)
        return text;
    QString out(n, Qt::Uninitialized);
    QChar *const begin = out.data();
    std::copy(in, in + first, begin);
    QChar *write = begin + first;
    // A high surrogate that waits for the next kept character: with a low
    // one after it they are one code point, which may be dropped whole.
    QChar pendingHigh;
    if (first > 0 && in[first - 1].isHighSurrogate()) {
        pendingHigh = in[first - 1];
        --write;
    }
    const auto keep = [&](QChar c) {
        if (!pendingHigh.isNull()) {
            const QChar high = pendingHigh;
            pendingHigh = QChar();
            if (c.isLowSurrogate()) {
                if (!isDropped(QChar::surrogateToUcs4(high, c))) {
                    *write++ = high;
                    *write++ = c;
                }
                return;
            }
            *write++ = high;
        }
        if (c.isHighSurrogate())
            pendingHigh = c;
        else if (!isDropped(c.unicode()))
            *write++ = c;
    };
    for (qsizetype i = first; i < n; ++i) {
        if (pendingHigh.isNull()) {
            const qsizetype run = i;
            while (i < n && isPlain(in[i]))
                ++i;
            write = std::copy(in + run, in + i, write);
            if (i == n)
                break;
        }
        if (in[i] == QChar(0x1B) && i + 1 < n && in[i + 1] == QLatin1Char('[')) {
            qsizetype j = i + 2;
            while (j < n && isEscapeDigit(in[j]))
                ++j;
            if (j < n && isEscapeFinal(in[j])) {
                i = j;
                continue;
            }
        }
        keep(in[i]);
    }
    if (!pendingHigh.isNull())
        *write++ = pendingHigh;
    out.truncate(write - begin);
    return out;
}

QString unescape(QString text)
{
    // One pass for the four replacements made one after another: none of them
    // makes or breaks an occurrence of another (each replaces a backslash and
    // the letter after it by a character that is no backslash).
    const qsizetype first = text.indexOf(QLatin1Char('\\'));
    if (first < 0)
        return text;
    const qsizetype n = text.size();
    auto replacement = [](QChar c) -> char16_t {
        switch (c.unicode()) {
        case u'n':
            return u'\n';
        case u't':
            return u'\t';
        case u'r':
            return u'\r';
        case u'"':
            return u'"';
        default:
            return 0;
        }
    };
    // In the text's own buffer when it is alone there (it comes from clean()).
    QString out = text.isDetached() ? std::move(text) : QString();
    const QChar *in = out.isNull() ? text.constData() : out.constData();
    if (out.isNull()) {
        out = QString(n, Qt::Uninitialized);
        std::copy(in, in + first, out.data());
    }
    QChar *write = out.data() + first;
    qsizetype i = first;
    while (i < n) {
        const QChar c = in[i];
        if (c == QLatin1Char('\\') && i + 1 < n) {
            if (const char16_t r = replacement(in[i + 1])) {
                *write++ = QChar(r);
                i += 2;
                continue;
            }
        }
        *write++ = c;
        ++i;
    }
    out.truncate(write - out.constData());
    return out;
}

QString repairTextValues(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\"text\":\"([^\"]*)\""));
    if (!text.contains(QLatin1String("\"text\":\"")))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out.append(QStringView(text).mid(last, match.capturedStart(1) - last));
        QString value = match.captured(1);
        value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        value.replace(QLatin1Char('\t'), QLatin1String("\\t"));
        out.append(value);
        last = match.capturedEnd(1);
    }
    out.append(QStringView(text).mid(last));
    return out;
}

QString pretty(const Json &value)
{
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString prettyPrintBraceSpans(const QString &text, bool *anyJson)
{
    QString out;
    qsizetype copied = 0;
    bool any = false;
    qsizetype i = text.indexOf(QLatin1Char('{'));
    while (i >= 0) {
        const qsizetype end = braceSpanEnd(text, i);
        if (end < 0) {
            i = text.indexOf(QLatin1Char('{'), i + 1);
            continue;
        }
        const Json value = BoundedJson::parse(QStringView(text).mid(i, end - i));
        if (!value.is_discarded()) {
            if (!any)
                out.reserve(text.size() + text.size() / 4);
            out.append(QStringView(text).mid(copied, i - copied));
            out.append(pretty(value));
            copied = end;
            any = true;
        }
        i = text.indexOf(QLatin1Char('{'), end);
    }
    if (anyJson)
        *anyJson = any;
    if (!any)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

} // namespace JsonTextCleaning

namespace {

// JSON white space.
bool isJsonSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Whether the text, after its white space, starts as a JSON value does.
bool startsLikeJson(QStringView text)
{
    for (const QChar c : text) {
        if (isJsonSpace(c))
            continue;
        return c == u'{' || c == u'[' || c == u'"' || c == u'-' || (c >= u'0' && c <= u'9') || c == u't'
            || c == u'f' || c == u'n';
    }
    return false;
}

// The text without its white space at both ends (as QString::trimmed), decoded
// when it can be JSON: a long text that cannot is neither copied nor converted.
Json parseIfJson(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (!startsLikeJson(trimmed))
        return Json(Json::value_t::discarded);
    return BoundedJson::parse(trimmed);
}

// A card for the value, or nothing; throws when a found file cannot be shown.
std::optional<JsonViewResult> cardFor(const Json &value)
{
    if (auto image = ToolResultContent::_extractEmbeddedImage(value))
        return JsonViewResult(*image);
    if (auto file = ToolResultContent::_extractEmbeddedFile(value))
        return JsonViewResult(*file);
    return std::nullopt;
}

} // namespace

JsonViewResult buildJsonContent(const QString &text)
{
    using namespace JsonTextCleaning;
    appLogger().debug(QStringLiteral("JSON text view of %1 characters").arg(text.size()));
    QString cleaned = clean(text);
    // The second attempt below reads the cleaned text again only when it can
    // decode: repaired text values, or a cleaned text that starts as JSON.
    // Otherwise the unescaping works in the cleaned text's own buffer.
    const bool repairable = cleaned.contains(QLatin1String("\"text\":\""));
    const bool secondAttempt = repairable || startsLikeJson(QStringView(cleaned).trimmed());
    const QString unescaped = secondAttempt ? unescape(cleaned) : unescape(std::move(cleaned));

    bool isJson = false;
    try {
        const Json value = parseIfJson(unescaped);
        if (!value.is_discarded()) {
            if (auto card = cardFor(value))
                return *card;
            return JsonTextView { pretty(value), true };
        }
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("JSON text view: %1").arg(QString::fromUtf8(e.what())));
    }

    if (secondAttempt) {
        try {
            const Json repaired = parseIfJson(repairTextValues(cleaned));
            if (!repaired.is_discarded()) {
                if (auto card = cardFor(repaired))
                    return *card;
                isJson = true;
            }
        } catch (const std::exception &e) {
            appLogger().debug(
                QStringLiteral("JSON text view after repair: %1").arg(QString::fromUtf8(e.what())));
            isJson = false;
        }
    }

    bool spansDecoded = false;
    QString display = prettyPrintBraceSpans(unescaped, &spansDecoded);
    return JsonTextView { std::move(display), isJson || spansDecoded };
}

JsonViewResult buildEmbeddedFileFromText(const QString &text)
{
    const Json value = JsonUtil::parse(text);
    if (value.is_discarded()) {
        appLogger().error(QStringLiteral("Failed to parse embedded file from text: not a JSON value"));
    } else {
        try {
            if (auto file = ToolResultContent::_extractEmbeddedFile(value))
                return *file;
        } catch (const EmbeddedFileError &e) {
            appLogger().error(QStringLiteral("Failed to parse embedded file from text: %1")
                                  .arg(QString::fromUtf8(e.what())));
        }
    }
    return buildJsonContent(text);
}
