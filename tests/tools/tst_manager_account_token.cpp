// The manager's connects must not sign the account client out: they pass no
// token, and the client keeps the login's token across them.

#include "tools/palvaneai_mcp_client.h"
#include "fakes/scripted_http_server.h"
#include "tools/multi_mcp_manager.h"
#include "common/log_test.h"
#include "common/task_outcome.h"

#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Records the token argument of every connect.
class RecordingProvider final : public MCPProvider
{
    Q_OBJECT
public:
    // One entry per connect in call order, empty where the caller passed no token.
    QList<std::optional<QString>> connectTokens;
    // Stands for the token a real client remembers: a connect without one leaves it as it was.
    std::optional<QString> token;
    bool connected = false;
    bool failConnects = false;

    // Notes the argument before anything can fail, so connects that throw are counted as well.
    QCoro::Task<> connect(std::optional<QString> bearerToken) override
    {
        connectTokens.append(bearerToken);
        if (bearerToken)
            token = bearerToken;
        if (failConnects)
            throw std::runtime_error("server down");
        connected = true;
        Q_EMIT changed();
        co_return;
    }
    // Forgets the token, so a manager that disconnected before reconnecting would be caught by the
    // final token comparison.
    QCoro::Task<> disconnect() override
    {
        connected = false;
        token.reset();
        co_return;
    }
    bool isConnected() const override { return connected; }
    // Offers its tool whether connected or not, so the manager can still find the tool's owner
    // after the connection is dropped.
    QList<plugin::MCPTool> availableTools() const override
    {
        plugin::MCPTool tool;
        tool.name = QStringLiteral("account_tool");
        return { tool };
    }
    QList<MCPResource> availableResources() const override { return {}; }
    QCoro::Task<plugin::MCPToolResult> callTool(QString, Json) override
    {
        co_return plugin::MCPToolResult {};
    }
    void dispose() override { }
};

// A minimal MCP server: answers by JSON-RPC method, optionally failing every
// initialize while "down" is set.
FakeReply mcpReply(const RecordedRequest &request, bool down)
{
    const Json message = Json::parse(request.body.toStdString(), nullptr, false);
    const std::string method = message.value("method", std::string());
    // A notification expects no JSON-RPC answer, so it gets an empty 202. It is handled first and
    // therefore succeeds even while the server is down.
    if (method == "notifications/initialized")
        return FakeReply::text("", 202);
    // Covers every remaining method, not just initialize.
    if (down)
        return FakeReply::text("unavailable", 503);
    Json result = Json::object();
    if (method == "initialize")
        result = Json::parse(R"({"protocolVersion":"2025-03-26","capabilities":{"tools":{}},
                                 "serverInfo":{"name":"fake","version":"1"}})");
    else if (method == "tools/list")
        result = Json::parse(R"({"tools":[{"name":"account_tool","description":"d",
                                 "inputSchema":{"type":"object"}}]})");
    else if (method == "resources/list")
        result = Json::parse(R"({"resources":[]})");
    else if (method == "tools/call")
        result = Json::parse(R"({"content":[{"type":"text","text":"ok"}],"isError":false})");
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    // The client matches an answer to its request by this id, so it is returned as it came, or as
    // null when there was none.
    reply["id"] = message.value("id", Json());
    reply["result"] = result;
    return FakeReply::json(QByteArray::fromStdString(reply.dump())).withHeader("Mcp-Session-Id", "session-1");
}

} // namespace

// The first case watches the arguments of each connect on a fake client; the second uses the real
// client and reads the headers that reach a server.
class TestManagerAccountToken : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyManagerConnectPassesNoToken();
    void loginTokenSurvivesManagerReconnects();
};

void TestManagerAccountToken::initTestCase() { appLogger().setConsoleOutput(false); }

