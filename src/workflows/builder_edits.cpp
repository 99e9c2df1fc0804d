/*
 * Adds and deletes agents in an orchestration through chains of awaited requests on OrvixService.
 * Agents are held together in two ways, by the match and not-match links between tasks and by the
 * id list in the root's plugin data, and both operations work on the two. Adding creates the task
 * first, because the link and the list need the id it gets; deleting clears links and list first
 * and removes the task last. Each await can hand control back to the event loop, so task data is
 * held as copies and the service is checked through a QPointer before it is used again.
 */
#include "workflows/builder_edits.h"

#include "workflows/builder_graph.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QPointer>

namespace BuilderEdits {

namespace {

// Returns a copy, which stays valid when a later request replaces the service's list. A task
// without an id matches nothing.
std::optional<TaskModel> cached(const OrvixService &service, qint64 id)
{
    for (const TaskModel &task : service.tasks()) {
        if (task.id == id)
            return task;
    }
    return std::nullopt;
}

// Reads the service's current error, so it has to be called before another request can change it.
QString failureText(const OrvixService &service, const QString &what)
{
    const QString cause = service.errorMessage().value_or(QString());
    return cause.isEmpty() ? what : what + QStringLiteral(": ") + cause;
}

// The root with id appended to its member list, or none when it is there already.
std::optional<TaskModel> withMember(const TaskModel &root, qint64 id)
{
    // listedSubagentIds() gives an empty list both for a missing list and for one without readable
    // ids, so the array itself is checked here. Only a missing one starts with the root: root 5
    // without a list and id 9 give [5, 9].
    const Json *listed = TaskPluginData::member(root, TaskPluginData::orchestrationSubagentIds);
    QList<qint64> ids = BuilderGraph::listedSubagentIds(root);
    if (!listed || !listed->is_array())
        ids = { root.id.value_or(-1) };
    // None means there is nothing to send, which appendMember() counts as success.
    if (ids.contains(id))
        return std::nullopt;
    ids.append(id);
    Json list = Json::array();
    for (qint64 member : ids)
        list.push_back(member);
    // Starts from a copy of the present plugin data, so that its other keys survive the update.
    Json data = root.pluginData && root.pluginData->is_object() ? *root.pluginData : Json::object();
    data[TaskPluginData::orchestrationSubagentIds] = std::move(list);
    return root.copyWith({ .pluginData = std::move(data) });
}

// Appends id to the cached root's list; true when it is there afterwards.
QCoro::Task<bool> appendMember(OrvixService *service, qint64 rootId, qint64 id)
{
    // The list is read afresh from the service at each call. A root that is not in the service's
    // tasks cannot be extended and gives false without a request.
    const std::optional<TaskModel> root = cached(*service, rootId);
    if (!root)
        co_return false;
    const std::optional<TaskModel> changed = withMember(*root, id);
    if (!changed)
        co_return true;
    const std::optional<TaskModel> stored = co_await service->updateTask(rootId, *changed);
    co_return stored.has_value();
}

} // namespace

// Only the plugin name is taken from the parent. The link is kept on the parent's side and is set
// by addSubagent() once the new task has an id.
TaskModel newAgentTask(const QString &name, const TaskModel &parent)
{
    TaskModel task;
    task.name = name;
    task.prompt = QStringLiteral("[]");
    task.schedule = QString();
    task.pluginName = parent.pluginName;
    task.outputType = QStringLiteral("none");
    task.emailOnDemand = false;
    task.outputAddExecutionLog = true;
    task.outputZipFiles = true;
    task.status = QStringLiteral("pending");
    task.enabled = true;
    task.executeAfterCreated = false;
    task.isDependent = true;
    return task;
}

QCoro::Task<Outcome> addSubagent(OrvixService *service, qint64 rootId, TaskModel parent, QString name)
{
    Outcome outcome;
    const QPointer<OrvixService> alive(service); // the application may end meanwhile
    const std::optional<TaskModel> created = co_await service->createTask(newAgentTask(name, parent));
    // With the service gone the outcome goes back as it stands, and nothing below may touch the
    // pointer.
    if (!alive)
        co_return outcome;
    // A task that came back without an id counts as failed too, since it could be neither linked
    // nor listed.
    if (!created || !created->id) {
        outcome.ok = false;
        outcome.failure = QStringLiteral("Failed to create agent");
        co_await service->fetchTasks();
        co_return outcome;
    }
    const qint64 newId = *created->id;
    outcome.createdId = newId;

    const std::optional<qint64> parentId = parent.id;
    // Takes the place of any match target the parent had; its not-match link stays as it is.
    const TaskModel linked = parent.copyWith({ .runTaskConditionMatch = newId });
    std::optional<TaskModel> parentStored;
    if (parentId)
        parentStored = co_await service->updateTask(*parentId, linked);
    if (!alive)
        co_return outcome;
    // Also reached when the parent has no id, in which case no update was sent.
    if (!parentStored) {
        outcome.ok = false;
        // The text is put together before the fallback requests below, which could leave another
        // error in the service.
        outcome.failure = failureText(*service, QStringLiteral("Failed to link the new agent"));
        // Unlinked, the agent is still drawn as a disconnected flow as long as
        // the root lists it; otherwise nothing could show or delete it.
        const bool listed = co_await appendMember(service, rootId, newId);
        if (!alive)
            co_return outcome;
        if (listed) {
            outcome.failure += QStringLiteral(" (it was added as a disconnected agent)");
        } else {
            const bool removed = co_await service->deleteTask(newId);
            if (!alive)
                co_return outcome;
            if (removed) {
                outcome.createdId.reset();
                outcome.failure += QStringLiteral(" (the new agent was removed again)");
            } else {
                // Neither linked nor listed, the agent cannot be reached from
                // the builder; say which task is left so it can be found.
                outcome.failure
                    += QStringLiteral(" (the new agent %1 could not be removed and is left on the server)")
                           .arg(newId);
            }
        }
        co_await service->fetchTasks();
        co_return outcome;
    }

    // A root missing from the service's tasks skips this step, and the linked agent alone counts
    // as success.
    if (cached(*service, rootId)) {
        const bool listed = co_await appendMember(service, rootId, newId);
        if (!alive)
            co_return outcome;
        // createdId stays set here: the agent exists and its parent links to it, only the list
        // lacks it.
        if (!listed) {
            outcome.ok = false;
            outcome.failure
                = failureText(*service, QStringLiteral("Failed to add the agent to the workflow"));
        }
    }
    co_await service->fetchTasks();
    co_return outcome;
}

QCoro::Task<Outcome> deleteSubagent(OrvixService *service, qint64 rootId, TaskModel agent)
{
    Outcome outcome;
    // Returns an ok outcome without any request or re-read.
    if (!agent.id || *agent.id == rootId)
        co_return outcome;
    const qint64 agentId = *agent.id;
    const QPointer<OrvixService> alive(service); // the application may end meanwhile
    std::optional<TaskModel> root = cached(*service, rootId);

    // Variables that live across an await are declared up front: GCC 12
    // mishandles those declared in an if condition.
    QList<TaskModel> linking;
    // The members to change are gathered as copies before the first request, so the loop that
    // sends the updates does not walk the service's own list across an await.
    if (root) {
        for (const TaskModel &member : TaskRules::_getOrchestrationSubagents(*root, service->tasks())) {
            if (member.id
                && (member.runTaskConditionMatch == agentId || member.runTaskConditionNotMatch == agentId))
                linking.append(member);
        }
    }
    for (int i = 0; i < linking.size(); ++i) {
        const TaskModel member = linking.at(i);
        // Clears only the link that names the agent. A member with match 9 and not-match 12 keeps
        // 12 when 9 is deleted.
        const TaskModel unlinked
            = member.copyWith({ .clearRunTaskConditionMatch = member.runTaskConditionMatch == agentId,
                .clearRunTaskConditionNotMatch = member.runTaskConditionNotMatch == agentId });
        std::optional<TaskModel> stored = co_await service->updateTask(*member.id, unlinked);
        if (!alive)
            co_return outcome;
        if (!stored) {
            outcome.ok = false;
            outcome.failure
                = failureText(*service, QStringLiteral("Failed to unlink agent \"%1\"").arg(member.name));
            co_await service->fetchTasks();
            co_return outcome;
        }
        // The list update below is built from this copy. Made from the older one, it would carry
        // the root's link to the agent again.
        if (member.id == rootId)
            root = std::move(stored);
    }

    std::optional<TaskModel> listUpdate;
    if (root && TaskPluginData::member(*root, TaskPluginData::orchestrationSubagentIds)) {
        const Json listed = *TaskPluginData::member(*root, TaskPluginData::orchestrationSubagentIds);
        Json kept = Json::array();
        if (listed.is_array()) {
            // Entries are compared by the id they read as, so deleting 9 from [5, 9, "9", 12]
            // leaves [5, 12]. An entry that reads as no id differs from agentId and is kept
            // unchanged.
            for (const Json &entry : listed) {
                if (BuilderGraph::subagentId(entry) != agentId)
                    kept.push_back(entry);
            }
        }
        Json data = *root->pluginData;
        data[TaskPluginData::orchestrationSubagentIds] = std::move(kept);
        listUpdate = root->copyWith({ .pluginData = std::move(data) });
    }
    if (listUpdate) {
        const std::optional<TaskModel> stored = co_await service->updateTask(rootId, *listUpdate);
        if (!alive)
            co_return outcome;
        if (!stored) {
            outcome.ok = false;
            outcome.failure
                = failureText(*service, QStringLiteral("Failed to update the workflow's agent list"));
            co_await service->fetchTasks();
            co_return outcome;
        }
    }

    // Comes last, so that a failure in an earlier step leaves the agent in existence and no
    // remaining link or entry points to a deleted task.
    const bool deleted = co_await service->deleteTask(agentId);
    if (!alive)
        co_return outcome;
    if (!deleted) {
        outcome.ok = false;
        outcome.failure = failureText(*service, QStringLiteral("Failed to delete agent"));
    }
    co_await service->fetchTasks();
    co_return outcome;
}

} // namespace BuilderEdits
