/*
 * Holds the values of a workflow editor and tells listeners which parts of them changed. The
 * setters write m_state and end in notify(), which compares it with m_notified, the state last
 * announced, and emits changed() with flags for the differences. Agents are addressed by localKey,
 * and the routing targets hold such keys as well, so positions may shift without breaking a link.
 * The first agent cannot be removed. Agents on LLM 1 or LLM 2 show the values of the model
 * service, whose snapshot is refreshed on the service's own signal.
 */
#include "workflows/task_edit_state.h"

#include "core/json_number.h"
#include "core/logger.h"
#include "core/state_changes.h"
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
    m_state.service = TaskEditServiceModels::of(m_llm);
    // Both copies start out equal, so the first notify() reports only what changed after
    // construction.
    m_notified = m_state;
    // What an agent on LLM 1 or LLM 2 shows follows the model service. It is
    // read only when the service says it changed: a save under way keeps the
    // records past the editor and may end after the service is gone.
    connect(&m_llm, &LLMService::changed, this, [this] {
        m_state.service = TaskEditServiceModels::of(m_llm);
        notify();
    });
}

TaskEditState::~TaskEditState() = default;

// Copies everything into plain values, so that two snapshots can be compared and the copy stays
// usable without the service.
TaskEditServiceModels TaskEditServiceModels::of(const LLMService &llm)
{
    TaskEditServiceModels m;
    m.llm2Configured = llm.isLlm2Configured();
    m.llm1 = llm.llm1Settings();
    m.llm2 = llm.llm2Settings();
    m.llm2Config = llm.llm2Config();
    m.currentProvider = llm.currentProvider();
    m.currentModel = llm.currentModel();
    m.temperature = llm.temperature();
    m.maxTokens = llm.maxTokens();
    return m;
}

namespace {

// What differs between two states of the same agent.
TaskEditState::Changes agentChanges(const SubagentState &before, const SubagentState &after)
{
    using S = TaskEditState;
    using A = SubagentState;
    // Each group ties one flag to the fields it stands for, so a change to any field of a group
    // raises that flag. The caller compares agents with the same key only.
    return StateChanges<A, S::Changes>(before, after)
        .group(S::AgentName, &A::name)
        .group(S::AgentModel, &A::llmSelection, &A::provider, &A::keptProviderName, &A::obscureApiKey,
            &A::showAdvanced, &A::serverModels)
        .group(S::AgentModelValues, &A::model, &A::apiKey, &A::host, &A::temperature, &A::maxTokens)
        .group(S::AgentRouting, &A::isConditional, &A::sequentialChosen, &A::hasNotMatchBranch,
            &A::matchTargetKey, &A::notMatchTargetKey)
        .group(S::AgentOutput, &A::outputType, &A::keptOutputType, &A::sftpNotifyEmail, &A::emailOnDemand)
        .group(S::AgentSkillChoice, &A::skill)
        .group(S::AgentDependent, &A::isDependent)
        .result(S::AgentFields);
}

} // namespace

// Compares the agents by hand and the remaining values through StateChanges. An agent that exists
// on one side only raises no field flags of its own; it shows through the differing key lists.
TaskEditState::Changes TaskEditState::changesBetween(
    const TaskEditValues &before, const TaskEditValues &after)
{
    // The agents by key: a key added, gone or moved changes the list; the
    // agents in both say what changed in them.
    Changes agents;
    // The keys are kept in a list besides the hash because the hash has no order and could not
    // show that agents were moved.
    QStringList keysBefore;
    QHash<QString, const SubagentState *> byKey;
    for (const SubagentState &a : before.subagents) {
        keysBefore << a.localKey;
        // The pointers lead into before.subagents, which is const here and stays put for the whole
        // comparison.
        byKey.insert(a.localKey, &a);
    }
    QStringList keysAfter;
    for (const SubagentState &a : after.subagents) {
        keysAfter << a.localKey;
        // A new key finds no entry and gives a null pointer, which skips the comparison.
        if (const SubagentState *old = byKey.value(a.localKey))
            agents |= agentChanges(*old, a);
    }
    // Going from A, B to B, A raises Agents although neither agent changed.
    if (keysBefore != keysAfter)
        agents |= Agents;

    using V = TaskEditValues;
    // The flags worked out above are handed in for the subagents through told(), and part() picks
    // one value out of the nested service snapshot so that it has a flag of its own.
    return StateChanges<V, Changes>(before, after)
        .group(Task, &V::task, &V::isCopy)
        .group(Selection, &V::selectedAgentIndex)
        .group(Workflow, &V::orchestrationName, &V::workflowEnabled, &V::isPrivate)
        .group(Saving, &V::isSaving)
        .group(Palvane, &V::palvaneActive)
        .group(LoadedIds, &V::loadedIds)
        .group(Testing, &V::isTestingConnection, &V::testResultMessage, &V::testDialogMessage,
            &V::testResultSuccess)
        .part(
            LLM2Configured, [](auto &values) -> auto & { return values.service.llm2Configured; })
        .group(ServiceModels, &V::service)
        .told(agents, &V::subagents)
        .result(Other);
}

