/*
 * Times two passes over a model's reply, the cleaning of its text and the search for tool calls
 * written in it, on long ordinary answers and on texts built to be costly. Each benchmark makes
 * its text before its timed loop; all but the many-keys case hand it to cleanEach or parseEach,
 * which hold that loop. main also registers both passes with FreshProcess at the two largest
 * sizes, then leaves the run to it.
 */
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

// Each iteration cleans the reply (or searches it for written calls); the
// rate is of its UTF-16 bytes.
void cleanEach(benchmark::State &state, const QString &reply)
{
    appLogger().setConsoleOutput(false);
    for (auto _ : state) {
        // The reply is const and the result a new string, so each iteration cleans the raw text,
        // not one cleaned already.
        const QString cleaned = ChatText::_cleanAssistantResponse(reply, true, QString());
        // Without this use of the result the compiler could drop work whose outcome nobody reads.
        benchmark::DoNotOptimize(cleaned.data());
    }
    state.SetBytesProcessed(state.iterations() * reply.size() * 2);
}

void parseEach(benchmark::State &state, const QString &reply)
{
    appLogger().setConsoleOutput(false);
    for (auto _ : state) {
        const QList<LLMToolCall> calls = ChatText::_parseTextToolCalls(reply, {});
        benchmark::DoNotOptimize(calls.size());
    }
    state.SetBytesProcessed(state.iterations() * reply.size() * 2);
}

void BM_CleanAssistantResponse(benchmark::State &state)
{
    const QString answer = longAnswer(state.range(0));
    cleanEach(state, answer);
    state.counters["chars"] = double(answer.size());
    // A rate marked iteration-invariant is multiplied by the iterations and divided by the time:
    // 1,000 characters cleaned 100 times in 2 s read as 50,000 per second.
    state.counters["chars_per_s"]
        = benchmark::Counter(double(answer.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ParseTextToolCalls(benchmark::State &state)
{
    const QString answer = longAnswer(state.range(0));
    parseEach(state, answer);
    state.counters["chars"] = double(answer.size());
    state.counters["chars_per_s"]
        = benchmark::Counter(double(answer.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Crafted written calls: objects nested in "name" (every '{' starts a
// candidate), and one call with very many argument keys.
void BM_ParseTextToolCalls_NestedNames(benchmark::State &state)
{
    const int n = int(state.range(0));
    // With n = 2 this is {"name":{"name":1}}. The braces balance, and the length is 9n + 1, so
    // 4,000 levels make 36,001 characters.
    parseEach(
        state, QStringLiteral("{\"name\":").repeated(n) + QLatin1Char('1') + QString(n, QLatin1Char('}')));
}

void BM_ParseTextToolCalls_ManyArgumentKeys(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    QString answer = QStringLiteral("{\"name\":\"get_weather\",\"arguments\":{");
    // Only the first key goes without a comma: two keys give "k0":1,"k1":1. The numbers keep the
    // keys distinct, so none replaces another.
    for (int i = 0; i < state.range(0); ++i)
        answer += (i ? QStringLiteral(",\"k") : QStringLiteral("\"k")) + QString::number(i)
            + QStringLiteral("\":1");
    answer += QStringLiteral("}}");
    for (auto _ : state) {
        const QList<LLMToolCall> calls = ChatText::_parseTextToolCalls(answer, {});
        // A parse that gave up early would look fast, so a run counts only if the one call is
        // found.
        if (calls.size() != 1)
            state.SkipWithError("the call was not found");
        benchmark::DoNotOptimize(calls.size());
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
}

// Hostile replies of about n characters, the shapes a plain search of the
// stated patterns is quadratic on; each runs at two sizes, so linear work
// takes twice as long at the second.
QString transcriptHeadOnALongLine(qsizetype n) { return QStringLiteral("Called tool: ") + QString(n, u'a'); }
// In these shapes n is divided by the length of the repeated piece, to keep the text near n
// characters: 200,000 / 9 gives 22,222 pieces, and 199,999 characters with the colon. A changed
// piece needs its divisor changed too.
QString headsWithoutClosing(qsizetype n) { return QStringLiteral("critical ").repeated(n / 9) + u':'; }
QString endlessDoNot(qsizetype n) { return QStringLiteral("do not ").repeated(n / 7) + u'.'; }
QString unclosedThinks(qsizetype n)
{
    // No tag is ever closed, so looking for the end of any one of them can run to the end of the
    // text.
    return QStringLiteral("<think>a ").repeated(n / 9) + QStringLiteral("end");
}
QString blankBeforeToken(qsizetype n)
{
    // The x keeps the blanks from being leading ones, and the token comes only after the whole
    // run, so a search begun at each blank would cross the rest of it again.
    return u'x' + QString(n, u' ') + QStringLiteral("<|tool_call|>call:y");
}
QString echoHeads(qsizetype n)
{
    return QStringLiteral("If you have completed the request, ").repeated(n / 35);
}
// The piece is four characters, {"a\, so each backslash stands right before the next piece's
// brace.
QString openQuotes(qsizetype n) { return QStringLiteral("{\"a\\").repeated(n / 4); }
// No parenthesis closes, so each later call lies within the open arguments of the first.
QString unclosedPythonCalls(qsizetype n) { return QStringLiteral("tool_call x(").repeated(n / 12); }
QString unclosedXml(qsizetype n) { return QStringLiteral("<tool_call>").repeated(n / 11); }
QString legacyHeads(qsizetype n) { return QStringLiteral("Called tool: x\nArguments: {").repeated(n / 27); }

void BM_CleanHostileReply(benchmark::State &state, QString (*shape)(qsizetype))
{
    // The shape is built as an argument, before the timed loop starts, and the temporary lives
    // until cleanEach returns.
    cleanEach(state, shape(state.range(0)));
}

void BM_ParseHostileToolCalls(benchmark::State &state, QString (*shape)(qsizetype))
{
    parseEach(state, shape(state.range(0)));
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

// The shape's name serves twice, as the label of the case and as the function whose address is
// passed, so each case can be told apart in the results. The semicolon is left to the line that
// uses the macro.
#define HOSTILE(bench, shape)                                                                                \
    BENCHMARK_CAPTURE(bench, shape, &shape)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond)
HOSTILE(BM_CleanHostileReply, transcriptHeadOnALongLine);
HOSTILE(BM_CleanHostileReply, headsWithoutClosing);
HOSTILE(BM_CleanHostileReply, endlessDoNot);
HOSTILE(BM_CleanHostileReply, unclosedThinks);
HOSTILE(BM_CleanHostileReply, blankBeforeToken);
HOSTILE(BM_CleanHostileReply, echoHeads);
HOSTILE(BM_ParseHostileToolCalls, openQuotes);
HOSTILE(BM_ParseHostileToolCalls, unclosedPythonCalls);
HOSTILE(BM_ParseHostileToolCalls, unclosedXml);
HOSTILE(BM_ParseHostileToolCalls, legacyHeads);
// The one shape given to both passes.
HOSTILE(BM_ParseHostileToolCalls, blankBeforeToken);

int main(int argc, char **argv)
{
    // Set here as well because the two functions registered below do not silence the log
    // themselves.
    appLogger().setConsoleOutput(false);
    // longAnswer is passed as a function with the sizes beside it, not as finished text. The
    // measured call has the same arguments as the one in cleanEach; keep the two alike so their
    // figures can be compared.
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
    return FreshProcess::main(argc, argv);
}
