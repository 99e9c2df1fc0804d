/*
 * Drives the workflow editor against a fake task server and in-memory stores. Tests act on widgets
 * found by name or on the dialog's TaskEditState directly, and check that the other side follows;
 * a save then sends one task per agent to the fake, whose stored tasks and request log are read
 * back. The wide layout shows one section at a time, the narrow one stacks them as panels, and
 * both edit the same state. Changes of layout, theme or records can rebuild widgets, so tests look
 * them up again, or hold them in a QPointer when their survival is the point.
 */
#include "common/nothing_happens.h"
#include "common/json_compare.h"
#include "common/task_outcome.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "desktop/app_theme.h"
#include "fakes/task_server_fake.h"
#include "llm/llm_service.h"
#include "ui/widgets/theme_palette.h"
#include "ui/workflows/custom_cron_field.h"
#include "ui/workflows/task_edit_dialog.h"
#include "ui/workflows/workflow_openers.h"
#include "workflows/orvix_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>

// A change made while the user types, and what the editor shows for it.
using EditorChange = std::function<void(TaskEditState &, const QString &)>;
using EditorCheck = std::function<bool(QWidget &)>;
// Lets both function types travel as data columns through addColumn and QFETCH.
Q_DECLARE_METATYPE(EditorChange)
Q_DECLARE_METATYPE(EditorCheck)

// The list's opener hands its arguments straight through.
static_assert(std::is_invocable_r_v<QCoro::Task<bool>, decltype(&TaskEditDialog::openModal),
    TaskEditDialog::Services, QWidget *, std::optional<TaskModel>, bool, std::optional<int>>);

namespace {

Json parsed(const char *text) { return JsonUtil::parse(QByteArray(text)); }

// Prefers a widget that is not hidden within root, since several may share a name, and otherwise
// returns the first hidden one. A null result therefore means that no widget of that name exists
// at all, which is what the !child(...) checks rely on.
template <typename T> T *child(QWidget *root, const char *name)
{
    const auto found = root->findChildren<T *>(QString::fromLatin1(name));
    for (T *w : found) {
        if (w->isVisibleTo(root))
            return w;
    }
    return found.isEmpty() ? nullptr : found.first();
}

// Replaces the text by key presses, as a user would. QLineEdit sends textEdited for these but not
// for setText, so handlers of either signal run.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

// Chooses by data, and sends activated by hand because setCurrentIndex does not emit it. A value
// that is not offered fails the test but returns from this helper only.
void choose(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    QVERIFY2(index >= 0, qPrintable(data.toString()));
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

} // namespace

class TestTaskEditDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void layoutsAt749And750EditTheSameRecords();
    void validationFollowsTheLayout();
    void anAgentWithoutInstructionsIsNotSaved_data();
    void anAgentWithoutInstructionsIsNotSaved();
    void narrowPanelsOpenAndCloseOverTime();
    void guardAsksOnlyWhenTheAgentSetChanged();
    void routingAndSkillControls();
    void unknownProviderIsShownAndKept();
    void deletingAnAgentAsksFirst();
    void saveFinishesAfterTheEditorIsGone_data();
    void saveFinishesAfterTheEditorIsGone();
    void openSchedulePickerSurvivesARebuild();
    void advancedFieldsFollowTheModelSource();
    void tabTextFollowsTheTheme();
    void fieldsEditTheirAgentAfterAnEarlierOneIsRemoved_data();
    void fieldsEditTheirAgentAfterAnEarlierOneIsRemoved();
    void aChangeShowsWhereTheUserTypes_data();
    void aChangeShowsWhereTheUserTypes();
    void shownModelFollowsTheModelService();

private:
    std::unique_ptr<TaskEditDialog> open(std::optional<TaskModel> task = std::nullopt, bool isCopy = false,
        const QLocale &locale = QLocale(QLocale::English));
    QList<TaskModel> storeWorkflow();

    // Declared in the order they are made: the task service is built on the fake server's address.
    // cleanup takes them down in reverse, the server last.
    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_orvix;
    std::unique_ptr<LLMService> m_llm;
    int m_pickerCalls = 0;
};

void TestTaskEditDialog::init()
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    PalvaneAIConfig::clearOverrides();
    TaskServerFake::useTestSecrets();
    m_server = std::make_unique<TaskServerFake>();
    m_orvix = std::make_unique<OrvixService>(m_server->serverUrl());
    m_llm = std::make_unique<LLMService>();
    m_pickerCalls = 0;
}

void TestTaskEditDialog::cleanup()
{
    m_llm.reset();
    m_orvix.reset();
    m_server.reset();
    PalvaneAIConfig::clearOverrides();
}

// Opens the editor at 900 px, which is the wide layout, with the services made by init. Without a
// task it starts a new workflow holding one agent.
std::unique_ptr<TaskEditDialog> TestTaskEditDialog::open(
    std::optional<TaskModel> task, bool isCopy, const QLocale &locale)
{
    TaskEditDialog::Services services;
    services.locale = locale;
    services.orvix = m_orvix.get();
    services.llm = m_llm.get();
    // Takes the place of the skill picker window: it counts the call and answers at once with a
    // fixed skill, so no test has to operate a second dialog.
    services.pickSkill = [this](QWidget *) -> QCoro::Task<std::optional<SkillDef>> {
        ++m_pickerCalls;
        SkillDef def;
        def.name = QStringLiteral("Battery care");
        def.goal = QStringLiteral("Keep batteries healthy");
        def.skillDef = QStringLiteral("Watch the voltage.");
        def.toolNames = { QStringLiteral("palvanemcp") };
        co_return def;
    };
    auto dialog = std::make_unique<TaskEditDialog>(services, std::move(task), isCopy, std::nullopt);
    dialog->resize(900, 760);
    dialog->show();
    // QVERIFY cannot be used in a function that returns a value, as it leaves with a bare return.
    // qFail records the failure, and the dialog is still handed back.
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        QTest::qFail("the dialog was not shown", __FILE__, __LINE__);
    return dialog;
}

