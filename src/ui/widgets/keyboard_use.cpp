/*
 * Watches the input events of the whole application to remember whether the last one was a key or
 * a pointer press, and draws a ring around the control that gets the focus after a key. The filter
 * holds that one flag and a single ring widget, which moves from control to control and listens to
 * its current target to stay in place. The same filter turns Enter and Return on a focused button
 * into a click. install() must run once the application object exists.
 */
#include "ui/widgets/keyboard_use.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <cstdlib>

namespace KeyboardUse {

namespace {

constexpr int kGap = 2; // between the control and the ring
constexpr int kPen = 2;
constexpr int kRoundUpTo = 48; // square buttons this small are round here

// Drawn over the control's parent around the control; lets every click through.
class FocusRing final : public QWidget
{
public:
    FocusRing()
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    QWidget *target() const { return m_target; }

    // Moves the ring to another control, or hides it for null. The filter on the old target is
    // removed first, so the ring hears only the control it surrounds; the same target again merely
    // places it anew.
    void follow(QWidget *target)
    {
        if (m_target == target) {
            place();
            return;
        }
        if (m_target)
            m_target->removeEventFilter(this);
        m_target = target;
        if (!target || !target->parentWidget()) {
            hide();
            return;
        }
        target->installEventFilter(this);
        place();
    }

    void drop() { follow(nullptr); }

protected:
    // The target's events are only observed, never swallowed. A change of its stacking order
    // matters too, since the target could then cover the ring.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_target) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
            case QEvent::ZOrderChange:
                place();
                break;
            default:
                break;
            }
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!m_target)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_target->palette().color(QPalette::Highlight), kPen));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so the path lies half a pen width (1 pixel) inside and
        // the stroke is not cut off.
        const QRectF r = QRectF(rect()).adjusted(kPen / 2.0, kPen / 2.0, -kPen / 2.0, -kPen / 2.0);
        if (m_round)
            p.drawEllipse(r);
        else
            p.drawRoundedRect(r, 6, 6);
    }

private:
    void place()
    {
        QWidget *parent = m_target ? m_target->parentWidget() : nullptr;
        if (!parent || !m_target->isVisible()) {
            hide();
            return;
        }
        // The ring must be a sibling of the control to lie around it. setParent() also hides a
        // widget, so show() below is needed even if the ring was visible.
        if (parentWidget() != parent)
            setParent(parent);
        const RingShape shape = ringShape(m_target->geometry());
        m_round = shape.round;
        // Where the ring would be cut off (a control as wide as its drawer or
        // its scroll area), it is drawn along the edge that still shows.
        setGeometry(shape.rect.intersected(shownPart(parent)));
        raise();
        show();
        update();
    }

    // The part of w its ancestors let show, in w's coordinates.
    static QRect shownPart(const QWidget *w)
    {
        QRect shown = w->rect();
        QPoint offset;
        // Each step moves the ancestor's rectangle into w's coordinates and intersects. For a w
        // 200 wide at x 10 in a window 100 wide, the window covers -10 to 89, so 0 to 89 remains.
        for (const QWidget *p = w; p && !p->isWindow(); p = p->parentWidget()) {
            offset += p->pos();
            shown &= p->parentWidget()->rect().translated(-offset);
        }
        return shown;
    }

    QPointer<QWidget> m_target;
    bool m_round = false;
};

// Lives on the application object, so it sees each event before its receiver does. The flag starts
// false: focus given before any key press shows no ring.
class Filter final : public QObject
{
public:
    explicit Filter(QObject *parent)
        : QObject(parent)
    {
        connect(
            qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusMoved(now); });
    }

    QWidget *shownRing() const { return m_ring && m_ring->isVisible() ? m_ring.data() : nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            m_byKeyboard = true;
            auto *key = static_cast<QKeyEvent *>(event);
            // One key press can pass here several times, for the window and for each widget it
            // travels through; only the pass for the focus widget counts. pressesButton() has
            // checked that this widget is a button, which makes the cast valid. Returning true
            // keeps the key from also pressing a dialog's default button.
            if (watched == QApplication::focusWidget() && pressesButton(key)) {
                static_cast<QAbstractButton *>(watched)->animateClick();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            m_byKeyboard = false;
            if (m_ring)
                m_ring->drop();
            break;
        default:
            break;
        }
        return false;
    }

private:
    static bool pressesButton(const QKeyEvent *key)
    {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // The Enter key of the number pad carries the keypad modifier, so that one is let through;
        // Ctrl+Return and the like are not, nor are repeats of a held key.
        if (key->isAutoRepeat() || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        QWidget *focus = QApplication::focusWidget();
        const bool button = qobject_cast<QPushButton *>(focus) || qobject_cast<QToolButton *>(focus);
        return button && focus->isEnabled() && focus->isVisible();
    }

    void focusMoved(QWidget *now)
    {
        if (!m_byKeyboard || !now || now->isWindow()) {
            if (m_ring)
                m_ring->drop();
            return;
        }
        // The ring is a child of the control's parent and is deleted along with it. The QPointer
        // then reads null and a new ring is made.
        if (!m_ring)
            m_ring = new FocusRing;
        m_ring->follow(now);
    }

    bool m_byKeyboard = false;
    QPointer<FocusRing> m_ring;
};

QPointer<Filter> g_filter;

} // namespace

// A control of 40 by 40 at (10, 10) gets a ring of 48 by 48 at (6, 6), 4 pixels out on each side,
// and a round one. A control of 100 by 32 gets a rounded rectangle.
RingShape ringShape(const QRect &control)
{
    const QRect around = control.adjusted(-kGap - kPen, -kGap - kPen, kGap + kPen, kGap + kPen);
    const bool round = std::abs(control.width() - control.height()) <= 2 && control.width() <= kRoundUpTo;
    return { around, round };
}

void install()
{
    if (g_filter)
        return;
    // The application owns the filter, and the QPointer turns null when it goes, so a further call
    // installs nothing twice.
    g_filter = new Filter(qApp);
    qApp->installEventFilter(g_filter);
}

QWidget *shownRing() { return g_filter ? g_filter->shownRing() : nullptr; }

// Read-only fields do not count, and a null pointer gives false, as each cast then yields null.
bool takesTyping(const QWidget *w)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return !spin->isReadOnly();
    return false;
}

} // namespace KeyboardUse
