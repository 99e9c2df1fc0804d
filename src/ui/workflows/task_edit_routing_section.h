#pragma once

#include "ui/workflows/task_edit_section.h"

#include <functional>
#include <optional>

class QComboBox;

// The Routing Mode section: where the agent hands its result on. None ends
// the chain, sequential names the next agent, conditional has the model
// judge up to two branches, each a target and a condition.
class TaskEditRoutingSection : public TaskEditSection
{
    Q_OBJECT
public:
    explicit TaskEditRoutingSection(TaskEditContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *col, const SubagentState &agent) override;
    TaskEditState::Changes rebuildsOn(const SubagentState &agent) const override;

private:
    QComboBox *agentTargetCombo(const SubagentState &agent, const QString &objectName,
        const std::optional<QString> &current, std::function<void(std::optional<QString>)> apply);
    void addConditionalBranches(QVBoxLayout *col, const SubagentState &agent);
};
