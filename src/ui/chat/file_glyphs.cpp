/*
 * Draws small file symbols as vector shapes in one colour, inside a rectangle the caller gives.
 * The two paint() overloads translate a card's or a row's icon into a labelled page, a paperclip
 * or a picture symbol, while the download and folder symbols are called directly. Positions are
 * fractions of the rectangle, so the shapes scale with it, and pen widths have a lower limit to
 * stay visible at small sizes. Each drawing function saves the painter's state and restores it, so
 * pen, brush and font do not leak into the caller's later drawing.
 */
#include "ui/chat/file_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace FileGlyphs {

namespace {

// Draws a sheet with a folded top right corner and an optional label. The width comes from the
// height alone, so the rectangle's own width only centres the sheet. For 32 by 32 the sheet is
// about 25 wide and 29.4 high, with a fold of about 8 and a pen of 2.
void page(QPainter *p, const QRectF &r, const QColor &color, const QString &label)
{
    const qreal w = r.height() * 0.78;
    const QRectF box(r.center().x() - w / 2, r.top() + r.height() * 0.04, w, r.height() * 0.92);
    const qreal fold = w * 0.32;
    QPainterPath path;
    path.moveTo(box.topLeft());
    // The outline cuts the corner off diagonally; the two lines drawn after the path complete the
    // flap's triangle.
    path.lineTo(box.right() - fold, box.top());
    path.lineTo(box.right(), box.top() + fold);
    path.lineTo(box.bottomRight());
    path.lineTo(box.bottomLeft());
    path.closeSubpath();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, std::max(1.0, r.height() / 16)));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
    p->drawLine(QPointF(box.right() - fold, box.top()), QPointF(box.right() - fold, box.top() + fold));
    p->drawLine(QPointF(box.right() - fold, box.top() + fold), QPointF(box.right(), box.top() + fold));
    if (!label.isEmpty()) {
        QFont font = p->font();
        font.setBold(true);
        // Labels of more than three characters get a smaller font to fit the width. At height 32,
        // "PDF" gets int(8.64) = 8 pixels; at height 16 the result would be 4 and is raised to 5.
        font.setPixelSize(std::max(5, int(r.height() * (label.size() > 3 ? 0.22 : 0.27))));
        p->setFont(font);
        // Lowering only the top edge moves the centred label down by 0.3 of the fold, away from
        // the flap.
        p->drawText(box.adjusted(0, fold * 0.6, 0, 0), Qt::AlignCenter, label);
    }
    p->restore();
}

// Draws a clip as a capsule with a line inside. In a 20 by 20 rectangle the capsule is 6 wide and
// runs from y 2 to 18, and the line from 5.6 to 13.2. The brush is the painter's own, so it has to
// arrive without one for the capsule to stay hollow.
void paperclip(QPainter *p, const QRectF &r, const QColor &color)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, std::max(1.0, r.height() / 14), Qt::SolidLine, Qt::RoundCap));
    const qreal w = r.width() * 0.3;
    const QRectF outer(r.center().x() - w / 2, r.top() + r.height() * 0.1, w, r.height() * 0.8);
    // A corner radius of half the width turns both ends into half circles.
    p->drawRoundedRect(outer, w / 2, w / 2);
    p->drawLine(QPointF(outer.center().x(), outer.top() + w * 0.6),
        QPointF(outer.center().x(), outer.bottom() - w * 0.8));
    p->restore();
}

} // namespace

// Chooses the symbol for a card. Spreadsheets and CSV files differ only in the label; a picture
// and an attachment have shapes of their own.
void paint(QPainter *painter, const QRectF &rect, FileCards::CardIcon icon, const QColor &color)
{
    using FileCards::CardIcon;
    switch (icon) {
    case CardIcon::pdf:
        return page(painter, rect, color, QStringLiteral("PDF"));
    case CardIcon::document:
        return page(painter, rect, color, QStringLiteral("DOC"));
    case CardIcon::table:
        return page(painter, rect, color, QStringLiteral("XLS"));
    case CardIcon::grid:
        return page(painter, rect, color, QStringLiteral("CSV"));
    case CardIcon::image:
        return paintImage(painter, rect, color);
    case CardIcon::textSnippet:
        return page(painter, rect, color, QStringLiteral("TXT"));
    case CardIcon::archive:
        return page(painter, rect, color, QStringLiteral("ZIP"));
    case CardIcon::attachment:
        return paperclip(painter, rect, color);
    // Leaves the switch for the blank page below, where a value that matches no case ends up too.
    // With no default label, compilers can warn when a new enumerator is not handled.
    case CardIcon::generic:
        break;
    }
    page(painter, rect, color, QString());
}

