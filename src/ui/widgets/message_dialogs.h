#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class QDialog;
class QWidget;

// Small alert dialogs, shown window-modal and awaited without a nested event
// loop. A dialog is deleted only after its answer was read: QCoro resumes the
// awaiting coroutine through a queued call on the dialog, which deleting it on
// close would drop. Object names let tests find and answer them: "alertDialog",
// "confirmDialog", with the buttons "alertOk", "confirmCancel", "confirmAccept".
namespace MessageDialogs {

// An alert with one "OK" button; completes when it is closed.
QCoro::Task<> alert(QWidget *parent, QString title, QString text);
// True only when the user presses the confirming button; closing it answers no.
QCoro::Task<bool> confirm(QWidget *parent, QString title, QString text, QString cancelText, QString confirmText,
                          bool destructive);

// Completes with the dialog's result once it has finished, or with Rejected
// when it is destroyed first (its parent went away). Resumes from the event
// loop, never inside the dialog's or its parent's destructor. The caller
// owns the dialog (e.g. WA_DeleteOnClose).
QCoro::Task<int> untilFinished(QDialog *dialog);

} // namespace MessageDialogs
