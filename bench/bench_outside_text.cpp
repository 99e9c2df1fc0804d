// Outside text in the shapes that were super-linear, each at two sizes four
// times apart (the last argument of each pair): linear time reads about 4x
// from one to the other. Time is CPU time per call.
//
// Nested "name" objects: `{"name":"node","child":` nested, in an answer
// without native calls (text tool calls, raw-JSON extraction); calls nested
// past the bounded reader's depth; the reader on a candidate nested too deep.
// Server-sent events whose lines end in a carriage return only, through the
// stream reader and the MCP reply reader. The token optimiser on sparse rows
// and on lists nested deep and then wide. The address linker on answers full
// of bracketed addresses. A skill file whose front matter is one long line.
// A call in object notation followed by a long run of blanks.
#include "chat/text/llm_token_optimizer.h"
#include "chat/text/text_tool_calls.h"
#include "common/text_shapes.h"
#include "content/links.h"
#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/stream_parsers.h"
#include "llm/tool_call_extraction.h"
#include "records/agent_skill.h"
#include "records/skill_authoring.h"
#include "records/skill_def.h"
#include "tools/palvaneai_mcp_client.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

void quiet() { appLogger().setConsoleOutput(false); }

QList<MCPTool> oneTool()
{
    MCPTool tool;
    tool.name = QStringLiteral("get_weather");
    return { tool };
}

// state.range(0): levels of nesting.
void BM_TextToolCallsNestedNames(benchmark::State &state)
{
    quiet();
    const QString text = nestedNameObjects(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatText::_parseTextToolCalls(text, oneTool()).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_TextToolCallsNestedNames)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_ExtractionNestedNames(benchmark::State &state)
{
    quiet();
    const QString text = nestedNameObjects(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolCallExtraction::_extractToolCalls(text).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_ExtractionNestedNames)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_TextToolCallsNestedCalls(benchmark::State &state)
{
    quiet();
    const QString text = nestedCalls(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatText::_parseTextToolCalls(text, oneTool()).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_TextToolCallsNestedCalls)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_ExtractionNestedCalls(benchmark::State &state)
{
    quiet();
    const QString text = nestedCalls(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolCallExtraction::_extractToolCalls(text).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_ExtractionNestedCalls)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

// The reader asked for its reason on a candidate nested too deep: it stops
// at the same depth whatever follows, so both sizes take the same time.
void BM_ReaderTooDeep(benchmark::State &state)
{
    const QByteArray text = nestedCalls(int(state.range(0))).toUtf8();
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(BoundedJson::parse(QByteArrayView(text), &error).is_discarded());
    }
}
BENCHMARK(BM_ReaderTooDeep)->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond);

// A call in object notation followed by a long run of blanks, after the
// special token or in the plain-text form. state.range(0): blanks.
QString blankRunCall(qsizetype blanks, bool plainText)
{
    const QString head = plainText ? QStringLiteral("Called tool: get_weather\nArguments: {city: Berlin")
                                   : QStringLiteral("<|tool_call|>call:get_weather{city: Berlin");
    return head + QString(blanks, QLatin1Char(' ')) + QStringLiteral("x}");
}

void BM_ExtractionBlankRunCall(benchmark::State &state, bool plainText)
{
    quiet();
    const QString text = blankRunCall(state.range(0), plainText);
    for (auto _ : state) {
        const qsizetype calls = ToolCallExtraction::_extractToolCalls(text).size();
        if (calls != 1)
            state.SkipWithError("unexpected number of calls");
        appLogger().clearHistory();
    }
    state.counters["chars"] = double(text.size());
}
BENCHMARK_CAPTURE(BM_ExtractionBlankRunCall, special_token, false)
    ->Arg(16384)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractionBlankRunCall, plain_text, true)
    ->Arg(16384)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);

// state.range(0): KiB of events "data: {...}\r\r", fed at once.
QByteArray carriageReturnEvents(qsizetype kib)
{
    const QByteArray event = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\r\r";
    QByteArray body;
    body.reserve(kib * 1024 + 200);
    while (body.size() < kib * 1024)
        body += event;
    return body;
}

