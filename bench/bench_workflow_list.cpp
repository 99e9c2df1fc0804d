// The workflow list's rows each look up the agents of their workflow (its
// chips, and a card's member count): with an index of the list made for
// every lookup, the list's time grew with the square of its workflows; the
// list now makes the index once per change. The list's update in place
// matches the rows it shows with the rows it is to show; a chain of
// workflows, each routing to the next, gives every row all the workflows
// below it as its agents. Each at two sizes four times apart: linear time
// reads about 4x from one to the other. peak_MiB is the most the process
// held at once beyond what it held before the case's step.
#include "bench_memory.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "ui/workflows/workflow_cards.h"
#include "ui/workflows/workflow_list_state.h"
#include "ui/workflows/workflow_table.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"
#include "workflows/workflow_list_rules.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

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

// The update in place when the first and the last rows both change (the
// sort turned round): the rows of `count` workflows matched with the same
// rows in the other order. state.range(0): rows.
void BM_WorkflowRowsKept(benchmark::State &state)
{
    QList<std::optional<qint64>> shown;
    for (qint64 id = 1; id <= state.range(0); ++id)
        shown.append(id);
    QList<std::optional<qint64>> wanted = shown;
    std::reverse(wanted.begin(), wanted.end());
    double peak = 0;
    for (auto _ : state) {
        resetPeakResident();
        const double before = statusMiB("VmRSS:").value_or(0);
        const QList<int> kept = WorkflowList::keptRows(shown, wanted);
        peak = std::max(peak, statusMiB("VmHWM:").value_or(0) - before);
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_WorkflowRowsKept)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// Runs the event loop until the task has ended.
template <typename T> void runUntilDone(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    task.then([&](auto &&...) {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

// A task server holding `count` workflows, each routing to the next one.
struct ChainedList {
    TaskServerFake server;
    std::unique_ptr<OrvixService> orvix;
    std::unique_ptr<WorkflowListState> state;

    explicit ChainedList(qsizetype count)
    {
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        PalvaneAIConfig::clearOverrides();
        TaskServerFake::useTestSecrets();
        QList<qint64> ids;
        for (qsizetype i = 0; i < count; ++i)
            ids.append(server.addTask(TaskServerFake::task(QStringLiteral("Step %1").arg(i))));
        for (qsizetype i = 0; i + 1 < count; ++i)
            server.setTaskFields(ids[i], Json { { "run_task_condition_match", ids[i + 1] } });
        orvix = std::make_unique<OrvixService>(server.serverUrl());
        runUntilDone(orvix->fetchTasks());
        state = std::make_unique<WorkflowListState>(*orvix, std::nullopt);
    }
};

WorkflowRowActions noActions()
{
    WorkflowRowActions actions;
    actions.isOwner = [](const TaskModel &) { return true; };
    actions.run = actions.loadIntoChat = actions.toggleEnabled = actions.openDetails = actions.openBuilder
        = actions.remove = [](const TaskModel &) {};
    actions.openEditor = [](const TaskModel &, bool) {};
    return actions;
}

// The table (wide) or the cards (narrow) of a chain of `count` workflows,
// shown and laid out; widgets counts what the view holds.
// state.range(0): workflows; state.range(1): 1 for the cards.
void BM_WorkflowListChain(benchmark::State &state)
{
    const bool cards = state.range(1) == 1;
    ChainedList list(state.range(0));
    double peak = 0;
    qsizetype widgets = 0;
    for (auto _ : state) {
        resetPeakResident();
        const double before = statusMiB("VmRSS:").value_or(0);
        std::unique_ptr<QWidget> view;
        if (cards) {
            auto *c = new WorkflowCards(*list.state, noActions());
            view.reset(c);
            view->resize(560, 800);
            view->show();
            c->setActive(true);
        } else {
            auto *t = new WorkflowTable(*list.state, noActions());
            t->applyTexts(); // as the list screen does
            view.reset(t);
            view->resize(1100, 800);
            view->show();
            t->setActive(true);
        }
        QCoreApplication::processEvents();
        view->grab();
        peak = std::max(peak, statusMiB("VmHWM:").value_or(0) - before);
        widgets = view->findChildren<QWidget *>().size();
        state.PauseTiming();
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["widgets"] = double(widgets);
}
BENCHMARK(BM_WorkflowListChain)
    ->ArgsProduct({ { 125, 500, 2000 }, { 0, 1 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    appLogger().setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
