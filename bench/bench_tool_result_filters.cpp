// Tool results reach 2.5 million characters and more (25 MB results); each
// case runs one such text through a filter or the optimiser. The cases taking
// a size run at 2.5 M and 25 M characters; chars_per_s is their rate.
#include "bench_fresh_process.h"
#include "common/text_fixtures.h"
#include "chat/text/tool_result_filter.h"
#include "core/json_bounded.h"
#include "chat/text/llm_token_optimizer.h"
#include "core/logger.h"
#include "records/sub_prompt_types.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

constexpr qsizetype TargetSize = 2500000;

// Pretty-printed rows of a database query, about `size` characters.
const QString &jsonRowsOf(qsizetype size)
{
    // Each size keeps its own text until the process ends. A std::map does not move its elements
    // when others are added, so references handed out earlier stay valid. An empty string marks a
    // size whose text is not made yet.
    static std::map<qsizetype, QString> made;
    QString &text = made[size];
    if (text.isEmpty()) {
        // Blocks of 1,000 rows until the printed array reaches the size; the
        // rows' printed sizes are added up instead of printing the array after
        // each block.
        Json rows = Json::array();
        // Each block's size includes its own brackets, which the joined array has once, so the sum
        // runs ahead of the final text by two characters for each block after the first. The loop
        // ends on a whole block, so the text can pass the size by up to 1,000 rows.
        std::size_t printed = 0;
        for (int i = 0; printed < std::size_t(size);) {
            Json block = Json::array();
            for (int j = 0; j < 1000; ++j, ++i)
                block.push_back(Json { { "id", i }, { "customer", "Customer " + std::to_string(i % 977) },
                    { "amount", i * 1.25 }, { "paid", i % 3 == 0 },
                    { "comment", i % 7 == 0 ? Json("late, reminded twice") : Json(nullptr) },
                    { "address",
                        Json { { "city", "Town " + std::to_string(i % 101) }, { "zip", i % 99999 } } } });
            // Has to come before the rows are moved out below, which leaves the block's elements
            // null. i runs on across blocks, so the second block starts at id 1000.
            printed += block.dump(2).size();
            for (Json &row : block)
                rows.push_back(std::move(row));
        }
        text = QString::fromStdString(rows.dump(2));
    }
    return text;
}

const QString &jsonRows() { return jsonRowsOf(TargetSize); }

// A JSON answer with a nested base64 field of 2.5 MB.
const QString &jsonWithBase64Field()
{
    static const QString text
        = u"{\"success\": true, \"result\": {\"file\": {\"name\": \"data.xlsx\", \"content\": \""_qs
        + base64Run(TargetSize) + u"\"}}}"_qs;
    return text;
}

const QString &jsonWithDataContent()
{
    static const QString text
        = u"{\"success\": true, \"data\": {\"content\": \""_qs + base64Run(TargetSize) + u"\"}}"_qs;
    return text;
}

const QString &markdownWithDataUrl()
{
    static const QString text = u"Here is the report:\n\n[report.pdf](data:application/pdf;base64,"_qs
        + base64Run(TargetSize) + u")\n\nDone."_qs;
    return text;
}

// About 2.5 MB of file paths.
const QString &fileList()
{
    static const QString text = [] {
        Json paths = Json::array();
        std::size_t size = 0;
        for (int i = 0; size < std::size_t(TargetSize); ++i) {
            std::string path = "projects/2024/client-" + std::to_string(i % 313) + "/documents/file-"
                + std::to_string(i) + ".docx";
            // Taken before path is moved from. The compact dump adds three characters per path,
            // two quotes and a comma; counting four leaves the text slightly under the target.
            size += path.size() + 4;
            paths.push_back(std::move(path));
        }
        return QString::fromStdString(paths.dump());
    }();
    return text;
}

MCPToolResult resultOf(const QString &text)
{
    return MCPToolResult { { MCPContent { u"text"_qs, text, std::nullopt, std::nullopt } }, false };
}

