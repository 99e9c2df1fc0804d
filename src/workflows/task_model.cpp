/*
 * Converts task records between JSON and TaskModel, and answers questions about them that need
 * more than one field. Reading checks types and fills in defaults, while writing chooses for each
 * field between a value, an explicit null and leaving the key out. The plug-in data stays raw JSON
 * inside the record and is read through small typed accessors. On top of these, the source of a
 * task's model is worked out from its provider, its plug-in flags and its stored selection. Model
 * information is parsed here as well, with hints looked up by language.
 */
#include "workflows/task_model.h"

#include "core/enum_names.h"
#include "plugins/record_json.h"
#include "records/llm_records.h"

using namespace RecordJson;

namespace {

// Accepts JSON integers alone: 5.0 is stored as a floating-point number and is refused, not
// rounded.
std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number_integer())
        fail(QStringLiteral("%1 must be an integer, got %2").arg(quoted(key), typeName(*value)));
    // Values above the signed 64-bit maximum would turn negative in the conversion below:
    // 9223372036854775808 is refused, while 9223372036854775807 still fits.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        fail(QStringLiteral("%1 is out of range").arg(quoted(key)));
    return value->get<qint64>();
}

// Integers are accepted too, so a temperature written as 1 reads as 1.0.
std::optional<double> optionalNumber(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        fail(QStringLiteral("%1 must be a number, got %2").arg(quoted(key), typeName(*value)));
    return value->get<double>();
}

bool boolOr(const Json &object, const char *key, bool fallback)
{
    return optionalBool(object, key).value_or(fallback);
}

// Unlike putIfSet, this keeps the key and sends null, which tells the server that the field is
// empty instead of saying nothing about it.
Json textOrNull(const std::optional<QString> &text) { return text ? fromText(*text) : Json(nullptr); }

Json integerOrNull(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }

// Leaves the key out when there is no value, so the JSON does not show the difference between
// unset and not mentioned.
template <typename T> void putIfSet(Json &object, const char *key, const std::optional<T> &value)
{
    if (!value)
        return;
    // Decided at compile time, because a QString has to go through fromText while the other types
    // are assigned directly.
    if constexpr (std::is_same_v<T, QString>)
        object[key] = fromText(*value);
    else
        object[key] = *value;
}

} // namespace

// A record must have a name, a prompt and a schedule; the other fields are optional or have a
// default. The defaults matter when the record is written back, because toJson sends them as real
// values.
TaskModel TaskModel::fromJson(const Json &object)
{
    requireObject(object, "A task");
    TaskModel t;
    // Optional, as a task that has not been created yet has no id; saveAgents checks for it in the
    // server's answer.
    t.id = optionalInteger(object, "id");
    t.name = requiredText(object, "name");
    t.prompt = requiredText(object, "prompt");
    t.schedule = requiredText(object, "schedule");
    t.scheduleHint = optionalText(object, "schedule_hint");
    t.pluginName = optionalText(object, "plugin_name").value_or(QStringLiteral("ostrel"));
    if (const Json *data = optionalObject(object, "plugin_data"))
        t.pluginData = *data;
    // A record without an output type is read as an email task.
    t.outputType = optionalText(object, "output_type").value_or(QStringLiteral("email"));
    t.outputFiles = optionalText(object, "output_files");
    t.outputRaw = optionalText(object, "output_raw");
    t.outputUser = optionalText(object, "output_user");
    t.errors = optionalText(object, "errors");
    t.emailRecipients = optionalText(object, "email_recipients");
    t.emailSubject = optionalText(object, "email_subject");
    t.emailStatus = optionalText(object, "email_status");
    t.emailOnDemand = boolOr(object, "email_on_demand", false);
    t.emailCondition = optionalText(object, "email_condition");
    // The execution log, zipping and enabled default to true, the other switches to false.
    t.outputAddExecutionLog = boolOr(object, "output_add_execution_log", true);
    t.outputZipFiles = boolOr(object, "output_zip_files", true);
    t.status = optionalText(object, "status").value_or(QStringLiteral("pending"));
    t.enabled = boolOr(object, "enabled", true);
    t.executeAfterCreated = boolOr(object, "execute_after_created", false);
    t.totalSteps = optionalInteger(object, "total_steps");
    t.currentStep = optionalInteger(object, "current_step");
    t.createdAt = optionalText(object, "created_at");
    t.updatedAt = optionalText(object, "updated_at");
    t.lastRun = optionalText(object, "last_run");
    t.nextRun = optionalText(object, "next_run");
    t.llmProvider = optionalText(object, "llm_provider");
    t.llmModel = optionalText(object, "llm_model");
    t.llmApiKey = optionalText(object, "llm_api_key");
    t.llmHost = optionalText(object, "llm_host");
    t.llmTemperature = optionalNumber(object, "llm_temperature");
    t.llmMaxTokens = optionalInteger(object, "llm_max_tokens");
    t.llmNCtx = optionalInteger(object, "llm_n_ctx");
    t.isDependent = boolOr(object, "is_dependent", false);
    t.runTaskCondition = optionalText(object, "run_task_condition");
    t.runTaskConditionMatch = optionalInteger(object, "run_task_condition_match");
    t.runTaskConditionNotMatch = optionalInteger(object, "run_task_condition_not_match");
    t.taskResultExpression = optionalText(object, "task_result_expression");
    return t;
}

