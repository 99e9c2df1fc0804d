/*
 * Tests logging from the call to the places a line can reach: the in-memory history, the log file
 * and standard error. The logger, its file observer and the standard folders are process-wide, so
 * init() points the documents folder at a temporary directory and empties the history before a
 * test, and cleanup() closes the file and puts the rotation size back. Tests that need the file
 * first run initializeFileLogging() and then look at the file's text, size or permissions. Lines
 * from worker threads arrive through the event loop, which the test has to let run.
 */
#include "common/coro_test.h"
#include "core/account_generation.h"
#include "core/logger.h"
#include "core/run_aside.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

class TestLogger : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void fileGetsHeaderPerStartAndLines();
    void noDocumentsFolderMeansConsoleOnly();
    void consoleLineFormat();
    void shortening_data();
    void shortening();
    void historyIsBounded();
    void fileIsPrivateAndBounded();
    void clearingTheHistoryTellsTheViews();
    void workerLinesOfASignedOutAccountAreDropped();
    void everyLineIsCutToAPreview();

private:
    QString readLog() const;
    QTemporaryDir m_dir;
};

void TestLogger::init()
{
    auto folders = std::make_unique<FixedStandardFolders>();
    folders->documentsPath = m_dir.path();
    // Set anew before each test, as noDocumentsFolderMeansConsoleOnly replaces the folders and
    // leaves its own in place.
    Platform::setFolders(std::move(folders));
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
}

void TestLogger::cleanup()
{
    FileLogObserver::instance().close();
    // fileIsPrivateAndBounded lowers this on the shared instance; without the reset later tests
    // would rotate at 4096 bytes.
    FileLogObserver::instance().setRotateAtBytes(FileLogObserver::RotateAtBytes);
    QFile::remove(m_dir.filePath(QStringLiteral("dovrelai_debug.log")));
    QFile::remove(m_dir.filePath(QStringLiteral("dovrelai_debug.log.1")));
}

QString TestLogger::readLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("dovrelai_debug.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

void TestLogger::fileGetsHeaderPerStartAndLines()
{
    QVERIFY(runTask(initializeFileLogging()));
    appLogger().warning(QStringLiteral("first run"));
    // Stands for the end of a program run: the second start has to append to the same file under a
    // header of its own.
    FileLogObserver::instance().close();
    QVERIFY(runTask(initializeFileLogging()));
    appLogger().error(QStringLiteral("second run"));

    const QStringList lines = readLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression header(
        QStringLiteral(R"(^=== Log session started at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===$)"));
    static const QRegularExpression line(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] (.*)$)"));
    // Three lines per start: the header, the note that file logging began, and the logged message.
    // Hence the second run's message is at index 5.
    QCOMPARE(lines.size(), 6);
    QVERIFY(header.match(lines[0]).hasMatch());
    QCOMPARE(line.match(lines[1]).captured(1),
        QStringLiteral("File logging initialized: ") + m_dir.filePath(QStringLiteral("dovrelai_debug.log")));
    QCOMPARE(line.match(lines[2]).captured(1), QStringLiteral("first run"));
    QVERIFY(header.match(lines[3]).hasMatch());
    QCOMPARE(line.match(lines[5]).captured(1), QStringLiteral("second run"));
}

void TestLogger::noDocumentsFolderMeansConsoleOnly()
{
    Platform::setFolders(std::make_unique<FixedStandardFolders>());
    QVERIFY(runTask(initializeFileLogging()));
    appLogger().info(QStringLiteral("still logged"));
    QVERIFY(!FileLogObserver::instance().isOpen());
    QCOMPARE(appLogger().history().last().message, QStringLiteral("still logged"));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("dovrelai_debug.log"))));
}

void TestLogger::consoleLineFormat()
{
    const LogRecord record { LogLevel::Warning, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 67)),
        QStringLiteral("msg") };
    QCOMPARE(CompactLoggerFormatter::fmt(record), QStringLiteral("[warning] | 03:04:05.067 | msg"));
}

