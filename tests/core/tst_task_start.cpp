/*
 * Runs coroutine tasks through startTask and checks where their outcome goes: an exception ends as
 * an error record under the job's name, and a value goes to a callback whose context object is
 * still alive. Each task reports through a flag owned by the test, which waits for that flag
 * before judging the log or the result. The log is shared by all tests here, so it is emptied
 * before each run.
 */
#include "common/log_test.h"
#include "core/task_start.h"

#include <QObject>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Runs to its end, or throws there; `suspend` makes it end on a later pass of the event loop.
QCoro::Task<int> answer(bool suspend, bool fail, bool *ran)
{
    if (suspend)
        co_await QCoro::sleepFor(1ms);
    *ran = true;
    // The flag is set before the throw, so a waiting test sees it in the failing rows too.
    if (fail)
        throw std::runtime_error("disk full");
    co_return 42;
}

// Awaits the value and drops it; an exception from answer passes on through the co_await.
QCoro::Task<> job(bool suspend, bool fail, bool *ran) { co_await answer(suspend, fail, ran); }

bool anyFailureLogged()
{
    for (const LogRecord &record : appLogger().history()) {
        if (record.message.contains(QStringLiteral("failed")))
            return true;
    }
    return false;
}

} // namespace

class TestTaskStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void failureIsLogged_data();
    void failureIsLogged();
    void resultReachesLiveContextOnly();
};

void TestTaskStart::init()
{
    // Runs before every data row, so a failure logged by one row cannot satisfy or spoil the next.
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
}

void TestTaskStart::failureIsLogged_data()
{
    QTest::addColumn<bool>("suspend");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<bool>("withResult");
    QTest::addRow("throws at once") << false << true << false;
    QTest::addRow("throws after a wait") << true << true << false;
    QTest::addRow("succeeds at once") << false << false << false;
    QTest::addRow("succeeds after a wait") << true << false << false;
    QTest::addRow("value task throws after a wait") << true << true << true;
    QTest::addRow("value task succeeds after a wait") << true << false << true;
}

void TestTaskStart::failureIsLogged()
{
    QFETCH(bool, suspend);
    QFETCH(bool, fail);
    QFETCH(bool, withResult);

    bool ran = false;
    int result = 0;
    QObject context;
    if (withResult)
        startTask(
            answer(suspend, fail, &ran), &context, [&result](int value) { result = value; }, "sample job");
    else
        startTask(job(suspend, fail, &ran), "sample job");

    QTRY_VERIFY(ran);
    if (fail) {
        // The task sets the flag before it throws, so the record may arrive later than the flag
        // and needs its own wait.
        QTRY_VERIFY(logged(QStringLiteral("sample job failed: disk full"), LogLevel::Error));
        QCOMPARE(result, 0);
    } else {
        if (withResult)
            QTRY_COMPARE(result, 42);
        QVERIFY(!anyFailureLogged());
    }
}

void TestTaskStart::resultReachesLiveContextOnly()
{
    bool ran = false;
    bool handed = false;
    auto context = std::make_unique<QObject>();
    // The task suspends first, so startTask returns before there is a value and the context can be
    // destroyed in between.
    startTask(
        answer(true, false, &ran), context.get(), [&handed](int) { handed = true; }, "orphan job");
    context.reset();

    // The wrapper resumes as the task ends, so by now the hand-over is decided.
    QTRY_VERIFY(ran);
    QVERIFY(!handed);
    QVERIFY(!anyFailureLogged());
}

QTEST_GUILESS_MAIN(TestTaskStart)
#include "tst_task_start.moc"
