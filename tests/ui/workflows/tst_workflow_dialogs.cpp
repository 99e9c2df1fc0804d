/*
 * Exercises the agent steps dialog and the Load Workflow dialog against a fake task server reached
 * through a real service object. Each test seeds tasks, opens a dialog parented to a shared
 * window, drives it through its buttons and fields, then checks the requests the server recorded,
 * the snack bar text and the callbacks collected in members. A save or delete that stops at a
 * question runs as a started task while the test answers the question and then finishes the task.
 * Seeding has to come before the service fetches its list, because the dialogs judge names and
 * ownership by what that fetch brought.
 */
#include "common/coro_test.h"
#include "common/icon_test.h"
#include "common/json_compare.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "records/sub_prompt_types.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/load_prompt_template_dialog.h"
#include "ui/workflows/multi_step_task_dialog.h"
#include "workflows/orvix_service.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <source_location>

namespace {

// Shared by the service and the seeded tasks; it comes back as "grpId":12 in the expected request
// bodies.
const qint64 kGroup = 12;
const WorkflowAccount kMe { QStringLiteral("me@example.org"), false };

// One call of the load dialog's callback. The fields stand in the callback's argument order,
// because loadDialog() fills the record by position.
struct LoadCall {
    QString prompt;
    bool isMultiStep = false;
    QString name;
    bool isSystemPrompt = false;
};

// Builds a multi-step prompt with the program's own serializer, so that expected bodies use the
// same step separator as the dialog under test.
QString steps(std::initializer_list<const char *> texts)
{
    QList<SubPromptStep> list;
    for (const char *text : texts)
        list.append(SubPromptStep(QString::fromUtf8(text)));
    return serializeSubPromptSteps(list);
}

// The dialog's pending question, answered with the given button.
QDialog *shownDialog(QWidget *owner, const char *dialogName)
{
    // The search covers nested children too. The visibility test keeps out a dialog that has been
    // closed but still exists until its deferred deletion runs.
    auto *dialog = owner->findChild<QDialog *>(QString::fromLatin1(dialogName));
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// A null dialog gives false, so a caller can pass on the result of a failed wait and let its own
// check report it. The named button must exist in the dialog, since it is used without a test.
bool click(QDialog *dialog, const char *buttonName)
{
    if (!dialog)
        return false;
    dialog->findChild<QPushButton *>(QString::fromLatin1(buttonName))->click();
    return true;
}

// Clicks the button of the owner's dialog once it shows.
bool answer(QWidget *owner, const char *dialogName, const char *buttonName)
{
    QDialog *dialog = nullptr;
    // The condition stores the dialog as it tests for it, so after a successful wait the pointer
    // is already set. The wait keeps the event loop running, which the dialog needs in order to
    // appear.
    if (!QTest::qWaitFor([&] { return (dialog = shownDialog(owner, dialogName)) != nullptr; }))
        return false;
    return click(dialog, buttonName);
}

// The owner's dialog that the task waits on, once it shows; none when the
// task ends without it.
QDialog *shownWhile(QWidget *owner, const char *dialogName, const StartedTask<> &task,
    std::source_location where = std::source_location::current())
{
    QDialog *dialog = nullptr;
    // Watching the task as well ends the wait at once when the task finishes without asking; the
    // pointer is then still null. The caller's source location is handed on so that it names the
    // test's line and not this helper.
    waitUntil([&] { return (dialog = shownDialog(owner, dialogName)) != nullptr || task.isDone(); }, where);
    return dialog;
}

// For a question raised by a task the test itself started. It gives false when that task ends
// without showing the dialog.
bool answer(QWidget *owner, const char *dialogName, const char *buttonName, const StartedTask<> &task,
    std::source_location where = std::source_location::current())
{
    return click(shownWhile(owner, dialogName, task, where), buttonName);
}

} // namespace

// Qt Test uses one object for all the slots and calls init() and cleanup() around each of them, so
// the members carry over from test to test unless they are reset there.
class TestWorkflowDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    // The agent steps dialog.
    void saveCreatesOnceThenUpdates();
    void overwritingAnOwnedTaskAsksFirst();
    void tasksWithAgentsAreRefused();
    void applyAndItsRefusal();
    // The Load Workflow dialog.
    void listsCompiledRootsAndLoadsById();
    void editsThroughTheStepsDialog();
    void deletesTheWholeChain();

private:
    // Makes the service know the tasks seeded so far; tasks added afterwards stay unknown to it
    // until the next fetch.
    void loadTasks();
    std::unique_ptr<MultiStepTaskDialog> stepsDialog(
        const QString &text, std::optional<QString> name = std::nullopt);
    std::unique_ptr<LoadPromptTemplateDialog> loadDialog();

