#include "common/json_compare.h"
#include "common/provider_connect.h"
#include "common/task_outcome.h"
#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "fakes/provider_fake.h"
#include "fakes/task_server_fake.h"
#include "llm/llm_service.h"
#include "workflows/orvix_service.h"
#include "workflows/task_edit_rules.h"
#include "workflows/task_edit_state.h"
#include "workflows/task_preferences_service.h"

#include <source_location>
#include <QSignalSpy>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(std::optional<TaskOutput>)
using ValuesEdit = std::function<void(TaskEditValues &)>;
Q_DECLARE_METATYPE(ValuesEdit)

namespace {

const QString kPhrase = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012"); // 29 bytes, tests only

template <typename T> T run(QCoro::Task<T> task, std::source_location where = std::source_location::current())
{
    Outcome<T> outcome = settle(std::move(task), where);
    if (!outcome.ok())
        qWarning("task failed: %s", qPrintable(outcome.error));
    return outcome.value.value_or(T {});
}

void runVoid(QCoro::Task<> task, std::source_location where = std::source_location::current())
{
    const Outcome<void> outcome = settle(std::move(task), where);
    if (!outcome.ok())
        qWarning("task failed: %s", qPrintable(outcome.error));
}

Json parsed(const char *text) { return JsonUtil::parse(QByteArray(text)); }

// Order-free comparison: the server keeps no key order.
nlohmann::json loose(const Json &value) { return nlohmann::json::parse(value.dump()); }

QStringList withoutLogin(const QStringList &requests)
{
    QStringList kept;
    for (const QString &line : requests) {
        if (line != QLatin1String("POST /auth/token"))
            kept.append(line);
    }
    return kept;
}

Json bodyOf(const RecordedRequest &request) { return JsonUtil::parse(request.body); }

// The bodies of the task requests (POST /tasks, PUT /tasks/<id>) in order.
QList<Json> taskBodies(const TaskServerFake &server)
{
    QList<Json> bodies;
    const QByteArray prefix(TaskServerFake::kApiPath);
    for (const RecordedRequest &r : server.requests()) {
        const QByteArray path = r.path.mid(prefix.size());
        if ((r.method == "POST" && path == "/tasks") || (r.method == "PUT" && path.startsWith("/tasks/")))
            bodies.append(bodyOf(r));
    }
    return bodies;
}

} // namespace

class TestTaskEditState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void newThreeAgentWorkflow();
    void accountProviderNamesAreReadOrRefused_data();
    void accountProviderNamesAreReadOrRefused();
    void editAddsAndRemovesAnAgent();
    void copyKeepsItsLinksAmongItsMembers();
    void failureInPassTwoThenRetryMakesNoDuplicates();
    void failedDeleteIsReportedAndRetried();
    void storedWorkflowRoundTripChangesNothing();
    void aRunEndingDuringTheEditKeepsItsResults();
    void loadingReadsEveryField();
    void limitsOutOfRangeKeepTheirDefaults();
    void outputTypeGoesBackAsStored_data();
    void outputTypeGoesBackAsStored();
    void prefillFillsOnlyEmptyFields();
    void prefillTakesLlm1KeysButNotClaudes_data();
    void prefillTakesLlm1KeysButNotClaudes();
    void accountProviderTakesItsOwnKey_data();
    void accountProviderTakesItsOwnKey();
    void numbersOutsideTheRangeAreRefused_data();
    void numbersOutsideTheRangeAreRefused();
    void guardAsksOnlyWhenTheAgentSetChanged();
    void removingAnAgentClearsLinksToIt();
    void selectionAfterARemoval_data();
    void selectionAfterARemoval();
    void routingModes();
    void modelFieldsFollowTheSource();
    void validators_data();
    void validators();
    void anAgentNeedsInstructions_data();
    void anAgentNeedsInstructions();
    void connectionTestSendsWhatTheAgentRunsWith();
    void failedModelListingEndsTheTest();
    void reloadModelsListsTheServersModels();
    void customListingUsesOnlyTheAgentsValues();
    void settersNotifyOnlyWhatChanges();
    void aChangeNamesWhatItTouched_data();
    void aChangeNamesWhatItTouched();
    void theModelServiceIsFollowed();

private:
    std::unique_ptr<TaskEditState> makeState(TaskEditAccount account = {});
    // Root 1 -> 2 -> 3, stored as this editor writes them.
    void storeChain();
    QList<TaskModel> fetch();

    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_orvix;
    std::unique_ptr<LLMService> m_llm;
};

void TestTaskEditState::init()
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    PalvaneAIConfig::clearOverrides();
    PalvaneAIConfig::setEditionSecretOverride(PalvaneAIConfig::EditionSecret::TaskPassPhrase, kPhrase);
    TaskServerFake::useTestSecrets();
    m_server = std::make_unique<TaskServerFake>();
    m_server->useManualClock();
    m_orvix = std::make_unique<OrvixService>(m_server->serverUrl());
    m_orvix->setClock(m_server->clock());
    m_llm = std::make_unique<LLMService>();
    appLogger().clearHistory();
}

void TestTaskEditState::cleanup()
{
    m_llm.reset();
    m_orvix.reset();
    m_server.reset();
    PalvaneAIConfig::clearOverrides();
}

std::unique_ptr<TaskEditState> TestTaskEditState::makeState(TaskEditAccount account)
{
    return std::make_unique<TaskEditState>(*m_orvix, *m_llm, std::move(account));
}

QList<TaskModel> TestTaskEditState::fetch() { return run(m_orvix->fetchTasks()); }

void TestTaskEditState::storeChain()
{
    m_server->addTask(
        parsed(R"({"id":1,"name":"Weather chain","prompt":"Read the station","schedule":"0 6 * * *",
        "plugin_name":"ostrel","plugin_data":{"agent_name":"Reader","llm_selection":"llm1","llm_primary_used":true,
        "llm_use_llm2":false,"private":false,"orchestration_subagent_ids":[1,2,3]},"output_type":"none",
        "email_on_demand":false,"output_add_execution_log":true,"output_zip_files":true,"status":"pending",
        "enabled":false,"execute_after_created":false,"is_dependent":false,"run_task_condition_match":2})"));
    m_server->addTask(parsed(R"({"id":2,"name":"Summariser","prompt":"Summarise","schedule":"*/15 * * * *",
        "plugin_name":"ostrel","plugin_data":{"agent_name":"Summariser","llm_selection":"llm1",
        "llm_primary_used":true,"llm_use_llm2":false},"output_type":"none","email_on_demand":false,
        "output_add_execution_log":true,"output_zip_files":true,"status":"pending","enabled":true,
        "execute_after_created":false,"is_dependent":true,"run_task_condition_match":3})"));
    m_server->addTask(parsed(R"({"id":3,"name":"Mailer","prompt":"Write the mail","schedule":"*/15 * * * *",
        "plugin_name":"ostrel","plugin_data":{"agent_name":"Mailer","llm_selection":"llm1","llm_primary_used":true,
        "llm_use_llm2":false},"output_type":"email","email_recipients":"ops@example.org","email_subject":"Daily",
        "email_on_demand":false,"output_add_execution_log":true,"output_zip_files":true,"status":"pending",
        "enabled":true,"execute_after_created":false,"is_dependent":true})"));
}

// An account's provider name the editor does not know is refused, not taken
// for Gemini: the agent keeps its provider, and no key goes to another vendor.
void TestTaskEditState::accountProviderNamesAreReadOrRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<LLMProvider>>("provider");
    QTest::addRow("known, any case") << " OpenAI " << std::optional(LLMProvider::openai);
    QTest::addRow("task server's compatible")
        << "openai_comp" << std::optional(LLMProvider::openaiCompatible);
    QTest::addRow("claude, which no account manages") << "claude" << std::optional<LLMProvider>();
    QTest::addRow("unknown vendor") << "anthropic" << std::optional<LLMProvider>();
    QTest::addRow("none") << "none" << std::optional<LLMProvider>();
}

void TestTaskEditState::accountProviderNamesAreReadOrRefused()
{
    QFETCH(QString, name);
    QFETCH(std::optional<LLMProvider>, provider);
    QCOMPARE(TaskEditRules::_llmProviderFromString(name), provider);
}

