#include "richtext/markdown_document.h"
#include "richtext/markdown_pieces.h"

#include "content/math_spans.h"
#include "richtext/code_highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTextOption>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

#include <md4c.h>

QVariant TranscriptDocument::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(type)
    Q_UNUSED(name)
    return {};
}

namespace {

struct ImageRef {
    int position = 0;
    QString name;
    QString alt;
};

QList<ImageRef> imageFragments(QTextDocument *document)
{
    QList<ImageRef> refs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat()) {
                const QTextImageFormat format = fragment.charFormat().toImageFormat();
                // One fragment may hold several pictures in a row with the same format.
                for (int i = 0; i < fragment.length(); ++i)
                    refs.append({ fragment.position() + i, format.name(),
                        format.stringProperty(QTextFormat::ImageAltText) });
            }
        }
    }
    return refs;
}

// Room above and below a code block, a table or a quote that follows or
// precedes other text, so they do not sit on one another.
constexpr qreal kBlockGap = 8;
// Room inside a code block around its lines.
constexpr qreal kCodePadding = 8;

bool isCodeLine(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeFence)
        || format.hasProperty(QTextFormat::BlockCodeLanguage);
}

// Marks the frame that boxes a block of code.
constexpr int kCodeBoxProperty = QTextFormat::UserProperty + 0x101;

// A line of a block of code once it is in its box (the box's frame takes
// the block format of its first line: the line is known by its frame).
bool inCodeBox(const QTextBlock &block)
{
    const QTextFrame *frame = block.document()->frameAt(block.position());
    return frame && frame->frameFormat().boolProperty(kCodeBoxProperty);
}

// Puts back the tabs prepareMarkdown kept from the reader in the indent of
// code lines.
void restoreCodeTabs(QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!isCodeLine(block))
            continue;
        const QString text = block.text();
        for (qsizetype at = text.indexOf(ChatContent::CodeTabPlaceholder); at >= 0;
             at = text.indexOf(ChatContent::CodeTabPlaceholder, at + 1)) {
            QTextCursor cursor(document);
            cursor.setPosition(block.position() + int(at));
            cursor.setPosition(block.position() + int(at) + 1, QTextCursor::KeepAnchor);
            cursor.insertText(QStringLiteral("\t"), cursor.charFormat());
        }
    }
}

// Tab stops every kCodeTabColumns columns of the code font, as many as the
// widest line of a block of code needs: its tabs line up as the reader
// would have set its indent in spaces.
constexpr int kCodeTabColumns = 4;

QList<QTextOption::Tab> codeTabStops(const RichTextStyle &style, qsizetype columns)
{
    const qreal advance = QFontMetricsF(style.monoFont).horizontalAdvance(QLatin1Char(' '));
    QList<QTextOption::Tab> stops;
    for (qsizetype column = kCodeTabColumns; column <= columns; column += kCodeTabColumns)
        stops.append(QTextOption::Tab(qreal(column) * advance, QTextOption::LeftTab));
    return stops;
}

// The columns a code line takes with its tabs set every kCodeTabColumns.
qsizetype codeColumns(const QString &line)
{
    qsizetype columns = 0;
    for (const QChar c : line)
        columns = c == QLatin1Char('\t') ? (columns / kCodeTabColumns + 1) * kCodeTabColumns : columns + 1;
    return columns;
}

