#pragma once

#include "richtext/markdown_pieces.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QTextFormat>
#include <QUrl>

class QPainter;

#include <memory>
#include <optional>

// Colours and fonts of a transcript text.
struct RichTextStyle {
    QFont font;
    QFont monoFont;
    QColor text;
    QColor link;
    QColor codeBackground;
    QColor muted;
    bool dark = false;
    // The pixels per logical pixel of the screen the text is painted on:
    // formulas are drawn at it, so their thin strokes land on whole pixels.
    qreal devicePixelRatio = 1.0;
    // Widest a picture is shown (its aspect kept); zero: its own width.
    int maxImageWidth = 0;
    int maxImageHeight = 480;
};

// Typeset formulas by TeX, colour, size (the pixels of the formula's em)
// and the pixel ratio they are drawn for. image() never blocks: a formula
// that is not ready yet is queued and nullopt comes back; failed() tells a
// formula that cannot be typeset (its TeX text is shown for good).
class MathImageSource
{
public:
    // The TeX fonts' x-height in their em: MathJax measures formulas in it.
    static constexpr qreal kExPerEm = 0.43;

    virtual ~MathImageSource() = default;
    virtual std::optional<QImage> image(
        const QString &tex, bool display, const QColor &color, int pixelSize, qreal devicePixelRatio)
        = 0;
    virtual bool failed(const QString &tex, bool display) const = 0;
};

// Pictures named in markdown, loaded elsewhere. image() never blocks: a
// picture not loaded yet is queued and nullopt comes back; failed() tells one
// that will not be shown (refused address, too large, not a picture).
class MarkdownImageSource
{
public:
    virtual ~MarkdownImageSource() = default;
    virtual std::optional<QImage> image(const QUrl &url) = 0;
    virtual bool failed(const QUrl &url) const = 0;
};

// A text document that never loads anything by itself: model text must not
// reach local files or the network through image references.
class TranscriptDocument : public QTextDocument
{
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

struct BuiltDocument {
    std::unique_ptr<QTextDocument> document;
    // Formulas still shown as TeX because their image is not ready yet.
    int pendingFormulas = 0;
    // Addresses of pictures still shown as their alt text because they are loading.
    QStringList pendingImages;
};

// Markdown of a model answer: tables, lists, code blocks with highlighting,
// links; raw HTML is shown as text; formulas as images when math is given and
// ready, as their TeX text otherwise; pictures from images once loaded, as
// their alt text linking to the address otherwise (and always without images).
// A table wider than kMaxTableColumns is shown as its text. With table, the
// markdown is a piece of a cut table: its first table is read after the head
// (whose row it then leaves out) and gets the sample's column widths.
BuiltDocument buildMarkdownDocument(const QString &markdown, const RichTextStyle &style,
    MathImageSource *math, MarkdownImageSource *images = nullptr, const MarkdownTablePiece *table = nullptr);

// What a formula, a picture or a picture's stand-in gives when it is copied:
// set on its character format by buildMarkdownDocument.
inline constexpr int kCopiedTextProperty = QTextFormat::UserProperty + 0x100;

// The text of document positions [from, to) as a user pastes it: a formula
// as its source ($…$ or $$…$$), a picture as its alt text or else its
// address, table cells apart by tabs and rows by line breaks, paragraphs by
// line breaks; none of the document's object, frame or separator marks.
QString copiedText(const QTextDocument *document, int from, int to);

// Indent per quote level and the width of the bar beside quoted lines.
inline constexpr qreal kQuoteIndent = 14;
inline constexpr qreal kQuoteBarWidth = 3;

// Draws the bars beside quoted lines of a built document, in its coordinates.
void paintQuoteBars(
    QPainter *painter, const QTextDocument *document, const QRectF &clip, const QColor &color);

// The room before the later rows of a code line too wide for its bubble,
// which wraps there; paintCodeWraps draws the mark in it.
inline constexpr qreal kCodeWrapIndent = 16;

// Draws the mark before each row that goes on a wrapped code line of a
// built document, in its coordinates.
void paintCodeWraps(
    QPainter *painter, const QTextDocument *document, const QRectF &clip, const QColor &color);

// Plain text, never read as markdown.
std::unique_ptr<QTextDocument> buildPlainDocument(
    const QString &text, const RichTextStyle &style, bool monospace);
