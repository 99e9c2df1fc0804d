#include "workflows/task_edit_state.h"

#include "core/json_number.h"
#include "core/logger.h"
#include "llm/llm_service.h"
#include "records/sub_prompt_types.h"
#include "workflows/orvix_service.h"
#include "workflows/task_edit_rules.h"
#include "workflows/task_preferences_service.h"
#include "workflows/task_rules.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

using namespace TaskEditRules;

TaskEditState::TaskEditState(OrvixService &orvix, LLMService &llm, TaskEditAccount account, QObject *parent)
    : QObject(parent)
    , m_orvix(orvix)
    , m_llm(llm)
    , m_account(std::move(account))
{
}

TaskEditState::~TaskEditState() = default;

QString TaskEditState::generateKey() { return QStringLiteral("[#%1]").arg(++m_keyCounter); }

int TaskEditState::indexOfKey(const QString &localKey) const
{
    for (int i = 0; i < m_subagents.size(); ++i) {
        if (m_subagents[i].localKey == localKey)
            return i;
    }
    return -1;
}

SubagentState *TaskEditState::agentByKey(const QString &key)
{
    const int i = indexOfKey(key);
    return i < 0 ? nullptr : &m_subagents[i];
}

const SubagentState *TaskEditState::agent(const QString &localKey) const
{
    const int i = indexOfKey(localKey);
    return i < 0 ? nullptr : &m_subagents[i];
}

const SubagentState *TaskEditState::selected() const
{
    if (m_selectedAgentIndex < 0 || m_selectedAgentIndex >= m_subagents.size())
        return nullptr;
    return &m_subagents[m_selectedAgentIndex];
}

void TaskEditState::selectAgent(const QString &localKey)
{
    const int index = indexOfKey(localKey);
    if (index < 0 || index == m_selectedAgentIndex)
        return;
    m_selectedAgentIndex = index;
    Q_EMIT changed();
}

void TaskEditState::setSkill(const QString &localKey, std::optional<AgentSkill> skill)
{
    SubagentState *a = agentByKey(localKey);
    if (!a || (!a->skill && !skill))
        return;
    a->skill = std::move(skill);
    Q_EMIT changed();
}

void TaskEditState::setOrchestrationName(const QString &name)
{
    if (m_orchestrationName == name)
        return;
    m_orchestrationName = name;
    Q_EMIT changed();
}

void TaskEditState::setWorkflowEnabled(bool enabled)
{
    if (m_workflowEnabled == enabled)
        return;
    m_workflowEnabled = enabled;
    Q_EMIT changed();
}

void TaskEditState::setPrivate(bool isPrivate)
{
    if (m_isPrivate == isPrivate)
        return;
    m_isPrivate = isPrivate;
    Q_EMIT changed();
}

void TaskEditState::setPalvaneActive(bool active)
{
    if (m_palvaneActive == active)
        return;
    m_palvaneActive = active;
    Q_EMIT changed();
}

void TaskEditState::setSaving(bool saving)
{
    if (m_isSaving == saving)
        return;
    m_isSaving = saving;
    Q_EMIT changed();
}

void TaskEditState::setTestResult(bool success, const QString &message, const QString &dialogMessage)
{
    m_isTestingConnection = false;
    m_testResultSuccess = success;
    m_testResultMessage = message;
    m_testDialogMessage = dialogMessage.isEmpty() ? message : dialogMessage;
    Q_EMIT changed();
}

QString TaskEditState::tabLabel(const QString &localKey) const
{
    const int index = indexOfKey(localKey);
    const QString name = m_subagents.value(index).name;
    return name.isEmpty() ? QStringLiteral("Agent %1").arg(index) : name;
}

void TaskEditState::applyNewAgentPreselection(SubagentState &agent) const
{
    if (const std::optional<Llm2Config> llm2 = m_llm.llm2Config()) {
        agent.llmSelection = TaskLLMSource::LLM2;
        agent.takeModel(*llm2);
    } else {
        agent.llmSelection = TaskLLMSource::LLM1;
        agent.model.clear();
    }
}

SubagentState TaskEditState::newAgent(bool isDependent, const QString &name) const
{
    SubagentState agent;
    agent.isDependent = isDependent;
    agent.name = name;
    agent.schedule = kDefaultSchedule;
    applyNewAgentPreselection(agent);
    return agent;
}

void TaskEditState::_addSubagent()
{
    SubagentState agent = newAgent(true, QStringLiteral("Agent %1").arg(m_subagents.size() + 1));
    agent.localKey = generateKey();
    m_subagents.append(agent);
    m_selectedAgentIndex = int(m_subagents.size()) - 1;
    Q_EMIT changed();
}

void TaskEditState::removeSubagent(const QString &localKey)
{
    const int index = indexOfKey(localKey);
    if (index <= 0)
        return;
    for (SubagentState &a : m_subagents) {
        if (a.matchTargetKey == localKey) {
            a.matchTargetKey.reset();
            a.sequentialChosen = false;
        }
        if (a.notMatchTargetKey == localKey)
            a.notMatchTargetKey.reset();
    }
    m_subagents.removeAt(index);
    if (m_selectedAgentIndex > m_subagents.size() - 1)
        m_selectedAgentIndex = int(m_subagents.size()) - 1;
    Q_EMIT changed();
}