void styleCodeBlocks(QTextDocument *document, const RichTextStyle &style)
{
    // Consecutive code lines form one block of code; highlight it as a whole
    // so comments and strings spanning lines come out right.
    struct Span {
        int first = 0;
        int last = 0;
        qsizetype tabColumns = 0; // the widest line's, when a line has tabs
    };
    QList<Span> spans;
    QTextBlock block = document->begin();
    while (block.isValid()) {
        if (!isCodeLine(block)) {
            block = block.next();
            continue;
        }
        const QString language = block.blockFormat().stringProperty(QTextFormat::BlockCodeLanguage);
        const QTextBlock first = block;
        QTextBlock last = block;
        QString code;
        bool tabs = false;
        qsizetype columns = 0;
        while (block.isValid() && isCodeLine(block)
            && block.blockFormat().stringProperty(QTextFormat::BlockCodeLanguage) == language) {
            if (!code.isEmpty() || block != first)
                code += QLatin1Char('\n');
            const QString line = block.text();
            code += line;
            tabs = tabs || line.contains(QLatin1Char('\t'));
            columns = std::max(columns, codeColumns(line));
            last = block;
            block = block.next();
        }
        QTextCursor cursor(document);
        cursor.setPosition(first.position());
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat mono;
        mono.setFont(style.monoFont);
        cursor.mergeCharFormat(mono);
        const int base = first.position();
        for (const CodeToken &token : CodeHighlighter::tokenize(language, code)) {
            const QColor color = CodeHighlighter::color(token.kind, style.dark);
            if (!color.isValid())
                continue;
            QTextCursor range(document);
            range.setPosition(base + token.start);
            range.setPosition(base + token.start + token.length, QTextCursor::KeepAnchor);
            QTextCharFormat f;
            f.setForeground(color);
            if (token.kind == CodeToken::Kind::Keyword)
                f.setFontWeight(QFont::DemiBold);
            if (token.kind == CodeToken::Kind::Comment)
                f.setFontItalic(true);
            range.mergeCharFormat(f);
        }
        spans.append({ first.position(), last.position() + last.length() - 1, tabs ? columns : 0 });
    }
    // Each block of code in a tinted box with room around its lines: a
    // frame of its own (from the last, so the earlier positions hold).
    QTextFrameFormat box;
    box.setBackground(style.codeBackground);
    box.setPadding(kCodePadding);
    box.setBorder(0);
    box.setTopMargin(kBlockGap);
    box.setBottomMargin(kBlockGap);
    box.setProperty(kCodeBoxProperty, true);
    // A line wider than the bubble wraps (the bubble does not scroll
    // sideways): its later rows start a mark's width in, where
    // paintCodeWraps draws the mark that says the line goes on. The text
    // keeps its lines, so a copy of the block is the code as it was.
    QTextBlockFormat wrapping;
    wrapping.setNonBreakableLines(false);
    wrapping.setLeftMargin(kCodeWrapIndent);
    wrapping.setTextIndent(-kCodeWrapIndent);
    for (auto it = spans.crbegin(); it != spans.crend(); ++it) {
        QTextCursor cursor(document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->last, QTextCursor::KeepAnchor);
        const QTextFrame *frame = cursor.insertFrame(box);
        QTextCursor lines(document);
        lines.setPosition(frame->firstPosition());
        lines.setPosition(frame->lastPosition(), QTextCursor::KeepAnchor);
        QTextBlockFormat format = wrapping;
        if (it->tabColumns > 0)
            format.setTabPositions(codeTabStops(style, it->tabColumns));
        lines.mergeBlockFormat(format);
    }
}

void styleLinksAndInlineCode(QTextDocument *document, const RichTextStyle &style)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            QTextCharFormat change;
            if (format.isAnchor())
                change.setForeground(style.link);
            else if (format.fontFixedPitch() && !block.blockFormat().hasProperty(QTextFormat::BlockCodeFence))
                change.setBackground(style.codeBackground);
            else
                continue;
            QTextCursor c(document);
            c.setPosition(fragment.position());
            c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            c.mergeCharFormat(change);
        }
    }
}

