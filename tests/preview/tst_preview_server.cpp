// The loopback preview server as a browser, another local process or a page
// of another site would meet it.
#include "preview/preview_server.h"
#include "common/wait_until.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// What a test needs from one HTTP answer. status stays 0 when no complete head arrived, for
// example after a refused connection, so it equals neither 200 nor 404. head is without the blank
// line that ends it.
struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Sends raw request bytes and reads until the server closes.
Reply exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray received;
    // Handlers collect while the event loop runs; the request goes out from the connected handler,
    // as nothing here blocks until the connection stands.
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(request); });
    // The end of the reply is taken from the closed connection, not from a length in the head. A
    // server that kept the connection open after answering would not end this wait.
    waitUntil([&socket] { return socket.state() == QAbstractSocket::UnconnectedState; });
    received += socket.readAll();
    Reply reply;
    // Without a blank line split is -1 and left(-1) is empty: head and body both come out empty,
    // even if some bytes arrived.
    const qsizetype split = received.indexOf("\r\n\r\n");
    reply.head = received.left(split);
    reply.body = split >= 0 ? received.mid(split + 4) : QByteArray();
    // "HTTP/1.1 404 Not Found" splits into "HTTP/1.1", "404", "Not", "Found", and entry 1 is the
    // code. value() gives an empty array for a missing entry, which toInt() turns into 0, so an
    // empty head needs no check of its own.
    const QList<QByteArray> status = reply.head.split('\n').value(0).split(' ');
    reply.status = status.value(1).toInt();
    return reply;
}

QByteArray get(const QByteArray &target, const QByteArray &host)
{
    // The target goes in as it is, with no encoding or path clean-up, so a row can send "/../x" or
    // a path without its slash. A null host leaves the Host line out; an empty one that is not
    // null would send the line without a value.
    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    if (!host.isNull())
        request += "Host: " + host + "\r\n";
    return request + "Accept: text/html\r\n\r\n";
}

} // namespace

// Each test, and each data row, gets a new temporary folder and a new server from init(), so
// pages, ports and files of one do not reach the next.
class TestPreviewServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void servesOnlyRegisteredPages_data();
    void servesOnlyRegisteredPages();
    void bindsOnceAndKeepsEveryPage();
    void forgottenPagesAreGone();
    void folderIsPrivateAndRemoved();
    void slowReaderGetsTheWholePage();
    void pagesAreSentFromDisk();
    void foldersOfEndedProcessesAreRemoved();

private:
    // Plays the system's temporary folder for the test. It has to outlive m_server, whose folder
    // lies inside it; the order of these two members gives the same order on destruction.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<HtmlPreviewServer> m_server;
};

void TestPreviewServer::initTestCase() { appLogger().setConsoleOutput(false); }

// Runs before each test and each data row. The replaced folders are in place before the server is
// made, so it finds this test's temporary path whenever it asks.
void TestPreviewServer::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    auto folders = std::make_unique<FixedStandardFolders>();
    folders->temporaryPath = m_temp->path();
    Platform::setFolders(std::move(folders));
    m_server = std::make_unique<HtmlPreviewServer>();
}

void TestPreviewServer::cleanup()
{
    // Server first: it removes its own folder, and that has to happen while the folder around it
    // still exists.
    m_server.reset();
    m_temp.reset();
}

