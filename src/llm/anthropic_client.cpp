/*
 * Talks to the Anthropic Messages API through the base class, which runs the requests and asks
 * addHeaders for the key and version headers. A message can be fetched whole or streamed; in a
 * stream, a handler decodes the events, hands them to the caller's callback and says when to stop.
 * If the server answers a streaming request with one plain JSON message, that message is turned
 * into the equivalent events, so the callback needs only one way of reading. Errors and streams
 * that break off end in a ProviderError or in what streamError makes of the event.
 */
#include "llm/anthropic_client.h"
#include "core/run_aside.h"

#include "core/operations.h"
#include "core/stream_parsers.h"

AnthropicClient::AnthropicClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("Anthropic"), std::move(options))
{
}

void AnthropicClient::addHeaders(HttpRequest &request) const
{
    request.header("Accept", "application/json");
    request.header("x-api-key", apiKey().toUtf8());
    // The API wants a version named with the request; changing it can change the shape of the
    // replies read below.
    request.header("anthropic-version", ApiVersion);
}

QCoro::Task<Json> AnthropicClient::createMessage(Json body, std::chrono::milliseconds budget)
{
    co_return co_await requestJson(
        Operation::ClaudeMessages, "POST", QStringLiteral("/v1/messages"), std::move(body), budget);
}

namespace {

// A whole message as the stream events that would have carried it.
QList<std::pair<QString, Json>> asStreamEvents(const Json &message)
{
    // A message with the single text block "Hi" becomes six events: message_start,
    // content_block_start, content_block_delta, content_block_stop, message_delta and
    // message_stop.
    QList<std::pair<QString, Json>> events;
    const Json &outputTokens = JsonUtil::member(JsonUtil::member(message, "usage"), "output_tokens");
    // The start carries the message without its content, because the blocks follow as events of
    // their own; a reader that took both would have the text twice.
    Json start = message;
    start["content"] = Json::array();
    events.append(
        { QStringLiteral("message_start"), Json { { "type", "message_start" }, { "message", start } } });
    const Json &content = JsonUtil::member(message, "content");
    // A named empty array lets the loop below run over a reference in either case, without copying
    // the content.
    const Json noBlocks = Json::array();
    int index = 0;
    for (const Json &block : content.is_array() ? content : noBlocks) {
        // A skipped entry uses up no index, so the numbers stay consecutive: a text, a stray
        // number and a tool_use give the indexes 0 and 1.
        if (!block.is_object())
            continue;
        const QString type = JsonUtil::string(block, "type");
        // Text starts empty and comes in one delta, as a reader that appends deltas expects; a
        // block without "text" gives an empty delta.
        if (type == QLatin1String("text")) {
            events.append({ QStringLiteral("content_block_start"),
                Json { { "type", "content_block_start" }, { "index", index },
                    { "content_block", { { "type", "text" }, { "text", "" } } } } });
            events.append({ QStringLiteral("content_block_delta"),
                Json { { "type", "content_block_delta" }, { "index", index },
                    { "delta", { { "type", "text_delta" }, { "text", block.value("text", Json("")) } } } } });
        } else {
            // tool_use and the rest come whole with their start.
            events.append({ QStringLiteral("content_block_start"),
                Json { { "type", "content_block_start" }, { "index", index }, { "content_block", block } } });
        }
        events.append({ QStringLiteral("content_block_stop"),
            Json { { "type", "content_block_stop" }, { "index", index } } });
        ++index;
    }
    events.append({ QStringLiteral("message_delta"),
        Json { { "type", "message_delta" },
            { "delta", { { "stop_reason", JsonUtil::member(message, "stop_reason") } } },
            { "usage", { { "output_tokens", outputTokens.is_null() ? Json(0) : outputTokens } } } } });
    events.append({ QStringLiteral("message_stop"), Json { { "type", "message_stop" } } });
    return events;
}

} // namespace

QCoro::Task<> AnthropicClient::streamMessage(Json body,
    std::function<void(const QString &name, const Json &data)> onEvent, std::chrono::milliseconds budget)
{
    // Must be set before the body is moved away for writing below; without it the API answers with
    // one plain message.
    body["stream"] = true;
    bool ended = false;
    bool begun = false; // an event was handed on
    // Runs for each event and returns false to stop reading. It refers to locals of this
    // coroutine, which live until streamItems has been awaited.
    const auto handle = [&](const SseEvent &event) {
        const Json data = JsonUtil::parse(event.data);
        if (data.is_discarded()) {
            const QString what
                = scrub(QStringLiteral("Unreadable stream event from Anthropic: ") + bodyPreview(event.data));
            // After events that were read, the stream itself broke.
            throw ProviderError::unreadable(what, begun);
        }
        // The name on the event line wins; an event without one is named by the "type" in its
        // data.
        const QString name = event.event.isEmpty() ? JsonUtil::string(data, "type") : event.event;
        // Thrown before onEvent, so the callback gets no "error" event from a stream.
        if (name == QLatin1String("error"))
            throw streamError(data);
        ended = ended || name == QLatin1String("message_stop");
        onEvent(name, data);
        // Set only after onEvent returns, so an unreadable first event is reported with false and
        // one after a delivered event with true.
        begun = true;
        // The answer is whole at its last event, whatever becomes of the connection.
        return !ended;
    };
    const QFuture<QByteArray> writing = dumpAside(std::move(body));
    QByteArray bytes = co_await writing;
    const std::optional<Json> plain = co_await streamItems<SseParser>(
        Operation::ClaudeMessagesStream, QStringLiteral("/v1/messages"), std::move(bytes), handle, budget);
    // A value here means the server sent plain JSON, not a stream. This branch throws or returns,
    // since the check for "message_stop" at the end applies only to a real stream.
    if (plain) {
        // Looked at before the content, because an error reply has no content either and would be
        // reported as unreadable, losing its own message.
        if (JsonUtil::string(*plain, "type") == QLatin1String("error") || plain->contains("error"))
            throw streamError(*plain);
        if (!plain->contains("content") || !(*plain)["content"].is_array())
            throw ProviderError(scrub(QStringLiteral("Unreadable answer from Anthropic: a JSON reply without "
                                                     "\"content\": ")
                + bodyPreview(JsonUtil::dump(*plain))));
        for (const auto &[name, data] : asStreamEvents(*plain))
            onEvent(name, data);
        co_return;
    }
    // A stop asked for by the handler also ends the stream, but then ended is already true. A
    // stream without a single event lands here too.
    if (!ended)
        throw ProviderError::cutOff(QStringLiteral("the stream ended without \"message_stop\""));
}

QCoro::Task<QStringList> AnthropicClient::listModels(std::chrono::milliseconds budget)
{
    // The GET has no body, hence nullptr.
    const Json reply
        = co_await requestJson(Operation::ClaudeModels, "GET", QStringLiteral("/v1/models"), nullptr, budget);
    co_return namesIn(reply, "data", "id", QStringLiteral("Anthropic"));
}
