/*
 * Works out which tasks form a workflow, who may see or own it, and which workflows a list shows
 * in which order. One walk, visitMembers, defines membership; the member list, the public visitor
 * and the search in _filterTasks all go through it and so agree. The walk finds tasks by id in a
 * TaskIndex, which a caller with many workflows builds once and passes to each call. Nothing is
 * kept between calls outside that index.
 */
#include "workflows/task_rules.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>

namespace TaskRules {

namespace {

// Integers are taken directly; other values count only if their whole text is a decimal number, so
// "7" gives 7 and "7a" gives none.
std::optional<qint64> subagentId(const Json &element)
{
    if (element.is_null())
        return std::nullopt;
    if (element.is_number_integer())
        return element.get<qint64>();
    const QString text = JsonUtil::text(element);
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// Calls visit on each member of root's workflow in order, until it returns true.
template <typename Visit> void visitMembers(const TaskModel &root, const TaskIndex &index, Visit visit)
{
    if (visit(root))
        return;
    // A root without an id gets -1. Unless a task carries that id, the link walk below finds
    // nothing to follow, while the listed agents are still visited.
    const qint64 rootId = root.id.value_or(-1);
    QSet<qint64> visited { rootId };

    if (const Json *listed = TaskPluginData::member(root, TaskPluginData::orchestrationSubagentIds);
        listed && listed->is_array()) {
        for (const Json &element : *listed) {
            const std::optional<qint64> id = subagentId(element);
            if (!id || *id == rootId || visited.contains(*id))
                continue;
            const TaskModel *member = index.find(*id);
            if (!member)
                continue;
            visited.insert(*id);
            if (visit(*member))
                return;
        }
    }

    // Only the root is queued, and listed agents already count as visited, so their links are not
    // followed. If root 1 lists 2 and links to it, and 2 links to 3, the walk ends without
    // reaching 3.
    std::deque<qint64> queue { rootId };
    while (!queue.empty()) {
        const qint64 current = queue.front();
        queue.pop_front();
        // The links are read from the index's task, for the root too, not from the root that was
        // passed in.
        const TaskModel *task = index.find(current);
        if (!task)
            continue;
        for (const std::optional<qint64> &target :
            { task->runTaskConditionMatch, task->runTaskConditionNotMatch }) {
            if (!target || visited.contains(*target))
                continue;
            const TaskModel *next = index.find(*target);
            if (!next)
                continue;
            // Marking a task before it is queued ends loops such as 1 to 2 to 1, and keeps a task
            // reached by two links from being visited twice.
            visited.insert(*target);
            queue.push_back(*target);
            if (visit(*next))
                return;
        }
    }
}

} // namespace

TaskIndex::TaskIndex(const QList<TaskModel> &tasks)
    : m_tasks(tasks)
{
    // The hash points into m_tasks, so that list must not be changed after this loop. as_const
    // keeps the loop itself from detaching it.
    m_byId.reserve(m_tasks.size());
    for (const TaskModel &task : std::as_const(m_tasks)) {
        if (task.id)
            m_byId.insert(*task.id, &task);
    }
}

const TaskModel *TaskIndex::find(qint64 id) const { return m_byId.value(id, nullptr); }

QList<TaskModel> _getOrchestrationSubagents(const TaskModel &root, const QList<TaskModel> &tasks)
{
    return _getOrchestrationSubagents(root, TaskIndex(tasks));
}

QList<TaskModel> _getOrchestrationSubagents(const TaskModel &root, const TaskIndex &index)
{
    QList<TaskModel> result;
    visitMembers(root, index, [&result](const TaskModel &member) {
        result.append(member);
        return false;
    });
    return result;
}

void visitOrchestrationMembers(
    const TaskModel &root, const TaskIndex &index, const std::function<bool(const TaskModel &)> &visit)
{
    visitMembers(root, index, visit);
}

bool _isCurrentUserAdmin(const std::optional<Json> &customer)
{
    if (!customer || !customer->is_object())
        return false;
    const auto it = customer->find("cus_is_admin");
    if (it == customer->end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    // 1 and 1.0 both count, 2 does not. A text must be exactly "1"; "true" as a text is refused.
    if (it->is_number())
        return it->get<double>() == 1.0;
    if (it->is_string())
        return it->get<std::string>() == "1";
    return false;
}

bool _isTaskOwner(const TaskModel &task, bool isAdmin, const std::optional<QString> &userEmail)
{
    if (isAdmin)
        return true;
    const std::optional<QString> owner = TaskPluginData::text(task, TaskPluginData::cusEmail);
    if (!owner || owner->isEmpty())
        return true;
    return userEmail && !userEmail->isEmpty() && owner->compare(*userEmail, Qt::CaseInsensitive) == 0;
}

std::optional<QString> _getTaskOwner(const TaskModel &task)
{
    for (const char *key : { TaskPluginData::cusEmail, TaskPluginData::cusUser, TaskPluginData::createdBy }) {
        const std::optional<QString> value = TaskPluginData::text(task, key);
        if (value && !value->isEmpty())
            return value;
    }
    return std::nullopt;
}

// A private workflow without an owner e-mail is visible to nobody here, although _isTaskOwner
// gives it to everybody.
bool isVisiblePrivate(const TaskModel &task, const std::optional<QString> &userEmail)
{
    if (!TaskPluginData::flag(task, TaskPluginData::isPrivate))
        return true;
    const std::optional<QString> owner = TaskPluginData::text(task, TaskPluginData::cusEmail);
    return userEmail && !userEmail->isEmpty() && owner
        && owner->compare(*userEmail, Qt::CaseInsensitive) == 0;
}

QList<TaskModel> _filterTasks(const QList<TaskModel> &tasks, const TaskFilter &filter)
{
    // One index for the whole list, and each task's own texts searched at
    // most once however many workflows it belongs to.
    const TaskIndex index = filter.searchQuery.isEmpty() ? TaskIndex() : TaskIndex(tasks);
    // Keyed by address, which works because neither the list nor the index changes during the
    // call.
    QHash<const TaskModel *, bool> memberMatches;
    const auto matches
        = [&](const QString &text) { return text.contains(filter.searchQuery, Qt::CaseInsensitive); };
    const auto memberMatch = [&](const TaskModel &member) {
        const auto known = memberMatches.constFind(&member);
        if (known != memberMatches.constEnd())
            return *known;
        // The id is searched as decimal text, so "12" finds task 12 and also task 312.
        const bool found = matches(member.name) || matches(member.prompt)
            || (member.id && matches(QString::number(*member.id)));
        memberMatches.insert(&member, found);
        return found;
    };

    QList<TaskModel> kept;
    for (const TaskModel &task : tasks) {
        // Dependent tasks get no row of their own, but the search below still finds them as
        // members of their root.
        if (task.isDependent || !isVisiblePrivate(task, filter.userEmail))
            continue;
        // The index is filled only for a non-empty query, so members can be looked up only inside
        // this branch.
        if (!filter.searchQuery.isEmpty()) {
            bool found = matches(task.schedule);
            if (!found)
                visitMembers(
                    task, index, [&](const TaskModel &member) { return found = memberMatch(member); });
            if (!found)
                continue;
        }
        if (filter.privateOnly && !TaskPluginData::flag(task, TaskPluginData::isPrivate))
            continue;
        if (filter.outputTypeFilter && !filter.outputTypeFilter->isEmpty()
            && task.outputType != *filter.outputTypeFilter)
            continue;
        kept.append(task);
    }
    const auto less = [&](const TaskModel &a, const TaskModel &b) {
        if (filter.sortColumn == 1)
            return a.name.toLower() < b.name.toLower();
        return a.id.value_or(0) < b.id.value_or(0);
    };
    // Descending order swaps the arguments. Negating less would make equal items each come before
    // the other, which std::stable_sort does not allow. Ties keep their list order in both
    // directions.
    std::stable_sort(kept.begin(), kept.end(), [&](const TaskModel &a, const TaskModel &b) {
        return filter.sortAscending ? less(a, b) : less(b, a);
    });
    return kept;
}

} // namespace TaskRules
