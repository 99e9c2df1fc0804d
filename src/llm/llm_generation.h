#pragma once

#include "llm/anthropic_client.h"
#include "llm/gemini_client.h"
#include "llm/llm_service_error.h"
#include "llm/model_settings.h"
#include "llm/ollama_client.h"
#include "llm/openai_client.h"
#include "records/chat_message.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"

#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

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

// The connection of each provider kind, absent until connected. Shared with
// the requests that run on them, so a reconnect during a request does not
// pull the connection from under it.
struct ProviderConnections {
    std::shared_ptr<GeminiClient> geminiClient;
    std::shared_ptr<OllamaClient> ollamaClient;
    std::shared_ptr<OpenAIClient> openAIClient;
    std::shared_ptr<AnthropicClient> claudeClient;
    // Shared by compatible servers and Mistral: whichever connected last.
    std::shared_ptr<OpenAIClient> compatibleClient;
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

// Runs one model request on a settings snapshot: the request of the
// snapshot's provider kind, streamed or whole, with the overload retry and
// the tool-less retries of the provider paths. Holds no configuration of its
// own; every request brings its snapshot.
class LLMGeneration
{
public:
    using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // Waits between overload retries (injectable for tests); a timer on the
    // event loop when unset.
    void setOverloadWait(Wait wait) { m_sleep = std::move(wait); }

    // The temperature and output limit default to the snapshot's; a Mistral
    // model offered tools runs cooler. A failing LLMServiceError is given the
    // snapshot's provider.
    QCoro::Task<LLMResponse> generate(
        LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);

    // Runs request up to five times while it fails with an overload or rate
    // limit, waiting 3, 6, 9 and 12 s; other failures pass at once.
    template <typename F> std::invoke_result_t<F> _generateWithRetry(F request)
    {
        int retried = 0;
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr failure;
            try {
                co_return co_await request();
            } catch (...) {
                failure = std::current_exception();
            }
            retried += LLMServiceError::retriesOf(failure);
            co_await _waitBeforeOverloadRetry(failure, attempt, retried);
            ++retried;
        }
    }
    static constexpr int OverloadAttempts = 5;

    // The wire of each request form; a provider's backend picks its own.
    QCoro::Task<LLMResponse> _generateWithGemini(
        LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithOpenAI(
        LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithClaude(
        LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithOllama(
        LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithOpenAICompatible(
        LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);

private:
    // Rethrows failure unless it is an overload and attempts remain; else waits.
    QCoro::Task<> _waitBeforeOverloadRetry(std::exception_ptr failure, int attempt, int retried);

    Wait m_sleep;
};
