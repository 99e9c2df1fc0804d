// The workflow list (table and cards), the run view during a run and the
// workflow details, against the task-server fake on loopback.
#ifdef DOVRELAI_SHOTS_WITH_FAKES

#include "shot_registry.h"
#include "shot_support.h"

#include "core/palvaneai_config.h"
#include "fakes/task_server_fake.h"
#include "llm/llm_service.h"
#include "records/sub_prompt_types.h"
#include "ui/workflows/task_details_screen.h"
#include "ui/workflows/task_execution_dialog.h"
#include "ui/workflows/task_scheduler_screen.h"
#include "workflows/orvix_service.h"
#include "workflows/run_monitor.h"

#include <QScrollArea>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// A customer group: an own private workflow, a shared one of another user,
// a disabled one and a chain of three agents.
struct WorkflowFixture {
    // Members are destroyed in reverse order of declaration, so both services go before the fake
    // server whose address and clock the workflow service was given. Keep the server first.
    std::unique_ptr<TaskServerFake> server;
    std::unique_ptr<OrvixService> orvix;
    std::unique_ptr<LLMService> llm;
    // Ids handed back by the fake when the constructor adds the tasks. The three agents of the
    // chain keep none here, since the scenes address only its root.
    qint64 own = 0, shared = 0, disabled = 0, root = 0;

    WorkflowFixture()
    {
        TaskServerFake::useTestSecrets();
        server = std::make_unique<TaskServerFake>();
        server->useManualClock();
        // Builds on the fake's default task for group 12. The plugin data is merged key by key, so
        // defaults that are not named survive, while the other fields replace whole top-level
        // entries. A "plugin_data" entry passed in the fields would therefore overwrite the merged
        // one.
        const auto add = [&](const char *name, Json pluginData, Json fields) {
            Json task = TaskServerFake::task(QString::fromUtf8(name), 12);
            for (auto it = pluginData.begin(); it != pluginData.end(); ++it)
                task["plugin_data"][it.key()] = it.value();
            task.update(fields);
            return server->addTask(task);
        };
        // Counts as the user's own because its cus_email equals the one in account(). The two
        // steps in the prompt match the two "### Step" sections of the output.
        own = add("Daily weather report",
            Json { { "cus_email", "anna@example.org" }, { "private", true }, { "cost_last", "0.0123" },
                { "cost_total", "1.4210" } },
            Json { { "status", "completed" }, { "schedule_hint", "Every day at 08:00" },
                { "updated_at", "2025-03-01T14:05:09" }, { "last_run", "2025-03-02T08:00:03" },
                { "next_run", "2025-03-03T08:00:00" }, { "email_recipients", "ops@example.org" },
                { "output_type", "email" },
                { "prompt",
                    encodeAgentPromptSteps(
                        { SubPromptStep(QStringLiteral("Read the station values of the last day")),
                            SubPromptStep(QStringLiteral("Summarise them as a table"),
                                QStringList { "get_station_data" }) })
                        .toStdString() },
                { "output_user",
                    "### Step 1\nRead 24 values.\n### Step 2\n**Response:** | hour | °C |\n|---|---|\n| 8 | "
                    "4.1 |" } });
        // Another cus_email than the account's and no private flag. The schedule means every 30
        // minutes.
        shared = add("Frost warning", Json { { "cus_email", "ben@example.org" }, { "cus_user", "Ben" } },
            Json { { "status", "failed" }, { "schedule", "*/30 * * * *" }, { "output_type", "sftp" },
                { "last_run", "2025-03-02T07:30:00" } });
        disabled = add("Monthly archive", Json::object(),
            Json { { "enabled", false }, { "schedule", "0 2 1 * *" }, { "output_type", "files" } });
        // The agents are added before the root because the root refers to them by id. They are
        // marked as dependent, which is why the list scene waits for four workflows although seven
        // tasks exist.
        const qint64 a = add("Collect stations", Json::object(), Json { { "is_dependent", true } });
        const qint64 b = add("Check thresholds", Json::object(), Json { { "is_dependent", true } });
        const qint64 c = add("Send alerts", Json::object(), Json { { "is_dependent", true } });
        // The root links its agents in two ways: the first two as subagents in the plugin data,
        // the third as the task to run when a condition matches.
        root = add("Storm watch", Json { { "orchestration_subagent_ids", Json::array({ a, b }) } },
            Json { { "status", "running" }, { "run_task_condition_match", c }, { "schedule", "0 * * * *" } });
        // The run view scene depends on these numbers: it advances the clock by 3 seconds and
        // waits for 4 lines. Change the script and that scene together.
        server->setRunScript(root,
            { .seconds = 3,
                .logLines = { QStringLiteral("[08:00:01] Starting orchestration Storm watch"),
                    QStringLiteral(
                        "[08:00:02] Calling tool \"get_station_data\" with arguments: {\"stations\":[12,14,"
                        "19],\"hours\":24,\"fields\":[\"temperature\",\"wind_speed\",\"gusts\"]}"),
                    QStringLiteral("[08:00:03] Tool \"get_station_data\" returned: 72 rows"),
                    QStringLiteral("The gusts at station 14 exceed the threshold") } });
        server->setOutputFiles(own,
            { { QStringLiteral("report.pdf"), QByteArray(12800, 'x') },
                { QStringLiteral("values.csv"), QByteArray("hour,c\n8,4.1\n") } });
        // The address exists only once the server does. Service and server then share one clock,
        // so that both see the same time when a scene advances it.
        orvix = std::make_unique<OrvixService>(server->serverUrl());
        orvix->setClock(server->clock());
        llm = std::make_unique<LLMService>();
    }

