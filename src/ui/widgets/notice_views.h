#pragma once

#include <QColor>

#include <QString>

class QWidget;

enum class SnackKind { plain, success, refusal, failure };
// The background of a snack bar of that kind (white text on all of them).
QColor snackColour(SnackKind kind);

// A short message at the bottom of host's window that goes away by itself;
// its colour says what kind of outcome it reports.
void showSnackBar(QWidget *host, const QString &text, SnackKind kind = SnackKind::plain, int ms = 4000);

// A small result dialog: a green check or a red error icon before the title,
// the message as selectable monospaced text, one "OK". Opened, not run.
void showResultDialog(QWidget *parent, bool success, const QString &title, const QString &message);
