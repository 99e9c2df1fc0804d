#include "llm/llm_connections.h"

#include "llm/backend_gemini.h"
#include "llm/llm_service_error.h"
#include "llm/llm_settings_store.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>

#include <utility>

namespace {

using ProviderBackends::isBlank;

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

} // namespace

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

BackendContext LLMConnections::backendContext() const
{
    return BackendContext { m_endpoints,
        [this](const QString &baseUrl, const QString &apiKey) { return clientOptions(baseUrl, apiKey); },
        m_probeTimeout };
}

std::unique_ptr<GeminiClient> LLMConnections::makeGeminiClient(const QString &apiKey) const
{
    return std::make_unique<GeminiClient>(clientOptions(m_endpoints.geminiBaseUrl, apiKey));
}

std::unique_ptr<OpenAIClient> LLMConnections::makeOpenAIProtocolClient(
    const QString &baseUrl, const QString &apiKey) const
{
    return std::make_unique<OpenAIClient>(clientOptions(baseUrl, apiKey));
}

std::unique_ptr<AnthropicClient> LLMConnections::makeAnthropicClient(const QString &apiKey) const
{
    return std::make_unique<AnthropicClient>(clientOptions(m_endpoints.anthropicBaseUrl, apiKey));
}

std::unique_ptr<OllamaClient> LLMConnections::makeOllamaClient(
    const QString &baseUrl, const std::optional<QString> &apiKey) const
{
    return std::make_unique<OllamaClient>(clientOptions(baseUrl, apiKey.value_or(QString())));
}

void LLMConnections::close()
{
    for (ProviderClient *client :
        std::initializer_list<ProviderClient *> { m_clients.geminiClient.get(), m_clients.ollamaClient.get(),
            m_clients.openAIClient.get(), m_clients.claudeClient.get(), m_clients.compatibleClient.get() }) {
        if (client)
            client->close();
    }
}

void LLMConnections::forgetLlm1()
{
    m_clients = {};
    m_settings.providerKeys() = {};
    m_settings.selectLlm1(LLMProvider::none, QString());
}

void LLMConnections::logLoadedSettings()
{
    appLogger().info(QStringLiteral("Loaded LLM settings - temperature: %1, max tokens: %2")
                         .arg(m_settings.llm1().temperature)
                         .arg(m_settings.llm1().maxTokens));
}

// ---------------------------------------------------------------------------
// LLM 1 selection and older keys. These run unawaited from the connect
// operations, so each guards itself across its store access, and a failed
// store is logged, not handed on.

QCoro::Task<> LLMConnections::saveOlderKey(QString key, std::optional<QString> value, QString what)
{
    QPointer<LLMConnections> self(this);
    try {
        if (value)
            co_await m_settings.writeText(key, *value);
        else
            co_await m_settings.removeKey(key);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save %1: %2").arg(what, QString::fromUtf8(e.what())));
    }
    if (self)
        Q_EMIT self->changed();
}

