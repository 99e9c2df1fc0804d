/*
 * Keeps the builder's state in step with the task service and the run. Both signal into follow(),
 * which reads the whole state afresh, compares it with the copy last told and emits changed() only
 * when something differs. changesBetween() does the comparing and holds no state, so it can be
 * called for two arbitrary values.
 */
#include "ui/workflows/builder_board.h"

#include "core/state_changes.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QHash>

#include <algorithm>

BuilderBoard::BuilderBoard(OrvixService &service, BuilderRun &run, qint64 rootId, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_run(run)
{
    m_state.rootId = rootId;
    connect(&service, &OrvixService::changed, this, &BuilderBoard::follow);
    connect(&run, &BuilderRun::changed, this, &BuilderBoard::follow);
    // Fills the state before a view can connect; this first change therefore reaches nobody, and
    // views must start from values().
    follow();
}

BuilderBoard::Changes BuilderBoard::changesBetween(
    const BuilderBoardValues &before, const BuilderBoardValues &after, QSet<qint64> *tasks)
{
    // The tasks by id: an id added, gone or moved changes the list; a record
    // that differs is named.
    QList<qint64> idsBefore;
    QHash<qint64, const TaskModel *> byId;
    for (const TaskModel &t : before.tasks) {
        idsBefore << t.id.value_or(-1);
        byId.insert(t.id.value_or(-1), &t);
    }
    QList<qint64> idsAfter;
    QSet<qint64> touched;
    for (const TaskModel &t : after.tasks) {
        const qint64 id = t.id.value_or(-1);
        idsAfter << id;
        const TaskModel *old = byId.value(id);
        // A reorder alone touches no record: ids 1,2 becoming 2,1 give Tasks only, while 1,2
        // becoming 1,3 give Tasks and TaskRecords with 2 and 3 touched.
        if (!old || *old != t)
            touched.insert(id);
    }
    for (qint64 id : idsBefore) {
        if (!idsAfter.contains(id))
            touched.insert(id);
    }
    Changes found;
    if (idsBefore != idsAfter)
        found |= Tasks;
    if (!touched.isEmpty())
        found |= TaskRecords;
    if (touched.contains(after.rootId))
        found |= Root;
    if (tasks)
        *tasks = std::move(touched);

    using V = BuilderBoardValues;
    return StateChanges<V, Changes>(before, after)
        .group(Running, &V::running)
        .group(OrchestratorActive, &V::orchestratorActive)
        .told(found, &V::tasks)
        .result(Other);
}

void BuilderBoard::follow()
{
    m_state.tasks = m_service.tasks();
    m_state.running = m_run.isRunning();
    m_state.orchestratorActive = false;
    for (const TaskModel &root : m_state.tasks) {
        if (root.id != m_state.rootId)
            continue;
        const QList<TaskModel> chain = TaskRules::_getOrchestrationSubagents(root, m_state.tasks);
        // The first entry of the chain is skipped, and an empty chain must not be stepped past its
        // end.
        const bool agentRunning = std::any_of(chain.cbegin() + (chain.isEmpty() ? 0 : 1), chain.cend(),
            [](const TaskModel &t) { return BuilderRun::isRunningStatus(t.status); });
        m_state.orchestratorActive
            = !agentRunning && (m_state.running || BuilderRun::isRunningStatus(root.status));
    }
    const Changes what = changesBetween(m_notified, m_state, &m_changedTasks);
    // Stored before the signal, so a follow() caused by a listener compares with what was just
    // told.
    m_notified = m_state;
    if (what)
        Q_EMIT changed(what);
}