// Rows hold placeholders because the page name and the port are known only after the test body has
// registered a page.
void TestPreviewServer::servesOnlyRegisteredPages_data()
{
    QTest::addColumn<QByteArray>("target"); // "<name>" stands for the registered page's name
    QTest::addColumn<QByteArray>("host"); // "<port>" stands for the server's port
    QTest::addColumn<int>("status");
    QTest::addRow("registered page") << QByteArray("/<name>") << QByteArray("127.0.0.1:<port>") << 200;
    QTest::addRow("by the host name") << QByteArray("/<name>") << QByteArray("LOCALHOST:<port>") << 200;
    QTest::addRow("with a query") << QByteArray("/<name>?v=1") << QByteArray("127.0.0.1:<port>") << 200;
    QTest::addRow("other site's name for us")
        << QByteArray("/<name>") << QByteArray("evil.example:<port>") << 404;
    QTest::addRow("our host, other port") << QByteArray("/<name>") << QByteArray("127.0.0.1:1") << 404;
    QTest::addRow("host without port") << QByteArray("/<name>") << QByteArray("127.0.0.1") << 404;
    QTest::addRow("no host") << QByteArray("/<name>") << QByteArray() << 404;
    QTest::addRow("unregistered name") << QByteArray("/preview_00000000000000000000000000000000.html")
                                       << QByteArray("127.0.0.1:<port>") << 404;
    // This file really lies in the server's folder, so a 404 shows that registration decides and
    // not what is found on disk.
    QTest::addRow("file planted in the private folder")
        << QByteArray("/preview_planted.html") << QByteArray("127.0.0.1:<port>") << 404;
    QTest::addRow("file planted in the shared temp folder")
        << QByteArray("/preview_shared.html") << QByteArray("127.0.0.1:<port>") << 404;
    QTest::addRow("dot-dot out of the folder")
        << QByteArray("/../preview_shared.html") << QByteArray("127.0.0.1:<port>") << 404;
    // "%2e%2e" decodes to "..". The last part is a registered name, yet the target as a whole is
    // not one.
    QTest::addRow("encoded dot-dot") << QByteArray("/%2e%2e/<name>") << QByteArray("127.0.0.1:<port>") << 404;
    QTest::addRow("no leading slash") << QByteArray("<name>") << QByteArray("127.0.0.1:<port>") << 404;
    QTest::addRow("the folder itself") << QByteArray("/") << QByteArray("127.0.0.1:<port>") << 404;
}

void TestPreviewServer::servesOnlyRegisteredPages()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QFETCH(int, status);

    // Two letters need two bytes each in UTF-8: 14 characters become 16 bytes. A body sent in
    // another encoding would fail the comparison below.
    const QString html = QStringLiteral("<h1>Grüße</h1>");
    const QUrl url = m_server->registerPage(html);
    QVERIFY2(url.isValid(), qPrintable(m_server->errorString()));
    // path() starts with a slash; it is cut off so that each row decides for itself whether to
    // send one.
    const QByteArray name = url.path().mid(1).toLatin1();
    const QByteArray port = QByteArray::number(m_server->port());

    // Written after registerPage(), when the server's folder is there to take it.
    QFile planted(QDir(m_server->folderPath()).filePath(QStringLiteral("preview_planted.html")));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("<p>planted</p>");
    planted.close();
    QFile shared(QDir(m_temp->path()).filePath(QStringLiteral("preview_shared.html")));
    QVERIFY(shared.open(QIODevice::WriteOnly));
    shared.write("<p>shared</p>");
    shared.close();

    target.replace("<name>", name);
    // The host must stay null for the "no host" row, as that is how get() knows to leave the
    // header out.
    if (!host.isNull())
        host.replace("<port>", port);
    const Reply reply = exchange(m_server->port(), get(target, host));
    QCOMPARE(reply.status, status);
    // Checked for refused requests too. Such a header could let a page of another site read the
    // reply. Header names ignore case, hence toLower().
    QVERIFY2(!reply.head.toLower().contains("access-control-"), reply.head.constData());
    if (status == 200) {
        QCOMPARE(reply.body, html.toUtf8());
        QVERIFY(reply.head.toLower().contains("content-type: text/html; charset=utf-8"));
    } else {
        QVERIFY(reply.body.isEmpty());
    }
}

