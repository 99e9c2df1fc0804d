/*
 * Speaks the OpenAI-style chat protocol on top of ProviderClient, which sends the requests. A chat
 * completion comes back either as one JSON reply or as server-sent events handed to a callback,
 * and the model list is reduced to its ids. While a stream runs, errors are parked in a local and
 * raised after the request has ended, so they reach the awaiting caller and not the network code.
 */
#include "services/llm/openai_client.h"

#include "utils/stream_parsers.h"

#include <exception>

OpenAIClient::OpenAIClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("OpenAI-protocol"),
        [&options] {
            // Done inside the argument list because the base class takes the finished options; a
            // client supplied by the caller is kept.
            if (!options.http)
                options.http
                    = std::make_unique<OpenAICompatHttpClient>(std::make_unique<DefaultHttpClient>());
            return std::move(options);
        }(),
        { "authorization", "api-key", "x-api-key" })
{
}

void OpenAIClient::addHeaders(HttpRequest &request) const
{
    request.header("Accept", "application/json");
    request.header("Authorization", "Bearer " + apiKey().toUtf8());
}

QCoro::Task<Json> OpenAIClient::createChatCompletion(Json body, std::chrono::milliseconds budget)
{
    co_return co_await requestJson("POST", QStringLiteral("/chat/completions"), std::move(body), budget);
}

QCoro::Task<> OpenAIClient::streamChatCompletion(
    Json body, std::function<void(const Json &event)> onEvent, std::chrono::milliseconds budget)
{
    body["stream"] = true;
    SseParser parser;
    std::exception_ptr failure;
    bool done = false;
    // Runs for each received piece and once more for what the parser still holds at the end. After
    // a failure or the end mark the remaining events are dropped, including those from finish().
    const auto handle = [&](const QList<SseEvent> &events) {
        for (const SseEvent &event : events) {
            if (failure || done)
                return;
            const QByteArray data = event.data.trimmed();
            if (data.isEmpty())
                continue;
            // The end mark is not JSON, so it has to be caught before the parse.
            if (data == "[DONE]") {
                done = true;
                return;
            }
            try {
                const Json decoded = JsonUtil::parse(data);
                if (decoded.is_discarded())
                    throw ProviderError(QStringLiteral("Unreadable stream event from the server"));
                if (decoded.is_object() && decoded.contains("error"))
                    throw ProviderError(
                        scrub(QStringLiteral("Stream error: ") + JsonUtil::dumpString(decoded["error"])));
                onEvent(decoded);
            } catch (...) {
                // Never let a failure cross the network callback; raised below.
                failure = std::current_exception();
            }
        }
    };
    co_await streamRequest(
        "POST", QStringLiteral("/chat/completions"), JsonUtil::dump(body),
        [&](const QByteArray &piece) { handle(parser.feed(piece)); }, budget);
    handle(parser.finish());
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<QStringList> OpenAIClient::listModels(std::chrono::milliseconds budget)
{
    const Json reply = co_await requestJson("GET", QStringLiteral("/models"), nullptr, budget);
    QStringList ids;
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array())
        throw ProviderError(QStringLiteral("Unexpected model list from the server: no \"data\" list"));
    for (const Json &model : *data) {
        // Entries that yield no id are left out, so the list can be shorter than the reply.
        const QString id = JsonUtil::string(model, "id");
        if (!id.isEmpty())
            ids << id;
    }
    co_return ids;
}
