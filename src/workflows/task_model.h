#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

// One task of the task server: a simple workflow, the root of an
// orchestration, or one of its agents. Read and written as the server's JSON
// object; reading is strict, so a record is either complete or not made.
class TaskModel
{
public:
    std::optional<qint64> id;
    QString name;
    QString prompt;
    QString schedule;
    std::optional<QString> scheduleHint;
    QString pluginName = QStringLiteral("ostrel");
    std::optional<Json> pluginData; // an object; keys in TaskPluginData
    QString outputType = QStringLiteral("email");
    std::optional<QString> outputFiles;
    std::optional<QString> outputRaw;
    std::optional<QString> outputUser;
    std::optional<QString> errors;
    std::optional<QString> emailRecipients;
    std::optional<QString> emailSubject;
    std::optional<QString> emailStatus;
    bool emailOnDemand = false;
    std::optional<QString> emailCondition;
    bool outputAddExecutionLog = true;
    bool outputZipFiles = true;
    QString status = QStringLiteral("pending");
    bool enabled = true;
    bool executeAfterCreated = false;
    std::optional<qint64> totalSteps;
    std::optional<qint64> currentStep;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    std::optional<QString> lastRun;
    std::optional<QString> nextRun;
    std::optional<QString> llmProvider;
    std::optional<QString> llmModel;
    std::optional<QString> llmApiKey;
    std::optional<QString> llmHost;
    std::optional<double> llmTemperature;
    std::optional<qint64> llmMaxTokens;
    std::optional<qint64> llmNCtx;
    bool isDependent = false;
    std::optional<QString> runTaskCondition;
    std::optional<qint64> runTaskConditionMatch;
    std::optional<qint64> runTaskConditionNotMatch;
    std::optional<QString> taskResultExpression;

    // Throws RecordFormatError when the value is not an object, a required
    // text is missing, or a key holds another type than it may (an integer
    // key refuses reals and texts; llm_temperature takes any number).
    static TaskModel fromJson(const Json &object);
    // Keys in the server's order. Optional keys are left out when none, but
    // the model and routing keys are always written (null when none), so the
    // server learns that they were cleared.
    Json toJson() const;

    // The fields copyWith can replace; an unset one keeps the old value.
    struct Changes {
        std::optional<QString> prompt {};
        std::optional<QString> pluginName {};
        std::optional<Json> pluginData {};
        std::optional<bool> enabled {};
        std::optional<QString> llmProvider {};
        std::optional<QString> llmModel {};
        std::optional<QString> llmApiKey {};
        std::optional<QString> llmHost {};
        std::optional<double> llmTemperature {};
        std::optional<qint64> llmMaxTokens {};
        std::optional<qint64> runTaskConditionMatch {};
        bool clearRunTaskConditionMatch = false; // wins over a given match id
        bool clearRunTaskConditionNotMatch = false;
    };
    TaskModel copyWith(const Changes &changes) const;

    bool operator==(const TaskModel &other) const = default;
};

// Keys the client keeps in a task's plugin_data. Other keys may be there too
// and are passed on unchanged.
namespace TaskPluginData {
inline constexpr char grpId[] = "grpId";
inline constexpr char isPrivate[] = "private";
inline constexpr char cusEmail[] = "cus_email";
inline constexpr char cusUser[] = "cus_user";
inline constexpr char createdBy[] = "created_by";
inline constexpr char orchestrationSubagentIds[] = "orchestration_subagent_ids";
inline constexpr char agentName[] = "agent_name";
inline constexpr char llmSelection[] = "llm_selection";
inline constexpr char llmPrimaryUsed[] = "llm_primary_used";
inline constexpr char llmUseLlm2[] = "llm_use_llm2";
inline constexpr char skillName[] = "skill_name";
inline constexpr char skillContent[] = "skill_content";
inline constexpr char llmExtra[] = "llmExtra";
inline constexpr char sftp[] = "sftp";
inline constexpr char notMatchDesc[] = "run_task_condition_not_match_desc";
inline constexpr char costLast[] = "cost_last";
inline constexpr char costTotal[] = "cost_total";

// The member of the task's plug-in data, or nullptr when it has none.
const Json *member(const TaskModel &task, const char *key);
// True only when the key holds the JSON value true (a text or number is not).
bool flag(const TaskModel &task, const char *key);
// The member when it is a text, else none.
std::optional<QString> text(const TaskModel &task, const char *key);
} // namespace TaskPluginData

// Which model a task runs with: the primary one, the second one, or its own.
enum class TaskLLMSource { LLM2, LLM1, Own };
TaskLLMSource taskLlmSource(const TaskModel &task);
// Where a task's result goes, as the editor offers it.
enum class TaskOutput { none, email, file, sftp };
// The stored name: "none", "email", "file" or "sftp".
QString taskOutputName(TaskOutput output);
std::optional<TaskOutput> taskOutputFromName(QStringView name);

// The name kept in the plug-in data: "llm1", "llm2" or "custom".
QString llmSourceName(TaskLLMSource source);
std::optional<TaskLLMSource> llmSourceFromName(QStringView name);

// What the task server says about the model it uses itself.
struct ModelInfo {
    QString modelName;
    bool isSlm = false;
    QString category;
    QList<std::pair<QString, QString>> hints; // language code, text

    // Throws RecordFormatError unless every key is there with its type
    // ("provider" is checked but not kept; every hint must be a text).
    static ModelInfo fromJson(const Json &object);
    // The hint for the language, else the English one, else "".
    QString getHint(const QString &languageCode) const;
};
