#pragma once

#include "records/llm_records.h"
#include "records/mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>

#include <QCoro/QCoroTask>

class ChatEngineHost;
class ChatState;
class ChunkedDownloads;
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

    // What follows a batch of tool calls: nothing (the loop ended), or
    // another model round, which the caller runs; a failure of that round
    // comes back through roundAfterToolsFailed().
    struct Continuation {
        enum class Kind {
            none,
            // After guidance on a call in the wrong format.
            retry,
            // After a call repeated: the round is to end the loop.
            afterRepeatedCall,
            // After the batch's results.
            afterBatch,
        };
        Kind kind = Kind::none;
        quint64 turn = 0;
        QString repeatedTool;
    };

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
    QCoro::Task<Continuation> _handleToolCalls(LLMResponse response, QString assistantMessageId = {});
    // The round after a batch ended well.
    void roundAfterToolsDone(const Continuation &next);
    // The round after a batch failed: says so and ends the loop where the
    // batch decides; true when the failure goes on to the caller.
    bool roundAfterToolsFailed(const Continuation &next, const std::exception_ptr &failure);

private:
    // One batch of tool calls in progress.
    struct ToolRound {
        QString assistantMessageId;
        quint64 turn = 0;
        QSet<QString> answered;
        QList<MCPToolResult> results;
        Continuation next;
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
    void answerRepeatedCall(const QString &name, const QString &callId, bool duplicateId,
        bool duplicateSignature, ToolRound *round);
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
    Continuation continueAfterTools(ToolRound *round);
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

    int m_toolIterationCount = 0;
    int m_parameterValidationRetryCount = 0;
    QSet<QString> m_seenToolCallSignatures;
    QSet<QString> m_seenToolCallIds;
    std::optional<QString> m_lastExecutedToolName;
};
