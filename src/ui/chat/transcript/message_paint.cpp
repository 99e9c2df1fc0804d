/*
 * Draws one transcript row from its finished layout. paint() fetches the layout, walks its blocks
 * in order and draws each one in coordinates counted from the row's top left, so later blocks lie
 * over earlier ones. A bubble hands its text colour on to the documents that follow it. Rich text
 * goes through paintDocument(), which limits the work to the visible part and adds the selection,
 * and a card goes to the provider registered for its kind. The selection and a panel's expanded
 * state are read while painting, not taken from the blocks.
 */
#include "ui/chat/transcript/message_delegate.h"

#include "richtext/markdown_document.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate_internal.h"
#include "ui/widgets/app_style.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

using namespace message_delegate_internal;

namespace {

// A rounded rectangle with its straight parts filled as plain rectangles and
// only the corners antialiased: filling whole bubbles as antialiased paths
// took most of a frame. The outline, when there is one, is stroked on top.
void drawRounded(QPainter *painter, const QRect &rect, int radius, const QColor &fill, const QColor &border)
{
    // Held to half the shorter side, so that no band below gets a negative size: 100 by 10 with
    // radius 12 gives r = 5 and a middle band of height 0.
    const int r = std::max(0, std::min({ radius, rect.width() / 2, rect.height() / 2 }));
    const bool filled = fill.isValid() && fill.alpha() > 0 && !rect.isEmpty();
    // At a fractional scale the pieces meet on half pixels, and their
    // antialiased edges show as seams: there the fill is one shape.
    if (filled && painter->device() && AppStyle::fractionalScale(painter->device()->devicePixelRatioF())) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(rect), r, r);
    } else if (filled) {
        const int l = rect.left(), t = rect.top(), w = rect.width(), h = rect.height();
        // The three bands do not overlap, so a translucent fill is not laid on twice. With 100 by
        // 40 and r = 12 the middle band is 100 by 16, and the strips above and below it are 76 by
        // 12, which leaves the four 12-pixel corners.
        painter->fillRect(QRect(l, t + r, w, h - 2 * r), fill);
        if (r > 0) {
            painter->fillRect(QRect(l + r, t, w - 2 * r, r), fill);
            painter->fillRect(QRect(l + r, t + h - r, w - 2 * r, r), fill);
            QPainterPath corners;
            // Adds a quarter pie: from the centre to the arc's start, 90 degrees counterclockwise,
            // and back. Qt counts angles from three o'clock, so a start of 90 gives the top left
            // quarter and 270 the bottom right one.
            const auto corner = [&](qreal cx, qreal cy, qreal startAngle) {
                corners.moveTo(cx, cy);
                corners.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), startAngle, 90);
                corners.closeSubpath();
            };
            corner(l + r, t + r, 90);
            corner(l + w - r, t + r, 0);
            corner(l + r, t + h - r, 180);
            corner(l + w - r, t + h - r, 270);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawPath(corners);
        }
    }
    if (border.isValid()) {
        painter->setPen(QPen(border, 1));
        painter->setBrush(Qt::NoBrush);
        // Half a pixel inwards, the 1-pixel pen covers whole pixels inside the rectangle; centred
        // on the edge itself it would blur over two.
        painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

} // namespace

void MessageDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int row = index.row();
    const int width = viewportWidth();
    // A reference to a layout owned elsewhere: it must stay alive until the loop below ends, so
    // nothing called while painting may drop it.
    const MessageLayout &layout = layoutFor(row, width);
    const ChatMessage &message = m_model->messageAt(row);
    m_layouts->drawn(row, layout);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(option.rect.topLeft());
    // Keeps blocks out of the neighbouring rows when the layout is taller than the place the view
    // gave this row.
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
    const CardContext context = cardContext(message);
    // Holds for documents that come before any bubble. Each bubble replaces it for the blocks
    // after it, so a bubble must stand before its texts in the layout.
    QColor bubbleText = m_colors.onSurfaceVariant;
    for (int i = 0; i < layout.blocks.size(); ++i) {
        const MessageLayoutBlock &b = layout.blocks[i];
        switch (b.type) {
        case MessageLayoutBlock::Type::Avatar:
            painter->setPen(Qt::NoPen);
            painter->setBrush(b.background);
            painter->drawEllipse(b.rect);
            if (b.glyph)
                AppIcons::paint(painter, QRectF(b.rect).adjusted(7, 7, -7, -7), *b.glyph, b.foreground);
            break;
        case MessageLayoutBlock::Type::Bubble:
        case MessageLayoutBlock::Type::Box:
            drawRounded(painter, b.rect, b.radius, b.background, b.border);
            if (b.type == MessageLayoutBlock::Type::Bubble)
                bubbleText = b.foreground;
            break;
        case MessageLayoutBlock::Type::Document:
            paintDocument(painter, option, layout, i, message.id, bubbleText);
            break;
        case MessageLayoutBlock::Type::Card:
            paintCard(painter, b, context);
            break;
        case MessageLayoutBlock::Type::Button:
            paintButton(painter, b, message.id);
            break;
        case MessageLayoutBlock::Type::Label:
            paintLabel(painter, b);
            break;
        case MessageLayoutBlock::Type::Pending:
            break; // drawn once made, a slice later
        }
    }
    painter->restore();
}

