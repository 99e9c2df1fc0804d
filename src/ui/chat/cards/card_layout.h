#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

class QPainter;

// A card laid out once as a list of drawn elements; painting, hit-testing
// and tool tips all read the same list, so they never disagree.
struct CardElement {
    enum class Type { Box, Text, Glyph, Image, Button };
    Type type = Type::Box;
    QRect rect; // relative to the card's top left
    // Box: fill, border, radius. Button: the hover area.
    QColor fill;
    QColor border;
    int radius = 0;
    // Text
    QString text;
    QFont font;
    QColor color;
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // Glyph: a painter of its own.
    std::function<void(QPainter *, const QRectF &)> glyph;
    // Image: drawn to cover (cropped) or to fit.
    QImage image;
    bool cover = false;
    // Anything with an action reacts to clicks.
    QString action;
    QString toolTip;
};

struct CardLayout {
    int height = 0;
    QList<CardElement> elements;

    CardElement &add(CardElement element)
    {
        elements.append(std::move(element));
        return elements.last();
    }
    // The top-most element with an action under pos (card coordinates).
    const CardElement *hit(const QPoint &pos) const;
    void paint(QPainter *painter, const QPoint &origin) const;
};

namespace CardBuild {

CardElement box(const QRect &rect, const QColor &fill, const QColor &border = {}, int radius = 8);
CardElement text(const QRect &rect, const QString &text, const QFont &font, const QColor &color,
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
CardElement glyph(const QRect &rect, std::function<void(QPainter *, const QRectF &)> paint);
CardElement button(const QRect &rect, const QString &action, const QString &toolTip);
// Height of word-wrapped text at the width.
int textHeight(const QString &text, const QFont &font, int width);
// One line, elided at the right.
QString elided(const QString &text, const QFont &font, int width);

} // namespace CardBuild
