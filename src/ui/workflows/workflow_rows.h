#pragma once

#include "workflows/task_rules.h"

#include <QList>

#include <functional>

class QWidget;
class WorkflowListState;

// What the buttons of a workflow's row or card do; the list screen fills
// them in.
struct WorkflowRowActions {
    std::function<bool(const TaskModel &)> isOwner;
    std::function<void(const TaskModel &)> run;
    std::function<void(const TaskModel &)> loadIntoChat;
    std::function<void(const TaskModel &)> toggleEnabled;
    std::function<void(const TaskModel &)> openDetails;
    std::function<void(const TaskModel &)> openBuilder;
    std::function<void(const TaskModel &, bool isCopy)> openEditor;
    std::function<void(const TaskModel &)> remove;
};

// The pieces a table row and a card share.
namespace WorkflowRows {

// The buttons of a workflow (a card's first toggles its schedule); a
// workflow with an action under way shows a spinner instead of Run.
QWidget *actions(const TaskModel &task, bool card, const WorkflowListState &state,
    const WorkflowRowActions &actions, QWidget *context);
// The names of the workflow's agents as chips, looked up in the index of the
// list the rows are made from.
QWidget *chips(const TaskModel &task, const TaskRules::TaskIndex &tasks, const QWidget *context);

} // namespace WorkflowRows
