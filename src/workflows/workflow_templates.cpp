/*
 * Builds the rows of the "Load Workflow" dialog from the task list and narrows them by a search
 * text. Each row's prompt is compiled when the rows are built, so filtering only compares finished
 * texts.
 */
#include "workflows/workflow_templates.h"

#include "workflows/task_rules.h"
#include "workflows/workflow_compile.h"

namespace WorkflowTemplates {

QList<DisplayTemplate> displayTemplates(const QList<TaskModel> &tasks, const WorkflowAccount &account)
{
    QList<DisplayTemplate> rows;
    for (const TaskModel &task : tasks) {
        // Visibility goes by the e-mail alone; being an administrator counts only for owned below.
        if (task.isDependent || !TaskRules::isVisiblePrivate(task, account.email))
            continue;
        DisplayTemplate row;
        row.id = task.id;
        row.name = task.name;
        // Gets the whole task list, not just the visible roots, because the agents' steps come
        // from there.
        row.prompt
            = WorkflowCompiler::_compileWorkflowPrompt(task, tasks, WorkflowCompiler::SkillHeader::Include);
        row.category = kCategory;
        row.owned = TaskRules::_isTaskOwner(task, account.isAdmin, account.email);
        rows.append(row);
    }
    return rows;
}

QList<DisplayTemplate> _getFilteredTemplates(const QList<DisplayTemplate> &rows, const QString &query)
{
    const QString wanted = query.trimmed().toLower();
    if (wanted.isEmpty())
        return rows;
    QList<DisplayTemplate> shown;
    for (const DisplayTemplate &row : rows) {
        // The category is searched too, so "work" matches every row whose category is kCategory.
        if (row.name.toLower().contains(wanted) || row.prompt.toLower().contains(wanted)
            || row.category.toLower().contains(wanted))
            shown.append(row);
    }
    return shown;
}

} // namespace WorkflowTemplates
