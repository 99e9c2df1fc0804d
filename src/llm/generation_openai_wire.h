#pragma once

// Reading, writing and sending the OpenAI chat-completions wire format, shared by the
// OpenAI path and the path of compatible servers and Mistral.

#include "llm/generation_request.h"
#include "records/chat_message.h"
#include "records/llm_records.h"
#include "llm/openai_client.h"
#include "llm/tool_call_extraction.h"
#include "core/json.h"
#include "core/secret_mask.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

namespace OpenAIWire {

// Whose log lines the conversion writes.
enum class Dialect { OpenAI, Compatible };

// The conversation as chat-completions messages. Tool messages carry the id
// of the call they answer and the text a model may see of the result.
Json convertMessages(const QList<ChatMessage> &messages, Dialect dialect);

// Whether a failed request may have been refused for its tool declarations:
// an answer of HTTP 4xx that is not about the key, the model, the deadline,
// a conflict or the rate. Only such a request is sent again without tools.
bool mayBeRefusedTools(const std::exception_ptr &failure);

// Tokens of a text at one token per four characters (UTF-16 units), rounded up.
int estimateTokens(const QString &text);
// Usage of a streamed answer the server gave no counts for.
LLMUsage estimatedUsage(const QList<ChatMessage> &messages, const QString &content);

// The arguments text of a call as a JSON object; throws with the reason.
Json parseArguments(const QString &text);

// Reads the events of one streamed reply: text fragments go to the callback
// as they are read, masked as they join (a key split between two events is
// found whole); tool-call fragments are joined per index, and masked once
// whole. finish() hands on the text held back at the end.
class StreamReader
{
public:
    StreamReader(std::function<void(const QString &)> onChunk, bool readToolCalls,
        const SecretMask &mask = SecretMask());

    void onEvent(const Json &event);
    void finish();

    const QString &content() const { return m_content; }
    const QString &finishReason() const { return m_finishReason; }
    int entryCount() const { return int(m_entries.size()); }
    // The joined calls in the order their index first appeared; calls without
    // a name or with unreadable arguments are dropped (the latter logged).
    QList<LLMToolCall> toolCalls() const;

private:
    struct Entry {
        QString id;
        QString name;
        QString arguments;
    };
    Entry &entryFor(int index);

    void append(const QString &shown);

    std::function<void(const QString &)> m_onChunk;
    bool m_readToolCalls;
    SecretMask m_mask;
    MaskedJoin m_join;
    QString m_content;
    QString m_finishReason = QStringLiteral("stop");
    std::vector<std::pair<int, Entry>> m_entries;
    std::unordered_map<int, std::size_t> m_positionOf; // index -> place in m_entries
};

// The answer of a finished stream read with tool calls: the joined native
// calls, or the calls to be read from the text when the stream had none;
// usage estimated. Logs the stream's end under the provider's label.
ToolCallExtraction::PendingAnswer streamedReply(
    const StreamReader &reader, const QList<ChatMessage> &messages, const QString &label);

// One whole chat-completions reply. With readToolCalls the message's native
// calls are taken and the text is to be searched only when there are none;
// without it the text is always to be searched. apiName names the API in
// logs. Throws when the reply has no choices.
ToolCallExtraction::PendingAnswer readReply(const Json &reply, bool readToolCalls, const QString &apiName);

// One chat-completions request with readToolCalls: streamed when onChunk is
// set (its text handed on as it arrives), else read whole. label names the
// provider in logs ("<label> provider") and the API ("<label> API").
QCoro::Task<LLMResponse> complete(OpenAIClient *client, Json body,
    std::function<void(const QString &)> onChunk, QList<ChatMessage> messages, QString label);

// One request on the snapshot's connection to OpenAI's API.
QCoro::Task<LLMResponse> _generateWithOpenAI(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);
// One request on the snapshot's connection to a compatible server or Mistral,
// asked for openAICompatibleModel when set.
QCoro::Task<LLMResponse> _generateWithOpenAICompatible(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);

} // namespace OpenAIWire
