/*
 * Checks when BuilderRun counts as running, when it polls and why it stops, using a real
 * OrvixService against a fake task server. A case stores root 1 and agent 2, fetches them, and
 * then starts a run, follows tasks that are already active, or starts polling directly. Polls read
 * the task list again, and the verdict on the chain decides whether to go on, count an idle poll
 * or stop. Running and polling are separate states: cancelling ends only the first, a missing root
 * only the second. Short intervals and a server clock moved by hand keep the waits brief.
 */
#include "common/nothing_happens.h"
#include "common/coro_test.h"
#include "common/manual_task_server.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// execute_after_created matters only for telling a pending task that is about to start from one
// that just waits.
TaskModel withStatus(qint64 id, const char *status, bool executeAfterCreated = false)
{
    Json object = TaskServerFake::task(QStringLiteral("T%1").arg(id));
    object["id"] = id;
    object["status"] = status;
    object["execute_after_created"] = executeAfterCreated;
    return TaskModel::fromJson(object);
}

// Counts whole lines only, so "GET /tasks" does not include requests for a single task.
int countOf(const QStringList &lines, const QString &line) { return int(lines.count(line)); }

} // namespace

class TestBuilderRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void verdicts_data();
    void verdicts();
    void runStartsWithoutOverrideAndEndsWhenAllFinal();
    void failedStartEndsTheRun();
    void idleTicksEndThePollingAtTwenty();
    void agentAboutToStartKeepsPolling();
    void missingRootEndsPollingButNotTheRun();
    void tickIsSkippedWhileAPollIsPending();
    void cancelEndsTheRunButNotThePolling();
    void buildStartsPollingOnlyWhenSomethingRuns();

private:
    // Root 1 -> agent 2, the root listing 2.
    void addWorkflow(const char *rootStatus = "pending", const char *agentStatus = "pending");
    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_service;
};

void TestBuilderRun::init() { startManualTaskServer(m_server, m_service); }

void TestBuilderRun::cleanup()
{
    // The service is released before the server it uses.
    m_service.reset();
    m_server.reset();
    PalvaneAIConfig::clearOverrides();
}

void TestBuilderRun::addWorkflow(const char *rootStatus, const char *agentStatus)
{
    Json root = TaskServerFake::task(QStringLiteral("Root"));
    root["id"] = 1;
    root["status"] = rootStatus;
    // The root lists itself along with agent 2.
    root["plugin_data"] = Json { { "orchestration_subagent_ids", Json::array({ 1, 2 }) } };
    root["run_task_condition_match"] = 2;
    m_server->addTask(root);
    Json agent = TaskServerFake::task(QStringLiteral("Agent"));
    agent["id"] = 2;
    agent["status"] = agentStatus;
    agent["is_dependent"] = true;
    m_server->addTask(agent);
}

void TestBuilderRun::verdicts_data()
{
    QTest::addColumn<QList<TaskModel>>("chain");
    // The verdict is carried as an int, which spares the enum a meta type.
    QTest::addColumn<int>("verdict");
    using V = BuilderRun::Verdict;
    // One active task decides for the whole chain, whatever the others are; case does not matter.
    QTest::addRow("one running") << QList { withStatus(1, "completed"), withStatus(2, "RUNNING") }
                                 << int(V::Active);
    // A task being cancelled is still active, since its end is yet to come.
    QTest::addRow("cancelling") << QList { withStatus(1, "Cancelling"), withStatus(2, "pending") }
                                << int(V::Active);
    QTest::addRow("all final, any case") << QList { withStatus(1, "Completed"), withStatus(2, "TIMEOUT"),
        withStatus(3, "cancelled") } << int(V::AllFinal);
    // "success" is neither active nor final here. The idle tests below use this status to get
    // polling that only the idle limit ends.
    QTest::addRow("success is not final")
        << QList { withStatus(1, "success"), withStatus(2, "success") } << int(V::Idle);
    // The pending agent is flagged to execute, so the chain is Starting; the next row differs only
    // in that flag and is Idle.
    QTest::addRow("pending to start")
        << QList { withStatus(1, "completed"), withStatus(2, "pending", true) } << int(V::Starting);
    QTest::addRow("pending, not to start")
        << QList { withStatus(1, "completed"), withStatus(2, "pending") } << int(V::Idle);
}

