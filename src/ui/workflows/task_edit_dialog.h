#pragma once

#include "core/app_localizations.h"
#include "ui/workflows/task_edit_section.h"
#include "workflows/task_edit_rules.h"
#include "workflows/task_edit_state.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class DovrelAIApp;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The orchestration editor: one tab per agent and, for the selected agent,
// the Prompts, LLM Override, Routing Mode, Schedule and Output sections; as
// section tabs from 750 pixels of width, as expansion panels below. The
// records live in TaskEditState; each section is a widget of its own that
// follows them (task_edit_*_section.h), the agent tabs too
// (task_edit_agent_tabs.h). This frame holds the header, the workflow's own
// fields and the choice of section or panel; it is built again only when
// the layout or the theme changes or a check has new messages. It closes
// with Accepted after a successful save, Rejected otherwise.
class TaskEditDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int WideFrom = 750;
    static constexpr int PanelAnimationMs = 200;

    // What the editor reads from the application.
    using Services = TaskEditServices;

    TaskEditDialog(Services services, std::optional<TaskModel> task, bool isCopy,
        std::optional<qint64> focusAgentId, QWidget *parent = nullptr);
    ~TaskEditDialog() override;

    // Opens the editor window-modal over parent's window; completes when it
    // closes (or parent goes away): true when it was closed by a successful save.
    static QCoro::Task<bool> openModal(Services services, QWidget *parent, std::optional<TaskModel> task,
        bool isCopy, std::optional<qint64> focusAgentId);
    // The app's services; the skill picker is the caller's to add.
    static Services servicesOf(DovrelAIApp &app);

    TaskEditState &state() { return *m_state; }
    bool isWide() const { return m_wide; }
    int expandedPanelIndex() const { return m_expandedPanel; }
    void setSelectedSection(int index);
    void setExpandedPanel(int index);
    // Narrow layout: brings panel index into the scrolled view.
    void scrollToPanel(int index);
    // Opens or closes a narrow panel over PanelAnimationMs.
    void animatePanel(int index, bool opening);
    void selectAgent(const QString &localKey);

    // The Save button: validates what the layout shows, then saves; closes
    // on success.
    QCoro::Task<> save();
    // The close button and every other request to close: true when closed.
    QCoro::Task<bool> requestClose();
    // The prefill after the first showing (tests call it themselves).
    QCoro::Task<> runPrefill();
    // The message under a field after the last save attempt, empty if none.
    QString fieldError(const QString &field) const { return m_context->errors.value(field); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void reject() override;

private:
    void rebuildBody();
    void followState();
    QWidget *buildBody();
    QWidget *buildWide();
    QWidget *buildNarrow();
    QWidget *buildHeaderBar();
    QWidget *buildAgentTabs();
    QWidget *buildSection(int section);
    void styleSectionTab(QPushButton *tab, bool selected);
    QWidget *workflowNameField();
    QWidget *agentNameField(const QString &label);
    QCheckBox *workflowSwitch(const QString &name, const QString &text, QWidget *parent);
    QCoro::Task<> deleteAgent(QString localKey);

    Services m_services;
    std::unique_ptr<TaskEditState> m_state;
    std::unique_ptr<TaskEditContext> m_context;
    bool m_wide = true;
    int m_selectedSection = 0;
    int m_expandedPanel = 0;
    // What the frame was built for: the theme (text colours follow it) and
    // whether a save was under way (its mark stands for the Save button).
    bool m_builtDark = false;
    bool m_builtSaving = false;
    bool m_prefillStarted = false;
    QVBoxLayout *m_root = nullptr;
    QPointer<QWidget> m_body;
    QPointer<QWidget> m_header;
    QPointer<QLineEdit> m_nameField;
    QPointer<QLineEdit> m_agentNameField;
    QList<QPointer<QCheckBox>> m_switches;
    QList<QPointer<QPushButton>> m_sectionTabs;
    QPointer<QScrollArea> m_sectionScroll;
    QList<QPointer<QLabel>> m_chevrons;
};
