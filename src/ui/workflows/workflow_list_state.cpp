#include "ui/workflows/workflow_list_state.h"

#include "workflows/orvix_service.h"

WorkflowListState::WorkflowListState(OrvixService &orvix, std::optional<QString> userEmail, QObject *parent)
    : QObject(parent)
    , m_orvix(orvix)
    , m_userEmail(std::move(userEmail))
{
}

TaskRules::TaskFilter WorkflowListState::filter() const
{
    TaskRules::TaskFilter f;
    f.userEmail = m_userEmail;
    f.searchQuery = m_searchQuery;
    f.privateOnly = m_privateOnly;
    f.outputTypeFilter = m_outputTypeFilter;
    f.sortColumn = m_sortColumn;
    f.sortAscending = m_sortAscending;
    return f;
}

QList<TaskModel> WorkflowListState::listed() const
{
    return TaskRules::_filterTasks(m_orvix.tasks(), filter());
}

void WorkflowListState::setSearchQuery(const QString &query)
{
    if (m_searchQuery == query)
        return;
    m_searchQuery = query;
    Q_EMIT changed();
}

void WorkflowListState::setPrivateOnly(bool on)
{
    if (m_privateOnly == on)
        return;
    m_privateOnly = on;
    Q_EMIT changed();
}

void WorkflowListState::setOutputTypeFilter(std::optional<QString> type)
{
    if (m_outputTypeFilter == type)
        return;
    m_outputTypeFilter = std::move(type);
    Q_EMIT changed();
}

void WorkflowListState::toggleNameSort()
{
    if (m_sortColumn == 1) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = 1;
        m_sortAscending = true;
    }
    Q_EMIT changed();
}

void WorkflowListState::setBusy(qint64 id, bool busy)
{
    if (m_busyIds.contains(id) == busy)
        return;
    if (busy)
        m_busyIds.insert(id);
    else
        m_busyIds.remove(id);
    Q_EMIT changed();
}
