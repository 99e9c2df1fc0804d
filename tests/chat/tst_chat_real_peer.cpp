// A whole chat turn against real peers: the reference MCP server from npm on
// a loopback port runs the tool that the OpenAI-compatible provider fake asks
// for, its filtered result goes back to the model, and the final answer takes
// the streaming placeholder's place. Then the same turn through the
// command-line tool's chat command.
#include "tools/palvaneai_mcp_client.h"
#include "chat_test_env.h"
#include "common/node_peer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Upper bound passed to startEverything in initTestCase for bringing the MCP server up.
constexpr int kReadyTimeoutMs = 60000;
// Bounds the wait for the command-line process to exit. The in-process turn goes through runTask
// and doesn't use it.
constexpr int kTurnTimeoutMs = 60000;

// A value that isn't a string gives an empty QString instead of the exception get would throw, so
// an odd message shows up as a failed comparison with its text.
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

// Runs the same echo turn twice, once with ChatService in this process and once through the
// command-line tool, then covers how failures reach the tool's exit code. The MCP server is
// started once and shared by the tests, while each test makes its own provider fake, so queued
// replies and recorded requests don't leak from one test to the next.
class TestChatRealPeer : public QObject
{
    Q_OBJECT

    NodePeer m_peer;
    // Set once in initTestCase; the in-process client connects to it and writeServers puts it in
    // the tool's configuration.
    QString m_endpoint;

    // Queues both model replies of one turn: first the request to call echo, then the closing
    // text. The order must match the order of the model requests, and both must be queued before
    // the turn starts.
    void queueEchoTurn(ProviderFake &provider)
    {
        // Empty text with one call, so this round carries nothing but the tool request. The call
        // id is what the later checks use to pair the call with its result.
        provider.server().enqueue(ProviderFake::openAIStreamReply(QString(),
            { ProviderFake::StreamedCall { QStringLiteral("call_echo_1"), QStringLiteral("echo"),
                QStringLiteral(R"({"message":"hello from the chat"})") } }));
        provider.server().enqueue(
            ProviderFake::openAIStreamReply(QStringLiteral("The server echoed your message.")));
    }

    // The second request answers the call with the server's echo.
    void checkSecondRequest(const QList<Json> &bodies)
    {
        // One request brings back the tool call and one carries its result. This comes first
        // because the indexing below needs both entries, and a failed QCOMPARE leaves the function
        // before reaching it.
        QCOMPARE(bodies.size(), 2);
        QStringList offered;
        for (const Json &tool : bodies[0]["tools"])
            offered << text(tool["function"]["name"]);
        // The name must come from the tool list the server reported, which shows that the
        // connection was made before the first model request.
        QVERIFY2(offered.contains(QStringLiteral("echo")), qPrintable(offered.join(QLatin1Char(','))));
        const Json &messages = bodies[1]["messages"];
        const Json &toolMessage = messages[messages.size() - 1];
        QCOMPARE(text(toolMessage["role"]), QStringLiteral("tool"));
        QCOMPARE(text(toolMessage["tool_call_id"]), QStringLiteral("call_echo_1"));
        // The queued arguments hold just "hello from the chat"; the "Echo: " prefix is added by
        // the server, so finding it proves that the tool really ran.
        QVERIFY2(text(toolMessage["content"]).contains(QStringLiteral("Echo: hello from the chat")),
            qPrintable(text(toolMessage["content"])));
        // The result must directly follow the assistant message that made the call, with the same
        // id on both: second to last is the call, last is the result.
        QCOMPARE(text(messages[messages.size() - 2]["tool_calls"][0]["id"]), QStringLiteral("call_echo_1"));
    }

