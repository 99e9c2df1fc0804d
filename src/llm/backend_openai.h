#pragma once

#include "llm/provider_backend.h"

namespace ProviderBackends {

// OpenAI's public API.
const ProviderBackend &openai();
// The connection test of a key-only OpenAI-protocol API: a five-token chat
// request at baseUrl, answered with the provider's fixed models.
QCoro::Task<ConnectionTestResult> chatCompletionTest(BackendContext context, LLMProviderInfo row,
    QString baseUrl, std::optional<QString> apiKey, std::optional<QString> model);

} // namespace ProviderBackends
