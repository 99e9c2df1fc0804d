#pragma once

#include <QString>

#include <functional>

class DovrelAIApp;
class QDialog;
class QWidget;

// The chat screen's small dialogs. Each is opened (not run) over parent and
// deletes itself when closed; the returned pointer is for tests and shots.
namespace ChatDialogs {

// The help pages of the two user guides on the maker's cloud.
QString appHelpUrl();
QString schedulerHelpUrl();

QDialog *showWelcomeOverlay(QWidget *parent, bool withWorkflowsRow);
QDialog *showAboutDialog(QWidget *parent, DovrelAIApp &app);
QDialog *showTraceLogDialog(QWidget *parent);
QDialog *showSkillTextDialog(QWidget *parent, DovrelAIApp &app);
// A long text to read and copy (a prompt, a tool call): a header with its
// icon, title and close button, the text, then "Copy" and "Close".
struct TextView {
    QString icon; // of the program's set, "filled/person"
    QString title;
    QString text;
    QString copyButton;
    QString copied; // the notice after copying
    int copiedMs = 1000;
    qreal widthShare = 0.92; // of the window
};
QDialog *showTextDialog(QWidget *parent, const TextView &view);
// "Reset" runs the reset; the dialog closes after it with a green snack.
QDialog *showResetConfirmation(QWidget *parent, DovrelAIApp &app);
// "Logout" runs onLogout once; the dialog closes when it has finished.
QDialog *showLogoutConfirmation(QWidget *parent, std::function<void(std::function<void()> done)> onLogout);

} // namespace ChatDialogs