// Quoted lines read as a quote: a narrower indent than the importer's, a
// tinted band and muted italic text; the bar beside them is painted with the
// document (paintQuoteBars).
void styleBlockQuotes(QTextDocument *document, const RichTextStyle &style)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
        if (level <= 0)
            continue;
        QTextCursor cursor(block);
        QTextBlockFormat quote;
        quote.setLeftMargin(kQuoteIndent * level);
        quote.setIndent(0);
        quote.setRightMargin(0);
        // A quote stands apart from what comes before and after it.
        const auto quoted = [](const QTextBlock &b) {
            return b.isValid() && b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0;
        };
        if (!quoted(block.previous()) && block.previous().isValid())
            quote.setTopMargin(kBlockGap);
        if (!quoted(block.next()) && block.next().isValid())
            quote.setBottomMargin(kBlockGap);
        QColor band = style.muted;
        band.setAlpha(style.dark ? 40 : 22);
        quote.setBackground(band);
        cursor.mergeBlockFormat(quote);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat text;
        text.setForeground(style.muted);
        text.setFontItalic(true);
        cursor.mergeCharFormat(text);
    }
}

// Tables with single thin rules between cells and a tinted header row, not
// the toolkit's raised double borders.
void styleTables(QTextDocument *document, const RichTextStyle &style)
{
    QColor rule = style.muted;
    rule.setAlpha(110);
    QColor header = style.muted;
    header.setAlpha(style.dark ? 50 : 30);
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setBorderCollapse(true);
        format.setBorder(1);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderBrush(rule);
        format.setCellSpacing(0);
        format.setCellPadding(4);
        format.setMargin(0);
        format.setTopMargin(kBlockGap);
        format.setBottomMargin(kBlockGap);
        table->setFormat(format);
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(0, column);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setBackground(header);
            cell.setFormat(cellFormat);
        }
    }
}

// The empty lines the document keeps before and after each table or block
// of code (a frame always sits between two lines of text) take no room:
// the frames' own margins space them, and an answer that opens with a
// table has no band of nothing above it.
void collapseFrameSeparators(QTextDocument *document)
{
    QTextBlockFormat flat;
    flat.setLineHeight(0, QTextBlockFormat::FixedHeight);
    flat.setTopMargin(0);
    flat.setBottomMargin(0);
    QTextCharFormat tiny;
    tiny.setFontPointSize(1);
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        for (const int at : { frame->firstPosition() - 1, frame->lastPosition() + 1 }) {
            const QTextBlock block = document->findBlock(at);
            if (!block.isValid() || block.length() != 1
                || block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0
                || document->frameAt(block.position()) != document->rootFrame())
                continue;
            QTextCursor cursor(block);
            cursor.mergeBlockFormat(flat);
            cursor.mergeBlockCharFormat(tiny);
            // At the very start or end of the text there is nothing to keep apart from.
            const bool edge
                = at < frame->firstPosition() ? block == document->begin() : block == document->lastBlock();
            if (edge) {
                QTextFrameFormat format = frame->frameFormat();
                if (at < frame->firstPosition())
                    format.setTopMargin(0);
                else
                    format.setBottomMargin(0);
                frame->setFrameFormat(format);
            }
        }
    }
}

// The width a cell's markdown takes on one line, and that of its longest
// word, roughly: the marks of emphasis and code left out, and at most a
// bubble's worth of it measured.
std::pair<qreal, qreal> cellWidths(QStringView cell, const QFontMetricsF &metrics)
{
    QString text;
    for (const QChar c : cell.trimmed().left(256)) {
        if (c != u'*' && c != u'`' && c != u'\\')
            text += c;
    }
    qreal longestWord = 0;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    return { metrics.horizontalAdvance(text), longestWord };
}

