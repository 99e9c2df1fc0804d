#pragma once

#include <QList>
#include <QSize>
#include <QStringList>

class QWidget;

// What a user would find squashed, cut, covered or misplaced in a shown
// widget tree. One line per fault, naming the widget by its object names up
// to the window:
// - a scroll area (a page, a card's body) smaller than a third of its window
//   while its content needs more;
// - a laid-out widget below its layout's minimum while its window is not;
// - text cut: a label, a button, a check box or radio button, a tab, a table
//   header or a table cell narrower (or lower) than its text, or a table
//   scrolled sideways though its columns' contents would fit;
// - two widgets of one layout drawn over each other;
// - a window (a dialog, the main window) that cannot shrink to fit an
//   800 x 600 screen;
// - a dialog with an editor or a list and a band of nothing across it;
// - a dimming layer over the window with no dialog over it in the picture
//   (shownWith: the other windows the picture shows);
// - a widget drawn over an input the user types into;
// - a short text floating mid-height in a far taller box;
// - in the dark theme, a page lighter than the theme's background;
// - the focus ring around no focused control, a dialog's default button on
//   a button that does not answer it, or on a confirmation's destructive
//   answer;
// - a framed box with a side whose edge does not show (a line lost on a
//   half pixel at a fractional scale); a divider drawn in the full text
//   colour;
// - a field of a scrolling form that touches the form's scroll bar; a
//   scroll area whose bottom edge cuts a text at the end of its scroll;
// - a button or a combo box with a bevelled face (a vertical gradient);
// - a control (a field, a text editor, a spin or combo box, a plain button,
//   a check box) whose edge stands less than 3:1 off what is around it; a
//   scroll bar's thumb less than 3:1 off its track, a switch's track less
//   than 3:1 off its ground; a grey divider as strong as that, or one that
//   hardly shows;
// - a row of a list or table drawn in a colour of its own (a log's warning
//   line) less than 4.5:1 off its ground;
// - a filled push button in a shade of the primary colour other than the
//   primary, or with a corner unlike the style's own push button's;
// - a dialog's title of another size than the run's first dialog title, or
//   no larger than a section heading of its dialog;
// - in a German picture, a text of the interface in its English, or a
//   sentence written in English (a literal that bypassed the translations).
QStringList layoutFaults(QWidget *root, const QList<QWidget *> &shownWith = {});

// Starts the run's dialog titles afresh: the next title checked sets the size.
void forgetDialogTitles();

// The room a window has on the smallest screen, less a title bar and frame.
inline constexpr QSize kSmallScreenRoom { 796, 560 };
