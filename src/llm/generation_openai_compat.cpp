// Generation for OpenAI-compatible servers and Mistral, and the
// chat-completions wire steps it shares with the OpenAI path.
#include "llm/generation_openai_wire.h"
#include "core/json_bounded.h"

#include "llm/tool_usage_rules.h"
#include "llm/generation_shared.h"
#include "llm/llm_shared_steps.h"
#include "llm/tool_call_extraction.h"
#include "core/logger.h"
#include "llm/tool_conversion.h"
#include "core/json_number.h"

namespace {

// Servers reject a larger limit; no model answers longer.
constexpr int CompatibleOutputLimit = 131072;

} // namespace

// ---------------------------------------------------------------------------
// Wire steps

namespace OpenAIWire {

// Both dialects produce the same Json; the dialect changes only the logging. The result can be
// shorter than the input, since placeholder turns are skipped. Keep the order of the messages,
// because a tool message must follow the assistant turn that made its call.
Json convertMessages(const QList<ChatMessage> &messages, Dialect dialect)
{
    const bool openAI = dialect == Dialect::OpenAI;
    const auto debug = [openAI](const QString &line) {
        if (openAI)
            appLogger().debug(line);
    };
    Json out = Json::array();
    for (const ChatMessage &message : messages) {
        switch (message.role) {
        case ChatRole::user:
            // Attachments are not sent on this protocol.
            out.push_back(Json { { "role", "user" }, { "content", JsonUtil::toStd(message.content) } });
            debug(QStringLiteral("Added user message"));
            break;
        case ChatRole::system:
            out.push_back(Json { { "role", "system" }, { "content", JsonUtil::toStd(message.content) } });
            debug(QStringLiteral("Added system message"));
            break;
        case ChatRole::tool: {
            const QString payload = LLMSharedSteps::_truncateLargeToolResults(message);
            // The id ties this result to the entry with the same id in the assistant turn's
            // "tool_calls".
            out.push_back(Json { { "role", "tool" }, { "tool_call_id", JsonUtil::toStd(message.id) },
                { "content", JsonUtil::toStd(payload) } });
            debug(QStringLiteral("Added tool message with payload (%1 chars)").arg(payload.size()));
            break;
        }
        case ChatRole::assistant: {
            if (message.pendingToolCalls && !message.pendingToolCalls->isEmpty()) {
                Json item { { "role", "assistant" } };
                // With tool calls present the content may be missing, so empty or placeholder text
                // leaves the field out instead of sending an empty string.
                if (!message.content.isEmpty() && !message.content.contains(QLatin1String("Calling tool")))
                    item["content"] = JsonUtil::toStd(message.content);
                Json calls = Json::array();
                for (const ToolCallRecord &call : *message.pendingToolCalls) {
                    // The protocol carries the arguments as JSON text inside a string, not as a
                    // nested object: {"q":1} is sent as "{\"q\":1}". parseArguments does the
                    // reverse for calls that come back.
                    calls.push_back(Json { { "id", JsonUtil::toStd(call.id) }, { "type", "function" },
                        { "function",
                            { { "name", JsonUtil::toStd(call.name) },
                                { "arguments", JsonUtil::dumpString(call.arguments).toStdString() } } } });
                }
                item["tool_calls"] = calls;
                out.push_back(item);
                debug(QStringLiteral("Added assistant message with %1 tool calls").arg(calls.size()));
                // Leaves the switch, so the placeholder check below sees only assistant turns
                // without recorded calls.
                break;
            }
            // The engine's "Calling tools…" placeholder is no answer of the model.
            if (message.content.contains(QLatin1String("Calling tools"))
                || message.content.contains(QLatin1String("Calling additional tools"))) {
                if (openAI)
                    appLogger().warning(
                        QStringLiteral("⚠️ Skipping tool-calling placeholder message for OpenAI"));
                else
                    appLogger().debug(
                        QStringLiteral("Skipping tool-calling placeholder message for OpenAI-compatible"));
                // Nothing is added for this turn. The check looks for the phrase anywhere in the
                // text, so the turn is left out whatever else it says.
                break;
            }
            out.push_back(Json { { "role", "assistant" }, { "content", JsonUtil::toStd(message.content) } });
            debug(QStringLiteral("Added assistant message"));
            break;
        }
        }
    }
    return out;
}

// Judges by status alone whether another attempt without tools makes sense: 400 and 422 say yes,
// while 401, 404, 429 and 500 say no. A failure that is not a ProviderError, such as a broken
// connection, also gives false. The pointer must not be null, since rethrowing a null one is
// undefined.
bool mayBeRefusedTools(const std::exception_ptr &failure)
{
    try {
        // The type behind an exception_ptr can be examined only by rethrowing and catching it.
        std::rethrow_exception(failure);
    } catch (const ProviderError &e) {
        const int status = e.status();
        return status >= 400 && status < 500 && status != 401 && status != 403 && status != 404
            && status != 408 && status != 409 && status != 429;
    } catch (...) {
    }
    return false;
}

// Counts four UTF-16 units as one token, rounded up: 0 gives 0, 1 to 4 give 1, and 5 gives 2.
int estimateTokens(const QString &text) { return int((text.size() + 3) / 4); }

LLMUsage estimatedUsage(const QList<ChatMessage> &messages, const QString &content)
{
    LLMUsage usage;
    for (const ChatMessage &message : messages)
        usage.promptTokens += estimateTokens(message.content);
    usage.completionTokens = estimateTokens(content);
    usage.totalTokens = usage.promptTokens + usage.completionTokens;
    return usage;
}

// Throws both for text that is not JSON and for JSON that is not an object, such as "[1]". Callers
// catch this for each call separately, so that one bad call does not cost the whole answer.
Json parseArguments(const QString &text)
{
    QString error;
    const Json parsed = BoundedJson::parse(QStringView(text), &error);
    // The parser reports failure by a discarded value and the error text, so this has to be
    // checked before the value is used.
    if (parsed.is_discarded())
        throw std::runtime_error(error.toStdString());
    if (!parsed.is_object())
        throw std::runtime_error("the arguments are not a JSON object");
    return parsed;
}

// With readToolCalls false, "tool_calls" in the events are ignored and the caller has to look for
// calls in the text, as the retry without tools does. The mask is kept twice: the join covers the
// answer text, the plain copy the joined arguments.
StreamReader::StreamReader(
    std::function<void(const QString &)> onChunk, bool readToolCalls, const SecretMask &mask)
    : m_onChunk(std::move(onChunk))
    , m_readToolCalls(readToolCalls)
    , m_mask(mask)
    , m_join(mask)
{
}

// Collects the text even when there is no callback. Empty pieces are passed over, which happens
// when the join holds back all it was fed.
void StreamReader::append(const QString &shown)
{
    if (shown.isEmpty())
        return;
    m_content += shown;
    if (m_onChunk)
        m_onChunk(shown);
}

// Releases the text the join still holds back. Call it after the last event and before content()
// is read, or the end of the answer may be missing.
void StreamReader::finish() { append(m_join.finish()); }

// Finds or creates the entry for a call's stream index. The map leads from index to position, so
// entries stay in order of first appearance and indexes may have gaps: 3, 0, 3 give the positions
// 0, 1 and again 0. Finish with the reference before the next call, which may grow m_entries.
StreamReader::Entry &StreamReader::entryFor(int index)
{
    const auto [at, added] = m_positionOf.try_emplace(index, m_entries.size());
    if (added)
        m_entries.emplace_back(index, Entry {});
    return m_entries[at->second].second;
}

// Takes one stream event and reads its first choice only. Text, call fragments and the finish
// reason are checked independently, because one event can carry several of them. Parts of an
// unexpected shape are skipped, so that an odd event does not end the stream.
void StreamReader::onEvent(const Json &event)
{
    // Usage-only events come with an empty list of choices.
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty())
        return;
    const Json &choice = choices->front();
    if (!choice.is_object())
        return;
    const auto delta = choice.find("delta");
    if (delta != choice.end() && delta->is_object()) {
        const QString fragment = JsonUtil::string(*delta, "content");
        if (!fragment.isEmpty())
            append(m_join.feed(fragment));
        const auto calls = delta->find("tool_calls");
        if (m_readToolCalls && calls != delta->end() && calls->is_array()) {
            int position = 0;
            for (const Json &call : *calls) {
                // The place in the array stands in for a missing or unreadable index, so two calls
                // without one become 0 and 1. Entries that are not objects still use up a place,
                // which keeps the later ones from moving.
                const int at = position++;
                if (!call.is_object())
                    continue;
                const auto index = call.find("index");
                Entry &entry
                    = entryFor(index != call.end() ? JsonUtil::integer<int>(*index).value_or(at) : at);
                const QString id = JsonUtil::string(call, "id");
                // Id and name are replaced, and only by non-empty values, since later fragments of
                // a call usually leave them out. The arguments are appended instead: {"pa and then
                // th":1} join to {"path":1}.
                if (!id.isEmpty())
                    entry.id = id;
                const auto function = call.find("function");
                if (function != call.end() && function->is_object()) {
                    const QString name = JsonUtil::string(*function, "name");
                    if (!name.isEmpty())
                        entry.name = name;
                    entry.arguments += JsonUtil::string(*function, "arguments");
                }
            }
        }
    }
    const QString finish = JsonUtil::string(choice, "finish_reason");
    // The last reason given wins, and an event without one does not erase it.
    if (!finish.isEmpty())
        m_finishReason = finish;
}