    // The order matters for destruction, which runs backwards: the window goes first, then the
    // service the dialogs refer to, then the server that service talks to.
    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_orvix;
    std::unique_ptr<QWidget> m_window;
    // Texts handed to the steps dialog's apply callback, in the order of the calls.
    QStringList m_applied;
    // Counts calls of the steps dialog's cancel callback.
    int m_cancelled = 0;
    // Collected by the callback that loadDialog() installs; still empty as long as nothing was
    // loaded.
    QList<LoadCall> m_loads;
};

void TestWorkflowDialogs::init()
{
    // A fresh store for each test keeps preferences written by one test out of the next.
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    TaskServerFake::useTestSecrets();
    m_server = std::make_unique<TaskServerFake>();
    // The server has to exist by now, as the service is given its address.
    m_orvix = std::make_unique<OrvixService>(m_server->serverUrl());
    m_orvix->setGrpId(kGroup);
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 760);
    m_window->show();
    // These three are plain members of the one test object, so without the reset an earlier test's
    // calls would be counted here.
    m_applied.clear();
    m_cancelled = 0;
    m_loads.clear();
    appLogger().setConsoleOutput(false);
}

void TestWorkflowDialogs::cleanup()
{
    // Users go before what they use: widgets that refer to the service, then the service, then the
    // server.
    m_window.reset();
    m_orvix.reset();
    m_server.reset();
    PalvaneAIConfig::clearOverrides();
}

// A failed check leaves this helper and not the calling test: the failure is recorded, and the
// test runs on with an unfilled list.
void TestWorkflowDialogs::loadTasks() { QVERIFY(runTask(m_orvix->fetchTasks()).has_value()); }

// Opens the steps dialog with callbacks that record into m_applied and m_cancelled. The window is
// its parent, but the returned pointer owns it; a test's local pointer is gone before cleanup()
// deletes the window.
std::unique_ptr<MultiStepTaskDialog> TestWorkflowDialogs::stepsDialog(
    const QString &text, std::optional<QString> name)
{
    MultiStepTaskDialog::Args args;
    args.initialText = text;
    args.initialName = std::move(name);
    args.onApply = [this](const QString &applied) { m_applied << applied; };
    args.onCancel = [this] { ++m_cancelled; };
    auto dialog
        = std::make_unique<MultiStepTaskDialog>(*m_orvix, kMe, nullptr, std::move(args), m_window.get());
    dialog->show();
    return dialog;
}

// Opens the Load Workflow dialog with a callback that appends to m_loads. Loading of the list goes
// on after the return, so tests wait for isLoading() to turn false before they look at rows.
std::unique_ptr<LoadPromptTemplateDialog> TestWorkflowDialogs::loadDialog()
{
    auto dialog = std::make_unique<LoadPromptTemplateDialog>(
        *m_orvix, kMe, nullptr,
        [this](const QString &prompt, bool isMultiStep, const QString &name, bool isSystemPrompt) {
            m_loads.append({ prompt, isMultiStep, name, isSystemPrompt });
        },
        m_window.get());
    dialog->show();
    return dialog;
}

