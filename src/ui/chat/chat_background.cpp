#include "ui/chat/chat_background.h"

#include "desktop/app_theme.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QWidget>

namespace {

// The background picture under everything, at 30 % opacity, covering the
// area while keeping the picture's proportions.
void paintBackground(QPainter &p, QSize size, bool dark)
{
    static QSvgRenderer light(QStringLiteral(":/dovrelai/ui/dovrelai_backg_light.svg"));
    static QSvgRenderer darkPicture(QStringLiteral(":/dovrelai/ui/dovrelai_backg_dark.svg"));
    p.fillRect(QRect(QPoint(0, 0), size), (dark ? AppTheme::dark() : AppTheme::light()).background);
    QSvgRenderer &renderer = dark ? darkPicture : light;
    if (!renderer.isValid())
        return;
    p.save();
    p.setOpacity(0.3);
    const QSizeF picture = renderer.defaultSize();
    const qreal scale = std::max(size.width() / picture.width(), size.height() / picture.height());
    const QSizeF cover = picture * scale;
    renderer.render(
        &p, QRectF(QPointF((size.width() - cover.width()) / 2, (size.height() - cover.height()) / 2), cover));
    p.restore();
}

} // namespace

ChatBackground::ChatBackground(QWidget *screen, std::function<bool()> dark)
    : QObject(screen)
    , m_screen(screen)
    , m_isDark(std::move(dark))
{
}

void ChatBackground::paint(QPainter &p)
{
    const bool dark = m_isDark();
    const qreal dpr = m_screen->devicePixelRatioF();
    const QSize pixels = (QSizeF(m_screen->size()) * dpr).toSize();
    if (m_picture.size() == pixels && m_dark == dark) {
        p.drawPixmap(0, 0, m_picture);
        return;
    }
    // A new size or theme is drawn straight onto the window, so the first
    // frame (the login card at start) waits for no window-sized picture; the
    // picture kept for the later frames is drawn once the screen has settled.
    paintBackground(p, m_screen->size(), dark);
    if (m_due)
        return;
    m_due = true;
    QTimer::singleShot(KeepDelayMs, this, [this] {
        m_due = false;
        const qreal ratio = m_screen->devicePixelRatioF();
        const QSize now = (QSizeF(m_screen->size()) * ratio).toSize();
        if (m_picture.size() == now && m_dark == m_isDark())
            return;
        m_dark = m_isDark();
        m_picture = QPixmap(now);
        m_picture.setDevicePixelRatio(ratio);
        QPainter picture(&m_picture);
        paintBackground(picture, m_screen->size(), m_dark);
    });
}