// Call this after the stream has ended, because half-received arguments do not parse. Entries that
// never got a name are left out.
QList<LLMToolCall> StreamReader::toolCalls() const
{
    QList<LLMToolCall> calls;
    for (const auto &[index, entry] : m_entries) {
        if (entry.name.isEmpty())
            continue;
        LLMToolCall call;
        // A call without an id is handled like one read from text.
        if (!entry.id.isEmpty())
            call.id = entry.id;
        call.name = entry.name;
        // Having no arguments is not an error: the call is kept with its default arguments. Only
        // text that is present but does not parse drops the call.
        if (!entry.arguments.isEmpty()) {
            try {
                // Masking waits for the joined text, so that a key spread over several fragments
                // is recognised.
                call.arguments = parseArguments(m_mask.masked(entry.arguments));
            } catch (const std::exception &e) {
                appLogger().warning(
                    QStringLiteral("Failed to parse streamed tool call arguments for \"%1\": %2")
                        .arg(entry.name, failureText(e)));
                continue;
            }
        }
        calls << call;
    }
    return calls;
}

// Expects a reader on which finish() has been called. The usage is an estimate, because the reader
// does not take in the usage events.
ToolCallExtraction::PendingAnswer streamedReply(
    const StreamReader &reader, const QList<ChatMessage> &messages, const QString &label)
{
    appLogger().info(
        QStringLiteral("📥 %1 stream complete - content length: %2, accumulated tool calls: %3")
            .arg(label, QString::number(reader.content().size()), QString::number(reader.entryCount())));
    ToolCallExtraction::PendingAnswer answer;
    LLMResponse &response = answer.response;
    response.content = reader.content();
    // Entries are counted, not usable calls. Once a native call has begun, the text is not
    // searched, even if toolCalls() ends up dropping it.
    if (reader.entryCount() == 0) {
        answer.callsInText = true;
    } else {
        appLogger().info(
            QStringLiteral("🔧 Converting %1 accumulated native tool calls").arg(reader.entryCount()));
        response.toolCalls = reader.toolCalls();
    }
    response.usage = estimatedUsage(messages, reader.content());
    response.finishReason = reader.finishReason();
    return answer;
}

