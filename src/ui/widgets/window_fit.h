#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Every dialog and every window of the program opens inside the free area of
// its screen (the screen less its panels), title bar included: one filter on
// the application sees each window as it is shown and when it grows, so no
// dialog needs code of its own for small screens. A window whose content
// cannot shrink that far keeps its minimum (its layout scrolls where it can).
// Only the program's own windows are touched: its dialogs and the windows
// named with own(). A window the toolkit makes for itself is left where it
// is put: the tray icon's lives inside the tray's socket, in the socket's
// coordinates, and moved "into the screen" it leaves the socket.
namespace WindowFit {

// The client geometry of a window at client, with the window manager's frame
// around it, moved and shrunk (not below minimum) so that the whole frame
// lies inside available. Keeps the title bar reachable when both cannot hold.
QRect fitted(const QRect &client, const QMargins &frame, const QRect &available, const QSize &minimum);

// Starts keeping windows on their screens; once per application.
void install();

// Names a window that is not a dialog as one of the program's own.
void own(QWidget *window);

// For a short while after a window is shown the window manager frames and
// places it; its place is corrected until then, never after (a window the
// user drags half off the screen stays there).
inline constexpr int PlacingMs = 1500;

// Test hook: that while, PlacingMs unless set.
void setPlacingTimeForTesting(int ms);

} // namespace WindowFit
