// The tools a chat turn declares to the model, seen in the requests the
// provider fake receives: ten tools ranked by a loopback embedding server,
// narrowed by the second-stage request to the same provider, and the wider
// choices when either stage is unavailable.
#include "common/nothing_happens.h"
#include "chat_test_env.h"
#include "tools/embedding_mcp_client.h"
#include "chat/tool_router.h"

#include <QHash>
#include <QTest>

#include <atomic>

#include <cmath>

using namespace std::chrono_literals;

namespace {

Json vectorAt(double degrees)
{
    const double r = degrees * M_PI / 180.0;
    return Json::array({ std::cos(r), std::sin(r) });
}

// Loopback embedding server: every tool's vector by its angle to the query
// direction (1, 0); unknown tools point away.
class EmbeddingFake
{
public:
    QHash<QString, double> angles;
    int queryDelayMs = 0;

    bool start()
    {
        if (!server.listen())
            return false;
        server.route("GET", "/health", FakeReply::json(R"({"status":"healthy"})"));
        server.route("GET", "/model", FakeReply::json(R"({"model_name":"fake-minilm"})"));
        server.route("POST", "/embed", [this](const RecordedRequest &request) {
            const Json body = JsonUtil::parse(request.body);
            Json tools = Json::array();
            for (const Json &tool : body["tools"]) {
                const QString name = QString::fromStdString(tool["name"].get<std::string>());
                tools.push_back(
                    Json { { "name", tool["name"] }, { "embedding", vectorAt(angles.value(name, 180.0)) } });
            }
            const Json reply { { "tools", tools }, { "count", tools.size() }, { "embedding_dimension", 2 } };
            return FakeReply::json(JsonUtil::dump(reply));
        });
        server.route("POST", "/embed_query", [this](const RecordedRequest &) {
            FakeReply reply = FakeReply::json(JsonUtil::dump(Json { { "embedding", vectorAt(0) } }));
            reply.delayMs = queryDelayMs;
            return reply;
        });
        return true;
    }

    QStringList queries() const
    {
        QStringList out;
        for (const RecordedRequest &r : server.requestsTo("/embed_query"))
            out << QString::fromStdString(JsonUtil::parse(r.body)["query"].get<std::string>());
        return out;
    }

    ScriptedHttpServer server;
};

// Nine server tools and the built-in JavaScript tool; the six nearest the
// query are the expected choice, sorted by name.
const QList<std::pair<QString, double>> kAngles = {
    { "get_weather", 0 },
    { "zeta_report", 80 },
    { "get_time", 10 },
    { "notes", 50 },
    { "alpha_lookup", 85 },
    { "get_device", 20 },
    { "beta_mail", 70 },
    { "calendar", 40 },
    { "get_sensor_data", 30 },
    { "execute_js_code", 90 },
};
const QStringList kExpectedSix
    = { "calendar", "get_device", "get_sensor_data", "get_time", "get_weather", "notes" };

QString firstWireText(const Json &body)
{
    const Json &message = body["messages"][0];
    return message["content"].is_string() ? QString::fromStdString(message["content"].get<std::string>())
                                          : QString();
}

// A server that lists its tools only once it is up (the account server
// after sign-in).
class LateServer final : public MCPClient
{
    Q_OBJECT
public:
    bool up = false;
    QCoro::Task<> connect() override { co_return; }
    bool isConnected() const override { return up; }
    Json availableTools() const override
    {
        if (!up)
            return Json::array();
        return Json::array({ Json { { "name", "account_balance" }, { "description", "About account_balance" },
            { "inputSchema", { { "type", "object" } } } } });
    }
    QCoro::Task<MCPCallAnswer> callTool(QString, Json) override { co_return MCPCallAnswer(MCPToolResult {}); }
    void comeUp()
    {
        up = true;
        notify();
    }
};

} // namespace

