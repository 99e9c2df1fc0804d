#pragma once

#include "core/json.h"
#include "workflows/subagent_state.h"
#include "llm/llm_provider.h"
#include "llm/model_settings.h"
#include "records/agent_skill.h"
#include "workflows/task_model.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

class LLMService;
class OrvixService;

// The values the model section shows for an agent, by its source.
struct ShownModel {
    LLMProvider provider = LLMProvider::none;
    QString providerName; // server name: the kept one when there is one
    QString model;
    QString host;
    QString apiKey;
    double temperature = ModelParameters {}.temperature;
    int maxTokens = ModelParameters {}.maxTokens;
    bool editable = false;
};

// What the host application tells the editor about the account.
struct TaskEditAccount {
    // The PalvaneAI account plug-in is the active one.
    std::function<bool()> palvanePluginActive = [] { return false; };
    // The signed-in customer record, when there is one.
    std::function<std::optional<Json>()> customer = [] { return std::optional<Json>(); };
};

// The model service's values the editor shows for an agent on LLM 1 or LLM 2.
struct TaskEditServiceModels {
    bool llm2Configured = false;
    ModelSettings llm1;
    ModelSettings llm2;
    std::optional<Llm2Config> llm2Config;
    LLMProvider currentProvider = LLMProvider::none;
    QString currentModel;
    double temperature = 0;
    int maxTokens = 0;

    static TaskEditServiceModels of(const LLMService &llm);
    bool operator==(const TaskEditServiceModels &) const = default;
};

// Everything the orchestration editor shows.
struct TaskEditValues {
    std::optional<TaskModel> task;
    bool isCopy = false;
    QList<SubagentState> subagents;
    QString orchestrationName;
    int selectedAgentIndex = 0;
    bool isSaving = false;
    bool palvaneActive = false;
    QSet<qint64> loadedIds;
    bool isTestingConnection = false;
    std::optional<QString> testResultMessage;
    QString testDialogMessage;
    bool testResultSuccess = false;
    bool workflowEnabled = true;
    bool isPrivate = false;
    TaskEditServiceModels service;

    bool operator==(const TaskEditValues &) const = default;
};

// The editing model of the orchestration editor: loads a workflow into one
// SubagentState per member, adds and removes agents, prefills from the task
// output defaults, tests an agent's model on the task server and saves in
// three passes (agents, links, removed agents). No widgets: the screen reads
// the records and changes them through the setters, which address an agent
// by its local key (an index goes stale when an agent before it is removed).
// Every change emits changed(), saying which parts of the state it touched
// so that a view builds again only those; a setter given the value already
// held changes nothing and emits nothing.
class TaskEditState : public QObject
{
    Q_OBJECT
public:
    // What a change touched. The Agent bits name a change of any agent.
    enum Change : unsigned {
        // The workflow loaded, or whether it is a copy.
        Task = 1u << 0,
        // Agents added, removed or reordered.
        Agents = 1u << 1,
        Selection = 1u << 2,
        // The workflow's name and its two switches.
        Workflow = 1u << 3,
        Saving = 1u << 4,
        Palvane = 1u << 5,
        LoadedIds = 1u << 6,
        // A connection test starting, or its outcome.
        Testing = 1u << 7,
        // The model service's LLM 1 and LLM 2 values.
        ServiceModels = 1u << 8,
        LLM2Configured = 1u << 9,
        AgentName = 1u << 10,
        // What decides the model section's fields: the source, provider, key
        // visibility, advanced switch and the server's model list.
        AgentModel = 1u << 11,
        // The model, key, address, temperature and token limit.
        AgentModelValues = 1u << 12,
        AgentRouting = 1u << 13,
        // The output type and the switches that add output fields.
        AgentOutput = 1u << 14,
        AgentSkillChoice = 1u << 15,
        AgentDependent = 1u << 16,
        // Any other value of an agent: texts and flags shown in place.
        AgentFields = 1u << 17,
        // A difference no other bit names.
        Other = 1u << 18,
        Everything = (1u << 19) - 1,
    };
    Q_DECLARE_FLAGS(Changes, Change)
    Q_FLAG(Changes)
    // What differs between two states.
    static Changes changesBetween(const TaskEditValues &before, const TaskEditValues &after);

    static inline const QString kNewWorkflowName = QStringLiteral("New Agent Orchestration");
    static inline const QString kDefaultSchedule = QStringLiteral("*/15 * * * *");

    TaskEditState(
        OrvixService &orvix, LLMService &llm, TaskEditAccount account = {}, QObject *parent = nullptr);
    ~TaskEditState() override;

    // Fills the records from the task list of the task-server client.
    void _initializeOrchestration(
        std::optional<TaskModel> task, bool isCopy, std::optional<qint64> focusAgentId);

    const QList<SubagentState> &subagents() const { return m_state.subagents; }
    // The agent with this local key; none when there is no such agent.
    const SubagentState *agent(const QString &localKey) const;
    int indexOfKey(const QString &localKey) const;
    // The tab text of an agent: its name, or "Agent " and its index.
    QString tabLabel(const QString &localKey) const;

    // One field of an agent. Nothing happens when the agent is gone.
    template <typename T, typename Owner>
    void setAgentField(const QString &localKey, T Owner::*member, std::type_identity_t<T> value)
    {
        static_assert(std::is_base_of_v<Owner, SubagentState>);
        SubagentState *a = agentByKey(localKey);
        if (!a || a->*member == value)
            return;
        a->*member = std::move(value);
        notify();
    }
    void setSkill(const QString &localKey, std::optional<AgentSkill> skill);
    void setOutputType(const QString &localKey, TaskOutput output);

