#pragma once

#include "workflows/task_model.h"
#include "workflows/task_rules.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class OrvixService;

// Everything the workflow list shows: the task server's workflows, how they
// are searched, filtered and sorted, and which have an action under way.
struct WorkflowListValues {
    QList<TaskModel> tasks;
    QString searchQuery;
    bool privateOnly = false;
    std::optional<QString> outputTypeFilter;
    int sortColumn = 0;
    bool sortAscending = true;
    QSet<qint64> busyIds;

    bool operator==(const WorkflowListValues &) const = default;
};

// What the workflow list shows of the task server's workflows: the search,
// the filters, the sort and the workflows with an action under way. The
// list's parts follow it; it follows the task-server client's workflows.
// Emits changed() after every change, saying which parts it touched; a
// setter given the value held changes nothing.
class WorkflowListState : public QObject
{
    Q_OBJECT
public:
    enum Change : unsigned {
        // The task server's workflows.
        Tasks = 1u << 0,
        // The search and the filters.
        Filter = 1u << 1,
        Sort = 1u << 2,
        Busy = 1u << 3,
        // A difference no other bit names.
        Other = 1u << 4,
        Everything = (1u << 5) - 1,
    };
    Q_DECLARE_FLAGS(Changes, Change)
    Q_FLAG(Changes)
    // What differs between two states.
    static Changes changesBetween(const WorkflowListValues &before, const WorkflowListValues &after);

    WorkflowListState(OrvixService &orvix, std::optional<QString> userEmail, QObject *parent = nullptr);

    OrvixService &orvix() const { return m_orvix; }
    TaskRules::TaskFilter filter() const;
    // The workflows as listed: filtered and sorted.
    QList<TaskModel> listed() const;

    // Lower case, as the search compares.
    void setSearchQuery(const QString &query);
    bool privateOnly() const { return m_state.privateOnly; }
    void setPrivateOnly(bool on);
    const std::optional<QString> &outputTypeFilter() const { return m_state.outputTypeFilter; }
    void setOutputTypeFilter(std::optional<QString> type);
    bool isFiltered() const { return m_state.privateOnly || m_state.outputTypeFilter; }
    int sortColumn() const { return m_state.sortColumn; }
    bool sortAscending() const { return m_state.sortAscending; }
    // The name header: sorts by name, then the other way round.
    void toggleNameSort();
    const QSet<qint64> &busyIds() const { return m_state.busyIds; }
    void setBusy(qint64 id, bool busy);
    // The workflows by id, for the rows' member lookups: made once per
    // list of workflows.
    std::shared_ptr<const TaskRules::TaskIndex> taskIndex() const;

Q_SIGNALS:
    // Without an argument (from elsewhere): anything may have changed.
    void changed(WorkflowListState::Changes what = Everything);

private:
    // Tells the views what differs from the state they were last told of.
    void notify();

    OrvixService &m_orvix;
    std::optional<QString> m_userEmail;
    WorkflowListValues m_state;
    // The state as last told to the views: notify() tells what differs.
    WorkflowListValues m_notified;
    mutable std::shared_ptr<const TaskRules::TaskIndex> m_index;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WorkflowListState::Changes)