// The column widths every piece of a cut table takes, from its first rows,
// the way the toolkit shares a bubble's width among a table's columns: each
// as wide as its text when all fit, else each at least its longest word and
// the rest shared by how much more each wants.
QList<QTextLength> tableColumnWidths(const MarkdownTablePiece &table, const RichTextStyle &style, int columns)
{
    QFont bold = style.font;
    bold.setBold(true);
    const QFontMetricsF plainMetrics(style.font);
    const QFontMetricsF boldMetrics(bold);
    QList<qreal> natural(columns, 0);
    QList<qreal> least(columns, 0);
    const QStringView sample(table.sample);
    qsizetype pos = 0;
    for (int row = 0; pos < sample.size(); ++row) {
        qsizetype newline = sample.indexOf(u'\n', pos);
        if (newline < 0)
            newline = sample.size();
        const QStringView line = sample.mid(pos, newline - pos);
        pos = newline + 1;
        if (row == 1)
            continue; // the delimiter row
        const QList<QStringView> cells = markdownTableCells(line);
        for (int column = 0; column < columns && column < cells.size(); ++column) {
            // Strong text in a cell measured in bold throughout, so that it is never short.
            const bool strong = row == 0 || cells[column].contains(u"**") || cells[column].contains(u"__");
            const auto [whole, word] = cellWidths(cells[column], strong ? boldMetrics : plainMetrics);
            natural[column] = std::max(natural[column], whole);
            least[column] = std::max(least[column], word);
        }
    }
    // A cell's padding on both sides and its rule, and a pixel for rounding.
    const qreal frame = 2 * 4 + 1 + 1;
    qreal naturalSum = 0;
    qreal leastSum = 0;
    for (int column = 0; column < columns; ++column) {
        natural[column] = std::ceil(natural[column]) + frame;
        least[column] = std::ceil(least[column]) + frame;
        naturalSum += natural[column];
        leastSum += least[column];
    }
    const qreal available = style.maxImageWidth > 0 ? style.maxImageWidth - 1 : naturalSum;
    QList<QTextLength> widths;
    for (int column = 0; column < columns; ++column) {
        qreal width = natural[column];
        if (naturalSum > available) {
            width = least[column];
            if (leastSum < available && naturalSum > leastSum)
                width += (available - leastSum) * (natural[column] - least[column]) / (naturalSum - leastSum);
        }
        widths.append(QTextLength(QTextLength::FixedLength, std::floor(width)));
    }
    return widths;
}

// The first table of a piece of a cut table: without the header row that
// a later piece is read after, and with the columns every piece has.
void fitTablePiece(QTextDocument *document, const RichTextStyle &style, const MarkdownTablePiece &piece)
{
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        if (!piece.head.isEmpty() && table->rows() > 1)
            table->removeRows(0, 1);
        QTextTableFormat format = table->format();
        format.setColumnWidthConstraints(tableColumnWidths(piece, style, table->columns()));
        table->setFormat(format);
        return;
    }
}

} // namespace

namespace {

// The outermost table a block is in, if any.
const QTextTable *tableOf(const QTextBlock &block)
{
    const QTextTable *outer = nullptr;
    for (QTextFrame *frame = block.document()->frameAt(block.position()); frame;
         frame = frame->parentFrame()) {
        if (const auto *table = qobject_cast<const QTextTable *>(frame))
            outer = table;
    }
    return outer;
}

// Calls visit(block, its rect) for the blocks of a laid-out document from
// near the top of clip to the first below it, not all of a long text's on
// every paint. The blocks' tops grow down the document but in a table,
// whose cells each start at their row's top: the first is found by halving
// and taken back to its table's start, and a table reaching into clip is
// gone through to its end.
template <typename Visit> void forBlocksNear(const QTextDocument *document, const QRectF &clip, Visit visit)
{
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    int low = 0;
    int high = document->blockCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (layout->blockBoundingRect(document->findBlockByNumber(middle)).bottom() < clip.top())
            low = middle + 1;
        else
            high = middle;
    }
    QTextBlock block = document->findBlockByNumber(std::max(0, low - 1));
    if (const QTextTable *table = tableOf(block))
        block = document->findBlock(table->firstPosition());
    for (; block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.top() > clip.bottom()) {
            const QTextTable *table = tableOf(block);
            if (!table
                || layout->blockBoundingRect(document->findBlock(table->firstPosition())).top()
                    > clip.bottom())
                break;
            continue;
        }
        visit(block, rect);
    }
}

} // namespace

