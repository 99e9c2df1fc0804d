/*
 * Recognises HTML in chat text, separates it from the prose around it and completes fragments to
 * full pages. The two split functions tie the steps together: undo escaping, extract the HTML,
 * collect inline images, then cut the text before and after. Extraction and cutting each look for
 * a fenced block first, then a whole document, then a fragment, in separate code, so a change to
 * one usually needs a matching change to the other. The style and wrapping functions take HTML on
 * its own and do not depend on a split.
 */
#include "content/html_content.h"

#include "core/json_bounded.h"
#include "core/logger.h"

#include <QRegularExpression>

namespace HtmlContent {

namespace {

const QString kHtmlFence = QStringLiteral("```html");
const QString kFence = QStringLiteral("```");

bool containsAny(const QString &text, std::initializer_list<QLatin1StringView> needles)
{
    for (QLatin1StringView needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

// Expects text that is already lower-cased, because the comparison is case-sensitive and the
// needles are lower case.
bool looksLikeDocument(const QString &lower)
{
    return containsAny(lower,
        { QLatin1StringView("<!doctype"), QLatin1StringView("<! doctype"), QLatin1StringView("<html") });
}

// A full document around body text, with the given style rules.
QString document(const QString &styleRules, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html>\n"
                          "<head>\n"
                          "<meta charset=\"UTF-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                          "<style>\n")
        + styleRules
        + QStringLiteral("</style>\n"
                         "</head>\n"
                         "<body>\n")
        + body + QStringLiteral("\n</body>\n</html>\n");
}

// Positions of ASCII markers in any case, counted in the text itself: a
// lower-cased copy can be longer ("İ" becomes two units), so its positions
// would point elsewhere.
qsizetype indexOfCaseless(const QString &text, QLatin1StringView marker)
{
    return text.indexOf(marker, 0, Qt::CaseInsensitive);
}

qsizetype lastIndexOfCaseless(const QString &text, QLatin1StringView marker)
{
    return text.lastIndexOf(marker, -1, Qt::CaseInsensitive);
}

bool isWholeDocument(const QString &html)
{
    return html.contains(QLatin1StringView("<!DOCTYPE")) || html.contains(QLatin1StringView("<html>"));
}

} // namespace

bool _isHtmlContent(const QString &text)
{
    // Every sign looked for is a tag: a text without one is not read further
    // (a streamed answer is asked again with each chunk).
    if (!text.contains(QLatin1Char('<')))
        return false;
    const QString lower = text.toLower();
    if (looksLikeDocument(lower))
        return true;
    if (containsAny(lower,
            { QLatin1StringView("<body"), QLatin1StringView("<head"), QLatin1StringView("<style"),
                QLatin1StringView("<h1>"), QLatin1StringView("<h2>"), QLatin1StringView("<h3>") }))
        return true;
    // Table and div tags count only as written in lower case.
    if (text.contains(QLatin1StringView("<table")) || text.contains(QLatin1StringView("<div")))
        return true;
    // Row and cell tags, like the head and body tags below, count only as a pair; one of them
    // alone is not taken as a sign of HTML.
    if (text.contains(QLatin1StringView("<tr>")) && text.contains(QLatin1StringView("<td>")))
        return true;
    return text.contains(QLatin1StringView("<thead>")) && text.contains(QLatin1StringView("<tbody>"));
}

QString _normalizeHtmlContent(const QString &text)
{
    QString result = text.trimmed();
    // A text that is one JSON string literal loses its quotes and escapes through the parser. Text
    // that merely begins and ends with a quote fails to parse and stays as it is.
    if (result.startsWith(QLatin1Char('"')) && result.endsWith(QLatin1Char('"'))) {
        const Json decoded = BoundedJson::parse(QStringView(result));
        if (!decoded.is_discarded() && decoded.is_string())
            result = QString::fromStdString(decoded.get<std::string>());
    }
    // These look for a backslash followed by a character, the escapes left standing as text; real
    // line breaks do not match. A double backslash alone does not count, so it is reduced only
    // when another escape is present.
    const bool escaped = result.contains(QLatin1StringView("\\n"))
        || result.contains(QLatin1StringView("\\t")) || result.contains(QLatin1StringView("\\r"))
        || result.contains(QLatin1StringView("\\\""));
    if (!escaped)
        return result;
    result.replace(QLatin1StringView("\\n"), QLatin1StringView("\n"));
    result.replace(QLatin1StringView("\\t"), QLatin1StringView("\t"));
    result.replace(QLatin1StringView("\\r"), QLatin1StringView("\r"));
    result.replace(QLatin1StringView("\\\""), QLatin1StringView("\""));
    result.replace(QLatin1StringView("\\\\"), QLatin1StringView("\\"));
    return result;
}

QString _extractHtmlContent(const QString &text)
{
    const qsizetype fence = text.indexOf(kHtmlFence);
    if (fence >= 0) {
        qsizetype start = fence + kHtmlFence.size();
        // Drops the line break after the opening fence, so the HTML starts at its first visible
        // character.
        while (start < text.size() && text.at(start).isSpace())
            ++start;
        // Without a closing fence, as in an answer still being streamed, the rules below get their
        // turn on the whole text.
        const qsizetype end = text.indexOf(kFence, start);
        if (end >= 0)
            return text.mid(start, end - start);
    }

    if (looksLikeDocument(text.toLower())) {
        qsizetype start = -1;
        // Tries the common spellings exactly. A doctype in another mix of cases is not found here,
        // and the extract then starts at the "<html" tag.
        for (const char *marker : { "<!DOCTYPE", "<!doctype", "<! DOCTYPE", "<! doctype" }) {
            start = text.indexOf(QLatin1StringView(marker));
            if (start >= 0)
                break;
        }
        if (start < 0)
            start = indexOfCaseless(text, QLatin1StringView("<html"));
        // Taking the last closing tag keeps everything up to the end of the outermost document.
        // The 7 is the length of "</html>": in "Hi <!DOCTYPE html><html></html> bye" start is 3
        // and end is 24, so 28 characters are returned.
        const qsizetype end = lastIndexOfCaseless(text, QLatin1StringView("</html>"));
        if (start >= 0 && end >= 0 && start < end)
            return text.mid(start, end + 7 - start);
    }

    if (text.contains(QLatin1StringView("<table")) || text.contains(QLatin1StringView("<div"))
        || text.contains(QLatin1StringView("<tr>"))) {
        // A fragment runs from the first "<" to the last ">", so "See <div>a</div> ok" gives
        // "<div>a</div>". Prose between two fragments stays inside.
        const qsizetype first = text.indexOf(QLatin1Char('<'));
        const qsizetype last = text.lastIndexOf(QLatin1Char('>'));
        if (first >= 0 && first < last)
            return text.mid(first, last - first + 1);
        return text;
    }
    // When no rule fits, the whole text comes back, so a result that is not empty does not prove
    // that HTML was found.
    return text;
}

QList<InlineImage> _extractBase64ImagesFromHtml(const QString &text)
{
    // Group 1 is the image type, group 2 the base64. The data class has no blanks or line breaks,
    // so wrapped base64 does not match, and neither does a type followed by further parameters
    // before ";base64".
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<img[^>]+src=["']data:(image/[^;]*);base64,([A-Za-z0-9+/=]*)["'][^>]*>)re"));
    QList<InlineImage> images;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString data = match.captured(2);
        // The pattern also accepts an empty data part; such an image is left out.
        if (!data.isEmpty())
            images.append(InlineImage { match.captured(1), data });
    }
    appLogger().debug(QStringLiteral("Extracted %1 base64 images from HTML").arg(images.size()));
    return images;
}

namespace {

// The text ahead of and behind the HTML block of text, on the first rule
// that fits; both empty when none does.
void cutAround(const QString &normalised, HtmlSplit &split)
{
    const qsizetype fence = normalised.indexOf(kHtmlFence);
    if (fence >= 0) {
        const qsizetype closing = normalised.indexOf(kFence, fence + kHtmlFence.size());
        // An open fence leaves both parts empty and the later rules are not tried, because the
        // branches are tied to the fence being found and not to its end.
        if (closing >= 0) {
            split.before = normalised.left(fence).trimmed();
            split.after = normalised.mid(closing + kFence.size()).trimmed();
        }
    } else if (looksLikeDocument(normalised.toLower())) {
        // One of the three searches has to succeed: looksLikeDocument() has just found one of
        // these tags in the lower-cased copy. left(start) therefore never gets -1, which would
        // return the whole text.
        qsizetype start = indexOfCaseless(normalised, QLatin1StringView("<!doctype"));
        if (start < 0)
            start = indexOfCaseless(normalised, QLatin1StringView("<! doctype"));
        if (start < 0)
            start = indexOfCaseless(normalised, QLatin1StringView("<html"));
        split.before = normalised.left(start).trimmed();
        const qsizetype end = lastIndexOfCaseless(normalised, QLatin1StringView("</html>"));
        // Without a closing tag the rest of the text counts as part of the document, and after
        // stays empty.
        if (end > start)
            split.after = normalised.mid(end + 7).trimmed();
    } else if (normalised.contains(QLatin1StringView("<table"))
        || normalised.contains(QLatin1StringView("<div"))) {
        const qsizetype first = normalised.indexOf(QLatin1Char('<'));
        const qsizetype last = normalised.lastIndexOf(QLatin1Char('>'));
        split.before = normalised.left(first).trimmed();
        // Nothing follows when the last ">" is the final character. "See <div>a</div> ok" gives
        // "See" before and "ok" after.
        if (last > first && last < normalised.size() - 1)
            split.after = normalised.mid(last + 1).trimmed();
    }
}

} // namespace

HtmlSplit splitHtmlText(const QString &text)
{
    HtmlSplit split;
    // All parts are taken from the same normalised text, so the HTML, the images and the
    // surrounding prose agree with each other.
    const QString normalised = _normalizeHtmlContent(text);
    split.html = _extractHtmlContent(normalised);
    split.images = _extractBase64ImagesFromHtml(normalised);
    cutAround(normalised, split);
    return split;
}

HtmlSplit splitHtmlMessageText(const QString &text)
{
    HtmlSplit split;
    // Only the HTML is normalised here. Images and surrounding text come from the message as
    // written, so a literal backslash and "n" in the prose is not turned into a line break.
    split.html = _extractHtmlContent(_normalizeHtmlContent(text));
    split.images = _extractBase64ImagesFromHtml(text);
    cutAround(text, split);
    return split;
}

QString _injectFullHeightStyles(const QString &html)
{
    static const QString styles = QStringLiteral(
        "<style>\n"
        "  html, body { height: 100%; margin: 0; }\n"
        "  body { min-height: 100vh; }\n"
        "  iframe { width: 100%; height: 100%; min-height: 100vh; }\n"
        "  .folium-map { width: 100% !important; height: 100% !important; }\n"
        "  div[style*=\"position:relative\"][style*=\"padding-bottom\"][style*=\"height:0\"] {\n"
        "    height: 100vh !important;\n"
        "    padding-bottom: 0 !important;\n"
        "  }\n"
        "</style>");
    QString result = html;
    const qsizetype head = html.indexOf(QLatin1StringView("<head>"));
    // The 6 is the length of "<head>", and of "<html>" further down. Placed first in the head,
    // these rules give way to later ones of equal weight in the page, except where they say
    // !important.
    if (head >= 0)
        return result.insert(head + 6, QLatin1Char('\n') + styles + QLatin1Char('\n'));
    const qsizetype root = html.indexOf(QLatin1StringView("<html>"));
    if (root >= 0)
        return result.insert(root + 6, QStringLiteral("\n<head>\n") + styles + QStringLiteral("\n</head>"));
    // With neither tag in its plain form, the style block simply goes ahead of the markup.
    return styles + QStringLiteral("\n\n") + html;
}

QString _wrapHtmlForThumbnail(const QString &html)
{
    // A whole document keeps its own styling; only fragments such as a bare table are put into a
    // page.
    if (isWholeDocument(html))
        return html;
    return document(
        QStringLiteral(
            "body { font-family: Arial, sans-serif; padding: 16px; margin: 0; background: white; }\n"
            "table { border-collapse: collapse; width: 100%; }\n"
            "th, td { border: 1px solid #ddd; padding: 8px; text-align: left; }\n"
            "th { background-color: #1a73e8; color: white; }\n"),
        html);
}

QString _wrapHtmlContent(const QString &html)
{
    if (isWholeDocument(html))
        return html;
    // The "*" rule clears all margins, but element selectors outrank it, so tables and headings
    // still get the margins set for them here.
    return document(
        QStringLiteral("* { margin: 0; padding: 0; box-sizing: border-box; }\n"
                       "body { font-family: Arial, sans-serif; padding: 16px; font-size: 13px; color: #000; "
                       "background-color: white; }\n"
                       "table { width: 100%; border-collapse: collapse; margin: 10px 0; }\n"
                       "th, td { border: 1px solid #ddd; padding: 8px; text-align: left; }\n"
                       "th { background-color: #1a73e8; color: white; font-weight: bold; }\n"
                       "tr:nth-child(even) { background-color: #f9f9f9; }\n"
                       "tr:hover { background-color: #f1f1f1; }\n"
                       "h1, h2, h3 { color: #1a73e8; margin-bottom: 8px; }\n"),
        html);
}

} // namespace HtmlContent
