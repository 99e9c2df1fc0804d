#pragma once

#include "workflows/task_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

#include <QCoro/QCoroTask>

class OrvixService;
class QTimer;

// A run of a whole orchestration started from the visual builder, and the
// polling of the task list that follows it. Polls are periodic; a tick that
// comes while the previous poll still waits for the server is skipped, so
// slow answers never pile up. A sign-out ends the polling for good: the run
// was the account's. Emits changed() after each change of state.
class BuilderRun : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval { 2000 };
    static constexpr int kIdleLimit = 20;

    enum class StopReason { None, AllFinal, IdleLimit, RootMissing };
    // What one poll makes of the chain's statuses.
    enum class Verdict { Active, AllFinal, Starting, Idle };
    static Verdict judge(const QList<TaskModel> &chain);
    static bool isRunningStatus(const QString &status);

    BuilderRun(OrvixService &service, qint64 rootId, QObject *parent = nullptr);

    void setPollInterval(std::chrono::milliseconds interval);
    bool isRunning() const { return m_running; }
    bool isPolling() const;
    bool isPollPending() const { return m_pollPending; }
    int idlePolls() const { return m_idlePolls; }
    int skippedTicks() const { return m_skippedTicks; }
    StopReason lastStop() const { return m_lastStop; }

    // From a build of the graph: a member running, or a run already under
    // way, and no timer active starts the polling.
    void followIfActive(const QList<TaskModel> &chain);
    // Restarts the polling with the idle count at 0.
    void startPolling();

    // Marks the run, starts it without a model override, then re-reads the
    // list and polls. False (and not running) when the start failed.
    QCoro::Task<bool> run();
    // Only starts it (the narrow path, which opens the run view instead).
    QCoro::Task<bool> start();
    // Asks the server to cancel; on success re-reads the list and ends the
    // run. The polling goes on until one of its own rules ends it.
    QCoro::Task<bool> cancel();

Q_SIGNALS:
    void changed();
    // After every poll that completed.
    void polled();
    void pollingStopped(BuilderRun::StopReason reason);

private:
    QCoro::Task<> tick();
    void endWithAccount();
    void stopPolling(StopReason reason);
    void setRunning(bool running);

    OrvixService &m_service;
    qint64 m_rootId;
    QTimer *m_timer;
    bool m_running = false;
    bool m_pollPending = false;
    bool m_accountEnded = false;
    int m_idlePolls = 0;
    int m_skippedTicks = 0;
    StopReason m_lastStop = StopReason::None;
};
