/*
 * Finds the widgets a user could see, tells why one cannot be used, clicks it and measures pixels
 * of the real screen. Widget searches rest on visibility, and the checks answer with an empty
 * string for success, so a test can compare with QString() and print the reason otherwise. The
 * pixel helpers work on an image from screenOf and on rects such as inWindow returns. Placement
 * and real pointer clicks go round Qt, through the xwininfo program and a separate X connection.
 */
#include "journey_support.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <QScrollArea>
#include <QTest>
#include <QProcess>
#include <QRegularExpression>
#include <QWindow>

#include <dlfcn.h>

namespace Journey {

namespace {

// One xwininfo line's number ("  Absolute upper-left X:  1376").
int xwininfoValue(const QString &text, const QString &label)
{
    // The label is escaped because it is literal text, and the minus sign is allowed for windows
    // that start left of or above the screen.
    const QRegularExpression line(QRegularExpression::escape(label) + QStringLiteral(":\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = line.match(text);
    // As a width or height, -1 makes the resulting QRect invalid, which callers can test for.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Runs xwininfo twice, first for the parent's id and then for the geometry. Either run failing, or
// taking over 5 s, gives a null rect; parentId is left untouched if the first one fails.
QRect xwininfoRect(const QString &id, QString *parentId)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), { QStringLiteral("-children"), QStringLiteral("-id"), id });
    if (!info.waitForFinished(5000) || info.exitCode() != 0)
        return {};
    const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
    if (parentId) {
        const QRegularExpressionMatch parent
            = QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-fA-F]+)")).match(text);
        *parentId = parent.hasMatch() ? parent.captured(1) : QString();
    }
    QProcess geometry;
    geometry.start(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
    if (!geometry.waitForFinished(5000) || geometry.exitCode() != 0)
        return {};
    const QString g = QString::fromLocal8Bit(geometry.readAllStandardOutput());
    return QRect(xwininfoValue(g, QStringLiteral("Absolute upper-left X")),
        xwininfoValue(g, QStringLiteral("Absolute upper-left Y")), xwininfoValue(g, QStringLiteral("Width")),
        xwininfoValue(g, QStringLiteral("Height")));
}

} // namespace

XPlacement xPlacement(quintptr windowId)
{
    XPlacement placement;
    QString parent;
    // The id is passed in hexadecimal: 4194311 becomes 0x400007.
    placement.window = xwininfoRect(QStringLiteral("0x") + QString::number(windowId, 16), &parent);
    // With no parent id the parent rect stays null, so its isValid() is false.
    if (!parent.isEmpty())
        placement.parent = xwininfoRect(parent, nullptr);
    return placement;
}

bool clickOnScreen(QPoint global)
{
    // Loaded, not linked: the library is there wherever an X server runs,
    // and only this test drives the pointer.
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void *xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xtest)
        return false;
    using OpenDisplay = void *(*)(const char *);
    using CloseDisplay = int (*)(void *);
    using Flush = int (*)(void *);
    using FakeMotion = int (*)(void *, int, int, int, unsigned long);
    using FakeButton = int (*)(void *, unsigned int, int, unsigned long);
    // dlsym returns bare addresses, so the signatures declared above must match the libraries'
    // own.
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto sync = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    auto motion = reinterpret_cast<FakeMotion>(dlsym(xtest, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<FakeButton>(dlsym(xtest, "XTestFakeButtonEvent"));
    if (!open || !close || !sync || !motion || !button)
        return false;
    // A null name makes Xlib take the display from the DISPLAY variable.
    void *display = open(nullptr);
    if (!display)
        return false;
    // Screen -1 means the one the pointer is on. Button 1 is then pressed (1) and released (0),
    // each without delay, and the chain stops at the first call that fails.
    const bool sent = motion(display, -1, global.x(), global.y(), 0) && button(display, 1, 1, 0)
        && button(display, 1, 0, 0);
    // Xlib buffers requests, and the flush sends them. It does not wait for the click to be
    // handled, so callers have to wait for its effect.
    sync(display);
    close(display);
    return sent;
}

QImage screenArea(const QRect &rect)
{
    QApplication::processEvents();
    // Window 0 stands for the whole screen, so what other programs show in rect is grabbed too.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void forEachWindow(const std::function<void(QWidget *)> &visit)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            visit(w);
    }
}

// The search runs on after a match, so of several fitting dialogs the last one visited is
// returned.
QDialog *openDialog(const QString &childName)
{
    QDialog *found = nullptr;
    forEachWindow([&](QWidget *w) {
        auto *d = qobject_cast<QDialog *>(w);
        if (d && (childName.isEmpty() || visible<QWidget>(d, childName)))
            found = d;
    });
    return found;
}

// Root must not be null here, unlike in visible().
QLineEdit *field(QWidget *root, const QString &accessibleName)
{
    for (QLineEdit *edit : root->findChildren<QLineEdit *>()) {
        if (edit->isVisible() && edit->accessibleName() == accessibleName)
            return edit;
    }
    return nullptr;
}

QWidget *window(const QString &objectName)
{
    QWidget *found = nullptr;
    forEachWindow([&](QWidget *w) {
        if (w->objectName() == objectName)
            found = w;
    });
    return found;
}

