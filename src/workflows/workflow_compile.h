#pragma once

#include "workflows/task_model.h"

#include <QList>
#include <QString>

#include <optional>

// What "Load into Chat" hands to the chat screen: the compiled workflow and
// the model to test it with (LLM 2, the workflow's own model, else LLM 1).
struct WorkflowLoadResult {
    QString prompt;
    QString name;
    std::optional<QString> provider; // the four only for the workflow's own model
    std::optional<QString> model;
    std::optional<QString> apiKey;
    std::optional<QString> host;
    bool useLlm2 = false;

    bool operator==(const WorkflowLoadResult &) const = default;
};

namespace WorkflowCompiler {

enum class SkillHeader { Include, Omit };

// Every step of every member of the workflow, in chain order, as one text in
// the step text format. With SkillHeader::Include a member that carries a
// skill gets the skill's text in front of its first step. Never fails.
QString _compileWorkflowPrompt(
    const TaskModel &root, const QList<TaskModel> &tasks, SkillHeader header = SkillHeader::Include);

// The hand-over of a workflow's root over the cached task list.
WorkflowLoadResult buildLoadResult(
    const TaskModel &root, const QList<TaskModel> &tasks, SkillHeader header = SkillHeader::Include);

} // namespace WorkflowCompiler
