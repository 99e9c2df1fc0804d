#include "common/nothing_happens.h"
#include "common/manual_task_server.h"
#include "common/task_outcome.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "workflows/orvix_service.h"
#include "workflows/run_monitor.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Phase = RunMonitor::Phase;

class TestRunMonitor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void followsARunToCompletion();
    void failedAgentMarksTheRun();
    void stopsAfterTenIdlePolls();
    void stopsAtTheFirstIdlePollAfter150();
    void pollsNeverOverlap();
    void closingDuringAPollStopsIt();

private:
    int countRequests(const QString &request) const { return m_server->apiRequests().count(request); }

    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_service;
    qint64 m_root = 0;
    qint64 m_agent = 0;
};

void TestRunMonitor::init()
{
    startManualTaskServer(m_server, m_service);
    m_root = m_server->addTask(TaskServerFake::task(QStringLiteral("root")));
    m_agent = m_server->addTask(TaskServerFake::task(QStringLiteral("agent")));
    m_server->setTaskFields(m_root, Json { { "run_task_condition_match", m_agent } });
    m_server->setTaskFields(m_agent, Json { { "is_dependent", true } });
}

void TestRunMonitor::cleanup()
{
    m_service.reset();
    m_server.reset();
}

void TestRunMonitor::followsARunToCompletion()
{
    m_server->setRunScript(m_root,
        { .seconds = 2,
            .logLines = { QStringLiteral("Calling tool \"get_weather\" with arguments: {}"),
                QStringLiteral("The sky is clear") } });
    m_server->setRunScript(m_agent, { .seconds = 1, .logLines = { QStringLiteral("Mail sent") } });
    QVERIFY(settle(m_service->executeTask(m_root)).ok());

    RunMonitor monitor(m_service.get(), m_root);
    monitor.setInterval(std::chrono::milliseconds(10));
    monitor.start();
    // First poll: the root runs and its first live line shows.
    QTRY_VERIFY(monitor.pollCount() >= 1 && !monitor.isRequestPending() && !monitor.lines().isEmpty());
    QCOMPARE(monitor.phase(), Phase::waiting);
    QCOMPARE(monitor.lines().first().type, RunLog::LineType::tool);
    QVERIFY(countRequests(QStringLiteral("GET /tasks/%1/execution-logs").arg(m_root)) >= 1);

    for (int second = 0; second < 3; ++second) {
        const int before = monitor.pollCount();
        m_server->advance(1);
        QTRY_VERIFY(monitor.pollCount() > before + 1 || monitor.phase() == Phase::done);
    }
    QTRY_COMPARE(monitor.phase(), Phase::done);
    QVERIFY(!monitor.hasFailure());
    // Stored outputs of both members, in chain order.
    QStringList texts;
    for (const RunLog::LogLine &line : monitor.lines())
        texts << line.text;
    QCOMPARE(texts,
        (QStringList { QString::fromUtf8("🛠 Calling tool \"get_weather\" (Arguments: {})"),
            QStringLiteral("The sky is clear"), QStringLiteral("Mail sent") }));
    QCOMPARE(monitor.lines().last().type, RunLog::LineType::success);
    // Polling has ended: no tick armed, no request under way, so no further request.
    QVERIFY(!monitor.isPollArmed());
    QVERIFY(!monitor.isRequestPending());
}

void TestRunMonitor::failedAgentMarksTheRun()
{
    m_server->setRunScript(m_root, { .seconds = 1 });
    m_server->setRunScript(m_agent, { .finalStatus = QStringLiteral("FAILED"), .seconds = 1 });
    QVERIFY(settle(m_service->executeTask(m_root)).ok());
    m_server->advance(2);
    RunMonitor monitor(m_service.get(), m_root);
    monitor.setInterval(std::chrono::milliseconds(10));
    monitor.start();
    QTRY_COMPARE(monitor.phase(), Phase::done);
    QVERIFY(monitor.hasFailure());
    QVERIFY(!monitor.lines().isEmpty());
    QCOMPARE(monitor.pollCount(), 1);
}

