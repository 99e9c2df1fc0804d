#pragma once

#include "common/log_test.h"
#include "common/loopback_endpoints.h"
#include "common/task_outcome.h"
#include "fakes/provider_fake.h"
#include "llm/llm_service.h"
#include "llm/live_pricing_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <memory>

// A generation's answer, or the text of its failure.
struct GenerationResult {
    std::optional<LLMResponse> response;
    QString error;
    QStringList chunks; // what reached onStreamChunk, in order
};

inline QCoro::Task<GenerationResult> resultOf(QCoro::Task<LLMResponse> task)
{
    Outcome<LLMResponse> outcome = co_await catching(std::move(task));
    GenerationResult result;
    result.response = std::move(outcome.value);
    result.error = outcome.error;
    co_return result;
}

// An LLMService whose every address points at a ProviderFake, on memory stores.
class GenerationFixture
{
public:
    std::unique_ptr<ProviderFake> fake;
    std::unique_ptr<LLMService> service;

    bool setUp()
    {
        appLogger().setConsoleOutput(false);
        appLogger().clearHistory();
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
        fake = std::make_unique<ProviderFake>();
        if (!fake->listen())
            return false;
        // No test may reach the public price catalogue.
        LivePricingService::setCatalogueBaseUrl(fake->catalogueBaseUrl());
        service = std::make_unique<LLMService>();
        service->setEndpoints(loopbackEndpoints(*fake));
        RetryPolicy none;
        none.maxRetries = 0;
        service->setRetryPolicy(none);
        return true;
    }

    void tearDown()
    {
        service.reset();
        fake.reset();
    }

    // Runs one generation; with streamed, chunks are collected.
    GenerationResult generate(QList<ChatMessage> messages, LLMService::GenerationOptions options = {},
        bool streamed = false, bool llm2 = false)
    {
        auto chunks = std::make_shared<QStringList>();
        if (streamed)
            options.onStreamChunk = [chunks](const QString &piece) { chunks->append(piece); };
        auto task = llm2 ? service->generateChatCompletionWithLlm2(std::move(messages), std::move(options))
                         : service->generateChatCompletion(std::move(messages), std::move(options));
        GenerationResult result = runTask(resultOf(std::move(task)), 10000)
                                      .value_or(GenerationResult { {}, QStringLiteral("<timed out>"), {} });
        result.chunks = *chunks;
        return result;
    }

    // The body of the last request to path, decoded.
    Json lastBody(const QByteArray &path) const
    {
        const QList<RecordedRequest> requests = fake->requestsTo(path);
        return requests.isEmpty() ? Json() : JsonUtil::parse(requests.last().body);
    }
};

inline ChatMessage message(ChatRole role, const QString &content, const QString &id = QStringLiteral("m"))
{
    return ChatMessage::text(id, content, role);
}

inline MCPTool weatherTool()
{
    MCPTool tool;
    tool.name = QStringLiteral("get_weather");
    tool.description = QStringLiteral("Current weather of a city");
    tool.inputSchema = Json { { "type", "object" },
        { "properties", { { "city", { { "type", "string" }, { "description", "City name" } } } } },
        { "required", { "city" } } };
    return tool;
}

inline MCPTool timeTool()
{
    MCPTool tool;
    tool.name = QStringLiteral("get_time");
    tool.inputSchema
        = Json { { "type", "object" }, { "properties", { { "zone", { { "type", "string" } } } } } };
    return tool;
}
