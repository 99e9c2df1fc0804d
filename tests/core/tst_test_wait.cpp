// The tests' one wait (tests/common/wait_until.h), which every wait for a
// task or a state without a limit of its own goes through: it sleeps while
// nothing comes, so tests run side by side leave the cores to the work.
#include "common/coro_test.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <ctime>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 2s;

// CPU time of the calling thread, the one that waits.
qint64 threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QCoro::Task<> sleepAWhile() { co_await QCoro::sleepFor(kWait); }

} // namespace

class TestTestWait : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sleepsWhileNothingComes_data();
    void sleepsWhileNothingComes();
};

void TestTestWait::sleepsWhileNothingComes_data()
{
    QTest::addColumn<QString>("until");
    QTest::addRow("a timer") << "timer";
    QTest::addRow("a task's end") << "task";
    QTest::addRow("a call another thread queues") << "thread";
}

// A spinning wait costs about a core while it waits; this one next to
// nothing, loaded machine or not.
void TestTestWait::sleepsWhileNothingComes()
{
    QFETCH(QString, until);
    bool done = false;
    std::unique_ptr<QThread> poster;
    // Rounds of the event loop: a few for the events that come, whatever the
    // machine's speed; a wait that spins makes thousands even when a loaded
    // machine leaves it little CPU time to show.
    int rounds = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&rounds] { ++rounds; });
    QElapsedTimer waited;
    waited.start();
    const qint64 cpuBefore = threadCpuMs();
    if (until == QLatin1String("task")) {
        QVERIFY(runTask(sleepAWhile()));
    } else {
        if (until == QLatin1String("thread")) {
            poster.reset(QThread::create([&done] {
                QThread::msleep(std::chrono::milliseconds(kWait).count());
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&done] { done = true; }, Qt::QueuedConnection);
            }));
            poster->start();
        } else {
            QTimer::singleShot(kWait, [&done] { done = true; });
        }
        waitUntil([&done] { return done; });
    }
    const qint64 cpuMs = threadCpuMs() - cpuBefore;
    const qint64 waitedMs = waited.elapsed();
    QObject::disconnect(counting);
    if (poster)
        QVERIFY(poster->wait());
    QVERIFY2(cpuMs * 4 < waitedMs,
        qPrintable(QStringLiteral("%1 ms of CPU over %2 ms of waiting").arg(cpuMs).arg(waitedMs)));
    QVERIFY2(rounds < 100,
        qPrintable(
            QStringLiteral("%1 rounds of the event loop over %2 ms of waiting").arg(rounds).arg(waitedMs)));
}

QTEST_GUILESS_MAIN(TestTestWait)
#include "tst_test_wait.moc"
