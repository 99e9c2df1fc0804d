#pragma once

#include "workflows/task_model.h"

#include <QList>
#include <QObject>
#include <QSet>

class BuilderRun;
class OrvixService;

// Everything the builder's cards show: the task server's tasks (the root
// among them), whether a run started here is on, and whether the
// orchestrator thinks (a run on and none of its agents running).
struct BuilderBoardValues {
    qint64 rootId = -1;
    QList<TaskModel> tasks;
    bool running = false;
    bool orchestratorActive = false;

    bool operator==(const BuilderBoardValues &) const = default;
};

// The builder's model: follows the task-server client's tasks and the run,
// and emits changed() after every change, saying which parts it touched and
// (changedTasks()) whose records, so that the screen makes again only the
// cards drawn from them.
class BuilderBoard : public QObject
{
    Q_OBJECT
public:
    enum Change : unsigned {
        // The root's own record.
        Root = 1u << 0,
        // Tasks added, removed or reordered.
        Tasks = 1u << 1,
        // A task's record: changedTasks() names them.
        TaskRecords = 1u << 2,
        Running = 1u << 3,
        OrchestratorActive = 1u << 4,
        // A difference no other bit names.
        Other = 1u << 5,
        Everything = (1u << 6) - 1,
    };
    Q_DECLARE_FLAGS(Changes, Change)
    Q_FLAG(Changes)
    // What differs between two states; the ids of the tasks whose records
    // differ (added, removed or changed) go to tasks when given.
    static Changes changesBetween(
        const BuilderBoardValues &before, const BuilderBoardValues &after, QSet<qint64> *tasks = nullptr);

    BuilderBoard(OrvixService &service, BuilderRun &run, qint64 rootId, QObject *parent = nullptr);

    const BuilderBoardValues &values() const { return m_state; }
    // The tasks whose records the last change told touched.
    const QSet<qint64> &changedTasks() const { return m_changedTasks; }

Q_SIGNALS:
    void changed(BuilderBoard::Changes what = Everything);

private:
    void follow();

    OrvixService &m_service;
    BuilderRun &m_run;
    BuilderBoardValues m_state;
    // The state as last told to the views: each change tells what differs.
    BuilderBoardValues m_notified;
    QSet<qint64> m_changedTasks;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BuilderBoard::Changes)
