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
    for (ProviderClient *client : std::initializer_list<ProviderClient *> { geminiClient.get(),
             ollamaClient.get(), openAIClient.get(), claudeClient.get(), compatibleClient.get() }) {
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
    return llm2Provider != LLMProvider::none && !llm2Model.isEmpty();
}

bool LLMService::activeIsLlm2() const { return _activeIsLlm2 && isLlm2Configured(); }

LLMProvider LLMService::currentProvider() const { return activeIsLlm2() ? llm2Provider : _provider; }

QString LLMService::currentModel() const { return activeIsLlm2() ? llm2Model : _model; }

double LLMService::temperature() const { return activeIsLlm2() ? llm2Temperature : _temperature; }

int LLMService::maxTokens() const { return activeIsLlm2() ? llm2MaxTokens : _maxTokens; }

int LLMService::activeMaxToolOutputChars() const
{
    return activeIsLlm2() ? llm2MaxToolOutputChars : maxToolOutputChars;
}

bool LLMService::hideThinkBlocks() const { return activeIsLlm2() ? llm2HideThinkBlocks : _hideThinkBlocks; }

bool LLMService::useSimplifiedPrompts() const
{
    return activeIsLlm2() ? llm2UseSimplifiedPrompts : _useSimplifiedPrompts;
}

bool LLMService::useNativeToolCall() const
{
    return activeIsLlm2() ? llm2UseNativeToolCall : _useNativeToolCall;
}

int LLMService::tokenWarningThreshold() const
{
    return activeIsLlm2() ? llm2TokenWarningThreshold : _tokenWarningThreshold;
}

bool LLMService::enableToolParameterAutoRecovery() const
{
    return activeIsLlm2() ? llm2EnableToolParameterAutoRecovery : _enableToolParameterAutoRecovery;
}

bool LLMService::isConfigured() const { return _provider != LLMProvider::none || isLlm2Configured(); }

std::optional<Llm2Config> LLMService::llm2Config() const
{
    if (!isLlm2Configured())
        return std::nullopt;
    Llm2Config c;
    c.provider = llm2Provider;
    c.model = llm2Model;
    c.apiKey = llm2ApiKey;
    c.url = llm2Url;
    c.temperature = llm2Temperature;
    c.maxTokens = llm2MaxTokens;
    c.maxToolOutputChars = llm2MaxToolOutputChars;
    c.tokenWarningThreshold = llm2TokenWarningThreshold;
    c.useSimplifiedPrompts = llm2UseSimplifiedPrompts;
    c.hideThinkBlocks = llm2HideThinkBlocks;
    c.isMultiModal = llm2IsMultiModal;
    c.enableThinking = llm2EnableThinking;
    c.topK = llm2TopK;
    c.topP = llm2TopP;
    c.seed = llm2Seed;
    c.repeatPenalty = llm2RepeatPenalty;
    c.useNativeToolCall = llm2UseNativeToolCall;
    c.useSafeToolCall = llm2UseSafeToolCall;
    c.enableToolParameterAutoRecovery = llm2EnableToolParameterAutoRecovery;
    return c;
}

