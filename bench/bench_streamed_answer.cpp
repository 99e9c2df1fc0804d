// A 1 MB answer streamed in 1,000-character chunks through the chat engine:
// the real ChatService and LLMService against the loopback provider fake,
// which sends the chunks as a real server-sent-event stream (Anthropic
// Messages API) over a socket. Reported: the time per chunk over the first and
// the last 100 chunks of the answer (a chunk must cost what the chunk is long,
// so the two stay close) and the process's peak resident memory.
// The Messages API is one of the kinds whose chunks reach the engine as they
// are read (the OpenAI-protocol wrapper reads a reply whole first).
#include "bench_memory.h"
#include "bench_support.h"
#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "fakes/provider_fake.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

constexpr int ChunkChars = 1000;
constexpr int Chunks = 1000;
constexpr int Window = 100;

void BM_StreamedAnswer1MB(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    ProviderFake provider;
    if (!provider.listen()) {
        state.SkipWithError("the provider fake could not listen");
        return;
    }
    LivePricingService::setCatalogueBaseUrl(provider.catalogueBaseUrl());
    LLMEndpoints endpoints;
    endpoints.of(LLMProvider::claude).baseUrl = provider.anthropicBaseUrl();
    LLMService llm;
    llm.setEndpoints(endpoints);
    waitFor(llm.connectProvider(LLMProvider::claude,
        { .model = QStringLiteral("claude-sonnet-4-20250514"),
            .apiKey = QStringLiteral("sk-ant-bench"),
            .persist = false }));

    QString answer;
    answer.reserve(ChunkChars * Chunks);
    for (int i = 0; answer.size() < ChunkChars * Chunks; ++i)
        answer
            += QStringLiteral("Sentence %1 of a long answer about the soil moisture in field 7. ").arg(i, 6);
    answer.truncate(ChunkChars * Chunks);
    // The whole stream is written at once, so the chunks wait in the socket
    // and the gaps between their arrivals are the reader's and the engine's
    // cost per chunk, not the server's pace.
    ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(answer);
    outcome.pieceCount = Chunks;
    outcome.gapMs = -1;
    provider.defaultOutcome = outcome;

    MultiMCPManager manager(QList<MCPClientDef> {});
    waitFor(manager.initializeAll());
    ChatService chat(benchChatContext(&llm, &manager));
    waitFor(chat._initializeChat());

    // Time of each chunk's arrival in the engine: the engine notifies once
    // per chunk, and the placeholder's text has grown.
    QElapsedTimer clock;
    std::vector<qint64> arrivals;
    arrivals.reserve(Chunks + 16);
    qsizetype shown = 0;
    qsizetype grownLast = 0;
    QObject::connect(&chat, &ChatService::changed, &chat, [&] {
        const std::optional<QString> &id = chat.streamingMessageId();
        if (!id || chat.messages().isEmpty() || chat.messages().last().id != *id)
            return;
        const qsizetype size = chat.messages().last().content.size();
        if (size > shown) {
            arrivals.push_back(clock.nsecsElapsed());
            grownLast = size - shown;
        }
        shown = size;
    });

    double first = 0;
    double last = 0;
    double turns = 0;
    for (auto _ : state) {
        arrivals.clear();
        shown = 0;
        grownLast = 0;
        clock.start();
        waitFor(chat.sendMessage(QStringLiteral("Tell me about field 7.")));
        state.PauseTiming();
        if (chat.messages().isEmpty() || chat.messages().last().content.size() < answer.size() - 64) {
            const QString last
                = chat.messages().isEmpty() ? QString() : chat.messages().last().content.left(300);
            state.SkipWithError(("the turn did not end with the answer: " + last.toStdString()).c_str());
            break;
        }
        // The message committed after the last chunk brings back the blank
        // the stream's end left out: an update, not a chunk.
        if (arrivals.size() == std::size_t(Chunks) + 1 && grownLast < ChunkChars / 2)
            arrivals.pop_back();
        if (arrivals.size() != std::size_t(Chunks)) {
            state.SkipWithError("not every chunk arrived on its own");
            break;
        }
        // Gaps between chunks: the first window starts at the first chunk, so
        // the wait for the answer to begin is not in it.
        first += double(arrivals[Window] - arrivals[0]) / Window / 1000.0;
        last += double(arrivals[Chunks - 1] - arrivals[Chunks - 1 - Window]) / Window / 1000.0;
        ++turns;
        waitFor(chat.clearChat());
        appLogger().clearHistory();
        state.ResumeTiming();
    }
    if (turns > 0) {
        state.counters["first_100_us_per_chunk"] = first / turns;
        state.counters["last_100_us_per_chunk"] = last / turns;
    }
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM:").value_or(-1);
    state.counters["rss_MiB"] = statusMiB("VmRSS:").value_or(-1);
}

} // namespace

BENCHMARK(BM_StreamedAnswer1MB)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
