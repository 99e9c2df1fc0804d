// Generation with OpenAI and with Claude. Both declare the
// offered tools natively and read native calls back; calls written in the
// answer text are read when the model made no native one.
#include "llm/generation_openai_wire.h"
#include "llm/anthropic_client.h"
#include "llm/generation_claude.h"
#include "llm/generation_shared.h"

#include "llm/llm_shared_steps.h"
#include "llm/tool_call_extraction.h"
#include "core/logger.h"
#include "llm/tool_conversion.h"
#include "core/json_number.h"

#include <QCryptographicHash>
#include <QSet>

namespace {

// Decides the name of the output limit field in the OpenAI request: true selects
// "max_completion_tokens", false "max_tokens". The test is a case-sensitive substring match, so
// "gpt-4o-mini" and "openai/o3-mini" both match while "gpt-4-turbo" does not. A model of another
// family gets "max_tokens" until its name is added to this list.
bool usesCompletionTokenLimit(const QString &model)
{
    for (const char *family : { "gpt-4o", "gpt-5", "o1", "o3" }) {
        if (model.contains(QLatin1String(family)))
            return true;
    }
    return false;
}

// Requests with the same system prompt share the provider's prompt cache.
std::optional<QString> promptCacheKey(const QList<ChatMessage> &messages)
{
    // The first system message settles the result. If its text is empty the search ends without a
    // key, even when a later system message has text.
    for (const ChatMessage &message : messages) {
        if (message.role != ChatRole::system)
            continue;
        if (message.content.isEmpty())
            return std::nullopt;
        // The digest gives a key of 32 hex characters however long the prompt is, and an edit to
        // the prompt leads to another key.
        return QString::fromLatin1(
            QCryptographicHash::hash(message.content.toUtf8(), QCryptographicHash::Md5).toHex());
    }
    return std::nullopt;
}

// "end_turn" → "endTurn".
QString lowerCamel(const QString &snake)
{
    // Empty parts are dropped, so leading or doubled underscores leave no trace. A single word
    // comes back unchanged: "refusal" stays "refusal", while "max_tokens" becomes "maxTokens".
    const QStringList words = snake.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    QString out;
    for (qsizetype i = 0; i < words.size(); ++i)
        out += i == 0 ? words[i] : words[i].left(1).toUpper() + words[i].mid(1);
    return out;
}

// The filtered result decides when there is one, even if the unfiltered result says otherwise. A
// message with neither result does not count as failed.
bool failedToolResult(const ChatMessage &message)
{
    const std::optional<MCPToolResult> &result
        = message.filteredToolResult ? message.filteredToolResult : message.toolResult;
    return result && result->isError;
}

// The Messages API form of the offered tools. Its schemas must be objects.
Json anthropicTools(const QList<MCPTool> &tools)
{
    Json out = Json::array();
    for (const MCPTool &tool : tools) {
        Json schema = ToolConversion::_sanitizeSchema(tool.inputSchema);
        // A schema with a missing or different type is turned into an object schema, and existing
        // properties are kept: {} becomes {"type":"object","properties":{}}. The change is made on
        // the local copy, so the tool itself keeps its schema.
        if (JsonUtil::string(schema, "type") != QLatin1String("object")) {
            schema["type"] = "object";
            if (!schema.contains("properties"))
                schema["properties"] = Json::object();
        }
        Json item { { "name", JsonUtil::toStd(tool.name) } };
        if (tool.description && !tool.description->isEmpty())
            item["description"] = JsonUtil::toStd(*tool.description);
        item["input_schema"] = schema;
        out.push_back(item);
    }
    return out;
}

// The Messages API conversation. With native tools, recorded calls become
// tool_use blocks and the tool messages answering them tool_result blocks;
// otherwise (and for calls without an id) both travel as plain text.
Json claudeMessages(const QList<ChatMessage> &messages, bool nativeTools)
{
    Json out = Json::array();
    // Ids of the tool_use blocks written so far. The set fills in message order, so a tool message
    // finds its call only if the assistant turn stands before it in the conversation.
    QSet<QString> declaredCalls;
    for (const ChatMessage &message : messages) {
        switch (message.role) {
        case ChatRole::system:
            // System text adds no turn here, because _generateWithClaude sends it in the separate
            // "system" field of the request.
            break;
        case ChatRole::user:
            out.push_back(Json { { "role", "user" }, { "content", JsonUtil::toStd(message.content) } });
            break;
        case ChatRole::assistant: {
            const auto &calls = message.pendingToolCalls;
            // Starts as false when there are no calls, which sends an ordinary assistant turn down
            // the text path. One empty id is enough to do the same for the whole turn: with the
            // ids "a" and "", neither call is declared, and the result for "a" later becomes text
            // too.
            bool allIds = calls && !calls->isEmpty();
            for (const ToolCallRecord &call : calls.value_or(QList<ToolCallRecord>()))
                allIds = allIds && !call.id.isEmpty();
            if (!nativeTools || !allIds) {
                out.push_back(
                    Json { { "role", "assistant" }, { "content", JsonUtil::toStd(message.content) } });
                break;
            }
            Json blocks = Json::array();
            // The "Calling tool" text is a placeholder that the tool_use blocks replace. Empty
            // text is left out as well, since the API refuses empty text blocks.
            if (!message.content.isEmpty() && !message.content.contains(QLatin1String("Calling tool")))
                blocks.push_back(Json { { "type", "text" }, { "text", JsonUtil::toStd(message.content) } });
            for (const ToolCallRecord &call : *calls) {
                // The API expects an object as input, so arguments of another kind, null included,
                // are sent as {}.
                blocks.push_back(Json { { "type", "tool_use" }, { "id", JsonUtil::toStd(call.id) },
                    { "name", JsonUtil::toStd(call.name) },
                    { "input", call.arguments.is_object() ? call.arguments : Json::object() } });
                declaredCalls.insert(call.id);
            }
            out.push_back(Json { { "role", "assistant" }, { "content", blocks } });
            break;
        }
        case ChatRole::tool: {
            const QString text = LLMSharedSteps::_truncateLargeToolResults(message);
            // A tool_result must name a tool_use from an earlier turn, or the API rejects the
            // request. Without native tools the set stays empty, so every tool message takes this
            // branch.
            if (!declaredCalls.contains(message.id)) {
                out.push_back(Json { { "role", "assistant" }, { "content", JsonUtil::toStd(text) } });
                break;
            }
            Json block { { "type", "tool_result" }, { "tool_use_id", JsonUtil::toStd(message.id) },
                { "content", JsonUtil::toStd(text) } };
            if (failedToolResult(message))
                block["is_error"] = true;
            // In the Messages API a tool result belongs to a user turn. Each tool message gets a
            // turn of its own, so two results in a row give two user turns.
            out.push_back(Json { { "role", "user" }, { "content", Json::array({ block }) } });
            break;
        }
        }
    }
    return out;
}

// tool_use blocks of one Claude answer, joined from their stream fragments.
struct ClaudeToolBlock {
    // Number of the content block in the stream, which later fragments use to find their block.
    // Text blocks count too, so it is not the position in the vector: after text at 0, the first
    // tool has index 1 but is stored at position 0.
    int index = 0;
    QString id;
    QString name;
    // The "partial_json" pieces in order of arrival. A single piece need not be valid JSON, so
    // this is parsed only after the stream has ended.
    QString json;
    // The input from the block's start event, used when no fragments follow.
    Json input = Json::object();
};

// Turns the collected blocks into calls, in the order in which they started. Blocks without a name
// are skipped, and one whose input does not parse is logged and dropped, so that the remaining
// calls still go through.
QList<LLMToolCall> claudeToolCalls(const std::vector<ClaudeToolBlock> &blocks, const SecretMask &mask)
{
    QList<LLMToolCall> calls;
    for (const ClaudeToolBlock &block : blocks) {
        if (block.name.isEmpty())
            continue;
        LLMToolCall call;
        if (!block.id.isEmpty())
            call.id = block.id;
        call.name = block.name;
        try {
            // Blank fragments count as none, and the input from the start event is taken instead.
            // The mask runs over the joined text because a key may be split between two fragments.
            call.arguments = block.json.trimmed().isEmpty()
                ? block.input
                : OpenAIWire::parseArguments(mask.masked(block.json));
        } catch (const std::exception &e) {
            appLogger().warning(QStringLiteral("Failed to parse streamed tool call arguments for \"%1\": %2")
                                    .arg(block.name, failureText(e)));
            continue;
        }
        calls << call;
    }
    return calls;
}

} // namespace

