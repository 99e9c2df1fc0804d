// Loading an orchestration into the editor state: its agents from the
// stored tasks, and the task preferences of the edition.
#include "workflows/task_edit_state.h"

#include "workflows/task_edit_state_helpers.h"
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
using namespace TaskEditStateHelpers;

namespace {

// The model an agent runs on: the primary one, the second, or its own.
void readLlmChoice(SubagentState &a, const TaskModel &t)
{
    // The primary flag wins even when a provider is stored. Returning here leaves the agent's own
    // provider, model and key fields at the record's defaults.
    if (!t.llmProvider || TaskPluginData::flag(t, TaskPluginData::llmPrimaryUsed)) {
        a.llmSelection = TaskLLMSource::LLM1;
        return;
    }
    // An agent on LLM 2 goes on as well, so its stored provider, model and key are read like those
    // of an agent with its own model.
    a.llmSelection
        = TaskPluginData::flag(t, TaskPluginData::llmUseLlm2) ? TaskLLMSource::LLM2 : TaskLLMSource::Own;
    const std::optional<LLMProvider> known = providerFromServerName(*t.llmProvider, t.llmHost);
    if (known) {
        a.provider = *known;
        // The server's spelling is held beside the enum value. A known provider sets
        // storedProviderName and an unknown one keptProviderName, never both.
        a.storedProviderName = *t.llmProvider;
    } else {
        // Shown and saved as it is: the editor offers no such provider.
        a.provider = LLMProvider::none;
        a.keptProviderName = *t.llmProvider;
    }
    a.model = t.llmModel.value_or(QString());
    a.apiKey = t.llmApiKey.value_or(QString());
    a.host = t.llmHost.value_or(QString());
    const ModelParameters defaults;
    a.temperature = t.llmTemperature.value_or(defaults.temperature);
    a.maxTokens = int(t.llmMaxTokens.value_or(defaults.maxTokens));
}

void readLlmExtra(SubagentState &a, const TaskModel &t)
{
    const Json *extra = TaskPluginData::member(t, TaskPluginData::llmExtra);
    if (!extra || !extra->is_object())
        return;
    // These parameters stay text so that "not set" differs from zero: an absent top_k gives an
    // empty text, a stored 40 gives "40".
    const auto numberText = [&](const char *name) {
        const auto it = extra->find(name);
        return it == extra->end() ? QString() : textOfNumber(*it);
    };
    a.topK = numberText("top_k");
    a.topP = numberText("top_p");
    a.seed = numberText("seed");
    a.repeatPenalty = numberText("repeat_penalty");
    a.nCtx = numberText("n_ctx");
    // A parameter the agent does not store is the model's own default.
    const ModelParameters defaults;
    for (const ModelParameterRow &row : kModelParameterRows) {
        // A row without an agentName has no name to look up in the agent's stored data, so its
        // field is left alone.
        if (!row.agentName)
            continue;
        // Each row carries a pointer to one field, and the field's own type T decides how the JSON
        // value is checked and read.
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(a.*member)>;
                if constexpr (std::is_same_v<T, int>) {
                    a.*member = intMember(*extra, row.agentName, defaults.*member);
                } else {
                    const auto it = extra->find(row.agentName);
                    // The type is checked first because get would throw on a mismatch. A number
                    // stored for a switch gives the default, while a whole 1 stored for a
                    // fractional field is accepted.
                    const bool typed = it != extra->end()
                        && (std::is_same_v<T, bool> ? it->is_boolean() : it->is_number());
                    a.*member = typed ? it->template get<T>() : defaults.*member;
                }
            },
            row.member);
    }
}

void readBranching(SubagentState &a, const TaskModel &t)
{
    // A not-match target alone makes the agent conditional, even with an empty condition. A match
    // target alone does not: it is a plain link to the next agent.
    a.isConditional = (t.runTaskCondition && !t.runTaskCondition->isEmpty()) || t.runTaskConditionNotMatch;
    // The branch also shows when only its description member is stored, so a branch without a
    // target yet survives a reload.
    a.hasNotMatchBranch = t.runTaskConditionNotMatch.has_value()
        || TaskPluginData::member(t, TaskPluginData::notMatchDesc) != nullptr;
    a.condition = t.runTaskCondition.value_or(QString());
    a.notMatchDesc = TaskPluginData::text(t, TaskPluginData::notMatchDesc).value_or(QString());
    a.resultExpression = t.taskResultExpression.value_or(QString());
    // Taken over unchecked, since the other members may not be read yet; dropOutsideTargets clears
    // what leads nowhere once the list is complete.
    if (t.runTaskConditionMatch)
        a.matchTargetKey = QString::number(*t.runTaskConditionMatch);
    if (t.runTaskConditionNotMatch)
        a.notMatchTargetKey = QString::number(*t.runTaskConditionNotMatch);
}

