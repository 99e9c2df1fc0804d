/*
 * Runs the geocoding client against a scripted HTTP server and checks what it makes of good,
 * broken and missing answers. Qt Test calls init() before each test function and data row, which
 * brings a fresh server with a healthy health route. A test then scripts the tool list or the call
 * route, lets the client's coroutine finish through runTask or settle, and looks at the result,
 * the log, the change signal and the requests the server recorded. Routes have to be in place
 * before the step that asks for them.
 */
#include "common/nothing_happens.h"
#include "fakes/scripted_http_server.h"
#include "tools/geocode_mcp_service.h"
#include "common/log_test.h"
#include "common/task_outcome.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// Lets FakeReply be a column type: addColumn and QFETCH store and look up row values by their meta
// type.
Q_DECLARE_METATYPE(FakeReply)

class TestGeocodeMCPService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void listsServerToolsWithEitherSchemaKey();
    void fallbackTool_data();
    void fallbackTool();
    void failedHealthCheckKeepsEarlierTools();
    void garbageIsNoServer_data();
    void garbageIsNoServer();
    void callReplyForms_data();
    void callReplyForms();
    void callNeedsConnection();
    void disconnect();

private:
    // The program's own time limits, which a loaded machine does not reach;
    // a step whose server never answers gets a short one.
    std::unique_ptr<GeocodeMCPService> connectedClient(
        const FakeReply &tools, GeocodeMCPService::Timeouts timeouts = {});

    // Replaced in init(). Clients are locals of a test, so none lives on to use the address of an
    // earlier server.
    std::unique_ptr<ScriptedHttpServer> m_server;
};

void TestGeocodeMCPService::initTestCase() { appLogger().setConsoleOutput(false); }

void TestGeocodeMCPService::init()
{
    // A line left by an earlier row could satisfy a logged() check, or break the one in
    // garbageIsNoServer that wants a line to be absent.
    appLogger().clearHistory();
    m_server = std::make_unique<ScriptedHttpServer>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs without a
    // listening server.
    QVERIFY(m_server->listen());
    // The default for tests that do not care about health. Setting the same method and path again
    // replaces the reply, which the health tests below rely on.
    m_server->route("GET", "/geocodemcpserver/health", FakeReply::json(R"({"status":"ok"})"));
}

// Gives the caller a client that has already connected, or nullptr when connect() failed, so
// callers check the pointer before using it. The reason of a failure is lost here; tests that need
// it call connect() themselves.
std::unique_ptr<GeocodeMCPService> TestGeocodeMCPService::connectedClient(
    const FakeReply &tools, GeocodeMCPService::Timeouts timeouts)
{
    // Has to come before connect(), which fetches the tool list itself.
    m_server->route("GET", "/geocodemcpserver/tools", tools);
    auto client
        = std::make_unique<GeocodeMCPService>(m_server->baseUrl() + QStringLiteral("/geocodemcpserver"));
    // Overrides the caller's tools limit for a reply that never comes, so the row waits 300 ms
    // instead of the full default. The other limits stay as given.
    if (tools.hang)
        timeouts.tools = 300ms;
    client->setTimeouts(timeouts);
    if (!runTask(client->connect()))
        return nullptr;
    return client;
}