// Every write to m_state has to be followed by this call, or the change stays unannounced until
// the next one. When nothing differs no signal is sent, so calling it once too often does no harm.
void TaskEditState::notify()
{
    const Changes what = changesBetween(m_notified, m_state);
    // Stored before the signal goes out: a slot may call a setter, and the nested notify() must
    // compare with the state being announced now, not with the one before it.
    m_notified = m_state;
    // The copy takes storage of its own: the agents stay where they are, and
    // a reference to one (the screen's, a caller's) stays good past a write.
    m_notified.subagents.detach();
    if (what)
        Q_EMIT changed(what);
}

// The counter only goes up, so the key of a removed agent is not handed out again and an old
// reference cannot hit a new agent.
QString TaskEditState::generateKey() { return QStringLiteral("[#%1]").arg(++m_keyCounter); }

int TaskEditState::indexOfKey(const QString &localKey) const
{
    for (int i = 0; i < m_state.subagents.size(); ++i) {
        if (m_state.subagents[i].localKey == localKey)
            return i;
    }
    return -1;
}

// The pointer leads into the list itself. It stays good for writing fields but not past adding or
// removing an agent. Null means the key is unknown, and the setters then do nothing.
SubagentState *TaskEditState::agentByKey(const QString &key)
{
    const int i = indexOfKey(key);
    return i < 0 ? nullptr : &m_state.subagents[i];
}

const SubagentState *TaskEditState::agent(const QString &localKey) const
{
    const int i = indexOfKey(localKey);
    return i < 0 ? nullptr : &m_state.subagents[i];
}

const SubagentState *TaskEditState::selected() const
{
    // Covers an empty list and an index outside the list; callers must expect null.
    if (m_state.selectedAgentIndex < 0 || m_state.selectedAgentIndex >= m_state.subagents.size())
        return nullptr;
    return &m_state.subagents[m_state.selectedAgentIndex];
}

void TaskEditState::selectAgent(const QString &localKey)
{
    const int index = indexOfKey(localKey);
    if (index < 0 || index == m_state.selectedAgentIndex)
        return;
    m_state.selectedAgentIndex = index;
    notify();
}

void TaskEditState::setSkill(const QString &localKey, std::optional<AgentSkill> skill)
{
    SubagentState *a = agentByKey(localKey);
    // Without a skill before and after there is nothing to change. Replacing one skill by another
    // goes on, and notify() finds out whether they differ.
    if (!a || (!a->skill && !skill))
        return;
    a->skill = std::move(skill);
    notify();
}

void TaskEditState::setOrchestrationName(const QString &name)
{
    if (m_state.orchestrationName == name)
        return;
    m_state.orchestrationName = name;
    notify();
}

void TaskEditState::setWorkflowEnabled(bool enabled)
{
    if (m_state.workflowEnabled == enabled)
        return;
    m_state.workflowEnabled = enabled;
    notify();
}

void TaskEditState::setPrivate(bool isPrivate)
{
    if (m_state.isPrivate == isPrivate)
        return;
    m_state.isPrivate = isPrivate;
    notify();
}

void TaskEditState::setPalvaneActive(bool active)
{
    if (m_state.palvaneActive == active)
        return;
    m_state.palvaneActive = active;
    notify();
}

void TaskEditState::setSaving(bool saving)
{
    if (m_state.isSaving == saving)
        return;
    m_state.isSaving = saving;
    notify();
}

void TaskEditState::setTestResult(bool success, const QString &message, const QString &dialogMessage)
{
    // A result also ends the running test, so the flag is cleared on success and on failure alike.
    // The dialog shows the short message when no longer text is given.
    m_state.isTestingConnection = false;
    m_state.testResultSuccess = success;
    m_state.testResultMessage = message;
    m_state.testDialogMessage = dialogMessage.isEmpty() ? message : dialogMessage;
    notify();
}

QString TaskEditState::tabLabel(const QString &localKey) const
{
    const int index = indexOfKey(localKey);
    const QString name = m_state.subagents.value(index).name;
    // An agent without a name is labelled by its position counted from 0, so the one right after
    // the first reads "Agent 1".
    return name.isEmpty() ? QStringLiteral("Agent %1").arg(index) : name;
}

// A new agent starts on LLM 2 when that is configured, with its values copied in. Otherwise it
// follows LLM 1 and its own model stays empty, because shownModel reads the model from the service
// in that case.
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

// The agent comes back without a localKey and is not in the list yet. The caller has to give it a
// key first, as _addSubagent does, because lookups and routing go by key.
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
    // The number is the position counted from 1: with two agents present the new one is called
    // "Agent 3".
    SubagentState agent = newAgent(true, QStringLiteral("Agent %1").arg(m_state.subagents.size() + 1));
    agent.localKey = generateKey();
    m_state.subagents.append(agent);
    m_state.selectedAgentIndex = int(m_state.subagents.size()) - 1;
    notify();
}

