// Saving the editor state: each agent's task and plug-in data, then the
// orchestration in order.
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

std::string pluginKey(const char *k) { return std::string(k); }

// Plug-in data keys the editor writes; any other key is passed on unchanged.
const char *const kOwnedKeys[] = { TaskPluginData::agentName, TaskPluginData::llmSelection,
    TaskPluginData::llmPrimaryUsed, TaskPluginData::llmUseLlm2, TaskPluginData::notMatchDesc,
    TaskPluginData::llmExtra, TaskPluginData::skillName, TaskPluginData::skillContent, TaskPluginData::sftp };

// The sampling keys of the model extras; the parameters' come from their rows.
const char *const kExtraKeys[] = { "top_k", "top_p", "seed", "repeat_penalty", "n_ctx" };

// keptPart removes these before the current values are written. Fields written conditionally, such
// as the directory, would otherwise survive from the stored object after the user emptied them.
const char *const kSftpKeys[] = { "server", "port", "username", "password_enc", "directory", "notify_email",
    "notify_address", "notify_subject", "notify_body" };

// The stored object under key with the editor's own keys taken out.
Json keptPart(
    const std::optional<TaskModel> &stored, const char *name, const char *const *owned, size_t count)
{
    if (!stored)
        return Json::object();
    const Json *value = TaskPluginData::member(*stored, name);
    if (!value || !value->is_object())
        return Json::object();
    // Works on a copy, so the stored record stays as it was. With the sftp keys, {"server": "a",
    // "x": 1} becomes {"x": 1}: the unknown key is kept for the server.
    Json kept = *value;
    for (size_t i = 0; i < count; ++i)
        kept.erase(owned[i]);
    return kept;
}

} // namespace

// Gives no value for a missing key, for a key that matches no agent, and for an agent that has no
// database id yet. The last case is normal in the first save pass and is why links are written
// again in the second.
std::optional<qint64> TaskEditState::idOfKey(const std::optional<QString> &key) const
{
    if (!key)
        return std::nullopt;
    const int i = indexOfKey(*key);
    return i < 0 ? std::nullopt : m_state.subagents[i].databaseId;
}

