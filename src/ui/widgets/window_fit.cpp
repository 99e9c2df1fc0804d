#include "ui/widgets/window_fit.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace WindowFit {

QRect fitted(const QRect &client, const QMargins &frame, const QRect &available, const QSize &minimum)
{
    const QSize room(
        available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom());
    const QSize size = client.size().boundedTo(room).expandedTo(minimum);
    QRect outer = QRect(client.topLeft(), size).marginsAdded(frame);
    if (outer.right() > available.right())
        outer.moveRight(available.right());
    if (outer.bottom() > available.bottom())
        outer.moveBottom(available.bottom());
    // Last, so that a window larger than the area keeps its title bar in view.
    if (outer.left() < available.left())
        outer.moveLeft(available.left());
    if (outer.top() < available.top())
        outer.moveTop(available.top());
    return outer.marginsRemoved(frame);
}

namespace {

constexpr char kOwnProperty[] = "dovrelaiFittedWindow";

} // namespace

void own(QWidget *window) { window->setProperty(kOwnProperty, true); }

namespace {

// The program's own windows: its dialogs and the windows named with own().
bool isFitted(const QWidget *w)
{
    // A widget on a canvas is a window to the toolkit, placed in the
    // canvas's coordinates, not the screen's.
    if (!w->isWindow() || w->graphicsProxyWidget())
        return false;
    if (!qobject_cast<const QDialog *>(w) && !w->property(kOwnProperty).toBool())
        return false;
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        break;
    default:
        return false; // menus, tool tips, splash screens
    }
    return !(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

qint64 placingMs = PlacingMs;

QMargins frameOf(const QWidget *w)
{
    if (const QWindow *handle = w->windowHandle(); handle && !handle->frameMargins().isNull())
        return handle->frameMargins();
    // Not framed yet: the frame of another window, as the window manager
    // will draw much the same around this one.
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        const QWindow *handle = other->windowHandle();
        if (other != w && other->isVisible() && handle && !handle->frameMargins().isNull())
            return handle->frameMargins();
    }
    return {};
}

QRect availableFor(const QWidget *w)
{
    const QWidget *parent = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    QScreen *screen = parent && parent->isVisible() ? parent->screen() : w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

class Filter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Resize && type != QEvent::Move)
            || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!isFitted(w))
            return false;
        if (type == QEvent::Show) {
            if (event->spontaneous())
                return false;
            // Before the toolkit places it (a dialog centres itself over its
            // parent with the size it has now).
            fit(w, false);
            if (!m_shown.contains(w))
                connect(w, &QObject::destroyed, this, [this, w] { m_shown.remove(w); });
            m_shown[w].start();
            schedule(w);
        } else if (w->isVisible()) {
            const auto shown = m_shown.constFind(w);
            const bool placing = shown != m_shown.cend() && shown->elapsed() < placingMs;
            // A window that grows later (a run's log, a generated text) is
            // moved in too; one the user moved is left where it was put.
            if (type == QEvent::Resize)
                m_grown.insert(w);
            if (placing || type == QEvent::Resize)
                schedule(w);
        }
        return false;
    }

private:
    void schedule(QWidget *w)
    {
        if (m_pending.contains(w))
            return;
        m_pending.insert(w);
        QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(w), key = w] {
            m_pending.remove(key);
            const bool grown = m_grown.remove(key);
            if (!window || !window->isVisible() || !isFitted(window))
                return;
            const auto shown = m_shown.constFind(key);
            fit(window, grown || (shown != m_shown.cend() && shown->elapsed() < placingMs));
        });
    }

    static void fit(QWidget *w, bool place)
    {
        const QRect available = availableFor(w);
        if (!available.isValid())
            return;
        const QRect client = w->geometry();
        const QRect target = fitted(client, frameOf(w), available, w->minimumSize());
        if (place && target != client)
            w->setGeometry(target);
        else if (target.size() != client.size())
            w->resize(target.size());
    }

    QHash<QWidget *, QElapsedTimer> m_shown;
    QSet<QWidget *> m_pending;
    QSet<QWidget *> m_grown;
};

} // namespace

void setPlacingTimeForTesting(int ms) { placingMs = ms; }

void install()
{
    static QPointer<Filter> filter;
    if (filter)
        return;
    filter = new Filter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace WindowFit
