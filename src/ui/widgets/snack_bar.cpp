/*
 * Shows a short message bar at the foot of a window, with an optional subtitle and action button.
 * show finds the frontmost window, retires the bar that current finds, then builds, places and
 * raises a new one. The object name "snackBar" marks the live bar: a retired or dismissed bar
 * loses it at once, so it is no longer found while it waits for deletion. The bar goes by timer,
 * action or replacement, and it filters its window's events to place itself again after a resize.
 */
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/theme_palette.h"

#include "core/material_colors.h"
#include "ui/widgets/keyboard_use.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/message_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

QColor SnackBar::colour(Kind kind)
{
    switch (kind) {
    case SnackBar::Kind::failure:
        return MaterialColors::red800;
    case SnackBar::Kind::refusal:
        return MaterialColors::orange800;
    case SnackBar::Kind::success:
        return MaterialColors::green800;
    case SnackBar::Kind::plain:
        break;
    }
    return MaterialColors::snackBarGrey;
}

// Climbs from the anchor's window to the dialog in front of it, then to the one in front of that,
// until nothing new turns up. The limit of eight steps ends the walk even if two windows were to
// name each other in turn.
QWidget *SnackBar::hostWindow(QWidget *anchor)
{
    QWidget *host = anchor->window();
    // Dialogs over a barrier, then a modal one, each in front of the last.
    for (int depth = 0; depth < 8; ++depth) {
        QWidget *next = MessageDialogs::dialogOver(host);
        if (!next) {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != host && modal->isVisible())
                next = modal;
        }
        if (!next || next == host)
            break;
        host = next;
    }
    return host;
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, Options options)
{
    QWidget *window = hostWindow(anchor);
    if (SnackBar *old = current(anchor))
        old->deleteLater(), old->hide(), old->setObjectName(QString());
    auto *bar = new SnackBar(window, text, std::move(options));
    // Placed before it is shown, so it doesn't first appear somewhere else.
    bar->place();
    // Qualified because the static show overloads of this class hide the inherited one.
    bar->QWidget::show();
    bar->raise();
    return bar;
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, Kind kind, int durationMs)
{
    Options options;
    options.kind = kind;
    options.durationMs = durationMs;
    return show(anchor, text, std::move(options));
}

// The host window can change while a bar is up, for instance when a dialog opens, so the anchor's
// own window is searched as well. Only direct children count, which leaves out bars belonging to
// dialogs nested below that window.
SnackBar *SnackBar::current(QWidget *anchor)
{
    for (QWidget *window : { hostWindow(anchor), anchor->window() }) {
        if (auto *bar = window->findChild<SnackBar *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly))
            return bar;
    }
    return nullptr;
}

