#pragma once

#include "records/agent_skill.h"
#include "records/skill_authoring.h"

#include <QDialog>
#include <QPointer>

#include <optional>

#include <QCoro/QCoroTask>

class LLMService;
class MultiMCPManager;
class QCheckBox;
class QHBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The editor of one agent skill: name, goal, required tools and the skill
// text, which can be typed, imported from a file or written by the model.
// It stores nothing; Save hands the edited skill back.
class SkillWizardDialog : public QDialog
{
    Q_OBJECT
public:
    SkillWizardDialog(LLMService &llmService, MultiMCPManager &mcpManager,
        std::optional<AgentSkill> initialSkill = std::nullopt, QWidget *parent = nullptr);

    // Opens the wizard over parent and completes with the saved skill, or
    // none when it was closed without saving.
    static QCoro::Task<std::optional<AgentSkill>> edit(QWidget *parent, LLMService *llmService,
        MultiMCPManager *mcpManager, std::optional<AgentSkill> initialSkill = std::nullopt);

    std::optional<AgentSkill> result() const { return m_result; }
    const SkillToolChoice &selectedTools() const { return m_selectedTools; }
    bool isGenerating() const { return m_isGenerating; }
    // Every tool name offered, in group order.
    QStringList allToolNames() const;

    // Below this width of the window the wizard fills it.
    static constexpr int CompactBelow = 600;

    void setSelectedTools(SkillToolChoice tools);
    void clearEditor();
    // The skill as the fields hold it now.
    AgentSkill buildCurrentSkill() const;

public Q_SLOTS:
    void generateSkill();
    void importSkillFromFile();
    void save();

private:
    void loadSkill(const AgentSkill &skill);
    void rebuildTools();
    QHBoxLayout *buildTitleRow();
    QFrame *buildToolsChooser(QWidget *column);
    QHBoxLayout *buildBottomRow();
    void refreshToolsHeader();
    void refreshGenerateButton();
    void applyGeometry();
    QCoro::Task<> runGeneration(QString name, QString goal);
    QCoro::Task<> runImport();
    QCoro::Task<> runSave();

    LLMService &m_llm;
    MultiMCPManager &m_mcp;
    std::optional<AgentSkill> m_result;
    SkillToolChoice m_selectedTools;
    bool m_isGenerating = false;

    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_goal = nullptr;
    QPlainTextEdit *m_content = nullptr;
    QToolButton *m_toolsHeader = nullptr;
    QLabel *m_toolsSubtitle = nullptr;
    QWidget *m_toolsBody = nullptr;
    QVBoxLayout *m_toolRows = nullptr;
    QList<QCheckBox *> m_toolBoxes;
    QPushButton *m_generate = nullptr;
    QPushButton *m_import = nullptr;
    QWidget *m_importRowCompact = nullptr;
    QWidget *m_importSlotWide = nullptr;
};