void paintQuoteBars(QPainter *painter, const QTextDocument *document, const QRectF &clip, const QColor &color)
{
    forBlocksNear(document, clip, [&](const QTextBlock &block, const QRectF &rect) {
        const int level = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
        if (level <= 0 || !rect.intersects(clip))
            return;
        for (int l = 0; l < level; ++l)
            painter->fillRect(QRectF(l * kQuoteIndent, rect.top(), kQuoteBarWidth, rect.height()), color);
    });
}

void paintCodeWraps(QPainter *painter, const QTextDocument *document, const QRectF &clip, const QColor &color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    forBlocksNear(document, clip, [&](const QTextBlock &block, const QRectF &rect) {
        const QTextLayout *lines = block.layout();
        if (!lines || lines->lineCount() < 2 || !inCodeBox(block) || !rect.intersects(clip))
            return;
        for (int i = 1; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            // A hooked arrow in the room before the row: down, then on to
            // the right, where the line goes on.
            const QRectF room(rect.left() + line.x() - kCodeWrapIndent, rect.top() + line.y(),
                kCodeWrapIndent, line.height());
            if (!room.intersects(clip))
                continue;
            const qreal left = room.left() + 3;
            const qreal right = room.right() - 3;
            const qreal middle = room.center().y();
            QPainterPath hook;
            hook.moveTo(left, middle - 5);
            hook.lineTo(left, middle + 1);
            hook.lineTo(right, middle + 1);
            hook.moveTo(right - 3, middle - 2);
            hook.lineTo(right, middle + 1);
            hook.lineTo(right - 3, middle + 4);
            painter->drawPath(hook);
        }
    });
    painter->restore();
}

