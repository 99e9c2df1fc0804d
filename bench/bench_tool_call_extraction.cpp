// Reading tool calls out of a 1 MB answer: a long prose answer with one call
// at the end, and answers dense with the markers that each stage searches for.
#include "bench_fresh_process.h"
#include "common/text_shapes.h"
#include "llm/tool_call_extraction.h"
#include "core/logger.h"

#include <benchmark/benchmark.h>

namespace {

// Characters of the answer: 1 M and 4 M to show that time grows linearly,
// 2.5 M and 25 M as the real sizes; chars_per_s is the rate.
QString repeatTo(qsizetype size, const QString &unit, const QString &tail = {})
{
    QString s;
    s.reserve(size + tail.size() + unit.size());
    while (s.size() < size)
        s += unit;
    return s + tail;
}

void run(benchmark::State &state, const QString &answer, int expectedCalls)
{
    appLogger().setConsoleOutput(false);
    for (auto _ : state) {
        const QList<LLMToolCall> calls = ToolCallExtraction::_extractToolCalls(answer);
        if (calls.size() != expectedCalls)
            state.SkipWithError("unexpected number of calls");
        benchmark::DoNotOptimize(calls);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * answer.size() * 2);
    state.counters["chars_per_s"]
        = benchmark::Counter(double(answer.size()), benchmark::Counter::kIsIterationInvariantRate);
}

QString proseThenCodeBlock(qsizetype size)
{
    return repeatTo(size,
        QStringLiteral("The soil moisture in field 7 was 23 % on Monday, slightly below the mean. "),
        QStringLiteral(
            "```json\n{\"tool_call\": {\"name\": \"get_device\", \"arguments\": {\"id\": 5}}}\n```"));
}

// A call every 75 characters.
QString manyRawCalls(qsizetype size)
{
    return repeatTo(size,
        QStringLiteral("Next {\"name\": \"read\", \"arguments\": {\"row\": 12, \"col\": \"b\"}} then "));
}

QString unclosed(qsizetype size)
{
    return QStringLiteral("{ <tool_call> ```json {")
        + repeatTo(size, QStringLiteral("\"name\": 1, \"tool_call\" <tool_call> ``` { "));
}

void BM_ProseThenCodeBlock(benchmark::State &state) { run(state, proseThenCodeBlock(state.range(0)), 1); }

// Many raw objects: every "name" reference takes the backward and forward scan.
void BM_ManyRawCalls(benchmark::State &state)
{
    const QString answer = manyRawCalls(state.range(0));
    run(state, answer, int(answer.count(QStringLiteral("\"name\""))));
}

// "name" references inside one huge unclosed object, and unclosed tags and fences.
void BM_Unclosed(benchmark::State &state) { run(state, unclosed(state.range(0)), 0); }

void extract(const QString &text)
{
    const QList<LLMToolCall> calls = ToolCallExtraction::_extractToolCalls(text);
    benchmark::DoNotOptimize(calls.size());
}

// Crafted answers that open an object after every tag and never close one:
// each start must not scan the rest of the answer again.
void BM_UnclosedSpecialTokens(benchmark::State &state)
{
    run(state, QStringLiteral("<|tool_call|>{").repeated(int(state.range(0))), 0);
}

void BM_UnclosedFunctionTags(benchmark::State &state)
{
    run(state, QStringLiteral("<function=a>{").repeated(int(state.range(0))), 0);
}

// One object with many "name" (or "tool_call") keys at one level: read once,
// not once per key. state.range(0): keys.
void BM_ManyKeysInOneObject(benchmark::State &state, const char *key)
{
    const QString answer = manyKeysInOneObject(QString::fromLatin1(key), int(state.range(0)));
    appLogger().setConsoleOutput(false);
    for (auto _ : state) {
        extract(answer);
        appLogger().clearHistory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * answer.size() * 2);
}

} // namespace

BENCHMARK_CAPTURE(BM_ManyKeysInOneObject, name, "name")->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManyKeysInOneObject, tool_call, "tool_call")
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedSpecialTokens)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedFunctionTags)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProseThenCodeBlock)
    ->Arg(1000000)
    ->Arg(4000000)
    ->Arg(2500000)
    ->Arg(25000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyRawCalls)
    ->Arg(1000000)
    ->Arg(4000000)
    ->Arg(2500000)
    ->Arg(25000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unclosed)
    ->Arg(1000000)
    ->Arg(4000000)
    ->Arg(2500000)
    ->Arg(25000000)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    appLogger().setConsoleOutput(false);
    FreshProcess::add(
        QStringLiteral("extraction_prose_then_code"), { 2500000, 25000000 }, proseThenCodeBlock, extract);
    FreshProcess::add(QStringLiteral("extraction_unclosed"), { 2500000, 25000000 }, unclosed, extract);
    FreshProcess::add(
        QStringLiteral("extraction_call_every_75"), { 2500000, 25000000 }, manyRawCalls, extract);
    return FreshProcess::main(argc, argv);
}