void TestWorkflowDialogs::saveCreatesOnceThenUpdates()
{
    m_server->useManualClock(); // fixed created_at and updated_at
    loadTasks();
    auto dialog = stepsDialog(QStringLiteral("Fetch the weather\n\nWrite a summary"));
    // The blank line in the plain initial text is taken as a step break, which gives two steps.
    QCOMPARE(parseSubPromptSteps(dialog->stepText()).size(), 2);
    // The surrounding blanks must be gone in the request body and in the message: both expect
    // "Morning report".
    dialog->nameField()->setText(QStringLiteral("  Morning report "));
    QVERIFY(runTask(dialog->_saveAsWorkflow()));

    const QList<RecordedRequest> posts = m_server->apiRequestsTo("/tasks");
    // The filter matches parts of a string, so a request such as "POST /tasks/1/execute" would be
    // counted too. One match therefore also shows that saving did not start a run.
    QCOMPARE(m_server->apiRequests().filter(QStringLiteral("POST /tasks")).size(), 1);
    // The whole body is compared, so a field too many or too few fails the test as well. STEPS is
    // only a placeholder, replaced below by the serialized steps.
    Json expected = JsonUtil::parse(QByteArray(
        R"({"name":"Morning report","prompt":"STEPS","schedule":"*/15 * * * *",)"
        R"("plugin_name":"palvane","plugin_data":{"grpId":12},"output_type":"email","email_on_demand":false,)"
        R"("output_add_execution_log":true,"output_zip_files":true,"status":"pending","enabled":false,)"
        R"("execute_after_created":false,"llm_provider":null,"llm_model":null,"llm_api_key":null,"llm_host":null,)"
        R"("is_dependent":false,"run_task_condition":null,"run_task_condition_match":null,)"
        R"("run_task_condition_not_match":null})"));
    expected["prompt"] = steps({ "Fetch the weather", "Write a summary" }).toStdString();
    QCOMPARE_JSON(JsonUtil::parse(m_server->apiRequestsTo("/tasks").last().body), expected);
    QCOMPARE(SnackBar::current(dialog.get())->text(),
        QStringLiteral("Workflow \"Morning report\" saved successfully to server"));
    // The task just created is the last id the server lists; the update must go to that one.
    const qint64 id = m_server->taskIds().last();

    // The same steps again: the created task is updated, without a question.
    dialog->promptController()->setText(steps({ "Fetch the weather", "Write a short summary" }));
    QVERIFY(runTask(dialog->_saveAsWorkflow()));
    // Still the one POST from the first save: the second save must not create a twin of the same
    // name.
    QCOMPARE(m_server->apiRequests().filter(QStringLiteral("POST /tasks")).size(), 1);
    const QList<RecordedRequest> puts
        = m_server->apiRequestsTo(QByteArray("/tasks/") + QByteArray::number(id));
    QCOMPARE(puts.size(), 1);
    // The created task as the server holds it, with only the prompt changed.
    Json updated = JsonUtil::parse(QByteArray(
        R"({"id":0,"name":"Morning report","prompt":"STEPS",)"
        R"("schedule":"*/15 * * * *","plugin_name":"palvane","plugin_data":{"grpId":12},"output_type":"email",)"
        R"("email_on_demand":false,"output_add_execution_log":true,"output_zip_files":true,"status":"pending",)"
        R"("enabled":false,"execute_after_created":false,"created_at":"2025-03-01T12:00:00Z",)"
        R"("updated_at":"2025-03-01T12:00:00Z","llm_provider":null,"llm_model":null,"llm_api_key":null,)"
        R"("llm_host":null,"is_dependent":false,"run_task_condition":null,"run_task_condition_match":null,)"
        R"("run_task_condition_not_match":null})"));
    updated["id"] = id;
    updated["prompt"] = steps({ "Fetch the weather", "Write a short summary" }).toStdString();
    QCOMPARE_JSON(JsonUtil::parse(puts.last().body), updated);
    // The search finds hidden dialogs as well, so this shows that no question is left over in any
    // state.
    QVERIFY(!dialog->findChild<QDialog *>(QStringLiteral("confirmDialog")));
    QVERIFY(!dialog->isSaving());
}