// ---------------------------------------------------------------------------
// OpenAI

QCoro::Task<LLMResponse> OpenAIWire::_generateWithOpenAI(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options)
{
    using namespace OpenAIWire;
    // This shared pointer keeps the client alive while complete() works with the raw one. The null
    // check stands before the try, so its message is thrown without the "OpenAI generation failed"
    // prefix.
    const std::shared_ptr<OpenAIClient> client = settings.as<OpenAIClient>(settings.provider);
    if (!client)
        throw LLMServiceError(QStringLiteral("OpenAI not initialized"));
    const int limit = options.maxTokens.value_or(settings.maxTokens);
    const QList<MCPTool> tools = options.availableTools.value_or(QList<MCPTool>());
    const auto onChunk = options.onStreamChunk;

    try {
        appLogger().info(QStringLiteral("🔧 Converting %1 messages for OpenAI").arg(messages.size()));
        const QFuture<std::shared_ptr<Json>> converting = GenerationShared::convertAside(
            messages, [](const QList<ChatMessage> &m) { return convertMessages(m, Dialect::OpenAI); });
        const std::shared_ptr<Json> made = co_await converting;
        Json converted = std::move(*made);
        appLogger().info(QStringLiteral(" Converted to %1 OpenAI messages").arg(converted.size()));

        Json body = GenerationShared::modelAndMessages(JsonUtil::toStd(settings.model), std::move(converted));
        body[usesCompletionTokenLimit(settings.model) ? "max_completion_tokens" : "max_tokens"] = limit;
        body["service_tier"] = "auto";
        body["temperature"] = options.temperature.value_or(settings.temperature);
        // Both cache fields are sent together or not at all; without a system prompt there is no
        // key to share.
        if (const auto key = promptCacheKey(messages)) {
            body["prompt_cache_key"] = JsonUtil::toStd(*key);
            body["prompt_cache_retention"] = "in-memory";
        }
        if (!tools.isEmpty()) {
            body["tools"] = ToolConversion::toOpenAITools(tools);
            appLogger().info(QStringLiteral("🔧 Sending %1 tools to OpenAI API").arg(tools.size()));
        }

        // The task has to be awaited inside the try. Handing it on without co_await would let its
        // failures pass by the catch below.
        co_return co_await complete(
            client.get(), std::move(body), onChunk, messages, QStringLiteral("OpenAI"));
    } catch (...) {
        const std::exception_ptr cause = std::current_exception();
        throw LLMServiceError(QStringLiteral("OpenAI generation failed: ") + failureText(cause), cause);
    }
}

