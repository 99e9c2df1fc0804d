#pragma once

#include <QColor>
#include <QMargins>
#include <QSize>
#include <QString>

#include <functional>

class QDialog;
class QFrame;
class QPushButton;
class QRect;
class QLabel;
class QToolButton;
class QWidget;

// Little widgets several screens make the same way.
namespace SmallWidgets {

// A label in the bold weight of its font.
QLabel *boldLabel(const QString &text, QWidget *parent);
// The margins between a dialog's edges and its content, the same in every
// dialog (the program's style gives them to a dialog's own layout).
QMargins dialogMargins();
// Makes button the one its dialog rings as its default and presses on
// Enter: the dialog's answer (its close or accept button). The dialog's
// other push buttons then press only while focused, and taking the focus no
// longer makes them the default. Call it once the dialog's buttons exist.
void makeDefault(QPushButton *button);
// A dialog's title, the one title look of every dialog: bold, a third larger
// than its font, above the dialog's section headings. It carries the
// property "dialogTitle".
QLabel *titleLabel(const QString &text, QWidget *parent);
// Gives a label made another way (rich text, elided) the title look.
void makeTitle(QLabel *label);
// A flat button showing one glyph, with a tool tip and an object name.
QToolButton *glyphButton(
    const QString &glyph, const QString &toolTip, const QString &objectName, QWidget *parent);
// A flat button showing one icon of the set ("filled/menu"), in the text
// colour of the theme, or in a fixed colour.
QToolButton *iconButton(
    const QString &icon, const QString &toolTip, const QString &objectName, QWidget *parent);
QToolButton *iconButton(const QString &icon, const QColor &color, const QString &toolTip,
    const QString &objectName, QWidget *parent);
// A flat close button: the drawn cross in the text colour, "Close" as tool tip
// unless another is given.
QToolButton *closeButton(const QString &objectName, QWidget *parent, const QString &toolTip = QString());
// A dialog's app bar: a close button, then its title. The button is handed
// back through close.
QFrame *closeTitleBar(const QString &title, const QString &closeName, QWidget *parent, QToolButton **close);
// Places a dialog over its parent's window: filling the window when it is
// narrower than narrowBelow, otherwise at wideSize(window area), centred.
// Does nothing without a parent window; true when it filled the window.
bool placeOverWindow(
    QDialog *dialog, int narrowBelow, const std::function<QSize(const QRect &area)> &wideSize);
// A dialog with an app bar when narrow and a header when wide: shows the one
// that fits and sets the margins of the column holding the header.
void showNarrowOrWideFrame(bool narrow, QWidget *appBar, QWidget *header);
// A flat delete button with a drawn trash icon in the delete red (an emoji
// would keep its own colours); disabled, the icon greys out.
QToolButton *deleteButton(const QString &toolTip, const QString &objectName, QWidget *parent);
// The red of delete actions.
QColor deleteRed();
// The red of error messages under fields: a lighter one on the dark ground,
// where the light theme's reads at under 4:1.
QColor errorText(const QWidget *widget);

} // namespace SmallWidgets
