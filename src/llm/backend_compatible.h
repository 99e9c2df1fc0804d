#pragma once

#include "llm/provider_backend.h"

namespace ProviderBackends {

// A server of the user's that speaks the OpenAI protocol and lists its models.
const ProviderBackend &openaiCompatible();

} // namespace ProviderBackends
