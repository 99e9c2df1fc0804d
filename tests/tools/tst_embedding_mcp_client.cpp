/*
 * Runs an embedding client against a scripted local HTTP server and checks what it returns, sends,
 * logs and signals. Before each test function or data row, init() supplies a fresh server and an
 * empty log history. A test then registers replies for the paths it will hit, builds a client with
 * makeClient(), runs the client's coroutine and compares the outcome with the recorded requests
 * and the log. The log is shared by the whole process, so log checks hold only because the history
 * is cleared first.
 */
#include "common/nothing_happens.h"
#include "fakes/scripted_http_server.h"
#include "tools/embedding_mcp_client.h"
#include "common/log_test.h"
#include "common/task_outcome.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// QTest::addColumn() and QFETCH pass values through QVariant, so these column types must be
// declared as metatypes at namespace scope, ahead of the tests that use them.
Q_DECLARE_METATYPE(FakeReply)
Q_DECLARE_METATYPE(std::optional<QList<double>>)

class TestEmbeddingMCPClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void connectOutcomes_data();
    void connectOutcomes();
    void embedToolsPairsByPosition();
    void embedToolsFallsBack_data();
    void embedToolsFallsBack();
    void embedQuery_data();
    void embedQuery();
    void failureIsLoggedOncePerChangeOfState();
    void disconnectNotifiesLaterAndSendsNothing();

private:
    // The program's own time limits, which a loaded machine does not reach;
    // a step whose server never answers gets a short one.
    std::unique_ptr<EmbeddingMCPClient> makeClient(EmbeddingMCPClient::Timeouts timeouts = {});
    static QList<MCPTool> sampleTools();

    // Replaced by init() for every row. Clients take its base URL when they are built, so a test
    // must call makeClient() after init() and not keep a client for a later row.
    std::unique_ptr<ScriptedHttpServer> m_server;
};

void TestEmbeddingMCPClient::initTestCase() { appLogger().setConsoleOutput(false); }

void TestEmbeddingMCPClient::init()
{
    // Without this, a line logged by an earlier row could satisfy a logged() check in the current
    // one.
    appLogger().clearHistory();
    m_server = std::make_unique<ScriptedHttpServer>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs against a
    // server that is not listening.
    QVERIFY(m_server->listen());
}

std::unique_ptr<EmbeddingMCPClient> TestEmbeddingMCPClient::makeClient(EmbeddingMCPClient::Timeouts timeouts)
{
    // The path prefix becomes part of each request, which is why the routes in the tests read
    // "/embeddingmcpserver/health" and so on.
    auto client
        = std::make_unique<EmbeddingMCPClient>(m_server->baseUrl() + QStringLiteral("/embeddingmcpserver"));
    client->setTimeouts(timeouts);
    return client;
}

// Three tools that differ in what they leave out: alpha is complete, beta has only a name, gamma
// lacks a schema. This lets the request check cover both present and absent fields.
QList<MCPTool> TestEmbeddingMCPClient::sampleTools()
{
    MCPTool a;
    a.name = QStringLiteral("alpha");
    a.description = QStringLiteral("first");
    a.inputSchema = Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})");
    MCPTool b;
    b.name = QStringLiteral("beta"); // no description, no schema
    MCPTool c;
    c.name = QStringLiteral("gamma");
    c.description = QStringLiteral("third");
    return { a, b, c };
}

// Each row streams its values in column order: health reply, model reply, whether connecting
// succeeds, the exact error text (empty on success) and text expected in the log.
void TestEmbeddingMCPClient::connectOutcomes_data()
{
    QTest::addColumn<FakeReply>("health");
    QTest::addColumn<FakeReply>("model");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logLine");

    QTest::addRow("healthy with model")
        << FakeReply::json(R"({"status":"healthy"})") << FakeReply::json(R"({"model_name":"mini-lm"})")
        << true << QString() << QStringLiteral(" Embedding server connected: mini-lm");
    // The model request is optional: a 500 there still leaves the client connected, and the log
    // gives the name as "unknown".
    QTest::addRow("model info fails")
        << FakeReply::json(R"({"status":"healthy"})") << FakeReply::json("{}", 500) << true << QString()
        << QStringLiteral(" Embedding server connected: unknown");
    QTest::addRow("not healthy")
        << FakeReply::json(R"({"status":"degraded"})") << FakeReply::json("{}") << false
        << QStringLiteral("Server is not healthy: degraded")
        << QStringLiteral("⚠️ Failed to connect to embedding server: Server is not healthy: degraded");
    // The body claims to be healthy, so this row shows that the HTTP status decides before the
    // body does.
    QTest::addRow("health status 503")
        << FakeReply::json(R"({"status":"healthy"})", 503) << FakeReply::json("{}") << false
        << QStringLiteral("Health check failed with status 503")
        << QStringLiteral("Health check failed with status 503");
    QTest::addRow("health unreadable")
        << FakeReply::text("ok") << FakeReply::json("{}") << false
        << QStringLiteral("Reply is not valid JSON") << QStringLiteral("⚠️ Failed to connect");
}

