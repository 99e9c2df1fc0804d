#include "common/coro_test.h"
#include "fakes/scripted_http_server.h"
#include "core/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <QTranslator>

class TestHttpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void sendsAndRecordsRawRequest();
    void errorStatusIsAnAnswer();
    void wholeRequestDeadline();
    void streamDeliversPiecesAsTheyArrive();
    void replyBeyondTheCapFails_data();
    void replyBeyondTheCapFails();
    void connectionRefused();
    void brokenOffReplyReadsInOneLanguage();
    void eventLoopStaysResponsive();
    void redactsCredentials();
    void masksEveryCredentialTheRequestCarried_data();
    void masksEveryCredentialTheRequestCarried();
    void credentialsStayWithTheirOrigin();

private:
    std::unique_ptr<ScriptedHttpServer> m_server;
};

void TestHttpClient::init()
{
    m_server = std::make_unique<ScriptedHttpServer>();
    QVERIFY(m_server->listen());
}

void TestHttpClient::sendsAndRecordsRawRequest()
{
    m_server->route("POST", "/echo", [](const RecordedRequest &r) {
        return FakeReply::json("{\"got\":\"" + r.body + "\"}", 201).withHeader("X-Test", "yes");
    });
    HttpRequest req;
    req.method = "POST";
    req.url = m_server->url(QStringLiteral("/echo?x=1"));
    req.header("Content-Type", "text/plain").header("Authorization", "Bearer abc");
    req.body = "hello";
    const auto response = runTask(Http::send(req));
    QVERIFY(response);
    QCOMPARE(response->status, 201);
    QCOMPARE(response->body, QByteArray("{\"got\":\"hello\"}"));
    QCOMPARE(response->header("x-test"), QByteArray("yes"));
    QCOMPARE(response->contentType(), QByteArray("application/json"));
    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest &seen = m_server->requests().first();
    QCOMPARE(seen.path, QByteArray("/echo"));
    QCOMPARE(seen.query, QByteArray("x=1"));
    QCOMPARE(seen.header("authorization"), QByteArray("Bearer abc"));
    QVERIFY(seen.raw.endsWith("\r\n\r\nhello"));
}

void TestHttpClient::errorStatusIsAnAnswer()
{
    m_server->route("GET", "/missing", FakeReply::json("{\"error\":\"nope\"}", 404));
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/missing"));
    const auto response = runTask(Http::send(req));
    QVERIFY(response);
    QVERIFY(response->answered());
    QVERIFY(!response->isSuccess());
    QCOMPARE(response->status, 404);
    QCOMPARE(response->body, QByteArray("{\"error\":\"nope\"}"));
}

void TestHttpClient::wholeRequestDeadline()
{
    // A stream that keeps talking never trips a silence time-out; the deadline must.
    QList<QByteArray> events;
    for (int i = 0; i < 50; ++i)
        events << "data: tick\n\n";
    m_server->route("GET", "/slow", FakeReply::sse(events, 40));
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/slow"));
    req.timeout = std::chrono::milliseconds(300);
    const auto response = runTask(Http::send(req));
    QVERIFY(response);
    QVERIFY(response->timedOut);
    QVERIFY(!response->answered());

    m_server->route("GET", "/never", FakeReply::never());
    req.url = m_server->url(QStringLiteral("/never"));
    const auto hung = runTask(Http::send(req));
    QVERIFY(hung && hung->timedOut);
}

void TestHttpClient::streamDeliversPiecesAsTheyArrive()
{
    m_server->route("GET", "/sse", FakeReply::sse({ "data: 1\n\n", "data: 2\n\n", "data: 3\n\n" }, 80));
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/sse"));
    QList<qint64> arrivals;
    QByteArray joined;
    QElapsedTimer timer;
    timer.start();
    const auto response = runTask(Http::stream(req, [&](const QByteArray &piece) {
        arrivals << timer.elapsed();
        joined += piece;
    }));
    QVERIFY(response);
    QCOMPARE(response->status, 200);
    QCOMPARE(joined, QByteArray("data: 1\n\ndata: 2\n\ndata: 3\n\n"));
    QCOMPARE(response->body, joined);
    QVERIFY(arrivals.size() >= 3);
    // The first piece came well before the last one was sent.
    QVERIFY(arrivals.first() + 100 < arrivals.last());
}

