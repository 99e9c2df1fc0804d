#pragma once

#include "llm/generation_request.h"
#include "records/chat_message.h"
#include "records/llm_records.h"
#include "core/json.h"
#include "core/secret_mask.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>

// The request and stream forms of the local-model server's chat API, apart
// from the connection so that they can be checked on their own.
namespace OllamaGeneration {

// The conversation as chat messages; attachments are not sent. An assistant
// turn that led to tool messages carries the calls those results answer.
Json convertMessages(const QList<ChatMessage> &messages);

// The tool name a tool message answers: its recorded name, else the name
// after "Called tool:" in its text, else "tool".
QString toolNameOf(const ChatMessage &message);

// What the lines of one streamed reply add up to; the answer's text is masked
// as it joins (a key split between two lines is found whole).
struct StreamState {
    MaskedJoin join { SecretMask() };
    QString answer;
    Json nativeCalls = Json::array(); // the "tool_calls" entries as sent
    int promptTokens = 0;
    int completionTokens = 0;
    QString finishReason = QStringLiteral("stop");
};

// Takes one decoded line: text to the answer (and to onText), tool calls
// collected when collectCalls, counts from the final "done" line.
void readLine(const Json &line, StreamState &state, bool collectCalls,
    const std::function<void(const QString &)> &onText);
// The text held back at the end of the stream, to the answer and to onText.
void finishText(StreamState &state, const std::function<void(const QString &)> &onText);

// Whether a failed request was refused for its tool declarations, by the
// server's status and error field.
bool refusedTools(const std::exception_ptr &failure);

// The collected native calls that name a function, without ids.
QList<LLMToolCall> toolCallsOf(const Json &nativeCalls);

// One streamed request on the snapshot's connection to the local-model server.
QCoro::Task<LLMResponse> _generateWithOllama(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);

} // namespace OllamaGeneration