// ---------------------------------------------------------------------------
// Claude

namespace {

// The answer of a whole (not streamed) reply; its text blocks are masked as
// the one text they join to.
ToolCallExtraction::PendingAnswer claudeReplyResponse(const Json &reply, const SecretMask &mask)
{
    ToolCallExtraction::PendingAnswer answer;
    LLMResponse &response = answer.response;
    QList<LLMToolCall> native;
    const Json &content = JsonUtil::member(reply, "content");
    // A named empty array lets both arms of the loop's conditional refer to existing values, so
    // the reply's blocks are walked without a copy.
    const Json noBlocks = Json::array();
    for (const Json &block : content.is_array() ? content : noBlocks) {
        const QString type = JsonUtil::string(block, "type");
        if (type == QLatin1String("text")) {
            response.content += JsonUtil::string(block, "text");
        } else if (type == QLatin1String("tool_use")) {
            LLMToolCall call;
            const QString id = JsonUtil::string(block, "id");
            if (!id.isEmpty())
                call.id = id;
            call.name = JsonUtil::string(block, "name");
            const Json &input = JsonUtil::member(block, "input");
            call.arguments = input.is_object() ? input : Json::object();
            if (!call.name.isEmpty())
                native << call;
        }
    }
    response.content = mask.masked(response.content);
    response.toolCalls = native;
    // The text is searched for calls only when no named native call was found, so that one call is
    // not taken twice.
    answer.callsInText = native.isEmpty();
    const Json &usage = JsonUtil::member(reply, "usage");
    response.usage = LLMUsage::of(JsonUtil::integer<int>(usage, "input_tokens").value_or(0),
        JsonUtil::integer<int>(usage, "output_tokens").value_or(0));
    const QString stop = JsonUtil::string(reply, "stop_reason");
    // A reply without a stop reason is reported as "stop"; otherwise "end_turn" becomes "endTurn"
    // and "tool_use" becomes "toolUse".
    response.finishReason = stop.isEmpty() ? QStringLiteral("stop") : lowerCamel(stop);
    return answer;
}

// The answer as the stream's events bring it, its text masked as it joins;
// tool inputs arrive in pieces.
class ClaudeStream
{
public:
    ClaudeStream(std::function<void(const QString &)> onChunk, const SecretMask &mask)
        : m_onChunk(std::move(onChunk))
        , m_mask(mask)
        , m_join(mask)
    {
    }