void TestTaskEditState::newThreeAgentWorkflow()
{
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    QCOMPARE(state->orchestrationName(), QStringLiteral("New Agent Orchestration"));
    QCOMPARE(state->subagents().size(), 1);
    QCOMPARE(state->subagents()[0].name, QStringLiteral("New Agent"));
    QCOMPARE(state->subagents()[0].llmSelection, TaskLLMSource::LLM1);

    state->setOrchestrationName(QStringLiteral("Station report"));
    state->setAgentField(
        state->subagents()[0].localKey, &SubagentState::prompt, QStringLiteral("Read the station"));
    state->_addSubagent();
    state->_addSubagent();
    QCOMPARE(state->selectedAgentIndex(), 2);
    QCOMPARE(state->subagents()[1].name, QStringLiteral("Agent 2"));
    QCOMPARE(state->subagents()[2].name, QStringLiteral("Agent 3"));
    state->setMatchTarget(state->subagents()[0].localKey, state->subagents()[1].localKey);
    state->setRoutingMode(state->subagents()[1].localKey, RoutingMode::conditional);
    state->setMatchTarget(state->subagents()[1].localKey, state->subagents()[2].localKey);
    state->setAgentField(
        state->subagents()[1].localKey, &SubagentState::condition, QStringLiteral("voltage < 13.7"));
    state->setOutputType(state->subagents()[2].localKey, TaskOutput::email);
    state->setAgentField(
        state->subagents()[2].localKey, &SubagentState::emailRecipients, QStringLiteral("ops@example.org"));
    state->setAgentField(
        state->subagents()[2].localKey, &SubagentState::emailSubject, QStringLiteral("Low voltage"));

    const TaskEditState::SaveOutcome outcome = run(state->_saveOrchestration());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.message, QStringLiteral("Orchestration created successfully"));
    QCOMPARE(withoutLogin(m_server->apiRequests()),
        QStringList(
            { "POST /tasks", "POST /tasks", "POST /tasks", "PUT /tasks/1", "PUT /tasks/2", "GET /tasks" }));

    const QList<Json> bodies = taskBodies(*m_server);
    QCOMPARE_JSON(bodies[0],
        parsed(
            R"({"name":"Station report","prompt":"Read the station@@TOOLS@@[ALL]","schedule":"*/15 * * * *",
        "plugin_name":"ostrel","plugin_data":{"agent_name":"New Agent","llm_selection":"llm1",
        "llm_primary_used":true,"llm_use_llm2":false,"private":false},"output_type":"none","email_on_demand":false,
        "output_add_execution_log":true,"output_zip_files":true,"status":"pending","enabled":true,
        "execute_after_created":true,"llm_provider":null,"llm_model":null,"llm_api_key":null,"llm_host":null,
        "is_dependent":false,"run_task_condition":null,"run_task_condition_match":null,
        "run_task_condition_not_match":null})"));
    QCOMPARE_JSON(bodies[1]["plugin_data"], parsed(R"({"agent_name":"Agent 2","llm_selection":"llm1",
        "llm_primary_used":true,"llm_use_llm2":false,"run_task_condition_not_match_desc":""})"));
    QCOMPARE_JSON(bodies[1]["is_dependent"], true);
    QCOMPARE_JSON(bodies[1]["execute_after_created"], false);
    QCOMPARE_JSON(bodies[1]["run_task_condition"], "voltage < 13.7");
    QCOMPARE_JSON(bodies[1]["run_task_condition_match"], nullptr); // its target has no id yet
    QCOMPARE_JSON(bodies[2]["email_recipients"], "ops@example.org");
    QCOMPARE_JSON(bodies[2]["prompt"], "@@TOOLS@@[ALL]");
    // Pass 2: the root's member list and links, then the conditional agent.
    QCOMPARE_JSON(bodies[3]["plugin_data"]["orchestration_subagent_ids"], parsed("[1,2,3]"));
    QCOMPARE_JSON(bodies[3]["run_task_condition_match"], 2);
    QCOMPARE_JSON(bodies[4]["run_task_condition_match"], 3);
    QCOMPARE_JSON(bodies[4]["run_task_condition"], "voltage < 13.7");
    QCOMPARE_JSON(bodies[4]["run_task_condition_not_match"], nullptr);
    QCOMPARE(state->subagents()[2].databaseId, std::optional<qint64>(3));
    QVERIFY(!state->isSaving());
}

void TestTaskEditState::editAddsAndRemovesAnAgent()
{
    storeChain();
    const QList<TaskModel> tasks = fetch();
    auto state = makeState();
    state->_initializeOrchestration(tasks.first(), false, 2);
    QCOMPARE(state->selectedAgentIndex(), 1);
    QCOMPARE(state->subagents().size(), 3);
    QCOMPARE(state->loadedIds(), QSet<qint64>({ 1, 2, 3 }));
    QVERIFY(!state->workflowEnabled()); // the stored flag shows
    state->setWorkflowEnabled(true);

    state->removeSubagent(state->subagents()[2].localKey);
    QVERIFY(!state->subagents()[1].matchTargetKey);
    state->_addSubagent();
    state->setMatchTarget(state->subagents()[1].localKey, state->subagents()[2].localKey);
    m_server->clearRequests();

    const TaskEditState::SaveOutcome outcome = run(state->_saveOrchestration());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.message, QStringLiteral("Orchestration updated successfully"));
    QCOMPARE(withoutLogin(m_server->apiRequests()),
        QStringList({ "GET /tasks/1", "PUT /tasks/1", "GET /tasks/2", "PUT /tasks/2", "POST /tasks",
            "PUT /tasks/1", "PUT /tasks/2", "DELETE /tasks/3", "GET /tasks" }));
    const QList<Json> bodies = taskBodies(*m_server);
    // Pass 1 keeps the root's link to an agent that has an id, so a later
    // failure cannot cut the stored chain.
    QCOMPARE_JSON(bodies[0]["run_task_condition_match"], 2);
    QCOMPARE_JSON(bodies[0]["enabled"], true);
    QCOMPARE_JSON(bodies[0]["execute_after_created"], false);
    QCOMPARE_JSON(bodies[1]["run_task_condition_match"], nullptr);
    QCOMPARE_JSON(bodies[2]["name"], "Agent 3");
    QCOMPARE_JSON(bodies[3]["plugin_data"]["orchestration_subagent_ids"], parsed("[1,2,4]"));
    QCOMPARE_JSON(bodies[4]["run_task_condition_match"], 4);
    QCOMPARE(m_server->taskIds(), QList<qint64>({ 1, 2, 4 }));
    QCOMPARE_JSON(m_server->storedTask(1)->at("enabled"), true);
}

void TestTaskEditState::copyKeepsItsLinksAmongItsMembers()
{
    storeChain();
    const QList<TaskModel> tasks = fetch();
    auto state = makeState();
    state->_initializeOrchestration(tasks.first(), true, 2);
    QCOMPARE(state->orchestrationName(), QStringLiteral("Weather chain (Copy)"));
    QCOMPARE(state->subagents()[0].name, QStringLiteral("Reader (Copy)"));
    QVERIFY(state->loadedIds().isEmpty());
    QCOMPARE(state->selectedAgentIndex(), 0);
    for (const SubagentState &a : state->subagents())
        QVERIFY(!a.databaseId);
    QCOMPARE(state->subagents()[0].matchTargetKey, std::optional<QString>(state->subagents()[1].localKey));
    QCOMPARE(state->subagents()[1].matchTargetKey, std::optional<QString>(state->subagents()[2].localKey));
    m_server->clearRequests();

    const TaskEditState::SaveOutcome outcome = run(state->_saveOrchestration());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.message, QStringLiteral("Orchestration updated successfully"));
    QCOMPARE(withoutLogin(m_server->apiRequests()),
        QStringList(
            { "POST /tasks", "POST /tasks", "POST /tasks", "PUT /tasks/4", "PUT /tasks/5", "GET /tasks" }));
    const QList<Json> bodies = taskBodies(*m_server);
    QCOMPARE_JSON(bodies[0]["name"], "Weather chain (Copy)");
    QCOMPARE_JSON(bodies[0]["execute_after_created"], false);
    QCOMPARE_JSON(bodies[0]["enabled"], false);
    QCOMPARE_JSON(bodies[3]["plugin_data"]["orchestration_subagent_ids"], parsed("[4,5,6]"));
    QCOMPARE_JSON(bodies[3]["run_task_condition_match"], 5);
    QCOMPARE_JSON(bodies[4]["run_task_condition_match"], 6);
    // The original is untouched.
    QCOMPARE_JSON(m_server->storedTask(1)->at("run_task_condition_match"), 2);
    QCOMPARE(m_server->taskIds(), QList<qint64>({ 1, 2, 3, 4, 5, 6 }));
}

void TestTaskEditState::failureInPassTwoThenRetryMakesNoDuplicates()
{
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->_addSubagent();
    state->setMatchTarget(state->subagents()[0].localKey, state->subagents()[1].localKey);
    m_server->scriptNext("PUT", "/tasks/1", FakeReply::text("upstream down", 500));

    TaskEditState::SaveOutcome outcome = run(state->_saveOrchestration());
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.message.startsWith(QStringLiteral("Error: ")), qPrintable(outcome.message));
    QVERIFY(!state->isSaving());
    QCOMPARE(
        withoutLogin(m_server->apiRequests()), QStringList({ "POST /tasks", "POST /tasks", "PUT /tasks/1" }));
    QCOMPARE(state->subagents()[0].databaseId, std::optional<qint64>(1));
    QCOMPARE(state->subagents()[1].databaseId, std::optional<qint64>(2));
    QVERIFY(!state->_onWillPop());
    m_server->clearRequests();

    outcome = run(state->_saveOrchestration());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(withoutLogin(m_server->apiRequests()),
        QStringList({ "GET /tasks/1", "PUT /tasks/1", "GET /tasks/2", "PUT /tasks/2", "PUT /tasks/1",
            "GET /tasks" }));
    QCOMPARE(m_server->taskIds(), QList<qint64>({ 1, 2 }));
    QCOMPARE_JSON(
        m_server->storedTask(1)->at("plugin_data").at("orchestration_subagent_ids"), parsed("[1,2]"));
    QCOMPARE_JSON(m_server->storedTask(1)->at("run_task_condition_match"), 2);
}