// One entry spells the key input_schema, the other inputSchema; both must end up in
// MCPTool::inputSchema.
void TestGeocodeMCPService::listsServerToolsWithEitherSchemaKey()
{
    auto client = connectedClient(FakeReply::json(R"({"tools":[
        {"name":"geocode","description":"Find a place","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}},
        {"name":"reverse","description":"Name a point","inputSchema":{"type":"object"}}]})"));
    QVERIFY(client);
    QVERIFY(client->isConnected());
    const QList<MCPTool> tools = client->tools();
    QCOMPARE(tools.size(), 2);
    QCOMPARE(tools[0].name, QStringLiteral("geocode"));
    // Comparing the dumped text also pins the key order: "type" stays ahead of "properties", which
    // sorting by name would swap.
    QCOMPARE(tools[0].inputSchema->dump(),
        std::string(R"({"type":"object","properties":{"q":{"type":"string"}}})"));
    QCOMPARE(tools[1].inputSchema->dump(), std::string(R"({"type":"object"})"));
    // The entry's view of the loose items holds the renamed schema too.
    const QList<MCPTool> viaEntry
        = MCPClientDef(QStringLiteral("geocode"), client.get(), QStringLiteral("Geocode")).availableTools();
    QCOMPARE(viaEntry, tools);
    QVERIFY(logged(QStringLiteral("Successfully loaded 2 geocode tools from server")));
    QVERIFY(logged(QStringLiteral("  - geocode: Find a place")));
}

// Each row is a tool list the client cannot use, though the health check passes. All of them must
// lead to the same built-in tool.
void TestGeocodeMCPService::fallbackTool_data()
{
    QTest::addColumn<FakeReply>("tools");
    QTest::addRow("status 500") << FakeReply::json("{}", 500);
    QTest::addRow("no tools key") << FakeReply::json(R"({"items":[]})");
    QTest::addRow("empty list") << FakeReply::json(R"({"tools":[]})");
    QTest::addRow("tool without name") << FakeReply::json(R"({"tools":[{"description":"x"}]})");
    QTest::addRow("time-out") << FakeReply::never();
}

void TestGeocodeMCPService::fallbackTool()
{
    QFETCH(FakeReply, tools);
    auto client = connectedClient(tools);
    QVERIFY(client); // a tool-list failure never fails the connection
    QVERIFY(client->isConnected());
    QCOMPARE(client->tools().size(), 1);
    // Taken as a copy, so the schema reference below stays valid whatever happens to the list that
    // tools() returned.
    const MCPTool tool = client->tools().first();
    QCOMPARE(tool.name, QStringLiteral("get_coordinates"));
    QCOMPARE(
        tool.description, QStringLiteral("Get latitude and longitude coordinates for a city or location"));
    const Json &schema = *tool.inputSchema;
    QCOMPARE(schema["required"].dump(), std::string(R"(["location"])"));
    QCOMPARE(schema["properties"]["location"]["type"].dump(), std::string(R"("string")"));
    // The J delimiter is needed because the description contains a closing bracket followed by a
    // quote, which would end a plain raw string early. The two literals are joined by the
    // compiler.
    QCOMPARE(schema["properties"]["limit"].dump(),
        std::string(R"J({"type":"number","description":"Maximum number of results to return )J"
                    R"J((default: 1, max: 10)","default":1,"minimum":1,"maximum":10})J"));
    QVERIFY(logged(QStringLiteral("Loaded 1 fallback geocode tools")));
}

void TestGeocodeMCPService::failedHealthCheckKeepsEarlierTools()
{
    auto client = connectedClient(FakeReply::json(R"({"tools":[{"name":"geocode"}]})"));
    QVERIFY(client);
    m_server->route("GET", "/geocodemcpserver/health", FakeReply::json("{}", 503));
    // Drops the tool request of the first, successful connect, so that the check for no tool
    // request covers the second connect alone.
    m_server->clearRequests();
    // Created after the first connect, so a signal from that one is not counted.
    QSignalSpy changed(client.get(), &MCPClient::changed);

    const Outcome<void> outcome = settle(client->connect());
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.error, QStringLiteral("Health check failed: 503"));
    QVERIFY(!client->isConnected());
    QCOMPARE(client->tools().size(), 1); // the earlier list stays
    QCOMPARE(changed.count(), 0);
    // Health is asked first, and its failure ends connect() before the tool list is fetched.
    QVERIFY(m_server->requestsTo("/geocodemcpserver/tools").isEmpty());
    QVERIFY(logged(QStringLiteral("Failed to connect to geocode MCP server: Health check failed: 503"),
        LogLevel::Error));
}