// Starts from the stored plug-in data, removes what the editor owns, then adds back what applies
// now. An option that is switched off therefore disappears instead of keeping its old value.
// Throws when the password cannot be encrypted, which saveAgents turns into a failed save.
Json TaskEditState::buildPluginData(const SubagentState &a, bool isRoot) const
{
    Json pd = Json::object();
    if (a.stored && a.stored->pluginData && a.stored->pluginData->is_object())
        pd = *a.stored->pluginData;
    for (const char *owned : kOwnedKeys)
        pd.erase(owned);
    // Privacy belongs to the whole orchestration and is kept on the root agent, so a copy left on
    // another agent is dropped.
    if (!isRoot)
        pd.erase(TaskPluginData::isPrivate);

    pd[pluginKey(TaskPluginData::agentName)] = a.name.trimmed().toStdString();
    pd[pluginKey(TaskPluginData::llmSelection)] = llmSourceName(a.llmSelection).toStdString();
    // These two flags repeat the selection in the form taskLlmSource also reads; both are false
    // for an agent with its own model.
    pd[pluginKey(TaskPluginData::llmPrimaryUsed)] = a.llmSelection == TaskLLMSource::LLM1;
    pd[pluginKey(TaskPluginData::llmUseLlm2)] = a.llmSelection == TaskLLMSource::LLM2;
    if (isRoot)
        pd[pluginKey(TaskPluginData::isPrivate)] = m_state.isPrivate;
    if (a.isConditional)
        pd[pluginKey(TaskPluginData::notMatchDesc)] = a.notMatchDesc.trimmed().toStdString();
    if (m_state.palvaneActive) {
        // Copies just the customer entries whose key starts with "cus_"; rfind with position 0 can
        // match at the start alone. An entry of the same name already in the plug-in data is
        // overwritten.
        if (const std::optional<Json> customer = m_account.customer(); customer && customer->is_object()) {
            for (auto it = customer->begin(); it != customer->end(); ++it) {
                if (it.key().rfind("cus_", 0) == 0)
                    pd[it.key()] = it.value();
            }
        }
    }

    // The model's parameters and flags as the task server reads them; n_ctx
    // (the agent's own) goes after the sampling values.
    const auto putModelExtra = [](Json &extra, const ModelSettings &m, std::optional<int> nCtx) {
        if (m.topK)
            extra["top_k"] = *m.topK;
        if (m.topP)
            extra["top_p"] = *m.topP;
        if (m.seed)
            extra["seed"] = *m.seed;
        if (m.repeatPenalty)
            extra["repeat_penalty"] = *m.repeatPenalty;
        if (nCtx)
            extra["n_ctx"] = *nCtx;
        // Each row points to a member of ModelSettings whose type differs from row to row; visit
        // picks the right type for the assignment. Rows without an agentName have no counterpart
        // in the plug-in data and are skipped.
        for (const ModelParameterRow &row : kModelParameterRows) {
            if (row.agentName)
                std::visit([&](auto member) { extra[row.agentName] = m.*member; }, row.member);
        }
    };
    // An agent's own extras build on the stored ones, so keys the editor does not know survive.
    // The llm2 extras start empty, because they mirror the shared configuration and not this
    // agent's earlier settings.
    if (a.llmSelection == TaskLLMSource::Own) {
        Json extra = keptPart(a.stored, TaskPluginData::llmExtra, kExtraKeys, std::size(kExtraKeys));
        // kExtraKeys names just the sampling keys, so the old parameter values have to be taken
        // out separately.
        for (const ModelParameterRow &row : kModelParameterRows) {
            if (row.agentName)
                extra.erase(row.agentName);
        }
        putModelExtra(extra, a.settings(), ModelFormValues::parseOptionalInt(a.nCtx));
        pd[pluginKey(TaskPluginData::llmExtra)] = extra;
    } else if (a.llmSelection == TaskLLMSource::LLM2) {
        // Without an llm2 configuration the extras stay absent, as the stored ones were erased
        // above.
        if (const std::optional<Llm2Config> &c = m_state.service.llm2Config) {
            Json extra = Json::object();
            putModelExtra(extra, *c, std::nullopt);
            pd[pluginKey(TaskPluginData::llmExtra)] = extra;
        }
    }

    // A skill without content is left out together with its name, so the two keys appear as a pair
    // or not at all.
    if (a.skill && !a.skill->content.isEmpty()) {
        pd[pluginKey(TaskPluginData::skillName)] = a.skill->name.toStdString();
        pd[pluginKey(TaskPluginData::skillContent)] = a.skill->content.toStdString();
    }

    // For any other output the sftp settings stay erased, the password included.
    if (a.outputType == TaskOutput::sftp) {
        Json sftp = keptPart(a.stored, TaskPluginData::sftp, kSftpKeys, std::size(kSftpKeys));
        sftp["server"] = a.sftpServer.trimmed().toStdString();
        bool ok = false;
        const int port = a.sftpPort.trimmed().toInt(&ok);
        // Text that is not a number falls back to the standard SSH port: " 2222 " gives 2222,
        // while "" and "abc" give 22.
        sftp["port"] = ok ? port : 22;
        sftp["username"] = a.sftpUsername.trimmed().toStdString();
        // Throws TaskPreferencesError when the edition cannot scramble.
        sftp["password_enc"] = TaskPreferencesService::encryptPassword(a.sftpPassword).toStdString();
        if (!a.sftpDirectory.trimmed().isEmpty())
            sftp["directory"] = a.sftpDirectory.trimmed().toStdString();
        // With notification off, none of the notify keys is written, not even a false flag. The
        // address is written even when blank, but a blank subject or body is left out.
        if (a.sftpNotifyEmail) {
            sftp["notify_email"] = true;
            sftp["notify_address"] = a.sftpNotifyAddress.trimmed().toStdString();
            if (!a.sftpNotifySubject.trimmed().isEmpty())
                sftp["notify_subject"] = a.sftpNotifySubject.trimmed().toStdString();
            if (!a.sftpNotifyBody.trimmed().isEmpty())
                sftp["notify_body"] = a.sftpNotifyBody.trimmed().toStdString();
        }
        pd[pluginKey(TaskPluginData::sftp)] = sftp;
    }
    return pd;
}

namespace {

// A PUT replaces the whole record: the fields a run writes are taken from
// the record as the server has it now, so a run that ended while the editor
// was open keeps what it wrote.
void takeRunResults(TaskModel &to, const TaskModel &from)
{
    to.scheduleHint = from.scheduleHint;
    to.outputFiles = from.outputFiles;
    to.outputRaw = from.outputRaw;
    to.outputUser = from.outputUser;
    to.errors = from.errors;
    to.emailStatus = from.emailStatus;
    to.totalSteps = from.totalSteps;
    to.currentStep = from.currentStep;
    to.createdAt = from.createdAt;
    to.updatedAt = from.updatedAt;
    to.lastRun = from.lastRun;
    to.nextRun = from.nextRun;
    // The editor does not set this field; an agent's own context size travels as n_ctx inside the
    // plug-in data.
    to.llmNCtx = from.llmNCtx;
}

} // namespace

