/*
 * Keeps an in-memory price table for language models, filled from a web catalogue over HTTP, and
 * answers price lookups from it without waiting on the network. A refresh, scheduled or forced,
 * ends in fetchCatalogue, which parses the reply and swaps the new table in whole. The table, the
 * fetch flag, the two timestamps, the base URL and the clock sit in one process-wide State.
 * Whoever starts a fetch sets the flag first, and every ending of the fetch clears it. Lookups
 * find nothing until a first fetch has succeeded.
 */
#include "llm/live_pricing_service.h"
#include "core/operations.h"

#include "core/http_client.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QHash>
#include <QTimer>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {

constexpr std::chrono::milliseconds kFetchTimeout { 20000 };

// Prices by model key. QHash iterates in no defined order, so the keys are also listed in order to
// make the first match of the suffix walk predictable.
struct Cache {
    QHash<QString, ModelPricing> entries;
    QStringList order; // insertion order, for the suffix walk

    // A repeated key takes the new price but keeps its old place in the order, so the list holds
    // no duplicates.
    void insert(const QString &key, const ModelPricing &price)
    {
        if (!entries.contains(key))
            order << key;
        entries.insert(key, price);
    }
    bool contains(const QString &key) const { return entries.contains(key); }
    bool isEmpty() const { return entries.isEmpty(); }
};

struct State {
    Cache cache;
    bool fetching = false;
    std::optional<QDateTime> lastFetch;
    // The end of the last failed fetch: every price lookup (every model
    // request) would otherwise ask the catalogue again.
    std::optional<QDateTime> lastFailure;
    QString baseUrl = QString::fromLatin1(LivePricingService::DefaultCatalogueBaseUrl);
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

State &state()
{
    static State s;
    return s;
}

// A price given as a number or as text holding one; "nan", "inf" and
// negative prices are no price and would make every cost meaningless.
std::optional<double> priceValue(const Json &value)
{
    bool ok = false;
    const double d = JsonUtil::text(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) && d >= 0 ? std::optional<double>(d) : std::nullopt;
}

// Text that is not a whole number gives no context length; the model's price is still kept.
std::optional<qint64> contextValue(const Json &value)
{
    bool ok = false;
    const qint64 n = JsonUtil::text(value).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Builds a table from the reply. An entry lacking an id or a usable pair of prices is skipped,
// while one of the wrong shape throws and so rejects the whole reply.
Cache parseCatalogue(const QByteArray &body)
{
    const Json decoded = JsonUtil::parse(body);
    if (!decoded.is_object() || !decoded.contains("data") || !decoded["data"].is_array())
        throw std::runtime_error("catalogue without a \"data\" list");
    Cache fresh;
    for (const Json &model : decoded["data"]) {
        if (!model.is_object())
            throw std::runtime_error("catalogue entry is not an object");
        const auto id = model.find("id");
        if (id == model.end() || id->is_null())
            continue;
        if (!id->is_string())
            throw std::runtime_error("catalogue id is not text");
        const QString key = QString::fromStdString(id->get<std::string>());
        if (key.isEmpty())
            continue;
        const auto pricing = model.find("pricing");
        if (pricing == model.end() || pricing->is_null())
            continue;
        if (!pricing->is_object())
            throw std::runtime_error("catalogue pricing is not an object");
        const auto prompt = priceValue(pricing->value("prompt", Json()));
        const auto completion = priceValue(pricing->value("completion", Json()));
        if (!prompt || !completion)
            continue;
        const auto context
            = model.contains("context_length") ? contextValue(model["context_length"]) : std::nullopt;
        // Scaled to a million tokens: a listed 0.0000025 becomes 2.5.
        const ModelPricing price { *prompt * 1000000.0, *completion * 1000000.0, context };
        fresh.insert(key, price);
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString shortKey = key.mid(slash + 1);
            // The first model listed keeps the short name: with "a/x" before "b/x", "x" has the
            // price of "a/x".
            if (!fresh.contains(shortKey))
                fresh.insert(shortKey, price);
        }
    }
    return fresh;
}

QCoro::Task<bool> fetchCatalogue();

} // namespace

const char *const LivePricingService::DefaultCatalogueBaseUrl = "https://openrouter.ai";

std::optional<QString> LivePricingService::_openRouterPrefix(LLMProvider provider)
{
    const QString &section = LLMProviders::info(provider).catalogueSection;
    return section.isEmpty() ? std::nullopt : std::optional<QString>(section);
}

