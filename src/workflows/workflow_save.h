#pragma once

#include "workflows/task_model.h"

#include <QList>
#include <QString>

#include <optional>

// Who looks at the workflows: the signed-in account's e-mail and whether it
// is an administrator. The owner and visibility rules read it.
struct WorkflowAccount {
    std::optional<QString> email;
    bool isAdmin = false;
};

// The rules of "Save as workflow" in the agent steps dialog: which text the
// dialog starts with, which task a save writes, and the new task it creates.
namespace WorkflowSave {

// Several lines without a step marker become one step per non-empty line;
// any other text is used as it is.
QString initialStepText(const QString &initialText);

struct Target {
    enum class Action {
        Create, // no owned task of that name
        Update, // the task this dialog saved before: update without asking
        ConfirmUpdate, // an owned single task of that name: ask first
        Refuse, // a task of that name heads a workflow or is an agent of one
    };
    Action action = Action::Create;
    std::optional<TaskModel> task;
    QString message; // the question or the refusal
};

// The first task, in list order, whose name matches ignoring case and blanks
// and which the account owns. savedHere: the id this dialog created or
// updated before (a second save of the same steps updates it quietly).
// Overwriting replaces the whole prompt with these steps, so a workflow root
// with agents and an agent of another workflow are refused.
Target findSaveTarget(const QList<TaskModel> &tasks, const QString &name, const WorkflowAccount &account,
    std::optional<qint64> savedHere);

// True when the task lists agents or routes to another task.
bool hasAgents(const TaskModel &task);
// True when the task is an agent: flagged dependent, or listed or routed to by
// another task.
bool isAgent(const TaskModel &task, const QList<TaskModel> &tasks);

// A disabled single-task workflow with the step text as its prompt.
TaskModel newWorkflowTask(const QString &name, const QString &stepText);

} // namespace WorkflowSave
