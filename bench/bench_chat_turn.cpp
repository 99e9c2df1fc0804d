// The chat engine's own work, with the model answering in process at once:
// one whole turn with 60 tools offered, and the per-piece path of a streamed
// 100 KB answer (each piece published to the screens).
#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"
#include "llm/openai_client.h"
#include "llm/openai_compat_http_client.h"
#include "records/mcp_models.h"
#include "tools/multi_mcp_manager.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

namespace {

// A provider that answers every chat request at once with a streamed text in
// pieces of `pieceSize` characters.
class InProcessProvider final : public BaseHttpClient
{
public:
    QString answer = QStringLiteral("Done.");
    qsizetype pieceSize = 64;

    QCoro::Task<HttpResponse> send(HttpRequest, HttpStreamSink sink) override
    {
        HttpResponse response;
        response.status = 200;
        response.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/event-stream"));
        if (sink.onHead)
            sink.onHead(response);
        for (qsizetype at = 0; at < answer.size(); at += pieceSize) {
            const Json event { { "choices",
                Json::array({ Json { { "index", 0 },
                    { "delta", { { "content", answer.mid(at, pieceSize).toStdString() } } },
                    { "finish_reason", nullptr } } }) } };
            const QByteArray data = "data: " + JsonUtil::dump(event) + "\n\n";
            response.body += data;
            if (sink.onData)
                sink.onData(data);
        }
        const QByteArray done = "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
                                "\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5,\"total_tokens\":15}}\n\n"
                                "data: [DONE]\n\n";
        response.body += done;
        if (sink.onData)
            sink.onData(done);
        co_return response;
    }
};

class SixtyTools final : public McpClient
{
public:
    SixtyTools()
    {
        for (int i = 0; i < 60; ++i) {
            const std::string name = "tool_" + std::to_string(i);
            m_tools.push_back(Json { { "name", name }, { "description", "Reads the data of " + name },
                { "inputSchema",
                    { { "type", "object" },
                        { "properties", { { "id", { { "type", "string" } } } } },
                        { "required", Json::array({ "id" }) } } } });
        }
    }
    QCoro::Task<> connect() override { co_return; }
    bool isConnected() const override { return true; }
    Json availableTools() const override { return m_tools; }
    QCoro::Task<McpCallAnswer> callTool(QString, Json) override { co_return McpCallAnswer(MCPToolResult {}); }

private:
    Json m_tools = Json::array();
};

void wait(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    task.then([&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

struct Engine {
    SixtyTools tools;
    InProcessProvider *provider = nullptr;
    std::unique_ptr<LLMService> llm;
    std::unique_ptr<MultiMCPManager> manager;
    std::unique_ptr<ChatService> chat;

    Engine()
    {
        appLogger().setConsoleOutput(false);
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
        // Nothing here may leave the computer: the price list points at a closed port.
        LivePricingService::setCatalogueBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        llm = std::make_unique<LLMService>();
        wait(llm->initializeOpenAICompatible(
            std::nullopt, QStringLiteral("http://127.0.0.1:9/v1"), QStringLiteral("gpt-4o"), false));
        auto transport = std::make_unique<InProcessProvider>();
        provider = transport.get();
        ProviderClientOptions options;
        options.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
        options.http = std::move(transport);
        llm->compatibleClient = std::make_shared<OpenAIClient>(std::move(options));
        manager = std::make_unique<MultiMCPManager>(
            QList<MCPClientDef> { MCPClientDef(QStringLiteral("sixty"), &tools, QStringLiteral("Sixty")) });
        wait(manager->initializeAll());
        ChatServiceContext context;
        context.llmService = llm.get();
        context.mcpManager = manager.get();
        context.getPluginPrompts = []() -> std::optional<ProjectPrompts> {
            ProjectPrompts prompts;
            prompts.systemPrompt = QStringLiteral("You are the assistant.");
            return prompts;
        };
        context.getWarmupPrompt = []() -> std::optional<QString> { return std::nullopt; };
        context.reloadPromptsForModel = [](QString, bool) -> QCoro::Task<> { co_return; };
        chat = std::make_unique<ChatService>(std::move(context));
        wait(chat->_initializeChat());
    }
};

void BM_ChatTurnSixtyTools(benchmark::State &state)
{
    Engine engine;
    for (auto _ : state) {
        wait(engine.chat->sendMessage(QStringLiteral("What is the reading of sensor 7?")));
        state.PauseTiming();
        if (engine.chat->messages().isEmpty() || engine.chat->messages().last().content != QStringLiteral("Done."))
            state.SkipWithError("the turn did not end with the answer");
        wait(engine.chat->clearChat());
        appLogger().clearHistory();
        state.ResumeTiming();
    }
}

// Time per streamed piece of a 100 KB answer, the turn's own cost included.
void BM_StreamedPiecesOf100KB(benchmark::State &state)
{
    Engine engine;
    engine.provider->pieceSize = state.range(0);
    QString answer;
    while (answer.size() < 100 * 1024)
        answer += QStringLiteral("The soil moisture in field 7 was 23 % on Monday. ");
    engine.provider->answer = answer;
    const qsizetype pieces = (answer.size() + state.range(0) - 1) / state.range(0);
    for (auto _ : state) {
        wait(engine.chat->sendMessage(QStringLiteral("Tell me about field 7.")));
        state.PauseTiming();
        if (engine.chat->messages().isEmpty() || engine.chat->messages().last().content.size() < answer.size() - 64)
            state.SkipWithError("the turn did not end with the answer");
        wait(engine.chat->clearChat());
        appLogger().clearHistory();
        state.ResumeTiming();
    }
    state.counters["pieces"] = double(pieces);
    state.counters["per_piece"]
        = benchmark::Counter(double(pieces), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ChatTurnSixtyTools)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedPiecesOf100KB)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
