#pragma once

#include "workflows/task_model.h"
#include "workflows/task_rules.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class OrvixService;

// What the workflow list shows of the task server's workflows: the search,
// the filters, the sort and the workflows with an action under way. The
// list's parts follow it and the task-server client. Emits changed() after
// every change; a setter given the value held changes nothing.
class WorkflowListState : public QObject
{
    Q_OBJECT
public:
    WorkflowListState(OrvixService &orvix, std::optional<QString> userEmail, QObject *parent = nullptr);

    OrvixService &orvix() const { return m_orvix; }
    TaskRules::TaskFilter filter() const;
    // The workflows as listed: filtered and sorted.
    QList<TaskModel> listed() const;

    // Lower case, as the search compares.
    void setSearchQuery(const QString &query);
    bool privateOnly() const { return m_privateOnly; }
    void setPrivateOnly(bool on);
    const std::optional<QString> &outputTypeFilter() const { return m_outputTypeFilter; }
    void setOutputTypeFilter(std::optional<QString> type);
    bool isFiltered() const { return m_privateOnly || m_outputTypeFilter; }
    int sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }
    // The name header: sorts by name, then the other way round.
    void toggleNameSort();
    const QSet<qint64> &busyIds() const { return m_busyIds; }
    void setBusy(qint64 id, bool busy);

Q_SIGNALS:
    void changed();

private:
    OrvixService &m_orvix;
    std::optional<QString> m_userEmail;
    QString m_searchQuery;
    bool m_privateOnly = false;
    std::optional<QString> m_outputTypeFilter;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
    QSet<qint64> m_busyIds;
};
