#pragma once

#include "llm/generation_request.h"
#include "llm/overload_retry.h"
#include "records/chat_message.h"
#include "records/llm_records.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

// The Gemini request and reply forms of one generation, apart from the
// connection so that they can be checked on their own.
namespace GeminiGeneration {

// The conversation as Gemini contents: system messages travel as user text,
// tool results as user text, and roles alternate where the API needs it.
Json convertContents(const QList<ChatMessage> &messages);

// "stop", "length", "content_filter" or "malformed_function_call".
QString _mapGeminiFinishReason(const std::optional<QString> &apiReason);

// The text parts of all candidates in order (thoughts left out); none when
// the reply has no text.
std::optional<QString> replyText(const Json &reply);
// The function calls of all candidates in order, each with its own id.
QList<LLMToolCall> replyFunctionCalls(const Json &reply);
// The first candidate's finish reason as the API wrote it.
std::optional<QString> firstFinishReason(const Json &reply);
// True when a candidate ended with the API's UNEXPECTED_TOOL_CALL.
bool endedWithUnexpectedToolCall(const Json &reply);

// "gemini-" + name + "-" + milliseconds + "-" + a sequence number: two calls
// of one tool in the same millisecond must not share an id.
QString callId(const QString &name);

// One request on the snapshot's Gemini connection; a whole answer is asked
// again while the API is overloaded.
QCoro::Task<LLMResponse> _generateWithGemini(const OverloadRetry *retry, LLMGenerationSettings settings,
    QList<ChatMessage> messages, LLMGenerationOptions options);

} // namespace GeminiGeneration
