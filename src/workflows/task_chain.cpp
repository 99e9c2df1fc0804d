/*
 * Deletes an orchestration from its far end towards the root, so that a member that could not be
 * deleted stays linked. deletionOrder gives the sequence and reachedThrough the parent of each
 * agent; deleteChain walks the sequence and, after a failure, marks the parents that must stay.
 * This relies on a parent standing before its child in the chain, and so after it in the deletion
 * order.
 */
#include "workflows/task_chain.h"

#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace TaskChain {

namespace {

// For each agent of the chain, the member through which the chain reaches it:
// the root for listed agents, else the first root or routed member whose match
// or no-match link points at it.
QHash<qint64, qint64> reachedThrough(const QList<TaskModel> &chain)
{
    QHash<qint64, qint64> parents;
    if (chain.isEmpty() || !chain.first().id)
        return parents;
    const qint64 rootId = *chain.first().id;
    // Only the root and members reached by a link can be parents. With chain 1, 2, 3, where 1
    // links to 2 and 2 to 3, the result is 2 through 1 and 3 through 2; without the link to 3, its
    // parent is the root.
    QSet<qint64> routed { rootId };
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (!chain[i].id)
            continue;
        const qint64 id = *chain[i].id;
        qint64 parent = rootId;
        for (qsizetype j = 0; j < i; ++j) {
            const TaskModel &earlier = chain[j];
            if (earlier.id && routed.contains(*earlier.id)
                && (earlier.runTaskConditionMatch == id || earlier.runTaskConditionNotMatch == id)) {
                parent = *earlier.id;
                routed.insert(id);
                break;
            }
        }
        parents.insert(id, parent);
    }
    return parents;
}

} // namespace

QString ChainDeleteResult::failureText() const
{
    QStringList lines;
    for (const DeleteFailure &failure : failures) {
        QString line = QStringLiteral("%1 (#%2)").arg(failure.name).arg(failure.id);
        if (!failure.error.isEmpty())
            line += QStringLiteral(": ") + failure.error;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QList<TaskModel> deletionOrder(const TaskModel &root, const QList<TaskModel> &tasks)
{
    QList<TaskModel> order;
    if (!root.id)
        return order;
    const QList<TaskModel> chain = TaskRules::_getOrchestrationSubagents(root, tasks);
    // Goes backwards and stops before index 0, as the root is appended last: chain 1, 2, 3 gives
    // 3, 2, 1. Members without an id are skipped, which lets deleteChain dereference the id
    // unchecked.
    for (qsizetype i = chain.size() - 1; i >= 1; --i) {
        if (chain[i].id && chain[i].id != root.id)
            order.append(chain[i]);
    }
    order.append(root);
    return order;
}

QCoro::Task<ChainDeleteResult> deleteChain(OrvixService *service, TaskModel root, QList<TaskModel> tasks)
{
    ChainDeleteResult result;
    const QList<TaskModel> order = deletionOrder(root, tasks);
    const QHash<qint64, qint64> parents = reachedThrough(TaskRules::_getOrchestrationSubagents(root, tasks));
    QSet<qint64> mustKeep;
    QPointer<OrvixService> guard(service);
    for (const TaskModel &member : order) {
        if (!guard)
            co_return result;
        const qint64 id = *member.id;
        // The root has no parent entry, so nothing is marked for it.
        const auto keepParent = [&] {
            if (parents.contains(id))
                mustKeep.insert(parents.value(id));
        };
        // If 3 fails in the chain 1, 2, 3, then 2 is kept and passes the mark on to 1, so the root
        // stays too. No request is sent for kept members.
        if (mustKeep.contains(id)) {
            result.kept.append(id);
            keepParent();
            continue;
        }
        QCoro::Task<bool> request = guard->deleteTask(id);
        const bool deleted = co_await std::move(request);
        if (deleted) {
            result.deleted.append(id);
            continue;
        }
        DeleteFailure failure;
        failure.id = id;
        failure.name = member.name;
        // The service may have gone during the wait; the failure is then recorded without a text,
        // and the check at the top of the loop ends the work with the result so far.
        if (guard)
            failure.error = guard->errorMessage().value_or(QString());
        result.failures.append(failure);
        keepParent();
    }
    co_return result;
}

} // namespace TaskChain
