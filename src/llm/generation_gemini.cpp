/*
 * Turns a conversation into a Gemini request, sends it and reads the reply back into one answer
 * with text, tool calls, usage and finish reason. Messages are first converted to contents with
 * merged roles, then wrapped in a body, and the body goes out either as a whole request with
 * retries or as a stream whose chunks gather in one object. Both ways end in a pending answer that
 * a last step completes. A tool call the API did not expect is raised as a failure with its own
 * code, and that code alone opens the way to a second, tool-less request.
 */
#include "llm/generation_gemini.h"

#include "llm/generation_shared.h"
#include "llm/gemini_client.h"
#include "llm/llm_shared_steps.h"
#include "llm/tool_call_extraction.h"
#include "core/logger.h"
#include "llm/tool_conversion.h"

#include <QDateTime>
#include <QStringList>

#include <exception>

namespace {

// One spelling serves three places: the finish reason looked for in a reply, the code of the
// failure raised for it, and the code looked for when that failure is caught. They must stay equal
// or the fall-back is never reached.
const QString kUnexpectedToolCall = QStringLiteral("UNEXPECTED_TOOL_CALL");

QString roleName(const std::optional<QString> &role) { return role.value_or(QStringLiteral("none")); }

// Decides by prefix, and for PDF by the exact type, whether the bytes travel in the request.
// "image/png" passes and "application/zip" does not; the comparison is case-sensitive.
bool sentInline(const QString &mimeType)
{
    return mimeType.startsWith(QLatin1String("image/")) || mimeType.startsWith(QLatin1String("audio/"))
        || mimeType.startsWith(QLatin1String("video/")) || mimeType.startsWith(QLatin1String("text/"))
        || mimeType == QLatin1String("application/pdf");
}

// The parts that carry a user message's attachments, logged one by one.
void appendAttachmentParts(Json &parts, const ChatMessage &message)
{
    // An absent list and an empty one both leave the parts as they are.
    if (!message.attachments || message.attachments->isEmpty())
        return;
    AppLogger &log = appLogger();
    log.info(QStringLiteral("🔍 Processing %1 attachment(s) for LLM").arg(message.attachments->size()));
    for (const MessageAttachment &attachment : *message.attachments) {
        // Zero stands both for missing bytes and for an empty file; the check on the pointer-like
        // value below tells them apart, so an empty file is still treated as having content.
        const qsizetype byteCount = attachment.bytes ? attachment.bytes->size() : 0;
        log.info(QStringLiteral("   Attachment: ") + attachment.name);
        log.info(QStringLiteral("   Type: ") + valueName(attachment.type));
        log.info(QStringLiteral("   MIME: ") + attachment.mimeType.value_or(QStringLiteral("null")));
        log.info(QStringLiteral("   Has bytes: ")
            + (attachment.bytes ? QStringLiteral("true") : QStringLiteral("false")));
        log.info(QStringLiteral("   Bytes length: %1").arg(byteCount));
        // Without bytes there is nothing to encode, so a note with the file's name takes the
        // attachment's place and the model still learns that a file was meant. The remaining
        // attachments are handled as usual.
        if (!attachment.bytes) {
            log.warning(QStringLiteral("Attachment has no bytes: %1 - adding as text reference")
                            .arg(attachment.name));
            parts.push_back(Json { { "text",
                JsonUtil::toStd(QStringLiteral("\n[Note: File \"%1\" referenced but content not available]")
                                    .arg(attachment.name)) } });
            continue;
        }
        // A missing type becomes the generic binary type, which is not on the inline list, so such
        // a file ends as a text note and not as data.
        const QString mimeType = attachment.mimeType.value_or(QStringLiteral("application/octet-stream"));
        if (sentInline(mimeType)) {
            // JSON cannot hold raw bytes, so they are sent as base64 text, about a third larger
            // than the file.
            parts.push_back(Json { { "inlineData",
                { { "mimeType", JsonUtil::toStd(mimeType) },
                    { "data", attachment.bytes->toBase64().toStdString() } } } });
            log.info(QStringLiteral("Added file attachment to LLM: %1 (%2 bytes, %3)")
                         .arg(attachment.name)
                         .arg(byteCount)
                         .arg(mimeType));
        } else {
            log.warning(
                QStringLiteral("Unsupported file type for Gemini: %1 (%2) - adding as text description")
                    .arg(attachment.name, mimeType));
            parts.push_back(Json { { "text",
                JsonUtil::toStd(
                    QStringLiteral("\n[Note: Attached file \"%1\" (%2) cannot be processed directly. File "
                                   "size: %3 bytes]")
                        .arg(attachment.name, mimeType)
                        .arg(byteCount)) } });
        }
    }
}

Json textPart(const QString &text) { return Json { { "text", JsonUtil::toStd(text) } }; }

// Takes the parts by value and moves them in, so a caller that moves its array avoids a copy of
// large inline data.
Json content(const char *role, Json parts)
{
    return Json { { "role", role }, { "parts", std::move(parts) } };
}

// Characters of every text part: what the API really receives after merging.
qsizetype textCharsOf(const Json &contents)
{
    // The length is taken after conversion to QString, so it counts UTF-16 units and not UTF-8
    // bytes. Inline attachment data has no "text" key and stays out of the sum.
    qsizetype total = 0;
    for (const Json &c : contents) {
        for (const Json &part : c["parts"]) {
            if (part.contains("text"))
                total += QString::fromStdString(part["text"].get<std::string>()).size();
        }
    }
    return total;
}

QStringList toolNames(const std::optional<QList<MCPTool>> &tools)
{
    QStringList names;
    if (tools) {
        for (const MCPTool &tool : *tools)
            names << tool.name;
    }
    return names;
}

// Returns a reference into the reply, or to a shared empty array when the list is missing or of
// another type. Callers can loop without a check, but the reply must outlive the result.
const Json &candidatesOf(const Json &reply)
{
    static const Json none = Json::array();
    if (!reply.is_object())
        return none;
    const auto it = reply.find("candidates");
    return it != reply.end() && it->is_array() ? *it : none;
}

// Follows candidate, "content" and "parts", and gives the shared empty array as soon as one step
// is missing or has the wrong type. The result refers into the candidate, as with candidatesOf.
const Json &partsOf(const Json &candidate)
{
    static const Json none = Json::array();
    if (!candidate.is_object())
        return none;
    const auto c = candidate.find("content");
    if (c == candidate.end() || !c->is_object())
        return none;
    const auto parts = c->find("parts");
    return parts != c->end() && parts->is_array() ? *parts : none;
}

// The reason a prompt was refused before any candidate ("promptFeedback").
std::optional<QString> promptBlockReason(const Json &reply)
{
    if (!reply.is_object())
        return std::nullopt;
    const auto feedback = reply.find("promptFeedback");
    if (feedback == reply.end() || !feedback->is_object())
        return std::nullopt;
    // An empty reason counts as no block. Otherwise the reason itself is dropped for one fixed
    // value, which _mapGeminiFinishReason turns into "content_filter".
    const QString reason = JsonUtil::string(*feedback, "blockReason");
    if (reason.isEmpty())
        return std::nullopt;
    // Any block reason of a prompt is a content block.
    return QStringLiteral("SAFETY");
}

// Gives a default usage when the reply has no metadata object. The flag keeps the log to one entry
// per answer: whole replies log here, while stream chunks and the fall-back pass false.
LLMUsage usageOf(const Json &reply, bool logIt)
{
    LLMUsage usage;
    // The type is tested before the lookup, and again before the iterator is read, so a reply that
    // is no object never has its metadata dereferenced.
    const auto meta = reply.is_object() ? reply.find("usageMetadata") : reply.end();
    if (!reply.is_object() || meta == reply.end() || !meta->is_object()) {
        if (logIt)
            appLogger().warning(
                QStringLiteral("⚠️ Gemini usageMetadata is NULL - this is a Gemini API bug"));
        return usage;
    }
    usage.promptTokens = GenerationShared::count(*meta, "promptTokenCount");
    usage.completionTokens = GenerationShared::count(*meta, "candidatesTokenCount");
    usage.totalTokens = GenerationShared::count(*meta, "totalTokenCount");
    if (logIt)
        appLogger().info(QStringLiteral("📊 Gemini tokens: %1 prompt + %2 completion = %3 total")
                             .arg(usage.promptTokens)
                             .arg(usage.completionTokens)
                             .arg(usage.totalTokens));
    return usage;
}

// The API reports a tool call it did not expect as a finish reason; it is
// raised as a failure so that the tool-less fall-back handles it.
void raiseOnUnexpectedToolCall(const Json &reply)
{
    // The failure carries status 0, because no HTTP error took place, and the reason as its code.
    // isUnexpectedToolCall reads the code, not the message.
    if (GeminiGeneration::endedWithUnexpectedToolCall(reply))
        throw ProviderError(
            QStringLiteral("Gemini finished with ") + kUnexpectedToolCall, 0, kUnexpectedToolCall);
}

// The API's failure for a tool call it did not expect: the finish reason
// raised above, or an error whose status or reason names it. Decided by the
// failure's code, never by its text: a broken stream may quote anything.
bool isUnexpectedToolCall(const std::exception_ptr &failure)
{
    // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be
    // null; the caller asks only after a catch has filled it.
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError &e) {
        // The code may list several names, so it is split and compared entry by entry. "A,
        // UNEXPECTED_TOOL_CALL" matches, while a longer name that merely contains the word does
        // not.
        return e.code().split(QStringLiteral(", ")).contains(kUnexpectedToolCall);
    } catch (...) {
    }
    return false;
}

