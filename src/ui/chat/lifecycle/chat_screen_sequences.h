#pragma once

#include "workflows/workflow_compile.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class DovrelAIApp;
class LLMService;

// How the post-sign-in model dialog ended.
enum class ModelDialogOutcome { saved, closed, failed };

// The chat screen's behaviour over time, without widgets: the wait for the
// tool servers at start, the month's account cost, the model set-up after
// each sign-in and the welcome after the first Save, the workflow test mode
// and the logout. The screen supplies the views through the hooks.
class ChatScreenSequences : public QObject
{
    Q_OBJECT
public:
    static constexpr int ToolServerPolls = 50;
    static constexpr std::chrono::milliseconds ToolServerPoll { 100 };
    static constexpr std::chrono::milliseconds AfterSignIn { 500 };
    static constexpr std::chrono::milliseconds BeforeModelDialog { 500 };
    static constexpr std::chrono::milliseconds BeforeWelcome { 300 };
    // The model of a workflow under test that names none.
    static constexpr const char *DefaultWorkflowModel = "Qwen/Qwen3.8-Max";

    struct Hooks {
        // A wait on the event loop; tests count virtual time instead.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> delay;
        // Shows the model dialog and tells how it ended.
        std::function<QCoro::Task<ModelDialogOutcome>()> showModelDialog;
        std::function<void()> showWelcome;
        std::function<void(bool)> setFullScreen;
    };

    explicit ChatScreenSequences(DovrelAIApp &app, QObject *parent = nullptr);
    ~ChatScreenSequences() override;

    Hooks hooks;

    bool hasCheckedLLMSetup() const { return m_hasCheckedLLMSetup; }
    bool hasShownWelcome() const { return m_hasShownWelcome; }
    std::optional<double> monthlyAiCost() const;
    const std::optional<WorkflowLoadResult> &workflowTestResult() const { return m_workflowTestResult; }

    // The screen's first frame: tool-server wait, cost, model set-up, then
    // the sign-in listener.
    QCoro::Task<> start();
    QCoro::Task<> _ensureMCPInitialized();
    QCoro::Task<> _loadPalvaneMonthlyCost();
    QCoro::Task<> _checkAndShowLLMSetup();
    void _setupAuthenticationListener();

    // Workflow test mode: enter with a result, leave back to the stored model.
    QCoro::Task<> _applyWorkflowResult(std::optional<WorkflowLoadResult> result);
    QCoro::Task<> leaveWorkflowTest();
    // Connects the workflow's own provider as LLM 1 for this run only.
    static QCoro::Task<> connectWorkflowModel(LLMService *llm, WorkflowLoadResult result);

    // Tool servers down, then the login ended; once started it finishes
    // whatever happens to the dialog that asked for it.
    QCoro::Task<> logout();

Q_SIGNALS:
    void changed();
    // A text for the input bar, without sending; empty clears the request.
    void prefillRequested(const QString &text);

private:
    QCoro::Task<> wait(std::chrono::milliseconds ms);
    QCoro::Task<> afterSignIn();

    DovrelAIApp &m_app;
    bool m_hasCheckedLLMSetup = false;
    bool m_hasShownWelcome = false;
    bool m_wasAuthenticated = false;
    bool m_listening = false;
    std::optional<WorkflowLoadResult> m_workflowTestResult;
};