void TestTaskEditState::failedDeleteIsReportedAndRetried()
{
    storeChain();
    auto state = makeState();
    state->_initializeOrchestration(fetch().first(), false, std::nullopt);
    state->removeSubagent(state->subagents()[2].localKey);
    m_server->clearRequests();
    m_server->scriptNext("DELETE", "/tasks/3", FakeReply::text("locked", 500));

    TaskEditState::SaveOutcome outcome = run(state->_saveOrchestration());
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.message.startsWith(QStringLiteral("Error: ")), qPrintable(outcome.message));
    QVERIFY(m_server->storedTask(3).has_value());
    QCOMPARE(withoutLogin(m_server->apiRequests()),
        QStringList({ "GET /tasks/1", "PUT /tasks/1", "GET /tasks/2", "PUT /tasks/2", "PUT /tasks/1",
            "DELETE /tasks/3", "GET /tasks" }));

    m_server->clearRequests();
    outcome = run(state->_saveOrchestration());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QVERIFY(!m_server->storedTask(3).has_value());
    QCOMPARE(m_server->taskIds(), QList<qint64>({ 1, 2 }));
}

void TestTaskEditState::storedWorkflowRoundTripChangesNothing()
{
    const QString scrambled = TaskPreferencesService::encryptPassword(QStringLiteral("s3cr3t pass"));
    m_server->addTask(parsed(R"({"id":1,"name":"Round trip","prompt":"Check the battery@@TOOLS@@[ALL]",
        "schedule":"0 6 * * 1","schedule_hint":"Mondays at six","plugin_name":"ostrel",
        "plugin_data":{"agent_name":"Checker","llm_selection":"custom","llm_primary_used":false,
        "llm_use_llm2":false,"private":true,"cus_email":"owner@example.org","ui_layout":{"x":10,"y":20},
        "llmExtra":{"top_k":40,"top_p":0.9,"seed":7,"repeat_penalty":1.1,"n_ctx":8192,
        "max_tool_output_chars":100000,"token_warning_threshold":900000,"use_simplified_prompts":true,
        "hide_think_blocks":true,"is_multimodal":false,"enable_thinking":false,"use_native_tool_call":false,
        "use_safe_tool_call":true,"enable_tool_parameter_auto_recovery":false,"vendor_flag":"keep"},
        "skill_name":"Battery care","skill_content":"Watch the voltage.","orchestration_subagent_ids":[1,2,3,4],
        "cost_total":1.25},
        "output_type":"none","email_on_demand":false,"output_add_execution_log":true,"output_zip_files":true,
        "status":"pending","enabled":true,"execute_after_created":false,"last_run":"2025-02-28T06:00:00",
        "llm_provider":"claude","llm_model":"claude-sonnet-4","llm_api_key":"sk-ant-1","llm_temperature":0.7,
        "llm_max_tokens":4096,"is_dependent":false,"run_task_condition_match":2,
        "task_result_expression":"$.voltage"})"));
    Json agent2
        = parsed(R"({"id":2,"name":"Uploader","prompt":"Upload it@@TOOLS@@[]","schedule":"*/15 * * * *",
        "plugin_name":"ostrel","plugin_data":{"agent_name":"Uploader","llm_selection":"llm1",
        "llm_primary_used":true,"llm_use_llm2":false,"run_task_condition_not_match_desc":"otherwise",
        "sftp":{"server":"sftp.example.org","port":2222,"username":"up","password_enc":"","directory":"/in",
        "notify_email":true,"notify_address":"ops@example.org","notify_subject":"Uploaded","keep_alive":30}},
        "output_type":"sftp","email_on_demand":false,"output_add_execution_log":false,"output_zip_files":false,
        "status":"pending","enabled":true,"execute_after_created":false,"is_dependent":true,
        "run_task_condition":"voltage < 13.7","run_task_condition_match":3})");
    agent2["plugin_data"]["sftp"]["password_enc"] = scrambled.toStdString();
    m_server->addTask(agent2);
    m_server->addTask(
        parsed(R"({"id":3,"name":"Mailer","prompt":"Mail it@@TOOLS@@[ALL]","schedule":"*/15 * * * *",
        "plugin_name":"ostrel","plugin_data":{"agent_name":"Mailer","llm_selection":"custom",
        "llm_primary_used":false,"llm_use_llm2":false,"llmExtra":{"max_tool_output_chars":2560000,
        "token_warning_threshold":1500000,"use_simplified_prompts":false,"hide_think_blocks":false,
        "is_multimodal":true,"enable_thinking":true,"use_native_tool_call":true,"use_safe_tool_call":false,
        "enable_tool_parameter_auto_recovery":true}},
        "output_type":"email","email_recipients":"a@example.org; b@example.org","email_subject":"Report",
        "email_on_demand":true,"email_condition":"only when low","output_add_execution_log":true,
        "output_zip_files":true,"status":"pending","enabled":true,"execute_after_created":false,
        "llm_provider":"groq","llm_model":"llama-3.3-70b","llm_host":"https://api.groq.example/v1",
        "llm_temperature":0.2,"llm_max_tokens":32768,"is_dependent":true})"));
    // A provider the editor offers, stored under a name it would not write.
    m_server->addTask(parsed(R"({"id":4,"name":"Translator","prompt":"Translate@@TOOLS@@[ALL]",
        "schedule":"*/15 * * * *","plugin_name":"ostrel","plugin_data":{"agent_name":"Translator",
        "llm_selection":"custom","llm_primary_used":false,"llm_use_llm2":false,
        "llmExtra":{"max_tool_output_chars":2560000,"token_warning_threshold":1500000,
        "use_simplified_prompts":false,"hide_think_blocks":false,"is_multimodal":true,"enable_thinking":true,
        "use_native_tool_call":true,"use_safe_tool_call":false,"enable_tool_parameter_auto_recovery":true}},
        "output_type":"none","email_on_demand":false,"output_add_execution_log":true,"output_zip_files":true,
        "status":"pending","enabled":true,"execute_after_created":false,"llm_provider":"Mistral","llm_model":"mistral-small-latest",
        "llm_api_key":"mk-1","llm_temperature":0.2,"llm_max_tokens":32768,"is_dependent":true})"));
    const QList<TaskModel> tasks = fetch();
    QMap<qint64, nlohmann::json> before;
    for (qint64 id : m_server->taskIds())
        before[id] = loose(*m_server->storedTask(id));

    auto state = makeState();
    state->_initializeOrchestration(tasks.first(), false, std::nullopt);
    QCOMPARE(state->subagents().size(), 4);
    QCOMPARE(state->subagents()[3].provider, LLMProvider::mistral);
    QCOMPARE(state->subagents()[1].sftpPassword, QStringLiteral("s3cr3t pass"));
    QCOMPARE(state->subagents()[2].keptProviderName, std::optional<QString>(QStringLiteral("groq")));
    QCOMPARE(state->subagents()[0].provider, LLMProvider::claude);
    m_server->clearRequests();

    const TaskEditState::SaveOutcome outcome = run(state->_saveOrchestration());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(withoutLogin(m_server->apiRequests()),
        QStringList({ "GET /tasks/1", "PUT /tasks/1", "GET /tasks/2", "PUT /tasks/2", "GET /tasks/3",
            "PUT /tasks/3", "GET /tasks/4", "PUT /tasks/4", "PUT /tasks/1", "PUT /tasks/2", "GET /tasks" }));
    for (qint64 id : m_server->taskIds()) {
        nlohmann::json after = loose(*m_server->storedTask(id));
        nlohmann::json was = before[id];
        after.erase("updated_at");
        was.erase("updated_at");
        QCOMPARE(QString::fromStdString(after.dump()), QString::fromStdString(was.dump()));
    }
    // The password left only scrambled and never reached the log.
    for (const LogRecord &record : appLogger().history()) {
        QVERIFY(!record.message.contains(QStringLiteral("s3cr3t")));
        QVERIFY(!record.message.contains(scrambled));
    }
    for (const RecordedRequest &request : m_server->requests())
        QVERIFY(!request.body.contains("s3cr3t"));
}

void TestTaskEditState::aRunEndingDuringTheEditKeepsItsResults()
{
    storeChain();
    m_server->setTaskFields(1, parsed(R"({"output_raw":"first run","errors":"timeout","total_steps":3,
        "current_step":1,"last_run":"2025-02-28T06:00:00","schedule_hint":"daily at six","llm_n_ctx":4096})"));
    const QList<TaskModel> tasks = fetch();
    auto state = makeState();
    state->_initializeOrchestration(tasks.first(), false, std::nullopt);
    // A run ends while the editor is open.
    const Json finished
        = parsed(R"({"output_raw":"second run","errors":"none","total_steps":4,"current_step":4,
        "last_run":"2025-03-01T12:00:00"})");
    m_server->setTaskFields(1, finished);
    m_server->clearRequests();

    const TaskEditState::SaveOutcome outcome = run(state->_saveOrchestration());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    const QList<Json> bodies = taskBodies(*m_server);
    QCOMPARE(bodies.size(), 5); // three agents, then the root's and Summariser's links
    const Json stored = *m_server->storedTask(1);
    for (auto it = finished.begin(); it != finished.end(); ++it) {
        QCOMPARE_JSON(bodies[0].value(it.key(), Json()), it.value());
        QCOMPARE_JSON(stored.value(it.key(), Json()), it.value());
    }
    QCOMPARE_JSON(stored.value("schedule_hint", Json()), "daily at six");
    QCOMPARE_JSON(stored.value("llm_n_ctx", Json()), 4096);
}

