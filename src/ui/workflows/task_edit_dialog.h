#pragma once

#include "core/app_localizations.h"
#include "records/mcp_models.h"
#include "records/skill_def.h"
#include "workflows/task_edit_rules.h"
#include "workflows/task_edit_state.h"

#include <QDialog>

class QFrame;

class QComboBox;
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class DovrelAIApp;
class LLMService;
class MultiMCPManager;
class OrvixService;
class QScrollArea;
class QVBoxLayout;
class TextController;

// The orchestration editor: one tab per agent and, for the selected agent,
// the Prompts, LLM Override, Routing Mode, Schedule and Output sections; as
// section tabs from 750 pixels of width, as expansion panels below. The
// records live in TaskEditState; this screen only shows and edits them. It
// closes with Accepted after a successful save, Rejected otherwise.
class TaskEditDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int WideFrom = 750;
    static constexpr int PanelAnimationMs = 200;

    // What the editor reads from the application.
    struct Services {
        OrvixService *orvix = nullptr;
        LLMService *llm = nullptr;
        TaskEditAccount account;
        std::function<QList<ToolGroup>()> toolGroups = [] { return QList<ToolGroup>(); };
        // When given, its changes rebuild the step editor's tool choice.
        MultiMCPManager *mcp = nullptr;
        // The skill picker; completes with none when closed without a choice.
        std::function<QCoro::Task<std::optional<SkillDef>>(QWidget *)> pickSkill;
        // The interface language when the editor was opened.
        QLocale locale = QLocale(QLocale::English);
    };

    TaskEditDialog(Services services, std::optional<TaskModel> task, bool isCopy,
        std::optional<qint64> focusAgentId, QWidget *parent = nullptr);
    ~TaskEditDialog() override;

    // Opens the editor window-modal over parent's window; completes when it
    // closes (or parent goes away): true when it was closed by a successful save.
    static QCoro::Task<bool> openModal(Services services, QWidget *parent, std::optional<TaskModel> task,
        bool isCopy, std::optional<int> focusAgentId);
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
    void selectAgent(int index);

    // The Save button: validates what the layout shows, then saves; closes
    // on success.
    QCoro::Task<> save();
    // The close button and every other request to close: true when closed.
    QCoro::Task<bool> requestClose();
    // The prefill after the first showing (tests call it themselves).
    QCoro::Task<> runPrefill();
    // The message under a field after the last save attempt, empty if none.
    QString fieldError(const QString &field) const { return m_errors.value(field); }
    // Rebuilds now instead of on the next turn of the event loop.
    void rebuildNow();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRebuild();
    QWidget *buildBody();
    QWidget *buildWide();
    QWidget *buildNarrow();
    QWidget *buildHeaderBar();
    QWidget *buildAgentTabs();
    QWidget *buildSection(int section);
    QWidget *buildPromptsSection(SubagentState &agent);
    QWidget *buildLlmSection(SubagentState &agent);
    void addLlmSource(
        QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown, QWidget *section);
    QComboBox *providerCombo(const SubagentState &agent, const ShownModel &shown, QWidget *section);
    void addModelField(
        QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown, QWidget *section);
    void addKeyAndHost(
        QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown, QWidget *section);
    QFrame *priceBox(const ShownModel &shown, QWidget *section);
    void addConnectionTest(QVBoxLayout *col, QWidget *section);
    QWidget *buildAdvancedFields(SubagentState &agent, const ShownModel &shown);
    QWidget *buildRoutingSection(SubagentState &agent);
    QComboBox *agentTargetCombo(const SubagentState &agent, const QString &objectName,
        const std::optional<QString> &current, std::function<void(std::optional<QString>)> apply);
    void addConditionalBranches(QVBoxLayout *col, const SubagentState &agent, QWidget *section);
    QWidget *buildScheduleSection(SubagentState &agent);
    QWidget *buildOutputSection(SubagentState &agent);
    QWidget *labelled(
        const QString &label, QWidget *field, const QString &errorField = {}, const QString &help = {});
    QWidget *workflowNameField();
    QWidget *agentNameField(const QString &label);
    QWidget *cronField(SubagentState &agent);
    const AppLocalizations &texts() const;
    int selectedIndex() const { return m_state->selectedAgentIndex; }
    QCoro::Task<> deleteAgent(int index);
    QCoro::Task<> attachSkill();
    QCoro::Task<> testConnection();
    QCoro::Task<> reloadModels();
    void updateTabLabels();

    Services m_services;
    std::unique_ptr<TaskEditState> m_state;
    bool m_wide = true;
    int m_selectedSection = 0;
    int m_expandedPanel = 0;
    bool m_rebuildQueued = false;
    // The theme the body was built for: its text colours follow it.
    bool m_builtDark = false;
    QPointer<QDialog> m_heldBy; // a schedule picker holding back a rebuild
    bool m_prefillStarted = false;
    QHash<QString, QString> m_errors;
    QVBoxLayout *m_root = nullptr;
    QPointer<QWidget> m_body;
    QPointer<TextController> m_promptController;
    QList<QPointer<QWidget>> m_tabLabels;
};
