#pragma once

#include "ui/workflows/workflow_list_state.h"
#include "ui/workflows/workflow_rows.h"

#include <QFrame>
#include <QSet>
#include <QTableWidget>

// The wide list of workflows: one row per listed workflow with its buttons,
// name, agents, schedule, status, switch, last run and owner; a click on
// the name header sorts, a click on a row opens the details. While it is
// the list's view it follows the list state, and makes again only the rows
// whose content has changed.
class WorkflowTable : public QTableWidget
{
    Q_OBJECT
public:
    WorkflowTable(WorkflowListState &state, WorkflowRowActions actions, QWidget *parent = nullptr);

    // Whether the list shows this view; it catches up when it becomes so.
    void setActive(bool active);
    // Makes every row again, whether or not it has changed (the texts'
    // language has).
    void rebuild();
    // Each column as wide as its contents (the name on two lines, Agents
    // and Name at most their set widths); room left in the view puts the
    // name on one line, then the chips side by side; what is still left
    // puts a longer name on one line, and the rest goes to the last column.
    // Again whenever the table's width changes.
    void fitColumns();
    void applyTexts();

protected:
    // The keyboard reaches a row as the mouse does: the arrows pick the row,
    // Enter or Space opens it, and Tab goes through that row's buttons
    // before it leaves the list.
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;

private:
    QList<QWidget *> rowButtons(int row) const;
    // The ring round the row the keys act on, while the focus is on the
    // list or one of that row's buttons.
    void placeRowRing();
    void refresh(WorkflowListState::Changes what);
    // Shows the listed workflows, making only the rows whose content changed.
    void showListed();
    void fillRow(int r, const WorkflowRows::Shown &shown);

    WorkflowListState &m_state;
    WorkflowRowActions m_actions;
    bool m_active = false;
    QFrame *m_rowRing = nullptr;
    std::shared_ptr<AgentChips::Widths> m_chipWidths = std::make_shared<AgentChips::Widths>();
    // What each row was made from.
    QList<WorkflowRows::Shown> m_shown;
};
