/*
 * Sizes a scroll area to its content and keeps a margin beside the vertical scroll bar while that
 * bar shows. The bar's own show and hide events drive the margin, through an event filter the area
 * installs on it.
 */
#include "ui/widgets/form_scroll_area.h"

#include <QEvent>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

FormScrollArea::FormScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The bar shows and hides as the content grows and shrinks, and as the
    // area is resized.
    verticalScrollBar()->installEventFilter(this);
}

bool FormScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        keepGapBeforeBar();
    return QScrollArea::eventFilter(watched, event);
}

void FormScrollArea::keepGapBeforeBar()
{
    const int right = verticalScrollBar()->isVisibleTo(this) ? BarGap : 0;
    // Setting margins lays the viewport out again, so it is done only on a real change.
    if (viewportMargins().right() != right)
        setViewportMargins(0, 0, right, 0);
}

QSize FormScrollArea::sizeHint() const
{
    QSize hint = QScrollArea::sizeHint();
    if (const QWidget *content = widget()) {
        const int whole = content->sizeHint().height() + 2 * frameWidth();
        // On a screen with 1000 usable pixels the area asks for at most 750, unless the base hint
        // is already higher.
        const int room = screen() ? screen()->availableGeometry().height() * 3 / 4 : whole;
        hint.setHeight(std::max(hint.height(), std::min(whole, room)));
    }
    return hint;
}