// Puts a chain of two agents on the fake and fetches it through the service, so the editor gets
// models read from the server's JSON. Task 1 is the root: its id list names itself and task 2, and
// it routes to 2. Task 2 is dependent and brings its own provider. A failed fetch gives an empty
// list.
QList<TaskModel> TestTaskEditDialog::storeWorkflow()
{
    m_server->addTask(parsed(R"({"id":1,"name":"Chain","prompt":"A","schedule":"0 6 * * *",
        "plugin_data":{"agent_name":"Root","orchestration_subagent_ids":[1,2]},"output_type":"none",
        "run_task_condition_match":2})"));
    m_server->addTask(parsed(R"({"id":2,"name":"Second","prompt":"B","schedule":"*/15 * * * *",
        "output_type":"email","email_recipients":"ops@example.org","email_subject":"S","is_dependent":true,
        "llm_provider":"groq","llm_model":"llama-3.3"})"));
    Outcome<QList<TaskModel>> fetched = settle(m_orvix->fetchTasks());
    return fetched.value.value_or(QList<TaskModel>());
}

// Each switch's label reads before the switch it names (the colon of
// "Workflow Enabled:" before it, not after it).
static void switchesHaveTheirLabelsFirst(QWidget *dialog)
{
    for (const char *name : { "privateSwitch", "enabledSwitch" }) {
        auto *box = dialog->findChild<QCheckBox *>(QString::fromLatin1(name));
        QVERIFY2(box && box->isVisible(), name);
        // Right to left places a check box's text to the left of its indicator.
        QVERIFY2(box->layoutDirection() == Qt::RightToLeft, name);
    }
}

void TestTaskEditDialog::layoutsAt749And750EditTheSameRecords()
{
    auto dialog = open();
    // 750 is the narrowest wide layout and 749, used further down, the widest narrow one, so a
    // single pixel switches between them.
    dialog->resize(750, 760);
    QVERIFY(dialog->isWide());
    typeInto(child<QLineEdit>(dialog.get(), "workflowNameField"), QStringLiteral("Wide name"));
    typeInto(child<QLineEdit>(dialog.get(), "agentNameField"), QStringLiteral("Reader"));
    QCOMPARE(child<QLabel>(dialog.get(), "agentTabLabel0")->text(), QStringLiteral("Reader"));
    // The wide layout builds its form for the selected section, so the output section (4) is
    // chosen before its fields are looked up.
    dialog->setSelectedSection(4);
    choose(child<QComboBox>(dialog.get(), "outputTypeCombo"), int(TaskOutput::email));
    typeInto(child<QLineEdit>(dialog.get(), "emailSubjectField"), QStringLiteral("Daily"));
    child<QCheckBox>(dialog.get(), "privateSwitch")->setChecked(true);
    switchesHaveTheirLabelsFirst(dialog.get());

    dialog->resize(749, 760);
    switchesHaveTheirLabelsFirst(dialog.get());
    QVERIFY(!dialog->isWide());
    QCOMPARE(child<QLineEdit>(dialog.get(), "workflowNameField")->text(), QStringLiteral("Wide name"));
    QCOMPARE(child<QLineEdit>(dialog.get(), "agentNameField")->text(), QStringLiteral("Reader"));
    QCOMPARE(child<QLineEdit>(dialog.get(), "emailSubjectField")->text(), QStringLiteral("Daily"));
    QVERIFY(child<QCheckBox>(dialog.get(), "privateSwitch")->isChecked());
    // Now edited in the narrow layout and read back in the wide one, so values are shown to pass
    // in both directions. The widgets are looked up anew after each switch.
    typeInto(child<QLineEdit>(dialog.get(), "emailSubjectField"), QStringLiteral("Weekly"));
    child<QCheckBox>(dialog.get(), "enabledSwitch")->setChecked(false);

    dialog->resize(750, 760);
    QVERIFY(dialog->isWide());
    QCOMPARE(child<QLineEdit>(dialog.get(), "emailSubjectField")->text(), QStringLiteral("Weekly"));
    QVERIFY(!child<QCheckBox>(dialog.get(), "enabledSwitch")->isChecked());
    // The state holds the last edits whichever layout made them, which is why neither layout needs
    // to copy values from the other.
    QCOMPARE(dialog->state().subagents()[0].emailSubject, QStringLiteral("Weekly"));
    QCOMPARE(dialog->state().orchestrationName(), QStringLiteral("Wide name"));
    QVERIFY(!dialog->state().workflowEnabled());
}