// Call it after the timed loop, since state.iterations() is the finished count only then. The rate
// counter scales the length by the iterations and divides by the time: 2,500,000 characters at 10
// ms per iteration give 250 million per second.
void setSize(benchmark::State &state, const QString &text)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
    state.counters["chars"] = double(text.size());
    state.counters["chars_per_s"]
        = benchmark::Counter(double(text.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The input comes as a function so that no text is built while the cases are registered. The first
// call makes it ahead of the loop, untimed, and the later call gets the stored one.
void BM_ToolLoopFilter(benchmark::State &state, const QString &(*input)())
{
    appLogger().setConsoleOutput(false);
    const MCPToolResult result = resultOf(input());
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolResultFilter::filterToolResultForLLM(result, Json::object()));
    setSize(state, input());
}

void BM_FollowUpFilter(benchmark::State &state, const QString &(*input)())
{
    appLogger().setConsoleOutput(false);
    const MCPToolResult result = resultOf(input());
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolResultFilter::filterDirectFollowUpText(result, Json::object()));
    setSize(state, input());
}

void BM_Optimizer(benchmark::State &state, const QString &(*input)())
{
    appLogger().setConsoleOutput(false);
    const QString &text = input();
    for (auto _ : state)
        benchmark::DoNotOptimize(LLMTokenOptimizer::optimizeFull(text, u"bench"_qs));
    setSize(state, text);
}

// The follow-up path of a direct tool action: filter, then optimiser, on a
// result of state.range(0) characters.
void BM_FollowUpThenOptimizer(benchmark::State &state, const QString &(*input)(qsizetype))
{
    appLogger().setConsoleOutput(false);
    const QString &text = input(state.range(0));
    const MCPToolResult result = resultOf(text);
    for (auto _ : state) {
        const ToolResultFilter::FollowUpText filtered
            = ToolResultFilter::filterDirectFollowUp(result, Json::object());
        // The optimiser gets a pointer into filtered, or null when decoded is empty, so filtered
        // has to outlive this call. Both steps are inside the loop, so the time is their sum.
        benchmark::DoNotOptimize(LLMTokenOptimizer::optimize(
            filtered.text, u"bench"_qs, filtered.decoded ? &*filtered.decoded : nullptr));
    }
    setSize(state, text);
}

// Objects with many members: the library's own ordered parser looks every
// key up linearly; the bounded reader indexes them.
QByteArray wideObject(int members)
{
    // The keys are distinct: two members give {"key0":0,"key1":1}, with the comma written before
    // each member but the first.
    QByteArray text = "{";
    for (int i = 0; i < members; ++i)
        text += (i ? ",\"key" : "\"key") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    return text + "}";
}

