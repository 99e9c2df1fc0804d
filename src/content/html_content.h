#pragma once

#include <QList>
#include <QString>

// HTML in message and tool-result texts: whether a text is HTML, how to get
// the markup out of it, what stands around it, and the documents the preview
// views load. Pure text functions; nothing here fails.
namespace HtmlContent {

// An image the HTML carries inline as a data URL.
struct InlineImage {
    QString mimeType; // e.g. "image/png"
    QString base64; // the bare Base64 data
    bool operator==(const InlineImage &) const = default;
};

// A tool result's text cut around its HTML.
struct HtmlSplit {
    QString before; // trimmed text ahead of the HTML block
    QString html; // the extracted HTML
    QString after; // trimmed text behind it
    QList<InlineImage> images; // the HTML's inline images, in text order
};

// Whether the text counts as HTML.
bool _isHtmlContent(const QString &text);

// Unquotes a JSON string literal and turns its escapes into real characters.
QString _normalizeHtmlContent(const QString &text);

// The HTML part of a normalised text: a fenced block, a whole document, the
// span of the markup, or else the text itself.
QString _extractHtmlContent(const QString &text);

// Every <img> whose source is a Base64 data URL of an image, in text order.
QList<InlineImage> _extractBase64ImagesFromHtml(const QString &text);

// Normalises a tool result's text and cuts it into before, HTML and after.
HtmlSplit splitHtmlText(const QString &text);

// A message's own text: the text around the HTML and the inline images come
// from the text as written, the HTML from the normalised text.
HtmlSplit splitHtmlMessageText(const QString &text);

// The HTML with style rules that stretch the page to the full view height.
QString _injectFullHeightStyles(const QString &html);

// A fragment put into a full document for the thumbnail; whole documents stay.
QString _wrapHtmlForThumbnail(const QString &html);

// A fragment put into a full document for the embedded renderer.
QString _wrapHtmlContent(const QString &html);

} // namespace HtmlContent
