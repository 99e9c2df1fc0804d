#pragma once

#include "records/llm_records.h"
#include "records/mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

class ChatEngineHost;
class ChatState;
class ChunkedDownloads;
class ModelRound;
struct ChatMessage;
struct ChatServiceContext;

// The tool loop: runs the tool calls of one model answer, records each as a
// tool message, and decides whether the turn goes on with another model
// round. Keeps the iterations of the turn and the calls it has seen.
class ToolLoop : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxToolIterations = 5;

    ToolLoop(ChatState &state, const ChatServiceContext &services, ChatEngineHost &host,
        ChunkedDownloads &downloads, QObject *parent = nullptr);

    // The round that follows a batch of results.
    void setModelRound(ModelRound *round) { m_modelRound = round; }

    int toolIterationCount() const { return m_toolIterationCount; }
    int parameterValidationRetryCount() const { return m_parameterValidationRetryCount; }
    const QSet<QString> &seenToolCallSignatures() const { return m_seenToolCallSignatures; }
    const std::optional<QString> &lastExecutedToolName() const { return m_lastExecutedToolName; }

    void resetIterations() { m_toolIterationCount = 0; }
    // The loop ends and frees the engine.
    void stopLoop();
    void forgetSeenCalls();
    // A new turn: no iterations, retries or seen calls.
    void resetTurnCounters();
    // A new step: its own iterations and seen calls.
    void resetStepCounters();

    // assistantMessageId: the message that lists the calls; calls that end up
    // without a tool message are taken off it, so every listed call is answered.
    QCoro::Task<> _handleToolCalls(LLMResponse response, QString assistantMessageId = {});

    // A tool call's argument map as tool messages show it.
    static QString argumentText(const Json &arguments);

private:
    // One batch of tool calls in progress.
    struct ToolRound {
        QString assistantMessageId;
        quint64 turn = 0;
        QSet<QString> answered;
        QList<MCPToolResult> results;
    };
    // Whether the batch goes on with its next call after one call.
    enum class CallOutcome { next, stop };
    // One call as run: the arguments after coercion and the result, or why
    // there is none.
    struct ToolExecution {
        Json converted;
        std::optional<MCPToolResult> raw;
        std::optional<QString> validationError;
        QString failure;
    };
    // Counts the iteration; false when the limit ends the loop.
    bool beginToolRound(const LLMResponse &response, ToolRound *round);
    void answerToolCodeFormat(const LLMResponse &response, ToolRound *round);
    QCoro::Task<CallOutcome> runToolCall(LLMToolCall call, ToolRound *round);
    QCoro::Task<> answerRepeatedCall(
        QString name, QString callId, bool duplicateId, bool duplicateSignature, ToolRound *round);
    std::optional<MCPTool> findTool(const QString &name) const;
    void answerMissingTool(const QString &name, const QString &callId, ToolRound *round);
    // Never throws: a failure is in the record.
    QCoro::Task<ToolExecution> executeToolCall(QString name, Json arguments, MCPTool tool);
    void answerFailedCall(const LLMToolCall &call, const QString &name, const QString &callId,
        const ToolExecution &run, ToolRound *round);
    CallOutcome recordToolOutput(const LLMToolCall &call, const QString &name, const QString &callId,
        const ToolExecution &run, ToolRound *round);
    void cancelForOversizedOutput(const QString &name, qint64 size, int limit, ToolRound *round);
    // After the batch: the next model round, or the end of the loop.
    QCoro::Task<> continueAfterTools(ToolRound *round);
    void addToolMessage(ChatMessage message, QSet<QString> *answered);
    void keepAnsweredCalls(const QString &assistantMessageId, const QSet<QString> &answered);
    void endLoopOnFailure();
    // After a batch of tool calls: ends the loop when a call failed or the
    // step stops after its tool; true when the loop ends.
    bool loopEndsAfterBatch(const QList<MCPToolResult> &results);
    int maxToolOutputChars() const;

    ChatState &m_state;
    const ChatServiceContext &m_services;
    ChatEngineHost &m_host;
    ChunkedDownloads &m_downloads;
    ModelRound *m_modelRound = nullptr;

    int m_toolIterationCount = 0;
    int m_parameterValidationRetryCount = 0;
    QSet<QString> m_seenToolCallSignatures;
    QSet<QString> m_seenToolCallIds;
    std::optional<QString> m_lastExecutedToolName;
};
