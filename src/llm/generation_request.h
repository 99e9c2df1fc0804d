#pragma once

#include "llm/llm_provider.h"
#include "llm/llm_service_error.h"
#include "llm/model_settings.h"
#include "llm/provider_client.h"
#include "records/chat_message.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// ---- Generation: one model request for a conversation.
struct LLMGenerationOptions {
    std::optional<QList<MCPTool>> availableTools;
    bool forceNoToolCalls = false;
    std::optional<int> maxTokens;
    // Each non-empty piece of streamed answer text, in order; its presence
    // selects streaming where the provider path streams.
    std::function<void(const QString &)> onStreamChunk;
    std::optional<double> temperature;
};

// The connection of each provider, absent until connected; each backend
// holds the client of its own protocol under its provider. Shared with the
// requests that run on them, so a reconnect during a request does not pull
// the connection from under it.
struct ProviderConnections {
    std::map<LLMProvider, std::shared_ptr<ProviderClient>> byProvider;

    std::shared_ptr<ProviderClient> of(LLMProvider provider) const
    {
        const auto it = byProvider.find(provider);
        return it == byProvider.end() ? nullptr : it->second;
    }
    // The connection as the client its backend made; none when absent.
    template <typename Client> std::shared_ptr<Client> as(LLMProvider provider) const
    {
        return std::dynamic_pointer_cast<Client>(of(provider));
    }
    void hold(LLMProvider provider, std::shared_ptr<ProviderClient> client)
    {
        byProvider[provider] = std::move(client);
    }
};

// What one request runs with: a copy of LLM 1's fields, or of the LLM 2
// configuration, taken when the request starts. Provider paths read only
// this, so an LLM 2 request never changes what a running LLM 1 request sees.
// The connections are shared: a connection rebuilt during a request stays
// alive until that request is done.
struct LLMGenerationSettings : ModelSettings, ProviderConnections {
    // The model a compatible server or Mistral is asked for; `model` when unset.
    std::optional<QString> openAICompatibleModel;
};