// A field added here needs its counterpart in fromJson, or it is lost when a record is read and
// saved again.
Json TaskModel::toJson() const
{
    Json o = Json::object();
    putIfSet(o, "id", id);
    o["name"] = fromText(name);
    o["prompt"] = fromText(prompt);
    o["schedule"] = fromText(schedule);
    putIfSet(o, "schedule_hint", scheduleHint);
    o["plugin_name"] = fromText(pluginName);
    putIfSet(o, "plugin_data", pluginData);
    o["output_type"] = fromText(outputType);
    putIfSet(o, "output_files", outputFiles);
    putIfSet(o, "output_raw", outputRaw);
    putIfSet(o, "output_user", outputUser);
    putIfSet(o, "errors", errors);
    putIfSet(o, "email_recipients", emailRecipients);
    putIfSet(o, "email_subject", emailSubject);
    putIfSet(o, "email_status", emailStatus);
    o["email_on_demand"] = emailOnDemand;
    putIfSet(o, "email_condition", emailCondition);
    o["output_add_execution_log"] = outputAddExecutionLog;
    o["output_zip_files"] = outputZipFiles;
    o["status"] = fromText(status);
    o["enabled"] = enabled;
    o["execute_after_created"] = executeAfterCreated;
    putIfSet(o, "total_steps", totalSteps);
    putIfSet(o, "current_step", currentStep);
    putIfSet(o, "created_at", createdAt);
    putIfSet(o, "updated_at", updatedAt);
    putIfSet(o, "last_run", lastRun);
    putIfSet(o, "next_run", nextRun);
    // These four are sent as null when unset. An agent moved from its own model to LLM1 thus has
    // its old provider, model, key and host cleared explicitly.
    o["llm_provider"] = textOrNull(llmProvider);
    o["llm_model"] = textOrNull(llmModel);
    o["llm_api_key"] = textOrNull(llmApiKey);
    o["llm_host"] = textOrNull(llmHost);
    putIfSet(o, "llm_temperature", llmTemperature);
    putIfSet(o, "llm_max_tokens", llmMaxTokens);
    putIfSet(o, "llm_n_ctx", llmNCtx);
    o["is_dependent"] = isDependent;
    // Also sent as null when unset, so a link removed in the editor is reported as removed.
    o["run_task_condition"] = textOrNull(runTaskCondition);
    o["run_task_condition_match"] = integerOrNull(runTaskConditionMatch);
    o["run_task_condition_not_match"] = integerOrNull(runTaskConditionNotMatch);
    putIfSet(o, "task_result_expression", taskResultExpression);
    return o;
}

// Returns a changed copy and leaves this record alone. An unset change means "keep", so a field
// cannot be emptied that way; the two clear flags exist for the links, where emptying is needed.
TaskModel TaskModel::copyWith(const Changes &c) const
{
    TaskModel t = *this;
    if (c.prompt)
        t.prompt = *c.prompt;
    if (c.pluginName)
        t.pluginName = *c.pluginName;
    // Replaces the plug-in data as a whole; keys missing from the new object are not carried over.
    if (c.pluginData)
        t.pluginData = c.pluginData;
    if (c.enabled)
        t.enabled = *c.enabled;
    if (c.llmProvider)
        t.llmProvider = c.llmProvider;
    if (c.llmModel)
        t.llmModel = c.llmModel;
    if (c.llmApiKey)
        t.llmApiKey = c.llmApiKey;
    if (c.llmHost)
        t.llmHost = c.llmHost;
    if (c.llmTemperature)
        t.llmTemperature = c.llmTemperature;
    if (c.llmMaxTokens)
        t.llmMaxTokens = c.llmMaxTokens;
    // Clearing wins when a new target is given as well.
    if (c.clearRunTaskConditionMatch)
        t.runTaskConditionMatch.reset();
    else if (c.runTaskConditionMatch)
        t.runTaskConditionMatch = c.runTaskConditionMatch;
    if (c.clearRunTaskConditionNotMatch)
        t.runTaskConditionNotMatch.reset();
    return t;
}

