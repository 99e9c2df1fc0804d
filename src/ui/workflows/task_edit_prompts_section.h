#pragma once

#include "ui/workflows/task_edit_section.h"

class TextController;

// The Prompts section: the agent's prompt as a list of steps, and the one
// skill it may carry (attached through the skill picker, removed here). The
// steps offer the tools of the moment: a change of the tool servers builds
// it again.
class TaskEditPromptsSection : public TaskEditSection
{
    Q_OBJECT
public:
    explicit TaskEditPromptsSection(TaskEditContext &context, QWidget *parent = nullptr);

    QCoro::Task<> attachSkill();

protected:
    void build(QVBoxLayout *col, const SubagentState &agent) override;
    TaskEditState::Changes rebuildsOn(const SubagentState &agent) const override;
};