    const QString &orchestrationName() const { return m_state.orchestrationName; }
    void setOrchestrationName(const QString &name);
    bool workflowEnabled() const { return m_state.workflowEnabled; }
    void setWorkflowEnabled(bool enabled);
    bool isPrivate() const { return m_state.isPrivate; }
    void setPrivate(bool isPrivate);

    int selectedAgentIndex() const { return m_state.selectedAgentIndex; }
    // A key of no agent is ignored. After a removal the selection stays at
    // its place in the list, or moves to the last agent.
    void selectAgent(const QString &localKey);
    // The selected agent; none before the first load.
    const SubagentState *selected() const;

    bool hasTask() const { return m_state.task.has_value(); }
    bool isCopy() const { return m_state.isCopy; }
    bool isSaving() const { return m_state.isSaving; }
    // The PalvaneAI account plug-in was found active: SFTP output is offered.
    bool palvaneActive() const { return m_state.palvaneActive; }
    void setPalvaneActive(bool active);
    // The ids of the agents as loaded.
    const QSet<qint64> &loadedIds() const { return m_state.loadedIds; }

    // The connection test: running, and its outcome once it has ended.
    bool isTestingConnection() const { return m_state.isTestingConnection; }
    const std::optional<QString> &testResultMessage() const { return m_state.testResultMessage; }
    // The text of the dialog after a test; its fallback on success differs
    // from the box's.
    const QString &testDialogMessage() const { return m_state.testDialogMessage; }
    bool testResultSuccess() const { return m_state.testResultSuccess; }
    // How a test ended; the dialog's text is message when none is given.
    void setTestResult(bool success, const QString &message, const QString &dialogMessage = {});

    // Once per editor: the account's model and the task output defaults fill
    // what is still empty.
    QCoro::Task<> _loadPalvanePrefs();

    void _addSubagent();
    // Removes a dependent agent (the caller has asked) and the links to it.
    void removeSubagent(const QString &localKey);
    // True when the editor may close without asking: the agent set is the
    // one loaded. Field edits do not count.
    bool _onWillPop() const;

    void setRoutingMode(const QString &localKey, RoutingMode mode);
    void setMatchTarget(const QString &localKey, std::optional<QString> key);
    void removeChaining(const QString &localKey);
    void removeNotMatchBranch(const QString &localKey);

    // The model section.
    ShownModel shownModel(const SubagentState &agent) const;
    void setLlmSelection(const QString &localKey, TaskLLMSource selection);
    void setProvider(const QString &localKey, LLMProvider provider);
    // Appends a model typed by hand; false when blank or listed already.
    bool saveCustomModel(const QString &localKey, const QString &name);
    // Lists the server's models for a custom Ollama or compatible agent; the
    // number of models, or none when the listing failed.
    QCoro::Task<std::optional<int>> reloadModels(QString localKey);
    // Asks the task server to test the agent's model with the values the
    // agent will run with. Ends with testResultMessage set.
    QCoro::Task<> testConnection(QString localKey);

    struct SaveOutcome {
        bool ok = false;
        QString message; // the snack bar text
    };
    // The three passes. The caller has validated the form.
    QCoro::Task<SaveOutcome> _saveOrchestration();

    // The task pass 1 sends for an agent (links to agents that have ids);
    // an empty task for a key of no agent.
    TaskModel buildAgentTask(const QString &localKey) const;

Q_SIGNALS:
    void changed(TaskEditState::Changes what = Everything);

private:
    // Tells the views what differs from the state last told.
    void notify();

    // How a pass of the save ended: on to the next one, the state gone
    // while it waited, or the failure the snack bar shows.
    struct PassEnd {
        bool gone = false;
        QString failure;
    };
    // Every agent created or updated, root first, so that each has an id.
    QCoro::Task<PassEnd> saveAgents(QList<qint64> *savedIds, QHash<QString, TaskModel> *savedByKey);
    // The links between agents and the root's member list.
    QCoro::Task<PassEnd> saveLinks(QList<qint64> savedIds, QHash<QString, TaskModel> savedByKey);
    // The agents that were loaded and are gone deleted, and the list fetched.
    QCoro::Task<PassEnd> deleteRemovedAgents(QList<qint64> savedIds);
    // The task server's own message, else the fallback.
    QString serviceError(const QString &fallback) const;

    SubagentState newAgent(bool isDependent, const QString &name) const;
    void applyNewAgentPreselection(SubagentState &agent) const;
    QString generateKey();
    Json buildPluginData(const SubagentState &agent, bool isRoot) const;
    std::optional<qint64> idOfKey(const std::optional<QString> &key) const;
    SubagentState *agentByKey(const QString &key);
    void setSaving(bool saving);

    OrvixService &m_orvix;
    LLMService &m_llm;
    TaskEditAccount m_account;
    TaskEditValues m_state;
    // The state as last told to the views: notify() tells what differs.
    TaskEditValues m_notified;
    int m_keyCounter = 0;
    bool m_palvanePrefsLoaded = false;
    // Removed agents already deleted by an earlier, partly failed save.
    QSet<qint64> m_deletedIds;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TaskEditState::Changes)