void TestManagerAccountToken::everyManagerConnectPassesNoToken()
{
    // Declared before the adapter and the manager, which refer to it, so it is destroyed after
    // them.
    RecordingProvider provider;
    MCPProviderClient adapter(&provider);
    MultiMCPManager manager({ MCPClientDef(QStringLiteral("palvane"), &adapter, QStringLiteral("Palvane")) });

    QVERIFY(runTask(provider.connect(QStringLiteral("login-token")))); // the plug-in's sign-in
    // Drops the connection through the field, because disconnect() would erase the token this case
    // is about.
    provider.connected = false;

    QVERIFY(runTask(manager.initializeAll()));
    // The client is still connected at this point; a reconnect asked for by name connects again
    // all the same.
    QVERIFY(runTask(manager.reconnectServer(QStringLiteral("palvane"))));
    provider.connected = false;
    QVERIFY(runTask(manager.reconnectAll()));
    provider.connected = false;
    // The call finds the client unconnected, so the manager has to connect it first.
    QVERIFY(runTask(manager.callTool(QStringLiteral("account_tool"), Json::object())));

    // The sign-in, initializeAll, reconnectServer, reconnectAll and the tool call make one connect
    // each. Entry 0 is the sign-in with its token, so the loop below starts at 1.
    QCOMPARE(provider.connectTokens.size(), 5);
    for (int i = 1; i < provider.connectTokens.size(); ++i)
        QVERIFY2(!provider.connectTokens[i], "the manager handed the account client a token");
    QCOMPARE(provider.token, QStringLiteral("login-token"));
}

void TestManagerAccountToken::loginTokenSurvivesManagerReconnects()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    bool down = false;
    // The flag is captured by reference, so changing it later switches the answers of the running
    // server.
    server.route("POST", "/mcp", [&down](const RecordedRequest &r) { return mcpReply(r, down); });

    PalvaneAIMCPClient account(server.url(QStringLiteral("/mcp")).toString());
    account.setTimeouts(2000ms, 2000ms);
    account.setGrpIdReader([]() -> std::optional<qint64> { return 7; });
    MCPProviderClient adapter(&account);
    MultiMCPManager manager({ MCPClientDef(QStringLiteral("palvane"), &adapter, QStringLiteral("Palvane")) });

    QVERIFY(runTask(account.connect(QStringLiteral("login-token")))); // the plug-in's sign-in
    QVERIFY(runTask(manager.initializeAll()));
    QVERIFY(manager.isInitialized());
    QVERIFY(runTask(manager.reconnectServer(QStringLiteral("palvane"))));

    // The server goes away: the reconnect fails and the client is left unconnected.
    down = true;
    // The failed reconnect reaches the caller as an exception, which runTask reports as an empty
    // or false outcome.
    QVERIFY(!runTask(manager.reconnectServer(QStringLiteral("palvane"))));
    QVERIFY(!account.isConnected());
    down = false;
    QVERIFY(runTask(manager.reconnectAll()));
    QVERIFY(account.isConnected());

    // Breaks the connection a second time, but now nothing reconnects it before the tool call.
    down = true;
    QVERIFY(!runTask(manager.reconnectServer(QStringLiteral("palvane"))));
    down = false;
    // The call finds the client unconnected and reconnects it on the way.
    const Outcome<MCPToolResult> call
        = settle(manager.callTool(QStringLiteral("account_tool"), Json::object()));
    QVERIFY2(!call.threw, qPrintable(call.error));
    QCOMPARE(call.value->content.value(0).text, QStringLiteral("ok"));

    QVERIFY(account.hasBearerToken());
    int calls = 0;
    // Goes through every request the server received, including those answered with 503, so a
    // single one sent without the login's token fails the case.
    for (const RecordedRequest &r : server.requests()) {
        QCOMPARE(r.header("authorization"), QByteArray("Bearer login-token"));
        calls += r.body.contains("\"tools/call\"") ? 1 : 0;
    }
    // The reconnect on the way must not send the tool call twice.
    QCOMPARE(calls, 1);
}

QTEST_GUILESS_MAIN(TestManagerAccountToken)
#include "tst_manager_account_token.moc"
