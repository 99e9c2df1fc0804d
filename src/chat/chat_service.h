#pragma once

#include "records/agent_skill.h"
#include "records/chat_message.h"
#include "records/download_progress.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"
#include "chat/chat_service_context.h"
#include "llm/llm_provider.h"
#include "core/json.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class FileDownloadService;
class QTimer;
class SubPromptStep;
class ToolRouter;
class ToolSelection;

// What the engine is busy with. The screens accept a new message only at none.
enum class ProcessingType { none, llm, mcp, toolPreselection };

// The chat engine: owns the conversation, runs a chat turn from the user's
// message through model rounds and tool calls to the final answer, primes the
// conversation with a system message and resets it on request. Emits changed()
// after every change of its visible state and publishes every new version of
// the message list on messagesChanged.
//
// Every turn gets an identity. A stop retires the running turn: whatever its
// model request or tool call returns afterwards is dropped (its cost is still
// counted), and a late result can never reach a newer turn.
class ChatService : public QObject
{
    Q_OBJECT
public:
    // The engine's delays; tests shorten them.
    struct Delays {
        std::chrono::milliseconds toolsChangedDebounce { 1000 };
        std::chrono::milliseconds providerChangedDebounce { 500 };
        std::chrono::milliseconds unexpectedToolCallRetry { 500 };
    };

    static constexpr int MaxToolIterations = 5;
    static constexpr int MaxUnexpectedToolCallRetries = 2;
    // Longest answer that is read as a bare announcement of a tool call.
    static constexpr int MaxToolAnnouncementChars = 120;
    // Guidance rounds per turn for tool calls written in an unreadable form.
    static constexpr int MaxMalformedToolCallGuidance = 1;
    // Characters of an answer kept after a failed stream that later requests
    // carry (about 8,000 tokens); the rest is left out with a note saying so.
    static constexpr int MaxIncompleteAnswerCharsSent = 32000;

    // Optional arguments of a model round.
    struct RoundOptions {
        // Exactly these tools are offered, without selection; empty: none.
        std::optional<QList<MCPTool>> overrideTools;
        // The context is the system-prompt message and the history from here on.
        std::optional<int> contextStartIndex;
    };

    // A request that the engine answers by calling a tool itself.
    struct DirectAction {
        QString toolName;
        Json arguments = Json::object();
    };

    // No services: an engine that only holds a history (import and export).
    explicit ChatService(QObject *parent = nullptr);
    explicit ChatService(ChatServiceContext context, QObject *parent = nullptr);
    ~ChatService() override;

    const ChatServiceContext &context() const { return m_context; }
    void setDelays(Delays delays) { m_delays = delays; }
    const Delays &delays() const { return m_delays; }

    // ---- State read by the screens
    const QList<ChatMessage> &messages() const { return m_messages; }
    ProcessingType processingType() const { return m_processingType; }
    QString processingStatus() const { return m_processingStatus; }
    bool showToolMessages() const { return m_showToolMessages; }
    bool enableHorizontalScrolling() const { return m_enableHorizontalScrolling; }
    bool autoResetAfterPrompt() const { return m_autoResetAfterPrompt; }
    const std::optional<AgentSkill> &activeSkill() const { return m_activeSkill; }
    bool isConversationPrimed() const { return m_isConversationPrimed; }
    qint64 cumulativeTokens() const { return m_cumulativeTokens; }
    double cumulativeCostUsd() const { return m_cumulativeCostUsd; }
    std::optional<double> lastRequestCostUsd() const { return m_lastRequestCostUsd; }
    const std::optional<QString> &warmupPrompt() const { return m_warmupPrompt; }
    const std::optional<QString> &warmupModel() const { return m_warmupModel; }
    bool pendingSoftReset() const { return m_pendingSoftReset; }
    bool cancelRequested() const { return m_cancelRequested; }
    int toolIterationCount() const { return m_toolIterationCount; }
    int emptyResponseRetryCount() const { return m_emptyResponseRetryCount; }
    int parameterValidationRetryCount() const { return m_parameterValidationRetryCount; }
    const QSet<QString> &seenToolCallSignatures() const { return m_seenToolCallSignatures; }
    const QSet<QString> &seenToolCallIds() const { return m_seenToolCallIds; }
    const std::optional<QString> &streamingMessageId() const { return m_streamingMessageId; }
    const std::optional<QString> &lastExecutedToolName() const { return m_lastExecutedToolName; }
    bool multiStepMode() const { return m_multiStepMode; }
    const std::optional<QList<MCPTool>> &stepTools() const { return m_stepTools; }
    std::optional<int> stepContextStart() const { return m_stepContextStart; }
    bool stepStopAfterTool() const { return m_stepStopAfterTool; }
    quint64 turnId() const { return m_turnId; }