void TestHttpClient::replyBeyondTheCapFails_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addRow("read whole") << false;
    QTest::addRow("streamed") << true;
}

// Comment lines that never end in an answer: what is held stops at the cap,
// long before the deadline, with a clear error; what arrived before it stays
// in the body, for a reader that keeps it as a cut answer.
void TestHttpClient::replyBeyondTheCapFails()
{
    QFETCH(bool, streamed);
    QList<QByteArray> comments;
    for (int i = 0; i < 400; ++i)
        comments << ": " + QByteArray(16 * 1024, 'x') + "\n";
    m_server->route("GET", "/chatty", FakeReply::sse(comments, 1));
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/chatty"));
    req.timeout = std::chrono::milliseconds(20000);
    QCOMPARE(req.maxBodyBytes, qint64(64) * 1024 * 1024);
    req.maxBodyBytes = 1024 * 1024;
    qint64 handedOn = 0;
    const auto response
        = runTask(streamed ? Http::stream(req, [&](const QByteArray &piece) { handedOn += piece.size(); })
                           : Http::send(req));
    QVERIFY(response);
    QVERIFY(response->tooLarge);
    QVERIFY(!response->timedOut);
    QVERIFY(!response->answered());
    QCOMPARE(response->transportError, QStringLiteral("Reply too large: more than 1 MiB"));
    QVERIFY2(response->body.size() <= 1024 * 1024, qPrintable(QString::number(response->body.size())));
    if (streamed)
        QCOMPARE(response->body.size(), handedOn);
    QVERIFY2(handedOn < 2 * 1024 * 1024, qPrintable(QString::number(handedOn)));
}

void TestHttpClient::connectionRefused()
{
    const quint16 closedPort = m_server->port();
    m_server.reset();
    HttpRequest req;
    req.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort));
    const auto response = runTask(Http::send(req));
    QVERIFY(response);
    QVERIFY(!response->answered());
    QVERIFY(!response->transportError.isEmpty());
    QVERIFY(!response->timedOut);
}

// With the toolkit's German texts installed (the program in German), a reply
// cut off in the middle still reads as one English sentence.
void TestHttpClient::brokenOffReplyReadsInOneLanguage()
{
    QTranslator german;
    QVERIFY(german.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&german);
    FakeReply cut = FakeReply::sse({ "data: 1\n\n" });
    cut.dropAfterChunks = true;
    m_server->route("GET", "/cut", cut);
    HttpRequest req;
    req.url = QUrl(m_server->baseUrl() + QStringLiteral("/cut"));
    const auto response = runTask(Http::send(req));
    QCoreApplication::removeTranslator(&german);
    QVERIFY(response);
    QCOMPARE(
        response->transportError, QStringLiteral("The reply broke off: the server closed the connection"));
}

void TestHttpClient::eventLoopStaysResponsive()
{
    FakeReply slow = FakeReply::json("{}");
    slow.delayMs = 400;
    m_server->route("GET", "/slow", slow);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(20);
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/slow"));
    const auto response = runTask(Http::send(req));
    QVERIFY(response && response->isSuccess());
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
}

