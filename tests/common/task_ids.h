#pragma once

#include "workflows/task_model.h"

#include <QList>

// The tasks' ids in order, -1 for a task without one.
inline QList<qint64> idsOf(const QList<TaskModel> &tasks)
{
    QList<qint64> ids;
    for (const TaskModel &t : tasks)
        ids.append(t.id.value_or(-1));
    return ids;
}
