#include "common/coro_test.h"
#include "core/http_client.h"
#include "core/public_address.h"
#include "fakes/scripted_http_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <QCoro/QCoroFuture>

namespace {

// A resolver for the seam: each lookup takes the next answer (a comma-separated
// list of addresses; nothing for a name not found) and is counted.
struct ScriptedResolver {
    QStringList answers;
    QStringList asked;
};

QCoro::Task<QList<QHostAddress>> answerWith(QList<QHostAddress> addresses) { co_return addresses; }

QCoro::Task<QList<QHostAddress>> answerWhen(QFuture<QList<QHostAddress>> answer)
{
    co_return co_await answer;
}

std::shared_ptr<ScriptedResolver> installResolver(const QStringList &answers)
{
    auto resolver = std::make_shared<ScriptedResolver>();
    resolver->answers = answers;
    PublicAddress::setResolverForTesting([resolver](QString host) {
        resolver->asked << host;
        QList<QHostAddress> addresses;
        const QString answer = resolver->answers.isEmpty() ? QString() : resolver->answers.takeFirst();
        for (const QString &address : answer.split(QLatin1Char(','), Qt::SkipEmptyParts))
            addresses << QHostAddress(address);
        return answerWith(addresses);
    });
    return resolver;
}

// An https server for one picture, with a certificate for the name
// localhost only (made for these tests, self-signed): a client that checks
// the certificate against the address it connects to fails.
class SecurePictureServer : public QTcpServer
{
public:
    SecurePictureServer(QSslCertificate certificate, QSslKey key)
        : m_certificate(std::move(certificate))
        , m_key(std::move(key))
    {
    }

    QList<QByteArray> heads; // each request's head as it arrived

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n"))
                return;
            heads << *buffer;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 7\r\n"
                          "Connection: close\r\n\r\npicture");
            socket->disconnectFromHost();
        });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

} // namespace

// Which addresses a request nobody chose may reach: the public internet only.
class TestPublicAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addressRanges_data();
    void addressRanges();
    void namesAreJudgedByWhatTheyResolveTo_data();
    void namesAreJudgedByWhatTheyResolveTo();
    void theApprovedAddressIsPinned_data();
    void theApprovedAddressIsPinned();
    void connectionsGoToTheCheckedAddress_data();
    void connectionsGoToTheCheckedAddress();
    void secureConnectionsKeepTheName();
    void aLookUpThatHangsEndsAtTheDeadline();
    void cleanup();
};

void TestPublicAddress::cleanup()
{
    PublicAddress::setResolverForTesting({});
    PublicAddress::setPublicForTesting({});
}

void TestPublicAddress::addressRanges_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPublic");
    const auto row = [](const char *address, bool open) {
        QTest::newRow(address) << QString::fromLatin1(address) << open;
    };
    row("93.184.216.34", true);
    row("8.8.8.8", true);
    row("2606:4700:4700::1111", true);
    row("0.0.0.0", false);
    row("127.0.0.1", false);
    row("127.255.0.9", false);
    row("10.1.2.3", false);
    row("172.16.0.1", false);
    row("172.31.255.255", false);
    row("192.168.1.1", false);
    row("100.64.0.1", false);
    row("169.254.169.254", false);
    row("224.0.0.251", false);
    row("239.255.255.250", false);
    row("255.255.255.255", false);
    row("240.0.0.1", false);
    row("192.0.2.5", false);
    row("198.18.0.1", false);
    row("::", false);
    row("::1", false);
    row("fe80::1", false);
    row("fc00::1", false);
    row("fd12:3456::1", false);
    row("fec0::1", false);
    row("ff02::1", false);
    row("2001:db8::1", false);
    row("::ffff:127.0.0.1", false);
    row("::ffff:192.168.0.1", false);
    row("::ffff:8.8.8.8", true);
    row("::127.0.0.1", false);
    // IPv4-compatible (deprecated, routed nowhere): not public, whatever it carries.
    row("::8.8.8.8", false);
    row("::93.184.216.34", false);
    // The translators' well-known prefix reaches what its IPv4 address reaches.
    row("64:ff9b::a00:1", false);
    row("64:ff9b::7f00:1", false);
    row("64:ff9b::808:808", true);
    // Their local-use prefix is not globally reachable: where it leads is the
    // local network's choice (here 127.0.0.1 by its /48 embedding).
    row("64:ff9b:1:7f00:0:100:808:808", false);
    row("64:ff9b:1::808:808", false);
    row("2002:c0a8:101::1", false);
    row("2002:0808:0808::1", true);
    // The IETF protocol block 2001::/23: Teredo and the rest of it are not
    // the public internet, but for what the special-purpose registry marks
    // globally reachable.
    row("2001::1", false);
    row("2001:0:4136:e378:8000:63bf:3fff:fdd2", false);
    row("2001:2::1", false);
    row("2001:10::1", false);
    row("2001:1ff:ffff::1", false);
    row("2001:1::1", true);
    row("2001:1::4", false);
    row("2001:3::1", true);
    row("2001:4:112::1", true);
    row("2001:20::1", true);
    row("2001:30::1", true);
    row("2001:200::1", true);
    row("3fff::1", false);
    row("5f00::1", false);
}

