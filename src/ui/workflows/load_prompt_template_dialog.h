#pragma once

#include "records/mcp_models.h"
#include "workflows/workflow_templates.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class MultiStepTaskDialog;
class OrvixService;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The input bar's "Load Workflow" dialog: the workflows of the group, each
// compiled into one step text, searchable; a row can be shown, edited in the
// agent steps dialog or deleted with its whole chain. The chosen workflow
// goes to onLoad; the dialog stays open, the caller closes it.
class LoadPromptTemplateDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int NarrowWidth = 600;

    // prompt, isMultiStep, templateName, isSystemPrompt
    using OnLoad = std::function<void(const QString &, bool, const QString &, bool)>;

    LoadPromptTemplateDialog(OrvixService &orvix, WorkflowAccount account,
        std::function<QList<ToolGroup>()> toolGroups, OnLoad onLoad, QWidget *parent = nullptr);
    ~LoadPromptTemplateDialog() override;

    bool isLoading() const { return m_isLoading; }
    const QList<DisplayTemplate> &templates() const { return m_templates; }
    // The rows the search leaves, in order.
    QList<DisplayTemplate> shownTemplates() const;
    std::optional<qint64> selectedId() const { return m_selectedId; }
    void select(std::optional<qint64> id);
    bool isNarrow() const { return m_narrow; }

    QLineEdit *searchField() const { return m_search; }
    QPushButton *loadButton() const { return m_load; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The row widget of a workflow, and the empty-list text.
    QWidget *rowWidget(qint64 id) const;
    QLabel *emptyLabel() const { return m_empty; }
    // The agent steps dialog opened by a row's edit button, while open.
    MultiStepTaskDialog *stepsDialog() const { return m_steps; }

    // Re-reads the task list and rebuilds the rows; started on construction.
    QCoro::Task<> _loadServerWorkflows();
    // "Load Workflow".
    void _loadTemplate();
    // The row buttons.
    void showPrompt(qint64 id);
    void editTemplate(qint64 id);
    QCoro::Task<> _deleteTemplate(qint64 id);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _buildTemplatesList();
    QWidget *buildRow(const DisplayTemplate &row);
    std::optional<DisplayTemplate> rowById(qint64 id) const;
    void updateLayoutForWidth();

    OrvixService &m_orvix;
    WorkflowAccount m_account;
    std::function<QList<ToolGroup>()> m_toolGroups;
    OnLoad m_onLoad;
    QList<DisplayTemplate> m_templates;
    bool m_isLoading = true;
    std::optional<qint64> m_selectedId;
    bool m_narrow = false;

    QWidget *m_header = nullptr;
    QWidget *m_appBar = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_load = nullptr;
    QPointer<MultiStepTaskDialog> m_steps;
};