void readOutput(SubagentState &a, const TaskModel &t)
{
    a.outputType = taskOutputFromName(t.outputType);
    // A type name the editor does not know is kept as text beside the empty outputType, so the
    // stored value is not lost.
    if (!a.outputType)
        a.keptOutputType = t.outputType;
    a.emailRecipients = t.emailRecipients.value_or(QString());
    a.emailSubject = t.emailSubject.value_or(QString());
    a.emailCondition = t.emailCondition.value_or(QString());
    a.emailOnDemand = t.emailOnDemand;
    a.addExecutionLog = t.outputAddExecutionLog;
    a.zipFiles = t.outputZipFiles;

    const Json *sftp = TaskPluginData::member(t, TaskPluginData::sftp);
    // Leaves the SFTP fields at their defaults, so anything read for every agent has to come
    // before this point.
    if (!sftp || !sftp->is_object())
        return;
    a.sftpServer = JsonUtil::string(*sftp, "server");
    a.sftpUsername = JsonUtil::string(*sftp, "username");
    a.sftpDirectory = JsonUtil::string(*sftp, "directory");
    const auto port = sftp->find("port");
    // A missing or null port shows as 22, the standard SFTP port. A stored 2222 gives "2222", and
    // a port stored as text is shown unchanged.
    a.sftpPort = port == sftp->end() || port->is_null() ? QStringLiteral("22") : textOfNumber(*port);
    // Stored encrypted; from here on the record holds the plain text.
    a.sftpPassword = TaskPreferencesService::decryptPassword(JsonUtil::string(*sftp, "password_enc"));
    a.sftpNotifyEmail = trueMember(*sftp, "notify_email");
    a.sftpNotifyAddress = JsonUtil::string(*sftp, "notify_address");
    a.sftpNotifySubject = JsonUtil::string(*sftp, "notify_subject");
    a.sftpNotifyBody = JsonUtil::string(*sftp, "notify_body");
}

// One member of a stored chain as the editor shows it; isRoot: the chain's
// first member, whose agent name is stored apart.
SubagentState agentOf(const TaskModel &t, bool isRoot, bool isCopy, QString localKey)
{
    SubagentState a;
    a.localKey = std::move(localKey);
    if (isRoot) {
        const std::optional<QString> agentName = TaskPluginData::text(t, TaskPluginData::agentName);
        // The root task's own name is the workflow's name, so it serves as the agent's name only
        // when no separate one is stored or that one is blank.
        a.name = agentName && !agentName->trimmed().isEmpty() ? *agentName : t.name;
        if (isCopy)
            a.name += QStringLiteral(" (Copy)");
    } else {
        a.name = t.name;
    }
    a.isDependent = t.isDependent;
    // Decoding and writing the steps again brings the stored prompt into the one form that
    // serializeSubPromptSteps produces.
    a.prompt = serializeSubPromptSteps(decodeAgentPromptSteps(t.prompt));
    a.schedule = t.schedule;
    // A copy gets neither id nor stored task, so nothing in its records ties it to the original's
    // tasks.
    if (!isCopy) {
        a.databaseId = t.id;
        a.stored = t;
    }
    // The content decides whether there is a skill: a stored name without content is ignored. The
    // required tools are not read back but set to the default one.
    if (const std::optional<QString> content = TaskPluginData::text(t, TaskPluginData::skillContent);
        content && !content->isEmpty()) {
        AgentSkill skill;
        skill.name
            = TaskPluginData::text(t, TaskPluginData::skillName).value_or(QStringLiteral("Imported Skill"));
        skill.content = *content;
        skill.requiredTools = { QString::fromLatin1(AgentSkill::DefaultTool) };
        a.skill = skill;
    }
    readLlmChoice(a, t);
    readLlmExtra(a, t);
    readBranching(a, t);
    readOutput(a, t);
    return a;
}