void TestTaskEditDialog::narrowPanelsOpenAndCloseOverTime()
{
    auto dialog = open();
    dialog->resize(600, 700);
    QVERIFY(!dialog->isWide());
    // Opening panel 1 closes panel 0, which was open: one panel is expanded at a time.
    child<QPushButton>(dialog.get(), "panelHeader1")->click();
    QCOMPARE(dialog->expandedPanelIndex(), 1);
    // The new panel grows from nothing while the old one shrinks away.
    auto *llm = child<QWidget>(dialog.get(), "llmSection");
    auto *prompts = child<QWidget>(dialog.get(), "promptsSection");
    QVERIFY(llm->isVisible());
    // Read straight after the click, while the animation is under way: the new section is visible
    // but still capped below its full height, and the old one has not been hidden yet.
    QVERIFY(llm->maximumHeight() < llm->sizeHint().height());
    QVERIFY(prompts->isVisible());
    // The height cap must be lifted once the panel is open, or the section could not grow with its
    // content later on.
    QTRY_COMPARE(llm->maximumHeight(), QWIDGETSIZE_MAX);
    QTRY_VERIFY(!prompts->isVisible());
    QVERIFY(llm->isVisible());
}

void TestTaskEditDialog::validationFollowsTheLayout()
{
    auto dialog = open();
    TaskEditState &state = dialog->state();
    const QString root = state.subagents()[0].localKey;
    // Name, prompt and recipients are filled in, so the empty subject is the only thing that can
    // stop the save.
    state.setOutputType(root, TaskOutput::email);
    state.setAgentField(root, &SubagentState::emailRecipients, QStringLiteral("ops@example.org"));
    state.setAgentField(root, &SubagentState::emailSubject, QString());
    state.setAgentField(root, &SubagentState::prompt, QStringLiteral("Mail the day's orders"));
    state.setOrchestrationName(QStringLiteral("W"));

    // Narrow: every section of the selected agent is in the form.
    dialog->resize(600, 420); // short: the Output panel lies below the fold
    QCOMPARE(dialog->expandedPanelIndex(), 0);
    runTask(dialog->save());
    QCOMPARE(dialog->fieldError(QStringLiteral("emailSubject")), QStringLiteral("Email subject is required"));
    // A failed check must end before anything is sent, and must also take back the saving flag, or
    // the second save below could not run.
    QVERIFY(m_server->apiRequestsTo("/tasks").isEmpty());
    QVERIFY(!state.isSaving());
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("emailSubjectError")));
    // The error was in the closed Output panel: it opens and comes into view.
    QCOMPARE(dialog->expandedPanelIndex(), 4);
    auto *errorLabel = child<QLabel>(dialog.get(), "emailSubjectError");
    QTRY_VERIFY(errorLabel->isVisible());
    auto *area = child<QScrollArea>(dialog.get(), "editorScroll");
    QVERIFY(area->verticalScrollBar()->value() > 0);
    // The label's rectangle in the viewport's coordinates. Touching the viewport is enough for the
    // check; the label need not lie wholly inside it.
    const QRect shown = QRect(errorLabel->mapTo(area->viewport(), QPoint(0, 0)), errorLabel->size());
    QVERIFY(area->viewport()->rect().intersects(shown));

    // Wide with another section shown: only the name is checked.
    dialog->resize(900, 760);
    dialog->setSelectedSection(0);
    runTask(dialog->save());
    // The subject is still empty, yet its message is gone and the save goes through, because the
    // output section is not in the wide form at this moment.
    QVERIFY(dialog->fieldError(QStringLiteral("emailSubject")).isEmpty());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(m_server->apiRequestsTo("/tasks").size(), 2); // the create, then the list
}

// Crosses both layouts with both languages, since the message has to be the same in either layout
// and follow the dialog's locale.
void TestTaskEditDialog::anAgentWithoutInstructionsIsNotSaved_data()
{
    QTest::addColumn<bool>("wide");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("message");
    QTest::addRow("wide") << true << QLocale(QLocale::English) << "Prompt is required";
    QTest::addRow("narrow") << false << QLocale(QLocale::English) << "Prompt is required";
    QTest::addRow("wide, German") << true << QLocale(QLocale::German)
                                  << "Eingabeaufforderung ist erforderlich";
    QTest::addRow("narrow, German") << false << QLocale(QLocale::German)
                                    << "Eingabeaufforderung ist erforderlich";
}

