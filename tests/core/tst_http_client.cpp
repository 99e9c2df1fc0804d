#include "common/coro_test.h"
#include "fakes/scripted_http_server.h"
#include "core/http_client.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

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
    void eventLoopStaysResponsive();
    void redactsCredentials();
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
// long before the deadline, with a clear error.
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
    QVERIFY(response->body.isEmpty());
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
