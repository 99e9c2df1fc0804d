#include "common/compressed_bodies.h"
#include "common/coro_test.h"
#include "fakes/scripted_http_server.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/operations.h"
#include "core/secret_mask.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <memory>
#include <vector>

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
    void redirects_data();
    void redirects();
    void bodiesAreDecodedWithinTheCap_data();
    void bodiesAreDecodedWithinTheCap();
    void echoedCredentialsAreMaskedInTheBody();
    void headerWithALineBreakIsNotSent();
    void streamEndsOnceTheAnswerIsWhole();
    void encodedCredentialsAreMaskedAtAnyAlignment();
    void joinedTextIsMaskedAcrossItsPieces();
    void replyShorterThanItsLengthBrokeOff();
    void everyRequestIsSeenWithItsOperation();
    void signOutAbandonsTheAccountsRequests();
    void aNameStaysInItsPathSegment_data();
    void aNameStaysInItsPathSegment();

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
    // The server sends each event only once the one before was handed on: a
    // stream that held its pieces back until the end never finishes.
    FakeReply reply = FakeReply::sse({ "data: 1\n\n" });
    reply.holdAfterChunks = true;
    reply.mailbox = std::make_shared<QList<QByteArray>>();
    m_server->route("GET", "/sse", reply);
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/sse"));
    req.timeout = std::chrono::milliseconds(0);
    QByteArray joined;
    const auto response = runTask(Http::stream(req, [&, mailbox = reply.mailbox](const QByteArray &piece) {
        joined += piece;
        if (joined == "data: 1\n\n")
            *mailbox << "data: 2\n\n";
        else if (joined == "data: 1\n\ndata: 2\n\n")
            *mailbox << "data: 3\n\n" << QByteArray();
    }));
    QVERIFY(response);
    QCOMPARE(response->status, 200);
    QCOMPARE(joined, QByteArray("data: 1\n\ndata: 2\n\ndata: 3\n\n"));
    QCOMPARE(response->body, joined);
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
    cut.holdAfterChunks = true;
    m_server->route("GET", "/cut", cut);
    HttpRequest req;
    req.url = QUrl(m_server->baseUrl() + QStringLiteral("/cut"));
    QByteArray arrived;
    StartedTask<HttpResponse> reading(
        Http::stream(req, [&arrived](const QByteArray &piece) { arrived += piece; }));
    // However the test ends, the connection is cut, so that the read ends.
    const auto cutOff = qScopeGuard([this] { m_server->dropConnections(); });
    // Cut once the piece is in: a close that the toolkit reads together with
    // the piece's bytes ends a chunked body as if it were whole.
    QTRY_VERIFY(arrived.contains("data: 1"));
    m_server->dropConnections();
    const auto response = reading.finish();
    QCoreApplication::removeTranslator(&german);
    QVERIFY(response);
    QCOMPARE(
        response->transportError, QStringLiteral("The reply broke off: the server closed the connection"));
}