// Builds the complete record for one agent from the editor state, without calling the server. The
// result depends on when it is called: links resolve through the database ids known at that
// moment. An unknown key gives an empty record, so callers check the key first.
TaskModel TaskEditState::buildAgentTask(const QString &localKey) const
{
    const int index = indexOfKey(localKey);
    if (index < 0)
        return {};
    const SubagentState &a = m_state.subagents[index];
    // The first agent in the list is the root; the rest are dependents that run through links.
    const bool isRoot = index == 0;
    // Fields the editor does not own (run results, times, hints) go back as
    // they were stored; a new agent starts from an empty record.
    TaskModel t;
    if (a.stored)
        t = *a.stored;
    // Each save puts the task back to pending, whatever status the stored record had.
    t.status = QStringLiteral("pending");
    t.enabled = true;
    // Whether this id is set decides in saveAgents between updating and creating.
    t.id = a.databaseId;
    // The root's task carries the orchestration's name; its own agent name is still kept in the
    // plug-in data.
    t.name = isRoot ? m_state.orchestrationName.trimmed() : a.name.trimmed();
    t.prompt = encodeAgentPromptSteps(parseSubPromptSteps(a.prompt));
    t.schedule = a.schedule.trimmed();
    t.pluginData = buildPluginData(a, isRoot);
    // Without a known output type, the kept name goes back unchanged.
    t.outputType = a.outputType ? taskOutputName(*a.outputType) : a.keptOutputType;
    const bool email = a.outputType == TaskOutput::email;
    t.emailRecipients = email ? std::optional(a.emailRecipients.trimmed()) : std::nullopt;
    t.emailSubject = email ? std::optional(a.emailSubject.trimmed()) : std::nullopt;
    t.emailOnDemand = a.emailOnDemand;
    t.emailCondition = a.emailOnDemand ? std::optional(a.emailCondition.trimmed()) : std::nullopt;
    t.outputAddExecutionLog = a.addExecutionLog;
    t.outputZipFiles = a.zipFiles;
    if (isRoot)
        t.enabled = m_state.workflowEnabled;
    // Set just for the root of an orchestration that has no task yet, so saving an existing one
    // does not ask for a run.
    t.executeAfterCreated = isRoot && !m_state.task;

    // Cleared first because the record was copied from the stored one. For LLM1 they stay empty:
    // toJson then sends the provider as null, and taskLlmSource reads a missing provider as LLM1.
    t.llmProvider.reset();
    t.llmModel.reset();
    t.llmApiKey.reset();
    t.llmHost.reset();
    t.llmTemperature.reset();
    t.llmMaxTokens.reset();
    if (a.llmSelection == TaskLLMSource::LLM2) {
        // The shared llm2 values are copied into the record, so a later change to that
        // configuration reaches this agent when it is saved again.
        if (const std::optional<Llm2Config> &c = m_state.service.llm2Config) {
            t.llmProvider = _toServerProvider(c->provider);
            t.llmModel = c->model;
            // An empty key or address counts as not set, so the server gets null instead of "".
            t.llmApiKey = c->apiKey && !c->apiKey->isEmpty() ? c->apiKey : std::nullopt;
            t.llmHost = c->url && !c->url->isEmpty() ? c->url : std::nullopt;
            t.llmTemperature = c->temperature;
            t.llmMaxTokens = c->maxTokens;
        }
    } else if (a.llmSelection == TaskLLMSource::Own) {
        // A kept provider name wins, then the stored one. The name derived from the enum comes
        // last, so a spelling the server already holds is not replaced by the editor's.
        t.llmProvider
            = a.keptProviderName.value_or(a.storedProviderName.value_or(_toServerProvider(a.provider)));
        t.llmModel = a.model.trimmed();
        t.llmApiKey = nonEmpty(a.apiKey.trimmed());
        t.llmHost = nonEmpty(a.host.trimmed());
        t.llmTemperature = a.temperature;
        t.llmMaxTokens = a.maxTokens;
    }

    t.isDependent = !isRoot;
    const QString condition = a.condition.trimmed();
    t.runTaskCondition = a.isConditional && !condition.isEmpty() ? std::optional(condition) : std::nullopt;
    // Links whose targets already have ids go out now, so a failure later in
    // the save never leaves a stored chain cut.
    t.runTaskConditionMatch = idOfKey(a.matchTargetKey);
    // Example: A links to B and both are new. A is created first, while B has no id, so the link
    // goes out empty; saveLinks fills it in once B exists.
    t.runTaskConditionNotMatch = a.isConditional ? idOfKey(a.notMatchTargetKey) : std::nullopt;
    const QString expression = a.resultExpression.trimmed();
    t.taskResultExpression = expression.isEmpty() ? std::nullopt : std::optional(expression);
    return t;
}

