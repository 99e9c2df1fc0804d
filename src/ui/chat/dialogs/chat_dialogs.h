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
// "Reset" runs the reset; the dialog closes after it with a green snack.
QDialog *showResetConfirmation(QWidget *parent, DovrelAIApp &app);
// "Logout" runs onLogout once; the dialog closes when it has finished.
QDialog *showLogoutConfirmation(QWidget *parent, std::function<void(std::function<void()> done)> onLogout);

} // namespace ChatDialogs