void TestTaskEditState::loadingReadsEveryField()
{
    // A target that is no task of the list is dropped; Mistral is told from
    // the host; no llmExtra gives the defaults.
    m_server->addTask(parsed(R"({"id":1,"name":"Solo","prompt":"A@@TOOLS@@[ALL]","schedule":"0 1 * * *",
        "plugin_data":{"agent_name":"  ","llm_use_llm2":true,"run_task_condition_not_match_desc":"else"},
        "output_type":"file","llm_provider":"openai_comp","llm_host":"https://api.mistral.ai/v1",
        "run_task_condition_match":77,"run_task_condition_not_match":99})"));
    m_server->addTask(parsed(R"({"id":99,"name":"Elsewhere","prompt":"x","schedule":"0 1 * * *"})"));
    const QList<TaskModel> tasks = fetch();
    auto state = makeState();
    state->_initializeOrchestration(tasks.first(), false, std::nullopt);
    QCOMPARE(state->subagents().size(), 2); // 99 is reached through the no-match link
    const SubagentState &a = state->subagents()[0];
    QCOMPARE(a.name, QStringLiteral("Solo")); // blank agent name: the task's name
    QCOMPARE(a.llmSelection, TaskLLMSource::LLM2);
    QCOMPARE(a.provider, LLMProvider::mistral);
    QCOMPARE(a.temperature, 0.2);
    QCOMPARE(a.maxTokens, 32768);
    QCOMPARE(a.maxToolOutputChars, 2560000);
    QVERIFY(a.isMultiModal && a.enableThinking && a.useNativeToolCall && a.enableToolParameterAutoRecovery);
    QVERIFY(!a.useSimplifiedPrompts && !a.useSafeToolCall && !a.hideThinkBlocks);
    QVERIFY(a.isConditional);
    QVERIFY(a.hasNotMatchBranch);
    QCOMPARE(a.notMatchDesc, QStringLiteral("else"));
    QCOMPARE(a.notMatchTargetKey, std::optional<QString>(QStringLiteral("99")));
    QVERIFY(!a.matchTargetKey);
    QCOMPARE(a.prompt, QStringLiteral("A"));
    QCOMPARE(a.sftpPort, QStringLiteral("22"));
}

// Each stored output type goes back as it was, one the editor does not offer
// too, until another is picked.
void TestTaskEditState::outputTypeGoesBackAsStored_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<std::optional<TaskOutput>>("loaded");
    for (const char *name : { "none", "email", "file", "sftp" })
        QTest::addRow("%s", name) << QString::fromLatin1(name)
                                  << taskOutputFromName(QString::fromLatin1(name));
    QTest::addRow("not offered") << "webhook" << std::optional<TaskOutput>();
    QTest::addRow("blank") << "" << std::optional<TaskOutput>();
}

void TestTaskEditState::outputTypeGoesBackAsStored()
{
    QFETCH(QString, stored);
    QFETCH(std::optional<TaskOutput>, loaded);
    Json task = parsed(R"({"id":1,"name":"Solo","prompt":"A","schedule":"0 1 * * *"})");
    task["output_type"] = stored.toStdString();
    m_server->addTask(task);
    auto state = makeState();
    state->_initializeOrchestration(fetch().first(), false, std::nullopt);
    const QString key = state->subagents()[0].localKey;
    QCOMPARE(state->subagents()[0].outputType, loaded);
    QCOMPARE(state->buildAgentTask(key).outputType, stored);

    state->setOutputType(key, TaskOutput::file);
    QCOMPARE(state->buildAgentTask(key).outputType, QStringLiteral("file"));
    QVERIFY(state->subagents()[0].keptOutputType.isEmpty());
}

// A limit beyond the integer range keeps its default rather than wrapping
// (2^32 + 100 would read as 100).
void TestTaskEditState::limitsOutOfRangeKeepTheirDefaults()
{
    m_server->addTask(parsed(R"({"id":1,"name":"Solo","prompt":"A@@TOOLS@@[ALL]","schedule":"0 1 * * *",
        "plugin_data":{"llm_selection":"custom","llm_primary_used":false,"llmExtra":{
        "max_tool_output_chars":4294967396,"token_warning_threshold":-9223372036854775807}},
        "llm_provider":"claude","llm_model":"m"})"));
    const QList<TaskModel> tasks = fetch();
    auto state = makeState();
    state->_initializeOrchestration(tasks.first(), false, std::nullopt);
    QCOMPARE(state->subagents().size(), 1);
    QCOMPARE(state->subagents()[0].maxToolOutputChars, 2560000);
    QCOMPARE(state->subagents()[0].tokenWarningThreshold, 1500000);
}

void TestTaskEditState::prefillFillsOnlyEmptyFields()
{
    runVoid(TaskPreferencesService::saveSftpPreferences({ QStringLiteral("sftp.example.org"), 2222,
        QStringLiteral("default-user"), QStringLiteral("pw"), QStringLiteral("/upload") }));
    TaskPreferencesService::saveEmailList(QStringLiteral("a@example.org, b@example.org"));
    TaskEditAccount account;
    account.palvanePluginActive = [] { return true; };
    account.customer = [] {
        return std::optional<Json>(parsed(R"({"cus_ai_provider":" OpenAI ","cus_email":"me@example.org"})"));
    };
    auto state = makeState(account);
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::sftpUsername,
        QStringLiteral("typed-user")); // typed before the defaults came
    runVoid(state->_loadPalvanePrefs());
    QVERIFY(state->palvaneActive());
    const SubagentState &a = state->subagents()[0];
    QCOMPARE(a.sftpServer, QStringLiteral("sftp.example.org"));
    QCOMPARE(a.sftpPort, QStringLiteral("2222"));
    QCOMPARE(a.sftpUsername, QStringLiteral("typed-user"));
    QCOMPARE(a.sftpPassword, QStringLiteral("pw"));
    QCOMPARE(a.sftpDirectory, QStringLiteral("/upload"));
    QCOMPARE(a.emailRecipients, QStringLiteral("a@example.org; b@example.org"));
    QCOMPARE(a.sftpNotifyAddress, QStringLiteral("a@example.org"));
    QCOMPARE(a.provider, LLMProvider::openai);

    // Once per editor; the customer's entries go into the saved data.
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::sftpServer, QString());
    runVoid(state->_loadPalvanePrefs());
    QVERIFY(state->subagents()[0].sftpServer.isEmpty());
    const TaskModel task = state->buildAgentTask(state->subagents()[0].localKey);
    QCOMPARE(
        TaskPluginData::text(task, "cus_email"), std::optional<QString>(QStringLiteral("me@example.org")));

    // Without the account plug-in nothing is filled.
    auto plain = makeState();
    plain->_initializeOrchestration(std::nullopt, false, std::nullopt);
    runVoid(plain->_loadPalvanePrefs());
    QVERIFY(!plain->palvaneActive());
    QVERIFY(plain->subagents()[0].sftpServer.isEmpty());
}

void TestTaskEditState::prefillTakesLlm1KeysButNotClaudes_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("host");
    QTest::addRow("gemini") << LLMProvider::gemini << "AIza-k-gemini"
                            << "";
    QTest::addRow("openai") << LLMProvider::openai << "k-openai"
                            << "";
    QTest::addRow("claude keeps its key with LLM 1") << LLMProvider::claude << ""
                                                     << "";
    QTest::addRow("mistral") << LLMProvider::mistral << "k-mistral"
                             << QStringLiteral("https://api.mistral.ai/v1");
    QTest::addRow("ollama") << LLMProvider::ollama << "k-ollama"
                            << "http://127.0.0.1:9/api";
    QTest::addRow("compatible") << LLMProvider::openaiCompatible << "k-comp"
                                << "http://comp/v1";
}

void TestTaskEditState::prefillTakesLlm1KeysButNotClaudes()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, key);
    QFETCH(QString, host);
    RetryPolicy once;
    once.maxRetries = 0;
    m_llm->setRetryPolicy(once);
    runVoid(connectLlm1(*m_llm, provider, QStringLiteral("m"), distinctLogin(provider)));
    QCOMPARE(m_llm->llm1Provider(), provider);

    TaskEditAccount account;
    account.palvanePluginActive = [] { return true; };
    auto state = makeState(account);
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    runVoid(state->_loadPalvanePrefs());
    const SubagentState &a = state->subagents()[0];
    QCOMPARE(a.provider, provider);
    QCOMPARE(a.apiKey, key);
    QCOMPARE(a.host, host);
}

void TestTaskEditState::accountProviderTakesItsOwnKey_data()
{
    QTest::addColumn<LLMProvider>("llm1");
    QTest::addColumn<QString>("managed");
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("host");
    QTest::addRow("Gemini's key never goes to OpenAI")
        << LLMProvider::gemini << "openai" << LLMProvider::openai << "";
    QTest::addRow("OpenAI's key never goes to Mistral")
        << LLMProvider::openai << "mistral" << LLMProvider::mistral
        << QStringLiteral("https://api.mistral.ai/v1");
}