void TestTaskEditDialog::anAgentWithoutInstructionsIsNotSaved()
{
    QFETCH(bool, wide);
    QFETCH(QLocale, locale);
    QFETCH(QString, message);
    // "+" then Save: the new workflow's agent has no instructions.
    {
        auto dialog = open(std::nullopt, false, locale);
        TaskEditState &state = dialog->state();
        dialog->resize(wide ? 900 : 600, 760);
        QCOMPARE(dialog->isWide(), wide);
        state.setOrchestrationName(QStringLiteral("Weekly orders"));
        // Agents are addressed by their local key, which stays with an agent while its position in
        // the list may change.
        const QString root = state.subagents()[0].localKey;
        state.setAgentField(root, &SubagentState::prompt, QStringLiteral("Collect the orders"));
        state._addSubagent();
        const QString second = state.subagents()[1].localKey;
        // Spaces and a line break count as no instructions, just like an empty prompt.
        state.setAgentField(second, &SubagentState::prompt, QStringLiteral(" \n "));
        // Shown: the first agent, on another section; the blank one is gone to.
        dialog->selectAgent(root);
        // Section 3 hides the prompt, so the save has to switch both the agent and the section
        // before its message can be seen.
        if (wide)
            dialog->setSelectedSection(3);
        // The fake's log keeps growing, so the count before the save is the measure: an unchanged
        // count means nothing was sent.
        const qsizetype requests = m_server->apiRequestsTo("/tasks").size();
        runTask(dialog->save());
        QCOMPARE(m_server->apiRequestsTo("/tasks").size(), requests);
        QCOMPARE(state.selected()->localKey, second);
        QCOMPARE(dialog->fieldError(QStringLiteral("prompt")), message);
        auto *error = child<QLabel>(dialog.get(), "promptError");
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->text(), message);
        // The message shares its parent with the step list, so it stands beside the editor it
        // speaks of and not elsewhere in the form.
        QCOMPARE(error->parentWidget(), child<QWidget>(dialog.get(), "stepListEditor")->parentWidget());

        // With its instructions, the workflow is saved with the defaults.
        state.setAgentField(second, &SubagentState::prompt, QStringLiteral("Mail the summary"));
        runTask(dialog->save());
        QTRY_COMPARE(dialog->result(), int(QDialog::Accepted));
        std::optional<Json> stored;
        // The server gives out the ids, so the saved root is found by its name.
        for (qint64 id : m_server->taskIds()) {
            if (const std::optional<Json> task = m_server->storedTask(id);
                task && task->value("name", "") == "Weekly orders")
                stored = task;
        }
        QVERIFY(stored);
        // The schedule was never touched, so this is the default a new agent starts with.
        QCOMPARE_JSON(stored->at("schedule"), "*/15 * * * *");
    }
}

void TestTaskEditDialog::guardAsksOnlyWhenTheAgentSetChanged()
{
    const QList<TaskModel> tasks = storeWorkflow();
    auto dialog = open(tasks.first());
    // A new name leaves the set of agents as it was, so the editor closes without asking.
    // requestClose yields true when the editor may close, and value_or(false) makes a missing
    // result fail the check.
    typeInto(child<QLineEdit>(dialog.get(), "agentNameField"), QStringLiteral("Renamed"));
    QVERIFY(runTask(dialog->requestClose()).value_or(false));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));

    auto second = open(tasks.first());
    // Adding an agent changes the set, which is what the guard watches for, and selects the new
    // agent at index 2.
    child<QToolButton>(second.get(), "addAgentButton")->click();
    QCOMPARE(second->state().subagents().size(), 3);
    QCOMPARE(second->state().selectedAgentIndex(), 2);
    // The guard asks; "Discard" closes.
    QTimer::singleShot(50, [&] {
        auto *ask = second->findChild<QDialog *>(QStringLiteral("unsavedChangesDialog"));
        QVERIFY(ask);
        ask->findChild<QPushButton *>(QStringLiteral("discardButton"))->click();
    });
    QVERIFY(runTask(second->requestClose()).value_or(false));
    QVERIFY(!second->isVisible());
    QVERIFY(m_server->apiRequestsTo("/tasks/1").isEmpty());

    // "Save" keeps the editor open and starts the save, which closes it.
    auto third = open(tasks.first());
    child<QToolButton>(third.get(), "addAgentButton")->click();
    // The added agent needs a prompt, or the save started by the guard would be refused and the
    // editor would stay open.
    third->state().setAgentField(
        third->state().subagents()[2].localKey, &SubagentState::prompt, QStringLiteral("Count the stock"));
    QTimer::singleShot(50, [&] {
        auto *ask = third->findChild<QDialog *>(QStringLiteral("unsavedChangesDialog"));
        QVERIFY(ask);
        ask->findChild<QPushButton *>(QStringLiteral("saveChangesButton"))->click();
    });
    // The guard answers false because it did not close the editor itself; the save does that when
    // it finishes. value_or(true) makes a missing result fail here too.
    QVERIFY(!runTask(third->requestClose()).value_or(true));
    QTRY_COMPARE(third->result(), int(QDialog::Accepted));
    // The added agent was created as task 3, next to the two that were there already.
    QCOMPARE(m_server->taskIds(), QList<qint64>({ 1, 2, 3 }));
}

