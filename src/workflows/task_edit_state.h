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

// The editing model of the orchestration editor: loads a workflow into one
// SubagentState per member, adds and removes agents, prefills from the task
// output defaults, tests an agent's model on the task server and saves in
// three passes (agents, links, removed agents). No widgets: the screen reads
// the records and changes them through the setters, which address an agent
// by its local key (an index goes stale when an agent before it is removed).
// Every change emits changed(); a setter given the value already held
// changes nothing and emits nothing.
class TaskEditState : public QObject
{
    Q_OBJECT
public:
    static inline const QString kNewWorkflowName = QStringLiteral("New Agent Orchestration");
    static inline const QString kDefaultSchedule = QStringLiteral("*/15 * * * *");

    TaskEditState(
        OrvixService &orvix, LLMService &llm, TaskEditAccount account = {}, QObject *parent = nullptr);
    ~TaskEditState() override;

    // Fills the records from the task list of the task-server client.
    void _initializeOrchestration(
        std::optional<TaskModel> task, bool isCopy, std::optional<qint64> focusAgentId);

    const QList<SubagentState> &subagents() const { return m_subagents; }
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
        Q_EMIT changed();
    }
    void setSkill(const QString &localKey, std::optional<AgentSkill> skill);
    void setOutputType(const QString &localKey, TaskOutput output);

    const QString &orchestrationName() const { return m_orchestrationName; }
    void setOrchestrationName(const QString &name);
    bool workflowEnabled() const { return m_workflowEnabled; }
    void setWorkflowEnabled(bool enabled);
    bool isPrivate() const { return m_isPrivate; }
    void setPrivate(bool isPrivate);

    int selectedAgentIndex() const { return m_selectedAgentIndex; }
    // A key of no agent is ignored. After a removal the selection stays at
    // its place in the list, or moves to the last agent.
    void selectAgent(const QString &localKey);
    // The selected agent; none before the first load.
    const SubagentState *selected() const;

    bool hasTask() const { return m_task.has_value(); }
    bool isCopy() const { return m_isCopy; }
    bool isSaving() const { return m_isSaving; }
    // The PalvaneAI account plug-in was found active: SFTP output is offered.
    bool palvaneActive() const { return m_palvaneActive; }
    void setPalvaneActive(bool active);
    // The ids of the agents as loaded.
    const QSet<qint64> &loadedIds() const { return m_loadedIds; }

    // The connection test: running, and its outcome once it has ended.
    bool isTestingConnection() const { return m_isTestingConnection; }
    const std::optional<QString> &testResultMessage() const { return m_testResultMessage; }
    // The text of the dialog after a test; its fallback on success differs
    // from the box's.
    const QString &testDialogMessage() const { return m_testDialogMessage; }
    bool testResultSuccess() const { return m_testResultSuccess; }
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
    void changed();

private:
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
    std::optional<TaskModel> m_task;
    bool m_isCopy = false;
    int m_keyCounter = 0;
    QList<SubagentState> m_subagents;
    QString m_orchestrationName;
    int m_selectedAgentIndex = 0;
    bool m_isSaving = false;
    bool m_palvaneActive = false;
    bool m_palvanePrefsLoaded = false;
    QSet<qint64> m_loadedIds;
    bool m_isTestingConnection = false;
    std::optional<QString> m_testResultMessage;
    QString m_testDialogMessage;
    bool m_testResultSuccess = false;
    bool m_workflowEnabled = true;
    bool m_isPrivate = false;
    // Removed agents already deleted by an earlier, partly failed save.
    QSet<qint64> m_deletedIds;
};
