#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class QDialog;
class QPushButton;
class QWidget;

// Small alert dialogs, dismissed by a click outside them and awaited without a
// nested event loop. A dialog is deleted only after its answer was read: QCoro resumes the
// awaiting coroutine through a queued call on the dialog, which deleting it on
// close would drop. Object names let tests find and answer them: "alertDialog",
// "confirmDialog", with the buttons "alertOk", "confirmCancel", "confirmAccept".
namespace MessageDialogs {

// Shows a dialog over its parent's window with a dark barrier that blocks the
// window and closes the dialog (rejects it) when clicked: a dialog that a
// click outside dismisses. The barrier goes with the dialog. Without a parent
// the dialog opens window-modal.
void openDismissible(QDialog *dialog, qreal barrierOpacity = 0.54);
// The same barrier, which only blocks the window: the dialog closes by its
// own buttons.
void openOverBarrier(QDialog *dialog, qreal barrierOpacity);
// The dialog shown over window's barrier, the front one if several; none
// when no dialog covers the window.
QDialog *dialogOver(QWidget *window);

// An alert with one "OK" button; completes when it is closed.
QCoro::Task<> alert(QWidget *parent, QString title, QString text);
// True only when the user presses the confirming button; closing it answers no.
QCoro::Task<bool> confirm(
    QWidget *parent, QString title, QString text, QString cancelText, QString confirmText, bool destructive);

// A confirmation's destructive button is pressed on purpose: Enter and the
// default ring go to the safe one, which also takes the focus. The
// destructive one carries the property "destructive" for checks.
void keepDefaultSafe(QPushButton *destructive, QPushButton *safe);

// Completes with the dialog's result once it has finished, or with Rejected
// when it is destroyed first (its parent went away). Resumes from the event
// loop, never inside the dialog's or its parent's destructor. The caller
// owns the dialog (e.g. WA_DeleteOnClose).
QCoro::Task<int> untilFinished(QDialog *dialog);

} // namespace MessageDialogs