const QString kApology = QStringLiteral(
    "I encountered a compatibility issue with the tool call system. This is a known problem with the current "
    "Google AI SDK version. Please try your request again - it may work on the second attempt.");

} // namespace

namespace GeminiGeneration {

// Joins neighbouring messages that map to the same role. The messages system, user, assistant,
// tool, user become three contents: user with two parts, model with one, and user with two, the
// tool result and the last message.
Json convertContents(const QList<ChatMessage> &messages)
{
    AppLogger &log = appLogger();
    Json contents = Json::array();
    // Holds the role of the last content, and is empty until the first one is added. A match with
    // it therefore also proves that contents.back() exists.
    std::optional<QString> lastRole;
    for (const ChatMessage &message : messages) {
        if (message.role == ChatRole::tool) {
            log.debug(
                QStringLiteral("Converting tool message to user message. Last role: ") + roleName(lastRole));
            // Shortened before it is placed, so both branches below send the same limited text.
            const QString text = LLMSharedSteps::_truncateLargeToolResults(message);
            // A result after user text, or after another tool result, becomes a further part of
            // that content. A new one here would put two user contents in a row.
            if (lastRole == QLatin1String("user") && !contents.empty()) {
                contents.back()["parts"].push_back(
                    textPart(QStringLiteral("\n\n[genai.Tool Result]:\n") + text));
                log.debug(QStringLiteral("Merged tool result with previous user message"));
            } else {
                contents.push_back(content(
                    "user", Json::array({ textPart(QStringLiteral("[genai.Tool Result]:\n") + text) })));
                log.debug(QStringLiteral("Added tool result as new user message"));
                // Recorded so that a following tool result or user message joins this content.
                lastRole = QStringLiteral("user");
            }
            continue;
        }
        const QString role
            = message.role == ChatRole::assistant ? QStringLiteral("model") : QStringLiteral("user");
        if (role == lastRole) {
            log.debug(QStringLiteral("Detected same role consecutively: %1. Last role: %2")
                          .arg(role, roleName(lastRole)));
            if (role == QLatin1String("user")) {
                // The reference stays valid because the calls below add to this parts array only,
                // never to the outer contents array.
                Json &parts = contents.back()["parts"];
                parts.push_back(textPart(QStringLiteral("\n\n---\n\n") + message.content));
                appendAttachmentParts(parts, message);
                log.debug(QStringLiteral("Merged consecutive user messages"));
                continue;
            }
            // Two model contents cannot simply be merged here as user ones are: a short user
            // content goes between them, giving model, user, model. lastRole needs no change,
            // since the model content follows at once.
            contents.push_back(
                content("user", Json::array({ textPart(QStringLiteral("[Continue with the task]")) })));
            log.debug(QStringLiteral("Added separator user message between model responses"));
        }
        // The message text is the first part even when it is empty, so a content never has an
        // empty parts array.
        Json parts = Json::array({ textPart(message.content) });
        // Attachments go along only with contents in the user role; those on an assistant message
        // are not sent.
        if (role == QLatin1String("user"))
            appendAttachmentParts(parts, message);
        contents.push_back(content(role == QLatin1String("user") ? "user" : "model", std::move(parts)));
        lastRole = role;
    }
    return contents;
}

// Unknown reasons fall through to "stop", as does a missing one, so a new reason from the API
// counts as a normal end until it is added here.
QString _mapGeminiFinishReason(const std::optional<QString> &apiReason)
{
    if (!apiReason)
        return QStringLiteral("stop");
    const QString &r = *apiReason;
    if (r == QLatin1String("MAX_TOKENS"))
        return QStringLiteral("length");
    // These reasons all mean that the answer was withheld or cut for its content, so callers see
    // one value. A blocked prompt arrives here as "SAFETY" too.
    if (r == QLatin1String("SAFETY") || r == QLatin1String("RECITATION") || r == QLatin1String("BLOCKLIST")
        || r == QLatin1String("PROHIBITED_CONTENT") || r == QLatin1String("SPII"))
        return QStringLiteral("content_filter");
    if (r == QLatin1String("MALFORMED_FUNCTION_CALL"))
        return QStringLiteral("malformed_function_call");
    return QStringLiteral("stop");
}

std::optional<QString> replyText(const Json &reply)
{
    // Stays unset until a text part is met, which separates a reply without text from one whose
    // text is empty.
    std::optional<QString> text;
    for (const Json &candidate : candidatesOf(reply)) {
        for (const Json &part : partsOf(candidate)) {
            if (!part.is_object() || !part.contains("text") || !part["text"].is_string())
                continue;
            // Parts flagged as thoughts hold the model's reasoning and must not reach the answer.
            // A missing flag counts as false.
            if (JsonUtil::optionalBool(part, "thought").value_or(false))
                continue;
            // Parts are joined without a separator, because they are pieces of one text: "Hel" and
            // "lo" give "Hello".
            text = text.value_or(QString()) + QString::fromStdString(part["text"].get<std::string>());
        }
    }
    return text;
}

QList<LLMToolCall> replyFunctionCalls(const Json &reply)
{
    QList<LLMToolCall> calls;
    for (const Json &candidate : candidatesOf(reply)) {
        for (const Json &part : partsOf(candidate)) {
            if (!part.is_object() || !part.contains("functionCall") || !part["functionCall"].is_object())
                continue;
            const Json &call = part["functionCall"];
            LLMToolCall toolCall;
            toolCall.name = JsonUtil::string(call, "name");
            const auto args = call.find("args");
            // Missing arguments, or ones that are not an object, become an empty object. The call
            // is kept, so a tool without parameters still runs through.
            toolCall.arguments = args != call.end() && args->is_object() ? *args : Json::object();
            // The id is made here and not read from the reply, so it differs each time the same
            // reply is read.
            toolCall.id = callId(toolCall.name);
            calls << toolCall;
        }
    }
    return calls;
}

// Looks at the first candidate alone, and gives nothing when it has no reason yet, as in the
// middle of a stream. StreamedAnswer relies on that to keep an earlier reason.
std::optional<QString> firstFinishReason(const Json &reply)
{
    const Json &candidates = candidatesOf(reply);
    if (candidates.empty() || !candidates.front().is_object())
        return std::nullopt;
    const auto it = candidates.front().find("finishReason");
    if (it == candidates.front().end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Unlike firstFinishReason this checks each candidate, so the failure is noticed even when the
// first candidate ended normally.
bool endedWithUnexpectedToolCall(const Json &reply)
{
    for (const Json &candidate : candidatesOf(reply)) {
        if (JsonUtil::string(candidate, "finishReason") == kUnexpectedToolCall)
            return true;
    }
    return false;
}

QString callId(const QString &name)
{
    // Static, so the number runs on across requests. Two calls of "read" at millisecond 5000 get
    // "gemini-read-5000-1" and "gemini-read-5000-2" if they are the first two.
    static quint64 sequence = 0;
    return QStringLiteral("gemini-%1-%2-%3")
        .arg(name)
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++sequence);
}

} // namespace GeminiGeneration

namespace {

Json requestBody(Json contents, bool forceNoToolCalls, const std::optional<QList<MCPTool>> &tools,
    int maxTokens, double temperature)
{
    AppLogger &log = appLogger();
    Json body = GenerationShared::requestObject();
    body["contents"] = std::move(contents);
    // The ban on calls wins over the tool list: with it set, no declarations are sent even when
    // tools are given. An empty list adds no "tools" key at all.
    if (forceNoToolCalls) {
        body["toolConfig"] = Json { { "functionCallingConfig", { { "mode", "NONE" } } } };
        log.info(QStringLiteral("🔒 forceNoToolCalls=true: using genai.FunctionCallingMode.none for Gemini"));
    } else if (tools && !tools->isEmpty()) {
        body["tools"] = ToolConversion::toGeminiFunctions(*tools);
        log.info(QStringLiteral("🔧 Sending %1 native function declarations to Gemini").arg(tools->size()));
    }
    // The same threshold is set for each of the four categories, so the result does not depend on
    // the API's defaults for them.
    Json safety = Json::array();
    for (const char *category : { "HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH",
             "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_DANGEROUS_CONTENT" })
        safety.push_back(Json { { "category", category }, { "threshold", "BLOCK_MEDIUM_AND_ABOVE" } });
    body["safetySettings"] = std::move(safety);
    // Token limit and temperature come from the caller; topP and topK are fixed for each request
    // built here.
    body["generationConfig"] = Json { { "maxOutputTokens", maxTokens }, { "temperature", temperature },
        { "topP", 0.95 }, { "topK", 40 } };
    return body;
}

// Must run before the contents are moved into the body. System messages are counted in the
// original list, because after conversion they can no longer be told from user text.
void logRequest(
    const QList<ChatMessage> &messages, const Json &contents, const std::optional<QList<MCPTool>> &tools)
{
    AppLogger &log = appLogger();
    qsizetype systemCount = 0;
    qsizetype systemChars = 0;
    for (const ChatMessage &m : messages) {
        if (m.role == ChatRole::system) {
            ++systemCount;
            systemChars += m.content.size();
        }
    }
    QStringList roles;
    for (const Json &c : contents)
        roles << QString::fromStdString(c["role"].get<std::string>());
    log.info(QStringLiteral("📨 Sending %1 messages to Gemini (%2 after conversion)")
                 .arg(messages.size())
                 .arg(contents.size()));
    log.info(QStringLiteral("📋 System messages in original: %1").arg(systemCount));
    if (systemCount > 0)
        log.info(QStringLiteral("📏 Total system message chars in original messages: %1").arg(systemChars));
    log.info(QStringLiteral("📏 ACTUAL chars being sent to Gemini API (after merge): %1")
                 .arg(textCharsOf(contents)));
    log.info(QStringLiteral("🔄 Role sequence: ") + roles.join(QStringLiteral(" → ")));
    log.info(QStringLiteral("🔧 Tools being sent: %1").arg(tools ? tools->size() : 0));
    if (tools && !tools->isEmpty())
        log.info(QStringLiteral("genai.Tool names: ") + toolNames(tools).join(QStringLiteral(", ")));
}

// The answer of a whole (not streamed) reply; its parts are masked as the one
// text they join to.
ToolCallExtraction::PendingAnswer replyResponse(const Json &reply, const SecretMask &mask)
{
    ToolCallExtraction::PendingAnswer answer;
    LLMResponse &response = answer.response;
    const QString text = mask.masked(GeminiGeneration::replyText(reply).value_or(QString()));
    const QList<LLMToolCall> nativeCalls = GeminiGeneration::replyFunctionCalls(reply);
    if (!nativeCalls.isEmpty()) {
        appLogger().info(
            QStringLiteral("Received %1 native function calls from Gemini").arg(nativeCalls.size()));
        // Native calls take precedence: when there are some, callsInText is left alone and the
        // text is not marked for a search.
        response.toolCalls = nativeCalls;
    } else {
        // With no native call the text may still hold one in written form, so it is marked for the
        // completing step.
        answer.callsInText = true;
    }
    response.usage = usageOf(reply, true);
    response.content = text;
    response.finishReason
        = GeminiGeneration::_mapGeminiFinishReason(GeminiGeneration::firstFinishReason(reply));
    return answer;
}

// The answer as a stream brings it, chunk by chunk, its text masked as it joins.
class StreamedAnswer
{
public:
    StreamedAnswer(std::function<void(const QString &)> onStreamChunk, const SecretMask &mask)
        : m_onStreamChunk(std::move(onStreamChunk))
        , m_join(mask)
    {
    }

