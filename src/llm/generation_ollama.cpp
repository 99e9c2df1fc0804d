/*
 * Runs one chat request against Ollama and builds the answer from its streamed lines. The
 * conversation is converted message by message, each line is folded into a shared stream state,
 * and the text left in the masking join is flushed before the state is read. Tool calls come from
 * the native field, or else from the answer text. If the server refuses tool declarations before
 * text was shown, the state is reset and the request is sent again with the tools described in a
 * system prompt.
 */
#include "llm/generation_ollama.h"

#include "llm/tool_usage_rules.h"
#include "llm/generation_shared.h"
#include "llm/ollama_client.h"
#include "llm/llm_shared_steps.h"
#include "llm/tool_call_extraction.h"
#include "core/logger.h"
#include "llm/tool_conversion.h"

#include <QRegularExpression>
#include <QStringList>

#include <exception>

namespace {

Json message(const char *role, const QString &content)
{
    return Json { { "role", role }, { "content", JsonUtil::toStd(content) } };
}

// The shape is an object with one "function" key around name and arguments. It holds no id, so a
// call and its result are matched by their order in the conversation.
Json functionCall(const QString &name, Json arguments)
{
    return Json { { "function",
        { { "name", JsonUtil::toStd(name) }, { "arguments", std::move(arguments) } } } };
}

QString bracketed(const QList<MCPTool> &tools)
{
    QStringList names;
    for (const MCPTool &tool : tools)
        names << tool.name;
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

namespace OllamaGeneration {

// The recorded name wins. Otherwise the name is read from the text: "Called tool: search" followed
// by a new line gives "search", and text without that phrase gives "tool".
QString toolNameOf(const ChatMessage &message)
{
    QString name;
    if (message.lastCalledToolName) {
        name = *message.lastCalledToolName;
    } else {
        // Static, so the pattern is compiled once. The capture stops at the end of the line and
        // keeps the result's text out of the name.
        static const QRegularExpression pattern(
            QStringLiteral("Called tool:\\s*([^\\n]+)"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = pattern.match(message.content);
        name = match.hasMatch() ? match.captured(1).trimmed() : QStringLiteral("tool");
    }
    return name.trimmed();
}

// Each message of the four roles becomes exactly one entry in the same place, so nothing is merged
// here and system messages keep their own role.
Json convertMessages(const QList<ChatMessage> &messages)
{
    Json converted = Json::array();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatMessage &m = messages[i];
        switch (m.role) {
        case ChatRole::user:
            converted.push_back(message("user", m.content));
            break;
        case ChatRole::system:
            converted.push_back(message("system", m.content));
            break;
        case ChatRole::tool:
            converted.push_back(message("tool", LLMSharedSteps::_truncateLargeToolResults(m)));
            break;
        case ChatRole::assistant: {
            if (m.pendingToolCalls && !m.pendingToolCalls->isEmpty()) {
                // Text with "Calling tools" is replaced by an empty string, because the recorded
                // calls in the same entry already say it.
                Json out = message(
                    "assistant", m.content.contains(QLatin1String("Calling tools")) ? QString() : m.content);
                Json calls = Json::array();
                for (const ToolCallRecord &call : *m.pendingToolCalls)
                    calls.push_back(functionCall(call.name, call.arguments));
                out["tool_calls"] = std::move(calls);
                converted.push_back(std::move(out));
                break;
            }
            // Without recorded calls, the tool messages that follow tell
            // which calls this turn made; the model needs them paired.
            Json calls = Json::array();
            // Looks ahead without moving i, so the tool messages are still converted in their own
            // turn. An assistant message followed by results of "read" and "write" gets two calls,
            // and the two results come after it. The arguments are not known here and stay empty.
            for (qsizetype j = i + 1; j < messages.size() && messages[j].role == ChatRole::tool; ++j)
                calls.push_back(functionCall(toolNameOf(messages[j]), Json::object()));
            if (calls.empty()) {
                converted.push_back(message("assistant", m.content));
            } else {
                Json out = message("assistant", QString());
                out["tool_calls"] = std::move(calls);
                converted.push_back(std::move(out));
            }
            break;
        }
        }
    }
    return converted;
}

// Handles one line of the stream. Text is read before the "done" flag, so a last line that also
// carries text loses nothing.
void readLine(const Json &line, StreamState &state, bool collectCalls,
    const std::function<void(const QString &)> &onText)
{
    if (!line.is_object())
        return;
    const auto msg = line.find("message");
    if (msg != line.end() && msg->is_object()) {
        const QString text = state.join.feed(JsonUtil::string(*msg, "content"));
        if (!text.isEmpty()) {
            // Stored before the callback runs, so the answer is not empty once text has gone out,
            // even if the callback throws. The retry decision depends on this.
            state.answer += text;
            if (onText)
                onText(text);
        }
        const auto calls = msg->find("tool_calls");
        // The second request passes false here, since it declares no tools and takes its calls
        // from the text.
        if (collectCalls && calls != msg->end() && calls->is_array() && !calls->empty()) {
            appLogger().info(
                QStringLiteral("🔧 Ollama chunk has %1 tool call(s) (done=%2)")
                    .arg(calls->size())
                    .arg(JsonUtil::optionalBool(line, "done").value_or(false) ? QStringLiteral("true")
                                                                              : QStringLiteral("false")));
            for (const Json &call : *calls)
                state.nativeCalls.push_back(call);
        }
    }
    // Token counts and the finish reason are read from the closing line only. A stream without one
    // keeps the state's initial values.
    if (JsonUtil::optionalBool(line, "done").value_or(false)) {
        state.promptTokens = GenerationShared::count(line, "prompt_eval_count");
        state.completionTokens = GenerationShared::count(line, "eval_count");
        const QString reason = JsonUtil::string(line, "done_reason");
        state.finishReason = reason.isEmpty() ? QStringLiteral("stop") : reason;
    }
}

// To be called after the last line: it releases what the join still holds, and passes it on just
// as readLine does.
void finishText(StreamState &state, const std::function<void(const QString &)> &onText)
{
    const QString text = state.join.finish();
    if (text.isEmpty())
        return;
    state.answer += text;
    if (onText)
        onText(text);
}

bool refusedTools(const std::exception_ptr &failure)
{
    // The failure must not be null. Exceptions other than ProviderError end in the general handler
    // and count as no refusal.
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError &e) {
        // HTTP 400 with the error field saying so, or the same error as the
        // stream's first line.
        return e.code() == QLatin1String(OllamaClient::ToolsUnsupported)
            && (e.status() == 400 || (e.status() == 0 && !e.isCutOff()));
    } catch (...) {
    }
    return false;
}

QList<LLMToolCall> toolCallsOf(const Json &nativeCalls)
{
    QList<LLMToolCall> calls;
    for (const Json &call : nativeCalls) {
        // An entry without a "function" object is skipped, so the result can be shorter than the
        // input.
        if (!call.is_object() || !call.contains("function") || !call["function"].is_object())
            continue;
        const Json &function = call["function"];
        LLMToolCall toolCall;
        toolCall.name = JsonUtil::string(function, "name");
        const auto args = function.find("arguments");
        if (args != function.end() && args->is_object()) {
            toolCall.arguments = *args;
        } else if (args != function.end() && args->is_string()) {
            // Some servers send the arguments as JSON text.
            const Json decoded = JsonUtil::parse(QString::fromStdString(args->get<std::string>()));
            // The text {"a":1} becomes an object with one key. Text that does not decode to an
            // object leaves the arguments at their default, and the call is still kept.
            if (decoded.is_object())
                toolCall.arguments = decoded;
        }
        calls << toolCall;
    }
    return calls;
}

} // namespace OllamaGeneration

QCoro::Task<LLMResponse> OllamaGeneration::_generateWithOllama(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options)
{
    const std::shared_ptr<OllamaClient> client = settings.as<OllamaClient>(settings.provider);
    // Thrown before the try block, so it carries no "generation failed" prefix and starts no
    // second request.
    if (!client)
        throw LLMServiceError(QStringLiteral("Ollama not initialized"));
    AppLogger &log = appLogger();
    const QString model = settings.model;
    const std::optional<QList<MCPTool>> tools = options.availableTools;
    const auto onStreamChunk = options.onStreamChunk;
    // Built once and used by both requests, so the retry runs with the same temperature and token
    // limit.
    const Json requestOptions { { "temperature", options.temperature.value_or(settings.temperature) },
        { "num_predict", options.maxTokens.value_or(settings.maxTokens) } };

    Json converted = Json::array();
    // Declared outside the try block, as is the state, because the retry decision reads both after
    // a failure.
    Json ollamaTools = Json::array();
    OllamaGeneration::StreamState state;
    state.join = MaskedJoin(client->textMask());
    std::exception_ptr failure;
    try {
        const QFuture<std::shared_ptr<Json>> converting
            = GenerationShared::convertAside(messages, OllamaGeneration::convertMessages);
        const std::shared_ptr<Json> made = co_await converting;
        converted = std::move(*made);
        if (!tools || tools->isEmpty()) {
            log.warning(QStringLiteral("⚠️ No tools provided to Ollama - availableTools is ")
                + (tools ? QStringLiteral("empty") : QStringLiteral("null")));
        } else {
            ollamaTools = ToolConversion::toOllamaTools(*tools);
            log.info(QStringLiteral("🔧 Converted %1 tools for Ollama: ").arg(ollamaTools.size())
                + bracketed(*tools));
        }
        // Logged before the next step moves the converted messages away.
        log.info(QStringLiteral("📤 Sending request to Ollama with %1 messages and %2 tools")
                     .arg(converted.size())
                     .arg(ollamaTools.size()));

        Json body = GenerationShared::modelAndMessages(JsonUtil::toStd(model), std::move(converted));
        // Declarations are sent only if the settings ask for native calls; otherwise the tools
        // were converted but stay out of the body.
        if (settings.useNativeToolCall && !ollamaTools.empty())
            body["tools"] = ollamaTools;
        body["options"] = requestOptions;
        // Streaming is used even without a callback; readLine then only collects the text.
        body["stream"] = true;

        co_await client->streamChat(
            body, [&](const Json &line) { OllamaGeneration::readLine(line, state, true, onStreamChunk); });
        // Must come before the answer is read, or its last characters could be missing from the
        // text and from the search for calls.
        OllamaGeneration::finishText(state, onStreamChunk);
        log.info(QStringLiteral("📥 Ollama stream complete - content length: %1, accumulated tool calls: %2")
                     .arg(state.answer.size())
                     .arg(state.nativeCalls.size()));

        LLMResponse response;
        // Native calls take precedence, and the text is searched only when there are none.
        if (!state.nativeCalls.empty()) {
            log.info(QStringLiteral("🔧 Found %1 native Ollama tool calls").arg(state.nativeCalls.size()));
            response.toolCalls = OllamaGeneration::toolCallsOf(state.nativeCalls);
        } else {
            log.info(QStringLiteral("🔍 No native tool calls found, attempting text extraction..."));
            response.toolCalls = co_await ToolCallExtraction::extractToolCallsAside(state.answer);
            if (response.toolCalls.isEmpty())
                log.warning(QStringLiteral(
                    "⚠️ No tool calls found in response (neither native nor text format)"));
            else
                log.info(QStringLiteral(" Extracted %1 tool calls from text").arg(response.toolCalls.size()));
        }
        response.content = state.answer;
        response.usage = LLMUsage::of(state.promptTokens, state.completionTokens);
        response.finishReason = state.finishReason;
        co_return response;
    } catch (...) {
        // Kept for later because co_await, which the second request needs, is not allowed inside a
        // handler.
        failure = std::current_exception();
    }

    const QString cause = failureText(failure);
    // Decided by the server's status and error field, never by the failure's
    // text (a broken stream may quote anything), and never once text was shown.
    if (!OllamaGeneration::refusedTools(failure) || !state.answer.isEmpty() || ollamaTools.empty())
        throw LLMServiceError(QStringLiteral("Ollama generation failed: ") + cause, failure);
    // The request without tools is one more attempt of the same answer.
    const int retriedBefore = LLMServiceError::retriesOf(failure) + 1;

    // The model refuses tool declarations: describe the tools in a system
    // prompt instead and read the calls from the answer text.
    log.warning(
        QStringLiteral("⚠️ Ollama model %1 does not support native tools. Retrying without tools...")
            .arg(model));
    try {
        const QString rules = co_await ToolUsageRules::getAllInstructions();
        // The first request took the converted conversation with it.
        const QFuture<std::shared_ptr<Json>> again
            = GenerationShared::convertAside(messages, OllamaGeneration::convertMessages);
        const std::shared_ptr<Json> remade = co_await again;
        Json retryMessages = GenerationShared::withToolsPrompt(*tools, rules, std::move(*remade));
        Json body = GenerationShared::modelAndMessages(JsonUtil::toStd(model), std::move(retryMessages));
        body["options"] = requestOptions;
        body["stream"] = true;

        // A fresh state drops what the first stream left behind. The mask has to be set again
        // after it, before the first line arrives, because the new state does not carry it over.
        state = OllamaGeneration::StreamState();
        state.join = MaskedJoin(client->textMask());
        co_await client->streamChat(
            body, [&](const Json &line) { OllamaGeneration::readLine(line, state, false, onStreamChunk); });
        OllamaGeneration::finishText(state, onStreamChunk);
        log.info(
            QStringLiteral("📥 Ollama retry stream complete - content length: %1").arg(state.answer.size()));
        log.info(QStringLiteral("🔍 Extracting tool calls from text response..."));
        LLMResponse response;
        // The text is the only source of calls here, so an empty result means an answer without
        // calls and not a failure.
        response.toolCalls = co_await ToolCallExtraction::extractToolCallsAside(state.answer);
        if (response.toolCalls.isEmpty())
            log.warning(QStringLiteral("⚠️ No tool calls found in response text format"));
        else
            log.info(QStringLiteral(" Extracted %1 tool calls from text").arg(response.toolCalls.size()));
        response.content = state.answer;
        response.usage = LLMUsage::of(state.promptTokens, state.completionTokens);
        response.finishReason = state.finishReason;
        co_return response;
    } catch (...) {
        failure = std::current_exception();
    }
    // No third request follows. The count goes along so that the caller sees the first attempt as
    // well.
    throw LLMServiceError(
        QStringLiteral("Ollama generation retry failed: ") + failureText(failure), failure, retriedBefore);
}