void TestBuilderRun::verdicts()
{
    QFETCH(QList<TaskModel>, chain);
    QTEST(int(BuilderRun::judge(chain)), "verdict");
}

void TestBuilderRun::runStartsWithoutOverrideAndEndsWhenAllFinal()
{
    addWorkflow();
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    BuilderRun run(*m_service, 1);
    run.setPollInterval(20ms);
    // The spies are attached before the run starts so that no signal is missed.
    QSignalSpy stopped(&run, &BuilderRun::pollingStopped);
    QSignalSpy polled(&run, &BuilderRun::polled);
    const std::optional<bool> started = runTask(run.run());
    QCOMPARE(started, std::optional<bool>(true));
    QVERIFY(run.isRunning());
    QVERIFY(run.isPolling());
    // One execute request with an empty body: no override is sent along.
    QCOMPARE(m_server->executeBodies(), QList<QByteArray> { QByteArray() });
    const QStringList requests = m_server->apiRequests();
    // Skips everything before the execute call. The tasks are read again right after it.
    QCOMPARE(requests.mid(requests.indexOf("POST /tasks/1/execute")),
        (QStringList { "POST /tasks/1/execute", "GET /tasks" }));

    // Members run for 2 s of the fake's clock each; while they do, polling goes on.
    QTRY_VERIFY(polled.size() >= 3);
    QVERIFY(run.isPolling());
    QCOMPARE(run.idlePolls(), 0);
    // Ten seconds are more than the two members need at 2 s each, so the next poll finds both
    // finished.
    m_server->advance(10);
    QTRY_VERIFY(!run.isPolling());
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(run.lastStop(), BuilderRun::StopReason::AllFinal);
    QVERIFY(!run.isRunning());
    // The poll interval's time passes without a poll.
    const SentRequests sent;
    // Shows that stopping leaves no timer behind that would send another request.
    runOutTimers(&run);
    QCOMPARE(sent.all(), QStringList());
}

void TestBuilderRun::failedStartEndsTheRun()
{
    addWorkflow();
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    m_server->scriptNext("POST", "/tasks/1/execute", FakeReply::json("{}", 500));
    BuilderRun run(*m_service, 1);
    QSignalSpy changed(&run, &BuilderRun::changed);
    // The failed start comes back as false, and the run that was switched on beforehand is
    // switched off again without polling.
    QCOMPARE(runTask(run.run()), std::optional<bool>(false));
    QVERIFY(!run.isRunning());
    QVERIFY(!run.isPolling());
    QVERIFY(changed.size() >= 2); // running on, then off
    // The service keeps the error text; only a fragment is matched, so the exact wording may
    // change.
    QVERIFY(m_service->errorMessage().value_or(QString()).contains(QStringLiteral("execut")));
}

void TestBuilderRun::idleTicksEndThePollingAtTwenty()
{
    // With both tasks on "success" each poll is idle, so only the limit can end the polling.
    addWorkflow("success", "success");
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    BuilderRun run(*m_service, 1);
    run.setPollInterval(5ms);
    run.followIfActive(m_service->tasks()); // nothing runs: no polling
    QVERIFY(!run.isPolling());
    m_server->clearRequests();
    run.startPolling();
    QTRY_VERIFY(!run.isPolling());
    QCOMPARE(run.lastStop(), BuilderRun::StopReason::IdleLimit);
    QCOMPARE(run.idlePolls(), BuilderRun::kIdleLimit);
    // One request per idle poll, and none after the limit is reached.
    QCOMPARE(countOf(m_server->apiRequests(), "GET /tasks"), BuilderRun::kIdleLimit);

    // Starting again counts from zero.
    run.startPolling();
    QCOMPARE(run.idlePolls(), 0);
    QTRY_VERIFY(!run.isPolling());
    // The requests were not cleared in between, so the second round doubles the total.
    QCOMPARE(countOf(m_server->apiRequests(), "GET /tasks"), 2 * BuilderRun::kIdleLimit);
}