// Targets are ids in decimal; the local keys of members are their ids
// (also in a copy), so resolving against local keys keeps a copy's links
// among its own members and drops targets outside the chain.
void dropOutsideTargets(QList<SubagentState> &agents)
{
    // All keys are collected before any target is checked, because an agent may link to a later
    // one. With members 10 and 12, a target "12" on agent 10 stays and a target "99" is cleared.
    QSet<QString> keys;
    for (const SubagentState &a : agents)
        keys.insert(a.localKey);
    for (SubagentState &a : agents) {
        if (a.matchTargetKey && !keys.contains(*a.matchTargetKey))
            a.matchTargetKey.reset();
        if (a.notMatchTargetKey && !keys.contains(*a.notMatchTargetKey))
            a.notMatchTargetKey.reset();
    }
}

} // namespace

// Replaces the whole content of the editor and tells the views once at the end, so they never see
// a half-loaded list. Without a task it starts a new workflow with a single root agent.
void TaskEditState::_initializeOrchestration(
    std::optional<TaskModel> task, bool isCopy, std::optional<qint64> focusAgentId)
{
    m_state.task = std::move(task);
    // Without a task there is nothing to copy, so the flag is dropped.
    m_state.isCopy = isCopy && m_state.task.has_value();
    m_state.subagents.clear();
    m_state.loadedIds.clear();
    m_state.selectedAgentIndex = 0;

    if (!m_state.task) {
        m_state.orchestrationName = kNewWorkflowName;
        m_state.isPrivate = false;
        m_state.workflowEnabled = true;
        SubagentState root = newAgent(false, QStringLiteral("New Agent"));
        root.localKey = generateKey();
        m_state.subagents.append(root);
        notify();
        return;
    }

    const TaskModel &rootTask = *m_state.task;
    m_state.orchestrationName = rootTask.name + (m_state.isCopy ? QStringLiteral(" (Copy)") : QString());
    m_state.isPrivate = TaskPluginData::flag(rootTask, TaskPluginData::isPrivate);
    // The stored flag shows and is saved back, for an edit as for a copy.
    m_state.workflowEnabled = rootTask.enabled;

    // Built from the task list the client already holds; nothing is fetched here. The first member
    // is treated as the root below.
    const QList<TaskModel> members = TaskRules::_getOrchestrationSubagents(rootTask, m_orvix.tasks());
    for (int i = 0; i < members.size(); ++i) {
        const TaskModel &t = members[i];
        // The ids of a copy's members belong to the original, so they must not count as agents
        // this editor loaded.
        if (t.id && !m_state.isCopy)
            m_state.loadedIds.insert(*t.id);
        m_state.subagents.append(
            agentOf(t, i == 0, m_state.isCopy, t.id ? QString::number(*t.id) : generateKey()));
    }
    dropOutsideTargets(m_state.subagents);

    if (focusAgentId) {
        for (int i = 0; i < m_state.subagents.size(); ++i) {
            // A copy's agents have no databaseId, so the focus finds none there and the root stays
            // selected, as it does for an id outside the chain.
            if (m_state.subagents[i].databaseId == focusAgentId) {
                m_state.selectedAgentIndex = i;
                break;
            }
        }
    }
    notify();
}

