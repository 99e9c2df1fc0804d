#pragma once

#include "workflows/task_model.h"

#include <QString>

#include <QCoro/QCoroTask>

class OrvixService;

// The visual builder's changes to an orchestration, each a sequence of
// task-server requests. A sequence stops at its first failed request and
// reports it; the task list is re-read at the end whatever happened, so the
// graph shows what the server holds.
namespace BuilderEdits {

struct Outcome {
    bool ok = true;
    QString failure; // what to show when !ok
    std::optional<qint64> createdId; // the agent Add made (and kept)
};

// The dependent task Add creates under parent.
TaskModel newAgentTask(const QString &name, const TaskModel &parent);

// Creates an agent named name, makes it parent's match target and appends
// its id to the root's "orchestration_subagent_ids" (starting the list with
// the root's own id when it has none). When the parent's update fails the
// id is still appended, so the agent stays a member; when that fails too the
// agent is deleted again. Nothing is left that no screen can reach.
QCoro::Task<Outcome> addSubagent(OrvixService *service, qint64 rootId, TaskModel parent, QString name);

// Clears every chain member's link to agent, drops its id from the root's
// list, then deletes it. Does nothing for the root itself.
QCoro::Task<Outcome> deleteSubagent(OrvixService *service, qint64 rootId, TaskModel agent);

} // namespace BuilderEdits