void TestEmbeddingMCPClient::connectOutcomes()
{
    QFETCH(FakeReply, health);
    QFETCH(FakeReply, model);
    QFETCH(bool, connected);
    QFETCH(QString, error);
    QFETCH(QString, logLine);

    m_server->route("GET", "/embeddingmcpserver/health", health);
    m_server->route("GET", "/embeddingmcpserver/model", model);
    auto client = makeClient();
    QSignalSpy changed(client.get(), &MCPClient::changed);

    // settle() turns a thrown error into a value, so rows that connect and rows that fail go
    // through the same checks.
    const Outcome<void> outcome = settle(client->connect());
    QCOMPARE(outcome.threw, !connected);
    QCOMPARE(outcome.error, error);
    QCOMPARE(client->isConnected(), connected);
    // One notification is expected per attempt, on failure as well as on success.
    QCOMPARE(changed.count(), 1);
    QVERIFY2(logged(logLine), qPrintable(logLine));
    QVERIFY(client->availableTools().is_array() && client->availableTools().empty());
}

void TestEmbeddingMCPClient::embedToolsPairsByPosition()
{
    // The reply's names differ on purpose: entries pair by position only.
    m_server->route("POST", "/embeddingmcpserver/embed", FakeReply::json(R"({
        "tools": [{"name":"x","embedding":[1, 0.5, -2]},
                  {"name":"y"},
                  {"name":"z","embedding":[0.25]}],
        "count": 3, "embedding_dimension": 3})"));
    auto client = makeClient();
    const QList<MCPTool> tools = sampleTools();

    const auto result = runTask(client->embedTools(tools));
    // Two layers are checked: the outer one comes from running the task, the inner one is what
    // embedTools() itself returned.
    QVERIFY(result && *result);
    const QList<MCPTool> &embedded = **result;
    QCOMPARE(embedded.size(), 3);
    QCOMPARE(embedded[0].name, QStringLiteral("alpha"));
    QCOMPARE(embedded[0].description, tools[0].description);
    QCOMPARE(embedded[0].inputSchema, tools[0].inputSchema);
    QCOMPARE(embedded[0].embedding, (QList<double> { 1.0, 0.5, -2.0 }));
    QCOMPARE(embedded[1].name, QStringLiteral("beta"));
    // An entry without a vector leaves just that tool without an embedding; its neighbours keep
    // theirs.
    QVERIFY(!embedded[1].embedding);
    // A single number is accepted although the reply announces dimension 3, so the announced
    // dimension is not enforced on each vector.
    QCOMPARE(embedded[2].embedding, QList<double> { 0.25 });
    QVERIFY(logged(QStringLiteral(" Received 3 embedded tools (dimension: 3)")));

    const QList<RecordedRequest> sent = m_server->requestsTo("/embeddingmcpserver/embed");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].header("content-type"), QByteArray("application/json"));
    const Json body = Json::parse(sent[0].body.toStdString());
    // Fields a tool lacks are sent as explicit nulls, not dropped. Parsing and dumping this text
    // removes its layout whitespace, leaving content and key order to compare.
    const Json expected = Json::parse(R"({"tools":[
        {"name":"alpha","description":"first","inputSchema":{"type":"object","properties":{"q":{"type":"string"}}}},
        {"name":"beta","description":null,"inputSchema":null},
        {"name":"gamma","description":"third","inputSchema":null}]})");
    QCOMPARE(body.dump(), expected.dump()); // ordered: key order counts too
}