void TestHttpClient::eventLoopStaysResponsive()
{
    // The server answers only once this thread's timer has ticked while the
    // request is open: a send that held the event loop would never be answered.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    FakeReply slow = FakeReply::json("{}");
    slow.chunks = { { 0, slow.body } };
    slow.body.clear();
    slow.mayWrite = [ticks](qsizetype) { return ticks->load() >= 10; };
    m_server->route("GET", "/slow", slow);
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [ticks] { ++*ticks; });
    ticker.start(20);
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/slow"));
    const auto response = runTask(Http::send(req));
    QVERIFY(response && response->isSuccess());
    QCOMPARE(response->body, QByteArray("{}"));
    QVERIFY2(ticks->load() >= 10, qPrintable(QString::number(ticks->load())));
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
    // Servers echo in their own encodings: lower-case hex, JSON escapes, mixes.
    QTest::addRow("lower-case percent-encoding")
        << QByteArray("Authorization") << QByteArray("Bearer tok/abc+123") << base << "no tok%2fabc%2b123"
        << "no ***";
    QTest::addRow("JSON-escaped slash")
        << QByteArray("x-api-key") << QByteArray("sk/ab/cd") << base << R"({"error":"bad key sk\/ab\/cd"})"
        << R"({"error":"bad key ***"})";
    QTest::addRow("JSON unicode escapes, either case")
        << QByteArray("x-api-key") << QByteArray("sk-1234") << base
        << R"(key "\u0073\u006B-1234" and \u0073k\u002d1234)"
        << R"(key "***" and ***)";
    // Encoded as base64 or base64url: the key alone, the header value whole.
    QTest::addRow("base64 of a key") << QByteArray("x-api-key") << QByteArray("sk-ant-XYZ1/+7") << base
                                     << "key " + QString::fromLatin1(QByteArray("sk-ant-XYZ1/+7").toBase64())
            + " revoked"
                                     << "key *** revoked";
    QTest::addRow("base64url of a key") << QByteArray("x-api-key") << QByteArray("sk-ant-XYZ1/+7") << base
                                        << "key "
            + QString::fromLatin1(
                QByteArray("sk-ant-XYZ1/+7")
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            + " revoked"
                                        << "key *** revoked";
    QTest::addRow("base64 of the bearer header")
        << QByteArray("Authorization") << QByteArray("Bearer tok-abc123") << base
        << "sent " + QString::fromLatin1(QByteArray("Bearer tok-abc123").toBase64()) << "sent ***";
    // A header the helper has no name for may carry a token as well.
    QTest::addRow("a header of the caller's own")
        << QByteArray("X-Auth-Token") << QByteArray("xat-5555aaaa") << base << "token xat-5555aaaa unknown"
        << "token *** unknown";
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

void TestHttpClient::redirects_data()
{
    QTest::addColumn<QByteArray>("location"); // "@other" for the other server's /landing
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("credential"); // an Authorization header
    QTest::addColumn<bool>("bodySecret");
    QTest::addColumn<QString>("failure"); // the start of the transport error; empty: answered 200
    QTest::addColumn<QByteArray>("landedWith"); // the method the last hop went out with
    QTest::addColumn<QByteArray>("header"); // one more header the request carries, "name: value"
    QTest::addRow("307 within the origin keeps POST and body")
        << QByteArray("/landing") << QByteArray("POST") << true << false << QString() << QByteArray("POST")
        << QByteArray();
    QTest::addRow("303 after a POST is a GET") << QByteArray("/landing?303") << QByteArray("POST") << true
                                               << false << QString() << QByteArray("GET") << QByteArray();
    QTest::addRow("another origin without credentials")
        << QByteArray("@other") << QByteArray("GET") << false << false << QString() << QByteArray("GET")
        << QByteArray();
    QTest::addRow("another origin with a credential header")
        << QByteArray("@other") << QByteArray("POST") << true << false
        << QStringLiteral("Redirect to another server refused: http://127.0.0.1:") << QByteArray()
        << QByteArray();
    QTest::addRow("another origin with a password in the body")
        << QByteArray("@other") << QByteArray("POST") << false << true
        << QStringLiteral("Redirect to another server refused: http://127.0.0.1:") << QByteArray()
        << QByteArray();
    QTest::addRow("another origin with a header of the caller's own")
        << QByteArray("@other") << QByteArray("GET") << false << false
        << QStringLiteral("Redirect to another server refused: http://127.0.0.1:") << QByteArray()
        << QByteArray("PRIVATE-TOKEN: glpat-1234abcd");
    QTest::addRow("another origin with a body and no credential")
        << QByteArray("@other") << QByteArray("POST") << false << false
        << QStringLiteral("Redirect to another server refused: http://127.0.0.1:") << QByteArray()
        << QByteArray();
    QTest::addRow("another origin with safe headers only")
        << QByteArray("@other") << QByteArray("GET") << false << false << QString() << QByteArray("GET")
        << QByteArray("Accept: application/json");
    QTest::addRow("a file address") << QByteArray("file:///etc/passwd") << QByteArray("GET") << false << false
                                    << QStringLiteral("Redirect to another server refused: file:")
                                    << QByteArray() << QByteArray();
    QTest::addRow("a data address") << QByteArray("data:text/plain,hi") << QByteArray("GET") << false << false
                                    << QStringLiteral("Redirect to another server refused: data:")
                                    << QByteArray() << QByteArray();
    QTest::addRow("back to itself") << QByteArray("/start") << QByteArray("GET") << false << false
                                    << QStringLiteral("Too many redirects: ") << QByteArray() << QByteArray();
    // The request's own check of each hop (a picture's public address):
    // "@checked" is the other server, which the check refuses; "@first"
    // refuses the first hop, before anything is sent.
    QTest::addRow("a hop its check refuses")
        << QByteArray("@checked") << QByteArray("GET") << false << false
        << QStringLiteral("no public address") << QByteArray() << QByteArray();
    QTest::addRow("a first hop its check refuses")
        << QByteArray("@first") << QByteArray("GET") << false << false << QStringLiteral("no public address")
        << QByteArray() << QByteArray();
    QTest::addRow("a chain longer than ten")
        << QByteArray("/hop/1") << QByteArray("GET") << false << false
        << QStringLiteral("Too many redirects: more than 10") << QByteArray() << QByteArray();
}

// Redirects are followed hop by hop, each a reply of its own: within the
// origin a POST is sent once more with its body, every request that carries
// a credential stays on its origin, and what is not followed says why and
// is final (refused), so no caller sends it again.
void TestHttpClient::redirects()
{
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, method);
    QFETCH(bool, credential);
    QFETCH(bool, bodySecret);
    QFETCH(QString, failure);
    QFETCH(QByteArray, landedWith);
    QFETCH(QByteArray, header);
    ScriptedHttpServer other;
    QVERIFY(other.listen());
    other.route("*", "/landing", FakeReply::json("{}"));
    const bool toOther = location == "@other" || location == "@checked";
    const QByteArray target = toOther ? other.url(QStringLiteral("/landing")).toEncoded() : location;
    const int status = location.endsWith("?303") ? 303 : 307;
    m_server->route("*", "/start", FakeReply::text("moved", status).withHeader("Location", target));
    m_server->route("*", "/landing", FakeReply::json("{}"));
    m_server->route("GET", "/hop/*", [](const RecordedRequest &r) {
        const int n = r.path.mid(5).toInt();
        return FakeReply::text({}, 302).withHeader("Location", "/hop/" + QByteArray::number(n + 1));
    });
    HttpRequest req;
    req.method = method;
    req.url = m_server->url(
        location.startsWith("/hop") ? QString::fromLatin1(location) : QStringLiteral("/start"));
    if (method == "POST")
        req.body = R"({"email":"a@b.c","password":"pw-9876/x"})";
    if (credential)
        req.header("Authorization", "Bearer tok-1234");
    if (bodySecret)
        req.bodySecrets = { QStringLiteral("pw-9876/x") };
    if (!header.isEmpty())
        req.header(header.left(header.indexOf(':')), header.mid(header.indexOf(':') + 1).trimmed());
    const int refusedPort = location == "@checked" ? other.url().port()
        : location == "@first"                     ? req.url.port()
                                                   : -1;
    if (refusedPort >= 0)
        req.hopCheck = [refusedPort](QUrl url) -> QCoro::Task<HopVerdict> {
            co_return HopVerdict { url.port() == refusedPort ? QStringLiteral("no public address")
                                                             : QString() };
        };
    const auto response = runTask(Http::send(req));
    QVERIFY(response);
    const QList<RecordedRequest> landed = m_server->requestsTo("/landing") + other.requestsTo("/landing");
    if (failure.isEmpty()) {
        QVERIFY2(response->isSuccess(), qPrintable(response->transportError));
        QCOMPARE(landed.size(), 1);
        QCOMPARE(landed.first().method, landedWith);
        QCOMPARE(landed.first().body, landedWith == "POST" ? req.body : QByteArray());
        return;
    }
    QVERIFY2(response->transportError.startsWith(failure), qPrintable(response->transportError));
    QVERIFY(response->refused);
    QVERIFY(!response->answered());
    QVERIFY(landed.isEmpty());
    if (location == "/start" || location == "@checked")
        QCOMPARE(m_server->requestsTo("/start").size(), 1);
    if (location == "@first")
        QVERIFY(m_server->requests().isEmpty());
    if (location == "@checked")
        QVERIFY(other.requests().isEmpty());
    if (location.startsWith("/hop"))
        QCOMPARE(m_server->requests().size(), Http::MaxRedirects + 1);
}

