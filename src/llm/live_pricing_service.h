#pragma once

#include "llm/llm_provider.h"
#include "llm/model_price.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

// Prices from the public model catalogue, cached for the process and refreshed
// in the background at most once a day (after a failure, at most once an
// hour). Lookups never wait for the network.
class LivePricingService
{
public:
    LivePricingService() = delete;

    static void refreshIfStale();
    static std::optional<ModelPricing> lookup(
        const QString &model, const std::optional<QString> &prefix = std::nullopt);
    static bool hasLiveData();
    // Fetches now; false when a fetch is already running or this one failed.
    static QCoro::Task<bool> forceRefresh();
    static QCoro::Task<bool> _doFetch();

    // The catalogue's id prefix of a provider ("openai/"), if it has one.
    static std::optional<QString> _openRouterPrefix(LLMProvider provider);

    static constexpr qint64 RefreshIntervalMs = 24LL * 60 * 60 * 1000;
    // After a failed fetch, lookups start no other before this has passed.
    static constexpr qint64 RetryAfterFailureMs = 60LL * 60 * 1000;
    static const char *const DefaultCatalogueBaseUrl;

    // Injection points: where the catalogue is and the clock that dates a fetch.
    static void setCatalogueBaseUrl(const QString &baseUrl);
    static void setClock(std::function<QDateTime()> clock);
    // Empties the cache and forgets the last fetch (tests start afresh).
    static void resetForTesting();
    static std::optional<QDateTime> lastFetch();
    static bool isFetching();
};