// A new agent is filled from LLM 1 (its provider, key and address), then the
// account's managed provider replaces the provider: the key and address
// follow, so one vendor's key is never sent to another.
void TestTaskEditState::accountProviderTakesItsOwnKey()
{
    QFETCH(LLMProvider, llm1);
    QFETCH(QString, managed);
    QFETCH(LLMProvider, provider);
    QFETCH(QString, host);
    RetryPolicy once;
    once.maxRetries = 0;
    m_llm->setRetryPolicy(once);
    const LLM1Login login = distinctLogin(llm1);
    runVoid(connectLlm1(*m_llm, llm1, QStringLiteral("m"), login));
    TaskEditAccount account;
    account.palvanePluginActive = [] { return true; };
    account.customer = [managed] {
        return std::optional<Json>(Json { { "cus_ai_provider", managed.toStdString() } });
    };
    auto state = makeState(account);
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    runVoid(state->_loadPalvanePrefs());
    const SubagentState &a = state->subagents()[0];
    QCOMPARE(a.provider, provider);
    QVERIFY2(a.apiKey != login.key, qPrintable(a.apiKey));
    QCOMPARE(a.apiKey, m_llm->llm1ApiKey(provider).value_or(QString()));
    QCOMPARE(a.host, host);
}

void TestTaskEditState::numbersOutsideTheRangeAreRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("zero") << "0" << true;
    QTest::addRow("two, spaced") << " 2 " << true;
    QTest::addRow("above two") << "2.01" << false;
    QTest::addRow("negative") << "-0.1" << false;
    QTest::addRow("nan") << "nan" << false;
    QTest::addRow("inf") << "inf" << false;
    QTest::addRow("-inf") << "-inf" << false;
    QTest::addRow("words") << "warm" << false;
}

void TestTaskEditState::numbersOutsideTheRangeAreRefused()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(TaskEditRules::parseTemperature(text).has_value(), accepted);
}

void TestTaskEditState::guardAsksOnlyWhenTheAgentSetChanged()
{
    storeChain();
    const QList<TaskModel> tasks = fetch();
    auto fresh = makeState();
    fresh->_initializeOrchestration(std::nullopt, false, std::nullopt);
    QVERIFY(!fresh->_onWillPop());
    auto copy = makeState();
    copy->_initializeOrchestration(tasks.first(), true, std::nullopt);
    QVERIFY(!copy->_onWillPop());

    auto edit = makeState();
    edit->_initializeOrchestration(tasks.first(), false, std::nullopt);
    QVERIFY(edit->_onWillPop());
    const QString second = edit->subagents()[1].localKey;
    edit->setAgentField(second, &SubagentState::name, QStringLiteral("Renamed"));
    edit->setAgentField(second, &SubagentState::prompt, QStringLiteral("Other"));
    QVERIFY(edit->_onWillPop());
    edit->_addSubagent();
    QVERIFY(!edit->_onWillPop());
    edit->removeSubagent(edit->subagents()[3].localKey);
    QVERIFY(edit->_onWillPop());
    edit->removeSubagent(second);
    QVERIFY(!edit->_onWillPop());
}

void TestTaskEditState::removingAnAgentClearsLinksToIt()
{
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->_addSubagent();
    state->_addSubagent();
    const QString target = state->subagents()[2].localKey;
    state->setMatchTarget(state->subagents()[0].localKey, target);
    state->setRoutingMode(state->subagents()[1].localKey, RoutingMode::conditional);
    state->setAgentField(state->subagents()[1].localKey, &SubagentState::notMatchTargetKey, target);
    state->removeSubagent(state->subagents()[0].localKey); // the root stays
    QCOMPARE(state->subagents().size(), 3);
    state->removeSubagent(state->subagents()[2].localKey);
    QCOMPARE(state->subagents().size(), 2);
    QCOMPARE(state->selectedAgentIndex(), 1);
    QVERIFY(!state->subagents()[0].matchTargetKey);
    QVERIFY(!state->subagents()[1].notMatchTargetKey);
    QCOMPARE(state->subagents()[0].routingMode(), RoutingMode::none);
}

// The selection keeps its place in the list: the agent after a removed one
// takes it, or the last agent when the place is gone.
void TestTaskEditState::selectionAfterARemoval_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("selectedAfter"); // the agent's name
    QTest::addRow("the selected one, last") << 3 << 3 << "Agent 3";
    QTest::addRow("the selected one, not last") << 2 << 2 << "Agent 4";
    QTest::addRow("one before the selected") << 2 << 1 << "Agent 4";
    QTest::addRow("one after the selected") << 1 << 2 << "Agent 2";
}

void TestTaskEditState::selectionAfterARemoval()
{
    QFETCH(int, selected);
    QFETCH(int, removed);
    QFETCH(QString, selectedAfter);
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    for (int i = 0; i < 3; ++i)
        state->_addSubagent();
    state->selectAgent(state->subagents()[selected].localKey);
    QCOMPARE(state->selectedAgentIndex(), selected);
    state->removeSubagent(state->subagents()[removed].localKey);
    QVERIFY(state->selected());
    QCOMPARE(state->selected()->name, selectedAfter);
    QCOMPARE(state->tabLabel(state->selected()->localKey), selectedAfter);
}

void TestTaskEditState::routingModes()
{
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->_addSubagent();
    const QString target = state->subagents()[1].localKey;
    const QString rootKey = state->subagents()[0].localKey;
    const SubagentState &root = state->subagents()[0];

    // Sequential can be chosen before a target exists: the drop-down shows.
    state->setRoutingMode(state->subagents()[0].localKey, RoutingMode::sequential);
    QCOMPARE(root.routingMode(), RoutingMode::sequential);
    state->setMatchTarget(state->subagents()[0].localKey, target);
    QCOMPARE(root.routingMode(), RoutingMode::sequential);
    state->setMatchTarget(state->subagents()[0].localKey, std::nullopt); // "End of Chain"
    QCOMPARE(root.routingMode(), RoutingMode::none);

    state->setRoutingMode(state->subagents()[0].localKey, RoutingMode::conditional);
    state->setMatchTarget(state->subagents()[0].localKey, target);
    state->setAgentField(rootKey, &SubagentState::condition, QStringLiteral("x > 1"));
    state->setAgentField(rootKey, &SubagentState::hasNotMatchBranch, true);
    state->setAgentField(rootKey, &SubagentState::notMatchDesc, QStringLiteral("else"));
    state->setRoutingMode(state->subagents()[0].localKey, RoutingMode::sequential);
    QCOMPARE(root.routingMode(), RoutingMode::sequential);
    QCOMPARE(root.matchTargetKey, std::optional<QString>(target));
    QVERIFY(root.condition.isEmpty() && root.notMatchDesc.isEmpty() && !root.hasNotMatchBranch);

    state->setRoutingMode(state->subagents()[0].localKey, RoutingMode::conditional);
    state->removeChaining(state->subagents()[0].localKey);
    QCOMPARE(root.routingMode(), RoutingMode::sequential);
    state->setRoutingMode(state->subagents()[0].localKey, RoutingMode::none);
    QVERIFY(!root.matchTargetKey);
    QCOMPARE(root.routingMode(), RoutingMode::none);
}

void TestTaskEditState::modelFieldsFollowTheSource()
{
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    const QString a = state->subagents()[0].localKey;

    // LLM 2 chosen while it is not configured: nothing of a model is saved.
    state->setAgentField(a, &SubagentState::llmSelection, TaskLLMSource::LLM2);
    TaskModel t = state->buildAgentTask(state->subagents()[0].localKey);
    QVERIFY(!t.llmProvider && !t.llmModel && !TaskPluginData::member(t, TaskPluginData::llmExtra));

    Llm2Config llm2;
    llm2.provider = LLMProvider::mistral;
    llm2.model = QStringLiteral("mistral-small");
    llm2.url = QStringLiteral("https://api.mistral.ai/v1");
    llm2.topK = 20;
    runVoid(m_llm->saveLlm2Config(llm2));
    t = state->buildAgentTask(state->subagents()[0].localKey);
    QCOMPARE(t.llmProvider, std::optional<QString>(QStringLiteral("openai_comp")));
    QCOMPARE(t.llmModel, std::optional<QString>(QStringLiteral("mistral-small")));
    QVERIFY(!t.llmApiKey);
    QCOMPARE(t.llmHost, std::optional<QString>(QStringLiteral("https://api.mistral.ai/v1")));
    const Json *extra = TaskPluginData::member(t, TaskPluginData::llmExtra);
    QVERIFY(extra);
    QCOMPARE_JSON((*extra)["top_k"], 20);
    QVERIFY(!extra->contains("n_ctx") && !extra->contains("top_p"));

    // Custom: text that is no number stays out; a bad port is stored as 22.
    state->setLlmSelection(state->subagents()[0].localKey, TaskLLMSource::Own);
    state->setAgentField(a, &SubagentState::topK, QStringLiteral("forty"));
    state->setAgentField(a, &SubagentState::topP, QStringLiteral(" 0.5 "));
    state->setAgentField(a, &SubagentState::nCtx, QStringLiteral("4096"));
    state->setOutputType(a, TaskOutput::sftp);
    state->setAgentField(a, &SubagentState::sftpPort, QStringLiteral("twenty-two"));
    PalvaneAIConfig::setEditionSecretOverride(PalvaneAIConfig::EditionSecret::TaskPassPhrase, kPhrase);
    state->setAgentField(a, &SubagentState::sftpPassword, QStringLiteral(" spaced "));
    t = state->buildAgentTask(state->subagents()[0].localKey);
    QCOMPARE(t.llmProvider, std::optional<QString>(QStringLiteral("gemini")));
    extra = TaskPluginData::member(t, TaskPluginData::llmExtra);
    QVERIFY(!extra->contains("top_k"));
    QCOMPARE_JSON((*extra)["top_p"], 0.5);
    QCOMPARE_JSON((*extra)["n_ctx"], 4096);
    const Json *sftp = TaskPluginData::member(t, TaskPluginData::sftp);
    QCOMPARE_JSON((*sftp)["port"], 22);
    QVERIFY(!sftp->contains("password"));
    QCOMPARE(TaskPreferencesService::decryptPassword(JsonUtil::text((*sftp)["password_enc"])),
        QStringLiteral(" spaced ")); // as typed, not trimmed
    QVERIFY(!sftp->contains("directory"));

    // LLM 1 never saves model fields.
    state->setLlmSelection(state->subagents()[0].localKey, TaskLLMSource::LLM1);
    t = state->buildAgentTask(state->subagents()[0].localKey);
    QVERIFY(!t.llmProvider && !TaskPluginData::member(t, TaskPluginData::llmExtra));
}

