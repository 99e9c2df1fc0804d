#pragma once

#include "chat/tool_loop.h"
#include "records/chat_message.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

class ChatEngineHost;
class ChatState;
class ToolSelection;
struct ChatServiceContext;

// A model round: one request to the active model with a fresh system prompt,
// a streaming placeholder, cost accounting and the triage of the answer into
// a final answer, tool calls for the tool loop, or a corrective retry.
class ModelRound : public QObject
{
    Q_OBJECT
public:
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

    ModelRound(ChatState &state, const ChatServiceContext &services, ChatEngineHost &host, ToolLoop &toolLoop,
        QObject *parent = nullptr);

    // Built on first need; none for an engine without services.
    void setToolSelection(ToolSelection *selection) { m_toolSelection = selection; }

    int emptyResponseRetryCount() const { return m_emptyResponseRetryCount; }
    // A new turn: no retries or guidance given yet.
    void resetTurnCounters();
    // A new step: guidance may be given again.
    void resetStepCounters() { m_malformedGuidanceCount = 0; }

    QCoro::Task<> _processLLMResponse(RoundOptions options = {});
    // At a stop: the text streamed so far stays on screen as an assistant
    // message marked stopped, which is never sent to the model; nothing when
    // no text has arrived.
    void keepStoppedAnswer();
    // Whether a message is an answer kept at a stop.
    static bool isStoppedAnswer(const ChatMessage &message);
    // Whether the last request failed after text of its answer was shown:
    // asking again would show that text twice.
    bool failedAfterText() const { return m_failedAfterText; }

private:
    // Whether an answer without calls is merely an announcement of one.
    static bool isBareToolCallAnnouncement(const QString &text);
    void addCorrectivePrompt(const QString &text);
    // After a failed request: the text that arrived stays as an assistant
    // message, marked incomplete. False when nothing arrived.
    bool keepPartialAnswer(const QString &placeholderId);
    // The round's context: a system prompt, then the messages that are sent.
    QList<ChatMessage> roundContext(const RoundOptions &options, bool nativeTools);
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
    // The round the tool loop asked for after its batch; its failure goes
    // back to the loop, which says whether it goes on.
    QCoro::Task<> roundAfterTools(ToolLoop::Continuation next);
    void addFinalAnswer(const QString &text);
    // The reply cleaning of a whole answer; the text as it came when cleaning
    // leaves nothing.
    QString cleanedAnswer(const QString &text) const;
    // An assistant message that ends the triage of an answer.
    void addAnswerNotice(const QString &text);

    ChatState &m_state;
    const ChatServiceContext &m_services;
    ChatEngineHost &m_host;
    ToolLoop &m_toolLoop;
    ToolSelection *m_toolSelection = nullptr;

    int m_emptyResponseRetryCount = 0;
    int m_malformedGuidanceCount = 0;
    bool m_failedAfterText = false;
};