void MessageDelegate::paintDocument(QPainter *painter, const QStyleOptionViewItem &option,
    const MessageLayout &layout, int block, const QString &messageId, const QColor &bubbleText) const
{
    const MessageLayoutBlock &b = layout.blocks[block];
    // Only the lines inside the viewport: most of a long answer is scrolled
    // out of view while it streams. (An empty clip would mean no clip to the
    // document's layout: it would go through all its lines.)
    QRect visible(0, 0, b.rect.width(), b.rect.height());
    if (m_view) {
        const QRect area = m_paintArea.isValid() ? m_paintArea : m_view->viewport()->rect();
        // The viewport area moved into the document's own coordinates. With the row at y = -500
        // and the block 20 below the row's top, the shift is +480: a 600-pixel viewport shows the
        // document from 480 to 1079.
        visible &= area.translated(-option.rect.topLeft() - b.rect.topLeft());
    }
    if (visible.isEmpty())
        return;
    painter->save();
    painter->translate(b.rect.topLeft());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = option.palette;
    // The palette's text colour applies to text whose own format sets no colour.
    ctx.palette.setColor(QPalette::Text, b.foreground.isValid() ? b.foreground : bubbleText);
    ctx.clip = QRectF(visible);
    // Positions are counted within this block's document. Equal ends mean that nothing is selected
    // here, also when the selection is in another message.
    const auto [from, to]
        = m_selection.messageId() == messageId ? m_selection.range(layout, block) : std::pair<int, int>(0, 0);
    if (from != to) {
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = QTextCursor(b.document.get());
        sel.cursor.setPosition(from);
        sel.cursor.setPosition(to, QTextCursor::KeepAnchor);
        sel.format.setBackground(option.palette.color(QPalette::Highlight));
        sel.format.setForeground(option.palette.color(QPalette::HighlightedText));
        ctx.selections.append(sel);
    }
    // The context's clip lets the layout skip what lies outside, but a line crossing the edge is
    // still drawn whole; this cuts it. Intersecting keeps the row's clip from paint(), which a
    // plain setClipRect() would replace.
    painter->setClipRect(ctx.clip, Qt::IntersectClip);
    // A formula drawn for another pixel ratio (the window moved to another
    // screen) is scaled smoothly, not by dropping pixels of its thin strokes.
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    b.document->documentLayout()->draw(painter, ctx);
    // Bars and wrap marks are drawn after the text, while the painter still stands at the
    // document's top left.
    paintQuoteBars(painter, b.document.get(), ctx.clip, m_colors.outline);
    paintCodeWraps(painter, b.document.get(), ctx.clip, m_colors.muted);
    painter->restore();
}

void MessageDelegate::paintCard(
    QPainter *painter, const MessageLayoutBlock &b, const CardContext &context) const
{
    // The provider may leave the painter in any state, so it is saved around the call; a changed
    // transform or clip would otherwise spoil the blocks after the card.
    if (MessageCardProvider *p = m_cards.provider(b.card.kind)) {
        painter->save();
        p->paint(painter, b.rect, b.card, context);
        painter->restore();
        return;
    }
    // A card kind nobody draws: a dashed frame that names it.
    painter->setPen(QPen(m_colors.outline, 1, Qt::DashLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->setPen(m_colors.muted);
    painter->drawText(b.rect.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
        QStringLiteral("[%1]").arg(b.card.kind));
}

void MessageDelegate::paintButton(
    QPainter *painter, const MessageLayoutBlock &b, const QString &messageId) const
{
    painter->setPen(b.border.isValid() ? QPen(b.border, 1) : Qt::NoPen);
    painter->setBrush(b.background);
    painter->drawRoundedRect(QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5), b.radius, b.radius);
    painter->setFont(b.font);
    painter->setPen(b.foreground);
    const QFontMetrics fm(b.font);
    // A button with only a glyph gets a narrower margin than one with text.
    int x = b.rect.left() + (b.text.isEmpty() ? 4 : 10);
    if (b.glyph) {
        const int s = fm.height();
        AppIcons::paint(painter, QRectF(x, b.rect.center().y() - s / 2.0, s, s), *b.glyph, b.foreground);
        x += s + 6;
    }
    // The same width is used for eliding and for drawing. In a button 100 wide at x = 0, right()
    // is 99; a 16-pixel glyph moves x from 10 to 32, which leaves 99 - 32 - 6 = 61 pixels for the
    // text.
    if (!b.text.isEmpty())
        painter->drawText(QRect(x, b.rect.top(), b.rect.right() - x - 6, b.rect.height()),
            Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(b.text, Qt::ElideRight, b.rect.right() - x - 6));
    if (b.action == BubbleAction::togglePanel) {
        // Read at each paint, so the arrow turns without a new layout; a panel with no stored
        // state counts as collapsed.
        const bool expanded = m_viewState.value(messageId, kToolPanelExpanded, false).toBool();
        const int s = fm.height();
        AppIcons::paint(painter, QRectF(b.rect.right() - s - 8, b.rect.center().y() - s / 2.0, s, s),
            expanded ? AppIcons::Glyph::ExpandLess : AppIcons::Glyph::ExpandMore, b.foreground);
    }
}

void MessageDelegate::paintLabel(QPainter *painter, const MessageLayoutBlock &b) const
{
    painter->setFont(b.font);
    painter->setPen(b.foreground);
    int x = b.rect.left();
    const QFontMetrics fm(b.font);
    if (b.glyph) {
        // Capped at the label's height, so the glyph does not stick out of a low label.
        const int s = std::min(b.rect.height(), fm.height());
        AppIcons::paint(
            painter, QRectF(x, b.rect.top() + (b.rect.height() - s) / 2.0, s, s), *b.glyph, b.foreground);
        x += s + 4;
    }
    // right() is the last pixel inside, hence the + 1: 100 wide with x = 20 leaves 99 - 20 + 1 =
    // 80. Unlike a button's text, a label's is not elided.
    if (!b.text.isEmpty())
        painter->drawText(QRect(x, b.rect.top(), b.rect.right() - x + 1, b.rect.height()),
            Qt::AlignVCenter | Qt::AlignLeft, b.text);
}
