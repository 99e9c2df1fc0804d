#pragma once

#include "fakes/provider_fake.h"
#include "llm/llm_service.h"

// Every model provider's address on the loopback provider fake, so that no
// request of a test leaves the machine whichever provider it picks.
inline LLMEndpoints loopbackEndpoints(const ProviderFake &fake)
{
    LLMEndpoints e;
    e.geminiBaseUrl = fake.geminiBaseUrl();
    e.openAIBaseUrl = fake.openAIBaseUrl();
    e.mistralBaseUrl = fake.openAIBaseUrl();
    e.anthropicBaseUrl = fake.anthropicBaseUrl();
    e.ollamaDefaultBaseUrl = fake.ollamaBaseUrl();
    e.ollamaTestBaseUrl = fake.baseUrl();
    return e;
}
