// Stream readers on a 5 MB streamed answer: server-sent events of OpenAI
// chunks (framing, JSON, fragment joining) and Ollama NDJSON lines, fed in
// network-sized pieces.
#include "llm/generation_openai_wire.h"
#include "core/json.h"
#include "core/stream_parsers.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype kTarget = 5 * 1024 * 1024;
constexpr qsizetype kPiece = 16 * 1024;

QByteArray openAiStream()
{
    QByteArray out;
    int i = 0;
    while (out.size() < kTarget) {
        out += "data: "
               "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":"
               "{\"content\":\"word "
            + QByteArray::number(i++) + " and some more text \\u00e4\"},\"finish_reason\":null}]}\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
}

QByteArray ollamaStream()
{
    QByteArray out;
    int i = 0;
    while (out.size() < kTarget) {
        out += "{\"model\":\"llama3.1\",\"created_at\":\"2026-12-14T10:00:00Z\",\"message\":{\"role\":"
               "\"assistant\","
               "\"content\":\"word "
            + QByteArray::number(i++) + " and more\"},\"done\":false}\n";
    }
    out += "{\"model\":\"llama3.1\",\"done\":true,\"done_reason\":\"stop\",\"prompt_eval_count\":10,\"eval_"
           "count\":20}\n";
    return out;
}

void BM_OpenAiSseStream(benchmark::State &state)
{
    const QByteArray stream = openAiStream();
    for (auto _ : state) {
        SseParser parser;
        qsizetype pieces = 0;
        OpenAIWire::StreamReader reader([&pieces](const QString &) { ++pieces; }, true);
        for (qsizetype at = 0; at < stream.size(); at += kPiece) {
            for (const SseEvent &event : parser.feed(stream.mid(at, kPiece))) {
                if (event.data == "[DONE]")
                    continue;
                reader.onEvent(JsonUtil::parse(event.data));
            }
        }
        benchmark::DoNotOptimize(reader.content().size());
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void BM_OllamaNdjsonStream(benchmark::State &state)
{
    const QByteArray stream = ollamaStream();
    for (auto _ : state) {
        LineSplitter splitter;
        QString content;
        for (qsizetype at = 0; at < stream.size(); at += kPiece) {
            for (const QByteArray &line : splitter.feed(stream.mid(at, kPiece))) {
                const Json chunk = JsonUtil::parse(line);
                if (chunk.contains("message"))
                    content += JsonUtil::string(chunk["message"], "content");
            }
        }
        benchmark::DoNotOptimize(content.size());
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

// One NDJSON line of several MiB arriving in 1 KiB pieces: each piece must not
// rescan the line held so far.
void BM_OllamaOneLongLine(benchmark::State &state)
{
    const QByteArray line = QByteArray(state.range(0), 'a') + '\n';
    constexpr qsizetype piece = 1024;
    for (auto _ : state) {
        LineSplitter splitter;
        qsizetype lines = 0;
        for (qsizetype at = 0; at < line.size(); at += piece)
            lines += splitter.feed(line.mid(at, piece)).size();
        if (lines != 1)
            state.SkipWithError("the line was not read");
    }
    state.SetBytesProcessed(state.iterations() * line.size());
}

// Tool-call fragments under many distinct indices.
void BM_OpenAiManyToolCallIndices(benchmark::State &state)
{
    const int n = int(state.range(0));
    std::vector<Json> events;
    events.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        events.push_back(
            JsonUtil::parse(QByteArray("{\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":")
                + QByteArray::number(i) + ",\"id\":\"c" + QByteArray::number(i)
                + "\",\"function\":{\"name\":\"f\",\"arguments\":\"{}\"}}]}}]}"));
    }
    for (auto _ : state) {
        OpenAIWire::StreamReader reader([](const QString &) {}, true);
        for (const Json &event : events)
            reader.onEvent(event);
        if (reader.entryCount() != n)
            state.SkipWithError("calls were lost");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_OllamaOneLongLine)->Arg(2 * 1024 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAiManyToolCallIndices)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAiSseStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OllamaNdjsonStream)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