    // Folds one chunk into the answer. Usage is replaced, text and calls are added, and the finish
    // reason is replaced only when the chunk brings one.
    void take(const Json &chunk)
    {
        // Usage grows with the stream: the last figures are the whole answer's.
        if (chunk.is_object() && chunk.contains("usageMetadata"))
            m_usage = usageOf(chunk, false);
        // A finish reason goes before a block reason from the same chunk. A chunk with neither
        // leaves the earlier value in place.
        if (const std::optional<QString> reason = GeminiGeneration::firstFinishReason(chunk))
            m_finish = reason;
        else if (const std::optional<QString> blocked = promptBlockReason(chunk))
            m_finish = blocked;
        // feed returns the text that is ready to be shown; the join may keep a tail back until
        // more text or finish() settles it.
        append(m_join.feed(GeminiGeneration::replyText(chunk).value_or(QString())));
        for (const LLMToolCall &call : GeminiGeneration::replyFunctionCalls(chunk)) {
            appLogger().info(QStringLiteral("🔧 Gemini stream native function call: ") + call.name);
            m_nativeCalls << call;
        }
        // Comes last so that the chunk's text is already in m_answer. The decision about the
        // fall-back asks shownText() and would otherwise miss text that came with the failing
        // chunk.
        raiseOnUnexpectedToolCall(chunk);
    }

