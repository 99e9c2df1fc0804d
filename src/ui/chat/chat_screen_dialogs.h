#pragma once

#include "ui/chat/lifecycle/chat_screen_sequences.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

class ConnectionStatusWidget;
class QVBoxLayout;
class QWidget;
class DovrelAIApp;

// The chat screen's dialogs and banner, and the views its sequences
// (ChatScreenSequences, which it runs) show: the model dialog and the welcome
// of the start-up and sign-in, the connection banner, Connection Status,
// About, the log viewer, the skill text, the reset and logout confirmations.
class ChatScreenDialogs : public QObject
{
    Q_OBJECT
public:
    // The screen hosts the dialogs, the banner goes into bannerSlot, and
    // setFullScreen switches the screen's full-screen mode; modelDialog
    // makes the model configuration dialog (not shown).
    ChatScreenDialogs(QWidget &screen, DovrelAIApp &app, QVBoxLayout *bannerSlot,
        std::function<QDialog *(QWidget *parent, bool afterSignIn)> modelDialog,
        std::function<void(bool)> setFullScreen);
    ~ChatScreenDialogs() override;

    ChatScreenSequences &sequences() { return *m_sequences; }
    ConnectionStatusWidget *banner() const { return m_banner; }
    QDialog *modelDialog() const { return m_modelDialog; }

    void showConnectionStatus();
    void showAbout();
    void showTraceLog();
    void showSkillText();
    void confirmReset();
    void confirmLogout();

Q_SIGNALS:
    // The welcome overlay closed: the user starts typing now.
    void welcomeClosed();

private:
    QCoro::Task<ModelDialogOutcome> showModelDialog();

    QWidget &m_screen;
    DovrelAIApp &m_app;
    std::function<QDialog *(QWidget *parent, bool afterSignIn)> m_makeModelDialog;
    ChatScreenSequences *m_sequences;
    ConnectionStatusWidget *m_banner = nullptr;
    QPointer<QDialog> m_modelDialog;
};
