#pragma once

#include "ui/widgets/snack_bar.h"

#include <QString>

class QWidget;

// A short message at the bottom of host's window that goes away by itself;
// its colour says what kind of outcome it reports. A SnackBar: a new one
// replaces the last.
void showSnackBar(
    QWidget *host, const QString &text, SnackBar::Kind kind = SnackBar::Kind::plain, int ms = 4000);

// A small result dialog: a green check or a red error icon before the title,
// the message as selectable monospaced text, one "OK". Opened, not run.
void showResultDialog(QWidget *parent, bool success, const QString &title, const QString &message);
