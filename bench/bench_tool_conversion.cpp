// Tool schemas into each protocol's form, on the shape that was quadratic: a
// schema with many properties (the ordered object's insert searched its
// members). Four times the properties should take about four times as long.
#include "llm/tool_conversion.h"

#include <benchmark/benchmark.h>

namespace {

MCPTool wideTool(qint64 properties)
{
    Json members = Json::object();
    for (qint64 i = 0; i < properties; ++i)
        members.get_ref<Json::object_t &>().emplace_back("p" + std::to_string(i),
            Json { { "type", Json::array({ "string", "null" }) }, { "enum", { "a" } } });
    MCPTool tool;
    tool.name = QStringLiteral("wide");
    tool.inputSchema = Json { { "type", "object" }, { "properties", std::move(members) } };
    return tool;
}

void BM_SanitizeWideSchema(benchmark::State &state)
{
    const MCPTool tool = wideTool(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolConversion::_sanitizeSchema(tool.inputSchema).size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SanitizeWideSchema)
    ->RangeMultiplier(4)
    ->Range(25000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_GeminiWideSchema(benchmark::State &state)
{
    const MCPTool tool = wideTool(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ToolConversion::toGeminiSchema(ToolConversion::_sanitizeSchema(tool.inputSchema)).size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GeminiWideSchema)
    ->RangeMultiplier(4)
    ->Range(25000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
