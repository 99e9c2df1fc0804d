#pragma once

#include "llm/provider_backend.h"

namespace ProviderBackends {

// Mistral's public API, spoken as an OpenAI-compatible server on the
// shared compatible connection.
const ProviderBackend &mistral();

} // namespace ProviderBackends