    bool shownText() const { return !m_answer.isEmpty(); }

    // Needed once after the last chunk and before response(); without it, text still held in the
    // join would be missing from the answer.
    void finish() { append(m_join.finish()); }

    // Changes nothing in the object, but logs and copies, so it is meant for one call after
    // finish().
    ToolCallExtraction::PendingAnswer response() const
    {
        appLogger().info(
            QStringLiteral("📥 Gemini stream complete - content length: %1, native function calls: %2")
                .arg(m_answer.size())
                .arg(m_nativeCalls.size()));
        ToolCallExtraction::PendingAnswer answer;
        answer.response.content = m_answer;
        answer.response.toolCalls = m_nativeCalls;
        answer.callsInText = m_nativeCalls.isEmpty();
        answer.response.usage = m_usage;
        answer.response.finishReason = GeminiGeneration::_mapGeminiFinishReason(m_finish);
        return answer;
    }

private:
    // The single way into the answer, so the stored text equals what the callback was given. The
    // text is stored first: should the callback throw, shownText() already reports it.
    void append(const QString &shown)
    {
        if (shown.isEmpty())
            return;
        m_answer += shown;
        m_onStreamChunk(shown);
    }

    std::function<void(const QString &)> m_onStreamChunk;
    // Keeps its state between chunks, so a secret split over two of them can still be masked.
    MaskedJoin m_join;
    QString m_answer;
    QList<LLMToolCall> m_nativeCalls;
    LLMUsage m_usage;
    // Empty when no chunk gave a reason, which maps to "stop".
    std::optional<QString> m_finish;
};

void logUnexpectedToolCallRecovery(
    const QList<ChatMessage> &messages, const std::optional<QList<MCPTool>> &tools)
{
    AppLogger &log = appLogger();
    logLLMResponse(QStringLiteral("UNEXPECTED_TOOL_CALL error occurred"));
    log.error(QStringLiteral(
        "Gemini SDK error: UNEXPECTED_TOOL_CALL - this is a known issue with tool calls in the "
        "current SDK version"));
    log.info(QStringLiteral("Available tools: ")
        + (tools ? QLatin1Char('[') + toolNames(tools).join(QStringLiteral(", ")) + QLatin1Char(']')
                 : QStringLiteral("none")));
    log.info(QStringLiteral("Last message content preview: ")
        + (messages.isEmpty() ? QStringLiteral("no messages") : messages.last().content.left(100))
        + QStringLiteral("..."));
    logWorkflowStep(QStringLiteral("UNEXPECTED_TOOL_CALL Recovery"),
        QStringLiteral("Attempting fallback generation without tools"));
}

// The fall-back's answer, or the apology when it brought no text.
ToolCallExtraction::PendingAnswer fallbackResponse(const std::optional<Json> &reply, const SecretMask &mask)
{
    // A failed request and a reply without text lead to the same end, the apology below.
    if (reply) {
        const QString text = mask.masked(GeminiGeneration::replyText(*reply).value_or(QString()));
        if (!text.isEmpty()) {
            logLLMResponse(QStringLiteral("Fallback response generated successfully"), 0);
            ToolCallExtraction::PendingAnswer answer;
            answer.response.content = text;
            // The fall-back request declares no tools, so a call can be found only in the text.
            answer.callsInText = true;
            answer.response.usage = usageOf(*reply, false);
            answer.response.finishReason
                = GeminiGeneration::_mapGeminiFinishReason(GeminiGeneration::firstFinishReason(*reply));
            return answer;
        }
    }
    // Only the text is set; usage, calls and finish reason keep their defaults, so the apology
    // counts no tokens.
    ToolCallExtraction::PendingAnswer apology;
    apology.response.content = kApology;
    return apology;
}

} // namespace

// Runs in two stages: the main request, whole or streamed, and, for an unexpected tool call only,
// a tool-less one. The retry pointer is used for whole replies and must then be valid until the
// request ends.
QCoro::Task<LLMResponse> GeminiGeneration::_generateWithGemini(const OverloadRetry *retry,
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options)
{
    // Holding the connection keeps it alive even if the service swaps it mid-request.
    const std::shared_ptr<GeminiClient> client = settings.as<GeminiClient>(settings.provider);
    // Thrown outside the try block, so it reaches the caller as it is, without the "generation
    // failed" prefix.
    if (!client)
        throw LLMServiceError(QStringLiteral("Gemini not initialized"));
    AppLogger &log = appLogger();
    const QString model = settings.model;
    const std::optional<QList<MCPTool>> tools = options.availableTools;
    // A value in the options overrides the one in the settings, for this request only.
    const int maxTokens = options.maxTokens.value_or(settings.maxTokens);
    const double temperature = options.temperature.value_or(settings.temperature);
    const auto onStreamChunk = options.onStreamChunk;

    // Lives outside the try block because the decision after it must still know whether text was
    // shown. It stays empty for a whole reply.
    std::optional<StreamedAnswer> streamed;
    std::exception_ptr failure;
    try {
        const QFuture<std::shared_ptr<Json>> converting
            = GenerationShared::convertAside(messages, GeminiGeneration::convertContents);
        const std::shared_ptr<Json> made = co_await converting;
        // Logged while the contents are still here; the next step moves them out and leaves the
        // shared value empty.
        logRequest(messages, *made, tools);
        // The body takes the contents over: a tool result sent on can be megabytes.
        Json body = requestBody(std::move(*made), options.forceNoToolCalls, tools, maxTokens, temperature);

        if (!onStreamChunk) {
            // Not a coroutine itself, and holding only references into this
            // frame: each attempt is a fresh generateContent that copies its
            // arguments. (GCC 12 destroys a coroutine's by-value parameter
            // twice when it owns heap data, so the callable must own none.)
            GeminiClient *const connection = client.get();
            const Json reply = co_await retry->_generateWithRetry(
                [connection, &model, &body]() { return connection->generateContent(model, body); });
            // Checked after the retry loop has returned, so this failure goes to the fall-back
            // below and does not cause the same request to be sent again.
            raiseOnUnexpectedToolCall(reply);
            ToolCallExtraction::PendingAnswer answer = replyResponse(reply, client->textMask());
            co_return co_await ToolCallExtraction::completed(std::move(answer));
        }

        log.info(QStringLiteral("🌊 Using streaming API for Gemini provider"));
        // Must exist before the request starts, since the callback writes to it from the first
        // chunk on.
        streamed.emplace(onStreamChunk, client->textMask());
        co_await client->streamGenerateContent(
            model, std::move(body), [&](const Json &chunk) { streamed->take(chunk); });
        streamed->finish();
        ToolCallExtraction::PendingAnswer answer = streamed->response();
        co_return co_await ToolCallExtraction::completed(std::move(answer));
    } catch (...) {
        // C++ does not allow co_await inside a handler, so the failure is kept and the fall-back
        // runs after the block.
        failure = std::current_exception();
    }

    // Once text was shown, a second request would show another answer after
    // it: the stream's failure stands.
    if (!isUnexpectedToolCall(failure) || (streamed && streamed->shownText()))
        throw LLMServiceError(QStringLiteral("Gemini generation failed: ") + failureText(failure), failure);

    // The tool-less fall-back: one plain request with the conversation as one prompt.
    logUnexpectedToolCallRecovery(messages, tools);
    // Holds the contents alone, with no tool declarations, safety settings or generation limits,
    // so the API's own defaults apply to it.
    const Json fallbackBody { { "contents",
        Json::array({ content("user",
            Json::array({ textPart(LLMSharedSteps::_buildSimplifiedPrompt(messages, tools)) })) }) } };
    std::optional<Json> fallbackReply;
    try {
        fallbackReply = co_await client->generateContent(model, fallbackBody);
    } catch (...) {
        // A failure here is logged and not thrown: fallbackReply stays empty, and the caller
        // receives the apology as a normal answer.
        log.error(
            QStringLiteral("Fallback generation also failed: ") + failureText(std::current_exception()));
    }
    ToolCallExtraction::PendingAnswer fallback = fallbackResponse(fallbackReply, client->textMask());
    co_return co_await ToolCallExtraction::completed(std::move(fallback));
}
