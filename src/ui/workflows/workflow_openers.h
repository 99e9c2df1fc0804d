#pragma once

#include "workflows/task_model.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWidget;

// How the workflow screens open one another. The shell fills these in, so no
// screen includes another screen's header and each can be shown on its own.
// An empty function means that screen is not available; callers say so.
struct WorkflowOpeners {
    // The orchestration editor, window-modal. task empty: a new workflow.
    // isCopy: save as new tasks. focusAgentId: the agent whose tab is
    // selected. Completes when the editor closes: true when something was
    // saved (the caller then reloads its tasks).
    std::function<QCoro::Task<bool>(
        QWidget *parent, std::optional<TaskModel> task, bool isCopy, std::optional<qint64> focusAgentId)>
        editor;
    // The visual builder for the workflow headed by root (a page of the shell).
    std::function<void(QWidget *parent, const TaskModel &root)> builder;
    // The run view following a run of root that has already been started;
    // completes when it closes.
    std::function<QCoro::Task<>(QWidget *parent, const TaskModel &root)> runView;
};