// Reads a reply that came whole. A reply without a usable choice throws and fails the request,
// while a single broken tool call is only logged and left out.
ToolCallExtraction::PendingAnswer readReply(const Json &reply, bool readToolCalls, const QString &apiName)
{
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        throw std::runtime_error("The server's reply has no choices");
    const Json &choice = choices->front();
    const Json &message = JsonUtil::member(choice, "message");

    ToolCallExtraction::PendingAnswer answer;
    LLMResponse &response = answer.response;
    response.content = message.is_object() ? JsonUtil::string(message, "content") : QString();
    const auto calls = message.is_object() ? message.find("tool_calls") : message.end();
    // An empty "tool_calls" array counts as no native calls, and so does any array when
    // readToolCalls is false; in both cases the calls are looked for in the text.
    const bool hasNative = readToolCalls && message.is_object() && calls != message.end() && calls->is_array()
        && !calls->empty();
    if (!hasNative) {
        if (readToolCalls)
            appLogger().debug(QStringLiteral("No native tool calls, attempting text-based extraction"));
        answer.callsInText = true;
    } else {
        appLogger().info(
            QStringLiteral("✅ Received %1 native tool calls from %2").arg(calls->size()).arg(apiName));
        for (const Json &native : *calls) {
            try {
                // Thrown inside the loop's own try, so it discards this entry and the loop goes on
                // with the next.
                if (!native.is_object())
                    throw std::runtime_error("a tool call that is not an object");
                const Json &function = JsonUtil::member(native, "function");
                LLMToolCall call;
                const QString id = JsonUtil::string(native, "id");
                if (!id.isEmpty())
                    call.id = id;
                call.name = JsonUtil::string(function, "name");
                const auto arguments = function.find("arguments");
                // Some servers send the arguments as an object instead of text.
                if (arguments != function.end() && arguments->is_object())
                    call.arguments = *arguments;
                else
                    call.arguments = parseArguments(JsonUtil::string(function, "arguments"));
                // Added only after everything has been read, so a failure above leaves no
                // half-filled call in the response.
                response.toolCalls << call;
            } catch (const std::exception &e) {
                appLogger().error(QStringLiteral("Failed to parse tool call: ") + failureText(e));
            }
        }
    }
    const auto usage = reply.find("usage");
    if (usage != reply.end() && usage->is_object()) {
        // Missing, unreadable and negative counts become 0. The total is taken as sent and not
        // calculated: 12 prompt tokens, -1 completion tokens and no total give 12, 0 and 0.
        const auto count = [&](const char *key) {
            const auto it = usage->find(key);
            return it != usage->end() ? std::max(0, JsonUtil::integer<int>(*it).value_or(0)) : 0;
        };
        response.usage = { count("prompt_tokens"), count("completion_tokens"), count("total_tokens") };
    }
    const QString finish = JsonUtil::string(choice, "finish_reason");
    response.finishReason = finish.isEmpty() ? QStringLiteral("stop") : finish;
    return answer;
}

