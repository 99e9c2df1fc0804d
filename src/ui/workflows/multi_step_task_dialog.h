#pragma once

#include "records/mcp_models.h"
#include "workflows/workflow_save.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class OrvixService;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;
class SubPromptListEditor;
class TextController;

// The "Agent steps" dialog: edits a multi-step prompt as step rows, hands the
// edited text to onApply, and can store it on the task server as a
// single-task workflow. It does not close itself on Apply or Cancel; the
// caller closes it in its callback.
class MultiStepTaskDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int NarrowWidth = 600;

    struct Args {
        QString initialText;
        std::optional<QString> initialName;
        std::function<void(const QString &)> onApply;
        std::function<void()> onCancel;
    };
    // toolGroups: read each time the body is built; empty when unavailable.
    MultiStepTaskDialog(OrvixService &orvix, WorkflowAccount account,
        std::function<QList<ToolGroup>()> toolGroups, Args args, QWidget *parent = nullptr);
    ~MultiStepTaskDialog() override;

    QString stepText() const;
    bool isSaving() const { return m_isSaving; }
    bool isNarrow() const { return m_narrow; }

    QLineEdit *nameField() const { return m_name; }
    QToolButton *saveButton() const { return m_saveButton; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *infoLabel() const { return m_info; }
    SubPromptListEditor *editor() const { return m_editor; }
    TextController *promptController() const { return m_prompt; }

    void _applyTask();
    // The save button's work; the task ends when the save has.
    QCoro::Task<> _saveAsWorkflow();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader(QWidget *body);
    void addNameRow(QVBoxLayout *column, QWidget *body);
    void setSaving(bool saving);
    void updateLayoutForWidth();

    OrvixService &m_orvix;
    WorkflowAccount m_account;
    Args m_args;
    TextController *m_prompt = nullptr;
    bool m_isSaving = false;
    bool m_narrow = false;
    // The task the last save here wrote: saving again updates it quietly.
    std::optional<qint64> m_savedId;

    QWidget *m_header = nullptr;
    QWidget *m_appBar = nullptr;
    QLineEdit *m_name = nullptr;
    QToolButton *m_saveButton = nullptr;
    QProgressBar *m_saveBusy = nullptr;
    QLabel *m_info = nullptr;
    SubPromptListEditor *m_editor = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_apply = nullptr;
};
