#include "content/json_text_view.h"

#include "core/logger.h"

#include <QRegularExpression>

namespace JsonTextCleaning {

namespace {

bool isDropped(char32_t c)
{
    return (c >= 0x1F300 && c <= 0x1F9FF) || (c >= 0x2600 && c <= 0x26FF) || (c >= 0x2700 && c <= 0x27BF)
        || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F000 && c <= 0x1F02F) || (c >= 0x1F0A0 && c <= 0x1F0FF)
        || (c >= 0x2500 && c <= 0x257F) || c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F)
        || c == 0x7F || c == 0xFFFD;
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
    if (!text.contains(QChar(0x1B)))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == QChar(0x1B) && i + 1 < n && text[i + 1] == QLatin1Char('[')) {
            qsizetype j = i + 2;
            while (j < n && isEscapeDigit(text[j]))
                ++j;
            if (j < n && isEscapeFinal(text[j])) {
                i = j;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

QString stripSymbolsAndControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const QChar *data = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = data[i];
        if (c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, data[i + 1]);
            if (!isDropped(code)) {
                out.append(c);
                out.append(data[i + 1]);
            }
            ++i;
            continue;
        }
        if (!isDropped(c.unicode()))
            out.append(c);
    }
    return out;
}

QString clean(const QString &text) { return stripSymbolsAndControls(stripTerminalEscapes(text)); }

QString unescape(QString text)
{
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\\t"), QLatin1String("\t"));
    text.replace(QLatin1String("\\r"), QLatin1String("\r"));
    text.replace(QLatin1String("\\\""), QLatin1String("\""));
    return text;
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
        const QString span = text.mid(i, end - i);
        const Json value = JsonUtil::parse(span);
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
    const QString cleaned = clean(text);
    const QString unescaped = unescape(cleaned);

    bool isJson = false;
    try {
        const Json value = JsonUtil::parse(unescaped.trimmed());
        if (!value.is_discarded()) {
            if (auto card = cardFor(value))
                return *card;
            return JsonTextView { pretty(value), true };
        }
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("JSON text view: %1").arg(QString::fromUtf8(e.what())));
    }

    try {
        const Json repaired = JsonUtil::parse(repairTextValues(cleaned).trimmed());
        if (!repaired.is_discarded()) {
            if (auto card = cardFor(repaired))
                return *card;
            isJson = true;
        }
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("JSON text view after repair: %1").arg(QString::fromUtf8(e.what())));
        isJson = false;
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
