#include "llm/openai_client.h"

#include "core/stream_parsers.h"

OpenAIClient::OpenAIClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("OpenAI-protocol"),
        [&options] {
            if (!options.http)
                options.http
                    = std::make_unique<OpenAICompatHttpClient>(std::make_unique<DefaultHttpClient>());
            return std::move(options);
        }())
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
    const auto handle = [&](const SseEvent &event) {
        const QByteArray data = event.data.trimmed();
        if (data.isEmpty())
            return true;
        if (data == "[DONE]")
            return false;
        const Json decoded = JsonUtil::parse(data);
        if (decoded.is_discarded())
            throw ProviderError(QStringLiteral("Unreadable stream event from the server"));
        if (decoded.is_object() && decoded.contains("error"))
            throw ProviderError(
                scrub(QStringLiteral("Stream error: ") + JsonUtil::dumpString(decoded["error"])));
        onEvent(decoded);
        return true;
    };
    co_await streamItems<SseParser>(
        QStringLiteral("/chat/completions"), JsonUtil::dump(body), handle, budget);
}

QCoro::Task<QStringList> OpenAIClient::listModels(std::chrono::milliseconds budget)
{
    const Json reply = co_await requestJson("GET", QStringLiteral("/models"), nullptr, budget);
    co_return namesIn(reply, "data", "id", QStringLiteral("the server"));
}
