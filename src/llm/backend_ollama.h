#pragma once

#include "llm/provider_backend.h"

namespace ProviderBackends {

// The local-model server, which lists its models; a key only for hosted ones.
const ProviderBackend &ollama();

} // namespace ProviderBackends
