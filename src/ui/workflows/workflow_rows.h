#pragma once

#include "workflows/task_rules.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>

class QLabel;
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

// Everything one row or card shows: its workflow (the buttons act on this
// copy), whether an action on it is under way, and its agents' names. A row
// is made again only when this has changed.
struct Shown {
    TaskModel task;
    bool busy = false;
    QStringList members;
    bool operator==(const Shown &) const = default;
};
QList<Shown> shownRows(
    const QList<TaskModel> &listed, const TaskRules::TaskIndex &tasks, const QSet<qint64> &busyIds);

// For each wanted row, the index of the shown row it keeps (same workflow),
// or -1 for a row to make (WorkflowList::keptRows).
QList<int> keptRows(const QList<Shown> &shown, const QList<Shown> &wanted);
// For each of `count` shown rows, whether keptRows keeps it.
QList<bool> staying(const QList<int> &kept, qsizetype count);

// The buttons of a workflow (a card's first toggles its schedule); a
// workflow with an action under way shows a spinner instead of Run.
QWidget *actions(const TaskModel &task, bool card, const WorkflowListState &state,
    const WorkflowRowActions &actions, QWidget *context);
// The names of the workflow's agents as chips.
QWidget *chips(const QStringList &members, const QWidget *context);
// The lock a private workflow's name carries, in its row and on its card.
QLabel *privateLock(QWidget *parent);

} // namespace WorkflowRows