void TestTaskEditDialog::routingAndSkillControls()
{
    auto dialog = open();
    child<QToolButton>(dialog.get(), "addAgentButton")->click();
    // Adding an agent selected it, so the first one is selected again; only from there is the
    // other agent a possible target.
    dialog->selectAgent(dialog->state().subagents()[0].localKey);
    dialog->setSelectedSection(2);
    QVERIFY(child<QLabel>(dialog.get(), "endOfChainNotice"));
    // Sequential shows its drop-down before any target is chosen.
    choose(child<QComboBox>(dialog.get(), "routingModeCombo"), int(RoutingMode::sequential));
    QComboBox *next = child<QComboBox>(dialog.get(), "sequentialTargetCombo");
    QVERIFY(next);
    QCOMPARE(next->count(), 2); // end of chain and the other agent, never itself
    choose(next, dialog->state().subagents()[1].localKey);
    QCOMPARE(dialog->state().subagents()[0].matchTargetKey,
        std::optional(dialog->state().subagents()[1].localKey));

    dialog->setSelectedSection(0);
    child<QPushButton>(dialog.get(), "attachSkillButton")->click();
    // The picker's answer comes back through a coroutine, so the skill is waited for. The count
    // below shows that the picker was asked once.
    QTRY_VERIFY(dialog->state().subagents()[0].skill.has_value());
    QCOMPARE(m_pickerCalls, 1);
    QCOMPARE(child<QLabel>(dialog.get(), "skillLabel")->text(),
        QStringLiteral("Skill attached: \"Battery care\""));

    dialog->setSelectedSection(3);
    auto *cron = child<CustomCronField>(dialog.get(), "cronField");
    QVERIFY(cron);
    QCOMPARE(cron->cron(), QStringLiteral("*/15 * * * *"));
    // Sends the field's signal directly instead of going through its picker, as only the link from
    // the field to the agent's record is tested here.
    Q_EMIT cron->cronChanged(QStringLiteral("0 6 * * 1-5"));
    QCOMPARE(dialog->state().subagents()[0].schedule, QStringLiteral("0 6 * * 1-5"));
    // The first agent now hands on to this one, which makes it dependent: it runs when its
    // predecessor does, so a notice takes the place of the schedule field.
    dialog->selectAgent(dialog->state().subagents()[1].localKey);
    QVERIFY(child<QWidget>(dialog.get(), "dependentScheduleNotice"));
    QVERIFY(!child<CustomCronField>(dialog.get(), "cronField"));
}

void TestTaskEditDialog::unknownProviderIsShownAndKept()
{
    const QList<TaskModel> tasks = storeWorkflow();
    auto dialog = open(tasks.first());
    dialog->selectAgent(dialog->state().subagents()[1].localKey);
    dialog->setSelectedSection(1);
    QComboBox *provider = child<QComboBox>(dialog.get(), "providerCombo");
    // The stored name is shown as it is, and having a provider at all makes the agent count as
    // using its own model.
    QCOMPARE(provider->currentText(), QStringLiteral("groq"));
    QCOMPARE(TaskLLMSource(child<QComboBox>(dialog.get(), "llmSourceCombo")->currentData().toInt()),
        TaskLLMSource::Own);
    // The output type list has no SFTP without the account plug-in.
    dialog->setSelectedSection(4);
    QComboBox *type = child<QComboBox>(dialog.get(), "outputTypeCombo");
    QCOMPARE(type->count(), 3);
    runTask(dialog->save());
    // Opening and saving must not swap the provider for one from the list: the fake still holds
    // "groq" afterwards.
    QCOMPARE_JSON(m_server->storedTask(2)->at("llm_provider"), "groq");
}

void TestTaskEditDialog::deletingAnAgentAsksFirst()
{
    auto dialog = open();
    child<QToolButton>(dialog.get(), "addAgentButton")->click();
    QVERIFY(!child<QToolButton>(dialog.get(), "deleteAgent0")); // the root has none
    // Clicks delete, waits for the question and answers it with the named button. The closing wait
    // lets the dialog be destroyed, so that the next call does not find the old one by its name.
    const auto answer = [&](const char *button) {
        child<QToolButton>(dialog.get(), "deleteAgent1")->click();
        QDialog *ask = nullptr;
        QTRY_VERIFY((ask = dialog->findChild<QDialog *>(QStringLiteral("confirmDialog"))) != nullptr);
        QVERIFY(ask->findChild<QLabel *>() != nullptr);
        // Turns null when the dialog is deleted, which a plain pointer would not show.
        const QPointer<QDialog> asked(ask);
        ask->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        QTRY_VERIFY(!asked);
    };
    answer("confirmCancel");
    QCOMPARE(dialog->state().subagents().size(), 2);
    answer("confirmAccept");
    QTRY_COMPARE(dialog->state().subagents().size(), 1);
    // The removed agent had been selected, so the selection falls back to the one that remains.
    QCOMPARE(dialog->state().selectedAgentIndex(), 0);
}

void TestTaskEditDialog::saveFinishesAfterTheEditorIsGone_data()
{
    QTest::addColumn<bool>("modelServiceGoesToo");
    QTest::newRow("editor gone") << false;
    // As when the window closes: the save still ends without reading it.
    QTest::newRow("model service gone too") << true;
}

// Starts a save, destroys the editor while it is under way and expects both agents on the server
// all the same. In the second row the model service goes too, so whatever the save needs from it
// must have been taken before.
void TestTaskEditDialog::saveFinishesAfterTheEditorIsGone()
{
    QFETCH(bool, modelServiceGoesToo);
    if (modelServiceGoesToo) {
        // The agents run on LLM 2, whose settings each agent's record carries.
        Llm2Config llm2;
        llm2.provider = LLMProvider::ollama;
        llm2.model = QStringLiteral("qwen2.5:7b");
        settle(m_llm->saveLlm2Config(llm2));
    }
    auto dialog = open();
    dialog->state()._addSubagent();
    for (const SubagentState &agent : dialog->state().subagents())
        dialog->state().setAgentField(
            agent.localKey, &SubagentState::prompt, QStringLiteral("Count the stock"));
    // Starts the save without waiting for it. The dialog is the context of the callback, so
    // nothing is called on it once it is gone.
    QCoro::connect(dialog->save(), dialog.get(), [] {});
    QVERIFY(dialog->state().isSaving());
    dialog.reset();
    if (modelServiceGoesToo)
        m_llm.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->taskIds().size(), 2, 5000);
    // The list is fetched after the creates, so this request shows that the save ran to its end
    // and did not just stop after the last agent.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->apiRequests().contains(QStringLiteral("GET /tasks")), 5000);
    if (modelServiceGoesToo) {
        // Each stored task names LLM 2's model although the service that held it is gone.
        for (const qint64 id : m_server->taskIds())
            QCOMPARE_JSON(m_server->storedTask(id).value_or(Json())["llm_model"], "qwen2.5:7b");
    }
}