class TestChatToolSelection : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmbeddingFake> embedding;
    EmbeddingMCPClient *embeddingClient = nullptr;
    LateServer *lateServer = nullptr;
    std::unique_ptr<ChatEnv> env;

    // reachable false: the embedding server's address refuses connections.
    void setUpEnv(bool reachable, bool stage2)
    {
        embedding = std::make_unique<EmbeddingFake>();
        QVERIFY(embedding->start());
        for (const auto &[name, angle] : kAngles)
            embedding->angles.insert(name, angle);
        embeddingClient = new EmbeddingMCPClient(
            reachable ? embedding->server.baseUrl() : QStringLiteral("http://127.0.0.1:9"));

        env = std::make_unique<ChatEnv>();
        for (const auto &[name, angle] : kAngles) {
            if (name != QLatin1String("get_weather") && name != QLatin1String("get_time")
                && name != QLatin1String("execute_js_code"))
                env->tools.addTool(name, {});
        }
        lateServer = new LateServer;
        env->extraClients
            = { MCPClientDef(QStringLiteral("embedding"), embeddingClient, QStringLiteral("Embedding")),
                  MCPClientDef(QStringLiteral("late"), lateServer, QStringLiteral("Late")) };
        QVERIFY(env->setUp());
        QCOMPARE(env->manager->allAvailableTools().size(), 10);
        QVERIFY(runTask(env->llm->setEnable2ndStageToolFiltering(stage2)));
        QVERIFY(runTask(env->chat->_initializeChat()));
    }

    bool send(const QString &text) { return runTask(env->chat->sendMessage(text)); }