// The callback, messages and label are taken by value because the coroutine outlasts the call
// expression while it is suspended. The client is a bare pointer, so the caller must keep it alive
// until the task is done; both callers hold a shared pointer and await the task at once.
QCoro::Task<LLMResponse> complete(OpenAIClient *client, Json body,
    std::function<void(const QString &)> onChunk, QList<ChatMessage> messages, QString label)
{
    // An empty callback selects the whole reply, a set one the stream. Native calls are read
    // either way.
    if (!onChunk) {
        const Json reply = co_await client->createChatCompletion(std::move(body));
        ToolCallExtraction::PendingAnswer answer = readReply(reply, true, label + QStringLiteral(" API"));
        co_return co_await ToolCallExtraction::completed(std::move(answer));
    }
    appLogger().info(QStringLiteral("🌊 Using streaming API for %1 provider").arg(label));
    // The event callback refers to this reader, so it has to stay in place until the stream has
    // been awaited.
    StreamReader reader(onChunk, true, client->textMask());
    co_await client->streamChatCompletion(
        std::move(body), [&reader](const Json &event) { reader.onEvent(event); });
    // Has to come before streamedReply, which copies the content and estimates usage from it.
    reader.finish();
    ToolCallExtraction::PendingAnswer answer = streamedReply(reader, messages, label);
    co_return co_await ToolCallExtraction::completed(std::move(answer));
}

} // namespace OpenAIWire

// ---------------------------------------------------------------------------
// Compatible servers and Mistral

