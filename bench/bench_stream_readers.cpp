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
        out += "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":"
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
        out += "{\"model\":\"llama3.1\",\"created_at\":\"2026-12-14T10:00:00Z\",\"message\":{\"role\":\"assistant\","
               "\"content\":\"word "
            + QByteArray::number(i++) + " and more\"},\"done\":false}\n";
    }
    out += "{\"model\":\"llama3.1\",\"done\":true,\"done_reason\":\"stop\",\"prompt_eval_count\":10,\"eval_count\":20}\n";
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

} // namespace

BENCHMARK(BM_OpenAiSseStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OllamaNdjsonStream)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
