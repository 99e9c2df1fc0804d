/*
 * Holds the model connections of LLM 1 and builds what a request needs to run, while the wire work
 * of each provider is left to its backend. Connecting and restoring pass this object to the
 * backend, which stores the new client through hold() and reads or writes settings through
 * settings(). Model lists and connection tests get just a context() and leave the held clients
 * alone. The two snapshot methods copy settings and connections into a value, so a generation
 * under way does not depend on later changes here.
 */
#include "llm/llm_connections.h"

#include "llm/llm_service_error.h"
#include "llm/llm_settings_store.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>

#include <utility>

LLMConnections::LLMConnections(LLMSettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

const QStringList &LLMConnections::fixedModels(LLMProvider provider)
{
    return LLMProviders::info(provider).fixedModels;
}

// ---------------------------------------------------------------------------
// Connection builders

ProviderClientOptions LLMConnections::clientOptions(const QString &baseUrl, const QString &apiKey) const
{
    ProviderClientOptions options;
    options.baseUrl = baseUrl;
    options.apiKey = apiKey;
    options.retry = m_retryPolicy;
    options.requestTimeout = m_requestTimeout;
    options.maxReplyBytes = m_maxReplyBytes;
    return options;
}

BackendContext LLMConnections::context() const
{
    // The factory captures this, so a context must not be used after this object is gone. It reads
    // the retry policy, deadline and size cap when it is called, not when the context is made.
    return BackendContext { m_endpoints,
        [this](const QString &baseUrl, const QString &apiKey) { return clientOptions(baseUrl, apiKey); },
        m_probeTimeout };
}

void LLMConnections::close()
{
    // An entry may hold no client, hence the check. The closed clients stay in m_clients; dropping
    // them is the work of forgetLlm1().
    for (const auto &[provider, client] : m_clients.byProvider) {
        if (client)
            client->close();
    }
}

void LLMConnections::forgetLlm1()
{
    // Assigning an empty value releases the shared clients without calling close() on them, so a
    // snapshot that still shares one can finish its request.
    m_clients = {};
    m_settings.providerKeys() = {};
    m_settings.selectLlm1(LLMProvider::none, QString());
}

// ---------------------------------------------------------------------------
// Start-up restore

QCoro::Task<> LLMConnections::loadSavedProviderAndModel()
{
    // The object may be destroyed while this coroutine is suspended. The QPointer then turns null,
    // and it is tested before the backend is handed this.
    QPointer<LLMConnections> self(this);
    try {
        m_settings.reloadLlm1Settings();

        const auto providerName = co_await m_settings.readText(QStringLiteral("llm_provider"));
        // A missing name and one that parse() does not know both become none, which skips the LLM
        // 1 restore and goes straight on to LLM 2.
        const LLMProvider provider = providerName
            ? LLMProviders::parse(*providerName).value_or(LLMProvider::none)
            : LLMProvider::none;
        if (self && provider != LLMProvider::none) {
            const auto model = co_await m_settings.getModelForProvider(provider, false);
            const auto apiKey = co_await m_settings.getApiKeyForProvider(provider, false);
            const auto url = co_await m_settings.getUrlForProvider(provider, false);
            if (!self)
                co_return;
            co_await LLMProviders::backend(provider).restore(this, model, apiKey, url);
        }
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to load saved provider and model: ") + failureText(e));
    }
    // LLM 2 stands on its own: a failed LLM 1 connect must not keep it away.
    if (!self)
        co_return;
    // A failure to load LLM 2 is dropped without a log line, so the start-up task still completes
    // normally.
    try {
        co_await m_settings.loadLlm2Config();
    } catch (const std::exception &) {
    }
}

// ---------------------------------------------------------------------------
// Connecting

QCoro::Task<> LLMConnections::connectProvider(LLMProvider provider, ProviderLogin login)
{
    return LLMProviders::backend(provider).connect(this, std::move(login));
}

// ---------------------------------------------------------------------------
// Model lists

QCoro::Task<QStringList> LLMConnections::getAvailableModelsForProvider(
    LLMProvider provider, ModelListOptions options)
{
    // A given value wins, else the one held (unless only given values count).
    const bool stored = options.useStoredSettings;
    // With "abc" given, "abc" is taken. With an empty text given and "xyz" held, the result is
    // "xyz" when stored is true and unset when it is false.
    const auto pick = [stored](const std::optional<QString> &given, const std::optional<QString> &held) {
        return given && !given->isEmpty() ? given : stored ? held : std::nullopt;
    };
    // For a provider with a built-in list the options are ignored and no request is made.
    if (!LLMProviders::info(provider).serverListed)
        co_return fixedModels(provider);
    // This is a copy, so a connect that changes the held key while the list is being fetched does
    // not affect this call.
    const HeldConnection held = std::as_const(m_settings).providerKeys().of(provider);
    co_return co_await LLMProviders::backend(provider).listModels(
        context(), pick(options.apiKey, held.apiKey), pick(options.baseUrl, held.url));
}

// ---------------------------------------------------------------------------
// Connection test

QCoro::Task<ConnectionTestResult> LLMConnections::testConfiguration(LLMProvider provider,
    std::optional<QString> apiKey, std::optional<QString> model, std::optional<QString> url)
{
    // The log line leaves out the key, and the address goes through redactUrl first.
    appLogger().info(QStringLiteral("🧪 Testing connection for ") + LLMProviders::text(provider)
        + QStringLiteral(" with model: ") + model.value_or(QStringLiteral("none")) + QStringLiteral(", url: ")
        + (url ? Http::redactUrl(QUrl(*url)) : QStringLiteral("none")));
    try {
        co_return co_await LLMProviders::backend(provider).test(context(), apiKey, model, url);
    } catch (const std::exception &e) {
        // The exception ends here: a caller reads a failed test from the result and needs no
        // handler of its own for standard exceptions.
        const QString failure = failureText(e);
        appLogger().error(QStringLiteral("testConfiguration failed: ") + failure);
        ConnectionTestResult result;
        result.message = QStringLiteral("Connection failed: ") + failure;
        result.error = failure;
        co_return result;
    }
}

// ---------------------------------------------------------------------------
// Per-request settings

LLMGenerationSettings LLMConnections::llm1GenerationSettings() const
{
    LLMGenerationSettings s;
    // The cast assigns just the ModelSettings part of s. The compatible server's model and the
    // connections lie outside that part and are filled in by the next two statements.
    static_cast<ModelSettings &>(s) = m_settings.llm1();
    s.openAICompatibleModel = m_settings.providerKeys().openAICompatibleModel;
    static_cast<ProviderConnections &>(s) = m_clients;
    return s;
}

LLMGenerationSettings LLMConnections::llm2GenerationSettings() const
{
    // Without a complete LLM 2 configuration the caller gets LLM 1's snapshot, with LLM 1's
    // provider in it, rather than an error.
    const std::optional<Llm2Config> config = m_settings.llm2Config();
    if (!config)
        return llm1GenerationSettings();

    // Only the values and a fresh connection of LLM 2 go into the copy; the
    // LLM 1 fields and connections stay as they are.
    LLMGenerationSettings s;
    static_cast<ModelSettings &>(s) = *config;
    // The backend puts the connection into s, not into m_clients, so two calls do not share it
    // through this object.
    LLMProviders::backend(config->provider)
        .connectSnapshot(
            context(), s, *config, std::as_const(m_settings).providerKeys().of(config->provider));
    return s;
}
