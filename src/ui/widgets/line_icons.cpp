#include "ui/widgets/line_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace LineIcons {
namespace {

void drawPage(QPainter &p)
{
    QPainterPath page;
    page.moveTo(6, 3);
    page.lineTo(14, 3);
    page.lineTo(18, 7);
    page.lineTo(18, 21);
    page.lineTo(6, 21);
    page.closeSubpath();
    p.drawPath(page);
    p.drawPolyline(QPolygonF({ QPointF(14, 3), QPointF(14, 7), QPointF(18, 7) }));
}

void drawMic(QPainter &p, bool filled)
{
    if (filled)
        p.setBrush(p.pen().color());
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6, 6, 12, 11), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 17), QPointF(12, 21));
}

void drawCircleSign(QPainter &p, bool plus)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(8, 12), QPointF(16, 12));
    if (plus)
        p.drawLine(QPointF(12, 8), QPointF(12, 16));
}

} // namespace

QIcon icon(Kind kind, const QColor &color, int size)
{
    constexpr qreal scale = 2.0;
    QPixmap pixmap(int(size * scale), int(size * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);

    switch (kind) {
    case Kind::wrench: {
        QPainterPath path;
        path.moveTo(14.5, 4);
        path.arcTo(QRectF(13, 3, 8, 8), 120, -300);
        path.lineTo(6, 19.5);
        path.arcTo(QRectF(3, 16.5, 4, 4), -45, -180);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Kind::blocked:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(5.6, 5.6), QPointF(18.4, 18.4));
        break;
    case Kind::checklist:
        p.drawPolyline(QPolygonF({ QPointF(3, 7), QPointF(5, 9), QPointF(8.5, 5) }));
        p.drawPolyline(QPolygonF({ QPointF(3, 16), QPointF(5, 18), QPointF(8.5, 14) }));
        p.drawLine(QPointF(11.5, 7), QPointF(21, 7));
        p.drawLine(QPointF(11.5, 16), QPointF(21, 16));
        break;
    case Kind::stopCircle:
    case Kind::stopCircleFilled:
        if (kind == Kind::stopCircleFilled) {
            p.setBrush(color);
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.setBrush(Qt::white);
            p.setPen(Qt::NoPen);
            p.drawRect(QRectF(8.5, 8.5, 7, 7));
        } else {
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawRect(QRectF(9, 9, 6, 6));
        }
        break;
    case Kind::addCircle:
        drawCircleSign(p, true);
        break;
    case Kind::removeCircle:
        drawCircleSign(p, false);
        break;
    case Kind::mic:
        drawMic(p, false);
        break;
    case Kind::micFilled:
        drawMic(p, true);
        break;
    case Kind::paperclip: {
        QPainterPath clip;
        clip.moveTo(16, 7);
        clip.lineTo(16, 17);
        clip.arcTo(QRectF(8, 13, 8, 8), 0, -180);
        clip.lineTo(8, 6);
        clip.arcTo(QRectF(8, 2, 5.5, 5.5), 180, -180);
        clip.lineTo(13.5, 16);
        p.drawPath(clip);
        break;
    }
    case Kind::send: {
        QPainterPath plane;
        plane.moveTo(3, 20);
        plane.lineTo(21, 12);
        plane.lineTo(3, 4);
        plane.lineTo(5, 12);
        plane.closeSubpath();
        p.setBrush(color);
        p.drawPath(plane);
        break;
    }
    case Kind::stop:
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
        break;
    case Kind::camera:
        p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({ QPointF(8, 7), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(16, 7) }));
        p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
        break;
    case Kind::photo:
    case Kind::image:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawPolyline(QPolygonF({ QPointF(3, 17), QPointF(9, 11), QPointF(13, 15), QPointF(16, 12), QPointF(21, 17) }));
        p.drawEllipse(QPointF(15.5, 8.5), 1.5, 1.5);
        break;
    case Kind::file:
        drawPage(p);
        break;
    case Kind::pdf:
        drawPage(p);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 5, QFont::Bold));
        p.drawText(QRectF(6, 11, 12, 8), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    case Kind::document:
    case Kind::text:
        drawPage(p);
        p.drawLine(QPointF(9, 11), QPointF(15, 11));
        p.drawLine(QPointF(9, 14), QPointF(15, 14));
        if (kind == Kind::document)
            p.drawLine(QPointF(9, 17), QPointF(13, 17));
        break;
    case Kind::table:
        p.drawRect(QRectF(3.5, 4.5, 17, 15));
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(3.5, 14.5), QPointF(20.5, 14.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(9.5, 19.5));
        break;
    case Kind::archive:
        p.drawRect(QRectF(4, 7, 16, 13));
        p.drawRect(QRectF(3, 4, 18, 3));
        p.drawLine(QPointF(10, 11), QPointF(14, 11));
        break;
    case Kind::audio:
        p.drawEllipse(QPointF(8, 17), 3, 2.5);
        p.drawLine(QPointF(11, 17), QPointF(11, 4));
        p.drawLine(QPointF(11, 4), QPointF(18, 6.5));
        break;
    case Kind::video:
        p.drawRoundedRect(QRectF(3, 6, 12, 12), 2, 2);
        p.drawPolygon(QPolygonF({ QPointF(15, 10.5), QPointF(21, 7), QPointF(21, 17), QPointF(15, 13.5) }));
        break;
    case Kind::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Kind::moreHorizontal:
        p.setBrush(color);
        for (qreal x : { 6.0, 12.0, 18.0 })
            p.drawEllipse(QPointF(x, 12), 1.4, 1.4);
        break;
    case Kind::search:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case Kind::calendar:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15), 2, 2);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
        p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
        break;
    case Kind::list:
        for (qreal y : { 6.0, 12.0, 18.0 }) {
            p.drawPoint(QPointF(4.5, y));
            p.drawLine(QPointF(8, y), QPointF(20, y));
        }
        break;
    case Kind::numbers:
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 8, QFont::Bold));
        p.drawText(QRectF(0, 4, 24, 16), Qt::AlignCenter, QStringLiteral("123"));
        break;
    case Kind::pen:
        p.drawPolygon(QPolygonF({ QPointF(4, 20), QPointF(5, 15.5), QPointF(16, 4.5), QPointF(19.5, 8), QPointF(8.5, 19) }));
        break;
    case Kind::form:
        p.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
        p.drawLine(QPointF(8, 8), QPointF(16, 8));
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        p.drawLine(QPointF(8, 16), QPointF(13, 16));
        break;
    case Kind::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case Kind::warning:
        p.drawPolygon(QPolygonF({ QPointF(12, 3.5), QPointF(21, 19.5), QPointF(3, 19.5) }));
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17));
        break;
    case Kind::dragHandle:
        p.drawLine(QPointF(6, 12), QPointF(18, 12));
        break;
    case Kind::trash:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF({ QPointF(9, 6.5), QPointF(9, 3.5), QPointF(15, 3.5), QPointF(15, 6.5) }));
        p.drawPolyline(QPolygonF({ QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5) }));
        p.drawLine(QPointF(10, 10.5), QPointF(10, 17));
        p.drawLine(QPointF(14, 10.5), QPointF(14, 17));
        break;
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace LineIcons