QCoro::Task<> LLMConnections::_saveProviderAndModel(LLMProvider provider, QString model)
{
    QPointer<LLMConnections> self(this);
    try {
        co_await m_settings.writeText(QStringLiteral("llm_provider"), LLMProviders::name(provider));
        co_await m_settings.writeText(QStringLiteral("llm_model"), model);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save provider and model: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        Q_EMIT self->changed();
}

QCoro::Task<> LLMConnections::_saveApiKey(QString key)
{
    m_settings.providerKeys().of(LLMProvider::gemini).apiKey = key;
    return saveOlderKey(
        LLMProviders::olderKey(LLMProvider::gemini, "_api_key"), key, QStringLiteral("API key"));
}

QCoro::Task<> LLMConnections::_saveMistralApiKey(QString key)
{
    m_settings.providerKeys().of(LLMProvider::mistral).apiKey = key;
    return saveOlderKey(
        LLMProviders::olderKey(LLMProvider::mistral, "_api_key"), key, QStringLiteral("Mistral API key"));
}

QCoro::Task<> LLMConnections::_saveOllamaUrl(QString url)
{
    m_settings.providerKeys().of(LLMProvider::ollama).url = url;
    return saveOlderKey(
        LLMProviders::olderKey(LLMProvider::ollama, "_url"), url, QStringLiteral("Ollama URL"));
}

QCoro::Task<> LLMConnections::_saveOllamaModel(QString model)
{
    return saveOlderKey(
        LLMProviders::olderKey(LLMProvider::ollama, "_model"), model, QStringLiteral("Ollama model"));
}

// An empty key removes the stored one.
QCoro::Task<> LLMConnections::_saveOllamaApiKey(std::optional<QString> key)
{
    m_settings.providerKeys().of(LLMProvider::ollama).apiKey = nonEmpty(key);
    return saveOlderKey(LLMProviders::olderKey(LLMProvider::ollama, "_api_key"), nonEmpty(key),
        QStringLiteral("Ollama API key"));
}

QCoro::Task<> LLMConnections::_saveOpenAICompatibleApiKey(std::optional<QString> key)
{
    m_settings.providerKeys().of(LLMProvider::openaiCompatible).apiKey = nonEmpty(key);
    return saveOlderKey(LLMProviders::olderKey(LLMProvider::openaiCompatible, "_api_key"), nonEmpty(key),
        QStringLiteral("OpenAI Compatible API key"));
}

// ---------------------------------------------------------------------------
// Start-up restore

QCoro::Task<> LLMConnections::loadSavedProviderAndModel()
{
    QPointer<LLMConnections> self(this);
    try {
        m_settings.reloadLlm1Settings();

        const auto providerName = co_await m_settings.readText(QStringLiteral("llm_provider"));
        const LLMProvider provider = providerName ? LLMProviders::fromName(*providerName) : LLMProvider::none;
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

QCoro::Task<> LLMConnections::initializeOpenAI(QString apiKey, QString model, bool persist)
{
    return connectWithKey(LLMProvider::openai, std::move(apiKey), std::move(model), persist);
}

QCoro::Task<> LLMConnections::initializeClaude(QString apiKey, QString model, bool persist)
{
    return connectWithKey(LLMProvider::claude, std::move(apiKey), std::move(model), persist);
}

QCoro::Task<> LLMConnections::initializeMistral(QString apiKey, QString model, bool persist)
{
    return connectWithKey(LLMProvider::mistral, std::move(apiKey), std::move(model), persist);
}

QCoro::Task<> LLMConnections::connectWithKey(
    LLMProvider provider, QString apiKey, QString model, bool persist)
{
    QPointer<LLMConnections> self(this);
    const LLMProvider previousProvider = m_settings.llm1().provider;
    const QString previousModel = m_settings.llm1().model;
    const QString name = LLMProviders::apiName(provider);
    try {
        LLMSettingsStore::ProviderKeys &keys = m_settings.providerKeys();
        keys.of(provider).apiKey = apiKey;
        switch (provider) {
        case LLMProvider::openai:
            m_settings.reloadCommonSettings(false);
            logLoadedSettings();
            m_clients.openAIClient = makeOpenAIProtocolClient(m_endpoints.openAIBaseUrl, apiKey);
            break;
        case LLMProvider::claude:
            m_settings.reloadCommonSettings(false);
            m_clients.claudeClient = makeAnthropicClient(apiKey);
            break;
        case LLMProvider::mistral:
            // The shared compatible connection reads this model first.
            keys.openAICompatibleModel = model;
            m_settings.reloadCommonSettings(true);
            m_clients.compatibleClient = makeOpenAIProtocolClient(m_endpoints.mistralBaseUrl, apiKey);
            break;
        case LLMProvider::gemini:
        case LLMProvider::ollama:
        case LLMProvider::openaiCompatible:
        case LLMProvider::none:
            // Connected by steps of their own, never through here.
            break;
        }
        m_settings.selectLlm1(provider, model);
        if (persist) {
            // Mistral's older key is saved by a step that keeps its own failure.
            if (provider == LLMProvider::mistral)
                co_await _saveMistralApiKey(apiKey);
            else
                co_await m_settings.writeText(LLMProviders::olderKey(provider, "_api_key"), apiKey);
            if (!self)
                co_return;
            startTask(_saveProviderAndModel(provider, model), "Saving the provider and model");
            co_await m_settings.saveApiKeyForProvider(provider, apiKey, false);
            if (!self)
                co_return;
            co_await m_settings.saveModelForProvider(provider, model, false);
            if (!self)
                co_return;
        }
        appLogger().debug(name + QStringLiteral(" initialized successfully with model: ") + model);
        Q_EMIT changed();
    } catch (const std::exception &e) {
        if (self)
            m_settings.selectLlm1(previousProvider, previousModel);
        appLogger().error(QStringLiteral("Failed to initialize %1: ").arg(name) + failureText(e));
        throw;
    }
}

QCoro::Task<> LLMConnections::initializeOpenAICompatible(
    std::optional<QString> apiKey, QString baseUrl, QString model, bool persist)
{
    QPointer<LLMConnections> self(this);
    const LLMProvider previousProvider = m_settings.llm1().provider;
    const QString previousModel = m_settings.llm1().model;
    try {
        m_settings.providerKeys().of(LLMProvider::openaiCompatible).apiKey = apiKey;
        m_settings.providerKeys().of(LLMProvider::openaiCompatible).url = baseUrl;
        m_settings.providerKeys().openAICompatibleModel = model;
        m_settings.reloadCommonSettings(true);
        logLoadedSettings();
        const QString key = apiKey && !apiKey->isEmpty() ? *apiKey : QStringLiteral("not-needed");
        m_clients.compatibleClient = makeOpenAIProtocolClient(baseUrl, key);
        m_settings.selectLlm1(LLMProvider::openaiCompatible, model);
        if (persist) {
            co_await m_settings.writeText(
                LLMProviders::olderKey(LLMProvider::openaiCompatible, "_url"), baseUrl);
            if (!self)
                co_return;
            co_await m_settings.writeText(
                LLMProviders::olderKey(LLMProvider::openaiCompatible, "_model"), model);
            if (!self)
                co_return;
            startTask(_saveOpenAICompatibleApiKey(apiKey), "Saving the OpenAI-compatible key");
            startTask(
                _saveProviderAndModel(LLMProvider::openaiCompatible, model), "Saving the provider and model");
            co_await m_settings.saveUrlForProvider(LLMProvider::openaiCompatible, baseUrl, false);
            if (!self)
                co_return;
            // Without a key, an older per-provider key must not come back at the next start.
            if (apiKey) {
                co_await m_settings.saveApiKeyForProvider(LLMProvider::openaiCompatible, *apiKey, false);
                if (!self)
                    co_return;
            } else {
                co_await m_settings.removeKey(
                    LLMSettingsStore::perProviderKey(LLMProvider::openaiCompatible, false, "_api_key"));
                if (!self)
                    co_return;
            }
            co_await m_settings.saveModelForProvider(LLMProvider::openaiCompatible, model, false);
            if (!self)
                co_return;
        }
        appLogger().debug(QStringLiteral("OpenAI-compatible provider initialized with model: ") + model
            + QStringLiteral(" at ") + Http::redactUrl(QUrl(baseUrl)));
        Q_EMIT changed();
    } catch (const std::exception &e) {
        if (self)
            m_settings.selectLlm1(previousProvider, previousModel);
        appLogger().error(
            QStringLiteral("Failed to initialize OpenAI-compatible provider: ") + failureText(e));
        throw;
    }
}

QCoro::Task<> LLMConnections::initializeOllama(
    QString baseUrl, QString model, std::optional<QString> apiKey, bool persist)
{
    QPointer<LLMConnections> self(this);
    try {
        if (baseUrl.isEmpty())
            baseUrl = m_endpoints.ollamaDefaultBaseUrl;
        m_settings.providerKeys().of(LLMProvider::ollama).url = baseUrl;
        m_settings.providerKeys().of(LLMProvider::ollama).apiKey = apiKey;
        m_clients.ollamaClient = makeOllamaClient(baseUrl, apiKey);
        const std::shared_ptr<OllamaClient> client = m_clients.ollamaClient;
        m_settings.reloadCommonSettings(true);
        m_settings.reloadNativeToolCall();
        try {
            // An unreachable server does not stop the connect: it may come up later.
            const QStringList names = co_await client->listModels(m_probeTimeout);
            appLogger().info(QStringLiteral("Available Ollama models: ") + names.join(QStringLiteral(", ")));
        } catch (const std::exception &e) {
            appLogger().warning(
                QStringLiteral("Could not list Ollama models (server may be remote or unavailable): ")
                + failureText(e));
        }
        if (!self)
            co_return;
        m_settings.selectLlm1(LLMProvider::ollama, model);
        if (persist) {
            startTask(_saveOllamaUrl(baseUrl), "Saving the Ollama address");
            startTask(_saveOllamaApiKey(apiKey), "Saving the Ollama key");
            startTask(_saveOllamaModel(model), "Saving the Ollama model");
            startTask(_saveProviderAndModel(LLMProvider::ollama, model), "Saving the provider and model");
            startTask(m_settings.saveUrlForProvider(LLMProvider::ollama, baseUrl, false),
                "Saving the provider address");
            if (apiKey)
                startTask(m_settings.saveApiKeyForProvider(LLMProvider::ollama, *apiKey, false),
                    "Saving the provider key");
            else
                startTask(m_settings.removeKey(
                              LLMSettingsStore::perProviderKey(LLMProvider::ollama, false, "_api_key")),
                    "Removing the provider key");
            startTask(m_settings.saveModelForProvider(LLMProvider::ollama, model, false),
                "Saving the provider model");
        }
        appLogger().debug(QStringLiteral("Ollama initialized with model: ") + model);
        Q_EMIT changed();
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Failed to initialize Ollama: ") + failureText(e));
        throw;
    }
}

QCoro::Task<QString> LLMConnections::probeGemini(QString apiKey, QString model)
{
    const Json reply = co_await makeGeminiClient(apiKey)->generateContent(
        model, ProviderBackends::geminiHello(QStringLiteral("Hi")), m_probeTimeout);
    co_return GeminiClient::responseText(reply);
}

void LLMConnections::connectGemini(const QString &apiKey, const QString &model, bool persist)
{
    m_clients.geminiClient = makeGeminiClient(apiKey);
    m_settings.selectLlm1(LLMProvider::gemini, model);
    if (persist) {
        startTask(_saveApiKey(apiKey), "Saving the Gemini key");
        startTask(_saveProviderAndModel(LLMProvider::gemini, model), "Saving the provider and model");
        // Written on every connect, not only after a fall-back: a per-provider
        // key left from an earlier connect would win over the new choice at
        // the next start.
        startTask(
            m_settings.saveApiKeyForProvider(LLMProvider::gemini, apiKey, false), "Saving the provider key");
        startTask(
            m_settings.saveModelForProvider(LLMProvider::gemini, model, false), "Saving the provider model");
    }
}

QCoro::Task<> LLMConnections::initializeGemini(
    QString apiKey, QString model, bool persist, bool skipModelValidation)
{
    QPointer<LLMConnections> self(this);
    try {
        m_settings.providerKeys().of(LLMProvider::gemini).apiKey = apiKey;
        m_settings.reloadCommonSettings(true);
        if (apiKey.trimmed().isEmpty())
            throw LLMServiceError(QStringLiteral(
                "API key is empty. Please provide a valid Gemini API key from Google AI Studio."));
        if (!apiKey.startsWith(QLatin1String(GeminiKeyPrefix)))
            throw LLMServiceError(
                QStringLiteral("Invalid API key format. Gemini API keys should start with \"%1\".")
                    .arg(QLatin1String(GeminiKeyPrefix)));
        appLogger().info(QStringLiteral("API key format looks valid, starting model initialization..."));
        appLogger().info(QStringLiteral("Testing the API key with a short request..."));

        if (skipModelValidation) {
            appLogger().info(QStringLiteral("Skipping model validation, using custom model: ") + model);
            connectGemini(apiKey, model, persist);
            appLogger().debug(QStringLiteral("Gemini initialized with custom model: ") + model
                + QStringLiteral(" (validation skipped)"));
            Q_EMIT changed();
            co_return;
        }

        appLogger().info(QStringLiteral("Testing API key with requested model: ") + model);
        QString answer;
        try {
            answer = co_await probeGemini(apiKey, model);
        } catch (const std::exception &e) {
            const QString failure = failureText(e);
            appLogger().error(
                QStringLiteral("✗ Requested model ") + model + QStringLiteral(" failed: ") + failure);
            if (failure.contains(QLatin1String("API_KEY_INVALID"))
                || failure.contains(QLatin1String("PERMISSION_DENIED")))
                throw LLMServiceError(
                    QStringLiteral("Invalid API key. Please check your Gemini API key and try again."));
            if (failure.contains(QLatin1String("Quota exceeded"))
                || failure.contains(QLatin1String("rate limit")))
                throw LLMServiceError(
                    QStringLiteral(
                        "Rate limit exceeded. Free tier has 250 requests/minute.\n"
                        "If you have Google One AI Premium, make sure you're using the premium API key.\n"
                        "Monitor usage at: ")
                    + m_endpoints.geminiUsagePage);
            throw LLMServiceError(QStringLiteral("Model \"") + model
                + QStringLiteral("\" validation failed.\nThe model may not exist yet or is not "
                                 "available with your API key.\nError: ")
                + failure + QStringLiteral("\n\nPlease try one of these models:\n• ")
                + LLMProviders::defaultModel(LLMProvider::gemini)
                + QStringLiteral("\n• gemini-2.5-pro\n• gemini-1.5-flash"));
        }
        if (!self)
            co_return;
        if (!answer.isEmpty()) {
            appLogger().debug(QStringLiteral("✓ Model ") + model + QStringLiteral(" is working!"));
            connectGemini(apiKey, model, persist);
            appLogger().debug(QStringLiteral("Gemini initialized successfully with model: ") + model);
            Q_EMIT changed();
            co_return;
        }

        std::optional<QString> working;
        for (const QString &name : LLMProviders::info(LLMProvider::gemini).fallbackModels) {
            appLogger().info(QStringLiteral("Trying fallback model: ") + name);
            try {
                const QString text = co_await probeGemini(apiKey, name);
                if (!text.isEmpty()) {
                    appLogger().debug(
                        QStringLiteral("✓ Fallback model ") + name + QStringLiteral(" is working!"));
                    working = name;
                    break;
                }
                appLogger().warning(
                    QStringLiteral("Fallback model ") + name + QStringLiteral(" returned empty response"));
            } catch (const std::exception &e) {
                appLogger().error(QStringLiteral("✗ Fallback model ") + name + QStringLiteral(" failed: ")
                    + failureText(e));
            }
            if (!self)
                co_return;
        }
        if (!working)
            throw LLMServiceError(
                QStringLiteral("No working Gemini model found. Please check your API key and try again."));
        connectGemini(apiKey, *working, persist);
        appLogger().debug(QStringLiteral("Gemini initialized successfully with model: ") + *working);
        Q_EMIT changed();
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Failed to initialize Gemini: ") + failureText(e));
        throw;
    }
}

// ---------------------------------------------------------------------------
// Model lists

QCoro::Task<QStringList> LLMConnections::getAvailableModelsForProvider(
    LLMProvider provider, ModelListOptions options)
{
    // A given value wins, else the one held (unless only given values count).
    const bool stored = options.useStoredSettings;
    const auto pick = [stored](const std::optional<QString> &given, const std::optional<QString> &held) {
        return given && !given->isEmpty() ? given : stored ? held : std::nullopt;
    };
    if (!LLMProviders::info(provider).serverListed)
        co_return fixedModels(provider);
    const HeldConnection held = std::as_const(m_settings).providerKeys().of(provider);
    co_return co_await LLMProviders::backend(provider).listModels(
        backendContext(), pick(options.apiKey, held.apiKey), pick(options.baseUrl, held.url));
}

// ---------------------------------------------------------------------------
// Connection test

QCoro::Task<ConnectionTestResult> LLMConnections::testConfiguration(LLMProvider provider,
    std::optional<QString> apiKey, std::optional<QString> model, std::optional<QString> url)
{
    appLogger().info(QStringLiteral("🧪 Testing connection for ") + LLMProviders::text(provider)
        + QStringLiteral(" with model: ") + model.value_or(QStringLiteral("none")) + QStringLiteral(", url: ")
        + (url ? Http::redactUrl(QUrl(*url)) : QStringLiteral("none")));
    try {
        co_return co_await LLMProviders::backend(provider).test(backendContext(), apiKey, model, url);
    } catch (const std::exception &e) {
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
    static_cast<ModelSettings &>(s) = m_settings.llm1();
    s.openAICompatibleModel = m_settings.providerKeys().openAICompatibleModel;
    static_cast<ProviderConnections &>(s) = m_clients;
    return s;
}

LLMGenerationSettings LLMConnections::llm2GenerationSettings() const
{
    const std::optional<Llm2Config> config = m_settings.llm2Config();
    if (!config)
        return llm1GenerationSettings();

    // Only the values and a fresh connection of LLM 2 go into the copy; the
    // LLM 1 fields and connections stay as they are.
    LLMGenerationSettings s;
    static_cast<ModelSettings &>(s) = *config;
    LLMProviders::backend(config->provider)
        .connectSnapshot(
            backendContext(), s, *config, std::as_const(m_settings).providerKeys().of(config->provider));
    return s;
}