    // Handles one server event, and relies on the events coming in stream order: a tool block must
    // have started before its fragments can be joined to it. Event names not listed here are
    // ignored.
    void take(const QString &name, const Json &data)
    {
        const int index = JsonUtil::integer<int>(data, "index").value_or(-1);
        if (name == QLatin1String("message_start")) {
            // The start event nests its usage inside "message", while message_delta carries it at
            // the top level.
            readUsage(JsonUtil::member(JsonUtil::member(data, "message"), "usage"));
        } else if (name == QLatin1String("message_delta")) {
            readUsage(JsonUtil::member(data, "usage"));
        } else if (name == QLatin1String("content_block_start")) {
            const Json &block = JsonUtil::member(data, "content_block");
            if (JsonUtil::string(block, "type") == QLatin1String("tool_use")) {
                ClaudeToolBlock tool;
                tool.index = index;
                tool.id = JsonUtil::string(block, "id");
                tool.name = JsonUtil::string(block, "name");
                const Json &input = JsonUtil::member(block, "input");
                tool.input = input.is_object() ? input : Json::object();
                m_toolBlocks.push_back(tool);
            }
        } else if (name == QLatin1String("content_block_delta")) {
            const Json &delta = JsonUtil::member(data, "delta");
            const QString type = JsonUtil::string(delta, "type");
            if (type == QLatin1String("text_delta")) {
                // The join may return less than it was fed, because it holds back text that could
                // be the beginning of a key.
                append(m_join.feed(JsonUtil::string(delta, "text")));
            } else if (type == QLatin1String("input_json_delta")) {
                // Fragments for a block that was not recorded as tool_use are dropped.
                if (ClaudeToolBlock *tool = blockAt(index))
                    tool->json += JsonUtil::string(delta, "partial_json");
            }
        }
    }

    // Builds the answer after the last event. The held-back text is flushed first, so the end of
    // the answer reaches both the content and the callback before the response is copied out. Call
    // it once per stream.
    ToolCallExtraction::PendingAnswer response()
    {
        append(m_join.finish());
        appLogger().info(
            QStringLiteral("📥 Claude stream complete - content length: %1").arg(m_response.content.size()));
        // The blocks collected decide here, not the calls made from them: even if claudeToolCalls
        // drops each one, the text is not searched.
        if (m_toolBlocks.empty())
            return { m_response, true };
        appLogger().info(
            QStringLiteral("🔧 Converting %1 accumulated native tool calls").arg(m_toolBlocks.size()));
        m_response.toolCalls = claudeToolCalls(m_toolBlocks, m_mask);
        return { m_response, false };
    }

private:
    // Text enters the response only through here, so the stored content and the shown pieces stay
    // equal. The callback is called unchecked; the class must be given a real one, as
    // _generateWithClaude does.
    void append(const QString &shown)
    {
        if (shown.isEmpty())
            return;
        m_response.content += shown;
        m_onChunk(shown);
    }

