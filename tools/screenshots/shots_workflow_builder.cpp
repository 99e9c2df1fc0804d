// The visual workflow builder: a four-agent workflow across (wide) and top to
// bottom (narrow), the run with its execution log, and the builder's dialogs.
#include "shot_registry.h"
#include "shot_support.h"

#include "ui/workflows/visual_builder_screen.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGraphicsProxyWidget>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Builds a workflow of four tasks as JSON, serves it from a task server and pictures the builder
// that reads it through an OrvixService. builderTask writes the fields the tasks share;
// builderTasks adds the links between them and a finished or a running state. BuilderHost reads
// the list before it makes the screen, then shows and settles it. The registrations each start one
// server for their whole loop and make a new host per variant, so the server outlives the hosts
// that talk to it.
Json builderTask(qint64 id, const char *name, const char *prompt)
{
    Json t = Json::object();
    t["id"] = id;
    t["name"] = name;
    t["prompt"] = prompt;
    t["schedule"] = "";
    t["plugin_name"] = "palvane";
    t["output_type"] = "none";
    t["status"] = "pending";
    t["enabled"] = true;
    t["is_dependent"] = id != 1;
    return t;
}

// Root "Daily Weather Report" -> Station Collector -> Rain Alert when it
// rained, else Dry Day Summary. running: the collector is at work and the
// root has written its output.
QByteArray builderTasks(bool running)
{
    Json root = builderTask(1, "Daily Weather Report",
        "List every station of the group++#++Read yesterday's measurements++#++Write a short overview");
    root["schedule"] = "0 7 * * 1-5";
    // The list holds the root's own id 1 as well as the ids of its three agents. These numbers
    // must stay in step with the ids given to builderTask.
    root["plugin_data"] = Json { { "orchestration_subagent_ids", Json::array({ 1, 2, 3, 4 }) } };
    root["run_task_condition_match"] = 2;
    root["status"] = "completed";
    Json collector = builderTask(
        2, "Station Collector", "Collect rain and temperature of each station for yesterday@@TOOLS@@[ALL]");
    // The fork of the workflow: a station with 7.4 mm meets the condition and leads to task 3, one
    // with 2 mm does not and leads to task 4.
    collector["run_task_condition"] = "rain_mm > 5";
    collector["run_task_condition_match"] = 3;
    collector["run_task_condition_not_match"] = 4;
    collector["task_result_expression"] = "$.stations[*].rain_mm";
    collector["plugin_data"] = Json { { "run_task_condition_not_match_desc", "dry day" } };
    collector["llm_provider"] = "openaiCompatible";
    collector["llm_model"] = "gpt-4o-mini";
    collector["status"] = "completed";
    Json alert = builderTask(3, "Rain Alert", "Warn the operators about heavy rain");
    alert["output_type"] = "email";
    alert["email_recipients"] = "ops@example.org";
    alert["email_subject"] = "Heavy rain";
    Json summary = builderTask(4, "Dry Day Summary", "Summarise the dry day for the archive");
    summary["output_type"] = "sftp";
    summary["plugin_data"] = Json { { "sftp",
        { { "server", "sftp.example.org" }, { "username", "reports" }, { "directory", "/weather" } } } };
    // The dialog shots open the error dialog for task 4, so the finished list needs a failed task
    // with an error text.
    summary["status"] = "failed";
    summary["errors"] = "SFTP upload failed: connection refused (sftp.example.org:22)";
    // The running state is written over the finished one, so whatever no longer fits has to be
    // changed back: task 4 returns to pending and loses its error text. Task 3 is pending in both
    // states.
    if (running) {
        root["output_raw"] = "[07:00:02] Starting orchestration\n"
                             "The group has 4 active stations.\n"
                             "get_stations: {\"group\": 12}\n"
                             "[07:00:04] ✓ tool get_stations result: [{\"id\":\"st-101\",\"name\":\"Hill "
                             "Farm\"},{\"id\":\"st-102\",\"name\":\"Lake Side\"}]\n"
                             "Checking chain condition for the next agent\n"
                             "Task completed";
        collector["status"] = "running";
        collector["output_raw"] = "Reading measurements of 4 stations\n"
                                  "Error reading st-104: sensor offline\n"
                                  "🤖 Rain at Hill Farm: 7.4 mm";
        summary["status"] = "pending";
        summary.erase("errors");
    }
    // The tasks go into the list as they stand here, so changes to them belong above this line.
    return JsonUtil::dump(Json { { "tasks", Json::array({ root, collector, alert, summary }) } });
}

