#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QAbstractButton;
class QLabel;
class QPainter;

// The program's icons: Material Symbols, compiled in from the fetched icon
// set and tinted with the colour they are drawn in.
namespace AppIcons {

enum class Glyph {
    Menu,
    Back,
    Refresh,
    Bug,
    BugFilled,
    Receipt,
    Analytics,
    Lightbulb,
    LightbulbFilled,
    CloudDone,
    CloudOff,
    Person,
    Robot,
    Build,
    BuildCircle,
    Copy,
    Download,
    Psychology,
    Filter,
    Extension,
    Stop,
    Clock,
    Search,
    OpenInFull,
    ExpandMore,
    ExpandLess,
    Warning,
    Info,
    ThemeAuto,
    ThemeLight,
    ThemeDark,
    Logout,
    Settings,
    Skills,
    Workflows,
    About,
    AutoAwesome,
    Close,
    Chat,
    Globe,
    Check,
};

QIcon icon(Glyph glyph, const QColor &color);
QPixmap pixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);
void paint(QPainter *painter, const QRectF &rect, Glyph glyph, const QColor &color);

// Any icon of the set by its resource name, "filled/menu" or "outlined/info";
// a null pixmap for a name the program does not carry.
QPixmap named(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
// Drawn when first shown, at the size shown.
QIcon namedIcon(const QString &name, const QColor &color);
// Draws the named icon centred in rect, as large as fits.
void paintNamed(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color);
bool hasIcon(const QString &name);
// How many pixmaps were drawn from the set so far (a pixmap found in the
// cache is not drawn again).
int renderCount();

// An icon of the set in a colour role of the widget's palette, drawn again
// when the palette changes (the theme is switched).
void setThemedIcon(
    QAbstractButton *button, const QString &name, QPalette::ColorRole role = QPalette::ButtonText);
void setThemedPixmap(
    QLabel *label, const QString &name, int size, QPalette::ColorRole role = QPalette::WindowText);
// A label showing one icon of the set in a fixed colour.
QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent = nullptr);

} // namespace AppIcons