void TestWorkflowDialogs::overwritingAnOwnedTaskAsksFirst()
{
    Json owned = TaskServerFake::task(QStringLiteral("daily digest"), kGroup);
    // The same address as kMe, which makes the task the user's own and leads to the question
    // instead of a new task.
    owned["plugin_data"]["cus_email"] = "me@example.org";
    owned["email_recipients"] = "team@example.org";
    owned["email_subject"] = "Digest";
    // Differs from what a newly created workflow gets, as do the recipients, the model and the
    // condition around it. An update that rebuilt the body from defaults would be caught by the
    // comparison below.
    owned["output_zip_files"] = false;
    owned["llm_provider"] = "openai";
    owned["llm_model"] = "gpt-4o";
    owned["run_task_condition"] = "has news";
    const qint64 id = m_server->addTask(owned);
    Json theirs = TaskServerFake::task(QStringLiteral("Their digest"), kGroup);
    theirs["plugin_data"]["cus_email"] = "other@example.org";
    m_server->addTask(theirs);
    loadTasks();
    // Matches the stored "daily digest" only when blanks around the name and upper and lower case
    // are ignored.
    auto dialog = stepsDialog(steps({ "Read the news" }), QStringLiteral(" DAILY Digest"));
    // With id 3, for instance, this is "PUT /tasks/3", the form in which the server lists its
    // requests.
    const QString putPath = QStringLiteral("PUT /tasks/%1").arg(id);

    // Declined: nothing is written.
    {
        // The save runs up to its question and waits there. The answer lets it continue, and
        // finish() waits for its end, so the counts below are final.
        StartedTask<> save(dialog->_saveAsWorkflow());
        QVERIFY(answer(dialog.get(), "confirmDialog", "confirmCancel", save));
        QVERIFY(save.finish());
    }
    QCOMPARE(m_server->apiRequests().filter(putPath).size(), 0);
    QVERIFY(!dialog->isSaving());

    // Confirmed: only the prompt changes; the stored name stays.
    {
        StartedTask<> save(dialog->_saveAsWorkflow());
        QVERIFY(answer(dialog.get(), "confirmDialog", "confirmAccept", save));
        QVERIFY(save.finish());
    }
    QCOMPARE(m_server->apiRequests().filter(putPath).size(), 1);
    Json expected = JsonUtil::parse(QByteArray(
        R"({"id":0,"name":"daily digest","prompt":"STEPS",)"
        R"("schedule":"0 8 * * *","plugin_name":"palvane","plugin_data":{"grpId":12,"cus_email":"me@example.org"},)"
        R"("output_type":"email","email_recipients":"team@example.org","email_subject":"Digest",)"
        R"("email_on_demand":false,"output_add_execution_log":true,"output_zip_files":false,"status":"pending",)"
        R"("enabled":true,"execute_after_created":false,"llm_provider":"openai","llm_model":"gpt-4o",)"
        R"("llm_api_key":null,"llm_host":null,"is_dependent":false,"run_task_condition":"has news",)"
        R"("run_task_condition_match":null,"run_task_condition_not_match":null})"));
    // The id is known only at run time, so the literal's 0 is replaced.
    expected["id"] = id;
    expected["prompt"] = steps({ "Read the news" }).toStdString();
    QCOMPARE_JSON(
        JsonUtil::parse(m_server->apiRequestsTo(QByteArray("/tasks/") + QByteArray::number(id)).last().body),
        expected);

    // Another user's task of that name is left alone: a new one is made.
    dialog->nameField()->setText(QStringLiteral("their digest"));
    QVERIFY(runTask(dialog->_saveAsWorkflow()));
    QCOMPARE(m_server->apiRequests().filter(QStringLiteral("POST /tasks")).size(), 1);
}

void TestWorkflowDialogs::tasksWithAgentsAreRefused()
{
    Json agent = TaskServerFake::task(QStringLiteral("Collector"), kGroup);
    // Marks the task as an agent of some other workflow, which is the second reason for a refusal
    // below.
    agent["is_dependent"] = true;
    const qint64 agentId = m_server->addTask(agent);
    Json root = TaskServerFake::task(QStringLiteral("Weather chain"), kGroup);
    // The id is written as text here, while listsCompiledRootsAndLoadsById() writes it as a
    // number: links in either form have to be understood.
    root["plugin_data"]["orchestration_subagent_ids"] = Json::array({ std::to_string(agentId) });
    m_server->addTask(root);
    loadTasks();
    auto dialog = stepsDialog(steps({ "One step" }));
    // Counted after the list was fetched, so any request made by a refused save would change the
    // number.
    const int before = m_server->apiRequests().size();

    // Each name with a part of the refusal expected for it. The first is in lower case, although
    // the stored name is "Weather chain".
    const QList<std::pair<QString, QString>> cases {
        { QStringLiteral("weather chain"), QStringLiteral("is a workflow with agents") },
        { QStringLiteral("Collector"), QStringLiteral("is an agent of another workflow") },
    };
    for (const auto &[name, text] : cases) {
        dialog->nameField()->setText(name);
        StartedTask<> save(dialog->_saveAsWorkflow());
        QDialog *alert = shownWhile(dialog.get(), "alertDialog", save);
        QVERIFY2(alert, qPrintable(name));
        // Read before the click, because the label goes away with the alert, and compared after
        // it, so that a wrong text does not leave the save waiting for an answer.
        const QString said = alert->findChild<QLabel *>(QStringLiteral("dialogText"))->text();
        alert->findChild<QPushButton *>(QStringLiteral("alertOk"))->click();
        QVERIFY2(said.contains(text), qPrintable(name));
        QVERIFY(save.finish());
        // The old alert must really be gone before the next round: the search by name could
        // otherwise return it, hidden, in place of the new one.
        QTRY_VERIFY(!dialog->findChild<QDialog *>(QStringLiteral("alertDialog")));
        QVERIFY(!dialog->isSaving());
    }
    // Both refusals are decided from the list already fetched, without asking the server.
    QCOMPARE(m_server->apiRequests().size(), before);
}