void TestGeocodeMCPService::garbageIsNoServer_data()
{
    QTest::addColumn<FakeReply>("health");
    QTest::addColumn<FakeReply>("tools");
    QTest::addColumn<QString>("error");
    const FakeReply ok = FakeReply::json(R"({"status":"ok"})");
    const FakeReply tools = FakeReply::json(R"({"tools":[{"name":"geocode"}]})");
    // The tool list is good here, so the health answer alone can cause the failure.
    QTest::addRow("health page")
        << FakeReply::text("<html>portal</html>", 200, "text/html") << tools
        << "Health check failed: the answer is not a JSON object: \"<html>portal</html>\"";
    // Compare fallbackTool: {"items":[]} is a JSON object without tools and leads to the fallback,
    // while a page that is no JSON object fails the connection.
    QTest::addRow("tool list page") << ok << FakeReply::text("<html>", 200, "text/html")
                                    << "Tools list failed: the answer is not a JSON object: \"<html>\"";
}

// A 200 from something that is no geocoding server (a sign-in portal, a
// proxy's page) fails the connection instead of counting as connected.
void TestGeocodeMCPService::garbageIsNoServer()
{
    QFETCH(FakeReply, health);
    QFETCH(FakeReply, tools);
    QFETCH(QString, error);
    m_server->route("GET", "/geocodemcpserver/health", health);
    m_server->route("GET", "/geocodemcpserver/tools", tools);
    // Built by hand because connectedClient() would return nullptr and drop the error text.
    GeocodeMCPService client(m_server->baseUrl() + QStringLiteral("/geocodemcpserver"));
    const Outcome<void> outcome = settle(client.connect());
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.error, error);
    QVERIFY(!client.isConnected());
    QVERIFY(!logged(QStringLiteral("connected successfully")));
}

void TestGeocodeMCPService::callReplyForms_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isError");

    // Two places come back, but the text describes the first one alone.
    QTest::addRow("coordinates") << FakeReply::json(R"({"query":"Paris","coordinates":[
               {"latitude":48.8566,"longitude":2.3522,"display_name":"Paris, France"},
               {"latitude":33.66,"longitude":-95.55,"display_name":"Paris, Texas"}]})")
                                 << QStringLiteral(
                                        "Location: Paris, France\nLatitude: 48.8566\nLongitude: 2.3522")
                                 << false;
    // Without a display_name the location falls back to the reply's query, here Oslo.
    QTest::addRow("name from query") << FakeReply::json(
        R"({"query":"Oslo","coordinates":[{"latitude":59.91,"longitude":10.75}]})")
                                     << QStringLiteral("Location: Oslo\nLatitude: 59.91\nLongitude: 10.75")
                                     << false;
    // With neither display_name nor query, and no longitude, the missing values are written as
    // null and the result still counts as a success.
    QTest::addRow("nothing to name a place")
        << FakeReply::json(R"({"coordinates":[{"latitude":1}]})")
        << QStringLiteral("Location: null\nLatitude: 1\nLongitude: null") << false;
    QTest::addRow("error wins over coordinates")
        << FakeReply::json(R"({"error":"rate limited","coordinates":[{"latitude":1,"longitude":2}]})")
        << QStringLiteral("Error: rate limited") << true;
    // An empty list has no first place, so the whole object is returned as text. The spaces of the
    // reply are gone, which shows that it was parsed and dumped again, not echoed.
    QTest::addRow("empty coordinates") << FakeReply::json(R"({"query":"Nowhere", "coordinates": []})")
                                       << QStringLiteral(R"({"query":"Nowhere","coordinates":[]})") << false;
    QTest::addRow("other object") << FakeReply::json(R"({"results": 0})")
                                  << QStringLiteral(R"({"results":0})") << false;
    // From here on the call itself fails. The failure comes back as a result with isError set, not
    // as an exception.
    QTest::addRow("status 404") << FakeReply::json(R"({"detail":"no"})", 404)
                                << QStringLiteral("Tool execution failed: Tool call failed: 404") << true;
    QTest::addRow("unreadable") << FakeReply::text("not json")
                                << QStringLiteral("Tool execution failed: Reply is not valid JSON") << true;
    QTest::addRow("time-out") << FakeReply::never()
                              << QStringLiteral("Tool execution failed: Request timed out") << true;
}

