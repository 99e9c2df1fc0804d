/*
 * Times the analysis of large tool results, from scratch in one case and through the cache in the
 * other. Both build their text by repeating one block and wrap it in a result before the timed
 * loop, so making the input is not measured. The same analysis from scratch is also registered as
 * a fresh-process case at the same two sizes, which main adds before it hands over the arguments.
 */
#include "bench_fresh_process.h"
#include "content/tool_result_analysis.h"
#include "core/logger.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// A large tool answer as measurement tools print it: coloured log lines with
// pictographs and box drawing, escaped JSON records, and objects in prose.
QString largeResult(qsizetype size)
{
    const QString block
        = QStringLiteral("\x1b[32m✅ station %1\x1b[0m │ 🌡️ 21.%1 °C │ humidity 4%1 %%\\n"
                         "{\"station\":\"WS-%1\",\"values\":{\"t\":21.5,\"h\":40},\"note\":\"ok\\tchecked\"} "
                         "┌────────┐ raw: \\\"%1\\\" \u0007\n");
    QString out;
    // The last append overshoots size by less than one filled block; the spare room covers that,
    // so the text grows without reallocating until truncate cuts it.
    out.reserve(size + block.size() * 2);
    for (int i = 0; out.size() < size; ++i)
        out += block.arg(i);
    out.truncate(size);
    return out;
}

MCPToolResult result(qsizetype size) { return MCPToolResult::text(largeResult(size)); }

// First sight of a message revision: detection, downloadable check, cleaning.
void BM_AnalyseLargeResult(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    const MCPToolResult r = result(state.range(0));
    for (auto _ : state) {
        const ToolResultAnalysis analysis = analyseToolResult(r);
        benchmark::DoNotOptimize(analysis.items.size());
    }
    // A QString holds two bytes per character, so 2,500,000 characters count as 5,000,000 bytes
    // per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * 2);
    state.counters["chars_per_s"]
        = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AnalyseLargeResult)->Arg(2500000)->Arg(25000000)->Unit(benchmark::kMillisecond);

// Every later paint of the same revision.
void BM_CachedLargeResult(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    const MCPToolResult r = result(state.range(0));
    ToolResultAnalysisCache cache;
    // This untimed call uses the same key and result as the loop, so the first analysis is not
    // part of the measurement.
    cache.get(QStringLiteral("m"), r);
    for (auto _ : state) {
        auto analysis = cache.get(QStringLiteral("m"), r);
        benchmark::DoNotOptimize(analysis.get());
    }
}
BENCHMARK(BM_CachedLargeResult)->Arg(2500000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    appLogger().setConsoleOutput(false);
    FreshProcess::add(
        QStringLiteral("content_analysis"), { 2500000, 25000000 }, largeResult, [](const QString &text) {
            const ToolResultAnalysis analysis = analyseToolResult(MCPToolResult::text(text));
            benchmark::DoNotOptimize(analysis.items.size());
        });
    return FreshProcess::main(argc, argv);
}