void TestHttpClient::bodiesAreDecodedWithinTheCap_data()
{
    using namespace CompressedBodies;
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: the body reads "hello, world"
    const QByteArray hello = "hello, world";
    QTest::addRow("gzip") << QByteArray("gzip") << compress(hello, Framing::gzip) << QString();
    QTest::addRow("deflate with zlib's wrapper")
        << QByteArray("deflate") << compress(hello, Framing::zlib) << QString();
    QTest::addRow("bare deflate") << QByteArray("deflate") << compress(hello, Framing::raw) << QString();
    QTest::addRow("two gzip members")
        << QByteArray("gzip") << compress("hello, ", Framing::gzip) + compress("world", Framing::gzip)
        << QString();
    // A gigabyte in about a megabyte: stopped at the cap, at once.
    QTest::addRow("gzip bomb") << QByteArray("gzip") << bomb(qint64(1) << 30, Framing::gzip)
                               << QStringLiteral("Reply too large: more than 1 MiB");
    QTest::addRow("deflate bomb") << QByteArray("deflate") << bomb(qint64(1) << 30, Framing::zlib)
                                  << QStringLiteral("Reply too large: more than 1 MiB");
    QTest::addRow("damaged") << QByteArray("gzip")
                             << QByteArray("\x1f\x8b\x08\x00", 4) + "garbage that is no deflate"
                             << QStringLiteral(
                                    "The reply could not be decoded: the compressed data is damaged");
    QTest::addRow("cut short") << QByteArray("gzip")
                               << compress(QByteArray(4000, 'a'), Framing::gzip).left(20)
                               << QStringLiteral(
                                      "The reply could not be decoded: the compressed data ends early");
    QTest::addRow("unknown encoding") << QByteArray(
        "br") << hello << QStringLiteral("The reply could not be decoded: unsupported content encoding br");
}