void TestLogger::shortening_data()
{
    QTest::addColumn<int>("kind"); // 0 response, 1 tool success, 2 tool error, 3 response with count
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");
    const QString a100(100, QLatin1Char('a'));
    const QString a200(200, QLatin1Char('b'));
    // A response keeps 100 characters and gets three dots from the 101st on; a tool's success
    // keeps 200. A tool's error isn't shortened at this length. A count of 0 is still printed,
    // unlike no count.
    QTest::addRow("100 kept") << 0 << 100 << QStringLiteral("LLM Response: ") + a100;
    QTest::addRow("101 cut") << 0 << 101 << QStringLiteral("LLM Response: ") + a100 + QStringLiteral("...");
    QTest::addRow("count 0") << 3 << 5 << QStringLiteral("LLM Response: aaaaa (0 tool calls)");
    QTest::addRow("tool success 201 cut")
        << 1 << 201 << QStringLiteral("Tool Success: t - ") + a200 + QStringLiteral("...");
    QTest::addRow("tool error whole")
        << 2 << 5000 << QStringLiteral("Tool Error: t - ") + QString(5000, QLatin1Char('c'));
}

void TestLogger::shortening()
{
    QFETCH(int, kind);
    QFETCH(int, length);
    QFETCH(QString, expected);
    switch (kind) {
    case 0:
        logLLMResponse(QString(length, QLatin1Char('a')));
        break;
    case 1:
        logToolResult(QStringLiteral("t"), QString(length, QLatin1Char('b')));
        break;
    case 2:
        logToolResult(QStringLiteral("t"), QString(length, QLatin1Char('c')), true);
        break;
    case 3:
        logLLMResponse(QString(length, QLatin1Char('a')), 0);
        break;
    }
    QCOMPARE(appLogger().history().last().message, expected);
    QCOMPARE(appLogger().history().last().level, kind == 2 ? LogLevel::Error : LogLevel::Info);
}

void TestLogger::historyIsBounded()
{
    // Numbers 0 to HistoryLimit + 4 are logged, so the oldest five, 0 to 4, have to go and 5 comes
    // first.
    for (int i = 0; i < AppLogger::HistoryLimit + 5; ++i)
        appLogger().debug(QString::number(i));
    QCOMPARE(appLogger().history().size(), AppLogger::HistoryLimit);
    QCOMPARE(appLogger().history().first().message, QStringLiteral("5"));
}

void TestLogger::fileIsPrivateAndBounded()
{
    const QString path = m_dir.filePath(QStringLiteral("dovrelai_debug.log"));
    // A file left by an earlier run with the default permissions.
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old line\n");
        old.setPermissions(old.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    }
    FileLogObserver::instance().setRotateAtBytes(4096);
    QVERIFY(runTask(initializeFileLogging()));
    const auto privateToUser = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Qt reports the current user's rights in the User bits beside the Owner bits. They are masked
    // out so that the comparison sees owner, group and others.
    QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), privateToUser);

    const QString line(100, QLatin1Char('x'));
    for (int i = 0; i < 200; ++i)
        appLogger().info(QStringLiteral("%1 %2").arg(i).arg(line));
    const QString previous = path + QStringLiteral(".1");
    QVERIFY(QFile::exists(previous));
    QVERIFY(QFileInfo(path).size() < 4096);
    // The line that reaches the limit may still end up in the old file; a line here takes about
    // 120 bytes, so 200 is enough room.
    QVERIFY(QFileInfo(previous).size() < 4096 + 200);
    QCOMPARE(QFile::permissions(previous) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), privateToUser);
    // The newest line is kept, in the current file.
    QVERIFY(readLog().contains(QStringLiteral("199 ") + line));
}

void TestLogger::clearingTheHistoryTellsTheViews()
{
    appLogger().info(QStringLiteral("Alice's prompt"));
    QSignalSpy cleared(&appLogger(), &AppLogger::historyCleared);
    appLogger().clearHistory();
    QCOMPARE(cleared.size(), 1);
    QVERIFY(appLogger().history().isEmpty());
}

