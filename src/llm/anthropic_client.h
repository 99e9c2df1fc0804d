#pragma once

#include "llm/provider_client.h"

#include <QStringList>

// A connection to the Anthropic Messages API.
class AnthropicClient final : public ProviderClient
{
public:
    static constexpr const char *ApiVersion = "2023-06-01";

    explicit AnthropicClient(ProviderClientOptions options);

    // POST /v1/messages; the decoded message.
    QCoro::Task<Json> createMessage(Json body, std::chrono::milliseconds budget = {});
    // POST /v1/messages with "stream": true; onEvent gets each event's name and
    // decoded data ("message_start" … "message_stop"; "ping" included). An
    // "error" event ends the stream with ProviderError, and so does a stream
    // without "message_stop" (cut off). A plain message instead of a stream
    // comes as the events it amounts to.
    QCoro::Task<> streamMessage(Json body, std::function<void(const QString &name, const Json &data)> onEvent,
        std::chrono::milliseconds budget = {});
    // GET /v1/models: the model ids, first page.
    QCoro::Task<QStringList> listModels(std::chrono::milliseconds budget = {});

protected:
    void addHeaders(HttpRequest &request) const override;
};
