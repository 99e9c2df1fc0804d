#pragma once

#include "core/json.h"
#include "llm/llm_provider.h"
#include "llm/model_settings.h"
#include "workflows/task_model.h"

#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

// The model values a run is started with, resolved on the client.
namespace RunOverride {

// The task server's name of a provider; Mistral and compatible servers share
// "openai_comp" and are told apart by the host.
QString _providerToServer(LLMProvider provider);

// The override of a run of task by its model source: LLM 2 (none while its
// configuration is incomplete), LLM 1 or the task's own model. Keys in the
// order "llm_provider", "llm_model", "llm_api_key", "llm_host",
// "llm_temperature", "llm_max_tokens"; key and host only when not empty.
std::optional<Json> buildOverride(
    const TaskModel &task, const ModelSettings &llm1, const std::optional<Llm2Config> &llm2);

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
QCoro::Task<bool> startRun(OrvixService *service, TaskModel listed, ModelSettings llm1,
    std::optional<Llm2Config> llm2, std::function<bool()> alive);

} // namespace RunOverride
