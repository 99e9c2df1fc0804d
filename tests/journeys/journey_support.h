#pragma once

// What the journeys share: finding what a user can see, clicking it, and
// reading the pixels of the real window.

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QDialog;
class QLineEdit;

namespace Journey {

void forEachWindow(const std::function<void(QWidget *)> &visit);
// A visible top-level window (a dialog, say) with that object name, or of that class.
QWidget *window(const QString &objectName);
template <class T> T *window()
{
    T *found = nullptr;
    forEachWindow([&found](QWidget *w) {
        if (auto *t = qobject_cast<T *>(w))
            found = t;
    });
    return found;
}

// The first visible descendant of root with that object name.
template <class T> T *visible(QWidget *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    for (T *w : root->findChildren<T *>(objectName)) {
        if (w->isVisible())
            return w;
    }
    return nullptr;
}

// A visible dialog, the one holding a visible child of that name when one is given.
QDialog *openDialog(const QString &childName = {});
// The visible line edit below root that is labelled with that name.
QLineEdit *field(QWidget *root, const QString &accessibleName);

// Why a user could not see or use w: hidden, smaller than its size hint
// (a label: than its text needs), not wholly on screen inside its window and
// scroll areas, or reaching beyond the screen's free area. Empty when it is fine.
QString whyNotUsable(const QWidget *w);
// Why a window is not wholly inside its screen's free area, title bar and
// frame included. Empty when it is.
QString whyOffScreen(const QWidget *window);

// Brings w into view inside the scroll areas around it, as the user's wheel
// would, then clicks its middle.
void click(QWidget *w);

// The window as the X server shows it.
QImage screenOf(QWidget *window);
// Pixels in rect (window coordinates) that stand out from the rect's most
// common colour by more than contrast grey levels: text, a line of a formula.
int inkIn(const QImage &screen, const QRect &rect, int contrast = 60);
// The most common colour in rect (window coordinates): the ground there.
QColor groundIn(const QImage &screen, const QRect &rect);
// How plainly a line shows between the two points: along the way, the pixel
// that differs most from both ends (in grey levels or a colour channel).
int edgeBetween(const QImage &screen, QPoint outside, QPoint inside);
// A widget's rect in its window's coordinates.
QRect inWindow(const QWidget *w);

// Where the X server shows a window, in screen coordinates, and where its
// parent window is (an embedded window's parent is its socket), as xwininfo
// reads them; invalid when xwininfo cannot tell.
struct XPlacement {
    QRect window;
    QRect parent;
};
XPlacement xPlacement(quintptr windowId);
// Presses and releases the left button at a point of the screen through the
// X server (XTest), as the user's mouse does: the click goes to whatever is
// shown there, a window embedded in another program's (the tray's) too.
// False when the server cannot be driven so.
bool clickOnScreen(QPoint global);
// The screen as the X server shows it, in rect.
QImage screenArea(const QRect &rect);

} // namespace Journey