void BM_ParseWideObject_Bounded(benchmark::State &state)
{
    const QByteArray text = wideObject(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(BoundedJson::parse(QByteArrayView(text)));
}

void BM_ParseWideObject_Library(benchmark::State &state)
{
    const QByteArray text = wideObject(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonUtil::parse(text));
}

// A crafted multi-step text: many step heads that never complete.
void BM_ParseSubPromptSteps_OpenHeads(benchmark::State &state)
{
    // Each head is 10 characters, so 8,000 of them make 80,000 characters, or 160,000 bytes in
    // UTF-16.
    const QString text = QStringLiteral("\n++#++[NT:").repeated(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseSubPromptSteps(text).size());
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

// Hostile results of about n characters, the shapes a backtracking or
// quadratic step takes minutes on; each runs at two sizes, so linear work
// takes twice as long at the second.
QString openBrackets(qsizetype n) { return QString(n, u'[') + u"](data:x;base64,"_qs; }
QString linksWithoutSemicolon(qsizetype n)
{
    // Each repeat is 10 characters, so an n of 1,250,000 gives 125,000 link heads. The one
    // "base64," stands at the very end with no semicolon before it, so a search for ";base64,"
    // from any head runs through the rest of the text and finds nothing.
    return QString(u"[a](data:x"_qs).repeated(n / 10) + u"base64,"_qs;
}
// Valid JSON with an empty list innermost: 625,000 levels at 1,250,000 characters.
QString deepList(qsizetype n) { return QString(n / 2, u'[') + QString(n / 2, u']'); }
QString deepObject(qsizetype n)
{
    // A level costs six characters, five to open and one to close, so 1,250,000 gives 208,333
    // levels around a single 1.
    return QStringLiteral("{\"a\":").repeated(n / 6) + u"1"_qs + QString(n / 6, u'}');
}
QString sparseRows(qsizetype n)
{
    Json rows = Json::array();
    // Each row has one member whose key occurs in no other row, so the rows share no column. An n
    // of 1,250,000 gives 104,166 rows; the chars counter reports the printed length.
    for (qsizetype i = 0; i < n / 12; ++i)
        rows.push_back(Json { { QStringLiteral("k%1").arg(i).toStdString(), i } });
    return QString::fromStdString(rows.dump(2));
}
QString deepThenWide(qsizetype n)
{
    // The nesting stays at 500 levels while the innermost list holds n / 3 + 1 numbers, 416,667 at
    // 1,250,000, so the load is in the width and not in the depth.
    return QString(500, u'[') + u"0"_qs + QStringLiteral(", 1").repeated(n / 3) + QString(500, u']');
}

void BM_StripEmbeddedBase64_Hostile(benchmark::State &state, QString (*shape)(qsizetype))
{
    appLogger().setConsoleOutput(false);
    const QString text = shape(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolResultFilter::_stripEmbeddedBase64(text));
    setSize(state, text);
}

void BM_FiltersOnHostile(benchmark::State &state, QString (*shape)(qsizetype))
{
    appLogger().setConsoleOutput(false);
    const QString text = shape(state.range(0));
    const MCPToolResult result = resultOf(text);
    // Both filters run in each iteration, so the reported time is their sum and does not tell
    // which of them was slow.
    for (auto _ : state) {
        benchmark::DoNotOptimize(ToolResultFilter::filterToolResultForLLM(result, Json::object()));
        benchmark::DoNotOptimize(ToolResultFilter::filterDirectFollowUpText(result, Json::object()));
    }
    setSize(state, text);
}

void BM_OptimizerOnHostile(benchmark::State &state, QString (*shape)(qsizetype))
{
    appLogger().setConsoleOutput(false);
    const QString text = shape(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(LLMTokenOptimizer::optimizeFull(text, u"bench"_qs));
    setSize(state, text);
}

} // namespace

BENCHMARK(BM_ParseSubPromptSteps_OpenHeads)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolLoopFilter, json_rows, &jsonRows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolLoopFilter, nested_base64_field, &jsonWithBase64Field)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolLoopFilter, large_data_content, &jsonWithDataContent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolLoopFilter, markdown_data_url, &markdownWithDataUrl)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FollowUpFilter, json_rows, &jsonRows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FollowUpFilter, file_list, &fileList)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Optimizer, json_rows, &jsonRows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Optimizer, file_list, &fileList)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FollowUpThenOptimizer, json_rows, &jsonRowsOf)
    ->Arg(2500000)
    ->Arg(25000000)
    ->Unit(benchmark::kMillisecond);
// The second size has four times the members: linear work takes about four times as long, while a
// linear search for every key takes up to sixteen times, since its comparisons grow with the
// square.
BENCHMARK(BM_ParseWideObject_Bounded)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWideObject_Library)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The shape serves both as the case's name and as the function passed. The second size is twice
// the first, so a quadratic step shows as about four times the time. The semicolon comes from the
// line using the macro.
#define HOSTILE(bench, shape)                                                                                \
    BENCHMARK_CAPTURE(bench, shape, &shape)->Arg(1250000)->Arg(2500000)->Unit(benchmark::kMillisecond)
HOSTILE(BM_StripEmbeddedBase64_Hostile, openBrackets);
HOSTILE(BM_StripEmbeddedBase64_Hostile, linksWithoutSemicolon);
HOSTILE(BM_FiltersOnHostile, deepList);
HOSTILE(BM_FiltersOnHostile, deepObject);
HOSTILE(BM_OptimizerOnHostile, sparseRows);
HOSTILE(BM_OptimizerOnHostile, deepThenWide);

int main(int argc, char **argv)
{
    appLogger().setConsoleOutput(false);
    // The same two steps and sizes as BM_FollowUpThenOptimizer, registered before
    // FreshProcess::main gets the arguments. The first function makes the text for a size, and the
    // second is the work done on it.
    FreshProcess::add(
        QStringLiteral("follow_up_then_optimizer"), { 2500000, 25000000 },
        [](qsizetype size) { return jsonRowsOf(size); },
        [](const QString &text) {
            const ToolResultFilter::FollowUpText filtered
                = ToolResultFilter::filterDirectFollowUp(resultOf(text), Json::object());
            benchmark::DoNotOptimize(LLMTokenOptimizer::optimize(
                filtered.text, u"bench"_qs, filtered.decoded ? &*filtered.decoded : nullptr));
        });
    return FreshProcess::main(argc, argv);
}