private Q_SLOTS:
    void cleanup()
    {
        env.reset();
        delete embeddingClient;
        embeddingClient = nullptr;
        delete lateServer;
        lateServer = nullptr;
        embedding.reset();
    }

    void tenToolsDeclareTheSixNearestSorted()
    {
        setUpEnv(true, false);
        env->answer(QStringLiteral("It is 21 degrees."));
        env->answer(QStringLiteral("Still 21 degrees."));

        QVERIFY(send(QStringLiteral("Current temperature?")));
        QVERIFY(send(QStringLiteral("And now?")));

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(ChatEnv::toolNames(bodies[0]), kExpectedSix);
        QCOMPARE(ChatEnv::toolNames(bodies[1]), kExpectedSix);
        QCOMPARE(embedding->queries(), (QStringList { "Current temperature?", "And now?" }));
        // The router is built once, from the server's tool embeddings.
        QCOMPARE(embedding->server.requestsTo("/embed").size(), 1);
        QVERIFY(env->chat->toolRouter() && env->chat->toolRouter()->isInitialized());
        QVERIFY(!env->chat->isInitializingSemanticFiltering());
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // A server that connects after the first turn: its tool reaches the
    // router, which is built again for the new set.
    void toolsOfALateServerAreOffered()
    {
        setUpEnv(true, false);
        embedding->angles.insert(QStringLiteral("account_balance"), 5);
        env->answer(QStringLiteral("It is 21 degrees."));
        env->answer(QStringLiteral("Your balance is 12."));

        QVERIFY(send(QStringLiteral("Current temperature?")));
        lateServer->comeUp();
        QCOMPARE(env->manager->allAvailableTools().size(), 11);
        QVERIFY(send(QStringLiteral("My balance?")));

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(ChatEnv::toolNames(bodies[0]), kExpectedSix);
        // 60 % of 11 rounded: seven nearest.
        QCOMPARE(ChatEnv::toolNames(bodies[1]),
            (QStringList { "account_balance", "calendar", "get_device", "get_sensor_data", "get_time",
                "get_weather", "notes" }));
        QCOMPARE(embedding->server.requestsTo("/embed").size(), 2);
    }

    // The second stage asks the configured model through the same provider
    // and keeps the stage-1 candidates it names.
    void secondStageNarrowsThroughTheProvider()
    {
        setUpEnv(true, true);
        env->answerPlain(QStringLiteral(R"(["get_sensor_data", "GET_DEVICE", "beta_mail"])"));
        env->answer(QStringLiteral("It was 18 degrees yesterday."));

        QVERIFY(send(QStringLiteral("Temperature yesterday?")));

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        const Json &selector = bodies[0];
        QVERIFY(ChatEnv::toolNames(selector).isEmpty());
        QCOMPARE(selector["messages"].size(), 1u);
        const QString prompt = firstWireText(selector);
        QVERIFY(prompt.startsWith(QStringLiteral("You are an expert AI tool selector.")));
        QVERIFY(prompt.endsWith(QStringLiteral("\nUser Prompt:\nTemperature yesterday?")));
        // beta_mail was no stage-1 candidate.
        QVERIFY(!prompt.contains(QStringLiteral("- beta_mail")));
        QCOMPARE(ChatEnv::toolNames(bodies[1]), (QStringList { "get_device", "get_sensor_data" }));
        QCOMPARE(env->messagesWith(ChatRole::assistant).last().content,
            QStringLiteral("It was 18 degrees yesterday."));
    }

    void secondStageFallsBackAfterTheTimeout()
    {
        setUpEnv(true, true);
        env->chat->toolSelection()->setStage2Timeout(150ms);
        // The selector's answer is held until the engine has gone on without
        // it, so the timeout wins however slowly the machine runs.
        auto late = std::make_shared<std::atomic<int>>(0); // 1 may go, 2 written
        FakeReply held = ChatEnv::plainReply(QStringLiteral(R"(["get_device"])"));
        held.chunks = { { 0, held.body } };
        held.body.clear();
        held.mayWrite = [late](qsizetype) { return late->load() > 0; };
        held.chunkWritten = [late](qsizetype) { late->store(2); };
        env->provider.server().enqueue(held);
        env->answer(QStringLiteral("It is 21 degrees."));

        QVERIFY(send(QStringLiteral("Current temperature?")));

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        QVERIFY(firstWireText(bodies[0]).startsWith(QStringLiteral("You are an expert AI tool selector.")));
        QCOMPARE(ChatEnv::toolNames(bodies[1]), kExpectedSix);
        QCOMPARE(env->messagesWith(ChatRole::assistant).last().content, QStringLiteral("It is 21 degrees."));
        // The late selector answer arrives and is dropped.
        late->store(1);
        QTRY_COMPARE(late->load(), 2);
        runQueued();
        QCOMPARE(env->messagesWith(ChatRole::assistant).last().content, QStringLiteral("It is 21 degrees."));
    }

    // A stop during the first stage frees the engine for good: the stopped
    // turn's second stage still runs but reports no status, and no model
    // request follows.
    void stopDuringSelectionKeepsTheEngineFree()
    {
        setUpEnv(true, true);
        embedding->queryDelayMs = 300;
        env->answerPlain(QStringLiteral(R"(["get_device"])"), 300);
        env->answer(QStringLiteral("must not be asked for"));

        StartedTask<> turn(env->chat->sendMessage(QStringLiteral("Current temperature?")));
        QTRY_COMPARE(
            env->chat->processingStatus(), QStringLiteral("Preselecting tools (Semantic search)..."));
        env->chat->stopProcessing();
        QCOMPARE(env->chat->processingType(), ProcessingType::none);

        QTRY_COMPARE(env->chatBodies().size(), 1); // the second stage's request
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
        QVERIFY(turn.finish());
        QCOMPARE(env->chatBodies().size(), 1);
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // Every request tries to build the router again and offers all tools.
    void embeddingServerDownGivesAllTools()
    {
        setUpEnv(false, false);
        env->answer(QStringLiteral("First."));
        env->answer(QStringLiteral("Second."));

        QVERIFY(send(QStringLiteral("Current temperature?")));
        QVERIFY(send(QStringLiteral("And now?")));

        QStringList all;
        for (const auto &[name, angle] : kAngles)
            all << name;
        std::sort(all.begin(), all.end());
        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(ChatEnv::toolNames(bodies[0]), all);
        QCOMPARE(ChatEnv::toolNames(bodies[1]), all);
        QVERIFY(!env->chat->toolRouter());
        QVERIFY(!env->chat->isInitializingSemanticFiltering());
        QVERIFY(env->chat->semanticFilteringStatus().isEmpty());
        QCOMPARE(env->messagesWith(ChatRole::assistant).last().content, QStringLiteral("Second."));
    }
};

QTEST_GUILESS_MAIN(TestChatToolSelection)
#include "tst_chat_tool_selection.moc"
