/*
 * Holds the search, filter, sort and busy values of the workflow list next to a copy of the
 * service's tasks. Each setter writes to m_state and then calls notify(), which compares it with
 * m_notified and emits changed() only for the groups that differ. A change from the service takes
 * the same path. The task index is built when first asked for and shared until the tasks differ.
 */
#include "ui/workflows/workflow_list_state.h"

#include "core/state_changes.h"
#include "workflows/orvix_service.h"

WorkflowListState::WorkflowListState(OrvixService &orvix, std::optional<QString> userEmail, QObject *parent)
    : QObject(parent)
    , m_orvix(orvix)
    , m_userEmail(std::move(userEmail))
{
    m_state.tasks = orvix.tasks();
    // Starting from equal states keeps the first notify() from reporting the initial tasks as a
    // change.
    m_notified = m_state;
    // Only a change of the workflows themselves reaches the views.
    connect(&orvix, &OrvixService::changed, this, [this] {
        m_state.tasks = m_orvix.tasks();
        notify();
    });
}

WorkflowListState::Changes WorkflowListState::changesBetween(
    const WorkflowListValues &before, const WorkflowListValues &after)
{
    using V = WorkflowListValues;
    return StateChanges<V, Changes>(before, after)
        .group(Tasks, &V::tasks)
        .group(Filter, &V::searchQuery, &V::privateOnly, &V::outputTypeFilter)
        .group(Sort, &V::sortColumn, &V::sortAscending)
        .group(Busy, &V::busyIds)
        .result(Other);
}

void WorkflowListState::notify()
{
    const Changes what = changesBetween(m_notified, m_state);
    // Updated before the signal, so a slot that calls a setter is compared with the newest state.
    // The index is dropped before it too, and whoever still holds the old one keeps it alive.
    m_notified = m_state;
    if (what & Tasks)
        m_index.reset();
    if (what)
        Q_EMIT changed(what);
}

std::shared_ptr<const TaskRules::TaskIndex> WorkflowListState::taskIndex() const
{
    if (!m_index)
        m_index = std::make_shared<const TaskRules::TaskIndex>(m_state.tasks);
    return m_index;
}

TaskRules::TaskFilter WorkflowListState::filter() const
{
    TaskRules::TaskFilter f;
    f.userEmail = m_userEmail;
    f.searchQuery = m_state.searchQuery;
    f.privateOnly = m_state.privateOnly;
    f.outputTypeFilter = m_state.outputTypeFilter;
    f.sortColumn = m_state.sortColumn;
    f.sortAscending = m_state.sortAscending;
    return f;
}

QList<TaskModel> WorkflowListState::listed() const
{
    return TaskRules::_filterTasks(m_orvix.tasks(), filter());
}

void WorkflowListState::setSearchQuery(const QString &query)
{
    m_state.searchQuery = query;
    notify();
}

void WorkflowListState::setPrivateOnly(bool on)
{
    m_state.privateOnly = on;
    notify();
}

void WorkflowListState::setOutputTypeFilter(std::optional<QString> type)
{
    m_state.outputTypeFilter = std::move(type);
    notify();
}

void WorkflowListState::toggleNameSort()
{
    // From sort column 0 the first call gives column 1 ascending, the second column 1 descending.
    if (m_state.sortColumn == 1) {
        m_state.sortAscending = !m_state.sortAscending;
    } else {
        m_state.sortColumn = 1;
        m_state.sortAscending = true;
    }
    notify();
}

void WorkflowListState::setBusy(qint64 id, bool busy)
{
    if (busy)
        m_state.busyIds.insert(id);
    else
        m_state.busyIds.remove(id);
    notify();
}
