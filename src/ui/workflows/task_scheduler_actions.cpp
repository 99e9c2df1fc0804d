/*
 * Carries out what the user picks for a workflow: run it, load it into the chat, delete it, switch
 * it on or off, or open its details, editor or visual builder. Running, deleting, toggling and
 * editing go through a plain method that hands a coroutine to startTask; the coroutine waits on
 * the service or a dialog, then shows a message or reloads the list. Those four coroutines hold
 * their own task and a QPointer to the screen, which can be destroyed while they wait, so they
 * test it before touching members again.
 */
#include "ui/workflows/task_scheduler_screen.h"
#include "core/task_start.h"
#include "ui/workflows/task_list_look.h"
#include "ui/workflows/workflow_list_state.h"

#include "core/app_localizations.h"
#include "llm/llm_service.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/task_details_screen.h"
#include "ui/workflows/task_execution_dialog.h"
#include "workflows/orvix_service.h"
#include "workflows/run_override.h"
#include "workflows/workflow_list_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QScrollBar>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using WorkflowList::Tone;

using namespace TaskListLook;

// ---- Actions -----------------------------------------------------------------

void TaskSchedulerScreen::runTask(const TaskModel &task) { startTask(doRun(task), "Do run"); }

// Takes the task by value because the button handler it came from may be deleted during a wait. A
// failed start ends in a message; a good one opens the run view and suspends until that closes.
QCoro::Task<> TaskSchedulerScreen::doRun(TaskModel task)
{
    if (!task.id)
        co_return;
    QPointer<TaskSchedulerScreen> self(this);
    // The lambda lets startRun ask whether the screen still exists. It captures the QPointer, not
    // this, so it can still be called once the screen is gone.
    QCoro::Task<bool> start = RunOverride::startRun(
        &m_orvix, task, m_llm.llm1Settings(), m_llm.llm2Config(), [self] { return !self.isNull(); });
    const bool started = co_await std::move(start);
    if (!self)
        co_return;
    // Sent for a failed start as well, and before a message or run view appears.
    Q_EMIT runStarted(started);
    if (!started) {
        showMessage(AppLocalizations::forLocale(AppLocalizations::currentLocale())
                        .failedToExecuteWorkflow(m_orvix.errorMessage().value_or(QString())),
            SnackBar::Kind::failure);
        co_return;
    }
    // Notes the run views that exist before a new one is made, so that the interval below reaches
    // only the new one, whichever branch creates it.
    const QList<TaskExecutionDialog *> before = findChildren<TaskExecutionDialog *>();
    QCoro::Task<> closed;
    // A set opener replaces the built-in dialog. Both branches must fill closed, since the reload
    // at the end waits on it.
    if (m_openers.runView) {
        closed = m_openers.runView(this, task);
    } else {
        auto *dialog = new TaskExecutionDialog(*task.id, task.name, &m_orvix, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        MessageDialogs::openDismissible(dialog);
        closed = waitFor(dialog);
    }
    if (runViewInterval) {
        for (TaskExecutionDialog *dialog : findChildren<TaskExecutionDialog *>()) {
            if (!before.contains(dialog))
                dialog->setPollInterval(*runViewInterval);
        }
    }
    // Reload once the run view closes.
    co_await std::move(closed);
    if (self)
        reload();
}

// Resumes when the dialog finishes and drops its result code. It touches no member after the wait,
// so it needs no QPointer of its own.
QCoro::Task<> TaskSchedulerScreen::waitFor(QDialog *dialog)
{
    QCoro::Task<int> finished = MessageDialogs::untilFinished(dialog);
    co_await std::move(finished);
}

void TaskSchedulerScreen::loadIntoChat(const TaskModel &task)
{
    Q_EMIT workflowLoaded(
        WorkflowCompiler::buildLoadResult(task, m_orvix.tasks(), WorkflowCompiler::SkillHeader::Include));
}

void TaskSchedulerScreen::deleteWorkflow(const TaskModel &task) { startTask(doDelete(task), "Do delete"); }

QCoro::Task<> TaskSchedulerScreen::doDelete(TaskModel task)
{
    QPointer<TaskSchedulerScreen> self(this);
    // One snapshot serves both the member count in the question and the deletion, so both work
    // from the same list even if the service's list changes while the question is open.
    const QList<TaskModel> tasks = m_orvix.tasks();
    const qsizetype members = TaskRules::_getOrchestrationSubagents(task, tasks).size();
    const QString question = WorkflowList::deleteQuestion(task.name, members);
    bool confirmed = false;
    // A set hook answers at once in place of the dialog, without suspending.
    if (confirmHook) {
        confirmed = confirmHook(question);
    } else {
        QCoro::Task<bool> ask
            = MessageDialogs::confirm(this, localized(&AppLocalizations::deleteWorkflow, "Delete Workflow"),
                question, localized(&AppLocalizations::cancel, "Cancel"),
                localized(&AppLocalizations::deleteLabel, "Delete"), true);
        confirmed = co_await std::move(ask);
    }
    // The screen can vanish while the question is open, hence the test of self here; nothing has
    // been changed up to this point.
    if (!confirmed || !self || !task.id)
        co_return;
    const qint64 id = *task.id;
    // Marked only once the user has agreed, and cleared after the wait but before deleteFinished
    // goes out.
    m_listState->setBusy(id, true);
    QCoro::Task<TaskChain::ChainDeleteResult> remove = TaskChain::deleteChain(&m_orvix, task, tasks);
    const TaskChain::ChainDeleteResult result = co_await std::move(remove);
    if (!self)
        co_return;
    m_listState->setBusy(id, false);
    Q_EMIT deleteFinished(result);
    if (result.ok())
        showMessage(QStringLiteral("Workflow deleted successfully"), SnackBar::Kind::success);
    else
        showMessage(QStringLiteral("Failed to delete some agents: ") + result.failureText(),
            SnackBar::Kind::failure, 8000);
    // Reloads after a failure too: some members may already be gone even if others could not be
    // deleted.
    reload();
}

void TaskSchedulerScreen::toggleEnabled(const TaskModel &task)
{
    // Tested here as well as in the widgets, so a call from elsewhere has no effect on a task the
    // user does not own.
    if (!isOwner(task))
        return;
    startTask(doToggle(task), "Do toggle");
}

QCoro::Task<> TaskSchedulerScreen::doToggle(TaskModel task)
{
    if (!task.id)
        co_return;
    QPointer<TaskSchedulerScreen> self(this);
    TaskModel::Changes changes;
    // Flips the state in the passed copy, not the service's current one: a copy with enabled true
    // sends false.
    changes.enabled = !task.enabled;
    QCoro::Task<std::optional<TaskModel>> update = m_orvix.updateTask(*task.id, task.copyWith(changes));
    const std::optional<TaskModel> updated = co_await std::move(update);
    if (!self || !updated)
        co_return;
    // Worded from the task the service returned, not from the state that was asked for.
    showMessage(updated->enabled ? QStringLiteral("Workflow enabled") : QStringLiteral("Workflow disabled"),
        SnackBar::Kind::plain, 1000);
    reload();
}

void TaskSchedulerScreen::openDetails(const TaskModel &task)
{
    const bool wide = isWide();
    auto *details = new TaskDetailsScreen(task, wide, m_orvix, m_llm, this);
    details->setAttribute(Qt::WA_DeleteOnClose);
    if (wide) {
        // At most 800 by 800, less in a small window: 700 by 600 gives 660 by 540. The height is
        // multiplied before it is divided, to keep the integer division from losing the fraction
        // early.
        const QSize area = window()->size();
        details->resize(std::min(800, area.width() - 40), std::min(800, area.height() * 9 / 10));
    } else {
        details->resize(window()->size());
    }
    QPointer<TaskSchedulerScreen> self(this);
    connect(details, &TaskDetailsScreen::workflowLoaded, this,
        [this](const WorkflowLoadResult &result) { Q_EMIT workflowLoaded(result); });
    connect(details, &TaskDetailsScreen::closedWithoutValue, this, &TaskSchedulerScreen::reload);
    details->open();
}

void TaskSchedulerScreen::openEditor(std::optional<TaskModel> task, bool isCopy)
{
    if (!m_openers.editor) {
        showMessage(localized(&AppLocalizations::workflowEditorNotAvailable,
                        "The workflow editor is not available yet."),
            SnackBar::Kind::plain);
        return;
    }
    startTask(doOpenEditor(std::move(task), isCopy), "Do open editor");
}

// Needs m_openers.editor to be set, which openEditor has checked. A false result leaves the list
// as it is.
QCoro::Task<> TaskSchedulerScreen::doOpenEditor(std::optional<TaskModel> task, bool isCopy)
{
    QPointer<TaskSchedulerScreen> self(this);
    QCoro::Task<bool> editing = m_openers.editor(this, std::move(task), isCopy, std::nullopt);
    const bool saved = co_await std::move(editing);
    if (self && saved)
        reload();
}

void TaskSchedulerScreen::openBuilder(const TaskModel &task)
{
    if (!m_openers.builder) {
        showMessage(localized(&AppLocalizations::visualBuilderNotAvailable,
                        "The visual builder is not available yet."),
            SnackBar::Kind::plain);
        return;
    }
    // The builder is not awaited, so no reload can follow it here; the flag is left for that, and
    // set before the opener runs.
    m_reloadOnShow = true;
    m_openers.builder(this, task);
}
