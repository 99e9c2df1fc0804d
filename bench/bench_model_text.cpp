// Text steps every answer or prompt goes through, on the shapes that were
// quadratic: doubling the input should about double the time.
#include "content/links.h"
#include "content/math_spans.h"
#include "content/prompt_macros.h"
#include "common/text_shapes.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// No opener here is ever closed, so a scan that looked to the end of the text for each one would
// be quadratic. Each "\(" is two characters: 16384 openers make a text of 32768.
void BM_MathUnclosedParens(benchmark::State &state)
{
    const QString text = QStringLiteral("\\(").repeated(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatContent::findMathSpans(text).size());
    // N counts openers, not characters; Complexity() fits the measured times against it.
    state.SetComplexityN(state.range(0));
}
// Range() runs both bounds and the powers of the multiplier between them: 16384, 65536 and 262144.
BENCHMARK(BM_MathUnclosedParens)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Every formula is closed, but the text holds no line break, so a step that rescans the current
// line for each formula would read the whole text each time.
void BM_MathDisplayOnOneLine(benchmark::State &state)
{
    const QString text = QStringLiteral("$$a$$ ").repeated(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatContent::findMathSpans(text).size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MathDisplayOnOneLine)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_LinkifyManyUrls(benchmark::State &state)
{
    // Built before the timed loop, so only the linking is measured. The number makes each address
    // different.
    QString text;
    for (int i = 0; i < state.range(0); ++i)
        text += QStringLiteral("https://e.example/") + QString::number(i) + QLatin1Char(' ');
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatContent::_autoLinkifyUrls(text).size());
    state.SetComplexityN(state.range(0));
}
// 8192 is not a power of 4, so the sizes are 8192, 16384, 65536 and 131072: the first and last
// steps only double.
BENCHMARK(BM_LinkifyManyUrls)
    ->RangeMultiplier(4)
    ->Range(8 << 10, 128 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Unclosed backtick runs of different lengths: each was searched to the end
// for its closing run. state.range(0): runs.
void BM_MathBacktickRuns(benchmark::State &state)
{
    const QString text = backtickRuns(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatContent::findMathSpans(text).size());
    state.SetComplexityN(state.range(0));
}
// No curve is fitted here: compare the two times directly, for four times as many runs.
BENCHMARK(BM_MathBacktickRuns)->Arg(150)->Arg(600)->Unit(benchmark::kMillisecond);

// Addresses holding different counts of "]": each count read the whole text
// again. state.range(0): addresses.
void BM_LinkifyBracketedAddresses(benchmark::State &state)
{
    const QString text = bracketedAddresses(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatContent::_autoLinkifyUrls(text).size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LinkifyBracketedAddresses)->Arg(150)->Arg(600)->Unit(benchmark::kMillisecond);

// A count of 2 gives "$(m0) $(m1) ". No name repeats, so collecting unique names meets a new one
// each time.
QString distinctMacros(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("$(m") + QString::number(i) + QStringLiteral(") ");
    return text;
}

void BM_ExtractDistinctMacros(benchmark::State &state)
{
    const QString text = distinctMacros(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptMacros::extractMacros(text).size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExtractDistinctMacros)
    ->RangeMultiplier(4)
    ->Range(8 << 10, 128 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Text and value list grow together, so searching the list for each macro would be quadratic.
void BM_ReplaceDistinctMacros(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString text = distinctMacros(count);
    MacroValues values;
    // These names must match those from distinctMacros(), so that each macro finds a value.
    for (int i = 0; i < count; ++i)
        values.append({ QStringLiteral("m") + QString::number(i), QStringLiteral("v") });
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptMacros::replaceMacros(text, values).size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReplaceDistinctMacros)
    ->RangeMultiplier(4)
    ->Range(2 << 10, 32 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// An unclosed "$(a:" repeated: range(0) is the prompt's size in KiB.
void BM_ExtractUnclosedMacro(benchmark::State &state)
{
    // The piece is four characters long, hence the division: 192 gives 49152 pieces, or 196608
    // characters.
    const QString text = QStringLiteral("$(a:").repeated(state.range(0) * 1024 / 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptMacros::extractMacros(text).size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExtractUnclosedMacro)
    ->Arg(192)
    ->Arg(384)
    ->Arg(1536)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

// Defines main(), so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