bool TaskEditState::_onWillPop() const
{
    QSet<qint64> ids;
    for (const SubagentState &a : m_subagents) {
        if (a.databaseId)
            ids.insert(*a.databaseId);
    }
    if (m_subagents.size() != m_loadedIds.size())
        return false;
    for (qint64 id : m_loadedIds) {
        if (!ids.contains(id))
            return false;
    }
    return true;
}

void TaskEditState::setOutputType(const QString &localKey, TaskOutput output)
{
    SubagentState *a = agentByKey(localKey);
    if (!a || a->outputType == output)
        return;
    a->outputType = output;
    a->keptOutputType.clear();
    Q_EMIT changed();
}

void TaskEditState::setRoutingMode(const QString &localKey, RoutingMode mode)
{
    SubagentState *agent = agentByKey(localKey);
    if (!agent)
        return;
    SubagentState &a = *agent;
    switch (mode) {
    case RoutingMode::none:
        a.isConditional = false;
        a.sequentialChosen = false;
        a.matchTargetKey.reset();
        a.notMatchTargetKey.reset();
        a.condition.clear();
        a.notMatchDesc.clear();
        a.hasNotMatchBranch = false;
        break;
    case RoutingMode::sequential:
        a.isConditional = false;
        a.sequentialChosen = true;
        a.notMatchTargetKey.reset();
        a.condition.clear();
        a.notMatchDesc.clear();
        a.hasNotMatchBranch = false;
        break;
    case RoutingMode::conditional:
        a.isConditional = true;
        break;
    }
    Q_EMIT changed();
}

void TaskEditState::setMatchTarget(const QString &localKey, std::optional<QString> key)
{
    SubagentState *a = agentByKey(localKey);
    if (!a)
        return;
    a->matchTargetKey = std::move(key);
    if (!a->matchTargetKey)
        a->sequentialChosen = false;
    Q_EMIT changed();
}

void TaskEditState::removeChaining(const QString &localKey)
{
    SubagentState *a = agentByKey(localKey);
    if (!a)
        return;
    a->isConditional = false;
    a->condition.clear();
    a->notMatchDesc.clear();
    a->notMatchTargetKey.reset();
    a->hasNotMatchBranch = false;
    Q_EMIT changed();
}

void TaskEditState::removeNotMatchBranch(const QString &localKey)
{
    SubagentState *a = agentByKey(localKey);
    if (!a)
        return;
    a->hasNotMatchBranch = false;
    a->notMatchTargetKey.reset();
    a->notMatchDesc.clear();
    Q_EMIT changed();
}

ShownModel TaskEditState::shownModel(const SubagentState &agent) const
{
    ShownModel shown;
    const std::optional<Llm2Config> llm2 = m_llm.llm2Config();
    if (agent.llmSelection == TaskLLMSource::LLM1) {
        shown.provider = m_llm.currentProvider();
        shown.model = m_llm.currentModel();
        shown.temperature = m_llm.temperature();
        shown.maxTokens = m_llm.maxTokens();
    } else if (agent.llmSelection == TaskLLMSource::LLM2 && llm2) {
        shown.provider = llm2->provider;
        shown.model = llm2->model;
        shown.host = llm2->url.value_or(QString());
        shown.apiKey = llm2->apiKey.value_or(QString());
        shown.temperature = llm2->temperature;
        shown.maxTokens = llm2->maxTokens;
    } else {
        shown.provider = agent.provider;
        shown.model = agent.model;
        shown.host = agent.host;
        shown.apiKey = agent.apiKey;
        shown.temperature = agent.temperature;
        shown.maxTokens = agent.maxTokens;
        shown.editable = agent.llmSelection == TaskLLMSource::Own;
        if (agent.keptProviderName) {
            shown.providerName = *agent.keptProviderName;
            return shown;
        }
    }
    shown.providerName = _toServerProvider(shown.provider);
    return shown;
}

void TaskEditState::setLlmSelection(const QString &localKey, TaskLLMSource selection)
{
    SubagentState *agent = agentByKey(localKey);
    if (!agent)
        return;
    SubagentState &a = *agent;
    a.llmSelection = selection;
    m_testResultMessage.reset();
    a.keptProviderName.reset();
    a.storedProviderName.reset();
    if (selection == TaskLLMSource::LLM1) {
        a.provider = m_llm.currentProvider();
        a.model.clear();
    } else if (selection == TaskLLMSource::LLM2) {
        if (const std::optional<Llm2Config> llm2 = m_llm.llm2Config())
            a.takeModel(*llm2);
    } else {
        ModelSettings fresh;
        fresh.provider = LLMProvider::gemini;
        fresh.model = LLMProviders::defaultModel(fresh.provider);
        a.takeModel(fresh);
    }
    Q_EMIT changed();
}

void TaskEditState::setProvider(const QString &localKey, LLMProvider provider)
{
    SubagentState *agent = agentByKey(localKey);
    if (!agent)
        return;
    SubagentState &a = *agent;
    a.provider = provider;
    a.keptProviderName.reset();
    a.storedProviderName.reset();
    a.model.clear();
    a.host = defaultHostFor(provider);
    Q_EMIT changed();
}

bool TaskEditState::saveCustomModel(const QString &localKey, const QString &name)
{
    SubagentState *a = agentByKey(localKey);
    if (!a || !addCustomModel(a->serverModels, a->model, name))
        return false;
    Q_EMIT changed();
    return true;
}