void TestTaskEditState::validators_data()
{
    QTest::addColumn<TaskOutput>("outputType");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<QString>("notifyAddress");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("expected"); // "field=message"

    const QString ok = QStringLiteral("a@example.org");
    QTest::addRow("email ok, semicolon and trailing comma")
        << TaskOutput::email << "a@example.org; b@example.org,"
        << "S" << false << ""
        << "pw" << QStringList();
    QTest::addRow("email blank recipients")
        << TaskOutput::email << "   "
        << "S" << false << ""
        << "pw" << QStringList({ "emailRecipients=Email recipients are required" });
    QTest::addRow("email bad piece") << TaskOutput::email << "a@example.org, bad one "
                                     << "S" << false << ""
                                     << "pw" << QStringList({ "emailRecipients=Invalid email: bad one" });
    QTest::addRow("email blank subject") << TaskOutput::email << ok << " " << false << ""
                                         << "pw" << QStringList({ "emailSubject=Email subject is required" });
    QTest::addRow("file has none") << TaskOutput::file << ""
                                   << "" << false << ""
                                   << "pw" << QStringList();
    QTest::addRow("sftp notify off ignores address") << TaskOutput::sftp << ""
                                                     << "" << false << "not an address"
                                                     << "pw" << QStringList();
    QTest::addRow("sftp blank password") << TaskOutput::sftp << ""
                                         << "" << false << ""
                                         << "  " << QStringList({ "sftpPassword=Password is required" });
    QTest::addRow("sftp notify on, blank")
        << TaskOutput::sftp << ""
        << "" << true << ""
        << "pw" << QStringList({ "sftpNotifyAddress=Notification email address is required" });
    QTest::addRow("sftp notify on, bad") << TaskOutput::sftp << ""
                                         << "" << true << "x@"
                                         << "pw" << QStringList({ "sftpNotifyAddress=Invalid email: x@" });
}

void TestTaskEditState::validators()
{
    QFETCH(TaskOutput, outputType);
    QFETCH(QString, recipients);
    QFETCH(QString, subject);
    QFETCH(bool, notify);
    QFETCH(QString, notifyAddress);
    QFETCH(QString, password);
    QFETCH(QStringList, expected);
    SubagentState agent;
    agent.prompt = QStringLiteral("Summarise the day's orders");
    agent.outputType = outputType;
    agent.emailRecipients = recipients;
    agent.emailSubject = subject;
    agent.sftpServer = QStringLiteral("h");
    agent.sftpUsername = QStringLiteral("u");
    agent.sftpPassword = password;
    agent.sftpNotifyEmail = notify;
    agent.sftpNotifyAddress = notifyAddress;
    using namespace TaskEditRules;
    QStringList got;
    const AppLocalizations &texts = AppLocalizations::forLocale(QLocale(QLocale::English));
    for (const FieldError &e : validateSection(agent, Section::Output, texts))
        got.append(e.field + QLatin1Char('=') + e.message);
    QCOMPARE(got, expected);
    // The wide layout with another section selected checks only the name.
    QVERIFY(validateForm(QStringLiteral("W"), agent, { Section::Routing }, texts).isEmpty());
    QCOMPARE(validateForm(QStringLiteral(" "), agent, {}, texts).size(), 1);
    QCOMPARE(
        validateForm(QStringLiteral("W"), agent,
            { Section::Prompts, Section::LLM, Section::Routing, Section::Schedule, Section::Output }, texts)
            .size(),
        expected.size());
}

void TestTaskEditState::anAgentNeedsInstructions_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("skillContent");
    QTest::addColumn<bool>("refused");
    QTest::addRow("new agent") << ""
                               << "" << true;
    QTest::addRow("blanks and line breaks") << " \n\t \n"
                                            << "" << true;
    QTest::addRow("two blank steps") << " \n++#++\n \n"
                                     << "" << true;
    QTest::addRow("blank skill") << ""
                                 << "  " << true;
    QTest::addRow("one step") << "List the open orders"
                              << "" << false;
    QTest::addRow("second step only") << " \n++#++\nSend the report"
                                      << "" << false;
    QTest::addRow("skill only") << ""
                                << "Write the weekly summary" << false;
}

void TestTaskEditState::anAgentNeedsInstructions()
{
    QFETCH(QString, prompt);
    QFETCH(QString, skillContent);
    QFETCH(bool, refused);
    SubagentState agent;
    agent.prompt = prompt;
    if (!skillContent.isNull() && !skillContent.isEmpty()) {
        AgentSkill skill;
        skill.name = QStringLiteral("Weekly");
        skill.content = skillContent;
        agent.skill = skill;
    }
    using namespace TaskEditRules;
    // Said in the window's language.
    for (const auto &[language, message] :
        { std::pair(QLocale::English, QStringLiteral("Prompt is required")),
            std::pair(QLocale::German, QStringLiteral("Eingabeaufforderung ist erforderlich")) }) {
        const AppLocalizations &texts = AppLocalizations::forLocale(QLocale(language));
        const QList<FieldError> expected
            = refused ? QList<FieldError> { { QStringLiteral("prompt"), message } } : QList<FieldError> {};
        QCOMPARE(validateSection(agent, Section::Prompts, texts), expected);
        // Whatever the layout builds with the prompt in it.
        QCOMPARE(validateForm(QStringLiteral("W"), agent, { Section::Prompts }, texts), expected);
    }
}

void TestTaskEditState::connectionTestSendsWhatTheAgentRunsWith()
{
    runVoid(m_llm->saveApiKeyForProvider(LLMProvider::gemini, QStringLiteral("llm1-gemini-key"), false));
    Llm2Config llm2;
    llm2.provider = LLMProvider::openai;
    llm2.model = QStringLiteral("gpt-4o");
    llm2.apiKey = QStringLiteral("sk-llm2");
    runVoid(m_llm->saveLlm2Config(llm2));
    QVERIFY(m_llm->isLlm2Configured());

    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    QCOMPARE(state->subagents()[0].llmSelection, TaskLLMSource::LLM2); // preselected
    QCOMPARE(state->subagents()[0].model, QStringLiteral("gpt-4o"));
    state->_addSubagent();
    state->setLlmSelection(state->subagents()[1].localKey, TaskLLMSource::Own);
    QCOMPARE(state->subagents()[1].model, QStringLiteral("gemini-2.5-flash"));

    m_server->llmTestReply = parsed(R"({"success":false,"error":"bad key"})");
    runVoid(state->testConnection(state->subagents()[1].localKey));
    runVoid(state->testConnection(state->subagents()[0].localKey));
    const QList<RecordedRequest> tests = m_server->apiRequestsTo("/tasks/test-llm-connection");
    QCOMPARE(tests.size(), 2);
    // A custom agent without a key is tested without one, as it will run.
    QCOMPARE_JSON(bodyOf(tests[0]), parsed(R"({"provider":"gemini","model":"gemini-2.5-flash"})"));
    // Built outside the macro: moc's preprocessor misreads a raw string that
    // spans lines inside a macro's arguments.
    const Json llm2Test = parsed(R"({"provider":"openai","model":"gpt-4o","api_key":"sk-llm2",
        "host":"https://api.openai.com/v1"})");
    QCOMPARE_JSON(bodyOf(tests[1]), llm2Test);
    QVERIFY(!state->isTestingConnection());
    QVERIFY(!state->testResultSuccess());
    QCOMPARE(state->testResultMessage(), std::optional<QString>(QStringLiteral("bad key")));

    QCOMPARE(state->testDialogMessage(), QStringLiteral("bad key"));

    // A success without a message: the box and the dialog word it differently.
    m_server->llmTestReply = parsed(R"({"success":true})");
    runVoid(state->testConnection(state->subagents()[0].localKey));
    QVERIFY(state->testResultSuccess());
    QCOMPARE(state->testResultMessage(), std::optional<QString>(QStringLiteral("Connection successful!")));
    QCOMPARE(state->testDialogMessage(), QStringLiteral("Connection was successful!"));

    // Choosing a source clears the shown result.
    state->setLlmSelection(state->subagents()[1].localKey, TaskLLMSource::LLM1);
    QVERIFY(!state->testResultMessage());
}