// Returns at once; the caller gets whatever the table holds now. A recent success or a recent
// failure each holds off the next fetch for its own interval.
void LivePricingService::refreshIfStale()
{
    State &s = state();
    if (s.fetching)
        return;
    if (s.lastFetch && s.lastFetch->msecsTo(s.clock()) < RefreshIntervalMs)
        return;
    if (s.lastFailure && s.lastFailure->msecsTo(s.clock()) < RetryAfterFailureMs)
        return;
    // Made from the event loop, not inside the caller (a chat turn counting
    // its cost): the first request of a process takes milliseconds to set up.
    // It counts as running from now on, so no second fetch starts meanwhile.
    s.fetching = true;
    QTimer::singleShot(0, [] { startTask(fetchCatalogue(), "Fetching the live prices"); });
}

// Tries the cheap hash lookups first, as spelled and in lower case, then with the prefix, and
// walks the whole table only when those miss.
std::optional<ModelPricing> LivePricingService::lookup(
    const QString &model, const std::optional<QString> &prefix)
{
    const Cache &cache = state().cache;
    if (cache.isEmpty())
        return std::nullopt;
    const QString lower = model.toLower();
    for (const QString &key : { model, lower }) {
        const auto it = cache.entries.constFind(key);
        if (it != cache.entries.constEnd())
            return *it;
    }
    // The prefix is joined on directly, so it has to bring its own separator.
    if (prefix) {
        for (const QString &key : { *prefix + model, *prefix + lower }) {
            const auto it = cache.entries.constFind(key);
            if (it != cache.entries.constEnd())
                return *it;
        }
    }
    // Finds catalogue keys with capitals or more than one slash. With "acme/Nova-2" in the table,
    // "nova-2" misses the hash, but the lowered key ends in "/nova-2" and matches.
    const QString suffix = QLatin1Char('/') + lower;
    for (const QString &key : cache.order) {
        const QString k = key.toLower();
        if (k == lower || k.endsWith(suffix)
            || (k.contains(QLatin1Char('/')) && k.section(QLatin1Char('/'), -1) == lower))
            return cache.entries.value(key);
    }
    return std::nullopt;
}

bool LivePricingService::hasLiveData() { return !state().cache.isEmpty(); }

QCoro::Task<bool> LivePricingService::forceRefresh() { co_return co_await _doFetch(); }

// Ignores the age of the table, but gives false without waiting when a fetch is already running.
// Nothing suspends between testing the flag and setting it.
QCoro::Task<bool> LivePricingService::_doFetch()
{
    State &s = state();
    if (s.fetching)
        co_return false;
    s.fetching = true;
    co_return co_await fetchCatalogue();
}

namespace {

// Ends a fetch without touching the table, so prices loaded earlier go on being served. The false
// result is for the caller to return.
bool failed(State &s, const QString &why)
{
    appLogger().warning(QStringLiteral("Model price catalogue not loaded: %1").arg(why));
    s.lastFailure = s.clock();
    s.fetching = false;
    return false;
}

// The fetch itself; `fetching` is set by the caller and cleared here.
QCoro::Task<bool> fetchCatalogue()
{
    State &s = state();
    HttpRequest request;
    request.operation = Operation::PriceCatalogue;
    request.url = QUrl(s.baseUrl + QStringLiteral("/api/v1/models"));
    request.header("Accept", "application/json");
    request.timeout = kFetchTimeout;
    const HttpResponse response = co_await Http::send(request);
    // Cut off by a sign-out: no failure of the catalogue, the next lookup
    // asks again.
    if (response.abandoned) {
        s.fetching = false;
        co_return false;
    }
    // A reply that broke off is no catalogue, even when its bytes parse.
    if (!response.answered())
        co_return failed(s, response.failureText());
    if (response.status != 200)
        co_return failed(s, QStringLiteral("HTTP %1").arg(response.status));
    try {
        // Parsed into a separate table, so a reply that throws halfway leaves the current prices
        // whole.
        Cache fresh = parseCatalogue(response.body);
        s.cache = std::move(fresh);
        s.lastFetch = s.clock();
        s.lastFailure.reset();
        s.fetching = false;
        co_return true;
    } catch (const std::exception &e) {
        co_return failed(s, QStringLiteral("unreadable (%1)").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

// Used from the next fetch on; prices already loaded stay. The path is appended with its leading
// slash, so the URL is given without a trailing one.
void LivePricingService::setCatalogueBaseUrl(const QString &baseUrl) { state().baseUrl = baseUrl; }

void LivePricingService::setClock(std::function<QDateTime()> clock)
{
    // An empty function brings back the system clock, since calling an empty std::function throws.
    state().clock = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

// The base URL and the clock stay as they were set.
void LivePricingService::resetForTesting()
{
    State &s = state();
    s.cache = {};
    s.fetching = false;
    s.lastFetch.reset();
    s.lastFailure.reset();
}

// The time of the last successful load by the service's clock; failures do not change it.
std::optional<QDateTime> LivePricingService::lastFetch() { return state().lastFetch; }

// Already true once a refresh is scheduled, before its request goes out.
bool LivePricingService::isFetching() { return state().fetching; }
