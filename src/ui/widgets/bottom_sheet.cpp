/*
 * Lays a sheet over the whole of the anchor's window as a child widget, with a panel at its foot
 * that holds the caller's content. Every size goes through place(), which open(), a resize of the
 * window and a drag of the handle call. The last two arrive through one event filter, set on both
 * the window and the handle. Each way of closing ends in close(), after which the sheet deletes
 * itself.
 */
#include "ui/widgets/bottom_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

BottomSheet::BottomSheet(QWidget *anchor, QWidget *content, Sizing sizing)
    : QWidget(anchor->window())
    , m_sizing(sizing)
    , m_fraction(sizing.initial)
    , m_content(content)
{
    setObjectName(QStringLiteral("bottomSheet"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setAutoFillBackground(true);
    m_panel->setStyleSheet(QStringLiteral("#bottomSheetPanel { background: palette(window); "
                                          "border-top-left-radius: 20px; border-top-right-radius: 20px; }"));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(0);
    m_handle = new QWidget(m_panel);
    m_handle->setObjectName(QStringLiteral("dragHandle"));
    m_handle->setFixedHeight(18);
    m_handle->setCursor(Qt::SizeVerCursor);
    m_handle->installEventFilter(this);
    auto *handleRow = new QHBoxLayout(m_handle);
    handleRow->setContentsMargins(0, 6, 0, 6);
    auto *bar = new QFrame(m_handle);
    bar->setFixedSize(36, 4);
    bar->setStyleSheet(QStringLiteral("background: palette(mid); border-radius: 2px;"));
    handleRow->addWidget(bar, 0, Qt::AlignCenter);
    layout->addWidget(m_handle);
    // The panel takes the content as its child, so the content is destroyed along with the sheet.
    content->setParent(m_panel);
    layout->addWidget(content, 1);
    parentWidget()->installEventFilter(this);
    hide();
}

void BottomSheet::open()
{
    // Resizes are ignored while the sheet is hidden, so its geometry is worked out afresh before
    // it shows.
    place();
    show();
    raise();
    // Without the focus, Escape would not reach keyPressEvent().
    setFocus();
}

void BottomSheet::dismiss() { close(true); }

void BottomSheet::finish() { close(false); }

void BottomSheet::close(bool notify)
{
    // A second call does nothing, even one made from a slot of dismissed(), so the signal goes out
    // at most once.
    if (m_closed)
        return;
    m_closed = true;
    // Deletion waits for the event loop; until then a lookup by object name no longer finds this
    // sheet.
    setObjectName(QString());
    hide();
    if (notify)
        Q_EMIT dismissed();
    deleteLater();
}

void BottomSheet::place()
{
    const QWidget *window = parentWidget();
    setGeometry(0, 0, window->width(), window->height());
    // In a window 800 high, a fraction of 0.8 gives a panel of 640 with its top at 160.
    int height = int(window->height() * m_fraction);
    if (m_sizing.fitContent) {
        // Content that asks for 300 gets 300 + 18 + 12 = 330, where the 12 covers the layout's top
        // margin of 6.
        const int wanted = m_content->sizeHint().height() + m_handle->height() + 12;
        height = qMin(wanted, int(window->height() * m_sizing.maximum));
    }
    m_panel->setGeometry(0, window->height() - height, window->width(), height);
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    if (watched == m_handle && m_sizing.draggable && !m_sizing.fitContent) {
        const QWidget *window = parentWidget();
        // Only read as a mouse event in the mouse cases below.
        const auto mouse = [event] { return static_cast<QMouseEvent *>(event); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_dragStartY = int(mouse()->globalPosition().y());
            m_dragStartFraction = m_fraction;
            return true;
        case QEvent::MouseMove:
            if (m_dragStartY >= 0 && window->height() > 0) {
                // Global positions are used because the handle moves with the panel. Dragging up
                // 80 in a window 800 high adds 0.1 to the fraction held at the press.
                const double moved = (m_dragStartY - mouse()->globalPosition().y()) / window->height();
                m_fraction = qBound(m_sizing.minimum, m_dragStartFraction + moved, m_sizing.maximum);
                place();
            }
            return true;
        case QEvent::MouseButtonRelease:
            m_dragStartY = -1;
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // Presses that the panel's children leave unhandled arrive here too, hence the test.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
}