void TestPreviewServer::bindsOnceAndKeepsEveryPage()
{
    const QUrl first = m_server->registerPage(QStringLiteral("<p>one</p>"));
    // Read between the two registrations, so the comparison below would notice a second bind to
    // another port.
    const quint16 port = m_server->port();
    const QUrl second = m_server->registerPage(QStringLiteral("<p>two</p>"));
    QVERIFY(first.isValid() && second.isValid());
    QCOMPARE(m_server->port(), port);
    QCOMPARE(first.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(first.port(), int(port));
    QVERIFY(first.path() != second.path());
    // Unguessable: 128 random bits in hex, not a clock reading.
    const QRegularExpression shape(QStringLiteral("^/preview_[0-9a-f]{32}\\.html$"));
    QVERIFY2(shape.match(first.path()).hasMatch(), qPrintable(first.path()));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    // Both pages are fetched after the second registration, which shows that it did not replace
    // the first.
    QCOMPARE(exchange(port, get(first.path().toLatin1(), host)).body, QByteArray("<p>one</p>"));
    QCOMPARE(exchange(port, get(second.path().toLatin1(), host)).body, QByteArray("<p>two</p>"));
}

void TestPreviewServer::forgottenPagesAreGone()
{
    const QUrl alice = m_server->registerPage(QStringLiteral("<p>Alice's page</p>"));
    QVERIFY(alice.isValid());
    const quint16 port = m_server->port();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const QString file = QDir(m_server->folderPath()).filePath(alice.path().mid(1));
    // Makes sure the path is the right one; otherwise the check that the file is gone would pass
    // for a file that never was there.
    QVERIFY(QFileInfo::exists(file));

    m_server->forgetPages();
    const Reply after = exchange(port, get(alice.path().toLatin1(), host));
    QVERIFY2(after.head.startsWith("HTTP/1.1 404"), after.head.constData());
    QVERIFY(!after.body.contains("Alice"));
    QVERIFY(!QFileInfo::exists(file));
    // The server still serves the next account's pages.
    const QUrl bob = m_server->registerPage(QStringLiteral("<p>Bob</p>"));
    // Uses the port read before forgetPages(): dropping the pages must not close or move the
    // listener.
    QCOMPARE(exchange(port, get(bob.path().toLatin1(), host)).body, QByteArray("<p>Bob</p>"));
}

void TestPreviewServer::folderIsPrivateAndRemoved()
{
    const QUrl url = m_server->registerPage(QStringLiteral("<p>x</p>"));
    QVERIFY(url.isValid());
    const QString folder = m_server->folderPath();
    QVERIFY(folder.startsWith(m_temp->path()));
    const QFileInfo info(folder);
    // permissions() also reports the rights of the current user in separate bits, so both
    // comparisons mask the bits they are about.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QCOMPARE(info.permissions() & owner, owner);
    QCOMPARE(info.permissions()
            & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther | QFile::ExeGroup
                | QFile::ExeOther),
        QFile::Permissions());
    const QFileInfo page(QDir(folder).filePath(url.path().mid(1)));
    QVERIFY(page.exists());
    QCOMPARE(page.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // Destroying the server must delete the folder with the page still registered. cleanup() then
    // resets an empty pointer, which does nothing.
    m_server.reset();
    QVERIFY(!QFileInfo::exists(folder));
}

// The request deadline covers the request only: a client that takes longer
// to read a large page than that still gets all of it.
void TestPreviewServer::slowReaderGetsTheWholePage()
{
    // Set before the client connects. 8 MiB in reads of 4096 bytes takes about 2048 of them, far
    // more than fits into 1 ms.
    m_server->setRequestDeadline(std::chrono::milliseconds(1));
    QByteArray page(8 * 1024 * 1024, 'x');
    page.prepend("<p>");
    const QUrl url = m_server->registerPage(QString::fromLatin1(page));
    QVERIFY(url.isValid());
    QTcpSocket socket;
    // With its buffer full the socket stops taking data from the system, so the server's side
    // fills up and has to wait.
    socket.setReadBufferSize(16 * 1024); // takes the page in small bites
    socket.connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(get(url.path().toLatin1(), "127.0.0.1:" + QByteArray::number(m_server->port())));
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.read(4096); });
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 30000);
    // Bytes can still be buffered when the connection closes, since each readyRead takes 4096 at
    // most.
    received += socket.readAll();
    const qsizetype split = received.indexOf("\r\n\r\n");
    QVERIFY(received.startsWith("HTTP/1.1 200"));
    // Sizes first: a page cut short is then reported as two numbers. One Latin-1 letter is one
    // byte, so both sides count alike.
    QCOMPARE(received.mid(split + 4).size(), page.size());
    QVERIFY(received.mid(split + 4) == page);
}