QCoro::Task<LLMResponse> OpenAIWire::_generateWithOpenAICompatible(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options)
{
    using namespace OpenAIWire;
    // Only lowers the limit: 200000 becomes 131072, while 4096 stays as it is.
    const int limit = std::min(options.maxTokens.value_or(settings.maxTokens), CompatibleOutputLimit);
    const std::shared_ptr<OpenAIClient> client = settings.as<OpenAIClient>(settings.provider);
    if (!client)
        throw LLMServiceError(QStringLiteral("OpenAI-compatible provider not initialized"));
    // Named because the conversation is converted twice, once for the first request and again for
    // the retry.
    const auto convert = [](const QList<ChatMessage> &m) { return convertMessages(m, Dialect::Compatible); };
    const QFuture<std::shared_ptr<Json>> converting = GenerationShared::convertAside(messages, convert);
    const std::shared_ptr<Json> made = co_await converting;
    Json converted = std::move(*made);
    // The model set for compatible servers takes precedence; a missing or empty one falls back to
    // the general setting.
    const QString model = settings.openAICompatibleModel && !settings.openAICompatibleModel->isEmpty()
        ? *settings.openAICompatibleModel
        : settings.model;
    const double temperature = options.temperature.value_or(settings.temperature);
    const QList<MCPTool> tools = options.availableTools.value_or(QList<MCPTool>());
    const auto onChunk = options.onStreamChunk;
    // Whether any text of the answer reached the screen.
    bool shown = false;
    // Stays empty when the caller gave no callback. Wrapping in every case would make complete()
    // stream although nobody listens.
    std::function<void(const QString &)> onShownChunk;
    if (onChunk) {
        // Refers to the local flag, which lives in the coroutine's frame and so outlasts the
        // awaited stream. The flag is set before the piece is passed on, so it holds even if the
        // callback throws.
        onShownChunk = [&shown, onChunk](const QString &piece) {
            shown = true;
            onChunk(piece);
        };
    }

    Json body = GenerationShared::modelAndMessages(JsonUtil::toStd(model), std::move(converted));
    body["max_tokens"] = limit;
    body["temperature"] = temperature;

    // Carries the failure out of the catch block, because C++ does not allow co_await inside a
    // handler and the retry has to await.
    std::exception_ptr failure;
    try {
        if (!tools.isEmpty()) {
            body["tools"] = ToolConversion::toOpenAITools(tools);
            appLogger().info(QStringLiteral("🔧 Sending %1 tools to OpenAI-compatible API").arg(tools.size()));
        }
        co_return co_await complete(
            client.get(), std::move(body), onShownChunk, messages, QStringLiteral("OpenAI-compatible"));
    } catch (...) {
        failure = std::current_exception();
    }

    const QString reason = failureText(failure);
    // Only a server that refused the request itself may have refused its
    // tools. Text already shown would be shown twice; a revoked key, a
    // server error, a redirect, a deadline, a rate limit, a cut or broken
    // stream and an error event would fail again or only double the cost.
    if (tools.isEmpty() || shown || !OpenAIWire::mayBeRefusedTools(failure))
        throw LLMServiceError(
            QStringLiteral("OpenAI-compatible provider generation failed: ") + reason, failure);
    // The request without tools is one more attempt of the same answer.
    const int retriedBefore = LLMServiceError::retriesOf(failure) + 1;
    appLogger().warning(QStringLiteral("⚠️ OpenAI-compatible generation failed: ") + reason
        + QStringLiteral(". Retrying without native tools (using system prompt rules instead)..."));

    // One more try that describes the tools in a system message instead.
    try {
        const QString rules = co_await ToolUsageRules::getAllInstructions();
        // The first request took the converted conversation with it.
        const QFuture<std::shared_ptr<Json>> again = GenerationShared::convertAside(messages, convert);
        const std::shared_ptr<Json> remade = co_await again;
        // This body gets no "tools" field; the declarations are in the conversation instead. The
        // limit and temperature are set again because the first body was moved into complete().
        Json retryBody = GenerationShared::modelAndMessages(
            JsonUtil::toStd(model), GenerationShared::withToolsPrompt(tools, rules, std::move(*remade)));
        retryBody["max_tokens"] = limit;
        retryBody["temperature"] = temperature;
        if (onChunk) {
            appLogger().info(QStringLiteral("🌊 Using streaming API for OpenAI-compatible provider retry"));
            // Uses the caller's callback directly: no further attempt follows, so there is no need
            // to note whether text was shown. Native calls are switched off, as no tools were
            // declared.
            StreamReader reader(onChunk, false, client->textMask());
            co_await client->streamChatCompletion(
                retryBody, [&reader](const Json &event) { reader.onEvent(event); });
            reader.finish();
            appLogger().info(QStringLiteral("📥 OpenAI-compatible retry stream complete - content length: %1")
                                 .arg(reader.content().size()));
            LLMResponse response;
            response.content = reader.content();
            // The calls are read from the masked text, after finish() has added its end.
            response.toolCalls = co_await ToolCallExtraction::extractToolCallsAside(reader.content());
            response.finishReason = reader.finishReason();
            co_return response;
        }
        const Json reply = co_await client->createChatCompletion(retryBody);
        // The false matches the streamed branch: calls are expected in the text, where completed()
        // looks for them.
        ToolCallExtraction::PendingAnswer answer
            = readReply(reply, false, QStringLiteral("OpenAI-compatible API"));
        co_return co_await ToolCallExtraction::completed(std::move(answer));
    } catch (...) {
        const std::exception_ptr cause = std::current_exception();
        // The cause is the second failure, not the first. The count passed along includes this
        // retry, so a first failure with no earlier retries gives 1.
        throw LLMServiceError(
            QStringLiteral("OpenAI-compatible provider generation retry failed: ") + failureText(cause),
            cause, retriedBefore);
    }
}