void TestRunMonitor::stopsAfterTenIdlePolls()
{
    // The root ended, the agent stays pending: nothing active, not all final.
    m_server->setTaskFields(m_root, Json { { "status", "completed" }, { "output_raw", "done" } });
    RunMonitor monitor(m_service.get(), m_root);
    monitor.setInterval(std::chrono::milliseconds(5));
    monitor.start();
    QTRY_COMPARE(monitor.phase(), Phase::done);
    QCOMPARE(monitor.idlePolls(), RunMonitor::kIdleLimit);
    QCOMPARE(monitor.pollCount(), RunMonitor::kIdleLimit);
    QCOMPARE(countRequests(QStringLiteral("GET /tasks")), RunMonitor::kIdleLimit);
    QVERIFY(!monitor.hasFailure());

    // Reload while the agent is still pending keeps the phase done; once the
    // agent runs, a reload resumes polling from a zero count.
    monitor.reload();
    QTRY_VERIFY(!monitor.isReloading());
    QCOMPARE(monitor.phase(), Phase::done);
    m_server->setTaskFields(m_agent, Json { { "status", "running" } });
    monitor.reload();
    QTRY_VERIFY(!monitor.isReloading());
    QCOMPARE(monitor.phase(), Phase::waiting);
    QVERIFY(monitor.isPollArmed() || monitor.isRequestPending());
    m_server->setTaskFields(m_agent, Json { { "status", "completed" } });
    QTRY_COMPARE(monitor.phase(), Phase::done);
}

void TestRunMonitor::stopsAtTheFirstIdlePollAfter150()
{
    m_server->setTaskFields(m_root, Json { { "status", "running" } });
    RunMonitor monitor(m_service.get(), m_root);
    monitor.setInterval(std::chrono::milliseconds(1));
    monitor.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.pollCount() >= RunMonitor::kPollLimit + 5, 60000);
    QCOMPARE(monitor.phase(), Phase::waiting); // an active run polls on
    m_server->setTaskFields(m_root, Json { { "status", "pending" } });
    QTRY_COMPARE(monitor.phase(), Phase::done);
    QCOMPARE(monitor.idlePolls(), 1);
}

void TestRunMonitor::pollsNeverOverlap()
{
    m_server->setTaskFields(m_root, Json { { "status", "running" } });
    RunMonitor monitor(m_service.get(), m_root);
    monitor.setInterval(std::chrono::milliseconds(1));
    // The task list answers slowly, far slower than the interval and than
    // the wait below, even on a loaded machine.
    FakeReply slow;
    slow.delayMs = 2500;
    slow.body = "{\"tasks\":[]}";
    m_server->scriptNext("GET", "/tasks", slow);
    monitor.start();
    QTRY_VERIFY(monitor.isRequestPending());
    // No tick is armed while the request is pending, so none can overlap it.
    QVERIFY(!monitor.isPollArmed());
    QTRY_COMPARE(countRequests(QStringLiteral("GET /tasks")), 1);
    // A reload asked for meanwhile waits for the poll and then runs once.
    monitor.reload();
    QVERIFY(monitor.isReloading());
    QCOMPARE(countRequests(QStringLiteral("GET /tasks")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(countRequests(QStringLiteral("GET /tasks")) >= 2, 10000);
    QTRY_VERIFY(!monitor.isReloading());
    QCOMPARE(monitor.phase(), Phase::waiting);
}

void TestRunMonitor::closingDuringAPollStopsIt()
{
    // The answer waits until the monitor is gone.
    auto answer = std::make_shared<int>(0); // 1 may go, 2 written
    FakeReply slow;
    slow.chunks = { { 0, "{\"tasks\":[]}" } };
    slow.mayWrite = [answer](qsizetype) { return *answer > 0; };
    slow.chunkWritten = [answer](qsizetype) { *answer = 2; };
    m_server->scriptNext("GET", "/tasks", slow);
    const SentRequests sent;
    auto monitor = std::make_unique<RunMonitor>(m_service.get(), m_root);
    monitor->setInterval(std::chrono::milliseconds(1));
    monitor->start();
    QTRY_VERIFY(monitor->isRequestPending());
    monitor.reset();
    *answer = 1;
    QTRY_COMPARE(*answer, 2);
    runQueued();
    // The poll under way at the close, and none after it.
    QCOMPARE(sent.count(QStringLiteral("GET"), QStringLiteral("/tasks")), 1);
    QCOMPARE(countRequests(QStringLiteral("GET /tasks")), 1);
}

QTEST_GUILESS_MAIN(TestRunMonitor)
#include "tst_run_monitor.moc"
