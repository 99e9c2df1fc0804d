/*
 * Draws the login card's small graphics: tinted icons looked up by name, a logo painted in code
 * and a spinning arc. The icon functions keep no state between calls. The arc's widget has a timer
 * that advances an angle and asks for a repaint, and painting reads that angle and the colour.
 * Show and hide events start and stop the timer.
 */
#include "account/login_card_parts.h"

#include "icons/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace LoginCardIcons {

QIcon icon(Kind kind, const QColor &color)
{
    const char *name = "";
    switch (kind) {
    case Kind::Email:
        name = "outlined/mail";
        break;
    case Kind::Lock:
        name = "outlined/lock";
        break;
    case Kind::Eye:
        name = "outlined/visibility";
        break;
    case Kind::EyeOff:
        name = "outlined/visibility_off";
        break;
    case Kind::Error:
        name = "outlined/error";
        break;
    case Kind::Help:
        name = "outlined/help_outline";
        break;
    }
    return AppIcons::namedIcon(QLatin1String(name), color);
}

QPixmap logoPlaceholder(int height, const QColor &accent, qreal devicePixelRatio)
{
    // Sized in device pixels, then given its ratio, so the drawing below uses logical units:
    // height 40 at ratio 2 makes 80 by 80 pixels, painted as 40 by 40.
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
    // Winding fill keeps the overlaps of the circles solid; the default odd-even rule would cut
    // holes there.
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
        // 8 degrees every 16 ms is 45 ticks, about 720 ms a turn; 352 wraps to 0.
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
    // Angles are in sixteenths of a degree and count anticlockwise, so the minus sign turns the
    // arc clockwise.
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
