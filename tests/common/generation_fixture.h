#pragma once

#include "common/log_test.h"
#include "common/loopback_endpoints.h"
#include "common/provider_connect.h"
#include "common/task_outcome.h"
#include "fakes/provider_fake.h"
#include "llm/llm_service.h"
#include "llm/live_pricing_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <source_location>
#include <QTest>

#include <chrono>
#include <memory>

// What one generation ended with: a response, or the failure's text.
struct GenerationResult {
    std::optional<LLMResponse> response;
    QString error;
    QStringList chunks; // what reached onStreamChunk, in order (when collected)
};

inline QCoro::Task<GenerationResult> resultOf(QCoro::Task<LLMResponse> task)
{
    Outcome<LLMResponse> outcome = co_await catching(std::move(task));
    GenerationResult result;
    result.response = std::move(outcome.value);
    result.error = outcome.error;
    co_return result;
}

// Runs one generation to its end.
inline GenerationResult runGeneration(
    QCoro::Task<LLMResponse> task, std::source_location where = std::source_location::current())
{
    return runTask(resultOf(std::move(task)), where)
        .value_or(GenerationResult { .response = std::nullopt,
            .error = QStringLiteral("<threw something other than an exception>"),
            .chunks = {} });
}

// An LLMService on memory stores, with no connection-level retries (the
// overload retry is what tests look at) and an overload pause that only
// records its waits.
class GenerationFixture
{
public:
    std::unique_ptr<ProviderFake> fake; // with setUp() only
    std::unique_ptr<LLMService> service;
    QList<std::chrono::milliseconds> waits;

    // Every address on a ProviderFake of the fixture's own.
    bool setUp()
    {
        appLogger().setConsoleOutput(false);
        appLogger().clearHistory();
        fake = std::make_unique<ProviderFake>();
        if (!fake->listen())
            return false;
        // No test may reach the public price catalogue.
        LivePricingService::setCatalogueBaseUrl(fake->catalogueBaseUrl());
        makeService(loopbackEndpoints(*fake));
        return true;
    }

    // The Gemini and Ollama addresses on another server.
    void setUp(const QString &baseUrl)
    {
        LLMEndpoints e;
        e.of(LLMProvider::gemini).baseUrl = baseUrl;
        e.of(LLMProvider::ollama).baseUrl = baseUrl + QStringLiteral("/api");
        e.of(LLMProvider::ollama).testUrl = baseUrl;
        makeService(e);
        service->setProbeTimeout(std::chrono::seconds(2));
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
        GenerationResult result = runGeneration(std::move(task));
        result.chunks = *chunks;
        return result;
    }

    // Connects LLM 1 to one provider kind ("openai", "mistral", "compatible",
    // "claude", "gemini" or "ollama"; a compatible or Ollama server is the
    // fixture's fake), without storing it; gives the model the fake's
    // outcomes are keyed on (empty when the connect failed).
    QString connectKind(const QString &kind)
    {
        struct Kind {
            const char *name;
            LLMProvider provider;
            const char *model;
            const char *key;
        };
        static const Kind kinds[] {
            { "openai", LLMProvider::openai, "gpt-4o", "sk-test" },
            { "mistral", LLMProvider::mistral, "mistral-small-latest", "mistral-key" },
            { "compatible", LLMProvider::openaiCompatible, "local-model", "compat-key" },
            { "claude", LLMProvider::claude, "claude-sonnet-4-20250514", "sk-ant-test" },
            { "gemini", LLMProvider::gemini, "gemini-2.5-flash", "AIzaTestKey-0123456789" },
            { "ollama", LLMProvider::ollama, "llama3.1:latest", "" },
        };
        for (const Kind &k : kinds) {
            if (kind != QLatin1String(k.name))
                continue;
            LLM1Login login;
            login.key = QString::fromLatin1(k.key);
            if (k.provider == LLMProvider::ollama)
                login.url = fake->ollamaBaseUrl();
            else if (k.provider == LLMProvider::openaiCompatible)
                login.url = fake->openAIBaseUrl();
            const QString model = QString::fromLatin1(k.model);
            if (!runTask(connectLlm1(*service, k.provider, model, login)))
                return QString();
            return model;
        }
        return QString();
    }

    // The body of the last request to path on the fixture's fake, decoded.
    Json lastBody(const QByteArray &path) const
    {
        const QList<RecordedRequest> requests = fake->requestsTo(path);
        return requests.isEmpty() ? Json() : JsonUtil::parse(requests.last().body);
    }

private:
    void makeService(const LLMEndpoints &endpoints)
    {
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
        waits.clear();
        service = std::make_unique<LLMService>();
        service->setEndpoints(endpoints);
        RetryPolicy none;
        none.maxRetries = 0;
        service->setRetryPolicy(none);
        service->setOverloadWait([this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            waits << pause;
            co_return;
        });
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
