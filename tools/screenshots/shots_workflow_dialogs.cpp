// The cron field's schedule picker, the agent steps dialog and the Load
// Workflow dialog over a task server on loopback that serves fixture tasks.
#include "shot_registry.h"

#include "core/app_localizations.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "core/json.h"
#include "core/palvaneai_config.h"
#include "records/sub_prompt_types.h"
#include "ui/app_shell.h"
#include "ui/workflows/custom_cron_field.h"
#include "ui/workflows/load_prompt_template_dialog.h"
#include "ui/workflows/multi_step_task_dialog.h"
#include "workflows/orvix_service.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Serves a list of five JSON tasks to an OrvixService and pictures the workflow dialogs over a
// window that DialogHost owns. fixtureTask parses extra first and writes the shared fields over
// it, so extra can bring its own plugin_data or is_dependent but cannot change the schedule or the
// output type. Each registration applies the variant, makes a DialogHost, opens its dialog and
// saves the picture once things have settled. The dialogs have the host's window as parent, so
// they are declared after the host and go before it.
Json fixtureTask(qint64 id, const char *name, const char *prompt, const char *extra = "{}")
{
    Json t = JsonUtil::parse(QByteArray(extra));
    t["id"] = id;
    t["name"] = name;
    t["prompt"] = prompt;
    t["schedule"] = "0 8 * * *";
    t["plugin_name"] = "palvane";
    if (!t.contains("plugin_data"))
        t["plugin_data"] = Json::object();
    t["plugin_data"]["cus_email"] = "me@example.org";
    t["output_type"] = "email";
    t["status"] = "pending";
    t["enabled"] = true;
    if (!t.contains("is_dependent"))
        t["is_dependent"] = false;
    return t;
}

QByteArray fixtureTasks()
{
    Json tasks = Json::array();
    tasks.push_back(fixtureTask(1, "Daily weather report",
        "Collect yesterday's measurements of every station\n++#++\nWrite a short summary with a table"));
    // Task 2 names task 3 as its agent, and task 3 is marked dependent to match; the two belong
    // together.
    tasks.push_back(fixtureTask(2, "Rain alert", "Check the last hour of rain at each station",
        R"({"plugin_data":{"orchestration_subagent_ids":[3]}})"));
    tasks.push_back(fixtureTask(
        3, "Notifier", "Mail the team when a station measured more than 20 mm", R"({"is_dependent":true})"));
    tasks.push_back(fixtureTask(4, "Station health", "List stations that sent no data today"));
    // Has the same name as task 1 on purpose of the fixture's ids: the two differ by id and
    // prompt, and the load dialog's shot selects this one by its id, 5.
    tasks.push_back(fixtureTask(5, "Daily weather report", "Chart the temperature of the week"));
    Json list = Json::object();
    list["tasks"] = tasks;
    return JsonUtil::dump(list);
}

// The address equals the cus_email that fixtureTask writes into each task.
const WorkflowAccount kAccount { QStringLiteral("me@example.org"), false };

// The window in the variant's theme, language and size, shown, with the
// fixture task server and a service talking to it. Made after ctx.apply(v).
struct DialogHost {
    explicit DialogHost(const ShotVariant &v)
        : fixture(false)
        , orvix(server.url())
    {
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        fixture.window->show();
    }
    QWidget *window() const { return fixture.window.get(); }
    ShotSupport::AppFixture fixture;
    // Must stay between fixture and orvix: members are built in the order of declaration, and the
    // constructor takes server.url() to build orvix.
    ShotSupport::FixtureTaskServer server { fixtureTasks() };
    OrvixService orvix;
};

const ShotRegistration cronPicker(QStringLiteral("cron_picker"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        DialogHost host(v);
        // Labelled as the orchestration editor labels it, in the variant's language.
        const QString label = AppLocalizations::forLocale(QLocale(v.language)).scheduleCron();
        // The window is its parent and deletes it when the host goes.
        auto *field = new CustomCronField(host.window());
        field->setLabel(label);
        // Half past six on Mondays and Fridays. It is set before the picker opens, so the picker
        // has a weekly schedule to start from.
        field->setCron(QStringLiteral("30 6 * * 1,5"));
        field->openPicker();
        CronPickerDialog *picker = field->picker();
        picker->sectionButton(CronSchedule::Kind::Weekly)->click();
        ShotContext::settle(picker);
        // The fit comes after a first settle, when the section just clicked has been laid out, and
        // needs a second one before the picture.
        picker->fitToWindow();
        ShotContext::settle(picker);
        ctx.save(picker, v.fileName(QStringLiteral("cron_picker")));
        picker->reject();

        // The field itself, holding a schedule the picker keeps as written.
        QWidget fieldHost;
        fieldHost.resize(std::min(v.size.width(), 520), 90);
        auto *layout = new QVBoxLayout(&fieldHost);
        auto *custom = new CustomCronField(&fieldHost);
        custom->setLabel(label);
        // Noon on each day of June: a schedule limited by month.
        custom->setCron(QStringLiteral("0 12 * 6 *"));
        layout->addWidget(custom);
        fieldHost.show();
        ShotContext::settle(&fieldHost);
        ctx.save(&fieldHost, v.fileName(QStringLiteral("cron_field_custom")));
    }
});

const ShotRegistration stepsDialog(QStringLiteral("agent_steps_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        DialogHost host(v);
        MultiStepTaskDialog::Args args;
        args.initialText = QStringLiteral("Collect yesterday's measurements of every station\nFind the three "
                                          "wettest stations\nWrite a short summary with a table");
        args.initialName = QStringLiteral("Daily weather report");
        // args is moved into the dialog and must not be used after this.
        MultiStepTaskDialog dialog(host.orvix, kAccount, nullptr, std::move(args), host.window());
        dialog.show();
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("agent_steps_dialog")));
    }
});

const ShotRegistration loadDialog(QStringLiteral("load_workflow_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        DialogHost host(v);
        LoadPromptTemplateDialog dialog(host.orvix, kAccount, nullptr, {}, host.window());
        dialog.show();
        // The tasks arrive from the server after the dialog is shown. Selecting before they are
        // loaded would find no task 5 to select.
        ShotContext::settleUntil([&] { return !dialog.isLoading(); });
        dialog.select(5);
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("load_workflow_dialog")));
    }
});

} // namespace
