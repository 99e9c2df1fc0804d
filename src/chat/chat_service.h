#pragma once

#include "records/agent_skill.h"
#include "records/chat_message.h"
#include "records/download_progress.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"
#include "chat/chat_service_context.h"
#include "chat/chat_state.h"
#include "chat/model_round.h"
#include "llm/llm_provider.h"
#include "core/json.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class ChunkedDownloads;
class DirectActions;
class FileDownloadService;
class MultiStepRunner;
class QTimer;
class ToolLoop;
class ToolRouter;
class ToolSelection;
class TurnRunner;

// The chat engine as the screens see it: owns the conversation state and the
// parts that work on it (turns, model rounds, the tool loop, multi-step
// prompts, direct actions, chunked downloads) and wires them; primes the
// conversation with a system message, resets it on request and keeps the
// user's chat settings. Emits changed() after every change of its visible
// state and publishes every new version of the message list on
// messagesChanged.
class ChatService : public QObject, private ChatEngineHost
{
    Q_OBJECT
public:
    using Delays = ChatDelays;

    static constexpr int MaxIncompleteAnswerCharsSent = ModelRound::MaxIncompleteAnswerCharsSent;

    // No services: an engine that only holds a history (import and export).
    explicit ChatService(QObject *parent = nullptr);
    explicit ChatService(ChatServiceContext context, QObject *parent = nullptr);
    ~ChatService() override;

    const ChatServiceContext &context() const { return m_context; }
    void setDelays(Delays delays) { m_delays = delays; }
    const Delays &delays() const { return m_delays; }

    // ---- State read by the screens
    const QList<ChatMessage> &messages() const { return m_state->messages(); }
    ProcessingType processingType() const { return m_state->processingType(); }
    QString processingStatus() const { return m_state->processingStatus(); }
    bool showToolMessages() const override { return m_showToolMessages; }
    bool enableHorizontalScrolling() const { return m_enableHorizontalScrolling; }
    bool autoResetAfterPrompt() const override { return m_autoResetAfterPrompt; }
    const std::optional<AgentSkill> &activeSkill() const override { return m_activeSkill; }
    bool isConversationPrimed() const { return m_state->isConversationPrimed(); }
    qint64 cumulativeTokens() const { return m_state->cumulativeTokens(); }
    double cumulativeCostUsd() const { return m_state->cumulativeCostUsd(); }
    std::optional<double> lastRequestCostUsd() const { return m_state->lastRequestCostUsd(); }
    const std::optional<QString> &warmupPrompt() const { return m_warmupPrompt; }
    bool pendingSoftReset() const;
    bool cancelRequested() const { return m_state->cancelRequested(); }
    int toolIterationCount() const;
    int emptyResponseRetryCount() const;
    int parameterValidationRetryCount() const;
    const std::optional<QString> &streamingMessageId() const { return m_state->streamingMessageId(); }
    const std::optional<QString> &lastExecutedToolName() const;
    bool multiStepMode() const { return m_state->steps().multiStepMode; }
    const std::optional<QList<MCPTool>> &stepTools() const { return m_state->steps().tools; }
    quint64 turnId() const { return m_state->turnId(); }

    // Tool selection state (the router is built on first need).
    ToolSelection *toolSelection() const { return m_toolSelection.get(); }
    ToolRouter *toolRouter() const;
    bool isInitializingSemanticFiltering() const;
    QString semanticFilteringStatus() const;
    ChunkedDownloads *chunkedDownloads() const { return m_downloads.get(); }
    FileDownloadService *fileDownloadService() const;

    // ---- History
    // The JSON objects of all messages, in history order.
    QList<Json> exportChat() const;
    // Replaces the history with the readable messages of the list; a message
    // that cannot be read is logged and skipped, and the count of skipped ones
    // is returned. When an element is not a JSON object, or when not one of a
    // non-empty list is a message, the import fails (RecordFormatError) before
    // anything changes, so the previous chat stays in place and shown.
    qsizetype importChat(const QList<Json> &items);

    // ---- Lifecycle
    void setProcessingStatus(ProcessingType type, const QString &status);
    void stopProcessing();
    QCoro::Task<> softResetConversation() override;
    QCoro::Task<> resetConversation();
    QCoro::Task<> clearChat();
    // "totalMessages", "userMessages", "assistantMessages", "toolCalls",
    // "cumulativeTokens", "cumulativeCostUsd", "lastRequestCostUsd" (null when
    // unknown), "availableTools", "mcpConnected", "llmConfigured".
    Json getChatStats() const;
    void setShowToolMessages(bool value);
    QCoro::Task<> setAutoResetAfterPrompt(bool value);
    void setActiveSkill(std::optional<AgentSkill> skill);
    void dispose();

    // Priming: the system message once tools and a model are available.
    // publish false: the message joins the history without a publication.
    QCoro::Task<> _initializeChat(bool publish = true);
    QString _buildSystemPrompt() const override;

    // ---- Chat turn
    // Throws "Already processing a message" while busy.
    QCoro::Task<> sendChatMessage(ChatMessage message);
    QCoro::Task<> sendMessage(QString text);
    QCoro::Task<> retryLastRequest();

    // ---- Direct tool actions and chunked downloads
    QCoro::Task<> executeDirectToolCall(Json arguments, QString toolName, QString prompt);
    std::optional<DownloadProgress> getDownloadProgress(const QString &messageId) const;

Q_SIGNALS:
    void changed();
    // The whole message list after a published change.
    void messagesChanged(const QList<ChatMessage> &messages);
    // Each message added, or put in the placeholder's place.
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
    // At the start of a full reset.
    void conversationReset();

private:
    void notify() { Q_EMIT changed(); }
    // What the parts see of the engine.
    ChatEngineHost &host() { return *this; }
    QList<MCPTool> allTools() const override;
    bool _providerSupportsNativeTools(LLMProvider provider) const override;
    ChatMessage newSystemPromptMessage() override;

    void _loadPreferences();
    QCoro::Task<> _loadWarmupAndInitialize();
    QCoro::Task<> _loadWarmupPrompt();
    void _fetchLocationOnStartup();
    void _onMcpToolsChanged();
    void _onLlmProviderChanged();
    QCoro::Task<> primeAfterToolsChanged();
    QCoro::Task<> primeAfterProviderChanged();
    // Stops a running turn and empties the history, unpublished.
    void dropConversation();
    // The signed-out account's turn: retired without a word, so whatever it
    // brings back is dropped.
    void retireTurnOfEndedAccount();
    // The tool iterations and the usage counters of a reset conversation.
    void resetConversationCounters();

    ChatServiceContext m_context;
    Delays m_delays;
    // The conversation first: the tool selection and the parts hold on to it.
    std::unique_ptr<ChatState> m_state;
    std::unique_ptr<ToolSelection> m_toolSelection;
    std::unique_ptr<ChunkedDownloads> m_downloads;
    std::unique_ptr<ToolLoop> m_toolLoop;
    std::unique_ptr<ModelRound> m_modelRound;
    std::unique_ptr<MultiStepRunner> m_multiStep;
    std::unique_ptr<DirectActions> m_directActions;
    std::unique_ptr<TurnRunner> m_turns;

    bool m_showToolMessages = true;
    bool m_enableHorizontalScrolling = false;
    bool m_autoResetAfterPrompt = false;
    std::optional<QString> m_warmupPrompt;
    std::optional<QString> m_warmupModel;
    std::optional<AgentSkill> m_activeSkill;
    QTimer *m_toolsChangedTimer = nullptr;
    QTimer *m_providerChangedTimer = nullptr;
    bool m_lastConfigured = false;
    bool m_disposed = false;
};