    // The test tool's configuration for the account fake, the model server
    // and the price catalogue; empty when it cannot be written.
    QString writeServers(const QTemporaryDir &dir, ProviderFake &provider, ProviderFake &prices) const
    {
        const QString servers = dir.filePath(QStringLiteral("servers.json"));
        QFile file(servers);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // A braced list of pairs that each begin with a string becomes a JSON object, so "llm" is
        // a nested object and not an array.
        Json config { { "palvane", m_endpoint.toStdString() }, { "grpId", 42 },
            { "llm",
                { { "provider", "openaiCompatible" }, { "url", provider.openAIBaseUrl().toStdString() },
                    { "model", "gpt-4o" } } },
            { "pricesUrl", prices.catalogueBaseUrl().toStdString() } };
        // The file is flushed and closed when it goes out of scope on return, before the caller
        // starts the process that reads it.
        file.write(QByteArray::fromStdString(config.dump()));
        return servers;
    }

    // Starts the test tool's chat command with a home of its own.
    static void startChat(QProcess &process, const QTemporaryDir &dir, const QString &servers)
    {
        // Starts from the system environment so that the child keeps PATH and the like, then
        // overrides the two variables that decide where settings are found. This keeps the user's
        // own configuration out of the test.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        process.setProcessEnvironment(environment);
        // The macro must expand to a string literal for QStringLiteral to accept it. start returns
        // at once; the caller waits for the exit.
        process.start(QStringLiteral(DOVRELAI_MCP_TOOL),
            { QStringLiteral("chat"), servers, QStringLiteral("Please echo: hello from the chat") });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so missing peers give one clear
        // message instead of several timeouts.
        QVERIFY2(QFileInfo::exists(NodePeer::bin(QStringLiteral("mcp-server-everything"))),
            "test peers are not installed (run scripts/setup.sh)");
        const quint16 port = NodePeer::freePort();
        QVERIFY2(m_peer.startEverything(port, kReadyTimeoutMs), qPrintable(m_peer.output()));
        m_endpoint = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
    }

    void turnRunsTheToolOnTheRealServer()
    {
        ChatEnv env;
        QVERIFY(env.setUp());
        PalvaneAIMCPClient client(m_endpoint);
        client.setGrpIdReader([]() -> std::optional<qint64> { return 42; });
        MCPProviderClient adapter(&client);
        // The chat that setUp made works with the manager replaced on the next line, so it has to
        // go before that manager is destroyed.
        env.chat.reset();
        env.manager = std::make_unique<MultiMCPManager>(QList<MCPClientDef> {
            MCPClientDef(QStringLiteral("palvane"), &adapter, QStringLiteral("Palvane")) });
        QVERIFY(runTask(env.manager->initializeAll()));
        QVERIFY(env.manager->hasAnyConnection());

        // The context holds plain pointers into env. chat is declared after env and is therefore
        // destroyed before it.
        ChatServiceContext context;
        context.llmService = env.llm.get();
        context.mcpManager = env.manager.get();
        ChatService chat(context);
        QVERIFY(runTask(chat._initializeChat()));
        queueEchoTurn(env.provider);
        // Attached before sendMessage so that the lists published while the answer streams are
        // recorded too.
        QSignalSpy published(&chat, &ChatService::messagesChanged);

        QVERIFY(runTask(chat.sendMessage(QStringLiteral("Please echo: hello from the chat"))));

        checkSecondRequest(env.chatBodies());
        const QList<ChatMessage> &history = chat.messages();
        // System, user, assistant with the call, tool, assistant with the answer; hence index 3
        // for the tool message and 4 for the answer.
        QCOMPARE(history.size(), 5);
        const ChatMessage &tool = history[3];
        QCOMPARE(tool.role, ChatRole::tool);
        QCOMPARE(tool.id, QStringLiteral("call_echo_1"));
        QCOMPARE(tool.lastCalledToolName, std::optional<QString>(QStringLiteral("echo")));
        QVERIFY(tool.toolResult && !tool.toolResult->isError);
        QVERIFY(tool.filteredToolResult);
        const ChatMessage &answer = history[4];
        QCOMPARE(answer.content, QStringLiteral("The server echoed your message."));

        // The answer was streamed into a placeholder that it then replaced.
        QSet<QString> placeholderIds;
        // A placeholder shows as an assistant message with no content at the end of a published
        // list. Its id is collected in a set, so publishing it repeatedly counts once.
        for (const QList<QVariant> &emission : published) {
            const auto list = emission.at(0).value<QList<ChatMessage>>();
            if (list.last().role == ChatRole::assistant && list.last().content.isEmpty())
                placeholderIds.insert(list.last().id);
        }
        // Without this, the two checks below would pass on an empty set even if nothing had been
        // streamed.
        QVERIFY(!placeholderIds.isEmpty());
        QVERIFY(!placeholderIds.contains(answer.id));
        for (const ChatMessage &m : history)
            QVERIFY(!placeholderIds.contains(m.id));
        QCOMPARE(chat.processingType(), ProcessingType::none);
        chat.dispose();
        // Disconnects while client and adapter still exist: env was declared first, so its manager
        // is destroyed after them.
        QVERIFY(runTask(env.manager->disconnectAll()));
    }