// Carries just the id and name of the root. Both match task 1 of builderTasks; change them
// together.
TaskModel rootStub()
{
    TaskModel root;
    root.id = 1;
    root.name = QStringLiteral("Daily Weather Report");
    return root;
}

// A service that has read the fixture list.
OrvixService &loaded(OrvixService &service)
{
    // The callback drops the list it is given, because the result is read from service.tasks()
    // afterwards.
    QCoro::connect(service.fetchTasks(), &service, [](const QList<TaskModel> &) {});
    // Not loading is not enough to go on: the list must also have tasks in it, so a service that
    // has not begun to read does not count as ready.
    ShotContext::settleUntil([&] { return !service.isLoading() && !service.tasks().isEmpty(); });
    return service;
}

// The builder of the fixture workflow, shown at a size over a service that
// has read the list; setUp runs before it is shown.
struct BuilderHost {
    // loaded(service) runs while the screen's arguments are worked out, so the list has been read
    // before the screen's constructor starts. It returns the same service, not a copy.
    BuilderHost(
        const QString &serverUrl, QSize size, const std::function<void(VisualBuilderScreen &)> &setUp = {})
        : service(serverUrl)
        , screen(loaded(service), rootStub(), {})
    {
        // Callers without a setUp pass an empty function, and calling that would throw.
        if (setUp)
            setUp(screen);
        screen.setAutoFillBackground(true);
        screen.resize(size);
        screen.show();
        ShotContext::settle(&screen, 10000, ShotContext::Motion::ongoing);
    }
    // Must stay declared before screen: members are built in this order, and the screen is given
    // this service. In reverse order, the screen is also destroyed first.
    OrvixService service;
    VisualBuilderScreen screen;
};

const ShotRegistration builder(QStringLiteral("workflow_builder"), [](ShotContext &ctx) {
    ShotSupport::FixtureTaskServer server(builderTasks(false));
    QList<ShotVariant> variants = ctx.variants(false, QSize(1400, 860), QSize(560, 1000));
    // The page as the window shows it on an 800 x 600 screen (framed by the
    // window manager): just under the width that draws across.
    for (bool dark : { false, true })
        variants.append({ dark, QStringLiteral("800x600"), QSize(798, 530), QStringLiteral("en") });
    // The list is not const, so std::as_const keeps the loop from detaching it.
    for (const ShotVariant &v : std::as_const(variants)) {
        ctx.apply(v);
        // Null for the other sizes, which the code below takes to mean an ordinary variant.
        // Without a small screen just the 800x600 variants fail; the rest are still pictured.
        QScreen *small = v.sizeName == QLatin1String("800x600") ? ShotSupport::smallScreen() : nullptr;
        if (v.sizeName == QLatin1String("800x600") && !small) {
            ctx.fail(QStringLiteral("the platform has no 800x600 screen"));
            continue;
        }
        // Placing the screen in setUp puts it on the small display before it is first shown, so
        // that it does not open on another display and move.
        BuilderHost host(server.url(), v.size, [small](VisualBuilderScreen &screen) {
            if (!small)
                return;
            screen.setScreen(small);
            screen.move(small->availableGeometry().topLeft());
        });
        VisualBuilderScreen &screen = host.screen;
        // A card is a widget inside the graphics scene. The scene knows it by the proxy of its
        // top-level widget, hence the step through window() before the proxy is asked for. This
        // branch comes first, so the 800x600 page is not zoomed even when it is vertical.
        if (small) {
            // The orchestrator and the card under it, where a card moved
            // "into the screen" covered the "Add Agent" button.
            if (QWidget *card = screen.orchestratorCard())
                screen.view()->ensureVisible(card->window()->graphicsProxyWidget(), 0, 16);
        } else if (screen.isVertical()) {
            screen.view()->zoomBy(0.8);
        }
        ShotContext::settle(&screen);
        ctx.save(&screen, v.fileName(QStringLiteral("workflow_builder")));
    }
});

