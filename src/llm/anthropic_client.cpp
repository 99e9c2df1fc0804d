#include "llm/anthropic_client.h"

#include "core/stream_parsers.h"

AnthropicClient::AnthropicClient(ProviderClientOptions options)
    : ProviderClient(QStringLiteral("Anthropic"), std::move(options))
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
    body["stream"] = true;
    const auto handle = [&](const SseEvent &event) {
        const Json data = JsonUtil::parse(event.data);
        if (data.is_discarded())
            throw ProviderError(QStringLiteral("Unreadable stream event from Anthropic"));
        const QString name = event.event.isEmpty() ? JsonUtil::string(data, "type") : event.event;
        if (name == QLatin1String("error"))
            throw streamError(data);
        onEvent(name, data);
        return true;
    };
    co_await streamItems<SseParser>(QStringLiteral("/v1/messages"), JsonUtil::dump(body), handle, budget);
}

QCoro::Task<QStringList> AnthropicClient::listModels(std::chrono::milliseconds budget)
{
    const Json reply = co_await requestJson("GET", QStringLiteral("/v1/models"), nullptr, budget);
    co_return namesIn(reply, "data", "id", QStringLiteral("Anthropic"));
}
