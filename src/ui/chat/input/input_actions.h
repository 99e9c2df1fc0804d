#pragma once

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include "ui/widgets/screen_openers.h"

class ChatService;
class LLMService;
class QAction;
class QLabel;
class QProgressBar;
class QVariantAnimation;

// Shows which model answers (LLM 1 or LLM 2) and swaps between them when the
// second configuration is complete. Hidden while no model is configured.
class ModelChip : public QToolButton
{
    Q_OBJECT
public:
    explicit ModelChip(LLMService &llm, QWidget *parent = nullptr);
    static constexpr int ColourAnimationMs = 200;
    // Under the send button the chip is at most this wide (room for a
    // model name such as gemini-2.5-flash with the swap icon); a longer
    // label is cut.
    static constexpr int NarrowColumnWidth = 240;

    QString label() const { return m_label; }
    // Whether a tap swaps between LLM 1 and LLM 2 (the swap icon is shown).
    bool swaps() const { return m_swaps; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void onClicked();
    QColor groundOf(bool llm2) const;

    LLMService &m_llm;
    QVariantAnimation *m_colour = nullptr;
    QColor m_ground;
    QString m_label;
    bool m_swaps = false;
    std::optional<bool> m_showsLlm2;
};

// The chat's active skill: its name, a tap shows its instructions, the
// cross removes it from the chat. Hidden while no skill is active.
class ActiveSkillChip : public QFrame
{
    Q_OBJECT
public:
    explicit ActiveSkillChip(ChatService &chat, QWidget *parent = nullptr);
    QString skillName() const;

Q_SIGNALS:
    void showSkillText();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refresh();

    ChatService &m_chat;
    QLabel *m_name = nullptr;
};

// The input bar's action controls: the skill picker, decompose, and loading
// and saving the editor text as a workflow, with the active-skill chip at
// the end. The bar's editor is reached through the two functions given.
class InputActionsBar : public QWidget
{
    Q_OBJECT
public:
    struct Editor {
        std::function<QString()> text;
        std::function<void(const QString &)> setText;
    };

    InputActionsBar(ChatService &chat, LLMService &llm, Editor editor, QWidget *parent = nullptr);

    // The dialogs of "Load workflow" and "Save as workflow". Without them
    // both entries say the task server is missing.
    struct Workflows {
        std::function<QDialog *(QWidget *parent, ScreenOpeners::OnWorkflowLoad onLoad)> loadDialog;
        std::function<QDialog *(QWidget *parent, ScreenOpeners::SaveWorkflow args)> saveDialog;
    };
    void setWorkflows(Workflows workflows) { m_workflows = std::move(workflows); }
    // The skills list as a picker; empty: no skills here.
    void setSkillPicker(std::function<QCoro::Task<std::optional<SkillDef>>(QWidget *parent)> picker)
    {
        m_pickSkill = std::move(picker);
    }

    // enabled: the bar takes input; editorEnabled: besides, no status text.
    void setInputState(bool enabled, bool editorEnabled);
    // Call when the editor's text changed.
    void editorTextChanged();

    bool isDecomposing() const { return m_isDecomposing; }
    std::optional<QString> loadedWorkflowName() const { return m_loadedWorkflowName; }
    void setLoadedWorkflowName(std::optional<QString> name);
    ActiveSkillChip *skillChip() const { return m_skillChip; }

    // The entries this bar adds to the compact layout's "More actions" sheet,
    // in order: "Stop processing" (while the engine is busy), "Decompose
    // into sub-tasks", "Load workflow", "Save as workflow". Owned by parent.
    QList<QAction *> moreActions(QObject *parent);
    // The skills button of the compact toolbar: opens the picker like the
    // bar's own and is enabled with it. Made once, owned by parent.
    QToolButton *makeCompactSkillsButton(QWidget *parent);

public Q_SLOTS:
    void showSkillsPicker();
    void decomposePrompt();
    void showLoadWorkflowDialog();
    void showSaveWorkflowDialog();

Q_SIGNALS:
    void showSkillText();
    // A workflow's prompt was put into the editor under this name.
    void workflowLoaded(const QString &name);

private:
    QCoro::Task<> runPicker();
    QCoro::Task<> runDecompose(QString text);
    void refresh();
    bool hasText() const;

    ChatService &m_chat;
    LLMService &m_llm;
    Editor m_editor;
    bool m_enabled = true;
    bool m_editorEnabled = true;
    bool m_isDecomposing = false;
    std::optional<QString> m_loadedWorkflowName;
    Workflows m_workflows;
    std::function<QCoro::Task<std::optional<SkillDef>>(QWidget *parent)> m_pickSkill;

    QToolButton *m_skills = nullptr;
    QPointer<QToolButton> m_compactSkills;
    QToolButton *m_decompose = nullptr;
    QProgressBar *m_decomposeRing = nullptr;
    QToolButton *m_load = nullptr;
    QToolButton *m_save = nullptr;
    ActiveSkillChip *m_skillChip = nullptr;
};
