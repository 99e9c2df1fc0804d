#pragma once

#include "workflows/run_log.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>

#include <QCoro/QCoroTask>

class OrvixService;

// Follows one run of a workflow on the task server: polls the task list and
// the running members' live logs, and classifies what every member of the
// chain logged. Each poll is armed 2 s after the previous one ended, so polls
// never overlap; a manual reload asked for during a poll runs when that poll
// ends. Every request has the service's deadline. Polling ends when every
// member is final, after 10 polls in a row with nothing active, or at the
// first such poll once 150 polls were made. A sign-out ends it for good: the
// run was the account's, so its lines go and no poll follows.
class RunMonitor : public QObject
{
    Q_OBJECT
public:
    enum class Phase { waiting, done };
    static constexpr std::chrono::milliseconds kInterval { 2000 };
    static constexpr int kIdleLimit = 10;
    static constexpr int kPollLimit = 150;

    RunMonitor(OrvixService *service, qint64 taskId, QObject *parent = nullptr);

    // For tests: a shorter pause between polls.
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    // Arms the first poll.
    void start();
    // "Reload" and "Check now": drops an armed poll and reloads at once (or
    // right after a poll under way).
    void reload();

    Phase phase() const { return m_phase; }
    const QList<RunLog::LogLine> &lines() const { return m_lines; }
    bool hasFailure() const { return m_hasFailure; }
    bool isReloading() const { return m_reloading; }
    int pollCount() const { return m_pollCount; }
    int idlePolls() const { return m_idlePolls; }
    bool isPollArmed() const { return m_timer.isActive(); }
    bool isRequestPending() const { return m_pending; }

Q_SIGNALS:
    void changed();
    // The lines were replaced: the view scrolls to the end.
    void linesReplaced();

private:
    struct Reading {
        bool rootFound = false;
        bool active = false;
        bool finished = false;
        bool failure = false;
        QList<RunLog::LogLine> lines;
    };
    void arm();
    void endWithAccount();
    QCoro::Task<> poll();
    QCoro::Task<> manualReload();
    // Reads the run once; rootFound false when the root is not listed.
    QCoro::Task<Reading> read();
    void afterRequest();

    OrvixService *m_service;
    qint64 m_taskId;
    std::chrono::milliseconds m_interval = kInterval;
    QTimer m_timer;
    Phase m_phase = Phase::waiting;
    QList<RunLog::LogLine> m_lines;
    bool m_hasFailure = false;
    bool m_reloading = false;
    bool m_pending = false;
    bool m_reloadQueued = false;
    bool m_accountEnded = false;
    int m_pollCount = 0;
    int m_idlePolls = 0;
};