void TestHttpClient::bodiesAreDecodedWithinTheCap()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    m_server->route("GET", "/packed", FakeReply::text(body).withHeader("Content-Encoding", encoding));
    for (const bool streamed : { false, true }) {
        HttpRequest req;
        req.url = m_server->url(QStringLiteral("/packed"));
        req.maxBodyBytes = 1024 * 1024;
        QByteArray handedOn;
        const auto response
            = runTask(streamed ? Http::stream(req, [&](const QByteArray &piece) { handedOn += piece; })
                               : Http::send(req));
        QVERIFY(response);
        if (failure.isEmpty()) {
            QVERIFY2(response->isSuccess(), qPrintable(response->transportError));
            QCOMPARE(response->body, QByteArray("hello, world"));
        } else {
            QVERIFY2(response->transportError.startsWith(failure), qPrintable(response->transportError));
            QVERIFY(!response->answered());
            QVERIFY(response->body.size() <= 1024 * 1024);
        }
        if (streamed)
            QCOMPARE(handedOn, response->body);
    }
    // The server was asked for what is decoded here.
    QCOMPARE(m_server->requests().first().header("accept-encoding"), QByteArray("gzip, deflate"));
}

// The request's credentials are masked in the body itself, also when a
// stream splits one between two pieces.
void TestHttpClient::echoedCredentialsAreMaskedInTheBody()
{
    const QByteArray token = "tok-ECHO/1234567890";
    m_server->route("GET", "/echo",
        FakeReply::sse(
            { "data: your token tok-EC", "HO/1234567890 and tok-ECHO%2f1234567890", " and more\n\n" }, 20));
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/echo"));
    req.header("Authorization", "Bearer " + token);
    QByteArray handedOn;
    const auto streamed = runTask(Http::stream(req, [&](const QByteArray &piece) { handedOn += piece; }));
    QVERIFY(streamed && streamed->isSuccess());
    QCOMPARE(handedOn, QByteArray("data: your token *** and *** and more\n\n"));
    QCOMPARE(streamed->body, handedOn);
    const auto whole = runTask(Http::send(req));
    QVERIFY(whole && whole->isSuccess());
    QCOMPARE(whole->body, handedOn);
}