namespace {

// The dialect a text is read in: GitHub's, without raw HTML, and without
// what would take too long for this text (see the callers' reasons).
QTextDocument::MarkdownFeatures markdownFeatures(QStringView markdown, const MarkdownTablePiece *table)
{
    // Raw HTML stays text: model answers are never run or rendered as pages.
    QTextDocument::MarkdownFeatures features(
        QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);
    if (!readsPermissiveAutolinks(markdown))
        features &= ~QTextDocument::MarkdownFeatures::fromInt(MD_FLAG_PERMISSIVEURLAUTOLINKS
            | MD_FLAG_PERMISSIVEEMAILAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS);
    // Thousands of columns cannot be shown in a bubble, and reading and
    // laying them out takes seconds: such a text is read without tables.
    if ((table && table->asText) || holdsWideMarkdownTable(markdown))
        features &= ~QTextDocument::MarkdownFeatures::fromInt(MD_FLAG_TABLES);
    return features;
}

// Puts the formula whose placeholder the cursor selects in its place: its
// image when there is one, else its TeX (counted as pending while the image
// may still come).
void placeFormula(QTextCursor &cursor, const ImageRef &ref, const QString &mathPrefix,
    const QList<ChatContent::MathSpan> &formulas, const RichTextStyle &style, MathImageSource *math,
    BuiltDocument *built)
{
    const int index = ref.name.mid(mathPrefix.size()).toInt();
    if (index < 0 || index >= formulas.size())
        return;
    const ChatContent::MathSpan &span = formulas[index];
    // A formula's letters as tall as the text's: the TeX fonts' x-height
    // is a smaller part of their em than the text font's is of its own.
    const int pixelSize = qRound(QFontMetricsF(style.font).xHeight() / MathImageSource::kExPerEm);
    const QString source
        = span.display ? QStringLiteral("$$%1$$").arg(span.tex) : QStringLiteral("$%1$").arg(span.tex);
    std::optional<QImage> image;
    if (math)
        image = math->image(span.tex, span.display, style.text, pixelSize, style.devicePixelRatio);
    if (image && !image->isNull()) {
        const QString key = QStringLiteral("formula:%1").arg(index);
        cursor.document()->addResource(QTextDocument::ImageResource, QUrl(key), *image);
        QTextImageFormat format;
        format.setName(key);
        format.setWidth(image->width() / image->devicePixelRatio());
        format.setHeight(image->height() / image->devicePixelRatio());
        format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        format.setToolTip(span.tex);
        format.setProperty(kCopiedTextProperty, source);
        cursor.insertImage(format);
    } else {
        if (math && !math->failed(span.tex, span.display))
            ++built->pendingFormulas;
        QTextCharFormat tex;
        tex.setFont(style.monoFont);
        tex.setForeground(style.muted);
        cursor.insertText(source, tex);
    }
    if (span.display) {
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        cursor.mergeBlockFormat(centred);
    }
}

// Puts the picture the cursor selects in its place: the image when it is
// loaded, else its alt text linking to its address (pending while it loads).
void placePicture(QTextCursor &cursor, const ImageRef &ref, const RichTextStyle &style,
    MarkdownImageSource *images, int *imageIndex, BuiltDocument *built)
{
    const QUrl url(ref.name);
    const QString copied = ref.alt.trimmed().isEmpty() ? url.toString() : ref.alt.trimmed();
    std::optional<QImage> image;
    if (images)
        image = images->image(url);
    if (image && !image->isNull()) {
        // Shown at most as wide as the bubble and not too tall, never enlarged.
        const qreal dpr = image->devicePixelRatio();
        QSizeF shown = QSizeF(image->size()) / dpr;
        QSizeF bounds(style.maxImageWidth > 0 ? style.maxImageWidth : shown.width(),
            style.maxImageHeight > 0 ? style.maxImageHeight : shown.height());
        if (shown.width() > bounds.width() || shown.height() > bounds.height())
            shown = shown.scaled(bounds, Qt::KeepAspectRatio);
        const QString key = QStringLiteral("picture:%1").arg((*imageIndex)++);
        cursor.document()->addResource(QTextDocument::ImageResource, QUrl(key), *image);
        QTextImageFormat format;
        format.setName(key);
        format.setWidth(std::max<qreal>(1, std::floor(shown.width())));
        format.setHeight(std::max<qreal>(1, std::floor(shown.height())));
        format.setAnchor(true);
        format.setAnchorHref(url.toString());
        format.setToolTip(ref.alt.isEmpty() ? url.toString() : ref.alt);
        format.setProperty(QTextFormat::ImageAltText, ref.alt);
        format.setProperty(kCopiedTextProperty, copied);
        cursor.insertImage(format);
        return;
    }
    if (images && !images->failed(url))
        built->pendingImages.append(url.toString());
    // Not fetched here: the alt text, linking to the address.
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(url.toString());
    link.setForeground(style.link);
    link.setFontUnderline(true);
    link.setProperty(kCopiedTextProperty, copied);
    const QString label = !ref.alt.trimmed().isEmpty() ? ref.alt.trimmed()
        : !url.fileName().isEmpty()                    ? url.fileName()
                                                       : url.toString();
    cursor.insertText(QStringLiteral("\U0001F5BC ") + label, link);
}

} // namespace

BuiltDocument buildMarkdownDocument(const QString &markdown, const RichTextStyle &style,
    MathImageSource *math, MarkdownImageSource *images, const MarkdownTablePiece *table)
{
    BuiltDocument built;
    auto document = std::make_unique<TranscriptDocument>();
    document->setDefaultFont(style.font);
    document->setDocumentMargin(0);
    const ChatContent::PreparedMarkdown prepared
        = ChatContent::prepareMarkdown(table && !table->head.isEmpty() ? table->head + markdown : markdown);
    // The import and the changes made fragment by fragment in edit blocks: a
    // cursor that inserts or moves outside one lays out the paragraph it is
    // in, and a paragraph with thousands of links or formulas was laid out
    // again for each of them (time growing with the square of its length).
    QTextCursor editing(document.get());
    editing.beginEditBlock();
    document->setMarkdown(prepared.markdown, markdownFeatures(prepared.markdown, table));

    const QString mathPrefix = QLatin1String(ChatContent::MathPlaceholderScheme) + QLatin1Char(':');
    // From the end, so earlier positions stay valid while fragments change.
    const QList<ImageRef> refs = imageFragments(document.get());
    int imageIndex = 0;
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
        QTextCursor cursor(document.get());
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + 1, QTextCursor::KeepAnchor);
        if (it->name.startsWith(mathPrefix))
            placeFormula(cursor, *it, mathPrefix, prepared.formulas, style, math, &built);
        else
            placePicture(cursor, *it, style, images, &imageIndex, &built);
    }
    if (prepared.codeTabs)
        restoreCodeTabs(document.get());
    // Tables and the other frames are looked up after the edit block: its
    // frames are known to the document only once it has ended.
    editing.endEditBlock();
    styleCodeBlocks(document.get(), style);
    editing.beginEditBlock();
    styleLinksAndInlineCode(document.get(), style);
    editing.endEditBlock();
    styleBlockQuotes(document.get(), style);
    styleTables(document.get(), style);
    if (table && !table->asText)
        fitTablePiece(document.get(), style, *table);
    collapseFrameSeparators(document.get());

    built.document = std::move(document);
    return built;
}