void TestTaskEditDialog::openSchedulePickerSurvivesARebuild()
{
    auto dialog = open();
    dialog->resize(600, 760); // narrow: the schedule is in the form
    auto *field = child<CustomCronField>(dialog.get(), "cronField");
    QVERIFY(field);
    field->openPicker();
    // Turns null if a rebuild of the form takes the picker down with it, which is the failure this
    // test looks for.
    QPointer<CronPickerDialog> picker = field->picker();
    QVERIFY(picker);
    picker->sectionButton(CronSchedule::Kind::Weekly)->click();
    picker->weekDayBox(3)->setChecked(true);

    // A service and the records change while the picker is open.
    Q_EMIT m_llm->changed();
    dialog->state().setAgentField(
        dialog->state().subagents()[0].localKey, &SubagentState::topK, QStringLiteral("40"));
    // Whatever the dialog waits for to rebuild, the picker stays open.
    runOutTimers(dialog.get());
    QVERIFY(picker);
    QVERIFY(picker->isSectionOpen(CronSchedule::Kind::Weekly));
    QVERIFY(picker->weekDayBox(3)->isChecked());

    // Sunday (the weekly section's first day) and the Wednesday ticked, at midnight.
    const QString chosen = QStringLiteral("0 0 * * 0,3");
    picker->saveButton()->click();
    QCOMPARE(dialog->state().subagents()[0].schedule, chosen);
    // The field is looked up again, since the one that opened the picker may have been replaced
    // after it closed.
    QCOMPARE(child<CustomCronField>(dialog.get(), "cronField")->cron(), chosen);
}

// With LLM 1 or LLM 2 the advanced fields show that model's flags and change
// nothing; with the agent's own model they edit the agent.
void TestTaskEditDialog::advancedFieldsFollowTheModelSource()
{
    // In the same order as the flags arrays further down: entry i of a source belongs to check box
    // i.
    const char *const checks[] = { "slmCheck", "multimodalCheck", "thinkingCheck", "nativeToolCallCheck",
        "safeToolCallCheck", "autoRecoveryCheck" };
    // The six flags alternate, and LLM 2 below gets the opposite of each, so showing the wrong
    // model fails on every check box.
    settle(m_llm->setUseSimplifiedPrompts(true));
    settle(m_llm->setIsMultiModal(false));
    settle(m_llm->setEnableThinking(true));
    settle(m_llm->setUseNativeToolCall(false));
    settle(m_llm->setUseSafeToolCall(true));
    settle(m_llm->setEnableToolParameterAutoRecovery(false));
    Llm2Config llm2;
    llm2.provider = LLMProvider::ollama;
    llm2.model = QStringLiteral("qwen2.5:7b");
    llm2.useSimplifiedPrompts = false;
    llm2.isMultiModal = true;
    llm2.enableThinking = false;
    llm2.useNativeToolCall = true;
    llm2.useSafeToolCall = false;
    llm2.enableToolParameterAutoRecovery = true;
    settle(m_llm->saveLlm2Config(llm2));
    QVERIFY(m_llm->isLlm2Configured());

    auto dialog = open();
    TaskEditState &state = dialog->state();
    const QString root = state.subagents()[0].localKey;
    state.setAgentField(root, &SubagentState::showAdvanced, true);
    // Brings the model section into view in either layout, as its widgets have to exist before
    // they can be found.
    if (dialog->isWide())
        dialog->setSelectedSection(1);
    else
        dialog->setExpandedPanel(1);
    const struct {
        TaskLLMSource selection;
        bool flags[6];
    } shown[] = {
        { TaskLLMSource::LLM1, { true, false, true, false, true, false } },
        { TaskLLMSource::LLM2, { false, true, false, true, false, true } },
    };
    for (const auto &source : shown) {
        state.setLlmSelection(root, source.selection);
        // A copy, not a reference, or the comparison after the clicks would hold the record
        // against itself.
        const SubagentState before = state.subagents()[0];
        auto *topK = child<QLineEdit>(dialog.get(), "topKField");
        QVERIFY(topK);
        QVERIFY(topK->isReadOnly());
        // Keys in a read-only field and clicks on a disabled check box must do nothing; both are
        // tried so that the record can be seen to stay as it was.
        QTest::keyClicks(topK, QStringLiteral("40"));
        for (int i = 0; i < 6; ++i) {
            auto *check = child<QCheckBox>(dialog.get(), checks[i]);
            QVERIFY2(check->isChecked() == source.flags[i], checks[i]);
            QVERIFY(!check->isEnabled());
            check->click();
        }
        QCOMPARE(state.subagents()[0].topK, before.topK);
        QCOMPARE(state.subagents()[0].useSafeToolCall, before.useSafeToolCall);
    }

    state.setLlmSelection(root, TaskLLMSource::Own);
    // The agent's starting value is read instead of assumed, and the click has to turn it round in
    // the record.
    const bool safe = state.subagents()[0].useSafeToolCall;
    auto *check = child<QCheckBox>(dialog.get(), "safeToolCallCheck");
    QCOMPARE(check->isChecked(), safe);
    check->click();
    QCOMPARE(state.subagents()[0].useSafeToolCall, !safe);
    typeInto(child<QLineEdit>(dialog.get(), "topKField"), QStringLiteral("40"));
    QCOMPARE(state.subagents()[0].topK, QStringLiteral("40"));
    typeInto(child<QLineEdit>(dialog.get(), "temperatureField"), QStringLiteral("0.7"));
    QCOMPARE(state.subagents()[0].temperature, 0.7);
    // Out of range stays unstored.
    typeInto(child<QLineEdit>(dialog.get(), "temperatureField"), QStringLiteral("3"));
    // typeInto empties the field before it types, so neither the blank field nor the 3 may replace
    // the stored 0.7.
    QCOMPARE(state.subagents()[0].temperature, 0.7);
    typeInto(child<QLineEdit>(dialog.get(), "tokenWarningField"), QStringLiteral("9000"));
    QCOMPARE(state.subagents()[0].tokenWarningThreshold, 9000);
}

