// Parsing an object with many members into the ordered JSON type. An ordered
// map looks keys up linearly, so a parser that does so per member is
// quadratic: doubling the members should about double the time.
#include "core/json.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

QByteArray manyMembers(int count)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    text += "}";
    return text;
}

void BM_ParseManyMembers(benchmark::State &state)
{
    const QByteArray text = manyMembers(int(state.range(0)));
    for (auto _ : state) {
        const Json j = JsonUtil::parse(text);
        if (j.size() != size_t(state.range(0)))
            state.SkipWithError("wrong member count");
        benchmark::DoNotOptimize(j.size());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseManyMembers)
    ->Arg(15000)
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