namespace TaskPluginData {

// The pointer leads into the task's own plug-in data, so it is valid just as long as that task
// lives and its data is not changed. A key holding JSON null still gives a pointer; a null pointer
// means the key or the object is missing.
const Json *member(const TaskModel &task, const char *key)
{
    if (!task.pluginData || !task.pluginData->is_object())
        return nullptr;
    const auto it = task.pluginData->find(key);
    return it == task.pluginData->end() ? nullptr : &*it;
}

// True for a JSON true and nothing else: 1 and "true" both read as false.
bool flag(const TaskModel &task, const char *key)
{
    const Json *value = member(task, key);
    return value && value->is_boolean() && value->get<bool>();
}

// A value of another type is treated as missing, while an empty string is returned as a text.
std::optional<QString> text(const TaskModel &task, const char *key)
{
    const Json *value = member(task, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

} // namespace TaskPluginData

namespace {

// LLM 1 and LLM 2 are stored under their slots' names.
constexpr EnumName<TaskLLMSource> kLlmSourceNames[] = {
    { TaskLLMSource::LLM1, enumNameText(kLlmSlotNames, LLMSlot::llm1) },
    { TaskLLMSource::LLM2, enumNameText(kLlmSlotNames, LLMSlot::llm2) },
    { TaskLLMSource::Own, "custom" },
};

// These texts are stored in output_type and read back through the same table, so changing one
// would stop existing records from matching.
constexpr EnumName<TaskOutput> kTaskOutputNames[] = {
    { TaskOutput::none, "none" },
    { TaskOutput::email, "email" },
    { TaskOutput::file, "file" },
    { TaskOutput::sftp, "sftp" },
};

} // namespace

QString llmSourceName(TaskLLMSource source) { return enumName(kLlmSourceNames, source); }

QString taskOutputName(TaskOutput output) { return enumName(kTaskOutputNames, output); }

std::optional<TaskOutput> taskOutputFromName(QStringView name)
{
    return enumFromName(kTaskOutputNames, name);
}

std::optional<TaskLLMSource> llmSourceFromName(QStringView name)
{
    return enumFromName(kLlmSourceNames, name);
}

// Older and newer ways of marking the source may disagree, so signs are checked in a fixed order:
// anything pointing to LLM2, then anything pointing to LLM1, and Own if neither is found.
TaskLLMSource taskLlmSource(const TaskModel &task)
{
    // Plain flags, not comparisons of optionals: the optimiser's
    // uninitialised-use warning misreads those.
    const std::optional<TaskLLMSource> selection
        = llmSourceFromName(TaskPluginData::text(task, TaskPluginData::llmSelection).value_or(QString()));
    const bool selectedLlm1 = selection.has_value() && selection.value() == TaskLLMSource::LLM1;
    const bool selectedLlm2 = selection.has_value() && selection.value() == TaskLLMSource::LLM2;
    // "llm1" or "llm2" as the provider: a placeholder for that configuration.
    const std::optional<LLMSlot> placeholder = llmSlotFromName(task.llmProvider.value_or(QString()));
    const bool placeholderLlm1 = placeholder.has_value() && placeholder.value() == LLMSlot::llm1;
    const bool placeholderLlm2 = placeholder.has_value() && placeholder.value() == LLMSlot::llm2;
    // Checked before the provider, because buildAgentTask copies the real provider of llm2 into
    // the record. Judged by the provider alone, such a task would look like one with its own
    // model.
    if (placeholderLlm2 || TaskPluginData::flag(task, TaskPluginData::llmUseLlm2) || selectedLlm2)
        return TaskLLMSource::LLM2;
    // A missing provider means LLM1 even when the selection says "custom", as there is nothing to
    // run an own model with. With a real provider, no flags set and "custom" selected, the result
    // is Own.
    if (!task.llmProvider || placeholderLlm1 || TaskPluginData::flag(task, TaskPluginData::llmPrimaryUsed)
        || selectedLlm1)
        return TaskLLMSource::LLM1;
    return TaskLLMSource::Own;
}

ModelInfo ModelInfo::fromJson(const Json &object)
{
    requireObject(object, "The model information");
    ModelInfo info;
    info.modelName = requiredText(object, "model_name");
    // Checked for presence and type, but the value is not kept.
    requiredText(object, "provider");
    const auto slm = object.find("is_slm");
    if (slm == object.end() || !slm->is_boolean())
        fail(QStringLiteral("\"is_slm\" must be a boolean"));
    info.isSlm = slm->get<bool>();
    info.category = requiredText(object, "category");
    const auto hints = object.find("hints");
    if (hints == object.end() || !hints->is_object())
        fail(QStringLiteral("\"hints\" must be an object"));
    // One hint that is not a text fails the whole object; hints are not skipped one by one.
    for (auto it = hints->begin(); it != hints->end(); ++it) {
        if (!it.value().is_string())
            fail(QStringLiteral("hint \"%1\" must be a text").arg(QString::fromStdString(it.key())));
        info.hints.append(
            { QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()) });
    }
    return info;
}

// Tries the exact code, then English, then gives an empty string. With hints for "de" and "en",
// "fr" gets the English text, and so does "de-AT", because codes are compared whole.
QString ModelInfo::getHint(const QString &languageCode) const
{
    for (const auto &[code, text] : hints) {
        if (code == languageCode)
            return text;
    }
    for (const auto &[code, text] : hints) {
        if (code == QLatin1String("en"))
            return text;
    }
    return {};
}