void TaskEditState::removeSubagent(const QString &localKey)
{
    const int index = indexOfKey(localKey);
    // Covers two cases at once: -1 for an unknown key and 0 for the first agent, which has to
    // stay.
    if (index <= 0)
        return;
    // Links to the agent are cut before it goes, or its key would remain as a target that leads
    // nowhere. Losing the match target also ends the sequential choice, which makes no sense
    // without one.
    for (SubagentState &a : m_state.subagents) {
        if (a.matchTargetKey == localKey) {
            a.matchTargetKey.reset();
            a.sequentialChosen = false;
        }
        if (a.notMatchTargetKey == localKey)
            a.notMatchTargetKey.reset();
    }
    m_state.subagents.removeAt(index);
    // Removing the last tab while it is selected would leave the index past the end: with three
    // agents and index 2, two remain and the index becomes 1.
    if (m_state.selectedAgentIndex > m_state.subagents.size() - 1)
        m_state.selectedAgentIndex = int(m_state.subagents.size()) - 1;
    notify();
}

// True when the agents are exactly the ones that were loaded, judged by their database ids. Edits
// inside an agent play no part in the answer.
bool TaskEditState::_onWillPop() const
{
    QSet<qint64> ids;
    for (const SubagentState &a : m_state.subagents) {
        if (a.databaseId)
            ids.insert(*a.databaseId);
    }
    // Agents without an id count here too, so one that was added makes the sizes differ. When one
    // was added and another removed the sizes agree, and the loop below finds the missing id.
    if (m_state.subagents.size() != m_state.loadedIds.size())
        return false;
    for (qint64 id : m_state.loadedIds) {
        if (!ids.contains(id))
            return false;
    }
    return true;
}

void TaskEditState::setOutputType(const QString &localKey, TaskOutput output)
{
    SubagentState *a = agentByKey(localKey);
    // Picking the output already set returns early and leaves keptOutputType as it is; only a real
    // change clears it.
    if (!a || a->outputType == output)
        return;
    a->outputType = output;
    a->keptOutputType.clear();
    notify();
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
    // Keeps matchTargetKey, so a target chosen under a condition stays the next agent in sequence.
    // Only the condition and the other branch are dropped.
    case RoutingMode::sequential:
        a.isConditional = false;
        a.sequentialChosen = true;
        a.notMatchTargetKey.reset();
        a.condition.clear();
        a.notMatchDesc.clear();
        a.hasNotMatchBranch = false;
        break;
    // Only sets the flag: a target already picked stays and becomes the match branch, and the
    // texts are left as they are.
    case RoutingMode::conditional:
        a.isConditional = true;
        break;
    }
    notify();
}

void TaskEditState::setMatchTarget(const QString &localKey, std::optional<QString> key)
{
    SubagentState *a = agentByKey(localKey);
    if (!a)
        return;
    a->matchTargetKey = std::move(key);
    // Without a target there is no next agent, so the sequential choice falls away with it.
    if (!a->matchTargetKey)
        a->sequentialChosen = false;
    notify();
}

// Takes away the condition and the branch for no match, but leaves matchTargetKey and
// sequentialChosen untouched. setRoutingMode with none clears those as well.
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
    notify();
}

// The condition and its match target stay; only the other branch is emptied.
void TaskEditState::removeNotMatchBranch(const QString &localKey)
{
    SubagentState *a = agentByKey(localKey);
    if (!a)
        return;
    a->hasNotMatchBranch = false;
    a->notMatchTargetKey.reset();
    a->notMatchDesc.clear();
    notify();
}

// Works out what the model section displays without changing the agent. LLM 1 and a configured LLM
// 2 are read live from the service; the agent's own fields serve the rest. An agent on LLM 2 while
// none is configured therefore shows its own values too, but they are not editable.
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
        // A kept name is shown as it is. Returning here keeps the line at the end from replacing
        // it with the name derived from the provider.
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
    // The last test result belonged to the model used before, so it must not stand next to the new
    // choice. The kept and stored provider names go for the same reason.
    m_state.testResultMessage.reset();
    a.keptProviderName.reset();
    a.storedProviderName.reset();
    if (selection == TaskLLMSource::LLM1) {
        a.provider = m_llm.currentProvider();
        a.model.clear();
    } else if (selection == TaskLLMSource::LLM2) {
        // Without a configured LLM 2 the agent's model values stay as they were.
        if (const std::optional<Llm2Config> llm2 = m_llm.llm2Config())
            a.takeModel(*llm2);
    } else {
        // An own model starts over from gemini and its default model. There is no early return for
        // an unchanged selection, so choosing Own again also discards the model values entered so
        // far.
        ModelSettings fresh;
        fresh.provider = LLMProvider::gemini;
        fresh.model = LLMProviders::defaultModel(fresh.provider);
        a.takeModel(fresh);
    }
    notify();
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
    // A model name belongs to its provider, so it is emptied, and the host becomes the new
    // provider's default, replacing one that was typed in.
    a.model.clear();
    a.host = defaultHostFor(provider);
    notify();
}

bool TaskEditState::saveCustomModel(const QString &localKey, const QString &name)
{
    SubagentState *a = agentByKey(localKey);
    // False means either an unknown key or a name that addCustomModel turned down; nothing is
    // announced in both cases.
    if (!a || !addCustomModel(a->serverModels, a->model, name))
        return false;
    notify();
    return true;
}