void TestHttpClient::headerWithALineBreakIsNotSent()
{
    m_server->route("GET", "/x", FakeReply::json("{}"));
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/x"));
    req.header("Authorization", "Bearer tok\r\nX-Injected: yes");
    const auto response = runTask(Http::send(req));
    QVERIFY(response);
    QCOMPARE(response->transportError,
        QStringLiteral("Request not sent: the header Authorization holds a line break"));
    QVERIFY(m_server->requests().isEmpty());
}

// A caller that has its whole answer ends the exchange, whether or not the
// server closes the stream.
void TestHttpClient::streamEndsOnceTheAnswerIsWhole()
{
    FakeReply held = FakeReply::sse({ "data: the answer\n\n" });
    held.holdAfterChunks = true;
    m_server->route("GET", "/held", held);
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/held"));
    // No deadline: a stream that waited for the server to close would
    // never end, and the wait for it fails.
    req.timeout = std::chrono::milliseconds(0);
    QByteArray got;
    const auto response = runTask(Http::stream(
        req, [&](const QByteArray &piece) { got += piece; }, {}, [&] { return got.contains("\n\n"); }));
    QVERIFY(response);
    QVERIFY2(response->isSuccess(), qPrintable(response->transportError));
    QCOMPARE(response->body, QByteArray("data: the answer\n\n"));
}

// A credential inside a longer base64 text (a header block or a token
// encoded with what surrounds it) sits at one of three alignments; none of
// them lets the credential be read back from what is left.
void TestHttpClient::encodedCredentialsAreMaskedAtAnyAlignment()
{
    const QByteArray token = "tok-ALIGN/1234567890";
    HttpRequest request;
    request.header("Authorization", "Bearer " + token);
    const QStringList secrets = Http::secretsOf(request);
    for (const auto options : { QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding }) {
        for (int before = 0; before < 6; ++before) {
            const QByteArray plain = QByteArray("user=ann;").left(before) + token + ";role=admin";
            const QString encoded = QString::fromLatin1(plain.toBase64(options));
            const QString masked = Http::maskSecrets(encoded, secrets);
            QVERIFY2(masked.contains(QLatin1String("***")), qPrintable(masked));
            // Whatever is left, decoded from any start, holds no half of the token.
            for (const QString &rest : masked.split(QStringLiteral("***"))) {
                for (int skip = 0; skip < 4; ++skip) {
                    const QByteArray decoded = QByteArray::fromBase64(rest.mid(skip).toLatin1(), options);
                    QVERIFY2(!decoded.contains(token.left(token.size() / 2)),
                        qPrintable(QStringLiteral("%1 before: %2").arg(before).arg(masked)));
                    QVERIFY2(!decoded.contains(token.right(token.size() / 2)),
                        qPrintable(QStringLiteral("%1 before: %2").arg(before).arg(masked)));
                }
            }
        }
    }
}