void TestPublicAddress::addressRanges()
{
    QFETCH(QString, address);
    QFETCH(bool, isPublic);
    const QHostAddress parsed(address);
    QVERIFY(!parsed.isNull());
    QCOMPARE(PublicAddress::isPublic(parsed), isPublic);
}

void TestPublicAddress::namesAreJudgedByWhatTheyResolveTo_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("refusal"); // empty: fetched
    QTest::newRow("loopback literal") << "http://127.0.0.1:8080/p.png"
                                      << "127.0.0.1 is no public address";
    QTest::newRow("LAN literal") << "http://192.168.1.1/p.png?d=x"
                                 << "192.168.1.1 is no public address";
    QTest::newRow("mapped IPv6 literal") << "http://[::ffff:127.0.0.1]/p.png"
                                         << "is no public address";
    QTest::newRow("local translator literal") << "http://[64:ff9b:1:7f00:0:100:808:808]/x"
                                              << "64:ff9b:1:7f00:0:100:808:808 is no public address";
    QTest::newRow("IPv4-compatible literal") << "http://[::8.8.8.8]/x"
                                             << "::8.8.8.8 is no public address";
    QTest::newRow("translated public literal") << "http://[64:ff9b::808:808]/x" << QString();
    // A name is resolved: localhost is the machine itself.
    QTest::newRow("localhost") << "http://localhost:8080/p.png"
                               << "localhost is no public address";
    QTest::newRow("public literal") << "https://93.184.216.34/p.png" << QString();
    QTest::newRow("not a web address") << "file:///etc/hosts"
                                       << "only http and https";
}

void TestPublicAddress::namesAreJudgedByWhatTheyResolveTo()
{
    QFETCH(QString, url);
    QFETCH(QString, refusal);
    const std::optional<HopVerdict> said = runTask(PublicAddress::check(QUrl(url)));
    QVERIFY(said);
    if (refusal.isEmpty())
        QVERIFY2(said->refusal.isEmpty(), qPrintable(said->refusal));
    else
        QVERIFY2(said->refusal.contains(refusal), qPrintable(said->refusal));
}

void TestPublicAddress::theApprovedAddressIsPinned_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("resolvesTo");
    QTest::addColumn<QString>("refusal"); // empty: approved
    QTest::addColumn<QString>("pinned"); // empty: nothing pinned
    QTest::addRow("public name") << "https://pictures.example/a.png"
                                 << "93.184.216.34" << QString() << "93.184.216.34";
    QTest::addRow("the first of its addresses")
        << "http://pictures.example/a.png"
        << "2606:4700:4700::1111,93.184.216.34" << QString() << "2606:4700:4700::1111";
    QTest::addRow("one address inside") << "http://pictures.example/a.png"
                                        << "93.184.216.34,10.0.0.7"
                                        << "pictures.example is no public address (10.0.0.7)" << QString();
    QTest::addRow("a local translator's address")
        << "http://pictures.example/a.png"
        << "93.184.216.34,64:ff9b:1:7f00:0:100:808:808"
        << "pictures.example is no public address (64:ff9b:1:7f00:0:100:808:808)" << QString();
    QTest::addRow("not found") << "http://pictures.example/a.png" << QString()
                               << "the host pictures.example was not found" << QString();
    // An address is connected to as it is: nothing is looked up or pinned.
    QTest::addRow("public literal") << "http://93.184.216.34/a.png" << QString() << QString() << QString();
}

