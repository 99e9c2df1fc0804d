/*
 * Decides what "Save as workflow" does with a name and a step text. The dialog's text is first
 * brought into step form, then findSaveTarget looks through the task list and answers with create,
 * update, ask or refuse, and newWorkflowTask fills the record for the create case. hasAgents and
 * isAgent supply the grounds for a refusal, and both read the agent ids through listedAgentIds.
 * Nothing is written here: the caller acts on the answer.
 */
#include "workflows/workflow_save.h"

#include "records/sub_prompt_types.h"
#include "workflows/task_rules.h"

namespace WorkflowSave {

namespace {

// Accepts ids as JSON integers or as numeric text, so [4, " 5 ", "x", 6.5] gives 4 and 5. Entries
// that are not a 64-bit integer are dropped, and a list that is absent or not an array counts as
// empty.
QList<qint64> listedAgentIds(const TaskModel &task)
{
    QList<qint64> ids;
    const Json *listed = TaskPluginData::member(task, TaskPluginData::orchestrationSubagentIds);
    if (!listed || !listed->is_array())
        return ids;
    for (const Json &entry : *listed) {
        if (entry.is_number_integer()) {
            ids.append(entry.get<qint64>());
        } else if (entry.is_string()) {
            bool ok = false;
            const qint64 id = QString::fromStdString(entry.get<std::string>()).trimmed().toLongLong(&ok);
            if (ok)
                ids.append(id);
        }
    }
    return ids;
}

} // namespace

QString initialStepText(const QString &initialText)
{
    if (initialText.isEmpty() || initialText.contains(QStringLiteral("++#++"))
        || !initialText.contains(QLatin1Char('\n')))
        return initialText;
    QList<SubPromptStep> steps;
    for (const QString &line : initialText.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            steps.append(SubPromptStep(trimmed));
    }
    // Reached when the text held nothing but line breaks and blanks; one empty step is serialized
    // then.
    if (steps.isEmpty())
        steps.append(SubPromptStep());
    return serializeSubPromptSteps(steps);
}

// A condition counts as soon as it holds an id; whether a task with that id exists is not looked
// up.
bool hasAgents(const TaskModel &task)
{
    return !listedAgentIds(task).isEmpty() || task.runTaskConditionMatch.has_value()
        || task.runTaskConditionNotMatch.has_value();
}

bool isAgent(const TaskModel &task, const QList<TaskModel> &tasks)
{
    if (task.isDependent)
        return true;
    // Without an id no other task can list it or route to it.
    if (!task.id)
        return false;
    const qint64 id = *task.id;
    for (const TaskModel &other : tasks) {
        // A task that refers to itself does not become an agent by that.
        if (other.id == task.id)
            continue;
        if (other.runTaskConditionMatch == id || other.runTaskConditionNotMatch == id
            || listedAgentIds(other).contains(id))
            return true;
    }
    return false;
}

Target findSaveTarget(const QList<TaskModel> &tasks, const QString &name, const WorkflowAccount &account,
    std::optional<qint64> savedHere)
{
    const QString wanted = name.trimmed().toLower();
    Target target;
    // The first owned match decides and the later ones are not looked at. A task of the same name
    // that the account does not own is passed over, so it does not stop a create.
    for (const TaskModel &task : tasks) {
        if (task.name.trimmed().toLower() != wanted
            || !TaskRules::_isTaskOwner(task, account.isAdmin, account.email))
            continue;
        // A match that has no name or no id ends the search with Create and an empty task.
        if (task.name.isEmpty() || !task.id)
            return target;
        target.task = task;
        // Both refusals come before the savedHere test, so a task this dialog saved earlier is
        // still refused once it has agents or is one.
        if (hasAgents(task)) {
            target.action = Target::Action::Refuse;
            target.message
                = QStringLiteral("\"%1\" is a workflow with agents. Saving these steps would replace its "
                                 "agents with a single step; choose another name or edit it in the "
                                 "workflow editor.")
                      .arg(task.name);
        } else if (isAgent(task, tasks)) {
            target.action = Target::Action::Refuse;
            target.message
                = QStringLiteral("\"%1\" is an agent of another workflow. Saving these steps would change "
                                 "that workflow; choose another name or edit it in the workflow editor.")
                      .arg(task.name);
        } else if (savedHere && task.id == savedHere) {
            // Leaves the message empty, as there is nothing to ask.
            target.action = Target::Action::Update;
        } else {
            target.action = Target::Action::ConfirmUpdate;
            target.message
                = QStringLiteral("A workflow named \"%1\" already exists. Replace its steps with these?")
                      .arg(task.name);
        }
        return target;
    }
    return target;
}

TaskModel newWorkflowTask(const QString &name, const QString &stepText)
{
    TaskModel task;
    task.name = name.trimmed();
    task.prompt = stepText.trimmed();
    // Every 15 minutes in cron terms, but the task is created disabled below, so the schedule
    // alone does not start it.
    task.schedule = QStringLiteral("*/15 * * * *");
    task.pluginName = QStringLiteral("ostrel");
    task.outputType = QStringLiteral("email");
    task.emailOnDemand = false;
    task.outputAddExecutionLog = true;
    task.outputZipFiles = true;
    task.status = QStringLiteral("pending");
    task.enabled = false;
    task.executeAfterCreated = false;
    task.isDependent = false;
    return task;
}

} // namespace WorkflowSave