void BM_SseCarriageReturnLines(benchmark::State &state)
{
    const QByteArray body = carriageReturnEvents(state.range(0));
    for (auto _ : state) {
        SseParser parser;
        benchmark::DoNotOptimize(parser.feed(body).size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_SseCarriageReturnLines)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_MCPReplyCarriageReturnLines(benchmark::State &state)
{
    quiet();
    HttpResponse response;
    response.status = 200;
    response.headers.append({ QByteArray("Content-Type"), QByteArray("text/event-stream") });
    response.body = carriageReturnEvents(state.range(0))
        + "data: {\"jsonrpc\":\"2.0\",\"id\":\"call-1\",\"result\":{\"content\":[]}}\r\r";
    for (auto _ : state)
        benchmark::DoNotOptimize(PalvaneAIMCPClient::readReply(response, Json("call-1")).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * response.body.size());
}
BENCHMARK(BM_MCPReplyCarriageReturnLines)->Arg(320)->Arg(1280)->Unit(benchmark::kMillisecond);

// Rows of one member each, every member named differently. state.range(0): rows.
QString sparseRows(qsizetype rows)
{
    QString text = QStringLiteral("[");
    for (qsizetype i = 0; i < rows; ++i)
        text += QStringLiteral("%1{\"field_%2\":%2}").arg(i ? QStringLiteral(",") : QString()).arg(i);
    return text + QLatin1Char(']');
}

// The optimiser takes texts up to LLMTokenOptimizer::MaximumLength: sizes
// below it, and the sizes above it (passed on as they are).
void BM_OptimizerSparseRows(benchmark::State &state)
{
    quiet();
    const QString text = sparseRows(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(LLMTokenOptimizer::optimize(text, QStringLiteral("bench")).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_OptimizerSparseRows)->Arg(4000)->Arg(16000)->Arg(580000)->Unit(benchmark::kMillisecond);

// Lists 500 deep, then one list of state.range(0) numbers.
QString deepThenWide(qsizetype wide)
{
    return QString(500, QLatin1Char('[')) + QStringLiteral("0") + QStringLiteral(", 1").repeated(wide)
        + QString(500, QLatin1Char(']'));
}

void BM_OptimizerDeepThenWide(benchmark::State &state)
{
    quiet();
    const QString text = deepThenWide(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(LLMTokenOptimizer::optimize(text, QStringLiteral("bench")).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_OptimizerDeepThenWide)->Arg(25000)->Arg(100000)->Arg(1600000)->Unit(benchmark::kMillisecond);

// Bracketed addresses, each also written bare: "[http://e.x/N/] http://e.x/N/ ".
QString bracketHeavy(qsizetype count)
{
    QString text;
    for (qsizetype i = 0; i < count; ++i) {
        const QString url = QStringLiteral("http://e.x/%1/").arg(i);
        text += QLatin1Char('[') + url + QStringLiteral("] ") + url + QLatin1Char(' ');
    }
    return text;
}

void BM_LinkifyBracketHeavy(benchmark::State &state)
{
    const QString text = bracketHeavy(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatContent::_autoLinkifyUrls(text).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_LinkifyBracketHeavy)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Bracket openings without a blank between them, so every run reaches the end:
// "[http://e.x/N/" repeated, with one bare address in front.
QString bracketsWithoutBlanks(qsizetype count)
{
    QString text = QStringLiteral("see http://e.x/0/ and ");
    for (qsizetype i = 0; i < count; ++i)
        text += QStringLiteral("[http://e.x/%1/").arg(i % 97);
    return text;
}

void BM_LinkifyBracketsWithoutBlanks(benchmark::State &state)
{
    const QString text = bracketsWithoutBlanks(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatContent::_autoLinkifyUrls(text).size());
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_LinkifyBracketsWithoutBlanks)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A skill file whose front matter is one line of state.range(0) KiB.
QString longFrontMatter(qsizetype kib)
{
    return QStringLiteral("---\nname: ") + QString(kib * 1024, QLatin1Char('a'))
        + QStringLiteral(" tools: none description: Goal:\n---\n# Skill\nDo the thing.\n");
}

void BM_SkillLongFrontMatterLine(benchmark::State &state)
{
    const QString text = longFrontMatter(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(SkillDef::importedName(QStringLiteral("s.md"), text).size());
        benchmark::DoNotOptimize(SkillDef::validateAgentskillsFormat(text).has_value());
        benchmark::DoNotOptimize(AgentSkill::parseMarkdown(text, QStringLiteral("s.md")).name.size());
        benchmark::DoNotOptimize(AgentSkill::declaresNoTools(text));
        benchmark::DoNotOptimize(AgentSkill::withNoToolsDeclaration(text, true).size());
        benchmark::DoNotOptimize(SkillAuthoring::mentionsEmailTools(text));
        benchmark::DoNotOptimize(SkillAuthoring::fixGeneratedSkill(text).size());
    }
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_SkillLongFrontMatterLine)->Arg(1600)->Arg(6400)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
