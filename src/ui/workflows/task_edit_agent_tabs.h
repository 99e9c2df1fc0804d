#pragma once

#include "workflows/task_edit_state.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

// The strip of agent tabs over the editor's sections: one tab per agent
// (the selected one marked), a delete button on every agent but the root,
// and the button that adds an agent. Built again when the agents or the
// selection change; a renamed agent's tab only takes the new text.
class TaskEditAgentTabs : public QWidget
{
    Q_OBJECT
public:
    explicit TaskEditAgentTabs(TaskEditState &state, QWidget *parent = nullptr);

Q_SIGNALS:
    // The delete button of an agent: the editor asks before removing it.
    void deleteRequested(const QString &localKey);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void refresh(TaskEditState::Changes what);

    TaskEditState &m_state;
    QList<QPointer<QLabel>> m_labels;
};
