#pragma once

#include "llm/provider_client.h"

#include <QStringList>

// A connection that speaks the OpenAI chat-completions protocol: OpenAI itself,
// Mistral and any compatible server. Its transport is an OpenAICompatHttpClient
// unless another one is given.
class OpenAIClient final : public ProviderClient
{
public:
    explicit OpenAIClient(ProviderClientOptions options);

    // POST /chat/completions; the decoded reply.
    QCoro::Task<Json> createChatCompletion(Json body, std::chrono::milliseconds budget = {});
    // POST /chat/completions with "stream": true; onEvent gets each decoded
    // event until "[DONE]". An error event ends the stream with ProviderError,
    // and so does a stream that ends with neither "[DONE]" nor a finish reason
    // (cut off). A plain reply instead of a stream comes as one event.
    QCoro::Task<> streamChatCompletion(
        Json body, std::function<void(const Json &event)> onEvent, std::chrono::milliseconds budget = {});
    // GET /models: the model ids in the server's order, without empty ones.
    QCoro::Task<QStringList> listModels(std::chrono::milliseconds budget = {});

protected:
    void addHeaders(HttpRequest &request) const override;
};
