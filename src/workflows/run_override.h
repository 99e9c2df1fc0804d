#pragma once

#include "core/json.h"
#include "llm/llm_provider.h"
#include "llm/llm_service.h"
#include "workflows/task_model.h"

#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

// The model values a run is started with, resolved on the client.
namespace RunOverride {

// LLM 1's own selection and the keys and hosts its connections use. Taken
// from LLM 1 even while the chat has switched to LLM 2, so that a run on
// LLM 1 never mixes in LLM 2's provider or model.
struct Llm1Settings {
    LLMProvider provider = LLMProvider::none;
    QString model;
    double temperature = 0.2;
    int maxTokens = 32768;
    std::optional<QString> geminiApiKey;
    std::optional<QString> openAIApiKey;
    std::optional<QString> claudeApiKey;
    std::optional<QString> mistralApiKey;
    std::optional<QString> ollamaApiKey;
    std::optional<QString> ollamaBaseUrl;
    std::optional<QString> openAICompatibleApiKey;
    std::optional<QString> openAICompatibleUrl;
    QString mistralBaseUrl = QStringLiteral("https://api.mistral.ai/v1");
};

// What the model service holds for LLM 1 now.
Llm1Settings llm1SettingsOf(const LLMService &llm);

// The task server's name of a provider; Mistral and compatible servers share
// "openai_comp" and are told apart by the host.
QString _providerToServer(LLMProvider provider);

// The override of a run of task by its model source: LLM 2 (none while its
// configuration is incomplete), LLM 1 or the task's own model. Keys in the
// order "llm_provider", "llm_model", "llm_api_key", "llm_host",
// "llm_temperature", "llm_max_tokens"; key and host only when not empty.
std::optional<Json> buildOverride(
    const TaskModel &task, const Llm1Settings &llm1, const std::optional<Llm2Config> &llm2);

// The task with the override's model values; a value the override lacks
// keeps the task's own.
TaskModel withOverride(const TaskModel &task, const Json &override);

} // namespace RunOverride

class OrvixService;

namespace RunOverride {

// Starts a run of the listed root: reads it afresh (the listed one when that
// fails), stores the override on it (a failed store does not stop the run)
// and asks the server to execute it with the same override. alive tells
// whether the caller still wants the outcome; once it says no, nothing more
// is sent. True when the server accepted the run.
QCoro::Task<bool> startRun(OrvixService *service, TaskModel listed, Llm1Settings llm1,
    std::optional<Llm2Config> llm2, std::function<bool()> alive);

} // namespace RunOverride
