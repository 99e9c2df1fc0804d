#pragma once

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

// A piece of a table that markdownPieceEnds cut between its rows, as
// markdownTablePiece gives it: the lines a later piece is read after (the
// header and delimiter rows, empty for the table's first piece), and the
// table's first rows, whose widths the columns of every piece take so that
// the pieces line up as one table.
// A piece of a table too wide to be read as one is read as text (asText).
struct MarkdownTablePiece {
    QString head;
    QString sample;
    bool asText = false;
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

// Where a long markdown text can be cut into pieces that read the same when
// each is parsed on its own (a streamed answer then parses only its open
// end): the ends of finished pieces of at least `target` characters, each
// just after a blank line outside code fences and display formulas, where
// the next line is complete and starts a block of its own at the margin (not
// indented, not a list item that could continue a list). The text after the
// last end is still open. Empty when the text defines link references, which
// reach across pieces.
// A plain paragraph with a line longer than longestLine is cut inside that
// line too, between two words (or after a comma, semicolon or colon where it
// has no blanks), where no link, code span, formula or angle-bracket
// address is open and what follows starts no block of its own: laying out
// one paragraph of half a million characters holds the window for hundreds
// of milliseconds. Such a piece continues the paragraph of the one before it
// (markdownPieceContinues).
// A table (its header row at the margin after a blank line, "|" first) whose
// text passes kTableCutFrom characters is cut between its rows, every
// `target` characters, from there on; the piece before it ends where it
// starts, and tables lists it (the toolkit's reader takes time growing with
// the square of a table's rows, and laying out thousands of rows at once
// holds the window for seconds). Such a piece goes on with the table of the
// piece before it: markdownTablePiece gives what it is read with.
// A table wider than kMaxTableColumns is shown as text (buildMarkdownDocument):
// it starts a piece, is listed in tables, and its long lines are cut as a
// plain paragraph's are (also before the bars of its delimiter row).
inline constexpr qsizetype kLongestLinePiece = 16 * 1024;
inline constexpr qsizetype kTableCutFrom = 2048;
inline constexpr int kMaxTableColumns = 128;
struct MarkdownCutTable {
    qsizetype head = 0; // the header row's start, a piece end (or 0)
    qsizetype body = 0; // the first row after the delimiter row
    qsizetype firstCut = 0; // the first piece end between its rows
    qsizetype end = -1; // where it ends, -1 while it runs to the text's end
    bool wide = false; // wider than kMaxTableColumns: its pieces are text, not cut between rows
};
QList<qsizetype> markdownPieceEnds(QStringView text, qsizetype target,
    qsizetype longestLine = kLongestLinePiece, QList<MarkdownCutTable> *tables = nullptr);
// Whether the piece starting at end (one of markdownPieceEnds) goes on with
// the paragraph or the table of the piece before it rather than starting a
// block: then the text that stood between the two (a blank, nothing, or the
// line break between two rows).
std::optional<QString> markdownPieceContinues(QStringView text, qsizetype end);
// The piece starting at start (0 or one of markdownPieceEnds) when it holds
// a part of one of the cut tables that markdownPieceEnds listed.
std::optional<MarkdownTablePiece> markdownTablePiece(
    QStringView text, const QList<MarkdownCutTable> &tables, qsizetype start);

// Whether a markdown text is read with the permissive autolinks (bare
// addresses, www. and e-mail): md4c 0.4 finds them in time growing with the
// square of their number in one paragraph, so a paragraph of thousands of
// them would hold the window for seconds. Past kAutolinksPerParagraph
// candidates in one paragraph the text is read without them; the addresses
// the linkifier turned into links stay links.
inline constexpr qsizetype kAutolinksPerParagraph = 1024;
bool readsPermissiveAutolinks(QStringView markdown);

// Indent per quote level and the width of the bar beside quoted lines.
inline constexpr qreal kQuoteIndent = 14;
inline constexpr qreal kQuoteBarWidth = 3;

// Draws the bars beside quoted lines of a built document, in its coordinates.
void paintQuoteBars(
    QPainter *painter, const QTextDocument *document, const QRectF &clip, const QColor &color);

// Plain text, never read as markdown.
std::unique_ptr<QTextDocument> buildPlainDocument(
    const QString &text, const RichTextStyle &style, bool monospace);