    WorkflowListAccount account() const
    {
        // Group and email have to agree with the tasks above: 12 is the group each of them is
        // created with, and the address is that of the daily report.
        WorkflowListAccount a;
        a.hasPlugin = true;
        a.grpId = 12;
        a.email = QStringLiteral("anna@example.org");
        return a;
    }

    template <typename F> static void waitFor(F done) { ShotContext::settleUntil(done); }
};

const ShotRegistration list(QStringLiteral("workflows_list"), [](ShotContext &ctx) {
    // Each variant gets a fresh fixture and window, so that nothing a scene changes on the server
    // carries over into the next picture.
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        // Declared before the window, so the window and the screen in it are destroyed while the
        // services they refer to still exist.
        WorkflowFixture fixture;
        QWidget window;
        window.resize(v.size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *screen = new TaskSchedulerScreen(*fixture.orvix, *fixture.llm, fixture.account(), {}, &window);
        layout->addWidget(screen);
        window.show();
        screen->start();
        // Four are the own, shared and disabled workflows and the root of the chain. The loading
        // flag is checked as well, so that the picture does not show a load in progress.
        WorkflowFixture::waitFor([&] { return screen->listed().size() == 4 && !fixture.orvix->isLoading(); });
        ShotContext::settle(&window);
        ctx.save(&window, v.fileName(QStringLiteral("workflows_list")));
        // With the keyboard: the second workflow is where the keys act.
        window.activateWindow();
        // A widget receives the keyboard focus only in an active window, so setting it earlier
        // would leave the focus mark out of the picture.
        WorkflowFixture::waitFor([&] { return window.isActiveWindow(); });
        // Which of the two views is showing depends on the variant, so the visible one is asked.
        // Row 1 is the second workflow, as rows count from 0.
        if (screen->table()->isVisible()) {
            screen->table()->setFocus(Qt::TabFocusReason);
            screen->table()->setCurrentCell(1, 2);
        } else {
            // The cards are matched by task id against the second listed workflow, so their order
            // among the child widgets does not matter.
            const QList<QWidget *> cards
                = screen->cardsHost()->findChildren<QWidget *>(QStringLiteral("workflowCard"));
            for (QWidget *card : cards) {
                if (card->property("taskId").toLongLong() == screen->listed().at(1).id)
                    card->setFocus(Qt::TabFocusReason);
            }
        }
        ShotContext::settle(&window);
        ctx.save(&window, v.fileName(QStringLiteral("workflows_list_keyboard")));
    }
});