// Text joined from pieces (a streamed answer, the items of a result) is
// masked as it grows: a secret split between two pieces at any place never
// shows, not even its start while the second piece is still to come.
void TestHttpClient::joinedTextIsMaskedAcrossItsPieces()
{
    const QString key = QStringLiteral("sk-JOIN/4b8d0e6f21");
    const SecretMask mask({ key });
    for (const QString &form : { key, QString::fromLatin1(key.toUtf8().toBase64()) }) {
        for (qsizetype at = 1; at < form.size(); ++at) {
            const QStringList pieces { QStringLiteral("your key: ") + form.left(at),
                form.mid(at) + QStringLiteral(" end") };
            MaskedJoin join(mask);
            QString shown;
            for (const QString &piece : pieces) {
                shown += join.feed(piece);
                QVERIFY2(!shown.contains(form.left(4)),
                    qPrintable(QStringLiteral("split at %1: %2").arg(at).arg(shown)));
            }
            shown += join.finish();
            QCOMPARE(shown, QStringLiteral("your key: *** end"));
            const QStringList items = MaskedJoin::masked(mask, pieces);
            QCOMPARE(items.size(), 2);
            QCOMPARE(items.join(QString()), QStringLiteral("your key: *** end"));
        }
    }
    // Text without a secret goes on as it came, piece by piece.
    MaskedJoin plain(mask);
    QCOMPARE(plain.feed(QStringLiteral("Hello, ")), QStringLiteral("Hello, "));
    QCOMPARE(plain.feed(QStringLiteral("world")), QStringLiteral("world"));
    QCOMPARE(plain.finish(), QString());
}

namespace {

QCoro::Task<QList<HttpResponse>> sendAtOnce(HttpRequest request, int count)
{
    std::vector<QCoro::Task<HttpResponse>> running;
    for (int i = 0; i < count; ++i)
        running.push_back(Http::send(request));
    QList<HttpResponse> responses;
    for (QCoro::Task<HttpResponse> &task : running)
        responses.append(co_await std::move(task));
    co_return responses;
}

} // namespace

// A body that ends before the length its head announced is no answer, also
// when the toolkit, seeing the connection close, sends the request again by
// itself: ten at once, three times over, none is taken for whole.
void TestHttpClient::replyShorterThanItsLengthBrokeOff()
{
    FakeReply cut;
    cut.headers = { { "Content-Type", "application/json" }, { "Content-Length", "1000" } };
    cut.wire = "{\"data\":[" + QByteArray(489, ' ');
    m_server->route("GET", "/short", cut);
    HttpRequest req;
    req.url = m_server->url(QStringLiteral("/short"));
    for (int round = 0; round < 3; ++round) {
        const auto responses = runTask(sendAtOnce(req, 10));
        QVERIFY(responses);
        for (const HttpResponse &response : *responses) {
            // Broken off, or no answer at all when the toolkit's second
            // attempt met the same close before its head.
            QVERIFY2(!response.isSuccess(), response.body.left(40).constData());
            QVERIFY(!response.answered());
            QVERIFY(!response.transportError.isEmpty());
        }
    }
}

// The sweeps count what the program sends by operation: the hook sees each
// request as it goes out, send and stream alike, and one that names no
// operation is logged as a fault, naming the request.
void TestHttpClient::everyRequestIsSeenWithItsOperation()
{
    m_server->route("GET", "/named", FakeReply::json("{}"));
    m_server->route("GET", "/unnamed", FakeReply::json("{}"));
    QList<std::pair<QByteArray, QString>> seen;
    Http::setOperationObserver([&seen](const HttpRequest &request) {
        seen.append({ request.operation, request.url.path() });
    });
    appLogger().clearHistory();
    HttpRequest named;
    named.operation = Operation::Picture;
    named.url = m_server->url(QStringLiteral("/named"));
    HttpRequest unnamed;
    unnamed.url = m_server->url(QStringLiteral("/unnamed"));
    QVERIFY(runTask(Http::send(named)));
    QVERIFY(runTask(Http::stream(unnamed, [](const QByteArray &) {})));
    Http::setOperationObserver({});
    QVERIFY(runTask(Http::send(named))); // no longer watched

    const QList<std::pair<QByteArray, QString>> expected { { QByteArray("picture.fetch"),
                                                               QStringLiteral("/named") },
        { QByteArray(), QStringLiteral("/unnamed") } };
    QCOMPARE(seen, expected);
    QStringList faults;
    for (const LogRecord &record : appLogger().history()) {
        if (record.level == LogLevel::Error)
            faults << record.message;
    }
    QCOMPARE(faults.size(), 1);
    QVERIFY2(faults.first().contains(QLatin1String("without an operation"))
            && faults.first().contains(QLatin1String("/unnamed")),
        qPrintable(faults.first()));
}