// Long on purpose: one linear save protocol whose three passes share the ids made on the way.
QString TaskEditState::serviceError(const QString &fallback) const
{
    // The service holds one error text, so this is read right after the failing call, before
    // another call can replace it.
    const std::optional<QString> error = m_orvix.errorMessage();
    return error && !error->isEmpty() ? *error : fallback;
}

// First pass: creates or updates each agent in list order and stops at the first failure. The
// results go into the caller's containers, which must outlive the wait. In PassEnd, gone tells
// that the editor was destroyed, and an empty failure means success.
QCoro::Task<TaskEditState::PassEnd> TaskEditState::saveAgents(
    QList<qint64> *savedIds, QHash<QString, TaskModel> *savedByKey)
{
    QPointer<TaskEditState> self(this);
    // The keys are copied up front, because the agent list may change during the waits and would
    // break a loop running over it.
    QStringList order;
    for (const SubagentState &a : m_state.subagents)
        order.append(a.localKey);
    for (const QString &localKey : order) {
        const int index = indexOfKey(localKey);
        // An agent removed meanwhile is not saved. Its id is then missing from savedIds, so
        // deleteRemovedAgents deletes it if it was loaded from the server.
        if (index < 0)
            continue;
        TaskModel task;
        try {
            task = buildAgentTask(localKey);
        } catch (const TaskPreferencesError &e) {
            co_return PassEnd { false, QString::fromUtf8(e.what()) };
        }
        // Copied now, since the index may point to another agent after the wait.
        const QString agentName = m_state.subagents[index].name;
        std::optional<TaskModel> saved;
        if (task.id) {
            const qint64 id = *task.id;
            const std::optional<TaskModel> current = co_await m_orvix.refreshTask(id);
            if (!self)
                co_return PassEnd { true, {} };
            // If the refresh returns nothing, the run results from the stored copy are sent.
            if (current)
                takeRunResults(task, *current);
            saved = co_await m_orvix.updateTask(id, task);
        } else {
            saved = co_await m_orvix.createTask(task);
        }
        if (!self)
            co_return PassEnd { true, {} };
        // A record without an id is a failure too, as later links could not refer to it.
        if (!saved || !saved->id)
            co_return PassEnd { false, serviceError(QStringLiteral("Failed to save agent ") + agentName) };
        if (SubagentState *agent = agentByKey(localKey)) {
            // Set at once, not at the end of the pass: later agents can link to this one, and a
            // retry after a failure updates the task instead of creating a second one.
            agent->databaseId = saved->id;
            agent->stored = *saved;
            notify();
        }
        savedIds->append(*saved->id);
        savedByKey->insert(localKey, *saved);
    }
    co_return PassEnd {};
}