void TestWorkflowDialogs::applyAndItsRefusal()
{
    // Blanks and line breaks alone count as no step at all.
    auto dialog = stepsDialog(QStringLiteral("   \n  "));
    QCOMPARE(dialog->infoLabel()->text(),
        QStringLiteral(
            "Each step is processed sequentially. Connect MCP servers to enable per-step tool selection."));
    dialog->applyButton()->click();
    QVERIFY(m_applied.isEmpty());
    QCOMPARE(SnackBar::current(dialog.get())->text(), QStringLiteral("Please enter at least one step"));
    dialog->nameField()->setText(QStringLiteral("Name"));
    // With a name filled in, the missing steps are the one thing left that can stop the save; it
    // finishes without a request.
    QVERIFY(runTask(dialog->_saveAsWorkflow()));
    QVERIFY(m_server->apiRequests().filter(QStringLiteral("/tasks")).isEmpty());

    dialog->promptController()->setText(QStringLiteral("  Do the thing  "));
    dialog->applyButton()->click();
    // The text reaches the callback without the blanks around it.
    QCOMPARE(m_applied, QStringList { QStringLiteral("Do the thing") });
    dialog->cancelButton()->click();
    QCOMPARE(m_cancelled, 1);
}

void TestWorkflowDialogs::listsCompiledRootsAndLoadsById()
{
    Json agent = TaskServerFake::task(QStringLiteral("Agent"), kGroup);
    // Keeps the agent out of the list; its step is seen through the root that names it.
    agent["is_dependent"] = true;
    agent["prompt"] = "Agent step";
    const qint64 agentId = m_server->addTask(agent);
    Json root = TaskServerFake::task(QStringLiteral("Report"), kGroup);
    root["prompt"] = "Root step";
    root["plugin_data"]["orchestration_subagent_ids"] = Json::array({ agentId });
    const qint64 first = m_server->addTask(root);
    // Same name as the root above, so a lookup by name could not tell the two apart.
    Json twin = TaskServerFake::task(QStringLiteral("Report"), kGroup);
    twin["prompt"] = "Twin step";
    const qint64 second = m_server->addTask(twin);
    Json hidden = TaskServerFake::task(QStringLiteral("Hidden"), kGroup);
    // Private and owned by somebody else, so it must not be listed; "Mine" is private too but
    // carries the user's own address.
    hidden["plugin_data"]["private"] = true;
    hidden["plugin_data"]["cus_email"] = "other@example.org";
    m_server->addTask(hidden);
    Json mine = TaskServerFake::task(QStringLiteral("Mine"), kGroup);
    mine["plugin_data"]["private"] = true;
    mine["plugin_data"]["cus_email"] = "me@example.org";
    const qint64 mineId = m_server->addTask(mine);

    auto dialog = loadDialog();
    QTRY_VERIFY(!dialog->isLoading());
    QList<qint64> ids;
    // A row without an id becomes -1 and fails the comparison in a readable way.
    for (const DisplayTemplate &row : dialog->templates())
        ids << row.id.value_or(-1);
    // Three of the five tasks, in the order they were added: the agent and the other user's
    // private task are left out.
    QCOMPARE(ids, (QList<qint64> { first, second, mineId }));
    // A listed workflow's prompt is the compiled one, the root's step together with those of its
    // agents.
    QVERIFY(dialog->templates().at(0).prompt.contains(QStringLiteral("Agent step")));
    QVERIFY(dialog->rowWidget(second));

    // Nothing chosen: the snack bar, no call.
    dialog->loadButton()->click();
    QCOMPARE(SnackBar::current(dialog.get())->text(), QStringLiteral("Please select a workflow"));
    QVERIFY(m_loads.isEmpty());

    // The second of two same-named workflows is the one loaded, and the only one highlighted.
    dialog->rowWidget(second)->findChild<QRadioButton *>(QStringLiteral("workflowRadio"))->click();
    QCOMPARE(dialog->selectedId(), std::optional<qint64>(second));
    // The row tells its highlight by this property, so it is compared along with the chosen id.
    QCOMPARE(dialog->rowWidget(second)->property("selected").toBool(), true);
    QCOMPARE(dialog->rowWidget(first)->property("selected").toBool(), false);
    dialog->loadButton()->click();
    QCOMPARE(m_loads.size(), 1);
    QVERIFY(m_loads.at(0).prompt.contains(QStringLiteral("Twin step")));
    QVERIFY(!m_loads.at(0).prompt.contains(QStringLiteral("Root step")));
    QCOMPARE(m_loads.at(0).name, QStringLiteral("Report"));
    // The twin has a single step and no agents, so it is not reported as a multi-step prompt.
    QCOMPARE(m_loads.at(0).isMultiStep, false);
    QCOMPARE(m_loads.at(0).isSystemPrompt, true);
    QVERIFY(dialog->isVisible()); // the caller closes it

    // Search: the category's word shows all; a miss says so.
    dialog->searchField()->setText(QStringLiteral("server"));
    QCOMPARE(dialog->shownTemplates().size(), 3);
    dialog->searchField()->setText(QStringLiteral("agent step"));
    // Found through the compiled prompt of the first "Report", ignoring case; the twin has no such
    // step.
    QCOMPARE(dialog->shownTemplates().size(), 1);
    dialog->searchField()->setText(QStringLiteral("zzz"));
    QCOMPARE(dialog->emptyLabel()->text(), QStringLiteral("No workflows match your search"));
}