// The checks run from the plainest cause to the subtlest, and the first that fails is the one
// reported.
QString whyNotUsable(const QWidget *w)
{
    if (!w)
        return QStringLiteral("missing");
    const QString name
        = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (!w->isVisible())
        return name + QStringLiteral(" is hidden");
    QSize need = w->sizeHint().expandedTo(w->minimumSize());
    // A wrapped label's height depends on its width, so the need is worked out for the width it
    // has now.
    if (auto *label = qobject_cast<const QLabel *>(w); label && label->wordWrap())
        need = QSize(label->minimumSizeHint().width(), label->heightForWidth(w->width()));
    // One pixel short is tolerated: for a need of 100, a width of 99 passes and 98 does not.
    if (w->width() + 1 < need.width() || w->height() + 1 < need.height())
        return QStringLiteral("%1 is %2x%3, needs %4x%5")
            .arg(name)
            .arg(w->width())
            .arg(w->height())
            .arg(need.width())
            .arg(need.height());
    // Clipped by a parent (a scroll area's viewport, the window's edge).
    const QRect shown = w->visibleRegion().boundingRect();
    // Only the bounding rect is compared, so a part hidden in the middle of the widget is not
    // reported.
    if (shown != w->rect())
        return QStringLiteral("%1 shows only %2,%3 %4x%5 of %6x%7")
            .arg(name)
            .arg(shown.x())
            .arg(shown.y())
            .arg(shown.width())
            .arg(shown.height())
            .arg(w->width())
            .arg(w->height());
    // Beyond the screen: the window reaches past its edge.
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QRect available = w->screen()->availableGeometry();
    if (!available.contains(global))
        return QStringLiteral("%1 at %2,%3 %4x%5 is beyond the screen's %6x%7")
            .arg(name)
            .arg(global.x())
            .arg(global.y())
            .arg(global.width())
            .arg(global.height())
            .arg(available.width())
            .arg(available.height());
    return {};
}

QString whyOffScreen(const QWidget *window)
{
    if (!window)
        return QStringLiteral("missing");
    const QRect frame = window->frameGeometry();
    const QRect available = window->screen()->availableGeometry();
    if (available.contains(frame))
        return {};
    return QStringLiteral("%1 at %2,%3 %4x%5 (frame) is beyond the screen's free %6,%7 %8x%9")
        .arg(window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                            : window->objectName())
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(available.x())
        .arg(available.y())
        .arg(available.width())
        .arg(available.height());
}

void click(QWidget *w)
{
    // Goes through all the ancestors, innermost first, so nested scroll areas each bring w into
    // view.
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(p))
            scroll->ensureWidgetVisible(w, 0, 0);
    }
    // Lets the scrolling and layout take effect before the click. The click itself is delivered to
    // w by QTest, not through the X server as in clickOnScreen.
    QApplication::processEvents();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

QImage screenOf(QWidget *window)
{
    // Any widget may be passed: the whole top-level window is grabbed, so the image matches
    // inWindow's coordinates.
    window = window->window();
    QApplication::processEvents();
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Takes two passes: the first finds the most common colour, the second counts pixels whose grey
// level is further from it than contrast. On white (255) with contrast 60, grey 194 counts and 195
// does not. A rect outside the image gives 0.
int inkIn(const QImage &screen, const QRect &rect, int contrast)
{
    const QRect r = rect.intersected(screen.rect());
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[screen.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            ink += std::abs(qGray(screen.pixel(x, y)) - qGray(background)) > contrast ? 1 : 0;
    }
    return ink;
}

// Exact colours are counted, so each shade of a gradient stands for itself. A rect wholly outside
// the image gives black, which a check for a dark ground would accept.
QColor groundIn(const QImage &screen, const QRect &rect)
{
    const QRect r = rect.intersected(screen.rect());
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[screen.pixel(x, y)];
    }
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    return QColor::fromRgb(ground);
}

// The channels are compared besides the grey level because colours can be close in grey: pure red
// (87) and pure blue (39) differ by 48 there, but by 255 in red.
static int distance(QRgb a, QRgb b)
{
    return std::max({ std::abs(qGray(a) - qGray(b)), std::abs(qRed(a) - qRed(b)),
        std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

// Both points must lie inside the image. Taking the smaller distance to the two ends makes a bare
// step between two grounds score 0, while a line of its own colour scores: between greys 255 and
// 240, a line of 180 gives min(75, 60) = 60.
int edgeBetween(const QImage &screen, QPoint outside, QPoint inside)
{
    const QRgb from = screen.pixel(outside);
    const QRgb to = screen.pixel(inside);
    // The longer axis sets the count, so no pixel along it is skipped: from (100,50) to (100,58)
    // nine points are read.
    const int steps = std::max(std::abs(inside.x() - outside.x()), std::abs(inside.y() - outside.y()));
    int edge = 0;
    for (int i = 0; i <= steps; ++i) {
        // The max keeps the division valid when both points are the same.
        const QPoint p = outside + (inside - outside) * i / std::max(1, steps);
        const QRgb c = screen.pixel(p);
        edge = std::max(edge, std::min(distance(c, from), distance(c, to)));
    }
    return edge;
}

QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

} // namespace Journey