// Clients that ask for a large page and do not read do not make the server
// hold the page once per client.
void TestPreviewServer::pagesAreSentFromDisk()
{
    // Memory of this process, server included, in KiB. "VmRSS:" has 6 characters, so mid(6) leaves
    // the padded number and its unit. -1 means that the system offers no such figure.
    const auto residentKiB = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return qint64(-1);
    };
    const QUrl url = m_server->registerPage(QString(16 * 1024 * 1024, QLatin1Char('y')));
    QVERIFY(url.isValid());
    // Measured after registerPage(), so the cost of making and storing the page is not blamed on
    // the clients.
    const qint64 before = residentKiB();
    if (before < 0)
        QSKIP("no /proc/self/status");
    constexpr int clients = 16;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    const QByteArray request
        = get(url.path().toLatin1(), "127.0.0.1:" + QByteArray::number(m_server->port()));
    for (int i = 0; i < clients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setReadBufferSize(1024); // reads next to nothing
        socket->connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(socket->waitForConnected(5000));
        socket->write(request);
        sockets.push_back(std::move(socket));
    }
    // Every client has its head, so every request was answered.
    for (const auto &socket : sockets)
        QTRY_VERIFY_WITH_TIMEOUT(socket->bytesAvailable() > 0, 10000);
    // The whole page queued per client would be 16 x 16 MiB = 256 MiB more.
    const qint64 grown = residentKiB() - before;
    // 64 * 1024 KiB is 64 MiB, or 4 MiB for each of the 16 clients: room for buffers, but a
    // quarter of what whole copies would take.
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    // And each still gets all of it once it reads.
    QTcpSocket &reader = *sockets.front();
    // 0 lifts the limit. What is already buffered was announced before the handler below is
    // connected, so it is read once by hand.
    reader.setReadBufferSize(0);
    qint64 total = 0;
    connect(&reader, &QTcpSocket::readyRead, &reader, [&] { total += reader.readAll().size(); });
    total += reader.readAll().size();
    QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QAbstractSocket::UnconnectedState, 30000);
    total += reader.readAll().size();
    // total counts the head as well, hence more than the page's size and not equal to it.
    QVERIFY(total > 16 * 1024 * 1024);
}

// A folder whose owner lock names a process that is gone is removed when a
// server starts; a folder of a live process, or one still being set up
// (no lock yet), stays.
void TestPreviewServer::foldersOfEndedProcessesAreRemoved()
{
    // A short-lived process supplies a pid that belonged to a real process and is no longer
    // running.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForStarted(5000));
    // Has to be read before the process ends, as processId() gives 0 afterwards.
    const qint64 deadPid = ended.processId();
    QVERIFY(ended.waitForFinished(5000));

    const QDir temp(m_temp->path());
    // A null lock makes a folder without owner.lock, the state of a server that is still starting.
    const auto makeFolder = [&](const QString &name, const QByteArray &lock) {
        QVERIFY(temp.mkdir(name));
        QFile page(temp.filePath(name + QStringLiteral("/preview_old.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<p>old</p>");
        if (!lock.isNull()) {
            QFile owner(temp.filePath(name + QStringLiteral("/owner.lock")));
            QVERIFY(owner.open(QIODevice::WriteOnly));
            owner.write(lock);
        }
    };
    // The lines of a QLockFile: pid, application name, host name, here with both names empty.
    makeFolder(QStringLiteral("dovrelai-preview-killed"), QByteArray::number(deadPid) + "\n\n\n");
    makeFolder(QStringLiteral("dovrelai-preview-starting"), QByteArray());
    QLockFile live(temp.filePath(QStringLiteral("dovrelai-preview-live/owner.lock")));
    QVERIFY(temp.mkdir(QStringLiteral("dovrelai-preview-live")));
    // 0 turns off ageing, so the lock counts as held for as long as this process lives. The file
    // itself appears with tryLock(), after mkdir().
    live.setStaleLockTime(0);
    QVERIFY(live.tryLock(0));
    // Its lock is as dead as the first one, but the name lacks the prefix: folders of other
    // programs must stay.
    makeFolder(QStringLiteral("other-killed"), QByteArray::number(deadPid) + "\n\n\n");

    // m_server was made in init(), before these folders existed, so the clean-up they meet is the
    // one that runs when the first page is registered.
    QVERIFY(m_server->registerPage(QStringLiteral("<p>new</p>")).isValid());
    QVERIFY(!temp.exists(QStringLiteral("dovrelai-preview-killed")));
    QVERIFY(temp.exists(QStringLiteral("dovrelai-preview-starting/preview_old.html")));
    QVERIFY(temp.exists(QStringLiteral("dovrelai-preview-live/owner.lock")));
    QVERIFY(temp.exists(QStringLiteral("other-killed/preview_old.html")));

    // Our own folder carries our lock: another server leaves it alone.
    HtmlPreviewServer second;
    QVERIFY(second.registerPage(QStringLiteral("<p>2</p>")).isValid());
    QVERIFY(QFileInfo::exists(m_server->folderPath()));
}

QTEST_MAIN(TestPreviewServer)
#include "tst_preview_server.moc"