void TestWorkflowDialogs::editsThroughTheStepsDialog()
{
    Json task = TaskServerFake::task(QStringLiteral("Digest"), kGroup);
    task["prompt"] = "Summarise the news";
    const qint64 id = m_server->addTask(task);
    auto dialog = loadDialog();
    QTRY_VERIFY(!dialog->isLoading());
    // Chosen beforehand so that cancelling the steps dialog can be shown to keep the choice.
    dialog->select(id);

    dialog->rowWidget(id)->findChild<QToolButton *>(QStringLiteral("editWorkflow"))->click();
    // The guarded pointer turns null when the dialog is deleted, which is what the waits below
    // look for. This local name hides the steps() helper within this test.
    QPointer<MultiStepTaskDialog> steps = dialog->stepsDialog();
    QVERIFY(steps);
    QCOMPARE(steps->nameField()->text(), QStringLiteral("Digest"));
    // Cancel goes back with the choice kept.
    steps->cancelButton()->click();
    QTRY_VERIFY(!steps);
    QCOMPARE(dialog->selectedId(), std::optional<qint64>(id));
    QVERIFY(m_loads.isEmpty());

    dialog->rowWidget(id)->findChild<QToolButton *>(QStringLiteral("editWorkflow"))->click();
    // The first steps dialog was deleted after Cancel, so the second click has made another one.
    steps = dialog->stepsDialog();
    // A line with ++#++ separates two steps; that is why the load below reports a multi-step
    // prompt.
    steps->promptController()->setText(QStringLiteral("Summarise the news\n++#++\nMail it"));
    steps->applyButton()->click();
    QCOMPARE(m_loads.size(), 1);
    QCOMPARE(m_loads.at(0).prompt, QStringLiteral("Summarise the news\n++#++\nMail it"));
    QCOMPARE(m_loads.at(0).isMultiStep, true);
    QCOMPARE(m_loads.at(0).name, QStringLiteral("Digest"));
    QCOMPARE(m_loads.at(0).isSystemPrompt, true);
    // Applying an edit closes the load dialog by itself, whereas its own Load button leaves that
    // to the caller.
    QVERIFY(!dialog->isVisible());
    QTRY_VERIFY(!steps);
}

