/*
 * Turns a workflow into what the chat screen needs: one prompt text and the model choice. The
 * members come from TaskRules in its walking order; each one's prompt is decoded into steps, the
 * steps are joined, and the whole is serialized once at the end. buildLoadResult adds the name and
 * model of the root alone.
 */
#include "workflows/workflow_compile.h"

#include "records/sub_prompt_types.h"
#include "workflows/task_rules.h"

namespace WorkflowCompiler {

namespace {

// A plug-in data value as trimmed text; none when the key is absent or null.
std::optional<QString> trimmedText(const TaskModel &task, const char *key)
{
    const Json *value = TaskPluginData::member(task, key);
    if (!value || value->is_null())
        return std::nullopt;
    // A value of spaces only gives an empty text, not none, so callers test for both.
    return JsonUtil::text(*value).trimmed();
}

} // namespace

QString _compileWorkflowPrompt(const TaskModel &root, const QList<TaskModel> &tasks, SkillHeader header)
{
    QList<SubPromptStep> steps;
    for (const TaskModel &member : TaskRules::_getOrchestrationSubagents(root, tasks)) {
        QList<SubPromptStep> memberSteps = decodeAgentPromptSteps(member.prompt);
        // A member without steps adds nothing, not even its skill, as there is no first step to
        // carry it.
        if (header == SkillHeader::Include && !memberSteps.isEmpty()) {
            const std::optional<QString> content = trimmedText(member, TaskPluginData::skillContent);
            if (content && !content->isEmpty()) {
                const QString name
                    = trimmedText(member, TaskPluginData::skillName).value_or(QStringLiteral("Skill"));
                const SubPromptStep &first = memberSteps.first();
                const QString text = QStringLiteral("=== ATTACHED SKILL (") + name + QStringLiteral(") ===\n")
                    + *content + QStringLiteral("\n===============================\n\n") + first.text();
                // Only the text changes; the step keeps its tools and its stop setting.
                memberSteps.first() = SubPromptStep(text, first.enabledTools(), first.stopAfterTool());
            }
        }
        steps += memberSteps;
    }
    return serializeSubPromptSteps(steps);
}

WorkflowLoadResult buildLoadResult(const TaskModel &root, const QList<TaskModel> &tasks, SkillHeader header)
{
    WorkflowLoadResult result;
    result.prompt = _compileWorkflowPrompt(root, tasks, header);
    result.name = root.name;
    const TaskLLMSource source = taskLlmSource(root);
    result.useLlm2 = source == TaskLLMSource::LLM2;
    // For LLM 1 the four fields stay unset and useLlm2 stays false.
    if (source == TaskLLMSource::Own) {
        result.provider = root.llmProvider;
        result.model = root.llmModel;
        result.apiKey = root.llmApiKey;
        result.host = root.llmHost;
    }
    return result;
}

} // namespace WorkflowCompiler
