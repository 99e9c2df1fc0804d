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

namespace {

std::string key(const char *k) { return std::string(k); }

QString textOfNumber(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return JsonUtil::dumpString(value);
}

QString textMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

bool trueMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool notFalseMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return !(it != object.end() && it->is_boolean() && !it->get<bool>());
}

int intMember(const Json &object, const char *name, int fallback)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return fallback;
    return JsonUtil::integer<int>(*it).value_or(fallback);
}

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void sortCaseless(QStringList &list)
{
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

// Plug-in data keys the editor writes; any other key is passed on unchanged.
const char *const kOwnedKeys[] = { TaskPluginData::agentName, TaskPluginData::llmSelection,
    TaskPluginData::llmPrimaryUsed, TaskPluginData::llmUseLlm2, TaskPluginData::notMatchDesc,
    TaskPluginData::llmExtra, TaskPluginData::skillName, TaskPluginData::skillContent, TaskPluginData::sftp };

const char *const kExtraKeys[] = { "top_k", "top_p", "seed", "repeat_penalty", "n_ctx", "max_tool_output_chars",
    "token_warning_threshold", "use_simplified_prompts", "hide_think_blocks", "is_multimodal", "enable_thinking",
    "use_native_tool_call", "use_safe_tool_call", "enable_tool_parameter_auto_recovery" };

const char *const kSftpKeys[] = { "server", "port", "username", "password_enc", "directory", "notify_email",
    "notify_address", "notify_subject", "notify_body" };

// The stored object under key with the editor's own keys taken out.
Json keptPart(const std::optional<TaskModel> &stored, const char *name, const char *const *owned, size_t count)
{
    if (!stored)
        return Json::object();
    const Json *value = TaskPluginData::member(*stored, name);
    if (!value || !value->is_object())
        return Json::object();
    Json kept = *value;
    for (size_t i = 0; i < count; ++i)
        kept.erase(owned[i]);
    return kept;
}

} // namespace

QString SubagentState::routingMode() const
{
    if (isConditional)
        return QStringLiteral("conditional");
    if (matchTargetKey || sequentialChosen)
        return QStringLiteral("sequential");
    return QStringLiteral("none");
}

TaskEditState::TaskEditState(OrvixService &orvix, LLMService &llm, TaskEditAccount account, QObject *parent)
    : QObject(parent)
    , m_orvix(orvix)
    , m_llm(llm)
    , m_account(std::move(account))
{
}

TaskEditState::~TaskEditState() = default;

QString TaskEditState::generateKey()
{
    return QStringLiteral("[#%1]").arg(++m_keyCounter);
}

int TaskEditState::indexOfKey(const QString &localKey) const
{
    for (int i = 0; i < subagents.size(); ++i) {
        if (subagents[i].localKey == localKey)
            return i;
    }
    return -1;
}

SubagentState *TaskEditState::agentByKey(const QString &key)
{
    const int i = indexOfKey(key);
    return i < 0 ? nullptr : &subagents[i];
}

QString TaskEditState::tabLabel(int index) const
{
    const QString name = subagents.value(index).name;
    return name.isEmpty() ? QStringLiteral("Agent %1").arg(index) : name;
}