void TestTaskEditState::failedModelListingEndsTheTest()
{
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->setLlmSelection(state->subagents()[0].localKey, TaskLLMSource::Own);
    state->setProvider(state->subagents()[0].localKey, LLMProvider::ollama);
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::host,
        QStringLiteral("http://127.0.0.1:1/api")); // nothing listens
    runVoid(state->testConnection(state->subagents()[0].localKey));
    QVERIFY(!state->isTestingConnection());
    QVERIFY(!state->testResultSuccess());
    QVERIFY(state->testResultMessage()
        && state->testResultMessage()->startsWith(QStringLiteral("Could not list")));
    QVERIFY(m_server->apiRequestsTo("/tasks/test-llm-connection").isEmpty());
}

void TestTaskEditState::reloadModelsListsTheServersModels()
{
    ProviderFake provider;
    QVERIFY(provider.listen());
    provider.ollamaModels
        = { QStringLiteral("qwen2.5:7b"), QStringLiteral("Llama3.1:latest"), QStringLiteral("gemma3:4b") };
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->setLlmSelection(state->subagents()[0].localKey, TaskLLMSource::Own);
    state->setProvider(state->subagents()[0].localKey, LLMProvider::ollama);
    QCOMPARE(state->subagents()[0].host, TaskEditRules::kOllamaLocalUrl);
    QVERIFY(state->subagents()[0].model.isEmpty());
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::host, provider.ollamaBaseUrl());
    const std::optional<int> count = run(state->reloadModels(state->subagents()[0].localKey));
    QCOMPARE(count, std::optional<int>(3));
    QCOMPARE(
        state->subagents()[0].serverModels, QStringList({ "gemma3:4b", "Llama3.1:latest", "qwen2.5:7b" }));
    QVERIFY(!provider.requestsTo("/api/tags").isEmpty());

    // The test of an agent without a model takes the first listed one.
    runVoid(state->testConnection(state->subagents()[0].localKey));
    QCOMPARE(state->subagents()[0].model, QStringLiteral("qwen2.5:7b"));
    const QList<RecordedRequest> tests = m_server->apiRequestsTo("/tasks/test-llm-connection");
    QCOMPARE(tests.size(), 1);
    QCOMPARE_JSON(bodyOf(tests[0])["model"], "qwen2.5:7b");
    QCOMPARE_JSON(bodyOf(tests[0])["provider"], "ollama");
    QCOMPARE_JSON(bodyOf(tests[0])["host"], provider.ollamaBaseUrl().toStdString());
    QVERIFY(state->testResultSuccess());

    QVERIFY(state->saveCustomModel(state->subagents()[0].localKey, QStringLiteral(" my-model ")));
    QVERIFY(!state->saveCustomModel(state->subagents()[0].localKey, QStringLiteral("my-model")));
    QVERIFY(!state->saveCustomModel(state->subagents()[0].localKey, QStringLiteral("  ")));
    QCOMPARE(state->subagents()[0].model, QStringLiteral("my-model"));
}

void TestTaskEditState::customListingUsesOnlyTheAgentsValues()
{
    ProviderFake provider;
    QVERIFY(provider.listen());
    // LLM 1's stored connections point at the fake too: a fallback would show.
    runVoid(m_llm->connectProvider(LLMProvider::ollama,
        { .model = QStringLiteral("llama3"),
            .apiKey = QStringLiteral("stored-ollama-key"),
            .url = provider.ollamaBaseUrl(),
            .persist = false }));
    runVoid(m_llm->connectProvider(LLMProvider::openaiCompatible,
        { .model = QStringLiteral("local-model"),
            .apiKey = QStringLiteral("stored-key"),
            .url = provider.openAIBaseUrl(),
            .persist = false }));
    // Connecting LLM 1 to the local-model server listed its models once.
    const qsizetype connectListings = provider.requestsTo("/api/tags").size();
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->setLlmSelection(state->subagents()[0].localKey, TaskLLMSource::Own);
    const QString key = state->subagents()[0].localKey;

    state->setProvider(state->subagents()[0].localKey, LLMProvider::openaiCompatible);
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::host, provider.openAIBaseUrl());
    QCOMPARE(run(state->reloadModels(key)), std::optional<int>(3));
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::apiKey, QStringLiteral("agent-key"));
    QCOMPARE(run(state->reloadModels(key)), std::optional<int>(3));
    const QList<RecordedRequest> listed = provider.requestsTo("/v1/models");
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0].header("Authorization"), QByteArray("Bearer not-needed"));
    QCOMPARE(listed[1].header("Authorization"), QByteArray("Bearer agent-key"));

    // Without a host of its own nothing is listed from the stored address,
    // neither by the button nor by the test's listing step.
    state->setProvider(state->subagents()[0].localKey, LLMProvider::ollama);
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::host, QString());
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::apiKey, QString());
    QCOMPARE(run(state->reloadModels(key)), std::optional<int>(0));
    runVoid(state->testConnection(key));
    QCOMPARE(provider.requestsTo("/api/tags").size(), connectListings);
    QVERIFY(!state->isTestingConnection());
    const QList<RecordedRequest> tests = m_server->apiRequestsTo("/tasks/test-llm-connection");
    QCOMPARE(tests.size(), 1);
    QVERIFY(!bodyOf(tests[0]).contains("host"));
    QVERIFY(!bodyOf(tests[0]).contains("api_key"));

    // A listing refused for want of a key says so.
    provider.ollamaKey = QStringLiteral("needed");
    state->setAgentField(state->subagents()[0].localKey, &SubagentState::host, provider.ollamaBaseUrl());
    runVoid(state->testConnection(key));
    QVERIFY(!state->testResultSuccess());
    QVERIFY(state->testResultMessage()
        && state->testResultMessage()->endsWith(QStringLiteral("(no API key was given)")));
    QCOMPARE(provider.requestsTo("/api/tags").size(), connectListings + 1);
    QCOMPARE(provider.requestsTo("/api/tags").last().header("Authorization"), QByteArray());
}

// Each setter emits once for a new value and not at all for the value held
// or an agent that is gone; nothing is selected before the first load.
void TestTaskEditState::settersNotifyOnlyWhatChanges()
{
    auto state = makeState();
    QVERIFY(!state->selected());
    state->selectAgent(QStringLiteral("[#1]"));
    QCOMPARE(state->selectedAgentIndex(), 0);
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    state->_addSubagent();
    const QString root = state->subagents()[0].localKey;
    QSignalSpy changed(state.get(), &TaskEditState::changed);

    const auto emitsFor = [&](const std::function<void()> &change) {
        changed.clear();
        change();
        return int(changed.size());
    };
    const struct {
        const char *what;
        std::function<void()> change;
        int emits;
    } rows[] = {
        { "new name", [&] { state->setOrchestrationName(QStringLiteral("Chain")); }, 1 },
        { "same name", [&] { state->setOrchestrationName(QStringLiteral("Chain")); }, 0 },
        { "private", [&] { state->setPrivate(true); }, 1 },
        { "private again", [&] { state->setPrivate(true); }, 0 },
        { "enabled as it is", [&] { state->setWorkflowEnabled(true); }, 0 },
        { "new condition",
            [&] { state->setAgentField(root, &SubagentState::condition, QStringLiteral("x")); }, 1 },
        { "same condition",
            [&] { state->setAgentField(root, &SubagentState::condition, QStringLiteral("x")); }, 0 },
        { "inherited field", [&] { state->setAgentField(root, &SubagentState::temperature, 0.7); }, 1 },
        { "gone agent",
            [&] { state->setAgentField(QStringLiteral("[#99]"), &SubagentState::name, QStringLiteral("y")); },
            0 },
        { "no skill to remove", [&] { state->setSkill(root, std::nullopt); }, 0 },
        { "selection as it is", [&] { state->selectAgent(state->subagents()[1].localKey); }, 0 },
        { "selection of no agent", [&] { state->selectAgent(QStringLiteral("[#99]")); }, 0 },
        { "selection", [&] { state->selectAgent(state->subagents()[0].localKey); }, 1 },
        { "routing of a gone agent",
            [&] { state->setRoutingMode(QStringLiteral("[#99]"), RoutingMode::none); }, 0 },
    };
    for (const auto &row : rows)
        QVERIFY2(emitsFor(row.change) == row.emits, row.what);
    QCOMPARE(state->subagents()[0].condition, QStringLiteral("x"));
    QCOMPARE(state->subagents()[0].temperature, 0.7);
    QCOMPARE(state->selected()->localKey, root);
}