    // Tool selection state (the router is built on first need).
    ToolSelection *toolSelection() const { return m_toolSelection.get(); }
    ToolRouter *toolRouter() const;
    bool isInitializingSemanticFiltering() const;
    QString semanticFilteringStatus() const;
    FileDownloadService *fileDownloadService() const { return m_fileDownloadService.get(); }

    // ---- History
    // The JSON objects of all messages, in history order.
    QList<Json> exportChat() const;
    // Replaces the history with the readable messages of the list; a message
    // that cannot be read is logged and skipped, and the count of skipped ones
    // is returned. When an element is not a JSON object, or when not one of a
    // non-empty list is a message, the import fails (RecordFormatError) before
    // anything changes, so the previous chat stays in place and shown.
    qsizetype importChat(const QList<Json> &items);

    // The only way messages are added: an assistant or system message takes
    // the streaming placeholder's place.
    void _addMessage(ChatMessage message);

    // ---- Lifecycle
    void setProcessingStatus(ProcessingType type, const QString &status);
    void stopProcessing();
    QCoro::Task<> softResetConversation();
    QCoro::Task<> resetConversation();
    QCoro::Task<> clearChat();
    // "totalMessages", "userMessages", "assistantMessages", "toolCalls",
    // "cumulativeTokens", "cumulativeCostUsd", "lastRequestCostUsd" (null when
    // unknown), "availableTools", "mcpConnected", "llmConfigured".
    Json getChatStats() const;
    void setShowToolMessages(bool value);
    QCoro::Task<> setAutoResetAfterPrompt(bool value);
    void setActiveSkill(std::optional<AgentSkill> skill);
    bool _providerSupportsNativeTools(LLMProvider provider) const;
    void dispose();

    // Priming: the system message once tools and a model are available.
    // publish false: the message joins the history without a publication.
    QCoro::Task<> _initializeChat(bool publish = true);
    QCoro::Task<> _loadWarmupPrompt();
    QString _buildSystemPrompt() const;

    // ---- Chat turn
    // Throws "Already processing a message" while busy.
    QCoro::Task<> sendChatMessage(ChatMessage message);
    QCoro::Task<> sendMessage(QString text);
    QCoro::Task<> retryLastRequest();
    QCoro::Task<> _processLLMResponseWithRetry();

    // ---- Model round, tool loop, multi-step prompts
    QCoro::Task<> _processLLMResponse(RoundOptions options = {});
    // assistantMessageId: the message that lists the calls; calls that end up
    // without a tool message are taken off it, so every listed call is answered.
    QCoro::Task<> _handleToolCalls(LLMResponse response, QString assistantMessageId = {});
    QCoro::Task<> _processMultiStepTask(ChatMessage message);

    // ---- Direct tool actions and chunked downloads
    std::optional<DirectAction> _getDirectActionForPrompt(const QString &text) const;
    QCoro::Task<> executeDirectToolCall(Json arguments, QString toolName, QString prompt);
    // The model's summary of a direct action's result, as an assistant message.
    QCoro::Task<> _generateDirectToolFollowUp(
        QString toolName, MCPToolResult result, QString prompt, Json arguments);
    // Never throws: a failure is an error result.
    QCoro::Task<MCPToolResult> _executeChunkedDownload(Json arguments);
    std::optional<DownloadProgress> getDownloadProgress(const QString &messageId) const;

