#pragma once

#include "records/chat_message.h"
#include "records/mcp_models.h"

#include <QList>
#include <QObject>

#include <optional>

#include <QCoro/QCoroTask>

class ChatEngineHost;
class ChatState;
class ModelRound;
class SubPromptStep;
class ToolLoop;

// Multi-step prompts: one user message of several steps, each run as its own
// exchange with the model, handing its answer and tool result to the next.
class MultiStepRunner : public QObject
{
    Q_OBJECT
public:
    MultiStepRunner(ChatState &state, ChatEngineHost &host, ModelRound &modelRound, ToolLoop &toolLoop,
        QObject *parent = nullptr);

    // Throws "Already processing a message" while busy.
    QCoro::Task<> _processMultiStepTask(ChatMessage message);

private:
    QCoro::Task<> runSubPromptSteps(QList<SubPromptStep> steps, quint64 turn);
    std::optional<QList<MCPTool>> stepTools(const SubPromptStep &step) const;
    // Sets the engine up for one step whose messages start at start.
    void enterStep(
        const SubPromptStep &step, const std::optional<QList<MCPTool>> &tools, int n, qsizetype start);
    // True when the step ended in a failure that stops the prompt.
    bool stepFailedHard(int n);

    ChatState &m_state;
    ChatEngineHost &m_host;
    ModelRound &m_modelRound;
    ToolLoop &m_toolLoop;
};