void TestGeocodeMCPService::callReplyForms()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, text);
    QFETCH(bool, isError);
    GeocodeMCPService::Timeouts timeouts;
    if (reply.hang)
        timeouts.call = 300ms;
    auto client = connectedClient(FakeReply::json(R"({"tools":[{"name":"geocode"}]})"), timeouts);
    QVERIFY(client);
    m_server->route("POST", "/geocodemcpserver/call", reply);

    const Json arguments = Json::parse(R"({"location":"Paris","limit":2})");
    const Outcome<MCPCallAnswer> outcome = settle(client->callTool(QStringLiteral("geocode"), arguments));
    QVERIFY2(!outcome.threw, qPrintable(outcome.error));
    // The answer is a variant; get_if yields null if it holds another alternative, which the next
    // check catches.
    const auto *result = std::get_if<MCPToolResult>(&*outcome.value);
    QVERIFY(result);
    QCOMPARE(result->isError, isError);
    QCOMPARE(result->content.size(), 1);
    QCOMPARE(result->content[0].type, QStringLiteral("text"));
    QCOMPARE(result->content[0].text, text);

    const QList<RecordedRequest> sent = m_server->requestsTo("/geocodemcpserver/call");
    // Exactly one request in every row, so neither an error status nor a time-out leads to a
    // retry.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].header("content-type"), QByteArray("application/json"));
    QCOMPARE(sent[0].header("accept"), QByteArray("application/json"));
    QCOMPARE(sent[0].body, QByteArray(R"({"tool":"geocode","arguments":{"location":"Paris","limit":2}})"));
}

void TestGeocodeMCPService::callNeedsConnection()
{
    GeocodeMCPService client(m_server->baseUrl() + QStringLiteral("/geocodemcpserver"));
    const Outcome<MCPCallAnswer> outcome
        = settle(client.callTool(QStringLiteral("get_coordinates"), Json::object()));
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.error, QStringLiteral("Not connected to geocode MCP server"));
    // Not even a health request went out: callTool() throws instead of connecting by itself.
    QVERIFY(m_server->requests().isEmpty());
}

void TestGeocodeMCPService::disconnect()
{
    GeocodeMCPService idle(m_server->baseUrl());
    QSignalSpy idleChanged(&idle, &MCPClient::changed);
    QVERIFY(runTask(idle.disconnect()));
    // Delivers anything still queued, so a count of zero means no signal was sent rather than not
    // yet delivered.
    runQueued();
    QCOMPARE(idleChanged.count(), 0); // nothing to forget, nothing to tell

    auto client = connectedClient(FakeReply::json(R"({"tools":[{"name":"geocode"}]})"));
    QVERIFY(client);
    QSignalSpy changed(client.get(), &MCPClient::changed);
    // The task is held, not waited for, so the checks below see the state right after the call:
    // flag and tools are cleared at once, the signal comes later through the event loop.
    QCoro::Task<> done = client->disconnect();
    QVERIFY(!client->isConnected());
    QVERIFY(client->tools().isEmpty());
    QCOMPARE(changed.count(), 0);
    // Runs the event loop until the signal arrives or the macro's time limit passes.
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(logged(QStringLiteral("Disconnected from geocode MCP server")));
}

// Supplies a main() with a QCoreApplication, enough for sockets and timers without a display. The
// .moc include is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGeocodeMCPService)
#include "tst_geocode_mcp_service.moc"
