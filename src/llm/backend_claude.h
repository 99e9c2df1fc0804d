#pragma once

#include "llm/provider_backend.h"

namespace ProviderBackends {

// Anthropic's messages API.
const ProviderBackend &claude();

} // namespace ProviderBackends
