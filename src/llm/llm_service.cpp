#include "llm/llm_service.h"

#include "llm/llm_service_shared.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QPointer>

namespace {

PreferencesStore &prefs() { return Platform::preferences(); }

bool isSecretKey(const QString &key) { return key.endsWith(QLatin1String("_api_key")); }

// The older LLM 1 key of a provider's API key.
QString legacyApiKeyName(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::gemini:
        return QStringLiteral("gemini_api_key");
    case LLMProvider::openai:
        return QStringLiteral("openai_api_key");
    case LLMProvider::claude:
        return QStringLiteral("claude_api_key");
    case LLMProvider::mistral:
        return QStringLiteral("mistral_api_key");
    case LLMProvider::ollama:
        return QStringLiteral("ollama_api_key");
    case LLMProvider::openaiCompatible:
        return QStringLiteral("openai_compatible_api_key");
    case LLMProvider::none:
        break;
    }
    return {};
}

bool containsAny(const QString &text, std::initializer_list<const char *> parts)
{
    for (const char *part : parts) {
        if (text.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// Name check of a model stored under a per-provider LLM 1 key.
bool storedModelFits(LLMProvider provider, const QString &model)
{
    const QString lower = model.toLower();
    switch (provider) {
    case LLMProvider::mistral:
        return !containsAny(lower, { "coder_", "llama", "gemini", "gpt-", "qwen", "deepseek" });
    case LLMProvider::gemini:
        return lower.contains(QLatin1String("gemini"));
    case LLMProvider::openai:
        return containsAny(lower, { "gpt", "o1", "o3", "chatgpt" });
    case LLMProvider::claude:
        return lower.contains(QLatin1String("claude"));
    default:
        return true;
    }
}

// Name check of the model held in memory for LLM 1.
bool memoryModelFits(LLMProvider provider, const QString &model)
{
    const QString lower = model.toLower();
    switch (provider) {
    case LLMProvider::mistral:
        return !containsAny(lower, { "coder_", "llama", "gemini", "gpt-" });
    case LLMProvider::gemini:
        return lower.contains(QLatin1String("gemini"));
    case LLMProvider::openai:
        return containsAny(lower, { "gpt", "o1", "o3", "chatgpt" });
    default:
        return true;
    }
}

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

template <typename T> void writeOptional(const QString &key, const std::optional<T> &value)
{
    if (value)
        prefs().setValue(LLMService::_getKey(key), QVariant::fromValue(*value));
    else
        prefs().remove(LLMService::_getKey(key));
}

} // namespace

std::optional<int> LlmServiceShared::readOptionalInt(const QString &key)
{
    if (!prefs().contains(LLMService::_getKey(key)))
        return std::nullopt;
    bool ok = false;
    const int value = prefs().value(LLMService::_getKey(key), {}).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<double> LlmServiceShared::readOptionalReal(const QString &key)
{
    if (!prefs().contains(LLMService::_getKey(key)))
        return std::nullopt;
    bool ok = false;
    const double value = prefs().value(LLMService::_getKey(key), {}).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

LLMService::LLMService(QObject *parent)
    : QObject(parent)
{
}

LLMService::~LLMService() = default;

const QStringList &LLMService::fixedModels(LLMProvider provider)
{
    static const QStringList gemini { QStringLiteral("gemini-2.5-flash"),
        QStringLiteral("gemini-2.5-flash-lite"), QStringLiteral("gemini-2.5-pro"),
        QStringLiteral("gemini-2.0-flash"), QStringLiteral("gemini-1.5-flash"),
        QStringLiteral("gemini-1.5-pro") };
    static const QStringList openai { QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o-mini"),
        QStringLiteral("gpt-4-turbo"), QStringLiteral("o3"), QStringLiteral("o3-mini"), QStringLiteral("o1"),
        QStringLiteral("o1-mini") };
    static const QStringList claude { QStringLiteral("claude-opus-4"), QStringLiteral("claude-sonnet-4"),
        QStringLiteral("claude-haiku-4"), QStringLiteral("claude-3-5-sonnet-20241022"),
        QStringLiteral("claude-3-5-haiku-20241022"), QStringLiteral("claude-3-opus-20240229") };
    static const QStringList mistral { QStringLiteral("mistral-large-latest"),
        QStringLiteral("mistral-medium-latest"), QStringLiteral("mistral-small-latest"),
        QStringLiteral("codestral-latest"), QStringLiteral("mistral-nemo") };
    static const QStringList none;
    switch (provider) {
    case LLMProvider::gemini:
        return gemini;
    case LLMProvider::openai:
        return openai;
    case LLMProvider::claude:
        return claude;
    case LLMProvider::mistral:
        return mistral;
    default:
        return none;
    }
}

void LLMService::notify() { Q_EMIT changed(); }

void LLMService::dispose()
{
    // Listeners go; the connections close with them.
    disconnect(this, &LLMService::changed, nullptr, nullptr);
    for (ProviderClient *client :
        std::initializer_list<ProviderClient *> { m_clients.geminiClient.get(), m_clients.ollamaClient.get(),
            m_clients.openAIClient.get(), m_clients.claudeClient.get(), m_clients.compatibleClient.get() }) {
        if (client)
            client->close();
    }
}

// ---------------------------------------------------------------------------
// Store access

QString LLMService::perProviderKey(LLMProvider provider, bool llm2, const char *suffix)
{
    return QStringLiteral("llm%1_%2%3")
        .arg(llm2 ? 2 : 1)
        .arg(LLMProviders::name(provider), QLatin1String(suffix));
}

QCoro::Task<std::optional<QString>> LLMService::readText(QString key)
{
    const QString name = _getKey(key);
    if (!isSecretKey(name)) {
        if (!prefs().contains(name))
            co_return std::nullopt;
        co_return prefs().string(name);
    }
    const SecureStoreResult result = co_await Platform::secureStore().read(name);
    if (result.status == SecureStoreResult::Status::NotFound)
        co_return std::nullopt;
    if (!result.ok())
        throw LLMServiceError(QStringLiteral("Secure credential store: %1").arg(result.error));
    co_return result.value;
}

QCoro::Task<> LLMService::writeText(QString key, QString value)
{
    const QString name = _getKey(key);
    if (!isSecretKey(name)) {
        prefs().setValue(name, value);
        co_return;
    }
    // Never falls back to the preferences: a key is kept securely or not at all.
    const SecureStoreResult result = co_await Platform::secureStore().write(name, value);
    if (!result.ok())
        throw LLMServiceError(QStringLiteral("Secure credential store: %1").arg(result.error));
}

QCoro::Task<> LLMService::removeKey(QString key)
{
    const QString name = _getKey(key);
    if (!isSecretKey(name)) {
        prefs().remove(name);
        co_return;
    }
    const SecureStoreResult result = co_await Platform::secureStore().remove(name);
    if (!result.ok() && result.status != SecureStoreResult::Status::NotFound)
        throw LLMServiceError(QStringLiteral("Secure credential store: %1").arg(result.error));
}

// ---------------------------------------------------------------------------
// The active configuration

bool LLMService::isLlm2Configured() const
{
    return m_llm2.provider != LLMProvider::none && !m_llm2.model.isEmpty();
}

bool LLMService::activeIsLlm2() const { return _activeIsLlm2 && isLlm2Configured(); }

const ModelSettings &LLMService::active() const { return activeIsLlm2() ? m_llm2 : m_llm1; }

LLMProvider LLMService::currentProvider() const { return active().provider; }

QString LLMService::currentModel() const { return active().model; }

double LLMService::temperature() const { return active().temperature; }

int LLMService::maxTokens() const { return active().maxTokens; }

int LLMService::activeMaxToolOutputChars() const { return active().maxToolOutputChars; }

bool LLMService::hideThinkBlocks() const { return active().hideThinkBlocks; }

bool LLMService::useSimplifiedPrompts() const { return active().useSimplifiedPrompts; }

bool LLMService::useNativeToolCall() const { return active().useNativeToolCall; }

int LLMService::tokenWarningThreshold() const { return active().tokenWarningThreshold; }

bool LLMService::enableToolParameterAutoRecovery() const { return active().enableToolParameterAutoRecovery; }

bool LLMService::isConfigured() const { return m_llm1.provider != LLMProvider::none || isLlm2Configured(); }

std::optional<Llm2Config> LLMService::llm2Config() const
{
    if (!isLlm2Configured())
        return std::nullopt;
    return m_llm2;
}

ModelSettings LLMService::llm1Settings() const
{
    ModelSettings s = m_llm1;
    s.apiKey = llm1ApiKey(s.provider);
    s.url = s.provider == LLMProvider::mistral ? std::optional<QString>(m_endpoints.mistralBaseUrl)
                                               : llm1Url(s.provider);
    return s;
}

std::optional<QString> LLMService::llm1ApiKey(LLMProvider provider) const
{
    switch (provider) {
    case LLMProvider::gemini:
        return m_keys.geminiApiKey;
    case LLMProvider::openai:
        return m_keys.openAIApiKey;
    case LLMProvider::claude:
        return m_keys.claudeApiKey;
    case LLMProvider::mistral:
        return m_keys.mistralApiKey;
    case LLMProvider::ollama:
        return m_keys.ollamaApiKey;
    case LLMProvider::openaiCompatible:
        return m_keys.openAICompatibleApiKey;
    case LLMProvider::none:
        break;
    }
    return std::nullopt;
}

std::optional<QString> LLMService::llm1Url(LLMProvider provider) const
{
    if (provider == LLMProvider::ollama)
        return m_keys.ollamaBaseUrl;
    if (provider == LLMProvider::openaiCompatible)
        return m_keys.openAICompatibleUrl;
    return std::nullopt;
}

bool LLMService::isLlm1SmallOrLocal() const
{
    if (m_llm1.provider == LLMProvider::ollama)
        return true;
    if (m_llm1.useSimplifiedPrompts)
        return true;
    if (m_llm1.provider != LLMProvider::openaiCompatible)
        return false;
    return containsAny(m_llm1.model.toLower(), { "local", "llama", "qwen", "phi", "mistral-small", "gemma" });
}

bool LLMService::enable2ndStageToolFiltering() const
{
    return _enable2ndStageToolFiltering ? *_enable2ndStageToolFiltering : !isLlm1SmallOrLocal();
}

void LLMService::setActiveIsLlm2(bool on)
{
    _activeIsLlm2 = on && isLlm2Configured();
    notify();
}

void LLMService::setLockedForWorkflowTest(bool locked)
{
    m_lockedForWorkflowTest = locked;
    notify();
}

// ---------------------------------------------------------------------------
// Key resolution

QCoro::Task<std::optional<QString>> LLMService::getModelForProvider(LLMProvider provider, bool llm2)
{
    const std::optional<QString> stored = co_await readText(perProviderKey(provider, llm2, "_model"));
    if (stored && !stored->isEmpty() && (llm2 || storedModelFits(provider, *stored)))
        co_return stored;
    const QString name = LLMProviders::name(provider);
    if (llm2) {
        if (provider == m_llm2.provider && !m_llm2.model.isEmpty())
            co_return m_llm2.model;
        if ((co_await readText(QStringLiteral("llm2_provider"))) == name) {
            const auto model = co_await readText(QStringLiteral("llm2_model"));
            if (model && !model->isEmpty())
                co_return model;
        }
        co_return std::nullopt;
    }
    if (provider == m_llm1.provider && !m_llm1.model.isEmpty() && memoryModelFits(provider, m_llm1.model))
        co_return m_llm1.model;
    if ((co_await readText(QStringLiteral("llm_provider"))) != name)
        co_return std::nullopt;
    switch (provider) {
    case LLMProvider::ollama:
    case LLMProvider::openaiCompatible: {
        const QString legacy = provider == LLMProvider::ollama ? QStringLiteral("ollama_model")
                                                               : QStringLiteral("openai_compatible_model");
        const auto model = co_await readText(legacy);
        if (model)
            co_return model;
        co_return co_await readText(QStringLiteral("llm_model"));
    }
    case LLMProvider::gemini:
    case LLMProvider::openai:
    case LLMProvider::claude:
    case LLMProvider::mistral:
        co_return co_await readText(QStringLiteral("llm_model"));
    case LLMProvider::none:
        break;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::getApiKeyForProvider(LLMProvider provider, bool llm2)
{
    // Keys are read from the secure store, which answers later: the service
    // may be gone by then (start-up restore runs unawaited).
    QPointer<LLMService> self(this);
    const std::optional<QString> stored = co_await readText(perProviderKey(provider, llm2, "_api_key"));
    if (stored && !stored->isEmpty())
        co_return stored;
    if (!self)
        co_return std::nullopt;
    if (llm2) {
        if (provider == m_llm2.provider && nonEmpty(m_llm2.apiKey))
            co_return m_llm2.apiKey;
        if ((co_await readText(QStringLiteral("llm2_provider"))) == LLMProviders::name(provider))
            co_return nonEmpty(co_await readText(QStringLiteral("llm2_api_key")));
        co_return std::nullopt;
    }
    if (provider == LLMProvider::none)
        co_return std::nullopt;
    const auto legacy = co_await readText(legacyApiKeyName(provider));
    if (legacy)
        co_return legacy;
    if (!self)
        co_return std::nullopt;
    co_return llm1ApiKey(provider);
}

QCoro::Task<std::optional<QString>> LLMService::getUrlForProvider(LLMProvider provider, bool llm2)
{
    const std::optional<QString> stored = co_await readText(perProviderKey(provider, llm2, "_url"));
    if (stored && !stored->isEmpty())
        co_return stored;
    if (llm2) {
        if (provider == m_llm2.provider && nonEmpty(m_llm2.url))
            co_return m_llm2.url;
        if ((co_await readText(QStringLiteral("llm2_provider"))) == LLMProviders::name(provider))
            co_return nonEmpty(co_await readText(QStringLiteral("llm2_url")));
        co_return std::nullopt;
    }
    if (provider != LLMProvider::ollama && provider != LLMProvider::openaiCompatible)
        co_return std::nullopt;
    const auto url
        = co_await readText(provider == LLMProvider::ollama ? QStringLiteral("ollama_url")
                                                            : QStringLiteral("openai_compatible_url"));
    co_return url ? url : llm1Url(provider);
}

QCoro::Task<> LLMService::saveModelForProvider(LLMProvider provider, QString model, bool llm2)
{
    co_await writeText(perProviderKey(provider, llm2, "_model"), model);
}

QCoro::Task<> LLMService::saveApiKeyForProvider(LLMProvider provider, QString key, bool llm2)
{
    co_await writeText(perProviderKey(provider, llm2, "_api_key"), key);
}

QCoro::Task<> LLMService::saveUrlForProvider(LLMProvider provider, QString url, bool llm2)
{
    co_await writeText(perProviderKey(provider, llm2, "_url"), url);
}

// ---------------------------------------------------------------------------
// LLM 1 selection and older keys. These run unawaited from the connect
// operations, so each guards the service across its store access.

QCoro::Task<> LLMService::_saveProviderAndModel(LLMProvider provider, QString model)
{
    QPointer<LLMService> self(this);
    try {
        co_await writeText(QStringLiteral("llm_provider"), LLMProviders::name(provider));
        co_await writeText(QStringLiteral("llm_model"), model);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save provider and model: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->notify();
}

QCoro::Task<> LLMService::_saveApiKey(QString key)
{
    QPointer<LLMService> self(this);
    m_keys.geminiApiKey = key;
    try {
        co_await writeText(QStringLiteral("gemini_api_key"), key);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save API key: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->notify();
}

QCoro::Task<> LLMService::_saveMistralApiKey(QString key)
{
    QPointer<LLMService> self(this);
    m_keys.mistralApiKey = key;
    try {
        co_await writeText(QStringLiteral("mistral_api_key"), key);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save Mistral API key: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->notify();
}

QCoro::Task<> LLMService::_saveOllamaUrl(QString url)
{
    QPointer<LLMService> self(this);
    m_keys.ollamaBaseUrl = url;
    try {
        co_await writeText(QStringLiteral("ollama_url"), url);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save Ollama URL: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->notify();
}

QCoro::Task<> LLMService::_saveOllamaModel(QString model)
{
    QPointer<LLMService> self(this);
    try {
        co_await writeText(QStringLiteral("ollama_model"), model);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save Ollama model: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->notify();
}

QCoro::Task<> LLMService::_saveOllamaApiKey(std::optional<QString> key)
{
    QPointer<LLMService> self(this);
    m_keys.ollamaApiKey = nonEmpty(key);
    try {
        if (nonEmpty(key))
            co_await writeText(QStringLiteral("ollama_api_key"), *key);
        else
            co_await removeKey(QStringLiteral("ollama_api_key"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save Ollama API key: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->notify();
}

QCoro::Task<> LLMService::_saveOpenAICompatibleApiKey(std::optional<QString> key)
{
    QPointer<LLMService> self(this);
    m_keys.openAICompatibleApiKey = nonEmpty(key);
    try {
        if (nonEmpty(key))
            co_await writeText(QStringLiteral("openai_compatible_api_key"), *key);
        else
            co_await removeKey(QStringLiteral("openai_compatible_api_key"));
    } catch (const std::exception &e) {
        consoleLine(
            QStringLiteral("Failed to save OpenAI Compatible API key: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->notify();
}

// ---------------------------------------------------------------------------
// Setters

template <typename Field, typename Value>
void LLMService::storeSetting(Field &field, const Value &value, const char *key)
{
    if (field == value)
        return;
    field = value;
    prefs().setValue(_getKey(QString::fromLatin1(key)), QVariant::fromValue(value));
    notify();
}

QCoro::Task<> LLMService::setTemperature(double value)
{
    storeSetting(m_llm1.temperature, value, "llm_temperature");
    co_return;
}

QCoro::Task<> LLMService::setMaxTokens(int value)
{
    storeSetting(m_llm1.maxTokens, value, "llm_max_tokens");
    co_return;
}

QCoro::Task<> LLMService::setMaxToolOutputChars(int value)
{
    storeSetting(m_llm1.maxToolOutputChars, value, "llm_max_tool_output_chars");
    co_return;
}

QCoro::Task<> LLMService::setHideThinkBlocks(bool value)
{
    storeSetting(m_llm1.hideThinkBlocks, value, "llm_hide_think_blocks");
    co_return;
}

QCoro::Task<> LLMService::setUseSimplifiedPrompts(bool value)
{
    storeSetting(m_llm1.useSimplifiedPrompts, value, "llm_use_simplified_prompts");
    co_return;
}

QCoro::Task<> LLMService::setIsMultiModal(bool value)
{
    storeSetting(m_llm1.isMultiModal, value, "llm_is_multi_modal");
    co_return;
}

QCoro::Task<> LLMService::setEnableThinking(bool value)
{
    storeSetting(m_llm1.enableThinking, value, "llm_enable_thinking");
    co_return;
}

QCoro::Task<> LLMService::setUseSafeToolCall(bool value)
{
    storeSetting(m_llm1.useSafeToolCall, value, "llm_use_safe_tool_call");
    co_return;
}

QCoro::Task<> LLMService::setEnableToolParameterAutoRecovery(bool value)
{
    storeSetting(m_llm1.enableToolParameterAutoRecovery, value, "llm_enable_tool_param_recovery");
    co_return;
}

QCoro::Task<> LLMService::setTokenWarningThreshold(int value)
{
    storeSetting(m_llm1.tokenWarningThreshold, value, "llm_token_warning_threshold");
    co_return;
}

QCoro::Task<> LLMService::setUseNativeToolCall(bool value)
{
    storeSetting(m_llm1.useNativeToolCall, value, "use_native_tool_call");
    co_return;
}

QCoro::Task<> LLMService::setEnable2ndStageToolFiltering(bool value)
{
    storeSetting(_enable2ndStageToolFiltering, value, "llm_enable_2nd_stage_tool_filtering");
    co_return;
}

QCoro::Task<> LLMService::setToolFilteringLlmSource(QString value)
{
    storeSetting(m_toolFilteringLlmSource, value, "llm_tool_filtering_source");
    co_return;
}

QCoro::Task<> LLMService::saveAdvancedParams(std::optional<int> topKValue, std::optional<double> topPValue,
    std::optional<int> seedValue, std::optional<double> repeatPenaltyValue)
{
    m_llm1.topK = topKValue;
    m_llm1.topP = topPValue;
    m_llm1.seed = seedValue;
    m_llm1.repeatPenalty = repeatPenaltyValue;
    writeOptional(QStringLiteral("llm_top_k"), m_llm1.topK);
    writeOptional(QStringLiteral("llm_top_p"), m_llm1.topP);
    writeOptional(QStringLiteral("llm_seed"), m_llm1.seed);
    writeOptional(QStringLiteral("llm_repeat_penalty"), m_llm1.repeatPenalty);
    notify();
    co_return;
}

// ---------------------------------------------------------------------------
// LLM 2

QCoro::Task<> LLMService::loadLlm2Config()
{
    // Runs unawaited at start-up: the service may be destroyed while the
    // secure store answers.
    QPointer<LLMService> self(this);
    const auto providerName = co_await readText(QStringLiteral("llm2_provider"));
    if (!providerName || !self)
        co_return;
    m_llm2.provider = LLMProviders::fromName(*providerName);
    const std::optional<QString> model = co_await getModelForProvider(m_llm2.provider, true);
    if (!self)
        co_return;
    m_llm2.model = model.value_or(QString());
    const std::optional<QString> apiKey = co_await getApiKeyForProvider(m_llm2.provider, true);
    if (!self)
        co_return;
    m_llm2.apiKey = apiKey;
    const std::optional<QString> url = co_await getUrlForProvider(m_llm2.provider, true);
    if (!self)
        co_return;
    m_llm2.url = url;
    const PreferencesStore &p = prefs();
    m_llm2.temperature = p.real(_getKey(QStringLiteral("llm2_temperature")), 0.2);
    m_llm2.maxTokens = p.integer(_getKey(QStringLiteral("llm2_max_tokens")), 32768);
    m_llm2.maxToolOutputChars = p.integer(_getKey(QStringLiteral("llm2_max_tool_output_chars")), 2560000);
    m_llm2.tokenWarningThreshold
        = p.integer(_getKey(QStringLiteral("llm2_token_warning_threshold")), 1500000);
    m_llm2.hideThinkBlocks = p.boolean(_getKey(QStringLiteral("llm2_hide_think_blocks")), false);
    m_llm2.useSimplifiedPrompts = p.boolean(_getKey(QStringLiteral("llm2_use_simplified_prompts")), false);
    m_llm2.isMultiModal = p.boolean(_getKey(QStringLiteral("llm2_is_multi_modal")), true);
    m_llm2.enableThinking = p.boolean(_getKey(QStringLiteral("llm2_enable_thinking")), true);
    m_llm2.useNativeToolCall = p.boolean(_getKey(QStringLiteral("llm2_use_native_tool_call")), true);
    m_llm2.useSafeToolCall = p.boolean(_getKey(QStringLiteral("llm2_use_safe_tool_call")), false);
    m_llm2.enableToolParameterAutoRecovery
        = p.boolean(_getKey(QStringLiteral("llm2_enable_tool_param_recovery")), true);
    m_llm2.topK = LlmServiceShared::readOptionalInt(QStringLiteral("llm2_top_k"));
    m_llm2.topP = LlmServiceShared::readOptionalReal(QStringLiteral("llm2_top_p"));
    m_llm2.seed = LlmServiceShared::readOptionalInt(QStringLiteral("llm2_seed"));
    m_llm2.repeatPenalty = LlmServiceShared::readOptionalReal(QStringLiteral("llm2_repeat_penalty"));
}

QCoro::Task<> LLMService::saveLlm2Config(Llm2Config config)
{
    m_llm2 = config;

    QPointer<LLMService> self(this);
    const LLMProvider provider = config.provider;
    co_await writeText(QStringLiteral("llm2_provider"), LLMProviders::name(provider));
    co_await saveModelForProvider(provider, config.model, true);
    const auto key = nonEmpty(config.apiKey);
    const auto url = nonEmpty(config.url);
    if (key)
        co_await saveApiKeyForProvider(provider, *key, true);
    else
        co_await removeKey(perProviderKey(provider, true, "_api_key"));
    if (url)
        co_await saveUrlForProvider(provider, *url, true);
    else
        co_await removeKey(perProviderKey(provider, true, "_url"));
    co_await writeText(QStringLiteral("llm2_model"), config.model);
    if (key)
        co_await writeText(QStringLiteral("llm2_api_key"), *key);
    else
        co_await removeKey(QStringLiteral("llm2_api_key"));
    if (url)
        co_await writeText(QStringLiteral("llm2_url"), *url);
    else
        co_await removeKey(QStringLiteral("llm2_url"));

    PreferencesStore &p = prefs();
    p.setValue(_getKey(QStringLiteral("llm2_temperature")), config.temperature);
    p.setValue(_getKey(QStringLiteral("llm2_max_tokens")), config.maxTokens);
    p.setValue(_getKey(QStringLiteral("llm2_max_tool_output_chars")), config.maxToolOutputChars);
    p.setValue(_getKey(QStringLiteral("llm2_token_warning_threshold")), config.tokenWarningThreshold);
    p.setValue(_getKey(QStringLiteral("llm2_hide_think_blocks")), config.hideThinkBlocks);
    p.setValue(_getKey(QStringLiteral("llm2_use_simplified_prompts")), config.useSimplifiedPrompts);
    p.setValue(_getKey(QStringLiteral("llm2_is_multi_modal")), config.isMultiModal);
    p.setValue(_getKey(QStringLiteral("llm2_enable_thinking")), config.enableThinking);
    p.setValue(_getKey(QStringLiteral("llm2_use_native_tool_call")), config.useNativeToolCall);
    p.setValue(_getKey(QStringLiteral("llm2_use_safe_tool_call")), config.useSafeToolCall);
    p.setValue(
        _getKey(QStringLiteral("llm2_enable_tool_param_recovery")), config.enableToolParameterAutoRecovery);
    writeOptional(QStringLiteral("llm2_top_k"), config.topK);
    writeOptional(QStringLiteral("llm2_top_p"), config.topP);
    writeOptional(QStringLiteral("llm2_seed"), config.seed);
    writeOptional(QStringLiteral("llm2_repeat_penalty"), config.repeatPenalty);
    if (self)
        notify();
}

QCoro::Task<> LLMService::clearLlm2Config()
{
    m_llm2.provider = LLMProvider::none;
    m_llm2.model.clear();
    m_llm2.apiKey.reset();
    m_llm2.url.reset();
    static const char *const keys[] = { "llm2_provider", "llm2_model", "llm2_api_key", "llm2_url",
        "llm2_temperature", "llm2_max_tokens", "llm2_max_tool_output_chars", "llm2_token_warning_threshold",
        "llm2_hide_think_blocks", "llm2_use_simplified_prompts", "llm2_is_multi_modal",
        "llm2_enable_thinking", "llm2_use_native_tool_call", "llm2_use_safe_tool_call",
        "llm2_enable_tool_param_recovery", "llm2_top_k", "llm2_top_p", "llm2_seed", "llm2_repeat_penalty" };
    QPointer<LLMService> self(this);
    for (const char *key : keys)
        co_await removeKey(QString::fromLatin1(key));
    if (!self)
        co_return;
    m_llm2.useNativeToolCall = true;
    m_llm2.useSafeToolCall = false;
    m_llm2.enableToolParameterAutoRecovery = true;
    notify();
}