// The selected tab's label is a deep orange on the light ground and the
// accent itself on the dark one: turning the theme rebuilds the editor.
void TestTaskEditDialog::tabTextFollowsTheTheme()
{
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette before = QApplication::palette();
    ThemePalette::apply(AppTheme::palette(AppTheme::light(), false));
    auto dialog = open();
    // The first 14 characters are "color: " and a seven-character colour, so the rest of the style
    // may change freely. The label is looked up on each call because a rebuild replaces it.
    const auto tabColor
        = [&dialog] { return child<QLabel>(dialog.get(), "agentTabLabel0")->styleSheet().left(14); };
    QCOMPARE(tabColor(), QStringLiteral("color: #bf360c"));
    ThemePalette::apply(AppTheme::palette(AppTheme::dark(), true));
    // The rebuild follows the palette change through the event loop, so the new colour is waited
    // for.
    QTRY_COMPARE(tabColor(), QStringLiteral("color: #f57c00"));
    ThemePalette::apply(AppTheme::palette(AppTheme::light(), false));
    QTRY_COMPARE(tabColor(), QStringLiteral("color: #bf360c"));
    ThemePalette::apply(before);
}

// Pairs each field with the section that holds it: 1 is the model, 2 the routing and 4 the output.
void TestTaskEditDialog::fieldsEditTheirAgentAfterAnEarlierOneIsRemoved_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("field");
    QTest::addRow("routing condition") << 2 << QStringLiteral("conditionField");
    QTest::addRow("advanced top K") << 1 << QStringLiteral("topKField");
    QTest::addRow("email subject") << 4 << QStringLiteral("emailSubjectField");
}

// A field built for the last agent still edits that agent once an agent
// before it is gone, before anything is shown anew.
void TestTaskEditDialog::fieldsEditTheirAgentAfterAnEarlierOneIsRemoved()
{
    QFETCH(int, section);
    QFETCH(QString, field);
    auto dialog = open();
    TaskEditState &state = dialog->state();
    state._addSubagent();
    state._addSubagent();
    // The agents stand at 0, 1 and 2. Removing the middle one moves the last from 2 to 1, so a
    // field that remembered position 2 would no longer reach its agent, while one that remembered
    // the key does.
    const QString removed = state.subagents()[1].localKey;
    const QString kept = state.subagents()[2].localKey;
    QCOMPARE(state.selectedAgentIndex(), 2);
    // These four settings make all three fields exist, so each data row can use the same
    // preparation.
    state.setRoutingMode(kept, RoutingMode::conditional);
    state.setLlmSelection(kept, TaskLLMSource::Own);
    state.setAgentField(kept, &SubagentState::showAdvanced, true);
    state.setOutputType(kept, TaskOutput::email);
    dialog->setSelectedSection(section);
    auto *edit = child<QLineEdit>(dialog.get(), field.toLatin1().constData());
    QVERIFY(edit);

    state.removeSubagent(removed);
    // Typed into the widget found before the removal, without a new lookup, since the test is
    // about the handlers it was built with.
    QTest::keyClicks(edit, QStringLiteral("42"));
    QCOMPARE(state.subagents().size(), 2);
    QCOMPARE(state.indexOfKey(removed), -1);
    const SubagentState &agent = *state.agent(kept);
    const QString typed = section == 2 ? agent.condition : section == 1 ? agent.topK : agent.emailSubject;
    QCOMPARE(typed, QStringLiteral("42"));
    // The agent that stayed in front must not receive the typed text either.
    QVERIFY(state.subagents()[0].condition.isEmpty() && state.subagents()[0].topK.isEmpty());
}