// The same for a row of a list. The cases here all lead to a page, and dataObject gets braces as
// its label.
void paint(QPainter *painter, const QRectF &rect, FileLists::RowIcon icon, const QColor &color)
{
    using FileLists::RowIcon;
    switch (icon) {
    case RowIcon::document:
        return page(painter, rect, color, QStringLiteral("DOC"));
    case RowIcon::pdf:
        return page(painter, rect, color, QStringLiteral("PDF"));
    case RowIcon::table:
        return page(painter, rect, color, QStringLiteral("XLS"));
    case RowIcon::textSnippet:
        return page(painter, rect, color, QStringLiteral("TXT"));
    case RowIcon::dataObject:
        return page(painter, rect, color, QStringLiteral("{ }"));
    case RowIcon::generic:
        break;
    }
    page(painter, rect, color, QString());
}

// Draws an arrow pointing down into an open tray. In a 20 by 20 rectangle the stem runs from y 3
// to 12.4, the arrow's tip is at 12.8 and the tray spans 14 to 16.8.
void paintDownload(QPainter *p, const QRectF &r, const QColor &color)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, std::max(1.2, r.height() / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal cx = r.center().x();
    p->drawLine(QPointF(cx, r.top() + r.height() * 0.15), QPointF(cx, r.top() + r.height() * 0.62));
    // The tip lies slightly below the stem's end (0.64 against 0.62 of the height), so the stem
    // does not stick out under the arrowhead.
    p->drawPolyline(QPolygonF({ QPointF(cx - r.width() * 0.22, r.top() + r.height() * 0.42),
        QPointF(cx, r.top() + r.height() * 0.64),
        QPointF(cx + r.width() * 0.22, r.top() + r.height() * 0.42) }));
    // A polyline is not closed, which leaves the tray open at the top.
    p->drawPolyline(QPolygonF({ QPointF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.7),
        QPointF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.84),
        QPointF(r.right() - r.width() * 0.18, r.top() + r.height() * 0.84),
        QPointF(r.right() - r.width() * 0.18, r.top() + r.height() * 0.7) }));
    p->restore();
}

// Draws a framed landscape with a sun. For 100 by 100 the frame spans x 12 to 88 and y 20 to 80,
// and the sun has a radius of 9.6.
void paintImage(QPainter *p, const QRectF &r, const QColor &color)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, std::max(1.0, r.height() / 14)));
    const QRectF frame = r.adjusted(r.width() * 0.12, r.height() * 0.2, -r.width() * 0.12, -r.height() * 0.2);
    p->drawRoundedRect(frame, 2, 2);
    p->drawPolyline(QPolygonF({ QPointF(frame.left(), frame.bottom() - frame.height() * 0.2),
        QPointF(frame.left() + frame.width() * 0.35, frame.top() + frame.height() * 0.45),
        QPointF(frame.left() + frame.width() * 0.6, frame.bottom() - frame.height() * 0.3),
        QPointF(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.6),
        QPointF(frame.right(), frame.bottom() - frame.height() * 0.15) }));
    // Set only after the frame and the ridge are drawn: with the brush in place earlier, the frame
    // would be filled and hide the ridge.
    p->setBrush(color);
    const qreal sun = frame.height() * 0.16;
    p->drawEllipse(
        QPointF(frame.right() - frame.width() * 0.22, frame.top() + frame.height() * 0.28), sun, sun);
    p->restore();
}

// Draws a folder's outline in one path. For 100 by 100 the tab runs along y 22 to x 40.4, then
// slopes to the lower edge at x 48.4 and y 31.6. As with the other outlines, a brush already set
// on the painter would fill it.
void paintFolder(QPainter *p, const QRectF &r, const QColor &color)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, std::max(1.0, r.height() / 14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF f = r.adjusted(r.width() * 0.1, r.height() * 0.22, -r.width() * 0.1, -r.height() * 0.18);
    QPainterPath path;
    path.moveTo(f.left(), f.bottom());
    path.lineTo(f.left(), f.top());
    path.lineTo(f.left() + f.width() * 0.38, f.top());
    path.lineTo(f.left() + f.width() * 0.48, f.top() + f.height() * 0.16);
    path.lineTo(f.right(), f.top() + f.height() * 0.16);
    path.lineTo(f.right(), f.bottom());
    path.closeSubpath();
    p->drawPath(path);
    p->restore();
}

} // namespace FileGlyphs
