#pragma once

#include <QString>

#include <functional>

class QPalette;
class QWidget;

// Putting a theme's palette in place across every open window.
namespace ThemePalette {

// Makes palette the application's palette and has every widget of every
// window take it on. The toolkit itself skips the widgets under a style sheet
// when it hands a new palette down (they keep the one they had), and it
// re-reads widgets in no particular order, so a child can take its parent's
// old colours: here each window is re-read from the top down, once. Style
// sheets that read palette(...) colours are set again, as they read them only
// when set.
void apply(const QPalette &palette);

// Whether the theme in use for the widget is a dark one.
bool isDark(const QWidget *widget);

// Runs apply now and again whenever the widget's palette changes: for
// pictures and style sheets made from the palette's colours, which do not
// follow a new palette by themselves. One rule per widget and name.
void follow(QWidget *widget, std::function<void()> apply, const QString &name = QString());

} // namespace ThemePalette