// Another part of the records changing while the user types the address of
// an agent's own model: the editor shows the new value, and the address
// field keeps the focus, its text and its caret (its section is not built
// again).
void TestTaskEditDialog::aChangeShowsWhereTheUserTypes_data()
{
    // Each row pairs a change to the records with a check that the editor shows it. The change is
    // given the key of the agent whose address is being typed; rows that ignore the key alter
    // another agent or the workflow as a whole.
    QTest::addColumn<EditorChange>("change");
    QTest::addColumn<EditorCheck>("shown");
    const auto named = [](QWidget &d, const char *name) -> QWidget * {
        return d.findChild<QWidget *>(QString::fromLatin1(name));
    };
    QTest::addRow("another agent renamed") << EditorChange([](TaskEditState &s, const QString &) {
        s.setAgentField(s.subagents()[0].localKey, &SubagentState::name, QStringLiteral("Gatherer"));
    }) << EditorCheck([](QWidget &d) {
        auto *tab = d.findChild<QLabel *>(QStringLiteral("agentTabLabel0"));
        return tab && tab->text() == QLatin1String("Gatherer");
    });
    QTest::addRow("workflow renamed") << EditorChange([](TaskEditState &s, const QString &) {
        s.setOrchestrationName(QStringLiteral("Night shift"));
    }) << EditorCheck([](QWidget &d) {
        auto *name = d.findChild<QLineEdit *>(QStringLiteral("workflowNameField"));
        return name && name->text() == QLatin1String("Night shift");
    });
    QTest::addRow("skill attached") << EditorChange([](TaskEditState &s, const QString &key) {
        AgentSkill skill;
        skill.name = QStringLiteral("Battery care");
        s.setSkill(key, skill);
    }) << EditorCheck([](QWidget &d) {
        auto *label = d.findChild<QLabel *>(QStringLiteral("skillLabel"));
        return label && label->text().contains(QLatin1String("Battery care"));
    });
    QTest::addRow("mail output") << EditorChange([](TaskEditState &s, const QString &key) {
        s.setOutputType(key, TaskOutput::email);
    }) << EditorCheck([named](QWidget &d) { return named(d, "emailSubjectField") != nullptr; });
    QTest::addRow("condition set") << EditorChange([](TaskEditState &s, const QString &key) {
        s.setRoutingMode(key, RoutingMode::conditional);
        s.setAgentField(key, &SubagentState::condition, QStringLiteral("rain"));
    }) << EditorCheck([](QWidget &d) {
        auto *condition = d.findChild<QLineEdit *>(QStringLiteral("conditionField"));
        return condition && condition->text() == QLatin1String("rain");
    });
    QTest::addRow("account plug-in") << EditorChange([](TaskEditState &s, const QString &) {
        s.setPalvaneActive(true);
    }) << EditorCheck([](QWidget &d) {
        auto *type = d.findChild<QComboBox *>(QStringLiteral("outputTypeCombo"));
        // SFTP is offered as an output type only while the account plug-in is active, so its entry
        // appearing is the visible effect.
        return type && type->findData(int(TaskOutput::sftp)) >= 0;
    });
}

void TestTaskEditDialog::aChangeShowsWhereTheUserTypes()
{
    QFETCH(EditorChange, change);
    QFETCH(EditorCheck, shown);
    auto dialog = open();
    TaskEditState &state = dialog->state();
    state._addSubagent();
    const QString key = state.selected()->localKey;
    state.setLlmSelection(key, TaskLLMSource::Own);
    state.setAgentField(key, &SubagentState::showAdvanced, true);
    // Narrow: every section is there, the model's open.
    dialog->resize(700, 760);
    QTRY_VERIFY(!dialog->isWide());
    dialog->setExpandedPanel(1);
    // Turns null if the field is destroyed, which would mean that its section was built again.
    QPointer<QLineEdit> host = child<QLineEdit>(dialog.get(), "hostField");
    QVERIFY(host);
    dialog->activateWindow();
    // Qt gives a widget the keyboard focus only in the active window, so the window has to be
    // active before setFocus is checked.
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    host->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(host->hasFocus());
    typeInto(host, QStringLiteral("http://gpu:8080"));
    // The caret goes after "http" and not to the end, where setting the text anew would leave it,
    // so such a reset would be noticed.
    host->setCursorPosition(4);
    // The effect must not be there yet, or the same check after the change would prove nothing.
    QVERIFY(!shown(*dialog));

    change(state, key);
    // One round of events is all the editor gets to show the change, with no further waiting.
    QCoreApplication::processEvents();
    QVERIFY(shown(*dialog));
    QVERIFY(host);
    QCOMPARE(QApplication::focusWidget(), host.data());
    QCOMPARE(host->text(), QStringLiteral("http://gpu:8080"));
    QCOMPARE(host->cursorPosition(), 4);
}

// An agent on LLM 1 shows LLM 1's values as the model service holds them,
// also when they change after the editor opened.
void TestTaskEditDialog::shownModelFollowsTheModelService()
{
    // Turned off before the editor opens, so that the later change to true is a real one.
    settle(m_llm->setUseSafeToolCall(false));
    auto dialog = open();
    TaskEditState &state = dialog->state();
    const QString root = state.subagents()[0].localKey;
    state.setLlmSelection(root, TaskLLMSource::LLM1);
    state.setAgentField(root, &SubagentState::showAdvanced, true);
    dialog->setSelectedSection(1);
    // Finds the check box on every call, since the section may be rebuilt when the service
    // changes.
    const auto safe = [&dialog] { return child<QCheckBox>(dialog.get(), "safeToolCallCheck"); };
    QVERIFY(safe() && !safe()->isChecked());
    settle(m_llm->setUseSafeToolCall(true));
    // Checked without a retry: the new value must be on show by the time the setting has been
    // stored.
    QVERIFY(safe() && safe()->isChecked());
}

QTEST_MAIN(TestTaskEditDialog)
#include "tst_task_edit_dialog.moc"
