/*
 * Makes the parts a message layout is put together from: text documents set to a width or cut to a
 * number of lines, measures of those documents, and blocks for buttons, labels and avatars. Those
 * blocks come back with their rectangle at the origin, already sized, so the caller moves them
 * into place. The measures read a document as it is laid out now, so its text width has to be set
 * before they are asked. Nothing is kept between calls.
 */
#include "ui/chat/transcript/message_layout_blocks.h"

#include "ui/chat/cards/chat_colors.h"
#include "ui/chat/transcript/message_delegate_internal.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace message_layout_blocks {

void scaleFont(QFont &f, const QFont &base, qreal scale)
{
    // A font set in pixels reports a point size of -1, so this picks the unit base uses. Pixels
    // are whole numbers of at least 1: 13 at 0.85 is 11.05, so 11.
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * scale);
    else
        f.setPixelSize(std::max(1, qRound(base.pixelSize() * scale)));
}

QFont smallFont(const QFont &base, qreal scale)
{
    QFont f = base;
    scaleFont(f, base, scale);
    return f;
}

QFont monoFont(const QFont &base)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    scaleFont(f, base, 0.95);
    return f;
}

RichTextStyle styleFor(const ChatColors &c, const QFont &font, const QColor &text, int maxImageWidth)
{
    RichTextStyle s;
    s.maxImageWidth = maxImageWidth;
    s.font = font;
    s.monoFont = monoFont(font);
    s.text = text;
    s.link = c.link;
    s.codeBackground = c.codeBackground;
    s.muted = c.muted;
    s.dark = c.dark;
    return s;
}

void keepGlyphs(QTextDocument &doc)
{
    // The flag sits on each paragraph's own layout, so paragraphs added later are not covered.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (QTextLayout *layout = block.layout())
            layout->setCacheEnabled(true);
    }
}

std::shared_ptr<QTextDocument> plainDoc(
    const QString &text, const QFont &font, int width, bool mono, bool wrap)
{
    RichTextStyle s;
    s.font = font;
    s.monoFont = monoFont(font);
    std::shared_ptr<QTextDocument> doc(buildPlainDocument(text, s, mono).release());
    if (!wrap) {
        QTextOption option = doc->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        doc->setDefaultTextOption(option);
    }
    keepGlyphs(*doc);
    // A width of -1 sets no limit, so without wrapping the width argument is ignored.
    doc->setTextWidth(wrap ? width : -1);
    return doc;
}

std::shared_ptr<QTextDocument> clampedDoc(const QString &text, const QFont &font, int width, int maxLines)
{
    auto doc = plainDoc(text, font, width, false);
    if (doc->documentLayout()->documentSize().height() <= QFontMetrics(font).lineSpacing() * maxLines + 2)
        return doc;
    const QFontMetrics fm(font);
    // First guess from the average character: 300 px at 7 px each is 42 a line, so 84 for two
    // lines.
    qsizetype keep = std::max<qsizetype>(1, qsizetype(width / std::max(1, fm.averageCharWidth())) * maxLines);
    while (keep > 1) {
        doc = plainDoc(text.left(keep) + QStringLiteral("\u2026"), font, width, false);
        if (doc->documentLayout()->documentSize().height() <= fm.lineSpacing() * maxLines + 2)
            break;
        // Each pass drops about a tenth (84, 75, 67) and at least one character, so the loop ends.
        keep = keep * 9 / 10;
    }
    return doc;
}

int docHeight(const QTextDocument &doc)
{
    return int(std::ceil(doc.documentLayout()->documentSize().height()));
}

bool hasCentredLines(const QTextDocument &doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().alignment() & Qt::AlignHCenter)
            return true;
    }
    return false;
}

int docIdealWidth(const QTextDocument &doc) { return int(std::ceil(doc.idealWidth())); }

bool wrapsLines(const QTextDocument &doc)
{
    // A paragraph not laid out yet has no lines and counts as unwrapped.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.layout() && block.layout()->lineCount() > 1)
            return true;
    }
    return false;
}

QColor tint(const QColor &c, qreal alpha)
{
    // The alpha replaces the colour's own, it is not multiplied with it.
    QColor t = c;
    t.setAlphaF(alpha);
    return t;
}

MessageLayoutBlock makeButton(BubbleAction action, const QString &text, std::optional<AppIcons::Glyph> glyph,
    const QFont &font, const QColor &bg, const QColor &fg, const QString &toolTip)
{
    MessageLayoutBlock b;
    b.type = MessageLayoutBlock::Type::Button;
    b.action = action;
    b.text = text;
    b.glyph = glyph;
    b.font = font;
    b.background = bg;
    b.foreground = fg;
    b.toolTip = toolTip;
    const QFontMetrics fm(font);
    // With a font 16 high and text 40 wide, a glyph button is 22 + 40 + 20 = 82 by 30. With the
    // glyph alone it is 24 by 24, and half the height as radius makes it a circle.
    const int iconW = glyph ? fm.height() + (text.isEmpty() ? 0 : 6) : 0;
    const int w = iconW + (text.isEmpty() ? 0 : fm.horizontalAdvance(text)) + (text.isEmpty() ? 8 : 20);
    b.rect = QRect(0, 0, w, fm.height() + (text.isEmpty() ? 8 : 14));
    b.radius = b.rect.height() / 2;
    return b;
}

MessageLayoutBlock makeLabel(
    const QString &text, const QFont &font, const QColor &fg, std::optional<AppIcons::Glyph> glyph)
{
    MessageLayoutBlock b;
    b.type = MessageLayoutBlock::Type::Label;
    b.text = text;
    b.font = font;
    b.foreground = fg;
    b.glyph = glyph;
    const QFontMetrics fm(font);
    b.rect = QRect(0, 0, (glyph ? fm.height() + 4 : 0) + fm.horizontalAdvance(text) + 2, fm.height());
    return b;
}

void offset(QList<MessageLayoutBlock> &blocks, int from, const QPoint &delta)
{
    // Moves the blocks from this index to the end, so a group just appended can be placed without
    // touching earlier ones.
    for (int i = from; i < blocks.size(); ++i)
        blocks[i].rect.translate(delta);
}

MessageLayoutBlock avatarBlock(AppIcons::Glyph glyph, const QColor &bg, const QColor &fg)
{
    MessageLayoutBlock a;
    a.type = MessageLayoutBlock::Type::Avatar;
    a.glyph = glyph;
    a.background = bg;
    a.foreground = fg;
    a.rect = QRect(0, 0, message_delegate_internal::AvatarSize, message_delegate_internal::AvatarSize);
    return a;
}

} // namespace message_layout_blocks
