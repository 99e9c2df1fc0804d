#include "account/login_card_parts.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace LoginCardIcons {
namespace {

constexpr int kSize = 24;
constexpr qreal kScale = 2.0;

void drawEye(QPainter &p)
{
    QPainterPath outline;
    outline.moveTo(2, 12);
    outline.quadTo(12, 2, 22, 12);
    outline.quadTo(12, 22, 2, 12);
    p.drawPath(outline);
    p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
}

} // namespace

QIcon icon(Kind kind, const QColor &color)
{
    QPixmap pixmap(int(kSize * kScale), int(kSize * kScale));
    pixmap.setDevicePixelRatio(kScale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    switch (kind) {
    case Kind::Email:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({ QPointF(3.5, 7), QPointF(12, 13), QPointF(20.5, 7) }));
        break;
    case Kind::Lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 10), QPointF(16, 10.5));
        p.drawPoint(QPointF(12, 15.5));
        break;
    case Kind::Eye:
        drawEye(p);
        break;
    case Kind::EyeOff:
        drawEye(p);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    case Kind::Error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
        break;
    case Kind::Help: {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        QPainterPath hook;
        hook.moveTo(9.3, 9.5);
        hook.cubicTo(9.3, 6.5, 14.7, 6.5, 14.7, 9.5);
        hook.cubicTo(14.7, 11.5, 12, 11.5, 12, 13.8);
        p.drawPath(hook);
        p.drawPoint(QPointF(12, 16.8));
        break;
    }
    }
    p.end();
    return QIcon(pixmap);
}

QPixmap logoPlaceholder(int height, const QColor &accent, qreal devicePixelRatio)
{
    QPixmap pixmap(int(height * devicePixelRatio), int(height * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, height, height);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(box, height * 0.22, height * 0.22);
    // A cloud over a rising line: weather data.
    p.setBrush(Qt::white);
    const qreal u = height / 24.0;
    QPainterPath cloud;
    cloud.setFillRule(Qt::WindingFill);
    cloud.addEllipse(QPointF(9 * u, 10 * u), 3.5 * u, 3.5 * u);
    cloud.addEllipse(QPointF(13.5 * u, 8.5 * u), 4.5 * u, 4.5 * u);
    cloud.addEllipse(QPointF(17 * u, 11 * u), 3 * u, 3 * u);
    cloud.addRoundedRect(QRectF(5.5 * u, 10 * u, 14.5 * u, 4 * u), 2 * u, 2 * u);
    p.drawPath(cloud.simplified());
    QPen line(Qt::white, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({ QPointF(5 * u, 19.5 * u), QPointF(9.5 * u, 16.5 * u),
        QPointF(13 * u, 18.5 * u), QPointF(19 * u, 15.5 * u) }));
    p.end();
    return pixmap;
}

} // namespace LoginCardIcons

BusyCircle::BusyCircle(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(16);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void BusyCircle::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void BusyCircle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height()) - 4;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(QPen(m_color, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, -m_angle * 16, 270 * 16);
}

void BusyCircle::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyCircle::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}