    // The command-line tool's chat command prints the conversation as the
    // chat export file.
    void chatCommandPrintsTheConversation()
    {
        ProviderFake provider;
        ProviderFake prices;
        QVERIFY(provider.listen() && prices.listen());
        prices.priceCatalogue = ProviderFake::sampleCatalogue();
        queueEchoTurn(provider);
        // Declared before the process, so the directory is removed after the process object is
        // gone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString servers = writeServers(dir, provider, prices);
        QVERIFY(!servers.isEmpty());
        QProcess process;
        startChat(process, dir, servers);
        // The provider fake lives in this process: keep its loop running.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kTurnTimeoutMs);
        // QProcess keeps the two channels apart by default: the log is on standard error, which
        // leaves standard output to be parsed whole as JSON.
        const QString log = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            qPrintable(log.right(3000)));

        const Json printed = JsonUtil::parse(process.readAllStandardOutput());
        QVERIFY(printed.is_array());
        QStringList roles;
        for (const Json &message : printed)
            roles << text(message["role"]);
        QCOMPARE(roles,
            (QStringList { QStringLiteral("system"), QStringLiteral("user"), QStringLiteral("assistant"),
                QStringLiteral("tool"), QStringLiteral("assistant") }));
        QCOMPARE(text(printed[4]["content"]), QStringLiteral("The server echoed your message."));
        QCOMPARE(text(printed[3]["id"]), QStringLiteral("call_echo_1"));
        QVERIFY(text(printed[3]["toolResult"]["content"][0]["text"])
                    .contains(QStringLiteral("hello from the chat")));