namespace {

// The empty line the document keeps beside a table or a code block, drawn
// with no height (collapseFrameSeparators): no line of the text.
bool isFrameSeparator(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return block.length() == 1 && format.lineHeightType() == QTextBlockFormat::FixedHeight
        && format.lineHeight() == 0;
}

// The table cell a block is in; none outside tables.
std::optional<std::pair<QTextTable *, QTextTableCell>> cellOf(const QTextBlock &block)
{
    auto *table = qobject_cast<QTextTable *>(block.document()->frameAt(block.position()));
    if (!table)
        return std::nullopt;
    return std::make_pair(table, table->cellAt(block.position()));
}

// The part of a block's text in [from, to), with what formulas and pictures
// give in their place and plain spaces and line breaks.
QString blockText(const QTextBlock &block, int from, int to)
{
    QString text;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int start = std::max(from, fragment.position());
        const int end = std::min(to, fragment.position() + fragment.length());
        if (!fragment.isValid() || start >= end)
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (format.hasProperty(kCopiedTextProperty)) {
            const QString copied = format.stringProperty(kCopiedTextProperty);
            // A row of pictures with one format is one fragment, one mark each;
            // a stand-in text gives its copy once.
            const int times = format.isImageFormat() ? end - start : 1;
            for (int i = 0; i < times; ++i)
                text += copied;
            continue;
        }
        if (format.isImageFormat())
            continue;
        QString part = fragment.text().mid(start - fragment.position(), end - start);
        part.replace(QChar::LineSeparator, QLatin1Char('\n'));
        part.replace(QChar::Nbsp, QLatin1Char(' '));
        part.remove(QChar::ObjectReplacementCharacter);
        text += part;
    }
    return text;
}

} // namespace

QString copiedText(const QTextDocument *document, int from, int to)
{
    if (!document || from >= to)
        return {};
    QString text;
    std::optional<std::pair<QTextTable *, QTextTableCell>> previousCell;
    bool first = true;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        if (isFrameSeparator(block))
            continue;
        const auto cell = cellOf(block);
        if (!first) {
            if (cell && previousCell && cell->first == previousCell->first) {
                const QTextTableCell &was = previousCell->second;
                const QTextTableCell &is = cell->second;
                text += is.row() != was.row()     ? QLatin1Char('\n')
                    : is.column() != was.column() ? QLatin1Char('\t')
                                                  : QLatin1Char(' ');
            } else {
                text += QLatin1Char('\n');
            }
        }
        first = false;
        previousCell = cell;
        text += blockText(block, std::max(from, block.position()), to);
    }
    return text;
}

std::unique_ptr<QTextDocument> buildPlainDocument(
    const QString &text, const RichTextStyle &style, bool monospace)
{
    auto document = std::make_unique<TranscriptDocument>();
    document->setDefaultFont(monospace ? style.monoFont : style.font);
    document->setDocumentMargin(0);
    document->setPlainText(text);
    return document;
}