void TestPublicAddress::theApprovedAddressIsPinned()
{
    QFETCH(QString, url);
    QFETCH(QString, resolvesTo);
    QFETCH(QString, refusal);
    QFETCH(QString, pinned);
    const auto resolver = installResolver({ resolvesTo });
    const std::optional<HopVerdict> said = runTask(PublicAddress::check(QUrl(url)));
    QVERIFY(said);
    QCOMPARE(said->refusal, refusal);
    QCOMPARE(said->pinned.toString(), pinned);
    QCOMPARE(int(resolver->asked.size()), QUrl(url).host() == QLatin1String("pictures.example") ? 1 : 0);
}

void TestPublicAddress::connectionsGoToTheCheckedAddress_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("lookups"); // the check's answer for each hop
    QTest::addColumn<QString>("failure"); // empty: the picture arrives
    QTest::addColumn<int>("landedOn"); // which server served it: 2 or 3, none 0
    QTest::addColumn<QString>("thirdAt");
    const QString third = QStringLiteral("127.0.0.3");
    QTest::addRow("one hop") << "/p.png" << QStringList { "127.0.0.2" } << QString() << 2 << third;
    QTest::addRow("each redirect pinned anew")
        << "/moved.png" << QStringList { "127.0.0.2", "127.0.0.3" } << QString() << 3 << third;
    // Written in brackets in the address connected to.
    QTest::addRow("pinned to an IPv6 address")
        << "/moved.png" << QStringList { "127.0.0.2", "::1" } << QString() << 3 << QStringLiteral("::1");
    QTest::addRow("refused name") << "/p.png" << QStringList { "10.0.0.7" }
                                  << "localhost is no public address (10.0.0.7)" << 0 << third;
    QTest::addRow("redirect to a refused address")
        << "/moved.png" << QStringList { "127.0.0.2", "127.0.0.1" }
        << "localhost is no public address (127.0.0.1)" << 0 << third;
}