// Second pass: by now the agents saved in the first pass have ids, so links to agents further down
// the list can be written as well.
QCoro::Task<TaskEditState::PassEnd> TaskEditState::saveLinks(
    QList<qint64> savedIds, QHash<QString, TaskModel> savedByKey)
{
    QPointer<TaskEditState> self(this);
    for (int index = 0; index < m_state.subagents.size(); ++index) {
        const SubagentState &a = m_state.subagents[index];
        const bool isRoot = index == 0;
        const std::optional<qint64> matchId = idOfKey(a.matchTargetKey);
        const std::optional<qint64> notMatchId = idOfKey(a.notMatchTargetKey);
        // An agent added after the first pass collected its keys has no saved record and is left
        // for the next save.
        const auto saved = savedByKey.constFind(a.localKey);
        if (saved == savedByKey.constEnd())
            continue;
        // A dependent with no condition and no links is already complete on the server. The root
        // is written regardless, because it carries the list of ids.
        if (!(a.isConditional || matchId || notMatchId || isRoot))
            continue;
        TaskModel task = *saved;
        Json pd = task.pluginData && task.pluginData->is_object() ? *task.pluginData : Json::object();
        if (isRoot) {
            Json ids = Json::array();
            // The ids keep the order of saving and include the root's own: a root 10 with agents
            // 11 and 12 gives [10, 11, 12].
            for (qint64 id : savedIds)
                ids.push_back(id);
            pd[pluginKey(TaskPluginData::orchestrationSubagentIds)] = ids;
        }
        task.pluginData = pd;
        const QString condition = a.condition.trimmed();
        task.runTaskCondition
            = a.isConditional && !condition.isEmpty() ? std::optional(condition) : std::nullopt;
        task.runTaskConditionMatch = matchId;
        task.runTaskConditionNotMatch = a.isConditional ? notMatchId : std::nullopt;
        // Name and key are copied because the reference into the agent list may dangle after the
        // wait.
        const QString agentName = a.name;
        const QString localKey = a.localKey;
        const qint64 id = *task.id;
        const std::optional<TaskModel> updated = co_await m_orvix.updateTask(id, task);
        if (!self)
            co_return PassEnd { true, {} };
        if (!updated)
            co_return PassEnd { false,
                serviceError(QStringLiteral("Failed to configure routing links for agent ") + agentName) };
        if (SubagentState *agent = agentByKey(localKey)) {
            agent->stored = *updated;
            notify();
        }
        // The list may have shifted during the wait, so the loop goes on from where this agent
        // stands now.
        index = indexOfKey(localKey);
        if (index < 0)
            break;
    }
    co_return PassEnd {};
}

// Last pass, run after the links are rewritten, so that saved agents have dropped their links to
// an agent before its task is deleted. A failed deletion does not stop the others; the messages
// are collected.
QCoro::Task<TaskEditState::PassEnd> TaskEditState::deleteRemovedAgents(QList<qint64> savedIds)
{
    QPointer<TaskEditState> self(this);
    QStringList failedDeletes;
    QList<qint64> removed;
    for (qint64 id : m_state.loadedIds) {
        // With 10, 11 and 12 loaded and 10 and 12 saved, 11 is removed. m_deletedIds remembers it,
        // so a second save does not try to delete it again.
        if (!savedIds.contains(id) && !m_deletedIds.contains(id))
            removed.append(id);
    }
    std::sort(removed.begin(), removed.end());
    for (qint64 id : removed) {
        const bool deleted = co_await m_orvix.deleteTask(id);
        if (!self)
            co_return PassEnd { true, {} };
        if (deleted)
            m_deletedIds.insert(id);
        else
            failedDeletes.append(serviceError(QStringLiteral("Failed to delete removed agent %1").arg(id)));
    }
    // The task list is fetched again even when a deletion failed, since the earlier passes have
    // changed tasks on the server.
    co_await m_orvix.fetchTasks();
    if (!self)
        co_return PassEnd { true, {} };
    co_return PassEnd { false, failedDeletes.join(QStringLiteral("; ")) };
}

// Runs the three passes in order, each one only if the one before reported no failure. Nothing is
// rolled back: agents already written stay on the server, and the next save continues from their
// ids. A call during a running save returns an untouched outcome.
QCoro::Task<TaskEditState::SaveOutcome> TaskEditState::_saveOrchestration()
{
    SaveOutcome outcome;
    if (m_state.isSaving)
        co_return outcome;
    QPointer<TaskEditState> self(this);
    setSaving(true);

    QList<qint64> savedIds;
    QHash<QString, TaskModel> savedByKey;
    PassEnd end = co_await saveAgents(&savedIds, &savedByKey);
    // Once the editor is gone no member may be used, so the saving flag is not reset here.
    if (!self || end.gone)
        co_return outcome;
    if (end.failure.isEmpty()) {
        end = co_await saveLinks(savedIds, savedByKey);
        if (!self || end.gone)
            co_return outcome;
    }
    if (end.failure.isEmpty()) {
        end = co_await deleteRemovedAgents(savedIds);
        if (!self || end.gone)
            co_return outcome;
    }
    if (!end.failure.isEmpty()) {
        outcome.message = QStringLiteral("Error: ") + end.failure;
        setSaving(false);
        co_return outcome;
    }
    outcome.ok = true;
    // The same test as for executeAfterCreated: without a task in the state, this save created the
    // orchestration.
    outcome.message = m_state.task ? QStringLiteral("Orchestration updated successfully")
                                   : QStringLiteral("Orchestration created successfully");
    setSaving(false);
    co_return outcome;
}
