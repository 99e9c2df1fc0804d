/*
 * Puts settings, connections and generation behind one object for the rest of the program. Calls
 * about stored values go to the settings store, and calls about providers go to the connections;
 * changes in either reach listeners through this object's own changed signal. A chat request first
 * checks that its configuration is usable, then takes a settings snapshot and passes it to the
 * generation object. LLM 2 requests fall back to LLM 1 when LLM 2 is not set up.
 */
#include "llm/llm_service.h"

#include "core/logger.h"

#include <QDateTime>

LLMService::LLMService(QObject *parent)
    : QObject(parent)
{
    // Signal is connected to signal, so a change in either part is emitted again here and
    // listeners need to know just this object.
    connect(&m_settings, &LLMSettingsStore::changed, this, &LLMService::changed);
    connect(&m_connections, &LLMConnections::changed, this, &LLMService::changed);
}

LLMService::~LLMService() = default;

// The setters below do their work synchronously but return a task like the other methods; this
// gives them one with nothing to wait for.
QCoro::Task<> LLMService::finished() { co_return; }

void LLMService::dispose()
{
    // Listeners go; the connections close with them.
    disconnect(this, &LLMService::changed, nullptr, nullptr);
    // The listeners are disconnected first, so a change signalled while the connections close no
    // longer reaches them.
    m_connections.close();
}

ModelSettings LLMService::llm1Settings() const
{
    // Works on a copy: the key and address filled in below do not go back into the store.
    ModelSettings s = m_settings.llm1();
    s.apiKey = llm1ApiKey(s.provider);
    // Providers with settingsCarryAddress report the configured endpoint, which setEndpoints() can
    // replace; for the others the address is LLM 1's own and may be unset.
    s.url = LLMProviders::info(s.provider).settingsCarryAddress
        ? std::optional<QString>(endpoints().baseUrl(s.provider))
        : llm1Url(s.provider);
    return s;
}

// ---------------------------------------------------------------------------
// Settings

QCoro::Task<std::optional<QString>> LLMService::getModelForProvider(LLMProvider provider, bool llm2)
{
    // The store's task is returned as it is, without a coroutine here, so awaiting it waits for
    // the store directly. The other plain forwards work the same way.
    return m_settings.getModelForProvider(provider, llm2);
}

QCoro::Task<std::optional<QString>> LLMService::getApiKeyForProvider(LLMProvider provider, bool llm2)
{
    return m_settings.getApiKeyForProvider(provider, llm2);
}

QCoro::Task<std::optional<QString>> LLMService::getUrlForProvider(LLMProvider provider, bool llm2)
{
    return m_settings.getUrlForProvider(provider, llm2);
}

QCoro::Task<> LLMService::saveModelForProvider(LLMProvider provider, QString model, bool llm2)
{
    return m_settings.saveModelForProvider(provider, std::move(model), llm2);
}

QCoro::Task<> LLMService::saveApiKeyForProvider(LLMProvider provider, QString key, bool llm2)
{
    return m_settings.saveApiKeyForProvider(provider, std::move(key), llm2);
}

QCoro::Task<> LLMService::saveUrlForProvider(LLMProvider provider, QString url, bool llm2)
{
    return m_settings.saveUrlForProvider(provider, std::move(url), llm2);
}

QCoro::Task<> LLMService::setParameter(ModelParameterRow row, ModelParameters from)
{
    // The value is set before the task is returned, so it takes effect even if the caller does not
    // await the result.
    m_settings.setParameter(row, from);
    return finished();
}

QCoro::Task<> LLMService::setEnable2ndStageToolFiltering(bool value)
{
    m_settings.setEnable2ndStageToolFiltering(value);
    return finished();
}

QCoro::Task<> LLMService::setToolFilteringLlmSource(LLMSlot value)
{
    m_settings.setToolFilteringLlmSource(value);
    return finished();
}

QCoro::Task<> LLMService::saveAdvancedParams(std::optional<int> topK, std::optional<double> topP,
    std::optional<int> seed, std::optional<double> repeatPenalty)
{
    m_settings.saveAdvancedParams(topK, topP, seed, repeatPenalty);
    return finished();
}

QCoro::Task<> LLMService::loadLlm2Config() { return m_settings.loadLlm2Config(); }

QCoro::Task<> LLMService::saveLlm2Config(Llm2Config config)
{
    return m_settings.saveLlm2Config(std::move(config));
}

