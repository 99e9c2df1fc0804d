#pragma once

#include "fakes/provider_fake.h"
#include "llm/llm_service.h"

// Every model provider's address on the loopback provider fake, so that no
// request of a test leaves the machine whichever provider it picks.
inline LLMEndpoints loopbackEndpoints(const ProviderFake &fake)
{
    LLMEndpoints e;
    e.of(LLMProvider::gemini).baseUrl = fake.geminiBaseUrl();
    e.of(LLMProvider::openai).baseUrl = fake.openAIBaseUrl();
    e.of(LLMProvider::mistral).baseUrl = fake.openAIBaseUrl();
    e.of(LLMProvider::claude).baseUrl = fake.anthropicBaseUrl();
    e.of(LLMProvider::ollama).baseUrl = fake.ollamaBaseUrl();
    e.of(LLMProvider::ollama).testUrl = fake.baseUrl();
    return e;
}
