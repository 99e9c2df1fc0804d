#include "workflows/run_override.h"

namespace RunOverride {

namespace {

bool filled(const std::optional<QString> &text) { return text && !text->isEmpty(); }

void putText(Json &object, const char *key, const std::optional<QString> &value)
{
    if (filled(value))
        object[key] = value->toStdString();
}

} // namespace

Llm1Settings llm1SettingsOf(const LLMService &llm)
{
    Llm1Settings s;
    s.provider = llm.llm1Provider();
    s.model = llm.llm1Model();
    s.temperature = llm.llm1Temperature();
    s.maxTokens = llm.llm1MaxTokens();
    s.geminiApiKey = llm.geminiApiKey;
    s.openAIApiKey = llm.openAIApiKey;
    s.claudeApiKey = llm.claudeApiKey;
    s.mistralApiKey = llm.mistralApiKey;
    s.ollamaApiKey = llm.ollamaApiKey;
    s.ollamaBaseUrl = llm.ollamaBaseUrl;
    s.openAICompatibleApiKey = llm.openAICompatibleApiKey;
    s.openAICompatibleUrl = llm.openAICompatibleUrl;
    s.mistralBaseUrl = llm.endpoints().mistralBaseUrl;
    return s;
}

QString _providerToServer(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::none:
        return QStringLiteral("none");
    case LLMProvider::gemini:
        return QStringLiteral("gemini");
    case LLMProvider::openai:
        return QStringLiteral("openai");
    case LLMProvider::claude:
        return QStringLiteral("claude");
    case LLMProvider::ollama:
        return QStringLiteral("ollama");
    case LLMProvider::openaiCompatible:
    case LLMProvider::mistral:
        return QStringLiteral("openai_comp");
    }
    return QStringLiteral("none");
}

std::optional<Json> buildOverride(
    const TaskModel &task, const Llm1Settings &llm1, const std::optional<Llm2Config> &llm2)
{
    Json o = Json::object();
    switch (taskLlmSource(task)) {
    case TaskLlmSource::Llm2: {
        if (!llm2)
            return std::nullopt;
        o["llm_provider"] = _providerToServer(llm2->provider).toStdString();
        const bool ownModel = filled(task.llmModel) && *task.llmModel != QLatin1String("llm2");
        o["llm_model"] = (ownModel ? *task.llmModel : llm2->model).toStdString();
        putText(o, "llm_api_key", llm2->apiKey);
        putText(o, "llm_host", llm2->url);
        o["llm_temperature"] = task.llmTemperature.value_or(llm2->temperature);
        o["llm_max_tokens"] = task.llmMaxTokens.value_or(llm2->maxTokens);
        return o;
    }
    case TaskLlmSource::Llm1: {
        o["llm_provider"] = _providerToServer(llm1.provider).toStdString();
        // "llm1" is a placeholder, like "llm2" on the other source.
        const bool ownModel = filled(task.llmModel) && *task.llmModel != QLatin1String("llm1");
        o["llm_model"] = (ownModel ? *task.llmModel : llm1.model).toStdString();
        std::optional<QString> key;
        std::optional<QString> host;
        switch (llm1.provider) {
        case LLMProvider::gemini:
            key = llm1.geminiApiKey;
            break;
        case LLMProvider::openai:
            key = llm1.openAIApiKey;
            break;
        case LLMProvider::claude:
            // The task server needs the key to reach the provider at all.
            key = llm1.claudeApiKey;
            break;
        case LLMProvider::ollama:
            key = llm1.ollamaApiKey;
            host = llm1.ollamaBaseUrl;
            break;
        case LLMProvider::openaiCompatible:
            key = llm1.openAICompatibleApiKey;
            host = llm1.openAICompatibleUrl;
            break;
        case LLMProvider::mistral:
            key = llm1.mistralApiKey;
            host = llm1.mistralBaseUrl;
            break;
        case LLMProvider::none:
            break;
        }
        putText(o, "llm_api_key", key);
        putText(o, "llm_host", host);
        o["llm_temperature"] = task.llmTemperature.value_or(llm1.temperature);
        o["llm_max_tokens"] = task.llmMaxTokens.value_or(llm1.maxTokens);
        return o;
    }
    case TaskLlmSource::Own:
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

QCoro::Task<bool> startRun(OrvixService *service, TaskModel listed, Llm1Settings llm1,
    std::optional<Llm2Config> llm2, std::function<bool()> alive)
{
    if (!listed.id)
        co_return false;
    const qint64 id = *listed.id;
    QPointer<OrvixService> guard(service);
    const auto goOn = [&] { return guard && (!alive || alive()); };
    if (!goOn())
        co_return false;
    QCoro::Task<std::optional<TaskModel>> read = guard->refreshTask(id);
    const std::optional<TaskModel> fresh = co_await std::move(read);
    if (!goOn())
        co_return false;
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
    co_return started;
}

} // namespace RunOverride
