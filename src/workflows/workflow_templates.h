#pragma once

#include "workflows/task_model.h"
#include "workflows/workflow_save.h"

#include <QList>
#include <QString>

#include <optional>

// The rows of the "Load Workflow" dialog: every workflow root the account
// sees, compiled into one step text.
struct DisplayTemplate {
    std::optional<qint64> id; // the root task's id; rows are chosen by it
    QString name;
    QString prompt;
    QString category;
    bool owned = false; // the account may delete it

    bool operator==(const DisplayTemplate &) const = default;
};

namespace WorkflowTemplates {

inline const QString kCategory = QStringLiteral("Server Workflows");

// Roots only (dependent agents are inside their root's prompt), other
// accounts' private workflows left out, in list order.
QList<DisplayTemplate> displayTemplates(const QList<TaskModel> &tasks, const WorkflowAccount &account);

// Rows whose name, prompt or category contains the trimmed query, ignoring
// case; all rows for an empty query.
QList<DisplayTemplate> _getFilteredTemplates(const QList<DisplayTemplate> &rows, const QString &query);

} // namespace WorkflowTemplates
