#pragma once

#include "ui/widgets/snack_bar.h"

#include <QString>

class QWidget;

// The short notices of the cards and dialogs: the program's snack bar at the
// foot of the window that holds the anchor. A duration of 0 keeps the notice
// until its "OK" is clicked.
namespace CardSnack {

void show(QWidget *anchor, const QString &text, SnackBar::Kind kind = SnackBar::Kind::plain,
    int milliseconds = 2000);

} // namespace CardSnack