// A worker's line reaches the history through the event loop: one of an
// account that signed out before it arrived is dropped, also one the worker
// wrote after the sign-out for work handed over before it.
void TestLogger::workerLinesOfASignedOutAccountAreDropped()
{
    appLogger().clearHistory();
    QSemaphore go;
    // This worker waits on the semaphore until the account has ended, though its work was handed
    // over before. It holds go by reference, so it has to finish before the test returns.
    QFuture<void> late = runAside([&go] {
        go.acquire();
        appLogger().info(QStringLiteral("ALICE: written after her sign-out"));
    });
    QFuture<void> early
        = runAside([] { appLogger().info(QStringLiteral("ALICE: written before her sign-out")); });
    early.waitForFinished();
    AccountGeneration::end();
    go.release();
    late.waitForFinished();
    QFuture<void> next = runAside([] { appLogger().info(QStringLiteral("BOB: his own line")); });
    next.waitForFinished();

    const auto lines = [] {
        QStringList all;
        for (const LogRecord &record : appLogger().history())
            all << record.message;
        return all;
    };
    // QTRY_VERIFY runs the event loop while it waits. BOB's line is written after both of ALICE's,
    // so once it is there theirs have had their turn, and their absence means they were dropped
    // and not merely late.
    QTRY_VERIFY(lines().contains(QStringLiteral("BOB: his own line")));
    QCOMPARE(lines().filter(QStringLiteral("ALICE")), QStringList());
}

// A tool's error text of megabytes: every sink gets its start and length,
// the file stays far below its rotation.
void TestLogger::everyLineIsCutToAPreview()
{
    QVERIFY(runTask(initializeFileLogging()));
    QTemporaryFile console;
    QVERIFY(console.open());
    // Text still in the stderr buffer would otherwise go to the temporary file after the switch.
    // The saved descriptor brings the old target back later.
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    QVERIFY(savedStderr >= 0 && ::dup2(console.handle(), STDERR_FILENO) >= 0);
    appLogger().setConsoleOutput(true);
    QStringList added; // what the views of the history are told
    const QMetaObject::Connection telling = connect(
        &appLogger(), &AppLogger::recordAdded, this, [&added](const LogRecord &r) { added << r.message; });

    const qsizetype size = 10 * 1024 * 1024;
    const QString all = QStringLiteral("… (%1 characters in all)");
    logToolResult(QStringLiteral("t"), QString(size, QLatin1Char('c')), true);
    consoleLine(QString(size, QLatin1Char('d')));
    // A cut inside a surrogate pair keeps the pair whole or drops it.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The limit falls between the two halves of the first emoji, which is therefore dropped whole.
    // The full length is LineLimit - 1 plus two emoji of two units each, so LineLimit + 3.
    appLogger().info(QString(AppLogger::LineLimit - 1, QLatin1Char('e')) + emoji.repeated(2));

    // Flushed while the descriptor still points to the temporary file; later the rest would go to
    // the real stderr.
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    appLogger().setConsoleOutput(false);
    // The lambda writes to a local list by reference and the test object outlives that list, so
    // the connection must end before the function returns.
    disconnect(telling);

    const QString tool = appLogger().history().at(appLogger().history().size() - 2).message;
    // The prefix "Tool Error: t - " has 16 characters and counts towards both the limit and the
    // total: LineLimit - 16 of the c's are kept, and the total is 10485776.
    QCOMPARE(tool,
        QStringLiteral("Tool Error: t - ") + QString(AppLogger::LineLimit - 16, QLatin1Char('c'))
            + all.arg(size + 16));
    QCOMPARE(added.size(), 2);
    QCOMPARE(added.first(), tool);
    QCOMPARE(appLogger().history().last().message,
        QString(AppLogger::LineLimit - 1, QLatin1Char('e')) + all.arg(AppLogger::LineLimit + 3));
    const QString file = readLog();
    QVERIFY2(file.size() < 3 * AppLogger::LineLimit, qPrintable(QString::number(file.size())));
    QVERIFY(file.contains(tool));
    // The duplicated descriptor shares its file position, which stands at the end after the
    // writing.
    QVERIFY(console.seek(0));
    const QString printed = QString::fromUtf8(console.readAll());
    QVERIFY2(printed.size() < 4 * AppLogger::LineLimit, qPrintable(QString::number(printed.size())));
    QVERIFY(printed.contains(QStringLiteral(" | ") + tool + QLatin1Char('\n')));
    QVERIFY(printed.contains(QLatin1Char('\n') + QString(AppLogger::LineLimit, QLatin1Char('d'))
        + all.arg(size) + QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