        QList<Json> bodies;
        for (const RecordedRequest &request : provider.requestsTo("/v1/chat/completions"))
            bodies.append(JsonUtil::parse(request.body));
        checkSecondRequest(bodies);
    }

    // The tool ran, then the next model request failed: the turn failed, and
    // so does the command, though the engine showed the failure as a message.
    void chatCommandFailsWhenTheTurnFailsAfterATool()
    {
        ProviderFake provider;
        ProviderFake prices;
        QVERIFY(provider.listen() && prices.listen());
        prices.priceCatalogue = ProviderFake::sampleCatalogue();
        // The first half of queueEchoTurn, written out because the helper would also queue a
        // successful answer.
        provider.server().enqueue(ProviderFake::openAIStreamReply(QString(),
            { ProviderFake::StreamedCall { QStringLiteral("call_echo_1"), QStringLiteral("echo"),
                QStringLiteral(R"({"message":"hello from the chat"})") } }));
        // The request with tools and its retry without them.
        for (int i = 0; i < 2; ++i)
            provider.server().enqueue(
                FakeReply::json(ProviderFake::openAIError(QStringLiteral("context too long"),
                                    QStringLiteral("invalid_request_error"), {}),
                    400));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString servers = writeServers(dir, provider, prices);
        QVERIFY(!servers.isEmpty());
        QProcess process;
        startChat(process, dir, servers);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kTurnTimeoutMs);
        const QString log = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(log.right(3000)));
        // 5 is the code for a failed turn, as in the "turn fails" row below; a refused address
        // ends with 2.
        QVERIFY2(process.exitCode() == 5, qPrintable(QString::number(process.exitCode()) + log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("the chat turn failed: "))
                && log.contains(QStringLiteral("context too long")),
            qPrintable(log.right(3000)));
        // The tool did run: the failure came after it.
        const Json printed = JsonUtil::parse(process.readAllStandardOutput());
        QVERIFY(printed.is_array());
        bool toolRan = false;
        for (const Json &message : printed)
            toolRan = toolRan || text(message["role"]) == QLatin1String("tool");
        QVERIFY(toolRan);
        // One request that led to the tool call, then the failing request and its retry: 1 + 2 =
        // 3.
        QCOMPARE(provider.requestsTo("/v1/chat/completions").size(), 3);
    }

    // Every provider kind can be pointed at a stand-in; a failed turn is a
    // failed command.
    void chatCommandEndsAsTheTurnDid_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("providerFails");
        QTest::addColumn<bool>("loopbackUrl");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrHas");
        QTest::addRow("claude at a stand-in") << "claude"
                                              << "claude-sonnet-4-20250514" << false << true << 0 << "";
        QTest::addRow("openai kind, turn fails") << "openai"
                                                 << "gpt-4o" << true << true << 5 << "the chat turn failed: ";
        QTest::addRow("address in clear elsewhere")
            << "gemini"
            << "gemini-2.5-flash" << false << false << 2 << "must be https";
    }

    void chatCommandEndsAsTheTurnDid()
    {
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(bool, providerFails);
        QFETCH(bool, loopbackUrl);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrHas);
        ProviderFake fake;
        ProviderFake prices;
        QVERIFY(fake.listen() && prices.listen());
        prices.priceCatalogue = ProviderFake::sampleCatalogue();
        // The error is keyed by model name, so it applies to the model written into the
        // configuration below.
        if (providerFails)
            fake.outcomes[model] = ProviderFake::Outcome::error(
                500, ProviderFake::openAIError(QStringLiteral("boom"), QStringLiteral("server_error"), {}));
        // The address outside loopback wins whatever the provider; otherwise claude gets the
        // Anthropic-style base and the other kinds the OpenAI-style one.
        const QString url = !loopbackUrl          ? QStringLiteral("http://example.org/v1")
            : provider == QLatin1String("claude") ? fake.anthropicBaseUrl()
                                                  : fake.openAIBaseUrl();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString servers = dir.filePath(QStringLiteral("servers.json"));
        QFile file(servers);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // No "palvane" entry here, unlike in writeServers: these rows concern the provider alone.
        const Json config { { "llm",
                                { { "provider", provider.toStdString() }, { "url", url.toStdString() },
                                    { "model", model.toStdString() }, { "apiKey", "sk-test" } } },
            { "pricesUrl", prices.catalogueBaseUrl().toStdString() } };
        file.write(QByteArray::fromStdString(config.dump()));
        // file lives until the test function ends, so it must be closed here for the child process
        // to find the whole configuration.
        file.close();

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        process.setProcessEnvironment(environment);
        process.start(
            QStringLiteral(DOVRELAI_MCP_TOOL), { QStringLiteral("chat"), servers, QStringLiteral("Hi") });
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kTurnTimeoutMs);
        const QString log = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(log.right(3000)));
        QVERIFY2(process.exitCode() == exitCode,
            qPrintable(QString::number(process.exitCode()) + log.right(3000)));
        QVERIFY2(log.contains(stderrHas), qPrintable(log.right(3000)));
        // The one row that expects 0 uses claude, hence the Anthropic path. A successful row for
        // another provider would need its own path here.
        if (exitCode == 0)
            QVERIFY(!fake.requestsTo("/v1/messages").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChatRealPeer)
#include "tst_chat_real_peer.moc"
