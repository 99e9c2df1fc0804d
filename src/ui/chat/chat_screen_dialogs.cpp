/*
 * Puts dialogs over the chat screen and gives the start-up and sign-in sequences the views they
 * ask for. The constructor places the banner, fills the sequences' hooks and queues their start
 * for a later pass of the event loop; the sequences then call back through those hooks. The model
 * dialog and the logout run as coroutines, so objects that can go away in the meantime are held in
 * a QPointer.
 */
#include "ui/chat/chat_screen_dialogs.h"

#include "core/task_start.h"

#include "app/dovrelai_app.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "ui/chat/dialogs/chat_dialogs.h"
#include "ui/chat/connection_status_widget.h"
#include "ui/widgets/message_dialogs.h"

#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

ChatScreenDialogs::ChatScreenDialogs(QWidget &screen, DovrelAIApp &app, QVBoxLayout *bannerSlot,
    std::function<QDialog *(QWidget *parent, bool afterSignIn)> modelDialog,
    std::function<void(bool)> setFullScreen)
    : QObject(&screen)
    , m_screen(screen)
    , m_app(app)
    , m_makeModelDialog(std::move(modelDialog))
    , m_sequences(new ChatScreenSequences(app, this))
{
    m_banner = new ConnectionStatusWidget(app, &screen);
    if (bannerSlot)
        bannerSlot->addWidget(m_banner);

    // The hooks have to be filled before the sequences start; the zero timer below runs only once
    // control is back in the event loop, so all three are in place by then.
    m_sequences->hooks.showModelDialog = [this] { return showModelDialog(); };
    m_sequences->hooks.setFullScreen = std::move(setFullScreen);
    m_sequences->hooks.showWelcome = [this] {
        ProjectPlugin *plugin = m_app.pluginManager().activePlugin();
        const bool quillet = plugin && plugin->id() == QLatin1String("com.dovrel.quillet");
        QDialog *welcome = ChatDialogs::showWelcomeOverlay(&m_screen, !quillet);
        connect(welcome, &QDialog::finished, this, &ChatScreenDialogs::welcomeClosed);
    };
    // After the screen's first frame.
    QTimer::singleShot(0, this, [this] { startTask(m_sequences->start(), "Start the chat screen"); });
}

ChatScreenDialogs::~ChatScreenDialogs() = default;

QCoro::Task<ModelDialogOutcome> ChatScreenDialogs::showModelDialog()
{
    // The screen, and this object with it, can be destroyed while the coroutine waits; self turns
    // null then, and no member may be touched after the wait before it is checked.
    QPointer<ChatScreenDialogs> self(this);
    // Deleted here rather than on close: a dialog deleted on close is gone
    // before the queued wake-up of this wait arrives, which then never comes.
    if (!m_makeModelDialog)
        co_return ModelDialogOutcome::closed;
    QPointer<QDialog> dialog = m_makeModelDialog(&m_screen, true);
    m_modelDialog = dialog;
    // Over a dark barrier that a click does not dismiss.
    MessageDialogs::openOverBarrier(dialog, 0.7);
    const int result = co_await MessageDialogs::untilFinished(dialog);
    if (dialog)
        dialog->deleteLater();
    // A vanished screen counts as failed, not as closed by the user.
    if (!self)
        co_return ModelDialogOutcome::failed;
    co_return result == QDialog::Accepted ? ModelDialogOutcome::saved : ModelDialogOutcome::closed;
}

void ChatScreenDialogs::showConnectionStatus()
{
    auto *dialog = new ConnectionStatusDialog(m_app, &m_screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ChatScreenDialogs::showAbout() { ChatDialogs::showAboutDialog(&m_screen, m_app); }

void ChatScreenDialogs::showTraceLog() { ChatDialogs::showTraceLogDialog(&m_screen); }

void ChatScreenDialogs::showSkillText() { ChatDialogs::showSkillTextDialog(&m_screen, m_app); }

void ChatScreenDialogs::confirmReset() { ChatDialogs::showResetConfirmation(&m_screen, m_app); }

void ChatScreenDialogs::confirmLogout()
{
    QPointer<ChatScreenSequences> sequences(m_sequences);
    ChatDialogs::showLogoutConfirmation(&m_screen, [sequences](std::function<void()> done) {
        // With the sequences gone there is nothing to sign out, but done still has to run.
        if (!sequences) {
            done();
            return;
        }
        // The dialog closes either way; a failure goes on to the task's log
        // line, with the texts of the servers' answers masked where they came in.
        startTask(
            [](QCoro::Task<> logout, std::function<void()> done) -> QCoro::Task<> {
                // The task and done come in as parameters, not captures: the coroutine frame keeps
                // its parameters, while the lambda object is a temporary that is gone when the
                // wait resumes.
                try {
                    co_await std::move(logout);
                } catch (...) {
                    done();
                    throw;
                }
                done();
            }(sequences->logout(), std::move(done)),
            "Signing out");
    });
}