const ShotRegistration builderRun(QStringLiteral("workflow_builder_run"), [](ShotContext &ctx) {
    ShotSupport::FixtureTaskServer server(builderTasks(true));
    for (const ShotVariant &v : ctx.variants(true, QSize(1400, 860))) {
        // Variants of other sizes are passed over before anything is built for them.
        if (v.sizeName != QLatin1String("wide"))
            continue;
        ctx.apply(v);
        // An hour between polls keeps a new fetch from changing the page while it is pictured. It
        // is set in setUp because BuilderHost shows the screen straight after.
        BuilderHost host(
            server.url(), v.size, [](VisualBuilderScreen &screen) { screen.setPollInterval(1h); });
        VisualBuilderScreen &screen = host.screen;
        // This switches the log over, so it counts on the log being closed in a new screen.
        screen.toggleLog();
        ShotContext::settle(&screen, 10000, ShotContext::Motion::ongoing);
        ctx.save(&screen, v.fileName(QStringLiteral("workflow_builder_run")));
    }
});

// Each dialog of the builder over the screen.
const ShotRegistration builderDialogs(QStringLiteral("workflow_builder_dialogs"), [](ShotContext &ctx) {
    ShotSupport::FixtureTaskServer server(builderTasks(false));
    for (const ShotVariant &v : ctx.variants(false, QSize(1100, 760))) {
        if (v.sizeName != QLatin1String("wide"))
            continue;
        ctx.apply(v);
        BuilderHost host(server.url(), v.size);
        VisualBuilderScreen &screen = host.screen;
        // Returns a copy, or a default TaskModel when no task has the id. The ids used below, 1, 3
        // and 4, are all in the fixture list.
        const auto taskWith = [&](qint64 id) {
            for (const TaskModel &t : host.service.tasks()) {
                if (t.id == id)
                    return t;
            }
            return TaskModel();
        };
        // Pictures the dialog that the call before it opened, found by object name, and closes it
        // again. The wait may end without a dialog, so it is looked up once more and checked; a
        // missing one is reported and the remaining dialogs still get their turn.
        const auto grab = [&](const char *objectName, const QString &shot) {
            ShotContext::settleUntil([&] {
                return ShotSupport::visibleDialog(&screen, QString::fromLatin1(objectName)) != nullptr;
            });
            QDialog *shown = ShotSupport::visibleDialog(&screen, QString::fromLatin1(objectName));
            if (!shown) {
                ctx.fail(shot + QStringLiteral(": its dialog did not show"));
                return;
            }
            ctx.save(shown, v.fileName(shot));
            // Closing it matters for the next lookup: two shots in a row use the name
            // outputChannelDialog, and the second would otherwise find the first one's dialog.
            shown->reject();
            ShotContext::settle(&screen);
        };
        screen.showPromptsDialog(taskWith(1));
        grab("agentInstructionsDialog", QStringLiteral("workflow_builder_prompts_dialog"));
        screen.showOutputChannelDialog(taskWith(3));
        grab("outputChannelDialog", QStringLiteral("workflow_builder_email_channel_dialog"));
        // The same dialog as before, now for the task with SFTP output in place of the one with
        // e-mail.
        screen.showOutputChannelDialog(taskWith(4));
        grab("outputChannelDialog", QStringLiteral("workflow_builder_sftp_channel_dialog"));
        screen.showErrorDialog(taskWith(4));
        grab("agentErrorDialog", QStringLiteral("workflow_builder_error_dialog"));
        // The text is passed in directly because the tasks served here have no output; it repeats
        // a line of the running root's log.
        screen.showFullResultDialog(
            QStringLiteral("[07:00:04] ✓ tool get_stations result: [{\"id\":\"st-101\",\"name\":\"Hill "
                           "Farm\"},{\"id\":\"st-102\",\"name\":\"Lake Side\"}]"));
        grab("fullResultDialog", QStringLiteral("workflow_builder_full_result_dialog"));
        screen.addDisconnectedButton()->click();
        ShotContext::settle(&screen);
        grab("addAgentDialog", QStringLiteral("workflow_builder_add_agent_dialog"));
    }
});

} // namespace
