// A server that refuses a credential often quotes it back ("401: invalid token
// tok-…"). Whatever a client sent (the account token, a model key, the task
// server's login and token, a key handed on for a model test) never reaches an
// error text, a log record or a console line in the clear.
#include "chat/file_download_service.h"
#include "common/stderr_capture.h"
#include "common/task_outcome.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/scripted_http_server.h"
#include "fakes/task_server_fake.h"
#include "llm/openai_client.h"
#include "tools/palvaneai_mcp_client.h"
#include "workflows/orvix_service.h"

#include <QTest>

#include <memory>

namespace {

const QString kAccountToken = QStringLiteral("tok-ACCOUNT-7f3a9c2e51");
const QString kModelKey = QStringLiteral("sk-MODEL-4b8d0e6f21");

enum class Client {
    mcpStatus,
    mcpRpcError,
    mcpToolResult,
    modelClient,
    taskServerWrite,
    taskServerLogin,
    taskServerModelTest,
    download,
};

Json rpcResult(const Json &id, const Json &result)
{
    return Json { { "jsonrpc", "2.0" }, { "id", id }, { "result", result } };
}

// An account tool server that answers each JSON-RPC method; its refusals
// quote the bearer token the request carried.
FakeReply accountServer(Client client, const RecordedRequest &r)
{
    const QString token = QString::fromUtf8(r.bearer());
    const Json body = JsonUtil::parse(r.body);
    const std::string method = JsonUtil::string(body, "method").toStdString();
    const Json id = body.is_object() && body.contains("id") ? body["id"] : Json();
    if (client == Client::mcpStatus)
        return FakeReply::text("401: invalid token " + token.toUtf8(), 401);
    if (method == "initialize") {
        if (client == Client::mcpRpcError)
            return FakeReply::json(JsonUtil::dump(Json { { "jsonrpc", "2.0" }, { "id", id },
                { "error",
                    { { "code", -32001 },
                        { "message", "token " + token.toStdString() + " has expired" } } } }));
        return FakeReply::json(JsonUtil::dump(
            rpcResult(id, Json { { "protocolVersion", "2024-11-05" }, { "capabilities", Json::object() } })));
    }
    if (method == "notifications/initialized")
        return FakeReply::text({}, 202, {});
    if (method == "tools/list")
        return FakeReply::json(
            JsonUtil::dump(rpcResult(id, Json { { "tools", { { { "name", "lookup" } } } } })));
    if (method == "resources/list")
        return FakeReply::json(JsonUtil::dump(rpcResult(id, Json { { "resources", Json::array() } })));
    return FakeReply::json(JsonUtil::dump(rpcResult(id,
        Json { { "content",
                   { { { "type", "text" }, { "text", "401: invalid token " + token.toStdString() } } } },
            { "isError", true } })));
}

} // namespace

class TestEchoedSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        PalvaneAIConfig::clearOverrides();
        TaskServerFake::useTestSecrets();
        appLogger().setConsoleOutput(false);
        appLogger().clearHistory();
    }
    void cleanup() { PalvaneAIConfig::clearOverrides(); }

    void secretsQuotedByTheServerAreMasked_data()
    {
        QTest::addColumn<int>("client");
        // Whether the text shows what the server said (and so a masked secret).
        QTest::addColumn<bool>("quotes");
        QTest::addRow("account tool server, refusal status") << int(Client::mcpStatus) << true;
        QTest::addRow("account tool server, JSON-RPC error") << int(Client::mcpRpcError) << true;
        QTest::addRow("account tool server, failed tool result") << int(Client::mcpToolResult) << true;
        QTest::addRow("model provider") << int(Client::modelClient) << true;
        QTest::addRow("task server, refused write") << int(Client::taskServerWrite) << true;
        QTest::addRow("task server, refused login") << int(Client::taskServerLogin) << true;
        QTest::addRow("task server, model test") << int(Client::taskServerModelTest) << true;
        QTest::addRow("output file download") << int(Client::download) << false;
    }

    void secretsQuotedByTheServerAreMasked()
    {
        QFETCH(int, client);
        QFETCH(bool, quotes);
        const Client which = Client(client);
        StderrCapture console;
        QString shown;
        QStringList secrets;

        if (which == Client::mcpStatus || which == Client::mcpRpcError || which == Client::mcpToolResult) {
            ScriptedHttpServer server;
            QVERIFY(server.listen());
            server.route(
                "POST", "/mcp", [which](const RecordedRequest &r) { return accountServer(which, r); });
            server.route("DELETE", "/mcp", FakeReply::text({}, 200, {}));
            PalvaneAIMCPClient mcp(server.url(QStringLiteral("/mcp")).toString());
            mcp.setGrpIdReader([] { return std::optional<qint64>(42); });
            const Outcome<void> connected = settle(mcp.connect(kAccountToken));
            if (which == Client::mcpToolResult) {
                QVERIFY2(connected.ok(), qPrintable(connected.error));
                const Outcome<plugin::MCPToolResult> called
                    = settle(mcp.callTool(QStringLiteral("lookup"), Json::object()));
                QVERIFY2(called.ok() && called.value->isError, qPrintable(called.error));
                shown = called.value->content.first().text.value_or(QString());
            } else {
                QVERIFY(!connected.ok());
                shown = connected.error;
            }
            secrets << kAccountToken;
        } else if (which == Client::modelClient) {
            ScriptedHttpServer server;
            QVERIFY(server.listen());
            server.route("POST", "/v1/chat/completions",
                [](const RecordedRequest &r) { return FakeReply::text("no such key: " + r.bearer(), 401); });
            ProviderClientOptions options;
            options.baseUrl = server.baseUrl() + QStringLiteral("/v1");
            options.apiKey = kModelKey;
            options.retry.maxRetries = 0;
            OpenAIClient provider(std::move(options));
            const Outcome<Json> answer = settle(provider.createChatCompletion(Json { { "model", "m" } }));
            QVERIFY(!answer.ok());
            shown = answer.error;
            secrets << kModelKey;
        } else if (which == Client::download) {
            ScriptedHttpServer server;
            QVERIFY(server.listen());
            server.route("GET", "/file",
                [](const RecordedRequest &r) { return FakeReply::text("invalid token " + r.bearer(), 401); });
            const Outcome<std::optional<QString>> saved = settle(downloadFileWithAuth(
                server.url(QStringLiteral("/file")).toString(), kAccountToken, QStringLiteral("out.txt")));
            QVERIFY(!saved.ok());
            shown = saved.error;
            secrets << kAccountToken;
        } else {
            TaskServerFake tasks;
            OrvixService orvix(tasks.serverUrl());
            secrets << QString::fromLatin1(TaskServerFake::kClientKey)
                    << QString::fromLatin1(TaskServerFake::kPassword);
            if (which == Client::taskServerWrite) {
                // The first token the fake hands out.
                secrets << QStringLiteral("tok-1");
                tasks.scriptNext("POST", "/tasks", FakeReply::text("token tok-1 was revoked", 401));
                Json task = TaskServerFake::task(QStringLiteral("Weather"));
                settle(orvix.createTask(TaskModel::fromJson(task)));
                shown = orvix.errorMessage().value_or(QString());
            } else if (which == Client::taskServerLogin) {
                tasks.scriptNext("POST", "/auth/token",
                    FakeReply::text(QByteArray("unknown client ") + TaskServerFake::kClientKey
                            + " with password " + TaskServerFake::kPassword,
                        401));
                settle(orvix.getTaskFiles(1));
                shown = orvix.errorMessage().value_or(QString());
            } else {
                secrets << kModelKey;
                tasks.scriptNext("POST", "/tasks/test-llm-connection",
                    FakeReply::text("the provider refused " + kModelKey.toUtf8(), 400));
                const Outcome<Json> tested = settle(orvix.testLLMConnection(
                    QStringLiteral("openai"), QStringLiteral("gpt-4o"), kModelKey, std::nullopt));
                QVERIFY(tested.ok());
                shown = JsonUtil::string(*tested.value, "error");
            }
        }

        const QString printed = console.stop();
        QVERIFY2(!shown.isEmpty(), "no failure text");
        if (quotes)
            QVERIFY2(shown.contains(QStringLiteral("***")), qPrintable(shown));
        for (const QString &secret : std::as_const(secrets)) {
            QVERIFY2(!shown.contains(secret), qPrintable(shown));
            QVERIFY2(!printed.contains(secret), qPrintable(printed));
            for (const LogRecord &record : appLogger().history())
                QVERIFY2(!record.message.contains(secret), qPrintable(record.message));
        }
    }
};

QTEST_GUILESS_MAIN(TestEchoedSecrets)
#include "tst_echoed_secrets.moc"
