#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

// The program's own line icons, drawn from small vector shapes in one colour.
namespace AppIcons {

enum class Glyph {
    Menu, Back, Refresh, Bug, Receipt, Analytics, Lightbulb, CloudDone, CloudOff,
    Person, Robot, Build, BuildCircle, Copy, Download, Psychology, Filter, Extension, Stop, Clock,
    Search, OpenInFull, ExpandMore, ExpandLess, Warning, Info, ThemeAuto, ThemeLight, ThemeDark,
    Logout, Settings, Skills, Workflows, About, AutoAwesome, Close, Chat, Globe, Check,
};

QIcon icon(Glyph glyph, const QColor &color);
QPixmap pixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);
void paint(QPainter *painter, const QRectF &rect, Glyph glyph, const QColor &color);

} // namespace AppIcons