    // The user-facing text of a failed turn, by entry point.
    enum class ErrorColumn { chatMessage, message, multiStep };
    // What a failed model request tells beyond its text: the provider it went
    // to and how many times it was sent again (nothing for other failures).
    struct FailureOrigin {
        LLMProvider provider = LLMProvider::none;
        int retries = 0;
    };
    static FailureOrigin _failureOrigin(const std::exception_ptr &failure);
    static QString _userErrorText(const QString &failureText, ErrorColumn column);
    static QString _userErrorText(
        const QString &failureText, ErrorColumn column, const FailureOrigin &origin);
    // "Exception: " and the failure's message.
    static QString _failureText(const std::exception_ptr &failure);
    // Whether an answer without calls is merely an announcement of one.
    static bool _isBareToolCallAnnouncement(const QString &text);
    // A tool call's argument map as tool messages show it.
    static QString _argumentText(const Json &arguments);

Q_SIGNALS:
    void changed();
    // The whole message list after a published change.
    void messagesChanged(const QList<ChatMessage> &messages);
    // Each message added, or put in the placeholder's place, by _addMessage.
    void messageAdded(const ChatMessage &message);
    // The streamed answer grew: the placeholder at that place in the history
    // now holds the text so far. Only the one row changed, so the whole
    // history is not published for it; a receiver that keeps the message
    // should not keep it longer than it must (the text grows in place).
    void messageUpdated(qsizetype index, const ChatMessage &message);
    // The progress record of one download message changed; only that
    // message needs drawing again.
    void downloadProgressChanged(const QString &messageId);
    // A turn ended in failure; text is the failure as logged. Also for a
    // failure after tool calls, which the engine shows as a message of its own.
    void turnFailed(const QString &text);
    // Subscribed to by the chat screen; this engine emits neither.
    void errorNotification(const QString &text);
    void emptyResponse(const QString &text);
    // At the start of a full reset.
    void conversationReset();

private:
    void notify() { Q_EMIT changed(); }
    void publishMessages() { Q_EMIT messagesChanged(m_messages); }
    qsizetype indexOfMessage(const QString &id) const;
    static QString newId();
    // Retires the running turn and starts a new one busy with the given work;
    // returns the new turn's identity.
    quint64 startTurn(ProcessingType type);
    // Leaves multi-step mode and drops its step tools and context.
    void clearStepState();
    // The turn can still add messages and call tools.
    bool turnAlive(quint64 turn) const { return turn == m_turnId && !m_cancelRequested; }
    // No newer turn has started: the turn may still free the engine.
    bool turnCurrent(quint64 turn) const { return turn == m_turnId; }
    void resetTurnCounters();
    // The tool iterations and the usage counters of a reset conversation.
    void resetConversationCounters();
    QCoro::Task<> endOfTurn(quint64 turn);
    QCoro::Task<> handleTurnFailure(quint64 turn, std::exception_ptr failure, ErrorColumn column);
    // The end of a turn whose round ended with the given failure (or none).
    QCoro::Task<> finishTurn(quint64 turn, std::exception_ptr failure, ErrorColumn column);
    // How a failed turn shows its failure: an assistant message and an error
    // log line; logFirst puts the log line before the message.
    struct FailureNotice {
        QString message;
        QString logLine;
        bool logFirst = false;
    };
    enum class StepState { keep, clear };
    // The end of a turn without a soft reset: the notice while the turn is
    // alive, then the engine is freed unless a newer turn owns it.
    void endTurnWithNotice(quint64 turn, const std::optional<FailureNotice> &notice, StepState steps);

    void _loadPreferences();
    QCoro::Task<> _loadWarmupAndInitialize();
    void _fetchLocationOnStartup();
    void _onMcpToolsChanged();
    void _onLlmProviderChanged();
    QCoro::Task<> primeAfterToolsChanged();
    QCoro::Task<> primeAfterProviderChanged();