void TestEmbeddingMCPClient::embedToolsFallsBack_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("logLine");

    // Two entries cannot be paired by position with three tools, even though "count" agrees with
    // the entries, so the whole reply is refused.
    QTest::addRow("fewer entries than tools") << FakeReply::json(
        R"({"tools":[{"embedding":[1]},{"embedding":[2]}],"count":2,"embedding_dimension":1})")
                                              << QStringLiteral(" Error calling embedding server: ");
    QTest::addRow("count missing") << FakeReply::json(
        R"({"tools":[{"embedding":[1]},{"embedding":[2]},{"embedding":[3]}],"embedding_dimension":1})")
                                   << QStringLiteral("\"count\" missing");
    QTest::addRow("dimension missing")
        << FakeReply::json(R"({"tools":[{"embedding":[1]},{"embedding":[2]},{"embedding":[3]}],"count":3})")
        << QStringLiteral("\"embedding_dimension\" missing");
    // One bad element in the second vector discards the good first and third vectors too; there is
    // no partial result.
    QTest::addRow("vector holds a text") << FakeReply::json(
        R"({"tools":[{"embedding":[1]},{"embedding":["a"]},{"embedding":[3]}],"count":3,"embedding_dimension":1})")
                                         << QStringLiteral("not a number");
    QTest::addRow("status 500") << FakeReply::json("{}", 500)
                                << QStringLiteral("Embedding server returned status 500");
    QTest::addRow("unreadable") << FakeReply::text(
        "<html>") << QStringLiteral("⚠️ Falling back to tools without pre-computed embeddings");
    QTest::addRow("time-out") << FakeReply::never() << QStringLiteral("Request timed out");
}

void TestEmbeddingMCPClient::embedToolsFallsBack()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, logLine);
    m_server->route("POST", "/embeddingmcpserver/embed", reply);
    EmbeddingMCPClient::Timeouts timeouts;
    // Only the row whose server never answers shortens the limit, and only for this call; the
    // other rows keep the defaults so a slow machine cannot cause a false time-out.
    if (reply.hang)
        timeouts.embedTools = 300ms;
    auto client = makeClient(timeouts);
    const QList<MCPTool> tools = sampleTools();

    const auto result = runTask(client->embedTools(tools));
    // A failed request still yields a list, so callers get their tools back instead of an error.
    QVERIFY(result && *result);
    QCOMPARE(**result, tools); // unchanged: no embedding anywhere
    QVERIFY2(logged(logLine), qPrintable(logLine));
}

// A server that connected and then fails on every message logs its failure
// once, and again only after it answered in between.
void TestEmbeddingMCPClient::failureIsLoggedOncePerChangeOfState()
{
    const FakeReply embedded = FakeReply::json(
        R"({"tools":[{"embedding":[1]},{"embedding":[2]},{"embedding":[3]}],"count":3,"embedding_dimension":1})");
    // Counts by the start of the message, because the text after the colon in some of these lines
    // varies with the error.
    const auto count = [](const QString &prefix) {
        int n = 0;
        for (const LogRecord &record : appLogger().history())
            n += record.message.startsWith(prefix) ? 1 : 0;
        return n;
    };
    // Covers two kinds of failure, an error status and an unreadable body. Each pass builds a new
    // client and clears the log, so neither earlier failures nor earlier lines affect its counts.
    for (const FakeReply &failure : { FakeReply::json("{}", 500), FakeReply::text("<html>") }) {
        auto client = makeClient();
        appLogger().clearHistory();
        m_server->clearRoutes();
        m_server->route("POST", "/embeddingmcpserver/embed", failure);
        m_server->route("POST", "/embeddingmcpserver/embed_query", failure);
        // Three failing rounds in a row should add one line for each of the two calls, not three.
        for (int message = 0; message < 3; ++message) {
            QVERIFY(runTask(client->embedTools(sampleTools())));
            QVERIFY(runTask(client->embedQuery(QStringLiteral("weather"))));
        }
        // One successful answer to each call ends the run of failures, so the next failure counts
        // as a new change of state.
        m_server->route("POST", "/embeddingmcpserver/embed", embedded);
        m_server->route("POST", "/embeddingmcpserver/embed_query", FakeReply::json(R"({"embedding":[1]})"));
        QVERIFY(runTask(client->embedTools(sampleTools())));
        QVERIFY(runTask(client->embedQuery(QStringLiteral("weather"))));
        m_server->route("POST", "/embeddingmcpserver/embed", failure);
        m_server->route("POST", "/embeddingmcpserver/embed_query", failure);
        QVERIFY(runTask(client->embedTools(sampleTools())));
        QVERIFY(runTask(client->embedQuery(QStringLiteral("weather"))));
        const bool status = failure.status == 500;
        // Four tool calls fail in each pass, but two lines are expected: one for the first run of
        // three and one for the failure after recovery.
        QCOMPARE(count(status ? QStringLiteral("Embedding server returned status 500")
                              : QStringLiteral(" Error calling embedding server: ")),
            2);
        // The query call has its own count of 2. Since both calls fail in turn within each round,
        // this also shows that one call's logged failure does not silence the other's.
        QCOMPARE(count(status ? QStringLiteral("Query embedding failed with status 500")
                              : QStringLiteral("⚠️ Failed to embed query: ")),
            2);
    }
}

