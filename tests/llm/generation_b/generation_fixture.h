/*
 * Gives a generation test the service it drives and a way to run one request to its end. A test
 * calls build() with the fake's base URL, starts a generation on the service and passes the task
 * to runGeneration(), which turns a result, a failure or a timeout into one plain struct. The
 * remaining helpers make short inputs: a chat message and a sample tool.
 */
#pragma once

#include "common/json_compare.h"
#include "common/task_outcome.h"
#include "fakes/provider_fake.h"
#include "llm/llm_service.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QTest>

#include <chrono>
#include <memory>

// What one generation ended with: a response, or the failure's text.
struct GenerationOutcome {
    std::optional<LLMResponse> response;
    QString error;
};

inline GenerationOutcome runGeneration(QCoro::Task<LLMResponse> task, int timeoutMs = 10000)
{
    Outcome<LLMResponse> outcome = settle(std::move(task), timeoutMs);
    // Checked first, because a task that ran out of time has neither a value nor an error text of
    // its own to report.
    if (!outcome.finished)
        return GenerationOutcome { std::nullopt, QStringLiteral("<timed out>") };
    return GenerationOutcome { std::move(outcome.value), outcome.error };
}

// A service whose connections point at the fake, with memory stores, no
// connection-level retries (the overload retry is what tests look at) and
// an injected overload pause that records its waits.
struct GenerationRig {
    std::unique_ptr<LLMService> service;
    QList<std::chrono::milliseconds> waits;

    void build(const QString &baseUrl)
    {
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
        service = std::make_unique<LLMService>();
        LLMEndpoints e;
        e.geminiBaseUrl = baseUrl;
        e.ollamaDefaultBaseUrl = baseUrl + QStringLiteral("/api");
        e.ollamaTestBaseUrl = baseUrl;
        service->setEndpoints(e);
        RetryPolicy none;
        none.maxRetries = 0;
        service->setRetryPolicy(none);
        service->setProbeTimeout(std::chrono::seconds(2));
        // The lambda captures this, so the rig must stay at its address while the service lives.
        // It returns at once, so retries cost no real time.
        service->sleep = [this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            waits << pause;
            co_return;
        };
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
    tool.inputSchema = Json::parse(
        R"({"type":"object","properties":{"city":{"type":"string","description":"City name"}},"required":["city"]})");
    return tool;
}