// A sign-out: a request under way for the account is cut off, one made for it
// and sent only afterwards goes nowhere, and one made after it goes.
void TestHttpClient::signOutAbandonsTheAccountsRequests()
{
    m_server->route("GET", "/held", FakeReply::never());
    m_server->route("GET", "/ok", FakeReply::json("{}"));
    HttpRequest held;
    held.operation = Operation::Picture;
    held.url = m_server->url(QStringLiteral("/held"));
    HttpRequest madeBefore = held;
    madeBefore.url = m_server->url(QStringLiteral("/ok"));
    auto cut = std::make_shared<std::optional<HttpResponse>>();
    Http::send(held).then([cut](HttpResponse response) { *cut = std::move(response); });
    QTRY_COMPARE(m_server->requests().size(), 1);

    AccountGeneration::end();
    QTRY_VERIFY(cut->has_value());
    QVERIFY((*cut)->abandoned);
    QVERIFY((*cut)->refused);
    QVERIFY(!(*cut)->answered());
    const std::optional<HttpResponse> unsent = runTask(Http::send(madeBefore));
    QVERIFY(unsent && unsent->abandoned && !unsent->answered());
    QCOMPARE(m_server->requests().size(), 1);

    HttpRequest madeAfter = held;
    madeAfter.url = m_server->url(QStringLiteral("/ok"));
    madeAfter.generation = AccountGeneration::current();
    const std::optional<HttpResponse> sent = runTask(Http::send(madeAfter));
    QVERIFY(sent && sent->isSuccess() && !sent->abandoned);
    QCOMPARE(m_server->requests().size(), 2);
}

// A name from outside put into a path reaches the server inside its own
// segment, as the request sends it; a dot segment has none.
void TestHttpClient::aNameStaysInItsPathSegment_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("path"); // empty: no segment

    QTest::addRow("plain") << QStringLiteral("report.pdf") << QByteArray("/files/1/report.pdf");
    QTest::addRow("blanks, umlaut, percent") << QStringLiteral("Bericht M\u00e4rz 50%.csv")
                                             << QByteArray("/files/1/Bericht%20M%C3%A4rz%2050%25.csv");
    QTest::addRow("marks kept") << QStringLiteral("x(1)!.txt") << QByteArray("/files/1/x(1)!.txt");
    QTest::addRow("separators") << QStringLiteral("../../a?b#c")
                                << QByteArray("/files/1/..%2F..%2Fa%3Fb%23c");
    QTest::addRow("encoded dots") << QStringLiteral("%2E%2E") << QByteArray("/files/1/%252E%252E");
    QTest::addRow("three dots") << QStringLiteral("...") << QByteArray("/files/1/...");
    QTest::addRow("dot-dot") << QStringLiteral("..") << QByteArray();
    QTest::addRow("dot") << QStringLiteral(".") << QByteArray();
    QTest::addRow("empty") << QString() << QByteArray();
}

void TestHttpClient::aNameStaysInItsPathSegment()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, path);
    const std::optional<QString> segment = Http::pathSegment(name);
    QCOMPARE(segment.has_value(), !path.isEmpty());
    if (!segment)
        return;
    m_server->route("GET", "*", FakeReply::text("ok"));
    HttpRequest request;
    request.operation = Operation::OrvixFileDownload;
    request.url = QUrl(m_server->baseUrl() + QStringLiteral("/files/1/") + *segment);
    const auto response = runTask(Http::send(request));
    QVERIFY(response && response->status == 200);
    QCOMPARE(m_server->requests().last().path, path);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