void TaskEditState::applyNewAgentPreselection(SubagentState &agent) const
{
    if (const std::optional<Llm2Config> llm2 = m_llm.llm2Config()) {
        agent.llmSelection = QStringLiteral("llm2");
        agent.provider = llm2->provider;
        agent.model = llm2->model;
        agent.host = llm2->url.value_or(QString());
        agent.apiKey = llm2->apiKey.value_or(QString());
        agent.temperature = llm2->temperature;
        agent.maxTokens = llm2->maxTokens;
    } else {
        agent.llmSelection = QStringLiteral("llm1");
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

void TaskEditState::_initializeOrchestration(
    std::optional<TaskModel> task, bool isCopy, std::optional<qint64> focusAgentId)
{
    m_task = std::move(task);
    m_isCopy = isCopy && m_task.has_value();
    subagents.clear();
    loadedIds.clear();
    selectedAgentIndex = 0;

    if (!m_task) {
        orchestrationName = kNewWorkflowName;
        isPrivate = false;
        workflowEnabled = true;
        SubagentState root = newAgent(false, QStringLiteral("New Agent"));
        root.localKey = generateKey();
        subagents.append(root);
        Q_EMIT changed();
        return;
    }

    const TaskModel &rootTask = *m_task;
    orchestrationName = rootTask.name + (m_isCopy ? QStringLiteral(" (Copy)") : QString());
    isPrivate = TaskPluginData::flag(rootTask, TaskPluginData::isPrivate);
    // The stored flag shows and is saved back, for an edit as for a copy.
    workflowEnabled = rootTask.enabled;

    const QList<TaskModel> members = TaskRules::_getOrchestrationSubagents(rootTask, m_orvix.tasks());
    for (int i = 0; i < members.size(); ++i) {
        const TaskModel &t = members[i];
        if (t.id && !m_isCopy)
            loadedIds.insert(*t.id);
        SubagentState a;
        a.localKey = t.id ? QString::number(*t.id) : generateKey();
        if (i == 0) {
            const std::optional<QString> agentName = TaskPluginData::text(t, TaskPluginData::agentName);
            a.name = agentName && !agentName->trimmed().isEmpty() ? *agentName : t.name;
            if (m_isCopy)
                a.name += QStringLiteral(" (Copy)");
        } else {
            a.name = t.name;
        }
        a.isDependent = t.isDependent;
        a.prompt = serializeSubPromptSteps(decodeAgentPromptSteps(t.prompt));
        a.schedule = t.schedule;
        if (!m_isCopy) {
            a.databaseId = t.id;
            a.stored = t;
        }

        if (const std::optional<QString> content = TaskPluginData::text(t, TaskPluginData::skillContent);
            content && !content->isEmpty()) {
            AgentSkill skill;
            skill.name = TaskPluginData::text(t, TaskPluginData::skillName).value_or(QStringLiteral("Imported Skill"));
            skill.content = *content;
            skill.requiredTools = { QString::fromLatin1(AgentSkill::DefaultTool) };
            a.skill = skill;
        }

        if (!t.llmProvider || TaskPluginData::flag(t, TaskPluginData::llmPrimaryUsed)) {
            a.llmSelection = QStringLiteral("llm1");
        } else {
            a.llmSelection = TaskPluginData::flag(t, TaskPluginData::llmUseLlm2) ? QStringLiteral("llm2")
                                                                                 : QStringLiteral("custom");
            const std::optional<LLMProvider> known = providerFromServerName(*t.llmProvider, t.llmHost);
            if (known) {
                a.provider = *known;
                a.storedProviderName = *t.llmProvider;
            } else {
                // Shown and saved as it is: the editor offers no such provider.
                a.provider = LLMProvider::none;
                a.keptProviderName = *t.llmProvider;
            }
            a.model = t.llmModel.value_or(QString());
            a.apiKey = t.llmApiKey.value_or(QString());
            a.host = t.llmHost.value_or(QString());
            a.temperature = t.llmTemperature.value_or(0.2);
            a.maxTokens = int(t.llmMaxTokens.value_or(32768));
        }

        if (const Json *extra = TaskPluginData::member(t, TaskPluginData::llmExtra); extra && extra->is_object()) {
            const auto numberText = [&](const char *name) {
                const auto it = extra->find(name);
                return it == extra->end() ? QString() : textOfNumber(*it);
            };
            a.topK = numberText("top_k");
            a.topP = numberText("top_p");
            a.seed = numberText("seed");
            a.repeatPenalty = numberText("repeat_penalty");
            a.nCtx = numberText("n_ctx");
            a.maxToolOutputChars = intMember(*extra, "max_tool_output_chars", 2560000);
            a.tokenWarningThreshold = intMember(*extra, "token_warning_threshold", 1500000);
            a.useSimplifiedPrompts = trueMember(*extra, "use_simplified_prompts");
            a.hideThinkBlocks = trueMember(*extra, "hide_think_blocks");
            a.useSafeToolCall = trueMember(*extra, "use_safe_tool_call");
            a.isMultimodal = notFalseMember(*extra, "is_multimodal");
            a.enableThinking = notFalseMember(*extra, "enable_thinking");
            a.useNativeToolCall = notFalseMember(*extra, "use_native_tool_call");
            a.enableToolParameterAutoRecovery = notFalseMember(*extra, "enable_tool_parameter_auto_recovery");
        }

        a.isConditional = (t.runTaskCondition && !t.runTaskCondition->isEmpty()) || t.runTaskConditionNotMatch;
        a.hasNotMatchBranch = t.runTaskConditionNotMatch.has_value()
            || TaskPluginData::member(t, TaskPluginData::notMatchDesc) != nullptr;
        a.condition = t.runTaskCondition.value_or(QString());
        a.notMatchDesc = TaskPluginData::text(t, TaskPluginData::notMatchDesc).value_or(QString());
        a.resultExpression = t.taskResultExpression.value_or(QString());
        if (t.runTaskConditionMatch)
            a.matchTargetKey = QString::number(*t.runTaskConditionMatch);
        if (t.runTaskConditionNotMatch)
            a.notMatchTargetKey = QString::number(*t.runTaskConditionNotMatch);

        a.outputType = t.outputType;
        a.emailRecipients = t.emailRecipients.value_or(QString());
        a.emailSubject = t.emailSubject.value_or(QString());
        a.emailCondition = t.emailCondition.value_or(QString());
        a.emailOnDemand = t.emailOnDemand;
        a.addExecutionLog = t.outputAddExecutionLog;
        a.zipFiles = t.outputZipFiles;

        if (const Json *sftp = TaskPluginData::member(t, TaskPluginData::sftp); sftp && sftp->is_object()) {
            a.sftpServer = textMember(*sftp, "server");
            a.sftpUsername = textMember(*sftp, "username");
            a.sftpDirectory = textMember(*sftp, "directory");
            const auto port = sftp->find("port");
            a.sftpPort = port == sftp->end() || port->is_null() ? QStringLiteral("22") : textOfNumber(*port);
            a.sftpPassword = TaskPreferencesService::decryptPassword(textMember(*sftp, "password_enc"));
            a.sftpNotifyEmail = trueMember(*sftp, "notify_email");
            a.sftpNotifyAddress = textMember(*sftp, "notify_address");
            a.sftpNotifySubject = textMember(*sftp, "notify_subject");
            a.sftpNotifyBody = textMember(*sftp, "notify_body");
        }
        subagents.append(a);
    }

    // Targets are ids in decimal; the local keys of members are their ids
    // (also in a copy), so resolving against local keys keeps a copy's links
    // among its own members and drops targets outside the chain.
    QSet<QString> keys;
    for (const SubagentState &a : subagents)
        keys.insert(a.localKey);
    for (SubagentState &a : subagents) {
        if (a.matchTargetKey && !keys.contains(*a.matchTargetKey))
            a.matchTargetKey.reset();
        if (a.notMatchTargetKey && !keys.contains(*a.notMatchTargetKey))
            a.notMatchTargetKey.reset();
    }

    if (focusAgentId) {
        for (int i = 0; i < subagents.size(); ++i) {
            if (subagents[i].databaseId == focusAgentId) {
                selectedAgentIndex = i;
                break;
            }
        }
    }
    Q_EMIT changed();
}

QCoro::Task<> TaskEditState::_loadPalvanePrefs()
{
    if (palvanePrefsLoaded)
        co_return;
    palvanePrefsLoaded = true;
    if (!m_account.palvanePluginActive())
        co_return;
    palvaneActive = true;
    Q_EMIT changed();
    QPointer<TaskEditState> self(this);

    QStringList keys;
    for (const SubagentState &a : subagents)
        keys.append(a.localKey);

    for (const QString &localKey : keys) {
        SubagentState *agent = agentByKey(localKey);
        if (!agent)
            continue;
        if (!m_task) {
            if (agent->model.isEmpty() && (m_llm.llm1Provider() != LLMProvider::none || m_llm.isLlm2Configured())) {
                const LLMProvider p = m_llm.currentProvider();
                agent->provider = p == LLMProvider::none ? LLMProvider::gemini : p;
                agent->keptProviderName.reset();
                agent->storedProviderName.reset();
                agent->model = m_llm.currentModel();
                agent->temperature = m_llm.temperature();
                agent->maxTokens = m_llm.maxTokens();
                agent->apiKey.clear();
                agent->host.clear();
                switch (agent->provider) {
                case LLMProvider::openaiCompatible:
                    agent->apiKey = m_llm.openAICompatibleApiKey.value_or(QString());
                    agent->host = m_llm.openAICompatibleUrl.value_or(kCompatibleLocalUrl);
                    break;
                case LLMProvider::mistral:
                    agent->apiKey = m_llm.mistralApiKey.value_or(QString());
                    agent->host = kMistralBaseUrl;
                    break;
                case LLMProvider::gemini:
                    agent->apiKey = m_llm.geminiApiKey.value_or(QString());
                    break;
                case LLMProvider::openai:
                    agent->apiKey = m_llm.openAIApiKey.value_or(QString());
                    break;
                case LLMProvider::ollama:
                    agent->apiKey = m_llm.ollamaApiKey.value_or(QString());
                    agent->host = m_llm.ollamaBaseUrl.value_or(kOllamaLocalUrl);
                    break;
                default:
                    break;
                }
            }
            if (const std::optional<Json> customer = m_account.customer(); customer && customer->is_object()) {
                const QString provider = textMember(*customer, "cus_ai_provider").trimmed();
                if (!provider.isEmpty())
                    agent->provider = _llmProviderFromString(provider);
            }
        }
        if (!agent->sftpServer.trimmed().isEmpty())
            continue;
        const SftpPreferences sftp = co_await TaskPreferencesService::loadSftpPreferences();
        const QString emails = TaskPreferencesService::loadEmailList();
        if (!self)
            co_return;
        agent = agentByKey(localKey);
        if (!agent)
            continue;
        // Only what is still empty: the user may have typed meanwhile.
        if (sftp.hasData()) {
            if (agent->sftpServer.trimmed().isEmpty())
                agent->sftpServer = sftp.server;
            if (agent->sftpPort.trimmed().isEmpty() || agent->sftpPort.trimmed() == QLatin1String("22"))
                agent->sftpPort = QString::number(sftp.port);
            if (agent->sftpUsername.trimmed().isEmpty())
                agent->sftpUsername = sftp.username;
            if (agent->sftpPassword.isEmpty())
                agent->sftpPassword = sftp.password;
            if (agent->sftpDirectory.trimmed().isEmpty())
                agent->sftpDirectory = sftp.directory;
        }
        const QString list = emails.trimmed();
        if (!list.isEmpty()) {
            if (agent->emailRecipients.trimmed().isEmpty())
                agent->emailRecipients = QString(list).replace(QLatin1Char(','), QLatin1Char(';'));
            if (agent->sftpNotifyAddress.trimmed().isEmpty())
                agent->sftpNotifyAddress = list.section(QLatin1Char(','), 0, 0).trimmed();
        }
        Q_EMIT changed();
    }
}

void TaskEditState::_addSubagent()
{
    SubagentState agent = newAgent(true, QStringLiteral("Agent %1").arg(subagents.size() + 1));
    agent.localKey = generateKey();
    subagents.append(agent);
    selectedAgentIndex = int(subagents.size()) - 1;
    Q_EMIT changed();
}

void TaskEditState::removeSubagent(int index)
{
    if (index <= 0 || index >= subagents.size())
        return;
    const QString removed = subagents[index].localKey;
    for (SubagentState &a : subagents) {
        if (a.matchTargetKey == removed) {
            a.matchTargetKey.reset();
            a.sequentialChosen = false;
        }
        if (a.notMatchTargetKey == removed)
            a.notMatchTargetKey.reset();
    }
    subagents.removeAt(index);
    if (selectedAgentIndex > subagents.size() - 1)
        selectedAgentIndex = int(subagents.size()) - 1;
    Q_EMIT changed();
}

bool TaskEditState::_onWillPop() const
{
    QSet<qint64> ids;
    for (const SubagentState &a : subagents) {
        if (a.databaseId)
            ids.insert(*a.databaseId);
    }
    if (subagents.size() != loadedIds.size())
        return false;
    for (qint64 id : loadedIds) {
        if (!ids.contains(id))
            return false;
    }
    return true;
}

void TaskEditState::setRoutingMode(int index, const QString &mode)
{
    SubagentState &a = subagents[index];
    if (mode == QLatin1String("none")) {
        a.isConditional = false;
        a.sequentialChosen = false;
        a.matchTargetKey.reset();
        a.notMatchTargetKey.reset();
        a.condition.clear();
        a.notMatchDesc.clear();
        a.hasNotMatchBranch = false;
    } else if (mode == QLatin1String("sequential")) {
        a.isConditional = false;
        a.sequentialChosen = true;
        a.notMatchTargetKey.reset();
        a.condition.clear();
        a.notMatchDesc.clear();
        a.hasNotMatchBranch = false;
    } else if (mode == QLatin1String("conditional")) {
        a.isConditional = true;
    }
    Q_EMIT changed();
}

void TaskEditState::setMatchTarget(int index, std::optional<QString> key)
{
    SubagentState &a = subagents[index];
    a.matchTargetKey = std::move(key);
    if (!a.matchTargetKey)
        a.sequentialChosen = false;
    Q_EMIT changed();
}

void TaskEditState::removeChaining(int index)
{
    SubagentState &a = subagents[index];
    a.isConditional = false;
    a.condition.clear();
    a.notMatchDesc.clear();
    a.notMatchTargetKey.reset();
    a.hasNotMatchBranch = false;
    Q_EMIT changed();
}

void TaskEditState::removeNotMatchBranch(int index)
{
    SubagentState &a = subagents[index];
    a.hasNotMatchBranch = false;
    a.notMatchTargetKey.reset();
    a.notMatchDesc.clear();
    Q_EMIT changed();
}

ShownModel TaskEditState::shownModel(const SubagentState &agent) const
{
    ShownModel shown;
    const std::optional<Llm2Config> llm2 = m_llm.llm2Config();
    if (agent.llmSelection == QLatin1String("llm1")) {
        shown.provider = m_llm.currentProvider();
        shown.model = m_llm.currentModel();
        shown.temperature = m_llm.temperature();
        shown.maxTokens = m_llm.maxTokens();
    } else if (agent.llmSelection == QLatin1String("llm2") && llm2) {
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
        shown.editable = agent.llmSelection == QLatin1String("custom");
        if (agent.keptProviderName) {
            shown.providerName = *agent.keptProviderName;
            return shown;
        }
    }
    shown.providerName = _toServerProvider(shown.provider);
    return shown;
}

void TaskEditState::setLlmSelection(int index, const QString &selection)
{
    SubagentState &a = subagents[index];
    a.llmSelection = selection;
    testResultMessage.reset();
    a.keptProviderName.reset();
    a.storedProviderName.reset();
    if (selection == QLatin1String("llm1")) {
        a.provider = m_llm.currentProvider();
        a.model.clear();
    } else if (selection == QLatin1String("llm2")) {
        if (const std::optional<Llm2Config> llm2 = m_llm.llm2Config()) {
            a.provider = llm2->provider;
            a.model = llm2->model;
            a.host = llm2->url.value_or(QString());
            a.apiKey = llm2->apiKey.value_or(QString());
            a.temperature = llm2->temperature;
            a.maxTokens = llm2->maxTokens;
        }
    } else {
        a.provider = LLMProvider::gemini;
        a.model = QStringLiteral("gemini-2.5-flash");
        a.host.clear();
        a.apiKey.clear();
        a.temperature = 0.2;
        a.maxTokens = 32768;
    }
    Q_EMIT changed();
}

void TaskEditState::setProvider(int index, LLMProvider provider)
{
    SubagentState &a = subagents[index];
    a.provider = provider;
    a.keptProviderName.reset();
    a.storedProviderName.reset();
    a.model.clear();
    a.host = defaultHostFor(provider);
    Q_EMIT changed();
}

bool TaskEditState::saveCustomModel(int index, const QString &name)
{
    SubagentState &a = subagents[index];
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || a.serverModels.contains(trimmed))
        return false;
    a.serverModels.append(trimmed);
    a.model = trimmed;
    Q_EMIT changed();
    return true;
}

QCoro::Task<std::optional<int>> TaskEditState::reloadModels(QString localKey)
{
    SubagentState *agent = agentByKey(localKey);
    if (!agent)
        co_return std::nullopt;
    const LLMProvider provider = agent->provider;
    ModelListOptions options;
    options.useStoredSettings = false; // the agent's own values, as saved
    if (provider == LLMProvider::ollama) {
        options.ollamaApiKey = nonEmpty(agent->apiKey);
        options.ollamaBaseUrl = nonEmpty(agent->host);
    } else {
        options.openAICompatibleApiKey = nonEmpty(agent->apiKey);
        options.openAICompatibleUrl = nonEmpty(agent->host);
    }
    QPointer<TaskEditState> self(this);
    QStringList models;
    try {
        models = co_await m_llm.getAvailableModelsForProvider(provider, options);
    } catch (const std::exception &) {
        co_return std::nullopt; // the listing has logged it
    }
    if (!self)
        co_return std::nullopt;
    agent = agentByKey(localKey);
    if (!agent)
        co_return std::nullopt;
    sortCaseless(models);
    agent->serverModels = models;
    Q_EMIT changed();
    co_return int(models.size());
}

QCoro::Task<> TaskEditState::testConnection(QString localKey)
{
    SubagentState *agent = agentByKey(localKey);
    if (!agent || isTestingConnection)
        co_return;
    QPointer<TaskEditState> self(this);
    isTestingConnection = true;
    testResultMessage.reset();
    Q_EMIT changed();

    const ShownModel shown = shownModel(*agent);
    const bool custom = agent->llmSelection == QLatin1String("custom")
        || (agent->llmSelection == QLatin1String("llm2") && !m_llm.isLlm2Configured());
    const bool llm2 = agent->llmSelection == QLatin1String("llm2");

    const auto finish = [this](bool success, const QString &message, const QString &dialogMessage = QString()) {
        isTestingConnection = false;
        testResultSuccess = success;
        testResultMessage = message;
        testDialogMessage = dialogMessage.isEmpty() ? message : dialogMessage;
        Q_EMIT changed();
    };

    // A custom agent is tested with exactly what it saves; the llm1 and llm2
    // sources run with the application's stored key and address.
    QString apiKey = shown.apiKey;
    QString host = shown.host;
    if (!custom) {
        if (apiKey.isEmpty()) {
            const std::optional<QString> stored = co_await m_llm.getApiKeyForProvider(shown.provider, llm2);
            if (!self)
                co_return;
            apiKey = stored.value_or(QString());
        }
        if (host.isEmpty()) {
            const std::optional<QString> stored = co_await m_llm.getUrlForProvider(shown.provider, llm2);
            if (!self)
                co_return;
            host = stored.value_or(QString());
        }
        if (host.isEmpty() && shown.provider == LLMProvider::mistral)
            host = kMistralBaseUrl;
        if (host.isEmpty() && shown.provider == LLMProvider::openai)
            host = kOpenAIBaseUrl;
    }

    QString model = shown.model;
    if (model.isEmpty()) {
        ModelListOptions options;
        options.useStoredSettings = false; // the key and host resolved above
        if (shown.provider == LLMProvider::ollama) {
            options.ollamaApiKey = nonEmpty(apiKey);
            options.ollamaBaseUrl = nonEmpty(host);
        } else {
            options.openAICompatibleApiKey = nonEmpty(apiKey);
            options.openAICompatibleUrl = nonEmpty(host);
        }
        QStringList models;
        QString failure;
        try {
            models = co_await m_llm.getAvailableModelsForProvider(shown.provider, options);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            if (apiKey.isEmpty())
                failure += QStringLiteral(" (no API key was given)");
            finish(false, QStringLiteral("Could not list the models: ") + failure);
            co_return;
        }
        if (!models.isEmpty()) {
            model = models.first();
            sortCaseless(models);
            if (SubagentState *a = agentByKey(localKey)) {
                a->serverModels = models;
                a->model = model;
                Q_EMIT changed();
            }
        }
    }

    const std::optional<QString> sentKey = nonEmpty(apiKey);
    const std::optional<QString> sentHost = nonEmpty(host);
    const Json answer = co_await m_orvix.testLLMConnection(shown.providerName, model, sentKey, sentHost);
    if (!self)
        co_return;
    const bool success = answer.is_object() && trueMember(answer, "success");
    const QString given = success ? textMember(answer, "message") : textMember(answer, "error");
    if (!given.isEmpty())
        finish(success, given);
    else if (success)
        finish(true, QStringLiteral("Connection successful!"), QStringLiteral("Connection was successful!"));
    else
        finish(false, QStringLiteral("Connection failed!"));
}

std::optional<qint64> TaskEditState::idOfKey(const std::optional<QString> &key) const
{
    if (!key)
        return std::nullopt;
    const int i = indexOfKey(*key);
    return i < 0 ? std::nullopt : subagents[i].databaseId;
}

Json TaskEditState::buildPluginData(const SubagentState &a, bool isRoot) const
{
    Json pd = Json::object();
    if (a.stored && a.stored->pluginData && a.stored->pluginData->is_object())
        pd = *a.stored->pluginData;
    for (const char *owned : kOwnedKeys)
        pd.erase(owned);
    if (!isRoot)
        pd.erase(TaskPluginData::isPrivate);

    pd[key(TaskPluginData::agentName)] = a.name.trimmed().toStdString();
    pd[key(TaskPluginData::llmSelection)] = a.llmSelection.toStdString();
    pd[key(TaskPluginData::llmPrimaryUsed)] = a.llmSelection == QLatin1String("llm1");
    pd[key(TaskPluginData::llmUseLlm2)] = a.llmSelection == QLatin1String("llm2");
    if (isRoot)
        pd[key(TaskPluginData::isPrivate)] = isPrivate;
    if (a.isConditional)
        pd[key(TaskPluginData::notMatchDesc)] = a.notMatchDesc.trimmed().toStdString();
    if (palvaneActive) {
        if (const std::optional<Json> customer = m_account.customer(); customer && customer->is_object()) {
            for (auto it = customer->begin(); it != customer->end(); ++it) {
                if (it.key().rfind("cus_", 0) == 0)
                    pd[it.key()] = it.value();
            }
        }
    }

    const auto flags = [](Json &extra, int maxTool, int warning, bool simplified, bool hideThink, bool multimodal,
                           bool thinking, bool native, bool safe, bool recovery) {
        extra["max_tool_output_chars"] = maxTool;
        extra["token_warning_threshold"] = warning;
        extra["use_simplified_prompts"] = simplified;
        extra["hide_think_blocks"] = hideThink;
        extra["is_multimodal"] = multimodal;
        extra["enable_thinking"] = thinking;
        extra["use_native_tool_call"] = native;
        extra["use_safe_tool_call"] = safe;
        extra["enable_tool_parameter_auto_recovery"] = recovery;
    };
    if (a.llmSelection == QLatin1String("custom")) {
        Json extra = keptPart(a.stored, TaskPluginData::llmExtra, kExtraKeys, std::size(kExtraKeys));
        bool ok = false;
        if (const int v = a.topK.trimmed().toInt(&ok); ok)
            extra["top_k"] = v;
        if (const double v = a.topP.trimmed().toDouble(&ok); ok)
            extra["top_p"] = v;
        if (const int v = a.seed.trimmed().toInt(&ok); ok)
            extra["seed"] = v;
        if (const double v = a.repeatPenalty.trimmed().toDouble(&ok); ok)
            extra["repeat_penalty"] = v;
        if (const int v = a.nCtx.trimmed().toInt(&ok); ok)
            extra["n_ctx"] = v;
        flags(extra, a.maxToolOutputChars, a.tokenWarningThreshold, a.useSimplifiedPrompts, a.hideThinkBlocks,
              a.isMultimodal, a.enableThinking, a.useNativeToolCall, a.useSafeToolCall,
              a.enableToolParameterAutoRecovery);
        pd[key(TaskPluginData::llmExtra)] = extra;
    } else if (a.llmSelection == QLatin1String("llm2")) {
        if (const std::optional<Llm2Config> c = m_llm.llm2Config()) {
            Json extra = Json::object();
            if (c->topK)
                extra["top_k"] = *c->topK;
            if (c->topP)
                extra["top_p"] = *c->topP;
            if (c->seed)
                extra["seed"] = *c->seed;
            if (c->repeatPenalty)
                extra["repeat_penalty"] = *c->repeatPenalty;
            flags(extra, c->maxToolOutputChars, c->tokenWarningThreshold, c->useSimplifiedPrompts,
                  c->hideThinkBlocks, c->isMultiModal, c->enableThinking, c->useNativeToolCall, c->useSafeToolCall,
                  c->enableToolParameterAutoRecovery);
            pd[key(TaskPluginData::llmExtra)] = extra;
        }
    }

    if (a.skill && !a.skill->content.isEmpty()) {
        pd[key(TaskPluginData::skillName)] = a.skill->name.toStdString();
        pd[key(TaskPluginData::skillContent)] = a.skill->content.toStdString();
    }

    if (a.outputType == QLatin1String("sftp")) {
        Json sftp = keptPart(a.stored, TaskPluginData::sftp, kSftpKeys, std::size(kSftpKeys));
        sftp["server"] = a.sftpServer.trimmed().toStdString();
        bool ok = false;
        const int port = a.sftpPort.trimmed().toInt(&ok);
        sftp["port"] = ok ? port : 22;
        sftp["username"] = a.sftpUsername.trimmed().toStdString();
        // Throws TaskPreferencesError when the edition cannot scramble.
        sftp["password_enc"] = TaskPreferencesService::encryptPassword(a.sftpPassword).toStdString();
        if (!a.sftpDirectory.trimmed().isEmpty())
            sftp["directory"] = a.sftpDirectory.trimmed().toStdString();
        if (a.sftpNotifyEmail) {
            sftp["notify_email"] = true;
            sftp["notify_address"] = a.sftpNotifyAddress.trimmed().toStdString();
            if (!a.sftpNotifySubject.trimmed().isEmpty())
                sftp["notify_subject"] = a.sftpNotifySubject.trimmed().toStdString();
            if (!a.sftpNotifyBody.trimmed().isEmpty())
                sftp["notify_body"] = a.sftpNotifyBody.trimmed().toStdString();
        }
        pd[key(TaskPluginData::sftp)] = sftp;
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
    to.llmNCtx = from.llmNCtx;
}

} // namespace

TaskModel TaskEditState::buildAgentTask(int index) const
{
    const SubagentState &a = subagents[index];
    const bool isRoot = index == 0;
    // Fields the editor does not own (run results, times, hints) go back as
    // they were stored; a new agent starts from an empty record.
    TaskModel t;
    if (a.stored)
        t = *a.stored;
    t.status = QStringLiteral("pending");
    t.enabled = true;
    t.id = a.databaseId;
    t.name = isRoot ? orchestrationName.trimmed() : a.name.trimmed();
    t.prompt = encodeAgentPromptSteps(parseSubPromptSteps(a.prompt));
    t.schedule = a.schedule.trimmed();
    t.pluginData = buildPluginData(a, isRoot);
    t.outputType = a.outputType;
    const bool email = a.outputType == QLatin1String("email");
    t.emailRecipients = email ? std::optional(a.emailRecipients.trimmed()) : std::nullopt;
    t.emailSubject = email ? std::optional(a.emailSubject.trimmed()) : std::nullopt;
    t.emailOnDemand = a.emailOnDemand;
    t.emailCondition = a.emailOnDemand ? std::optional(a.emailCondition.trimmed()) : std::nullopt;
    t.outputAddExecutionLog = a.addExecutionLog;
    t.outputZipFiles = a.zipFiles;
    if (isRoot)
        t.enabled = workflowEnabled;
    t.executeAfterCreated = isRoot && !m_task;

    t.llmProvider.reset();
    t.llmModel.reset();
    t.llmApiKey.reset();
    t.llmHost.reset();
    t.llmTemperature.reset();
    t.llmMaxTokens.reset();
    if (a.llmSelection == QLatin1String("llm2")) {
        if (const std::optional<Llm2Config> c = m_llm.llm2Config()) {
            t.llmProvider = _toServerProvider(c->provider);
            t.llmModel = c->model;
            t.llmApiKey = c->apiKey && !c->apiKey->isEmpty() ? c->apiKey : std::nullopt;
            t.llmHost = c->url && !c->url->isEmpty() ? c->url : std::nullopt;
            t.llmTemperature = c->temperature;
            t.llmMaxTokens = c->maxTokens;
        }
    } else if (a.llmSelection == QLatin1String("custom")) {
        t.llmProvider = a.keptProviderName.value_or(a.storedProviderName.value_or(_toServerProvider(a.provider)));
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
    t.runTaskConditionNotMatch = a.isConditional ? idOfKey(a.notMatchTargetKey) : std::nullopt;
    const QString expression = a.resultExpression.trimmed();
    t.taskResultExpression = expression.isEmpty() ? std::nullopt : std::optional(expression);
    return t;
}

QCoro::Task<TaskEditState::SaveOutcome> TaskEditState::_saveOrchestration()
{
    SaveOutcome outcome;
    if (isSaving)
        co_return outcome;
    QPointer<TaskEditState> self(this);
    isSaving = true;
    Q_EMIT changed();

    QList<qint64> savedIds;
    QHash<QString, TaskModel> savedByKey;
    const auto fail = [&](const QString &message) {
        outcome.ok = false;
        outcome.message = QStringLiteral("Error: ") + message;
        isSaving = false;
        Q_EMIT changed();
        return outcome;
    };
    const auto serviceError = [this](const QString &fallback) {
        const std::optional<QString> error = m_orvix.errorMessage();
        return error && !error->isEmpty() ? *error : fallback;
    };

    // Pass 1: every agent, root first, so that each has an id.
    QStringList order;
    for (const SubagentState &a : subagents)
        order.append(a.localKey);
    for (const QString &localKey : order) {
        const int index = indexOfKey(localKey);
        if (index < 0)
            continue;
        TaskModel task;
        try {
            task = buildAgentTask(index);
        } catch (const TaskPreferencesError &e) {
            co_return fail(QString::fromUtf8(e.what()));
        }
        const QString agentName = subagents[index].name;
        std::optional<TaskModel> saved;
        if (task.id) {
            const qint64 id = *task.id;
            const std::optional<TaskModel> current = co_await m_orvix.refreshTask(id);
            if (!self)
                co_return outcome;
            if (current)
                takeRunResults(task, *current);
            saved = co_await m_orvix.updateTask(id, task);
        } else {
            saved = co_await m_orvix.createTask(task);
        }
        if (!self)
            co_return outcome;
        if (!saved || !saved->id)
            co_return fail(serviceError(QStringLiteral("Failed to save agent ") + agentName));
        if (SubagentState *agent = agentByKey(localKey)) {
            agent->databaseId = saved->id;
            agent->stored = *saved;
        }
        savedIds.append(*saved->id);
        savedByKey.insert(localKey, *saved);
    }

    // Pass 2: links between agents and the root's member list.
    for (int index = 0; index < subagents.size(); ++index) {
        const SubagentState &a = subagents[index];
        const bool isRoot = index == 0;
        const std::optional<qint64> matchId = idOfKey(a.matchTargetKey);
        const std::optional<qint64> notMatchId = idOfKey(a.notMatchTargetKey);
        const auto saved = savedByKey.constFind(a.localKey);
        if (saved == savedByKey.constEnd())
            continue;
        if (!(a.isConditional || matchId || notMatchId || isRoot))
            continue;
        TaskModel task = *saved;
        Json pd = task.pluginData && task.pluginData->is_object() ? *task.pluginData : Json::object();
        if (isRoot) {
            Json ids = Json::array();
            for (qint64 id : savedIds)
                ids.push_back(id);
            pd[key(TaskPluginData::orchestrationSubagentIds)] = ids;
        }
        task.pluginData = pd;
        const QString condition = a.condition.trimmed();
        task.runTaskCondition = a.isConditional && !condition.isEmpty() ? std::optional(condition) : std::nullopt;
        task.runTaskConditionMatch = matchId;
        task.runTaskConditionNotMatch = a.isConditional ? notMatchId : std::nullopt;
        const QString agentName = a.name;
        const QString localKey = a.localKey;
        const qint64 id = *task.id;
        const std::optional<TaskModel> updated = co_await m_orvix.updateTask(id, task);
        if (!self)
            co_return outcome;
        if (!updated)
            co_return fail(serviceError(QStringLiteral("Failed to configure routing links for agent ") + agentName));
        if (SubagentState *agent = agentByKey(localKey))
            agent->stored = *updated;
        index = indexOfKey(localKey);
        if (index < 0)
            break;
    }

    // Pass 3: agents that were loaded and are gone.
    QStringList failedDeletes;
    QList<qint64> removed;
    for (qint64 id : loadedIds) {
        if (!savedIds.contains(id) && !m_deletedIds.contains(id))
            removed.append(id);
    }
    std::sort(removed.begin(), removed.end());
    for (qint64 id : removed) {
        const bool deleted = co_await m_orvix.deleteTask(id);
        if (!self)
            co_return outcome;
        if (deleted)
            m_deletedIds.insert(id);
        else
            failedDeletes.append(serviceError(QStringLiteral("Failed to delete removed agent %1").arg(id)));
    }
    co_await m_orvix.fetchTasks();
    if (!self)
        co_return outcome;
    if (!failedDeletes.isEmpty())
        co_return fail(failedDeletes.join(QStringLiteral("; ")));

    outcome.ok = true;
    outcome.message = m_task ? QStringLiteral("Orchestration updated successfully")
                             : QStringLiteral("Orchestration created successfully");
    isSaving = false;
    Q_EMIT changed();
    co_return outcome;
}
