/*
 * Paints a card's list of elements, finds the element under a click and supplies the helpers that
 * build and measure elements. The order of the list is the only depth there is: painting runs
 * forwards and hit-testing backwards, so the element added last is on top for both. Rectangles are
 * relative to the card, and painting moves them to the origin it is given.
 */
#include "ui/chat/cards/card_layout.h"

#include <QFontMetrics>
#include <QPainter>

// Elements without an action are passed over, so a glyph on top of a button does not block it. The
// result points into the list and must not be kept once the elements change.
const CardElement *CardLayout::hit(const QPoint &pos) const
{
    for (auto it = elements.crbegin(); it != elements.crend(); ++it) {
        if (it->action.kind != CardAction::Kind::none && it->rect.contains(pos))
            return &*it;
    }
    return nullptr;
}

void CardLayout::paint(QPainter *painter, const QPoint &origin) const
{
    painter->save();
    painter->translate(origin);
    painter->setRenderHint(QPainter::Antialiasing);
    for (const CardElement &e : elements) {
        switch (e.type) {
        case CardElement::Type::Box:
            // An invalid colour stands for none: no outline here, no fill below.
            painter->setPen(e.border.isValid() ? QPen(e.border, 1) : QPen(Qt::NoPen));
            painter->setBrush(e.fill.isValid() ? QBrush(e.fill) : QBrush(Qt::NoBrush));
            // Half a pixel inwards puts the outline of width 1 on whole pixels inside the
            // rectangle, where it stays sharp.
            painter->drawRoundedRect(QRectF(e.rect).adjusted(0.5, 0.5, -0.5, -0.5), e.radius, e.radius);
            break;
        case CardElement::Type::Text:
            painter->setFont(e.font);
            painter->setPen(e.color);
            // A one-line text is laid out at its font's height: clipped to
            // that, an underscore's bottom row would be lost.
            painter->drawText(
                e.rect, (e.flags & Qt::TextWordWrap) ? e.flags : (e.flags | Qt::TextDontClip), e.text);
            break;
        case CardElement::Type::Glyph:
            if (e.glyph)
                e.glyph(painter, QRectF(e.rect));
            break;
        case CardElement::Type::Image: {
            // Leaves before the inner save(), so save and restore stay in pairs.
            if (e.image.isNull())
                break;
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            if (e.cover) {
                // Finds the middle part of the picture in scaled size, then converts it back to
                // image pixels. For 800 x 600 in a rectangle of 400 x 200, scaled is 400 x 300,
                // the part starts at y = 50, and the factor of 2 makes it 800 x 400 from y = 100.
                const QSize scaled = e.image.size().scaled(e.rect.size(), Qt::KeepAspectRatioByExpanding);
                const QRect source(
                    QPoint((scaled.width() - e.rect.width()) / 2, (scaled.height() - e.rect.height()) / 2),
                    e.rect.size());
                const qreal factor = qreal(e.image.width()) / scaled.width();
                painter->setClipRect(e.rect);
                painter->drawImage(QRectF(e.rect), e.image,
                    QRectF(source.x() * factor, source.y() * factor, source.width() * factor,
                        source.height() * factor));
            } else {
                // The whole picture is shown, centred across but kept at the top: 800 x 600 in 400
                // x 200 becomes 266 x 200, moved 67 to the right.
                const QSize fitted = e.image.size().scaled(e.rect.size(), Qt::KeepAspectRatio);
                const QRect target(
                    e.rect.topLeft() + QPoint((e.rect.width() - fitted.width()) / 2, 0), fitted);
                painter->drawImage(target, e.image);
            }
            painter->restore();
            break;
        }
        // A button draws nothing; it is just an area with an action. Its look comes from the boxes
        // and glyphs added beside it.
        case CardElement::Type::Button:
            break;
        }
    }
    painter->restore();
}

namespace CardBuild {

CardElement box(const QRect &rect, const QColor &fill, const QColor &border, int radius)
{
    CardElement e;
    e.type = CardElement::Type::Box;
    e.rect = rect;
    e.fill = fill;
    e.border = border;
    e.radius = radius;
    return e;
}

CardElement text(const QRect &rect, const QString &text, const QFont &font, const QColor &color, int flags)
{
    CardElement e;
    e.type = CardElement::Type::Text;
    e.rect = rect;
    e.text = text;
    e.font = font;
    e.color = color;
    e.flags = flags;
    return e;
}

// The function is stored and called at each painting, so it must own whatever it captures.
CardElement glyph(const QRect &rect, std::function<void(QPainter *, const QRectF &)> paint)
{
    CardElement e;
    e.type = CardElement::Type::Glyph;
    e.rect = rect;
    e.glyph = std::move(paint);
    return e;
}

CardElement button(const QRect &rect, CardAction action, const QString &toolTip)
{
    CardElement e;
    e.type = CardElement::Type::Button;
    e.rect = rect;
    e.action = std::move(action);
    e.toolTip = toolTip;
    return e;
}

int textHeight(const QString &text, const QFont &font, int width)
{
    // Callers take 0 as a sign that there is no text to add.
    if (text.isEmpty())
        return 0;
    // The box is so tall that only the width limits the text. A width of zero or less, as in a
    // very narrow card, is raised to 1.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, std::max(1, width), 1 << 24), Qt::TextWordWrap, text)
        .height();
}

QString elided(const QString &text, const QFont &font, int width)
{
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, width));
}

} // namespace CardBuild