bool LLMService::isLlm1SmallOrLocal() const
{
    if (_provider == LLMProvider::ollama)
        return true;
    if (_useSimplifiedPrompts)
        return true;
    if (_provider != LLMProvider::openaiCompatible)
        return false;
    return containsAny(_model.toLower(), { "local", "llama", "qwen", "phi", "mistral-small", "gemma" });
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
    lockedForWorkflowTest = locked;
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
        if (provider == llm2Provider && !llm2Model.isEmpty())
            co_return llm2Model;
        if ((co_await readText(QStringLiteral("llm2_provider"))) == name) {
            const auto model = co_await readText(QStringLiteral("llm2_model"));
            if (model && !model->isEmpty())
                co_return model;
        }
        co_return std::nullopt;
    }
    if (provider == _provider && !_model.isEmpty() && memoryModelFits(provider, _model))
        co_return _model;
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
        if (provider == llm2Provider && nonEmpty(llm2ApiKey))
            co_return llm2ApiKey;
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
    switch (provider) {
    case LLMProvider::gemini:
        co_return geminiApiKey;
    case LLMProvider::openai:
        co_return openAIApiKey;
    case LLMProvider::claude:
        co_return claudeApiKey;
    case LLMProvider::mistral:
        co_return mistralApiKey;
    case LLMProvider::ollama:
        co_return ollamaApiKey;
    case LLMProvider::openaiCompatible:
        co_return openAICompatibleApiKey;
    case LLMProvider::none:
        break;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::getUrlForProvider(LLMProvider provider, bool llm2)
{
    const std::optional<QString> stored = co_await readText(perProviderKey(provider, llm2, "_url"));
    if (stored && !stored->isEmpty())
        co_return stored;
    if (llm2) {
        if (provider == llm2Provider && nonEmpty(llm2Url))
            co_return llm2Url;
        if ((co_await readText(QStringLiteral("llm2_provider"))) == LLMProviders::name(provider))
            co_return nonEmpty(co_await readText(QStringLiteral("llm2_url")));
        co_return std::nullopt;
    }
    if (provider == LLMProvider::ollama) {
        const auto url = co_await readText(QStringLiteral("ollama_url"));
        co_return url ? url : ollamaBaseUrl;
    }
    if (provider == LLMProvider::openaiCompatible) {
        const auto url = co_await readText(QStringLiteral("openai_compatible_url"));
        co_return url ? url : openAICompatibleUrl;
    }
    co_return std::nullopt;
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
    geminiApiKey = key;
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
    mistralApiKey = key;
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
    ollamaBaseUrl = url;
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
    ollamaApiKey = nonEmpty(key);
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
    openAICompatibleApiKey = nonEmpty(key);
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

#define DOVRELAI_LLM_SETTER(Name, Type, field, key)                                                          \
    QCoro::Task<> LLMService::Name(Type value)                                                               \
    {                                                                                                        \
        field = value;                                                                                       \
        prefs().setValue(_getKey(QStringLiteral(key)), QVariant::fromValue(value));                          \
        notify();                                                                                            \
        co_return;                                                                                           \
    }

DOVRELAI_LLM_SETTER(setTemperature, double, _temperature, "llm_temperature")
DOVRELAI_LLM_SETTER(setMaxTokens, int, _maxTokens, "llm_max_tokens")
DOVRELAI_LLM_SETTER(setMaxToolOutputChars, int, maxToolOutputChars, "llm_max_tool_output_chars")
DOVRELAI_LLM_SETTER(setHideThinkBlocks, bool, _hideThinkBlocks, "llm_hide_think_blocks")
DOVRELAI_LLM_SETTER(setUseSimplifiedPrompts, bool, _useSimplifiedPrompts, "llm_use_simplified_prompts")
DOVRELAI_LLM_SETTER(setIsMultiModal, bool, isMultiModal, "llm_is_multi_modal")
DOVRELAI_LLM_SETTER(setEnableThinking, bool, enableThinking, "llm_enable_thinking")
DOVRELAI_LLM_SETTER(setUseSafeToolCall, bool, useSafeToolCall, "llm_use_safe_tool_call")
DOVRELAI_LLM_SETTER(setEnableToolParameterAutoRecovery, bool, _enableToolParameterAutoRecovery,
    "llm_enable_tool_param_recovery")
DOVRELAI_LLM_SETTER(setTokenWarningThreshold, int, _tokenWarningThreshold, "llm_token_warning_threshold")
DOVRELAI_LLM_SETTER(setUseNativeToolCall, bool, _useNativeToolCall, "use_native_tool_call")
DOVRELAI_LLM_SETTER(
    setEnable2ndStageToolFiltering, bool, _enable2ndStageToolFiltering, "llm_enable_2nd_stage_tool_filtering")
DOVRELAI_LLM_SETTER(setToolFilteringLlmSource, QString, toolFilteringLlmSource, "llm_tool_filtering_source")

#undef DOVRELAI_LLM_SETTER

QCoro::Task<> LLMService::saveAdvancedParams(std::optional<int> topKValue, std::optional<double> topPValue,
    std::optional<int> seedValue, std::optional<double> repeatPenaltyValue)
{
    topK = topKValue;
    topP = topPValue;
    seed = seedValue;
    repeatPenalty = repeatPenaltyValue;
    writeOptional(QStringLiteral("llm_top_k"), topK);
    writeOptional(QStringLiteral("llm_top_p"), topP);
    writeOptional(QStringLiteral("llm_seed"), seed);
    writeOptional(QStringLiteral("llm_repeat_penalty"), repeatPenalty);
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
    llm2Provider = LLMProviders::fromName(*providerName);
    const std::optional<QString> model = co_await getModelForProvider(llm2Provider, true);
    if (!self)
        co_return;
    llm2Model = model.value_or(QString());
    const std::optional<QString> apiKey = co_await getApiKeyForProvider(llm2Provider, true);
    if (!self)
        co_return;
    llm2ApiKey = apiKey;
    const std::optional<QString> url = co_await getUrlForProvider(llm2Provider, true);
    if (!self)
        co_return;
    llm2Url = url;
    const PreferencesStore &p = prefs();
    llm2Temperature = p.real(_getKey(QStringLiteral("llm2_temperature")), 0.2);
    llm2MaxTokens = p.integer(_getKey(QStringLiteral("llm2_max_tokens")), 32768);
    llm2MaxToolOutputChars = p.integer(_getKey(QStringLiteral("llm2_max_tool_output_chars")), 2560000);
    llm2TokenWarningThreshold = p.integer(_getKey(QStringLiteral("llm2_token_warning_threshold")), 1500000);
    llm2HideThinkBlocks = p.boolean(_getKey(QStringLiteral("llm2_hide_think_blocks")), false);
    llm2UseSimplifiedPrompts = p.boolean(_getKey(QStringLiteral("llm2_use_simplified_prompts")), false);
    llm2IsMultiModal = p.boolean(_getKey(QStringLiteral("llm2_is_multi_modal")), true);
    llm2EnableThinking = p.boolean(_getKey(QStringLiteral("llm2_enable_thinking")), true);
    llm2UseNativeToolCall = p.boolean(_getKey(QStringLiteral("llm2_use_native_tool_call")), true);
    llm2UseSafeToolCall = p.boolean(_getKey(QStringLiteral("llm2_use_safe_tool_call")), false);
    llm2EnableToolParameterAutoRecovery
        = p.boolean(_getKey(QStringLiteral("llm2_enable_tool_param_recovery")), true);
    llm2TopK = LlmServiceShared::readOptionalInt(QStringLiteral("llm2_top_k"));
    llm2TopP = LlmServiceShared::readOptionalReal(QStringLiteral("llm2_top_p"));
    llm2Seed = LlmServiceShared::readOptionalInt(QStringLiteral("llm2_seed"));
    llm2RepeatPenalty = LlmServiceShared::readOptionalReal(QStringLiteral("llm2_repeat_penalty"));
}

QCoro::Task<> LLMService::saveLlm2Config(Llm2Config config)
{
    llm2Provider = config.provider;
    llm2Model = config.model;
    llm2ApiKey = config.apiKey;
    llm2Url = config.url;
    llm2Temperature = config.temperature;
    llm2MaxTokens = config.maxTokens;
    llm2MaxToolOutputChars = config.maxToolOutputChars;
    llm2TokenWarningThreshold = config.tokenWarningThreshold;
    llm2UseSimplifiedPrompts = config.useSimplifiedPrompts;
    llm2HideThinkBlocks = config.hideThinkBlocks;
    llm2IsMultiModal = config.isMultiModal;
    llm2EnableThinking = config.enableThinking;
    llm2TopK = config.topK;
    llm2TopP = config.topP;
    llm2Seed = config.seed;
    llm2RepeatPenalty = config.repeatPenalty;
    llm2UseNativeToolCall = config.useNativeToolCall;
    llm2UseSafeToolCall = config.useSafeToolCall;
    llm2EnableToolParameterAutoRecovery = config.enableToolParameterAutoRecovery;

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
    llm2Provider = LLMProvider::none;
    llm2Model.clear();
    llm2ApiKey.reset();
    llm2Url.reset();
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
    llm2UseNativeToolCall = true;
    llm2UseSafeToolCall = false;
    llm2EnableToolParameterAutoRecovery = true;
    notify();
}