void TestBuilderRun::agentAboutToStartKeepsPolling()
{
    addWorkflow("completed", "pending");
    // Root completed and agent pending would be idle; this flag turns the verdict into Starting.
    m_server->setTaskFields(2, Json { { "execute_after_created", true } });
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    BuilderRun run(*m_service, 1);
    run.setPollInterval(5ms);
    QSignalSpy polled(&run, &BuilderRun::polled);
    run.startPolling();
    // Goes five polls past the idle limit. If Starting counted as idle, polling would have ended
    // before that.
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() > BuilderRun::kIdleLimit + 5, 10000);
    QVERIFY(run.isPolling());
    QCOMPARE(run.idlePolls(), 0);
    run.startPolling(); // leave no timer behind for the fake's teardown
}

void TestBuilderRun::missingRootEndsPollingButNotTheRun()
{
    addWorkflow();
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    // Task 99 is not on the server. The list passed to followIfActive below contains it as
    // running, so polling starts, and the first fetched list then lacks it.
    BuilderRun run(*m_service, 99);
    run.setPollInterval(5ms);
    run.followIfActive({ withStatus(99, "running") });
    QVERIFY(run.isRunning());
    QVERIFY(run.isPolling());
    QTRY_VERIFY(!run.isPolling());
    QCOMPARE(run.lastStop(), BuilderRun::StopReason::RootMissing);
    // A missing root does not prove that the work has ended, so the run stays marked as running.
    QVERIFY(run.isRunning());
}

void TestBuilderRun::tickIsSkippedWhileAPollIsPending()
{
    addWorkflow("success", "success");
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    FakeReply slow;
    slow.delayMs = 400;
    // Scripted after the first fetch, so the delay hits the first poll.
    m_server->scriptNext("GET", "/tasks", slow); // the fake answers normally after the delay
    m_server->clearRequests();
    BuilderRun run(*m_service, 1);
    run.setPollInterval(10ms);
    QSignalSpy polled(&run, &BuilderRun::polled);
    run.startPolling();
    QTRY_VERIFY(run.isPollPending());
    // At 10 ms per tick, the 400 ms delay leaves room for far more than five ticks, each of which
    // must be skipped while the answer is outstanding.
    QTRY_VERIFY(run.skippedTicks() >= 5);
    QVERIFY(run.isPollPending());
    // The skipped ticks sent nothing and were not queued up.
    QCOMPARE(countOf(m_server->apiRequests(), "GET /tasks"), 1);
    QTRY_VERIFY(polled.size() >= 1);
    QTRY_VERIFY(!run.isPolling());
}

void TestBuilderRun::cancelEndsTheRunButNotThePolling()
{
    addWorkflow();
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    BuilderRun run(*m_service, 1);
    run.setPollInterval(20ms);
    QCOMPARE(runTask(run.run()), std::optional<bool>(true));
    m_server->clearRequests();
    QCOMPARE(runTask(run.cancel()), std::optional<bool>(true));
    QStringList requests = m_server->apiRequests();
    // A poll may slip in before the cancel call, so poll requests are removed before looking at
    // the first one.
    requests.removeAll("GET /tasks");
    QCOMPARE(requests.first(), QStringLiteral("POST /tasks/1/cancel"));
    QVERIFY(!run.isRunning());
    // Polling goes on after the cancel so that the final states still reach the cache.
    QVERIFY(run.isPolling());
    // The root ends cancelled and the agent that never ran is pending again:
    // not all final, so the idle rule ends the polling.
    m_server->advance(5);
    QTRY_VERIFY(!run.isPolling());
    QCOMPARE(run.lastStop(), BuilderRun::StopReason::IdleLimit);

    // A refused cancel is reported as false, even with no run in progress.
    m_server->scriptNext("POST", "/tasks/1/cancel", FakeReply::json("{}", 500));
    QCOMPARE(runTask(run.cancel()), std::optional<bool>(false));
}

void TestBuilderRun::buildStartsPollingOnlyWhenSomethingRuns()
{
    addWorkflow("completed", "running");
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    BuilderRun run(*m_service, 1);
    // An hour keeps the timer from firing, so the states below come from followIfActive alone.
    run.setPollInterval(1h);
    run.followIfActive({ withStatus(1, "completed") });
    QVERIFY(!run.isPolling());
    // One running agent is enough to mark the whole workflow as running, although its root has
    // completed.
    run.followIfActive({ withStatus(1, "completed"), withStatus(2, "Running") });
    QVERIFY(run.isRunning());
    QVERIFY(run.isPolling());
}

QTEST_GUILESS_MAIN(TestBuilderRun)
#include "tst_builder_run.moc"
