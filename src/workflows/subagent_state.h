#pragma once

#include "llm/model_settings.h"
#include "records/agent_skill.h"
#include "workflows/task_model.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where an agent's run leads: nowhere, always to one agent, or to one of two
// by a condition the model judges.
enum class RoutingMode { none, sequential, conditional };

// The editing record of one agent of an orchestration. Routing targets hold
// local keys, never task ids: ids are looked up only when saving.
struct SubagentState : ModelFormValues {
    QString localKey;
    std::optional<qint64> databaseId;
    QString name;
    QString prompt; // step text format
    QString schedule;
    TaskLLMSource llmSelection = TaskLLMSource::LLM1;
    std::optional<AgentSkill> skill;
    // The provider name as stored for a provider the editor does offer
    // ("mistral", mixed case): saved back as it is until another is picked.
    std::optional<QString> storedProviderName;
    // A stored provider name the editor does not offer; saved back as it is
    // until the user picks another provider.
    std::optional<QString> keptProviderName;
    QString apiKey;
    QString host;
    QString nCtx;
    QStringList serverModels;

    // Provider, model, key, address, temperature and token limit of settings.
    void takeModel(const ModelSettings &settings);
    bool isConditional = false;
    bool hasNotMatchBranch = false;
    // "Sequential" chosen before a target was: the target drop-down shows.
    bool sequentialChosen = false;
    QString condition;
    QString notMatchDesc;
    QString resultExpression;
    std::optional<QString> matchTargetKey;
    std::optional<QString> notMatchTargetKey;
    bool isDependent = false;
    // None: a stored type the editor does not offer, kept as keptOutputType
    // and saved back as it is until the user picks another.
    std::optional<TaskOutput> outputType = TaskOutput::none;
    QString keptOutputType;
    QString emailRecipients;
    QString emailSubject;
    QString emailCondition;
    bool emailOnDemand = false;
    bool addExecutionLog = true;
    bool zipFiles = true;
    bool obscureApiKey = true;
    QString sftpServer;
    QString sftpPort = QStringLiteral("22");
    QString sftpUsername;
    QString sftpPassword; // plain, in memory only
    QString sftpDirectory;
    bool sftpNotifyEmail = false;
    QString sftpNotifyAddress;
    QString sftpNotifySubject;
    QString sftpNotifyBody;
    // The stored task this agent was loaded from (not for a copy): fields
    // and plug-in data keys the editor does not own go back unchanged.
    std::optional<TaskModel> stored;

    // Derived each time.
    RoutingMode routingMode() const;
    bool operator==(const SubagentState &) const = default;
};