// Walks the agents by key and waits for the stored preferences in between. Whatever was looked up
// before a wait has to be looked up again after it.
QCoro::Task<> TaskEditState::_loadPalvanePrefs()
{
    if (m_palvanePrefsLoaded)
        co_return;
    // Set before the first wait, so a second call made meanwhile returns at once. It also stays
    // set when the plug-in turns out to be inactive.
    m_palvanePrefsLoaded = true;
    if (!m_account.palvanePluginActive())
        co_return;
    m_state.palvaneActive = true;
    // Told before the loop, so that SFTP output is offered while the preferences are still
    // loading.
    notify();
    // The editor can be destroyed while the coroutine waits; this pointer then turns null, whereas
    // a plain this would dangle.
    QPointer<TaskEditState> self(this);

    // A snapshot of keys, since agents can be added or removed during a wait and would upset a
    // loop over the list itself. Agents added later are not visited.
    QStringList keys;
    for (const SubagentState &a : m_state.subagents)
        keys.append(a.localKey);

    for (const QString &localKey : keys) {
        SubagentState *agent = agentByKey(localKey);
        if (!agent)
            continue;
        // Only a new workflow gets model values; a loaded one or a copy keeps what its tasks
        // stored.
        if (!m_state.task) {
            bool filled = false;
            if (agent->model.isEmpty()
                && (m_llm.llm1Provider() != LLMProvider::none || m_llm.isLlm2Configured())) {
                filled = true;
                const LLMProvider p = m_llm.currentProvider();
                agent->provider = p == LLMProvider::none ? LLMProvider::gemini : p;
                // Both names describe an earlier provider and would no longer match the one just
                // set.
                agent->keptProviderName.reset();
                agent->storedProviderName.reset();
                agent->model = m_llm.currentModel();
                agent->temperature = m_llm.temperature();
                agent->maxTokens = m_llm.maxTokens();
                // LLM 1's key for the provider; the address it connected with
                // or the provider's usual one. A run on LLM 1's Claude model
                // carries no key, so the agent never holds LLM 1's Claude key.
                agent->apiKey = !LLMProviders::info(agent->provider).lendsLlm1Key
                    ? QString()
                    : m_llm.llm1ApiKey(agent->provider).value_or(QString());
                agent->host = m_llm.llm1Url(agent->provider).value_or(defaultHostFor(agent->provider));
            }
            if (const std::optional<Json> customer = m_account.customer();
                customer && customer->is_object()) {
                const QString provider = JsonUtil::string(*customer, "cus_ai_provider").trimmed();
                // An empty or unknown provider name falls back to the agent's own, which makes the
                // comparison below find no change.
                const LLMProvider managed = _llmProviderFromString(provider).value_or(agent->provider);
                if (managed != agent->provider) {
                    // A key and address belong to the provider they were filled
                    // in for: one vendor's key must never go to another.
                    agent->provider = managed;
                    // An agent filled above gets LLM 1's key for the new provider, if that
                    // provider lends it. One that was not filled loses its key and address, as
                    // both came with the old provider.
                    agent->apiKey = !filled || !LLMProviders::info(managed).lendsLlm1Key
                        ? QString()
                        : m_llm.llm1ApiKey(managed).value_or(QString());
                    if (filled)
                        agent->host = m_llm.llm1Url(managed).value_or(defaultHostFor(managed));
                    else
                        agent->host.clear();
                }
            }
        }
        // An agent that already names a server keeps all its output values, the email ones
        // included.
        if (!agent->sftpServer.trimmed().isEmpty())
            continue;
        const SftpPreferences sftp = co_await TaskPreferencesService::loadSftpPreferences();
        const QString emails = TaskPreferencesService::loadEmailList();
        // Has to come before any member is touched, as the editor may be gone by now.
        if (!self)
            co_return;
        // The old pointer may be stale: a change to the list can move its records, or this agent
        // may have been removed.
        agent = agentByKey(localKey);
        if (!agent)
            continue;
        // Only what is still empty: the user may have typed meanwhile.
        if (sftp.hasData()) {
            if (agent->sftpServer.trimmed().isEmpty())
                agent->sftpServer = sftp.server;
            // 22 is the default port and counts as not filled in, so a preferred port of 2222
            // replaces it.
            if (agent->sftpPort.trimmed().isEmpty() || agent->sftpPort.trimmed() == QLatin1String("22"))
                agent->sftpPort = QString::number(sftp.port);
            if (agent->sftpUsername.trimmed().isEmpty())
                agent->sftpUsername = sftp.username;
            // Not trimmed like the others, because spaces can be part of a password.
            if (agent->sftpPassword.isEmpty())
                agent->sftpPassword = sftp.password;
            if (agent->sftpDirectory.trimmed().isEmpty())
                agent->sftpDirectory = sftp.directory;
        }
        const QString list = emails.trimmed();
        if (!list.isEmpty()) {
            // The preferences separate addresses with commas, the recipients field with
            // semicolons: "ann, bob" becomes "ann; bob". The SFTP notice takes only the first,
            // "ann".
            if (agent->emailRecipients.trimmed().isEmpty())
                agent->emailRecipients = QString(list).replace(QLatin1Char(','), QLatin1Char(';'));
            if (agent->sftpNotifyAddress.trimmed().isEmpty())
                agent->sftpNotifyAddress = list.section(QLatin1Char(','), 0, 0).trimmed();
        }
        // Runs once per agent, so each one's values appear as soon as they are there. It also
        // tells the model values set before the wait, unless another change has told them already.
        notify();
    }
}
