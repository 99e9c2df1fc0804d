#pragma once

#include <QRect>

class QWidget;

// What a keyboard user needs from every window, in one filter on the
// application: the control the focus moved to by a key shows a ring around
// it (a click shows none, as the focus is where the pointer is), whatever
// its style sheet draws; and Enter or Return presses a focused push or tool
// button as Space does (the toolkit presses only a dialog's default button).
namespace KeyboardUse {

// Starts it; once per application.
void install();

// The ring's place around a control (its geometry in its parent): round for
// a small square button, else a rounded rectangle.
struct RingShape {
    QRect rect;
    bool round = false;
};
RingShape ringShape(const QRect &control);

// The ring shown now, for checks; none while no control shows one.
QWidget *shownRing();

// A control the user types into: an editable line, text or spin box.
bool takesTyping(const QWidget *w);

} // namespace KeyboardUse
