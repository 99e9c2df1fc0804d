#pragma once

#include "records/chat_message.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>

class LLMService;

// What the engine is busy with. The screens accept a new message only at none.
enum class ProcessingType { none, llm, mcp, toolPreselection };

// How a step of a multi-step prompt narrows the model rounds of its turn.
struct StepScope {
    bool multiStepMode = false;
    // Exactly these tools are offered; none: the usual selection.
    std::optional<QList<MCPTool>> tools;
    // The step's messages start here; none: the whole history.
    std::optional<int> contextStart;
    bool stopAfterTool = false;

    bool operator==(const StepScope &) const = default;
};

// The conversation as the engine keeps it: the message list with its
// streaming placeholder, the stored system and corrective prompts, the usage
// counted so far, and which turn owns the engine. Every setter ends in one
// changed() when it changed something, and never otherwise; the list is
// published on messagesChanged. Only the unpublished list changes and the
// prompt marks are silent: the screens keep what they show until the next
// change.
//
// Every turn gets an identity. A stop retires the running turn: whatever its
// model request or tool call returns afterwards is dropped, and a late result
// can never reach a newer turn.
class ChatState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Makes the changes made while it lives one change: changed() goes out
    // once, when the outermost batch ends, and only if something changed.
    // It may live across an await; it outlives the state harmlessly.
    class Batch
    {
    public:
        explicit Batch(ChatState &state);
        ~Batch();
        Q_DISABLE_COPY_MOVE(Batch)

    private:
        QPointer<ChatState> m_state;
    };

    static QString newId();
    // "Exception: " and the failure's message.
    static QString exceptionText(const std::exception_ptr &failure);

    // ---- Messages
    const QList<ChatMessage> &messages() const { return m_messages; }
    qsizetype indexOfMessage(const QString &id) const;
    // The only way messages are added: an assistant or system message takes
    // the streaming placeholder's place.
    void addMessage(ChatMessage message);
    // Joins the history without a publication.
    void appendUnpublished(ChatMessage message);
    // Replaces the whole list and publishes it.
    void replaceMessages(QList<ChatMessage> messages);
    // Empties the list, unpublished, and forgets the placeholder.
    void clearMessages();
    // Puts a finished message in place of the one at index.
    void commitMessage(qsizetype index, ChatMessage message);
    // Changes the message at index without announcing it as added.
    void updateMessage(qsizetype index, ChatMessage message);

    // ---- The streamed answer
    const std::optional<QString> &streamingMessageId() const { return m_streamingMessageId; }
    // The empty assistant message that the streamed answer fills.
    QString addPlaceholder();
    // Grows the message in place: a chunk costs what the chunk is long, not
    // what the answer is long so far.
    void appendToMessage(const QString &id, const QString &piece);
    // The message no longer waits for a stream.
    void releasePlaceholder(const QString &id);
    void removeMessage(const QString &id);

    // ---- System messages that are sent to the model: the corrective
    // prompts; and the stored system prompts, which open a step's context.
    void markSystemPrompt(const QString &id) { m_systemPromptIds.insert(id); }
    void markCorrectivePrompt(const QString &id) { m_correctivePromptIds.insert(id); }
    bool isCorrectivePrompt(const ChatMessage &message) const;
    bool isStoredSystemPrompt(const ChatMessage &message) const;

    // ---- Usage
    qint64 cumulativeTokens() const { return m_cumulativeTokens; }
    double cumulativeCostUsd() const { return m_cumulativeCostUsd; }
    std::optional<double> lastRequestCostUsd() const { return m_lastRequestCostUsd; }
    // Counts a request's tokens and, when the model's price is known, its cost.
    void accountUsage(const LLMUsage &usage, LLMService *llm);
    // The session totals start again; the last request's cost stays.
    void clearUsageTotals();
    void resetUsage();

    bool isConversationPrimed() const { return m_isConversationPrimed; }
    void setConversationPrimed(bool primed);

    // ---- Processing and the running turn
    ProcessingType processingType() const { return m_processingType; }
    QString processingStatus() const { return m_processingStatus; }
    bool isBusy() const { return m_processingType != ProcessingType::none; }
    void setProcessingStatus(ProcessingType type, const QString &status);
    void setProcessingType(ProcessingType type);
    quint64 turnId() const { return m_turnId; }
    bool cancelRequested() const { return m_cancelRequested; }
    void requestCancel();
    // Retires the running turn and starts a new one busy with the given work;
    // returns the new turn's identity.
    quint64 startTurn(ProcessingType type);
    // The turn can still add messages and call tools.
    bool turnAlive(quint64 turn) const { return turn == m_turnId && !m_cancelRequested; }
    // No newer turn has started: the turn may still free the engine.
    bool turnCurrent(quint64 turn) const { return turn == m_turnId; }

    const StepScope &steps() const { return m_steps; }
    void setSteps(StepScope steps);
    // Leaves multi-step mode and drops its step tools and context.
    void clearSteps() { setSteps(StepScope {}); }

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

    void publishMessages() { Q_EMIT messagesChanged(m_messages); }
    void reportTurnFailure(const QString &text) { Q_EMIT turnFailed(text); }

Q_SIGNALS:
    void changed();
    void messagesChanged(const QList<ChatMessage> &messages);
    void messageAdded(const ChatMessage &message);
    void messageUpdated(qsizetype index, const ChatMessage &message);
    void turnFailed(const QString &text);

private:
    // changed(), or within a batch, a note that the batch changed something.
    void notify();

    QList<ChatMessage> m_messages;
    std::optional<QString> m_streamingMessageId;
    QSet<QString> m_correctivePromptIds;
    QSet<QString> m_systemPromptIds;
    qint64 m_cumulativeTokens = 0;
    double m_cumulativeCostUsd = 0.0;
    std::optional<double> m_lastRequestCostUsd;
    bool m_isConversationPrimed = false;
    ProcessingType m_processingType = ProcessingType::none;
    QString m_processingStatus;
    quint64 m_turnId = 0;
    bool m_cancelRequested = false;
    StepScope m_steps;
    int m_batchDepth = 0;
    bool m_changedInBatch = false;
};
