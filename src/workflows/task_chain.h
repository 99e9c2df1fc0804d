#pragma once

#include "workflows/task_model.h"

#include <QList>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

class OrvixService;

// Operations on a whole workflow chain (the root and its agents).
namespace TaskChain {

// One delete that the task server did not do.
struct DeleteFailure {
    qint64 id = 0;
    QString name;
    QString error; // the service's message at that moment, may be empty

    bool operator==(const DeleteFailure &) const = default;
};

struct ChainDeleteResult {
    QList<qint64> deleted; // in the order they were deleted
    QList<DeleteFailure> failures; // every delete that failed, in order
    // Not tried because a member reached through them could not be deleted:
    // they stay so that the leftover stays listed (under its root) and a
    // second delete reaches it. Holds the root whenever something failed.
    QList<qint64> kept;

    bool ok() const { return failures.isEmpty(); }
    bool rootKept(qint64 rootId) const { return kept.contains(rootId); }
    // Every failure on its own line: "name (#id): error".
    QString failureText() const;
};

// The members of root's chain that have an id, in the order they are
// deleted: the agents from the last of the chain to the first, then the root.
// Each agent comes before the member through which the chain reaches it.
QList<TaskModel> deletionOrder(const TaskModel &root, const QList<TaskModel> &tasks);

// Deletes the chain of root over tasks, one request after the other. A failed
// delete does not stop the others, but the members through which the chain
// reaches the failed one (the root at least) are kept: an agent that no root
// leads to any more is listed by no screen and could never be deleted. A root
// without an id deletes nothing.
QCoro::Task<ChainDeleteResult> deleteChain(OrvixService *service, TaskModel root, QList<TaskModel> tasks);

} // namespace TaskChain
