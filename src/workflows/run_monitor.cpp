/*
 * Follows a run by alternating between a single-shot timer and one request at a time. A timer tick
 * starts poll and a user's wish starts manualReload; both get their data from read, then update
 * lines and phase and emit the signals. m_pending marks a request under way, and afterRequest
 * starts a reload that was queued meanwhile. Since the object, the service or the account may go
 * while a coroutine is suspended, the coroutines check for that after each wait before they touch
 * members.
 */
#include "workflows/run_monitor.h"

#include "core/account_generation.h"
#include "core/task_start.h"

#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QPointer>

RunMonitor::RunMonitor(OrvixService *service, qint64 taskId, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_taskId(taskId)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // A tick never starts a second request.
        if (m_pending) {
            arm();
            return;
        }
        startTask(poll(), "Poll");
    });
    connect(&AccountGeneration::instance(), &AccountGeneration::ending, this, &RunMonitor::endWithAccount);
}

void RunMonitor::start() { arm(); }

void RunMonitor::arm()
{
    // Starting a running timer restarts it, so at most one tick is outstanding however often this
    // is called.
    if (!m_accountEnded)
        m_timer.start(m_interval);
}

void RunMonitor::endWithAccount()
{
    // Set before the signals go out, so a slot that calls reload or start has no effect. A
    // suspended request sees the flag when it resumes and returns early, which is why m_pending is
    // cleared here.
    m_accountEnded = true;
    m_timer.stop();
    m_pending = false;
    m_reloading = false;
    m_reloadQueued = false;
    m_phase = Phase::done;
    m_hasFailure = false;
    m_lines.clear();
    Q_EMIT linesReplaced();
    Q_EMIT changed();
}

void RunMonitor::reload()
{
    if (m_accountEnded)
        return;
    m_timer.stop();
    if (m_pending) {
        // Several calls during one request collapse into a single queued reload. m_reloading is
        // set at once so the view can show it before that reload begins.
        m_reloadQueued = true;
        if (!m_reloading) {
            m_reloading = true;
            Q_EMIT changed();
        }
        return;
    }
    startTask(manualReload(), "Manual reload");
}

void RunMonitor::afterRequest()
{
    m_pending = false;
    if (m_reloadQueued) {
        m_reloadQueued = false;
        // poll may just have armed the timer; the reload replaces that tick and arms a new one
        // itself if the run is still active.
        m_timer.stop();
        startTask(manualReload(), "Manual reload");
    }
}

QCoro::Task<RunMonitor::Reading> RunMonitor::read()
{
    QPointer<RunMonitor> self(this);
    QPointer<OrvixService> service(m_service);
    Reading reading;
    if (!service)
        co_return reading;
    QCoro::Task<QList<TaskModel>> fetch = service->fetchTasks();
    co_await std::move(fetch);
    if (!self || !service || m_accountEnded)
        co_return reading;
    // A local copy, so root stays valid while the list is searched even if the service's own list
    // changes later.
    const QList<TaskModel> tasks = service->tasks();
    const TaskModel *root = nullptr;
    for (const TaskModel &task : tasks) {
        if (task.id == m_taskId) {
            root = &task;
            break;
        }
    }
    if (!root)
        co_return reading;
    reading.rootFound = true;
    const QList<TaskModel> chain = TaskRules::_getOrchestrationSubagents(*root, tasks);
    // Starts true and is narrowed by each member, while active and failure start false and are
    // widened. "completed" with "failed" gives finished and failure; "completed" with a status
    // unknown to RunLog gives neither active nor finished.
    reading.finished = true;
    for (const TaskModel &member : chain) {
        reading.active = reading.active || RunLog::isActiveStatus(member.status);
        reading.finished = reading.finished && RunLog::isFinalStatus(member.status);
        reading.failure = reading.failure || RunLog::isFailureStatus(member.status);
    }
    for (const TaskModel &member : chain) {
        // Only "running" members are asked for live logs; a "cancelling" one counts as active but
        // shows its stored output. Lines follow chain order, and a member whose logs can't be read
        // adds none.
        if (member.status.toLower() == QLatin1String("running") && member.id) {
            QCoro::Task<std::optional<Json>> logsRequest = service->fetchExecutionLogs(*member.id);
            const std::optional<Json> logs = co_await std::move(logsRequest);
            if (!self || !service || m_accountEnded)
                co_return Reading {};
            if (!logs || !logs->is_object())
                continue;
            const auto live = logs->find("live_logs");
            if (live == logs->end() || !live->is_array())
                continue;
            // One entry becomes one line, without the splitting and dropping of blanks that
            // _parseOutput does.
            for (const Json &entry : *live)
                reading.lines.append(RunLog::_parseLine(RunLog::entryText(entry)));
        } else {
            reading.lines += RunLog::_parseOutput(member.outputRaw.value_or(QString()));
        }
    }
    co_return reading;
}

QCoro::Task<> RunMonitor::poll()
{
    QPointer<RunMonitor> self(this);
    m_pending = true;
    ++m_pollCount;
    QCoro::Task<Reading> request = read();
    const Reading reading = co_await std::move(request);
    if (!self || m_accountEnded)
        co_return;
    // The previous lines, phase and idle count stay as they are, and the next tick tries again.
    if (!reading.rootFound) {
        arm();
        afterRequest();
        co_return;
    }
    m_lines = reading.lines;
    Q_EMIT linesReplaced();
    if (reading.active) {
        m_idlePolls = 0;
        arm();
    } else if (reading.finished) {
        m_hasFailure = reading.failure;
        m_phase = Phase::done;
    } else {
        // At the default 2 s pause, ten idle polls take about 20 s plus request time. The poll
        // limit is checked only here, so a run still active at poll 200 goes on, and its first
        // idle poll then ends it.
        ++m_idlePolls;
        if (m_idlePolls >= kIdleLimit || m_pollCount >= kPollLimit)
            m_phase = Phase::done;
        else
            arm();
    }
    Q_EMIT changed();
    afterRequest();
}

QCoro::Task<> RunMonitor::manualReload()
{
    QPointer<RunMonitor> self(this);
    m_pending = true;
    m_reloading = true;
    Q_EMIT changed();
    QCoro::Task<Reading> request = read();
    const Reading reading = co_await std::move(request);
    if (!self || m_accountEnded)
        co_return;
    m_reloading = false;
    m_pending = false;
    if (!reading.rootFound) {
        Q_EMIT changed();
        co_return;
    }
    // An active run resumes polling with a fresh poll count, even after an earlier end. In
    // contrast to poll, one reading without an active member is enough for done.
    if (reading.active) {
        m_phase = Phase::waiting;
        m_pollCount = 0;
    } else {
        m_phase = Phase::done;
    }
    m_hasFailure = reading.failure;
    m_lines = reading.lines;
    Q_EMIT linesReplaced();
    Q_EMIT changed();
    if (reading.active)
        arm();
    afterRequest();
}
