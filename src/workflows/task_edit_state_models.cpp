// The model connection of an agent: the model list of its server and the
// connection test.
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

// Returns the number of models listed, so 0 means the server answered with an empty list. No value
// comes back when the agent is gone, the listing threw or the editor was destroyed during the
// wait.
QCoro::Task<std::optional<int>> TaskEditState::reloadModels(QString localKey)
{
    SubagentState *agent = agentByKey(localKey);
    if (!agent)
        co_return std::nullopt;
    const LLMProvider provider = agent->provider;
    // The agent's own values, as saved.
    const ModelListOptions options = ModelListOptions::forServer(agent->apiKey, agent->host, false);
    // The editor can be destroyed while the coroutine is suspended. QPointer then turns null, and
    // members may be touched again after a wait once it has been checked.
    QPointer<TaskEditState> self(this);
    QStringList models;
    try {
        models = co_await m_llm.getAvailableModelsForProvider(provider, options);
    } catch (const std::exception &) {
        co_return std::nullopt; // the listing has logged it
    }
    if (!self)
        co_return std::nullopt;
    // The wait gives the user time to remove or reorder agents, so the agent is looked up again by
    // key instead of trusting the earlier pointer.
    agent = agentByKey(localKey);
    if (!agent)
        co_return std::nullopt;
    sortCaseless(models);
    agent->serverModels = models;
    notify();
    co_return int(models.size());
}

// Settles key, host and model in that order, because listing the models needs the first two, then
// has the service try the connection. A call made while a test is running returns at once.
QCoro::Task<> TaskEditState::testConnection(QString localKey)
{
    SubagentState *agent = agentByKey(localKey);
    if (!agent || m_state.isTestingConnection)
        co_return;
    QPointer<TaskEditState> self(this);
    m_state.isTestingConnection = true;
    m_state.testResultMessage.reset();
    notify();

    // Taken by value before the first wait: the rest of the test uses this snapshot, so edits made
    // meanwhile do not mix into it.
    const ShownModel shown = shownModel(*agent);
    // LLM2 chosen but not configured counts as custom, since there is no stored configuration to
    // fill gaps from.
    const bool custom = agent->llmSelection == TaskLLMSource::Own
        || (agent->llmSelection == TaskLLMSource::LLM2 && !m_llm.isLlm2Configured());
    const bool llm2 = agent->llmSelection == TaskLLMSource::LLM2;

    const auto finish
        = [this](bool success, const QString &message, const QString &dialogMessage = QString()) {
              setTestResult(success, message, dialogMessage);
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
        // Last resort, for providers flagged as listing at their default address; for others the
        // host stays empty.
        if (host.isEmpty() && LLMProviders::info(shown.provider).agentListsAtDefaultUrl)
            host = LLMProviders::defaultUrl(shown.provider);
    }

    QString model = shown.model;
    if (model.isEmpty()) {
        // The key and host resolved above.
        const ModelListOptions options = ModelListOptions::forServer(apiKey, host, false);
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
            // Picked before sorting, so the model tested is the one the server put first. From
            // "zeta", "alpha" the test uses "zeta", whatever the sorted list starts with.
            model = models.first();
            sortCaseless(models);
            // The test goes on with the chosen model even if the agent has been removed; there is
            // just no agent to record it in.
            if (SubagentState *a = agentByKey(localKey)) {
                a->serverModels = models;
                a->model = model;
                notify();
            }
        }
    }

    const std::optional<QString> sentKey = nonEmpty(apiKey);
    const std::optional<QString> sentHost = nonEmpty(host);
    const Json answer = co_await m_orvix.testLLMConnection(shown.providerName, model, sentKey, sentHost);
    if (!self)
        co_return;
    // An answer that is not an object, or lacks a true "success", counts as a failure.
    const bool success = answer.is_object() && trueMember(answer, "success");
    const QString given = success ? JsonUtil::string(answer, "message") : JsonUtil::string(answer, "error");
    if (!given.isEmpty())
        finish(success, given);
    else if (success)
        finish(true, QStringLiteral("Connection successful!"), QStringLiteral("Connection was successful!"));
    else
        finish(false, QStringLiteral("Connection failed!"));
}
