#pragma once

#include "llm/provider_backend.h"

namespace ProviderBackends {

// Google's Gemini API: its own request form, a key that starts with "AIza".
const ProviderBackend &gemini();
// The Gemini request body of one user message.
Json geminiHello(const QString &text);

} // namespace ProviderBackends