    // Model-round helpers.
    QList<MCPTool> allTools() const;
    bool isCorrectivePrompt(const ChatMessage &message) const;
    ChatMessage newSystemPromptMessage();
    void addCorrectivePrompt(const QString &text);
    void onStreamChunk(const QString &placeholderId, const QString &piece);
    void removePlaceholder(const QString &placeholderId);
    // After a failed request: the text that arrived stays as an assistant
    // message, marked incomplete. False when nothing arrived.
    bool keepPartialAnswer(const QString &placeholderId);
    void accountUsage(const LLMUsage &usage);
    // The round's context: a system prompt, then the messages that are sent.
    QList<ChatMessage> roundContext(const RoundOptions &options, bool nativeTools);
    // The empty assistant message that the streamed answer fills.
    QString addAnswerPlaceholder();
    // The model's answer; none when the turn was stopped meanwhile. Rethrows
    // a failed request once the placeholder is settled.
    QCoro::Task<std::optional<LLMResponse>> requestAnswer(QList<ChatMessage> context,
        std::optional<QList<MCPTool>> tools, bool useLlm2, QString placeholderId, quint64 turn);
    QCoro::Task<> triageAnswer(LLMResponse response, QList<ChatMessage> context,
        std::optional<QList<MCPTool>> offered, quint64 turn);
    void reportToolCallAnnouncement(const QString &text);
    QCoro::Task<> handleEmptyAnswer(
        LLMResponse response, QList<ChatMessage> context, std::optional<QList<MCPTool>> offered);
    // Lists the calls on an assistant message and runs the tool loop.
    QCoro::Task<> runAnsweredToolCalls(LLMResponse response, QList<LLMToolCall> calls, quint64 turn);
    void addFinalAnswer(const QString &text);
    // The reply cleaning of an answer, whole or kept after a failure; the
    // text as it came when cleaning leaves nothing.
    QString cleanedAnswer(const QString &text) const;

    // Multi-step helpers.
    QCoro::Task<> runSubPromptSteps(QList<SubPromptStep> steps, quint64 turn);
    std::optional<QList<MCPTool>> stepTools(const SubPromptStep &step) const;
    // Sets the engine up for one step whose messages start at start.
    void enterStep(
        const SubPromptStep &step, const std::optional<QList<MCPTool>> &tools, int n, qsizetype start);
    // True when the step ended in a failure that stops the prompt.
    bool stepFailedHard(int n);
    int maxToolOutputChars() const;

    // Tool-loop helpers.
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

    ChatServiceContext m_context;
    Delays m_delays;
    std::unique_ptr<FileDownloadService> m_fileDownloadService;
    std::unique_ptr<ToolSelection> m_toolSelection;
    std::map<QString, DownloadProgress> m_downloadProgressById;

    QList<ChatMessage> m_messages;
    // System messages that are sent to the model: the corrective prompts; and
    // the stored system prompts, which open a step's context.
    QSet<QString> m_correctivePromptIds;
    QSet<QString> m_systemPromptIds;

    QSet<QString> m_seenToolCallSignatures;
    QSet<QString> m_seenToolCallIds;
    ProcessingType m_processingType = ProcessingType::none;
    QString m_processingStatus;
    bool m_showToolMessages = true;
    bool m_enableHorizontalScrolling = false;
    bool m_autoResetAfterPrompt = false;
    std::optional<QString> m_warmupPrompt;
    std::optional<QString> m_warmupModel;
    std::optional<AgentSkill> m_activeSkill;
    QTimer *m_toolsChangedTimer = nullptr;
    QTimer *m_providerChangedTimer = nullptr;
    bool m_lastConfigured = false;
    bool m_cancelRequested = false;
    int m_emptyResponseRetryCount = 0;
    int m_toolIterationCount = 0;
    int m_parameterValidationRetryCount = 0;
    int m_malformedGuidanceCount = 0;
    bool m_multiStepMode = false;
    std::optional<QList<MCPTool>> m_stepTools;
    std::optional<int> m_stepContextStart;
    bool m_stepStopAfterTool = false;
    qint64 m_cumulativeTokens = 0;
    double m_cumulativeCostUsd = 0.0;
    std::optional<double> m_lastRequestCostUsd;
    std::optional<QString> m_streamingMessageId;
    std::optional<QString> m_lastExecutedToolName;
    bool m_isConversationPrimed = false;
    bool m_pendingSoftReset = false;
    quint64 m_turnId = 0;
    bool m_disposed = false;
};