// The name is localhost: the toolkit's own lookup of it answers 127.0.0.1 or
// ::1, where no fake listens, as a name that answers otherwise the second
// time would. The check's lookup answers 127.0.0.2 or 127.0.0.3, taken for
// public here; only a connection pinned to that answer reaches a fake.
void TestPublicAddress::connectionsGoToTheCheckedAddress()
{
    QFETCH(QString, path);
    QFETCH(QStringList, lookups);
    QFETCH(QString, failure);
    QFETCH(int, landedOn);
    QFETCH(QString, thirdAt);
    ScriptedHttpServer second;
    ScriptedHttpServer third;
    QVERIFY(second.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    if (!third.listen(QHostAddress(thirdAt))) {
        QVERIFY(thirdAt.contains(QLatin1Char(':')));
        QSKIP("no IPv6 loopback here");
    }
    PublicAddress::setPublicForTesting({ QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(thirdAt) });
    const auto resolver = installResolver(lookups);
    const QByteArray landing = "http://localhost:" + QByteArray::number(third.port()) + "/landing.png";
    second.route("GET", "/p.png", FakeReply::text("picture", 200, "image/png"));
    second.route("GET", "/moved.png", FakeReply::text({}, 302, "text/plain").withHeader("Location", landing));
    third.route("GET", "/landing.png", FakeReply::text("picture", 200, "image/png"));

    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://localhost:%1%2").arg(second.port()).arg(path));
    request.header("Accept", "image/*");
    request.hopCheck = &PublicAddress::check;
    const std::optional<HttpResponse> response = runTask(Http::send(request));
    QVERIFY(response);
    QCOMPARE(resolver->asked, QStringList(lookups.size(), QStringLiteral("localhost")));
    const QList<RecordedRequest> served = second.requestsTo("/p.png") + third.requestsTo("/landing.png");
    if (!failure.isEmpty()) {
        QVERIFY(response->refused);
        QCOMPARE(response->transportError, failure);
        QVERIFY(served.isEmpty());
        QCOMPARE(second.requests().size(), lookups.size() - 1);
        return;
    }
    QVERIFY2(response->isSuccess(), qPrintable(response->failureText()));
    QCOMPARE(response->body, QByteArray("picture"));
    QCOMPARE(served.size(), 1);
    const quint16 port = landedOn == 2 ? second.port() : third.port();
    QCOMPARE(served.first().header("Host"), "localhost:" + QByteArray::number(port));
    QCOMPARE((landedOn == 2 ? second : third).requests().size(), 1);
}

// An https hop pinned to an address still names the host where TLS needs
// it: in the handshake's server name and in the certificate check.
void TestPublicAddress::secureConnectionsKeepTheName()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    const QHostAddress approved(QStringLiteral("127.0.0.2"));
    PublicAddress::setPublicForTesting({ approved });
    const auto resolver = installResolver({ approved.toString(), approved.toString() });
    HttpRequest request;
    request.hopCheck = &PublicAddress::check;

    // The first bytes of the handshake carry the server name in the clear.
    QTcpServer plain;
    QVERIFY(plain.listen(approved));
    auto hello = std::make_shared<QByteArray>();
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain, hello] {
        QTcpSocket *socket = plain.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, hello] {
            *hello += socket->readAll();
            // A whole record: its five-byte header gives its length.
            if (hello->size() >= 5 && hello->size() >= 5 + ((uchar(hello->at(3)) << 8) | uchar(hello->at(4))))
                socket->abort();
        });
    });
    request.url = QUrl(QStringLiteral("https://localhost:%1/p.png").arg(plain.serverPort()));
    const std::optional<HttpResponse> refused = runTask(Http::send(request));
    QVERIFY(refused);
    QVERIFY(!refused->isSuccess());
    QVERIFY2(hello->contains("localhost"), hello->left(48).toHex().constData());

    // The certificate names localhost and not the address: it is checked
    // against the name.
    QFile certificateFile(QStringLiteral(DOVRELAI_TESTS_DIR "/core/tls/localhost.pem"));
    QFile keyFile(QStringLiteral(DOVRELAI_TESTS_DIR "/core/tls/localhost.key"));
    QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(certificateFile.readAll(), QSsl::Pem);
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    QVERIFY(!certificate.isNull() && !key.isNull());
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([before] { QSslConfiguration::setDefaultConfiguration(before); });
    SecurePictureServer secure(certificate, key);
    QVERIFY(secure.listen(approved));
    request.url = QUrl(QStringLiteral("https://localhost:%1/p.png").arg(secure.serverPort()));
    const std::optional<HttpResponse> response = runTask(Http::send(request));
    QVERIFY(response);
    QVERIFY2(response->isSuccess(), qPrintable(response->failureText()));
    QCOMPARE(response->body, QByteArray("picture"));
    QCOMPARE(secure.heads.size(), 1);
    QVERIFY2(secure.heads.first().contains(
                 "\r\nHost: localhost:" + QByteArray::number(secure.serverPort()) + "\r\n"),
        secure.heads.first().constData());
    QCOMPARE(resolver->asked.size(), 2);
}

// The request's deadline covers the look-up of its address: a resolver that
// never answers does not hold the request (and a picture's slot) past it.
void TestPublicAddress::aLookUpThatHangsEndsAtTheDeadline()
{
    auto held = std::make_shared<QPromise<QList<QHostAddress>>>();
    held->start();
    // Answered at the end, so the look-up's frame does not outlive the test.
    const auto release = qScopeGuard([held] { held->finish(); });
    QStringList asked;
    PublicAddress::setResolverForTesting([&asked, answer = held->future()](QString host) {
        asked << host;
        return answerWhen(answer);
    });
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://hangs.example/p.png"));
    request.timeout = std::chrono::milliseconds(300);
    request.hopCheck = &PublicAddress::check;
    // Only a guard against a request that never ends.
    const std::optional<HttpResponse> response = runTask(Http::send(request));
    QVERIFY2(response, "the request did not end at its deadline");
    QCOMPARE(asked, QStringList { QStringLiteral("hangs.example") });
    QVERIFY(response->timedOut);
    QCOMPARE(response->transportError, QStringLiteral("Request timed out"));
}

QTEST_GUILESS_MAIN(TestPublicAddress)
#include "tst_public_address.moc"
