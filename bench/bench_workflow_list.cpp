// The workflow list's rows each look up the agents of their workflow (its
// chips, and a card's member count): with an index of the list made for
// every lookup, the list's time grew with the square of its workflows; the
// list now makes the index once per change. Each at two sizes four times
// apart: linear time reads about 4x from one to the other.
#include "workflows/task_rules.h"

#include <benchmark/benchmark.h>

namespace {

// `count` workflows, each a root listing two agents of its own.
QList<TaskModel> workflows(qsizetype count)
{
    QList<TaskModel> tasks;
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 root = 3 * i + 1;
        Json object { { "id", root }, { "name", "workflow" }, { "prompt", "p" }, { "schedule", "" },
            { "plugin_data", { { "orchestration_subagent_ids", Json::array({ root + 1, root + 2 }) } } } };
        tasks.append(TaskModel::fromJson(object));
        for (const qint64 agent : { root + 1, root + 2 })
            tasks.append(TaskModel::fromJson(Json { { "id", agent }, { "name", "agent" }, { "prompt", "p" },
                { "schedule", "" }, { "is_dependent", true } }));
    }
    return tasks;
}

// Every row's lookups through an index made for each (as the rows did).
// state.range(0): workflows.
void BM_WorkflowRowsIndexPerLookup(benchmark::State &state)
{
    const QList<TaskModel> tasks = workflows(state.range(0));
    for (auto _ : state) {
        qsizetype members = 0;
        for (const TaskModel &task : tasks) {
            if (!task.isDependent)
                members += TaskRules::_getOrchestrationSubagents(task, tasks).size();
        }
        benchmark::DoNotOptimize(members);
    }
}
BENCHMARK(BM_WorkflowRowsIndexPerLookup)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The same lookups through one index made for the list.
void BM_WorkflowRowsIndexOnce(benchmark::State &state)
{
    const QList<TaskModel> tasks = workflows(state.range(0));
    for (auto _ : state) {
        const TaskRules::TaskIndex index(tasks);
        qsizetype members = 0;
        for (const TaskModel &task : tasks) {
            if (!task.isDependent)
                members += TaskRules::_getOrchestrationSubagents(task, index).size();
        }
        benchmark::DoNotOptimize(members);
    }
}
BENCHMARK(BM_WorkflowRowsIndexOnce)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
