/*
 * Works out which model values a run uses, writes them onto the task and starts it. buildOverride
 * picks the source and yields a JSON object, withOverride maps that object back onto a TaskModel,
 * and startRun chains both between its requests to the service. The same object goes into the
 * stored task and the execute call, so the two agree on the values. The key names are shared by
 * buildOverride and withOverride and must be changed together.
 */
#include "workflows/run_override.h"

#include "records/llm_records.h"

namespace RunOverride {

namespace {

bool filled(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// An empty or missing value leaves the key out, so withOverride later keeps what the task has.
void putText(Json &object, const char *key, const std::optional<QString> &value)
{
    if (filled(value))
        object[key] = value->toStdString();
}

} // namespace

QString _providerToServer(LLMProvider provider) { return LLMProviders::info(provider).serverName; }

std::optional<Json> buildOverride(
    const TaskModel &task, const ModelSettings &llm1, const std::optional<Llm2Config> &llm2)
{
    Json o = Json::object();
    // A configuration's own values; "llm1" and "llm2" as the task's model
    // are placeholders for the configuration's model.
    const auto fromConfiguration = [&](const ModelSettings &m, LLMSlot placeholder) {
        o["llm_provider"] = _providerToServer(m.provider).toStdString();
        // With LLM 1 as source and "llm1" as the task's model, the configuration's model is sent;
        // a real model name on the task wins over it. Temperature and token limit follow the same
        // preference for the task's own value.
        const bool ownModel = filled(task.llmModel) && llmSlotFromName(*task.llmModel) != placeholder;
        o["llm_model"] = (ownModel ? *task.llmModel : m.model).toStdString();
        putText(o, "llm_api_key", m.apiKey);
        putText(o, "llm_host", m.url);
        o["llm_temperature"] = task.llmTemperature.value_or(m.temperature);
        o["llm_max_tokens"] = task.llmMaxTokens.value_or(m.maxTokens);
        return o;
    };
    switch (taskLlmSource(task)) {
    case TaskLLMSource::LLM2:
        // Without an override startRun skips the store and still asks for the execution.
        if (!llm2)
            return std::nullopt;
        return fromConfiguration(*llm2, LLMSlot::llm2);
    case TaskLLMSource::LLM1:
        return fromConfiguration(llm1, LLMSlot::llm1);
    case TaskLLMSource::Own:
        // Provider and model are present even when the task has none, then as null; temperature
        // and token limit are left out instead.
        o["llm_provider"] = task.llmProvider ? Json(task.llmProvider->toStdString()) : Json(nullptr);
        o["llm_model"] = task.llmModel ? Json(task.llmModel->toStdString()) : Json(nullptr);
        putText(o, "llm_api_key", task.llmApiKey);
        putText(o, "llm_host", task.llmHost);
        if (task.llmTemperature)
            o["llm_temperature"] = *task.llmTemperature;
        if (task.llmMaxTokens)
            o["llm_max_tokens"] = *task.llmMaxTokens;
        return o;
    }
    return std::nullopt;
}

TaskModel withOverride(const TaskModel &task, const Json &override)
{
    TaskModel::Changes changes;
    // An absent key, a null and a non-string all give no value, so the null that buildOverride may
    // write for provider or model does not become a change.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = override.find(key);
        if (it == override.end() || !it->is_string())
            return std::nullopt;
        return JsonUtil::toQt(it->get<std::string>());
    };
    changes.llmProvider = text("llm_provider");
    changes.llmModel = text("llm_model");
    changes.llmApiKey = text("llm_api_key");
    changes.llmHost = text("llm_host");
    if (const auto it = override.find("llm_temperature"); it != override.end() && it->is_number())
        changes.llmTemperature = it->get<double>();
    if (const auto it = override.find("llm_max_tokens"); it != override.end() && it->is_number())
        changes.llmMaxTokens = it->get<qint64>();
    return task.copyWith(changes);
}

} // namespace RunOverride

#include "workflows/orvix_service.h"

#include <QPointer>

namespace RunOverride {

// The task and settings are taken by value because the coroutine outlives the caller's arguments
// across its waits.
QCoro::Task<bool> startRun(OrvixService *service, TaskModel listed, ModelSettings llm1,
    std::optional<Llm2Config> llm2, std::function<bool()> alive)
{
    if (!listed.id)
        co_return false;
    const qint64 id = *listed.id;
    QPointer<OrvixService> guard(service);
    // Checked before the first request and again after the read and the store. An empty alive
    // counts as yes; a destroyed service counts as no.
    const auto goOn = [&] { return guard && (!alive || alive()); };
    if (!goOn())
        co_return false;
    QCoro::Task<std::optional<TaskModel>> read = guard->refreshTask(id);
    const std::optional<TaskModel> fresh = co_await std::move(read);
    if (!goOn())
        co_return false;
    // The override is built from the fresh task, so edits made since the list was loaded count.
    const TaskModel task = fresh.value_or(listed);
    const std::optional<Json> override = buildOverride(task, llm1, llm2);
    if (override) {
        QCoro::Task<std::optional<TaskModel>> store = guard->updateTask(id, withOverride(task, *override));
        co_await std::move(store);
        if (!goOn())
            co_return false;
    }
    QCoro::Task<bool> execute = guard->executeTask(id, override);
    const bool started = co_await std::move(execute);
    // The answer is returned without asking alive again, since the request has already been sent.
    co_return started;
}

} // namespace RunOverride
