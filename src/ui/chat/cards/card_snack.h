#pragma once

#include <QString>

class QWidget;

// The short notices of the cards and dialogs: the program's snack bar at the
// foot of the window that holds the anchor. A duration of 0 keeps the notice
// until its "OK" is clicked.
namespace CardSnack {

enum class Tone { plain, success, warning, failure };

void show(QWidget *anchor, const QString &text, Tone tone = Tone::plain, int milliseconds = 2000);

} // namespace CardSnack