const ShotRegistration runView(QStringLiteral("workflows_run_view"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false)) {
        ctx.apply(v);
        WorkflowFixture fixture;
        QWidget window;
        window.resize(v.size);
        window.show();
        // The fixture stores this chain as running. It is set back to pending before the service
        // starts it.
        fixture.server->setTaskFields(fixture.root, Json { { "status", "pending" } });
        // The task is not awaited: the coroutine goes on while the waits below process events. The
        // clock may move only once the server reports the run as started.
        QCoro::Task<bool> run = fixture.orvix->executeTask(fixture.root);
        WorkflowFixture::waitFor([&] { return fixture.server->isRunning(fixture.root); });
        fixture.server->advance(3);
        // A child of the window but on the stack: declared after it, the dialog is destroyed first
        // and leaves its parent, so it is not deleted twice.
        TaskExecutionDialog dialog(fixture.root, QStringLiteral("Storm watch"), fixture.orvix.get(), &window);
        dialog.setPollInterval(std::chrono::milliseconds(20));
        dialog.show();
        // It polls every 20 ms and never stops changing: the lines are the
        // condition.
        WorkflowFixture::waitFor([&] { return dialog.monitor()->lines().size() >= 4; });
        ShotContext::flush();
        ctx.save(&dialog, v.fileName(QStringLiteral("workflows_run_view")));
    }
});

const ShotRegistration details(QStringLiteral("workflows_details"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        WorkflowFixture fixture;
        // Replaces any script for this task with a run of 2 seconds. Advancing by 3 below takes
        // the clock past its end.
        fixture.server->setRunScript(fixture.own, { .seconds = 2 });
        QCoro::Task<bool> run = fixture.orvix->executeTask(fixture.own);
        WorkflowFixture::waitFor([&] { return fixture.server->isRunning(fixture.own); });
        fixture.server->advance(3);
        // Read after the clock has moved, so that the list reflects the run.
        QCoro::Task<QList<TaskModel>> read = fixture.orvix->fetchTasks();
        WorkflowFixture::waitFor(
            [&] { return !fixture.orvix->tasks().isEmpty() && !fixture.orvix->isLoading(); });
        // Looked up by id, as the order of the list is not relied on. The screen gets this copy.
        TaskModel task;
        for (const TaskModel &t : fixture.orvix->tasks()) {
            if (t.id == fixture.own)
                task = t;
        }
        QWidget window;
        window.resize(v.size);
        window.show();
        const bool wide = v.size.width() >= 600;
        TaskDetailsScreen screen(task, wide, *fixture.orvix, *fixture.llm, &window);
        // Wide variants are capped at 800 and keep a margin of 40: a width of 1280 gives 800, one
        // of 700 gives 660. Below 600 the full width is used.
        screen.resize(wide ? std::min(800, v.size.width() - 40) : v.size.width(), v.size.height() - 40);
        screen.show();
        WorkflowFixture::waitFor([&] { return screen.pendingRequests() == 0; });
        ShotContext::settle(&screen);
        ctx.save(&screen, v.fileName(QStringLiteral("workflows_details")));
    }
});

// A workflow that has not run yet: its status is no failure.
const ShotRegistration detailsPending(QStringLiteral("workflows_details_pending"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false)) {
        // Skipped before the variant is applied, so the other sizes cost no fixture.
        if (v.sizeName != QLatin1String("wide"))
            continue;
        ctx.apply(v);
        WorkflowFixture fixture;
        QCoro::Task<QList<TaskModel>> read = fixture.orvix->fetchTasks();
        WorkflowFixture::waitFor(
            [&] { return !fixture.orvix->tasks().isEmpty() && !fixture.orvix->isLoading(); });
        TaskModel task;
        for (const TaskModel &t : fixture.orvix->tasks()) {
            if (t.id == fixture.own)
                task = t;
        }
        // Changes only the local copy. The server still holds the task as completed, so reading it
        // again would bring that status back.
        task.status = QStringLiteral("pending");
        QWidget window;
        window.resize(v.size);
        window.show();
        TaskDetailsScreen screen(task, true, *fixture.orvix, *fixture.llm, &window);
        screen.resize(std::min(800, v.size.width() - 40), v.size.height() - 40);
        screen.show();
        WorkflowFixture::waitFor([&] { return screen.pendingRequests() == 0; });
        ShotContext::settle(&screen);
        // The last run's status in view.
        auto *area = screen.findChild<QScrollArea *>();
        // The tile is found by its "label" property, which has to read "Status" exactly. The
        // margin of 120 keeps some of the surroundings above and below it in view.
        for (QLabel *tile : screen.findChildren<QLabel *>(QStringLiteral("statTile"))) {
            if (area && tile->property("label").toString() == QLatin1String("Status"))
                area->ensureWidgetVisible(tile, 0, 120);
        }
        // Settled a second time because scrolling moves the content after the first.
        ShotContext::settle(&screen);
        ctx.save(&screen, v.fileName(QStringLiteral("workflows_details_pending")));
    }
});

} // namespace

#endif
