#pragma once

#include "ui/workflows/workflow_list_state.h"
#include "ui/workflows/workflow_rows.h"

#include <QScrollArea>
#include <QSet>

class QFrame;
class QVBoxLayout;

// The narrow list of workflows: one card per listed workflow with its name,
// status, agents, schedule, runs, owner, cost and buttons; a tap outside the
// buttons opens the details. While it is the list's view it follows the
// list state, and makes again only the cards whose content has changed; it
// hides while there are none.
class WorkflowCards : public QScrollArea
{
    Q_OBJECT
public:
    WorkflowCards(WorkflowListState &state, WorkflowRowActions actions, QWidget *parent = nullptr);

    // Whether the list shows this view; it catches up when it becomes so.
    void setActive(bool active);
    // Makes every card again, whether or not it has changed.
    void rebuild();
    QWidget *host() const { return m_host; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh(WorkflowListState::Changes what);
    // Shows the listed workflows, making only the cards whose content changed.
    void showListed();
    QFrame *makeCard(const WorkflowRows::Shown &shown);

    WorkflowListState &m_state;
    WorkflowRowActions m_actions;
    bool m_active = false;
    QWidget *m_host = nullptr;
    QVBoxLayout *m_layout = nullptr;
    std::shared_ptr<AgentChips::Widths> m_chipWidths = std::make_shared<AgentChips::Widths>();
    // What each card was made from.
    QList<WorkflowRows::Shown> m_shown;
};