void TestHttpClient::masksEveryCredentialTheRequestCarried_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("echoed");
    QTest::addColumn<QString>("masked");
    const QString base = QStringLiteral("http://h/p");
    QTest::addRow("bearer token") << QByteArray("Authorization") << QByteArray("Bearer tok-abc123") << base
                                  << "invalid token tok-abc123"
                                  << "invalid token ***";
    // Before a login the scheme goes out alone: the word itself is no secret.
    QTest::addRow("scheme without a token")
        << QByteArray("Authorization") << QByteArray("Bearer ") << base << "Bearer token required"
        << "Bearer token required";
    QTest::addRow("basic credential and its password")
        << QByteArray("Authorization") << QByteArray("Basic ") + QByteArray("user:pw-9876").toBase64() << base
        << "bad " + QString::fromLatin1(QByteArray("user:pw-9876").toBase64()) + " (pw-9876)"
        << "bad *** (***)";
    QTest::addRow("key header") << QByteArray("x-api-key") << QByteArray("sk-ant-XYZ1") << base
                                << "key sk-ant-XYZ1 revoked"
                                << "key *** revoked";
    QTest::addRow("cookie values") << QByteArray("Cookie") << QByteArray("sid=s3ss10n; theme=darkmode")
                                   << base << "sid s3ss10n, theme darkmode"
                                   << "sid ***, theme ***";
    QTest::addRow("query key, percent-encoded when echoed")
        << QByteArray() << QByteArray() << QStringLiteral("http://h/p?key=a%2Fb%2Bc9")
        << "key a/b+c9 or a%2Fb%2Bc9"
        << "key *** or ***";
    QTest::addRow("address password") << QByteArray() << QByteArray()
                                      << QStringLiteral("http://u:hunter22@h/p") << "login u:hunter22 refused"
                                      << "login u:*** refused";
    QTest::addRow("short values stay")
        << QByteArray("Authorization") << QByteArray("Bearer abc") << base << "abc is short"
        << "abc is short";
}

void TestHttpClient::masksEveryCredentialTheRequestCarried()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, value);
    QFETCH(QString, url);
    QFETCH(QString, echoed);
    QFETCH(QString, masked);
    HttpRequest request;
    request.url = QUrl(url);
    if (!header.isEmpty())
        request.header(header, value);
    request.header("Accept", "application/json");
    QCOMPARE(Http::maskSecrets(echoed, Http::secretsOf(request)), masked);
}

void TestHttpClient::redactsCredentials()
{
    const QString text = Http::redactUrl(
        QUrl(QStringLiteral("https://u:pw@host/v1/models?key=SECRET123&alt=sse&access_token=T0K")));
    QVERIFY(!text.contains(QLatin1String("SECRET123")));
    QVERIFY(!text.contains(QLatin1String("T0K")));
    QVERIFY(!text.contains(QLatin1String("pw")));
    QVERIFY(text.contains(QLatin1String("alt=sse")));
    QVERIFY(Http::isCredentialHeader("Authorization"));
    QVERIFY(Http::isCredentialHeader("X-Goog-Api-Key"));
    QVERIFY(!Http::isCredentialHeader("Content-Type"));
}

void TestHttpClient::credentialsStayWithTheirOrigin()
{
    // Another port is another origin: a redirect there must not carry the key.
    ScriptedHttpServer other;
    QVERIFY(other.listen());
    other.route("GET", "/landing", FakeReply::json("{}"));
    const QByteArray elsewhere = other.url(QStringLiteral("/landing")).toEncoded();
    m_server->route("GET", "/moved", FakeReply::text({}, 302).withHeader("Location", elsewhere));
    m_server->route("GET", "/local", FakeReply::text({}, 302).withHeader("Location", "/here"));
    m_server->route("GET", "/here", FakeReply::json("{}"));

    HttpRequest keyed;
    keyed.url = m_server->url(QStringLiteral("/moved"));
    keyed.header("Authorization", "Bearer abc").header("X-Api-Key", "k3y");
    const auto refused = runTask(Http::send(keyed));
    QVERIFY(refused);
    QVERIFY(!refused->isSuccess());
    for (const RecordedRequest &r : other.requests()) {
        QVERIFY(!r.hasHeader("authorization"));
        QVERIFY(!r.hasHeader("x-api-key"));
    }

    // Within the origin, and without credentials, redirects are followed.
    keyed.url = m_server->url(QStringLiteral("/local"));
    const auto local = runTask(Http::send(keyed));
    QVERIFY(local && local->isSuccess());
    QCOMPARE(m_server->requestsTo("/here").first().header("authorization"), QByteArray("Bearer abc"));
    HttpRequest plain;
    plain.url = m_server->url(QStringLiteral("/moved"));
    const auto followed = runTask(Http::send(plain));
    QVERIFY(followed && followed->isSuccess());
    QCOMPARE(other.requests().size(), 1);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
