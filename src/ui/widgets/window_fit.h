#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// Every top-level window and dialog opens inside the free area of its screen
// (the screen less its panels), title bar included: one filter on the
// application sees each window as it is shown and when it grows, so no
// dialog needs code of its own for small screens. A window whose content
// cannot shrink that far keeps its minimum (its layout scrolls where it can).
namespace WindowFit {

// The client geometry of a window at client, with the window manager's frame
// around it, moved and shrunk (not below minimum) so that the whole frame
// lies inside available. Keeps the title bar reachable when both cannot hold.
QRect fitted(const QRect &client, const QMargins &frame, const QRect &available, const QSize &minimum);

// Starts keeping windows on their screens; once per application.
void install();

} // namespace WindowFit
