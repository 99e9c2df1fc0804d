#pragma once

#include "ui/workflows/task_edit_section.h"

// The Schedule section: the cron field of the root agent; a dependent agent
// runs when its predecessor routes to it, so it shows why it has none.
class TaskEditScheduleSection : public TaskEditSection
{
    Q_OBJECT
public:
    explicit TaskEditScheduleSection(TaskEditContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *col, const SubagentState &agent) override;
    TaskEditState::Changes rebuildsOn(const SubagentState &agent) const override;
};