SnackBar::SnackBar(QWidget *window, const QString &text, Options options)
    : QFrame(window)
    , m_kind(options.kind)
    , m_action(std::move(options.action))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    // On the dark ground the plain grey is the grey of a bubble: there the
    // bar is darker than the bubbles and edged, so it stands apart.
    const bool darkPlain = m_kind == Kind::plain && ThemePalette::isDark(window);
    setStyleSheet(
        QStringLiteral("SnackBar { background: %1; border-radius: 6px; %2 } QLabel { color: white; }")
            .arg(darkPlain ? MaterialColors::grey900.name() : colour(m_kind).name(),
                darkPlain ? QStringLiteral("border: 1px solid %1;").arg(MaterialColors::grey600.name())
                          : QString()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    if (options.leadingMic) {
        auto *mic = new QLabel(this);
        mic->setPixmap(LineIcons::icon(LineIcons::Kind::micFilled, MaterialColors::red600).pixmap(20, 20));
        row->addWidget(mic);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_text = new QLabel(text, this);
    m_text->setObjectName(QStringLiteral("snackText"));
    m_text->setWordWrap(true);
    // The label's own style sheet wins over the white that the bar's sheet gives its labels.
    if (options.textColor.isValid())
        m_text->setStyleSheet(QStringLiteral("color: %1;").arg(options.textColor.name()));
    texts->addWidget(m_text);
    if (!options.subtitle.isEmpty()) {
        m_subtitle = new QLabel(options.subtitle, this);
        m_subtitle->setObjectName(QStringLiteral("snackSubtitle"));
        m_subtitle->setWordWrap(true);
        QFont small = m_subtitle->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        m_subtitle->setFont(small);
        if (options.subtitleColor.isValid())
            m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(options.subtitleColor.name()));
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    if (!options.actionLabel.isEmpty()) {
        auto *button = new QPushButton(options.actionLabel, this);
        button->setObjectName(QStringLiteral("snackAction"));
        button->setFlat(true);
        button->setStyleSheet(
            QStringLiteral("color: %1; font-weight: bold;").arg(MaterialColors::orange200.name()));
        connect(button, &QPushButton::clicked, this, &SnackBar::triggerAction);
        row->addWidget(button);
    }
    // A child isn't told when its parent is resized, so the bar watches the window itself.
    window->installEventFilter(this);
    // A duration of zero or less sets no timer: the bar stays until it is dismissed or replaced.
    // With the bar as context, the timer does nothing once the bar is gone.
    if (options.durationMs > 0)
        QTimer::singleShot(options.durationMs, this, &SnackBar::dismiss);
}

QString SnackBar::text() const { return m_text->text(); }

QString SnackBar::subtitle() const { return m_subtitle ? m_subtitle->text() : QString(); }

// The action is copied first and run last. By then this bar has lost its name, so an action that
// shows a new bar doesn't find this one, and the copy stays valid even if the action destroys the
// bar.
void SnackBar::triggerAction()
{
    std::function<void()> action = m_action;
    dismiss();
    if (action)
        action();
}

void SnackBar::dismiss()
{
    setObjectName(QString());
    hide();
    // Deletion waits for the event loop, since this can run inside a click of the bar's own
    // button.
    deleteLater();
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The event is passed on rather than consumed, so the window still handles its resize.
    return QFrame::eventFilter(watched, event);
}

namespace {

// The dynamic property that keepClear sets on a panel and clearanceAbove looks for.
const char *const kKeepClear = "keepsClearOfNotices";

} // namespace

void SnackBar::keepClear(QWidget *panel) { panel->setProperty(kKeepClear, true); }

// Gives the highest top edge, in window coordinates, among the widgets rect would cover, or -1 if
// there are none. Candidates are panels marked by keepClear and widgets that take typing. The bar,
// its own children, separate windows and hidden widgets are passed over.
int SnackBar::clearanceAbove(const QRect &rect) const
{
    const QWidget *window = parentWidget();
    int top = -1;
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (w == this || isAncestorOf(w) || w->isWindow() || !w->isVisible())
            continue;
        if (!w->property(kKeepClear).toBool() && !KeyboardUse::takesTyping(w))
            continue;
        // w may be nested at some depth, so its origin is mapped to the window before it is
        // compared with rect.
        const QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
        // Only what sits in the lower half: a field filling the window
        // leaves no room above it anyway.
        if (area.intersects(rect) && area.top() > window->height() / 2)
            top = top < 0 ? area.top() : std::min(top, area.top());
    }
    return top;
}

// Centres the bar 16 px above the window's lower edge, then lifts it clear of what is there. In an
// 800 by 600 window a bar 40 high is 560 wide and starts at (120, 544); a marked panel with its
// top at 500 moves it up to y 452.
void SnackBar::place()
{
    QWidget *window = parentWidget();
    const int width = qMin(560, window->width() - 24);
    // Leaves 12 px on either side in a narrow window, 276 of 300, but doesn't go below 120.
    setFixedWidth(qMax(120, width));
    // The width must be fixed first, as the height of the wrapped text follows from it.
    adjustSize();
    QRect rect(
        (window->width() - this->width()) / 2, window->height() - height() - 16, this->width(), height());
    // Above the fields and panels at the window's foot, not over them.
    for (int tries = 0; tries < 4; ++tries) {
        // A lifted bar may meet another field higher up, so the check is repeated, for at most
        // four moves.
        const int top = clearanceAbove(rect);
        if (top < 0)
            break;
        // QRect's bottom is the last row inside it, hence the extra 1 for a gap of 8 px: with a
        // top of 500 the bar ends at row 491.
        rect.moveBottom(top - 8 - 1);
    }
    move(rect.topLeft());
}
