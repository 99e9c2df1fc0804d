#pragma once

#include "workflows/task_model.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Pure rules over the cached task list that several screens share: the
// members of a workflow, which workflows a user sees, and who owns one.
namespace TaskRules {

// The tasks of a list by id, made once for a list that many rows look up
// members in. It keeps its own copy of the list (shared, never changed), so
// it stays valid whatever happens to the list it was made from.
class TaskIndex
{
public:
    TaskIndex() = default;
    explicit TaskIndex(const QList<TaskModel> &tasks);
    // The last task of the list with this id, or null.
    const TaskModel *find(qint64 id) const;

private:
    QList<TaskModel> m_tasks;
    QHash<qint64, const TaskModel *> m_byId;
};

// The members of the workflow whose root is given, each once: the root, the
// agents listed in its "orchestration_subagent_ids" (ids as integers or as
// decimal texts; not followed further), then the tasks reached through the
// match and no-match links, breadth first from the root. Unknown ids are
// skipped; never fails.
QList<TaskModel> _getOrchestrationSubagents(const TaskModel &root, const QList<TaskModel> &tasks);
QList<TaskModel> _getOrchestrationSubagents(const TaskModel &root, const TaskIndex &index);
// The same members handed to visit one after another, without a list of
// them, until visit returns true.
void visitOrchestrationMembers(
    const TaskModel &root, const TaskIndex &index, const std::function<bool(const TaskModel &)> &visit);

// "cus_is_admin" of the signed-in customer record is 1, "1" or true.
bool _isCurrentUserAdmin(const std::optional<Json> &customer);
// Administrators own everything; a workflow without an owner e-mail belongs
// to everybody; otherwise the e-mails must match ignoring case.
bool _isTaskOwner(const TaskModel &task, bool isAdmin, const std::optional<QString> &userEmail);
// The first of "cus_email", "cus_user", "created_by" that is a non-empty text.
std::optional<QString> _getTaskOwner(const TaskModel &task);
// A private workflow is visible only to the account with its owner e-mail,
// administrators included.
bool isVisiblePrivate(const TaskModel &task, const std::optional<QString> &userEmail);

struct TaskFilter {
    std::optional<QString> userEmail;
    QString searchQuery;
    bool privateOnly = false;
    std::optional<QString> outputTypeFilter;
    int sortColumn = 0; // 0 by id, 1 by name
    bool sortAscending = true;
};

// The workflows the list shows: roots only, private ones of others dropped,
// then search (over each workflow's members and the root's schedule), the
// private and output-type filters, and the sort.
QList<TaskModel> _filterTasks(const QList<TaskModel> &tasks, const TaskFilter &filter);

} // namespace TaskRules
