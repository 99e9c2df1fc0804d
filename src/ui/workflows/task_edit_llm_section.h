#pragma once

#include "ui/workflows/task_edit_section.h"

class QComboBox;
class QFrame;

// The LLM Override section: where the agent's model comes from (LLM 1,
// LLM 2 or its own), the provider, model, key and address, the price box,
// the advanced parameters, the connection test on the task server and the
// model list of a local server. LLM 1 and LLM 2 are shown as the model
// service holds them, so the section follows the service too.
class TaskEditLLMSection : public TaskEditSection
{
    Q_OBJECT
public:
    explicit TaskEditLLMSection(TaskEditContext &context, QWidget *parent = nullptr);

    QCoro::Task<> testConnection();
    QCoro::Task<> reloadModels();

protected:
    void build(QVBoxLayout *col, const SubagentState &agent) override;
    TaskEditState::Changes rebuildsOn(const SubagentState &agent) const override;

private:
    void addLlmSource(QVBoxLayout *col, const SubagentState &agent);
    QComboBox *providerCombo(const SubagentState &agent, const ShownModel &shown);
    void addModelField(QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown);
    void addKeyAndHost(QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown);
    // A place in the column whose content is made anew when its key
    // changes, hidden while it has none: the price box and the local host
    // warning follow a model or host being typed without a rebuild.
    void addFollowingSlot(QVBoxLayout *col, std::function<QString(const ShownModel &)> key,
        std::function<QFrame *(const ShownModel &, QWidget *)> make);
    QFrame *localHostWarning(const ShownModel &shown, QWidget *parent) const;
    QFrame *priceBox(const ShownModel &shown, QWidget *parent) const;
    void addConnectionTest(QVBoxLayout *col);
    QWidget *buildAdvancedFields(const SubagentState &agent, const ShownModel &shown);
};
