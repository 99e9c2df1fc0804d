#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QTextDocument>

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
};

// Typeset formulas by TeX, colour and size. image() never blocks: a formula
// that is not ready yet is queued and nullopt comes back; failed() tells a
// formula that cannot be typeset (its TeX text is shown for good).
class MathImageSource
{
public:
    virtual ~MathImageSource() = default;
    virtual std::optional<QImage> image(const QString &tex, bool display, const QColor &color, int pixelSize) = 0;
    virtual bool failed(const QString &tex, bool display) const = 0;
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
};

// Markdown of a model answer: tables, lists, code blocks with highlighting,
// links; raw HTML is shown as text; formulas as images when math is given and
// ready, as their TeX text otherwise; images as links to open.
BuiltDocument buildMarkdownDocument(const QString &markdown, const RichTextStyle &style, MathImageSource *math);

// Plain text, never read as markdown.
std::unique_ptr<QTextDocument> buildPlainDocument(const QString &text, const RichTextStyle &style, bool monospace);