QCoro::Task<> LLMService::clearLlm2Config() { return m_settings.clearLlm2Config(); }

// ---------------------------------------------------------------------------
// Connections

QCoro::Task<> LLMService::loadSavedProviderAndModel() { return m_connections.loadSavedProviderAndModel(); }

QCoro::Task<> LLMService::restoreStoredConfiguration()
{
    // The order matters: LLM 1 is emptied and the lock cleared before listeners are told, so they
    // see the cleared state while the reload is still to come. The reload then reads what is
    // stored, which forgetLlm1() left untouched.
    m_connections.forgetLlm1();
    m_settings.setLockedForWorkflowTest(false);
    Q_EMIT changed();
    co_await m_connections.loadSavedProviderAndModel();
}

QCoro::Task<> LLMService::connectProvider(LLMProvider provider, ProviderLogin login)
{
    return m_connections.connectProvider(provider, std::move(login));
}

QCoro::Task<QStringList> LLMService::getAvailableModelsForProvider(
    LLMProvider provider, ModelListOptions options)
{
    return m_connections.getAvailableModelsForProvider(provider, std::move(options));
}

QCoro::Task<ConnectionTestResult> LLMService::testConfiguration(LLMProvider provider,
    std::optional<QString> apiKey, std::optional<QString> model, std::optional<QString> url)
{
    return m_connections.testConfiguration(provider, std::move(apiKey), std::move(model), std::move(url));
}

// ---------------------------------------------------------------------------
// Generation: which configuration answers

QCoro::Task<LLMResponse> LLMService::generateChatCompletion(
    QList<ChatMessage> messages, GenerationOptions options)
{
    // Since this is a coroutine, the exception reaches the caller when the task is awaited, not at
    // the call itself.
    if (!isConfigured())
        throw LLMServiceError(QStringLiteral("LLM service not configured"));
    // The snapshot is taken now, so settings changed while the reply is awaited apply from the
    // next request on.
    co_return co_await m_generation.generate(
        llm1GenerationSettings(), std::move(messages), std::move(options));
}

QCoro::Task<LLMResponse> LLMService::generateChatCompletionWithLlm2(
    QList<ChatMessage> messages, GenerationOptions options)
{
    if (!isLlm2Configured()) {
        appLogger().warning(QStringLiteral(
            "generateChatCompletionWithLlm2 called but LLM2 not configured — falling back to LLM1"));
        // LLM 1 is checked in turn there, so with neither model configured this ends in the "not
        // configured" error.
        co_return co_await generateChatCompletion(std::move(messages), std::move(options));
    }
    // Built before any request: a missing key or URL fails here, and the
    // copy is all the request reads.
    GenerationSettings settings = llm2GenerationSettings();
    co_return co_await m_generation.generate(std::move(settings), std::move(messages), std::move(options));
}

QCoro::Task<std::optional<QString>> LLMService::generateFastCompletion(QString prompt, LLMSlot configuration)
{
    // The id is made from the clock in milliseconds, so two calls within the same millisecond
    // share one; it should not be relied on as unique.
    ChatMessage message = ChatMessage::text(
        QStringLiteral("fast-%1").arg(QDateTime::currentMSecsSinceEpoch()), prompt, ChatRole::user);
    GenerationOptions options;
    // These values are set explicitly, so generate() does not replace them with the snapshot's. A
    // temperature of 0.0 counts as set, because the test there is whether the optional holds a
    // value.
    options.forceNoToolCalls = true;
    options.maxTokens = 120;
    options.temperature = 0.0;
    // The check is made here too, so a request for LLM 2 without a configuration goes straight to
    // LLM 1 and skips the fallback warning.
    const bool useLlm2 = configuration == LLMSlot::llm2 && isLlm2Configured();
    try {
        QList<ChatMessage> messages;
        messages.append(message);
        LLMResponse response;
        if (useLlm2)
            response = co_await generateChatCompletionWithLlm2(std::move(messages), std::move(options));
        else
            response = co_await generateChatCompletion(std::move(messages), std::move(options));
        co_return response.content;
    } catch (const std::exception &e) {
        // The log names the slot that was asked for, which after a fallback is not the one that
        // answered.
        appLogger().warning(QStringLiteral("Failed to generate fast completion (%1): %2")
                                .arg(llmSlotName(configuration), failureText(e)));
    }
    // Reached after a failure, including an unconfigured service. An empty reply is different: it
    // comes back as a value holding an empty text.
    co_return std::nullopt;
}