void TestEmbeddingMCPClient::embedQuery_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<std::optional<QList<double>>>("expected");

    QTest::addRow("vector") << FakeReply::json(R"({"embedding":[0.5, 2, -1]})")
                            << std::optional<QList<double>>(QList<double> { 0.5, 2.0, -1.0 });
    // A null vector, a missing key, an error status and a time-out all give an empty optional, not
    // an empty list.
    QTest::addRow("null") << FakeReply::json(R"({"embedding":null})") << std::optional<QList<double>>();
    QTest::addRow("absent") << FakeReply::json("{}") << std::optional<QList<double>>();
    QTest::addRow("status 500") << FakeReply::json("{}", 500) << std::optional<QList<double>>();
    QTest::addRow("time-out") << FakeReply::never() << std::optional<QList<double>>();
}

void TestEmbeddingMCPClient::embedQuery()
{
    QFETCH(FakeReply, reply);
    QFETCH(std::optional<QList<double>>, expected);
    m_server->route("POST", "/embeddingmcpserver/embed_query", reply);
    EmbeddingMCPClient::Timeouts timeouts;
    if (reply.hang)
        timeouts.embedQuery = 300ms;
    auto client = makeClient(timeouts);

    const auto result = runTask(client->embedQuery(QStringLiteral("weather in Paris")));
    // Only the outer layer is checked here, because an empty inner optional is the expected answer
    // in most rows.
    QVERIFY(result);
    QCOMPARE(*result, expected);
    const QList<RecordedRequest> sent = m_server->requestsTo("/embeddingmcpserver/embed_query");
    // Holds for the failing rows too: an error status or a time-out does not lead to a second
    // request.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].body, QByteArray(R"({"query":"weather in Paris"})"));
}

void TestEmbeddingMCPClient::disconnectNotifiesLaterAndSendsNothing()
{
    m_server->route("GET", "/embeddingmcpserver/health", FakeReply::json(R"({"status":"healthy"})"));
    m_server->route("GET", "/embeddingmcpserver/model", FakeReply::json("{}"));
    auto client = makeClient();
    QVERIFY(runTask(client->connect()));
    QVERIFY(client->isConnected());
    // Drops the health and model requests made while connecting, so the later check sees only what
    // disconnecting sends.
    m_server->clearRequests();

    // Created after connecting, so the notification from connect() is not counted.
    QSignalSpy changed(client.get(), &MCPClient::changed);
    // Completes without suspending; the notification must come in a later turn.
    QCoro::Task<> done = client->disconnect();
    QVERIFY(!client->isConnected());
    QCOMPARE(changed.count(), 0); // not from inside the call
    // Runs the event loop until the queued notification arrives; the check before it ran without
    // returning to the loop.
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(m_server->requests().isEmpty());

    client->dispose();
    QCoro::Task<> again = client->disconnect();
    // Gives any queued notification its chance to arrive; without this turn the unchanged count
    // would prove nothing.
    runQueued();
    QCOMPARE(changed.count(), 1); // silent once disposed
}

// Supplies an event loop without needing a display. The .moc include is required because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestEmbeddingMCPClient)
#include "tst_embedding_mcp_client.moc"
