#include "bench_fresh_process.h"
#include "bench_texts.h"
#include "chat/text/reply_cleaning.h"
#include "chat/text/text_tool_calls.h"
#include "core/logger.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// With a think block up front and a blank-line run after each section.
QString longAnswer(qsizetype size)
{
    return benchMarkdownAnswer(
        size, 3, QStringLiteral("<think>Let me summarise the tool results for the user.</think>\n\n"));
}

void BM_CleanAssistantResponse(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    const QString answer = longAnswer(state.range(0));
    for (auto _ : state) {
        const QString cleaned = ChatText::_cleanAssistantResponse(answer, true, QString());
        benchmark::DoNotOptimize(cleaned.data());
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
    state.counters["chars"] = double(answer.size());
    state.counters["chars_per_s"]
        = benchmark::Counter(double(answer.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ParseTextToolCalls(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    const QString answer = longAnswer(state.range(0));
    for (auto _ : state) {
        const QList<LLMToolCall> calls = ChatText::_parseTextToolCalls(answer, {});
        benchmark::DoNotOptimize(calls.size());
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
    state.counters["chars"] = double(answer.size());
    state.counters["chars_per_s"]
        = benchmark::Counter(double(answer.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Crafted written calls: objects nested in "name" (every '{' starts a
// candidate), and one call with very many argument keys.
void BM_ParseTextToolCalls_NestedNames(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    const int n = int(state.range(0));
    const QString answer
        = QStringLiteral("{\"name\":").repeated(n) + QLatin1Char('1') + QString(n, QLatin1Char('}'));
    for (auto _ : state) {
        const QList<LLMToolCall> calls = ChatText::_parseTextToolCalls(answer, {});
        benchmark::DoNotOptimize(calls.size());
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
}

void BM_ParseTextToolCalls_ManyArgumentKeys(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    QString answer = QStringLiteral("{\"name\":\"get_weather\",\"arguments\":{");
    for (int i = 0; i < state.range(0); ++i)
        answer += (i ? QStringLiteral(",\"k") : QStringLiteral("\"k")) + QString::number(i)
            + QStringLiteral("\":1");
    answer += QStringLiteral("}}");
    for (auto _ : state) {
        const QList<LLMToolCall> calls = ChatText::_parseTextToolCalls(answer, {});
        if (calls.size() != 1)
            state.SkipWithError("the call was not found");
        benchmark::DoNotOptimize(calls.size());
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
}

} // namespace

BENCHMARK(BM_ParseTextToolCalls_NestedNames)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTextToolCalls_ManyArgumentKeys)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);
// Answers of 100 and 200 KB, and texts of 2.5 M and 25 M characters (a
// model repeating a large tool result).
BENCHMARK(BM_CleanAssistantResponse)
    ->Arg(100 * 1024)
    ->Arg(200 * 1024)
    ->Arg(2500000)
    ->Arg(25000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTextToolCalls)->Arg(200 * 1024)->Arg(2500000)->Arg(25000000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    appLogger().setConsoleOutput(false);
    FreshProcess::add(
        QStringLiteral("reply_cleaning"), { 2500000, 25000000 }, longAnswer, [](const QString &text) {
            const QString cleaned = ChatText::_cleanAssistantResponse(text, true, QString());
            benchmark::DoNotOptimize(cleaned.data());
        });
    FreshProcess::add(
        QStringLiteral("text_tool_calls"), { 2500000, 25000000 }, longAnswer, [](const QString &text) {
            const QList<LLMToolCall> calls = ChatText::_parseTextToolCalls(text, {});
            benchmark::DoNotOptimize(calls.size());
        });
    if (const int code = FreshProcess::runChild(argc, argv); code >= 0)
        return code;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
