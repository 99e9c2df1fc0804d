#pragma once

#include "ui/workflows/task_edit_section.h"

// The Output section: what happens with the agent's result (nothing, an
// email, a file, an SFTP upload with its notification), with the fields of
// the chosen kind and the check's messages under them.
class TaskEditOutputSection : public TaskEditSection
{
    Q_OBJECT
public:
    explicit TaskEditOutputSection(TaskEditContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *col, const SubagentState &agent) override;
    TaskEditState::Changes rebuildsOn(const SubagentState &agent) const override;
};