void TestWorkflowDialogs::deletesTheWholeChain()
{
    // This agent is reached through the root's condition, the next one through the root's list of
    // agents. Deleting the chain has to follow both kinds of link.
    const qint64 routed = m_server->addTask([] {
        Json t = TaskServerFake::task(QStringLiteral("Mailer"), kGroup);
        t["is_dependent"] = true;
        return t;
    }());
    const qint64 listed = m_server->addTask([] {
        Json t = TaskServerFake::task(QStringLiteral("Collector"), kGroup);
        t["is_dependent"] = true;
        return t;
    }());
    Json root = TaskServerFake::task(QStringLiteral("Chain"), kGroup);
    root["plugin_data"]["orchestration_subagent_ids"] = Json::array({ listed });
    // The condition holds the id of the task to go on with, which makes that task a member of the
    // chain.
    root["run_task_condition_match"] = routed;
    const qint64 rootId = m_server->addTask(root);
    const qint64 other = m_server->addTask(TaskServerFake::task(QStringLiteral("Other"), kGroup));
    Json theirs = TaskServerFake::task(QStringLiteral("Theirs"), kGroup);
    theirs["plugin_data"]["cus_email"] = "other@example.org";
    const qint64 theirsId = m_server->addTask(theirs);

    auto dialog = loadDialog();
    QTRY_VERIFY(!dialog->isLoading());
    // Only owned workflows offer the delete button.
    QVERIFY(!dialog->rowWidget(theirsId)->findChild<QToolButton *>(QStringLiteral("deleteWorkflow")));

    // A failed agent delete keeps the root listed and says what failed.
    m_server->scriptNext(
        "DELETE", QByteArray("/tasks/") + QByteArray::number(routed), FakeReply::text("boom", 500));
    // Chosen now so that the end of the test can show the choice being cleared when the workflow
    // is gone.
    dialog->select(rootId);
    {
        StartedTask<> removing(dialog->_deleteTemplate(rootId));
        QVERIFY(answer(dialog.get(), "confirmDialog", "confirmAccept", removing));
        QVERIFY(removing.finish());
    }
    // With one agent still there, the root has to stay, or nothing would be left in the list to
    // delete the rest from.
    QVERIFY(m_server->storedTask(rootId).has_value());
    QVERIFY(dialog->rowWidget(rootId));
    QVERIFY(SnackBar::current(dialog.get())->text().contains(QStringLiteral("Mailer")));

    // Declining deletes nothing.
    const int requests = m_server->apiRequests().size();
    {
        StartedTask<> removing(dialog->_deleteTemplate(rootId));
        QVERIFY(answer(dialog.get(), "confirmDialog", "confirmCancel", removing));
        QVERIFY(removing.finish());
    }
    QCOMPARE(m_server->apiRequests().size(), requests);

    // Confirmed: every member goes, agents before the root; the choice is cleared.
    auto *remove = dialog->rowWidget(rootId)->findChild<QToolButton *>(QStringLiteral("deleteWorkflow"));
    QVERIFY(showsIconIn(remove, SmallWidgets::deleteRed()));
    remove->click();
    // The button started this deletion, so there is no task object to watch; the wait ends with
    // the dialog showing or with a timeout.
    QVERIFY(answer(dialog.get(), "confirmDialog", "confirmAccept"));
    QTRY_VERIFY(!m_server->storedTask(rootId));
    // Both agents and the root are gone, while the unrelated workflow and the other user's are
    // untouched.
    QCOMPARE(m_server->taskIds(), (QList<qint64> { other, theirsId }));
    const QStringList deletes = m_server->apiRequests().filter(QStringLiteral("DELETE"));
    // The root goes last, so that a failure on the way leaves it in place, as the first attempt
    // showed.
    QCOMPARE(deletes.last(), QStringLiteral("DELETE /tasks/%1").arg(rootId));
    QTRY_VERIFY(!dialog->rowWidget(rootId));
    // A choice that outlived its workflow would let the Load button act on a deleted id; instead
    // it asks for a selection again.
    QCOMPARE(dialog->selectedId(), std::nullopt);
    dialog->loadButton()->click();
    QCOMPARE(SnackBar::current(dialog.get())->text(), QStringLiteral("Please select a workflow"));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the class with its slots is declared in this source file.
QTEST_MAIN(TestWorkflowDialogs)
#include "tst_workflow_dialogs.moc"
