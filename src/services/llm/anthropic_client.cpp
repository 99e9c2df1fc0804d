/*
 * Speaks Anthropic's Messages API on top of the request functions of ProviderClient: whole
 * replies, streamed replies and the model list. Streamed bytes go through an SSE parser, and each
 * event is checked for errors before the caller's onEvent sees it.
 */
#include "services/llm/anthropic_client.h"

#include "utils/stream_parsers.h"

#include <exception>

AnthropicClient::AnthropicClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("Anthropic"), std::move(options),
        { "x-api-key", "authorization", "token", "password", "secret" })
{
}

void AnthropicClient::addHeaders(HttpRequest &request) const
{
    request.header("Accept", "application/json");
    request.header("x-api-key", apiKey().toUtf8());
    request.header("anthropic-version", ApiVersion);
}

QCoro::Task<Json> AnthropicClient::createMessage(Json body, std::chrono::milliseconds budget)
{
    co_return co_await requestJson("POST", QStringLiteral("/v1/messages"), std::move(body), budget);
}

QCoro::Task<> AnthropicClient::streamMessage(Json body,
    std::function<void(const QString &name, const Json &data)> onEvent, std::chrono::milliseconds budget)
{
    // The body is this coroutine's own copy, so the caller's object is not changed.
    body["stream"] = true;
    SseParser parser;
    // Holds the first error, whether from parsing, from the server or from onEvent, instead of
    // throwing it through streamRequest(). Later events are then ignored, and the error is thrown
    // once the request is over.
    std::exception_ptr failure;
    const auto handle = [&](const QList<SseEvent> &events) {
        for (const SseEvent &event : events) {
            if (failure)
                return;
            try {
                const Json data = JsonUtil::parse(event.data);
                if (data.is_discarded())
                    throw ProviderError(QStringLiteral("Unreadable stream event from Anthropic"));
                // An event without a name of its own is named by the "type" in its data.
                const QString name = event.event.isEmpty() ? JsonUtil::string(data, "type") : event.event;
                if (name == QLatin1String("error")) {
                    const auto [code, message] = parseError(data);
                    // The status is 0 because the error came as an event inside the stream, not as
                    // an HTTP status.
                    throw ProviderError(
                        scrub(QStringLiteral("Stream error (%1): %2").arg(code, message)), 0, code);
                }
                onEvent(name, data);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    };
    co_await streamRequest(
        "POST", QStringLiteral("/v1/messages"), JsonUtil::dump(body),
        [&](const QByteArray &piece) { handle(parser.feed(piece)); }, budget);
    // Handles events the parser still held when the last piece had arrived.
    handle(parser.finish());
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<QStringList> AnthropicClient::listModels(std::chrono::milliseconds budget)
{
    const Json reply = co_await requestJson("GET", QStringLiteral("/v1/models"), nullptr, budget);
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array())
        throw ProviderError(QStringLiteral("Unexpected model list from Anthropic: no \"data\" list"));
    QStringList ids;
    for (const Json &model : *data) {
        const QString id = JsonUtil::string(model, "id");
        // Entries without a usable id are skipped, so the list may be shorter than the reply, or
        // empty.
        if (!id.isEmpty())
            ids << id;
    }
    co_return ids;
}
