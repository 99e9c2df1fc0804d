#pragma once

#include "core/material_colors.h"

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

// Small pieces that the orchestration editor's frame and its sections share.
namespace TaskEditParts {

inline const QColor kAccent = MaterialColors::orange700;
inline const QColor kTeal(0x00, 0x89, 0x7B);

// The accent and the teal as text: deeper shades on the light ground (the
// accent itself reads at 2.6:1 there), lighter ones on the dark, so that
// they read at 4.5:1 on the ground and on a notice's tint.
QColor accentText(const QWidget *widget);
QColor tealText(const QWidget *widget);
// A wrapped label in the placeholder colour.
QLabel *muted(const QString &text, QWidget *parent);
// A framed notice in a light shade of color.
QFrame *box(const QColor &color, QWidget *parent);
QLineEdit *lineEdit(const QString &objectName, const QString &text, QWidget *parent);
// Two decimals.
QString money(double value);

// Widgets made into a window that is already built come last in its focus
// chain: puts everything under root back right after root, in the order
// it was made, so Tab still walks the form from top to bottom.
void chainFocusAfter(QWidget *root);

// Keeps a rebuild from dropping the focus and the cursor: the focused field
// is found again by its name.
struct FocusMemo {
    QString name;
    int cursor = -1;
    static FocusMemo take(QWidget *root);
    void restore(QWidget *root) const;
};

} // namespace TaskEditParts