    // Input tokens come with the start; output tokens grow and the last
    // figure is the whole answer's.
    void readUsage(const Json &usage)
    {
        // Figures replace earlier ones and are not added up, and a missing figure leaves the old
        // one. After a start with 120 input and 1 output, a delta with 45 output gives 120 and 45,
        // not 46.
        if (const auto input = JsonUtil::integer<int>(usage, "input_tokens"))
            m_response.usage.promptTokens = *input;
        if (const auto output = JsonUtil::integer<int>(usage, "output_tokens"))
            m_response.usage.completionTokens = *output;
        m_response.usage = LLMUsage::of(m_response.usage.promptTokens, m_response.usage.completionTokens);
    }

    // The pointer goes into m_toolBlocks and is valid only until the next block is added, so use
    // it at once.
    ClaudeToolBlock *blockAt(int index)
    {
        for (ClaudeToolBlock &block : m_toolBlocks) {
            if (block.index == index)
                return &block;
        }
        return nullptr;
    }

    std::function<void(const QString &)> m_onChunk;
    // Kept besides the join because the tool inputs are masked separately, once they are complete.
    SecretMask m_mask;
    MaskedJoin m_join;
    LLMResponse m_response;
    std::vector<ClaudeToolBlock> m_toolBlocks;
};

} // namespace

QCoro::Task<LLMResponse> ClaudeGeneration::_generateWithClaude(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options)
{
    const std::shared_ptr<AnthropicClient> client = settings.as<AnthropicClient>(settings.provider);
    if (!client)
        throw LLMServiceError(QStringLiteral("Claude not initialized"));
    const QList<MCPTool> tools = options.availableTools.value_or(QList<MCPTool>());
    // One flag governs both the conversation and the "tools" field, so tool_use blocks are sent
    // only together with tool declarations.
    const bool nativeTools = !tools.isEmpty();
    const auto onChunk = options.onStreamChunk;

    try {
        // Used only when the conversation has no system message; the first one found replaces it.
        QString system = QStringLiteral("You are a helpful AI assistant.");
        for (const ChatMessage &message : messages) {
            if (message.role == ChatRole::system) {
                system = message.content;
                break;
            }
        }
        const QFuture<std::shared_ptr<Json>> converting = GenerationShared::convertAside(
            messages, [nativeTools](const QList<ChatMessage> &m) { return claudeMessages(m, nativeTools); });
        const std::shared_ptr<Json> made = co_await converting;
        Json converted = std::move(*made);
        Json body = GenerationShared::modelAndMessages(JsonUtil::toStd(settings.model), std::move(converted));
        body["max_tokens"] = options.maxTokens.value_or(settings.maxTokens);
        body["system"] = JsonUtil::toStd(system);
        body["temperature"] = options.temperature.value_or(settings.temperature);
        if (nativeTools) {
            body["tools"] = anthropicTools(tools);
            appLogger().info(QStringLiteral("🔧 Sending %1 tools to Claude API").arg(tools.size()));
        }

        // Without a chunk callback there is nobody to show partial text to, so the reply is
        // fetched whole.
        if (!onChunk) {
            const Json reply = co_await client->createMessage(body);
            ToolCallExtraction::PendingAnswer answer = claudeReplyResponse(reply, client->textMask());
            co_return co_await ToolCallExtraction::completed(std::move(answer));
        }

        appLogger().info(QStringLiteral("🌊 Using streaming API for Claude provider"));
        // The callback below holds a reference to this object, which therefore has to live until
        // streamMessage has been awaited to its end.
        ClaudeStream stream(onChunk, client->textMask());
        co_await client->streamMessage(
            body, [&stream](const QString &name, const Json &data) { stream.take(name, data); });
        ToolCallExtraction::PendingAnswer answer = stream.response();
        co_return co_await ToolCallExtraction::completed(std::move(answer));
    } catch (...) {
        const std::exception_ptr cause = std::current_exception();
        throw LLMServiceError(QStringLiteral("Claude generation failed: ") + failureText(cause), cause);
    }
}
