/*
 * Starts, cancels and follows the run of one orchestration through the task service. A timer calls
 * tick, which re-reads the task list, finds the root, judges the statuses of its subagents and
 * either lets the timer go on or stops it with a reason. run starts that polling itself, and
 * followIfActive does so for a run found under way. Coroutines that touch members after a co_await
 * hold a QPointer to this object and check it first, because the object may be gone by then.
 */
#include "workflows/builder_run.h"

#include "core/account_generation.h"
#include "core/task_start.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

bool isOneOf(const QString &status, std::initializer_list<const char *> values)
{
    const QString lower = status.toLower();
    return std::any_of(
        values.begin(), values.end(), [&lower](const char *v) { return lower == QLatin1String(v); });
}

} // namespace

// The order of the tests is the rule: one running member makes the chain Active whatever the
// others say. An empty chain counts as AllFinal, since all_of is true on an empty range. A pending
// member is Starting only when executeAfterCreated is set, so "completed" plus a plain "pending"
// is Idle.
BuilderRun::Verdict BuilderRun::judge(const QList<TaskModel> &chain)
{
    const auto any
        = [&chain](auto predicate) { return std::any_of(chain.cbegin(), chain.cend(), predicate); };
    if (any([](const TaskModel &t) { return isOneOf(t.status, { "running", "cancelling" }); }))
        return Verdict::Active;
    if (std::all_of(chain.cbegin(), chain.cend(), [](const TaskModel &t) {
            return isOneOf(t.status, { "completed", "failed", "error", "cancelled", "timeout" });
        }))
        return Verdict::AllFinal;
    if (any([](const TaskModel &t) { return isOneOf(t.status, { "pending" }) && t.executeAfterCreated; }))
        return Verdict::Starting;
    return Verdict::Idle;
}

bool BuilderRun::isRunningStatus(const QString &status) { return isOneOf(status, { "running" }); }

BuilderRun::BuilderRun(OrvixService &service, qint64 rootId, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_rootId(rootId)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kPollInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { startTask(tick(), "Polling the orchestration run"); });
    connect(&AccountGeneration::instance(), &AccountGeneration::ending, this, &BuilderRun::endWithAccount);
}

void BuilderRun::endWithAccount()
{
    // Set before setRunning emits changed(), so a slot that calls startPolling in answer is
    // already refused. The flag is not cleared again. m_pollPending is reset here because a tick
    // still waiting returns early without doing so.
    m_accountEnded = true;
    m_timer->stop();
    m_pollPending = false;
    setRunning(false);
}

void BuilderRun::setPollInterval(std::chrono::milliseconds interval) { m_timer->setInterval(interval); }

bool BuilderRun::isPolling() const { return m_timer->isActive(); }

void BuilderRun::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    Q_EMIT changed();
}

void BuilderRun::followIfActive(const QList<TaskModel> &chain)
{
    // Leaves a live timer alone: startPolling would set the idle count back to 0 on each call, and
    // the idle limit might not be reached.
    if (isPolling())
        return;
    const bool memberRunning = std::any_of(
        chain.cbegin(), chain.cend(), [](const TaskModel &t) { return isRunningStatus(t.status); });
    if (!memberRunning && !m_running)
        return;
    setRunning(true);
    startPolling();
}

void BuilderRun::startPolling()
{
    if (m_accountEnded)
        return;
    m_timer->stop();
    m_idlePolls = 0;
    m_lastStop = StopReason::None;
    m_timer->start();
    Q_EMIT changed();
}

void BuilderRun::stopPolling(StopReason reason)
{
    m_timer->stop();
    // Stored before the signals, so their slots already read the new reason from lastStop().
    m_lastStop = reason;
    Q_EMIT pollingStopped(reason);
    Q_EMIT changed();
}

QCoro::Task<> BuilderRun::tick()
{
    if (m_pollPending) {
        ++m_skippedTicks;
        co_return;
    }
    QPointer<BuilderRun> self(this);
    m_pollPending = true;
    co_await m_service.fetchTasks();
    if (!self || m_accountEnded)
        co_return;
    m_pollPending = false;

    const QList<TaskModel> &tasks = m_service.tasks();
    const auto root
        = std::find_if(tasks.cbegin(), tasks.cend(), [this](const TaskModel &t) { return t.id == m_rootId; });
    if (root == tasks.cend()) {
        stopPolling(StopReason::RootMissing);
        Q_EMIT polled();
        co_return;
    }
    switch (judge(TaskRules::_getOrchestrationSubagents(*root, tasks))) {
    case Verdict::Active:
    case Verdict::Starting:
        m_idlePolls = 0;
        break;
    case Verdict::AllFinal:
        // Done before stopPolling, so slots of pollingStopped find isRunning() already false.
        setRunning(false);
        stopPolling(StopReason::AllFinal);
        break;
    case Verdict::Idle:
        // Only idle polls in a row count, as an active or starting chain resets the number. At the
        // default interval of 2000 ms, 20 of them take about 40 seconds.
        if (++m_idlePolls >= kIdleLimit) {
            setRunning(false);
            stopPolling(StopReason::IdleLimit);
        }
        break;
    }
    Q_EMIT changed();
    Q_EMIT polled();
}

QCoro::Task<bool> BuilderRun::run()
{
    QPointer<BuilderRun> self(this);
    // Marked as running before the request is sent, so listeners see it at once; a refused start
    // takes it back below.
    setRunning(true);
    const bool started = co_await m_service.executeTask(m_rootId);
    if (!self || m_accountEnded)
        co_return started;
    if (!started) {
        setRunning(false);
        co_return false;
    }
    co_await m_service.fetchTasks();
    // Only the object's life needs checking here, as startPolling itself refuses once the account
    // has ended.
    if (self)
        startPolling();
    co_return true;
}

QCoro::Task<bool> BuilderRun::start()
{
    const bool started = co_await m_service.executeTask(m_rootId);
    co_return started;
}

QCoro::Task<bool> BuilderRun::cancel()
{
    QPointer<BuilderRun> self(this);
    const bool cancelled = co_await m_service.cancelTask(m_rootId);
    if (!cancelled || !self || m_accountEnded)
        co_return cancelled;
    co_await m_service.fetchTasks();
    if (self)
        setRunning(false);
    co_return true;
}