// Each value of the state, changed alone, is told under its own part: a
// section builds its fields again only for the parts it names, so a value
// told under the wrong part leaves its fields as they were.
void TestTaskEditState::aChangeNamesWhatItTouched_data()
{
    using S = TaskEditState;
    QTest::addColumn<ValuesEdit>("edit");
    QTest::addColumn<unsigned>("told");
    const auto row = [](const char *name, ValuesEdit edit, S::Changes told) {
        QTest::addRow("%s", name) << edit << unsigned(told.toInt());
    };
    const auto agent = [&row](const char *name, std::function<void(SubagentState &)> edit, S::Change told) {
        row(
            name, [edit](TaskEditValues &v) { edit(v.subagents[1]); }, told);
    };
    row(
        "task", [](TaskEditValues &v) { v.task = TaskModel {}; }, S::Task);
    row(
        "copy", [](TaskEditValues &v) { v.isCopy = true; }, S::Task);
    row(
        "agent added", [](TaskEditValues &v) { v.subagents.append(SubagentState {}); }, S::Agents);
    row(
        "agent removed", [](TaskEditValues &v) { v.subagents.removeLast(); }, S::Agents);
    row(
        "agents reordered", [](TaskEditValues &v) { v.subagents.swapItemsAt(0, 1); }, S::Agents);
    row(
        "selection", [](TaskEditValues &v) { v.selectedAgentIndex = 1; }, S::Selection);
    row(
        "workflow name", [](TaskEditValues &v) { v.orchestrationName = QStringLiteral("w"); }, S::Workflow);
    row(
        "enabled", [](TaskEditValues &v) { v.workflowEnabled = false; }, S::Workflow);
    row(
        "private", [](TaskEditValues &v) { v.isPrivate = true; }, S::Workflow);
    row(
        "saving", [](TaskEditValues &v) { v.isSaving = true; }, S::Saving);
    row(
        "account plug-in", [](TaskEditValues &v) { v.palvaneActive = true; }, S::Palvane);
    row(
        "loaded ids", [](TaskEditValues &v) { v.loadedIds.insert(7); }, S::LoadedIds);
    row(
        "testing", [](TaskEditValues &v) { v.isTestingConnection = true; }, S::Testing);
    row(
        "test message", [](TaskEditValues &v) { v.testResultMessage = QStringLiteral("m"); }, S::Testing);
    row(
        "test dialog", [](TaskEditValues &v) { v.testDialogMessage = QStringLiteral("m"); }, S::Testing);
    row(
        "test success", [](TaskEditValues &v) { v.testResultSuccess = true; }, S::Testing);
    row(
        "llm2 configured", [](TaskEditValues &v) { v.service.llm2Configured = true; }, S::LLM2Configured);
    row(
        "llm1 flag",
        [](TaskEditValues &v) { v.service.llm1.useSafeToolCall = !v.service.llm1.useSafeToolCall; },
        S::ServiceModels);
    row(
        "llm2 model", [](TaskEditValues &v) { v.service.llm2.model = QStringLiteral("m"); },
        S::ServiceModels);
    row(
        "llm2 config", [](TaskEditValues &v) { v.service.llm2Config = Llm2Config {}; }, S::ServiceModels);
    row(
        "current provider", [](TaskEditValues &v) { v.service.currentProvider = LLMProvider::mistral; },
        S::ServiceModels);
    row(
        "current model", [](TaskEditValues &v) { v.service.currentModel = QStringLiteral("m"); },
        S::ServiceModels);
    row(
        "llm1 temperature", [](TaskEditValues &v) { v.service.temperature = 0.3; }, S::ServiceModels);
    row(
        "llm1 token limit", [](TaskEditValues &v) { v.service.maxTokens = 9; }, S::ServiceModels);

    agent(
        "name", [](SubagentState &a) { a.name = QStringLiteral("n"); }, S::AgentName);
    agent(
        "source", [](SubagentState &a) { a.llmSelection = TaskLLMSource::Own; }, S::AgentModel);
    agent(
        "provider", [](SubagentState &a) { a.provider = LLMProvider::mistral; }, S::AgentModel);
    agent(
        "kept provider", [](SubagentState &a) { a.keptProviderName = QStringLiteral("p"); }, S::AgentModel);
    agent(
        "key shown", [](SubagentState &a) { a.obscureApiKey = false; }, S::AgentModel);
    agent(
        "advanced", [](SubagentState &a) { a.showAdvanced = true; }, S::AgentModel);
    agent(
        "server models", [](SubagentState &a) { a.serverModels = { QStringLiteral("m") }; }, S::AgentModel);
    agent(
        "model", [](SubagentState &a) { a.model = QStringLiteral("m"); }, S::AgentModelValues);
    agent(
        "key", [](SubagentState &a) { a.apiKey = QStringLiteral("k"); }, S::AgentModelValues);
    agent(
        "host", [](SubagentState &a) { a.host = QStringLiteral("h"); }, S::AgentModelValues);
    agent(
        "temperature", [](SubagentState &a) { a.temperature = 1.3; }, S::AgentModelValues);
    agent(
        "token limit", [](SubagentState &a) { a.maxTokens = 5; }, S::AgentModelValues);
    agent(
        "conditional", [](SubagentState &a) { a.isConditional = true; }, S::AgentRouting);
    agent(
        "sequential", [](SubagentState &a) { a.sequentialChosen = true; }, S::AgentRouting);
    agent(
        "second branch", [](SubagentState &a) { a.hasNotMatchBranch = true; }, S::AgentRouting);
    agent(
        "match target", [](SubagentState &a) { a.matchTargetKey = QStringLiteral("[#1]"); }, S::AgentRouting);
    agent(
        "else target", [](SubagentState &a) { a.notMatchTargetKey = QStringLiteral("[#1]"); },
        S::AgentRouting);
    agent(
        "output type", [](SubagentState &a) { a.outputType = TaskOutput::email; }, S::AgentOutput);
    agent(
        "kept output type", [](SubagentState &a) { a.keptOutputType = QStringLiteral("fax"); },
        S::AgentOutput);
    agent(
        "sftp mail", [](SubagentState &a) { a.sftpNotifyEmail = true; }, S::AgentOutput);
    agent(
        "mail on demand", [](SubagentState &a) { a.emailOnDemand = true; }, S::AgentOutput);
    agent(
        "skill", [](SubagentState &a) { a.skill = AgentSkill {}; }, S::AgentSkillChoice);
    agent(
        "dependent", [](SubagentState &a) { a.isDependent = !a.isDependent; }, S::AgentDependent);
    agent(
        "prompt", [](SubagentState &a) { a.prompt = QStringLiteral("p"); }, S::AgentFields);
    agent(
        "schedule", [](SubagentState &a) { a.schedule = QStringLiteral("* * * * *"); }, S::AgentFields);
    agent(
        "stored provider", [](SubagentState &a) { a.storedProviderName = QStringLiteral("p"); },
        S::AgentFields);
    agent(
        "condition", [](SubagentState &a) { a.condition = QStringLiteral("c"); }, S::AgentFields);
    agent(
        "mail subject", [](SubagentState &a) { a.emailSubject = QStringLiteral("s"); }, S::AgentFields);
    agent(
        "sftp server", [](SubagentState &a) { a.sftpServer = QStringLiteral("s"); }, S::AgentFields);
    agent(
        "top k", [](SubagentState &a) { a.topK = QStringLiteral("3"); }, S::AgentFields);
    agent(
        "safe tool call", [](SubagentState &a) { a.useSafeToolCall = !a.useSafeToolCall; }, S::AgentFields);
    agent(
        "id", [](SubagentState &a) { a.databaseId = 4; }, S::AgentFields);
    agent(
        "stored task", [](SubagentState &a) { a.stored = TaskModel {}; }, S::AgentFields);
    row(
        "an agent renamed and another added",
        [](TaskEditValues &v) {
            v.subagents[0].name = QStringLiteral("n");
            v.subagents.append(SubagentState {});
        },
        S::AgentName | S::Agents);
    row("nothing", [](TaskEditValues &) {}, {});
}

void TestTaskEditState::aChangeNamesWhatItTouched()
{
    QFETCH(ValuesEdit, edit);
    QFETCH(unsigned, told);
    TaskEditValues before;
    for (const char *key : { "[#1]", "[#2]" }) {
        SubagentState a;
        a.localKey = QString::fromLatin1(key);
        before.subagents.append(a);
    }
    TaskEditValues after = before;
    edit(after);
    QCOMPARE(unsigned(TaskEditState::changesBetween(before, after).toInt()), told);
}

// What an agent on LLM 1 shows comes from the model service: a change there
// is told, though nothing in the editor changed it.
void TestTaskEditState::theModelServiceIsFollowed()
{
    auto state = makeState();
    state->_initializeOrchestration(std::nullopt, false, std::nullopt);
    QSignalSpy changed(state.get(), &TaskEditState::changed);
    settle(m_llm->setUseSafeToolCall(!m_llm->llm1Settings().useSafeToolCall));
    QVERIFY(!changed.isEmpty());
    const auto told = changed.last().at(0).value<TaskEditState::Changes>();
    QCOMPARE(told, TaskEditState::Changes(TaskEditState::ServiceModels));
}

QTEST_GUILESS_MAIN(TestTaskEditState)
#include "tst_task_edit_state.moc"
