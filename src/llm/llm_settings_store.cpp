#include "llm/llm_settings_store.h"

#include "llm/llm_service_error.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QPointer>

#include <type_traits>
#include <utility>

namespace {

PreferencesStore &prefs() { return Platform::preferences(); }

bool isSecretKey(const QString &key) { return key.endsWith(QLatin1String("_api_key")); }

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

// Beside a key the credential store could not remove: while it stands, the
// key is taken as removed and never read; the next removal that the store
// takes, or a new key written, ends it.
QString removalMark(const QString &name) { return name + QStringLiteral("_removed"); }

bool removedFromStore(const SecureStoreResult &result)
{
    return result.ok() || result.status == SecureStoreResult::Status::NotFound;
}

} // namespace

LLMSettingsStore::LLMSettingsStore(QObject *parent)
    : QObject(parent)
{
}

template <typename T> std::optional<T> LLMSettingsStore::readOptional(const QString &key)
{
    if (!prefs().contains(_getKey(key)))
        return std::nullopt;
    bool ok = false;
    const QVariant stored = prefs().value(_getKey(key), {});
    T value;
    if constexpr (std::is_same_v<T, int>)
        value = stored.toInt(&ok);
    else
        value = stored.toDouble(&ok);
    return ok ? std::optional<T>(value) : std::nullopt;
}

template <typename T> void LLMSettingsStore::writeOptional(const QString &key, const std::optional<T> &value)
{
    if (value)
        prefs().setValue(_getKey(key), QVariant::fromValue(*value));
    else
        prefs().remove(_getKey(key));
}

// ---------------------------------------------------------------------------
// Store access

QString LLMSettingsStore::perProviderKey(LLMProvider provider, bool llm2, const char *suffix)
{
    return QStringLiteral("llm%1_%2%3")
        .arg(llm2 ? 2 : 1)
        .arg(LLMProviders::name(provider), QLatin1String(suffix));
}

QCoro::Task<std::optional<QString>> LLMSettingsStore::readText(QString key)
{
    const QString name = _getKey(key);
    if (!isSecretKey(name)) {
        if (!prefs().contains(name))
            co_return std::nullopt;
        co_return prefs().string(name);
    }
    if (prefs().contains(removalMark(name))) {
        if (removedFromStore(co_await Platform::secureStore().remove(name)))
            prefs().remove(removalMark(name));
        co_return std::nullopt;
    }
    const SecureStoreResult result = co_await Platform::secureStore().read(name);
    if (result.status == SecureStoreResult::Status::NotFound)
        co_return std::nullopt;
    if (!result.ok())
        throw LLMServiceError(QStringLiteral("Secure credential store: %1").arg(result.error));
    co_return result.value;
}

QCoro::Task<> LLMSettingsStore::writeText(QString key, QString value)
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
    prefs().remove(removalMark(name));
}

QCoro::Task<> LLMSettingsStore::removeKey(QString key)
{
    const QString name = _getKey(key);
    if (!isSecretKey(name)) {
        prefs().remove(name);
        co_return;
    }
    const SecureStoreResult result = co_await Platform::secureStore().remove(name);
    if (removedFromStore(result)) {
        prefs().remove(removalMark(name));
        co_return;
    }
    // A configuration without a key needs no credential store: one that does
    // not answer must not stop it from being saved. The key it may still
    // hold is marked, so it never comes back.
    prefs().setValue(removalMark(name), true);
    consoleLine(QStringLiteral("A key could not be removed from the credential store, marked as removed: ")
        + result.error);
}

// ---------------------------------------------------------------------------
// The active configuration

bool LLMSettingsStore::isLlm2Configured() const
{
    return m_llm2.provider != LLMProvider::none && !m_llm2.model.isEmpty();
}

bool LLMSettingsStore::activeIsLlm2() const { return m_activeIsLlm2 && isLlm2Configured(); }

const ModelSettings &LLMSettingsStore::active() const { return activeIsLlm2() ? m_llm2 : m_llm1; }

bool LLMSettingsStore::isConfigured() const
{
    return m_llm1.provider != LLMProvider::none || isLlm2Configured();
}

std::optional<Llm2Config> LLMSettingsStore::llm2Config() const
{
    if (!isLlm2Configured())
        return std::nullopt;
    return m_llm2;
}

std::optional<QString> LLMSettingsStore::llm1ApiKey(LLMProvider provider) const
{
    return m_keys.of(provider).apiKey;
}

std::optional<QString> LLMSettingsStore::llm1Url(LLMProvider provider) const
{
    return m_keys.of(provider).url;
}

bool LLMSettingsStore::isLlm1SmallOrLocal() const
{
    const LLMProviderInfo &row = LLMProviders::info(m_llm1.provider);
    if (row.runsLocally || m_llm1.useSimplifiedPrompts)
        return true;
    return row.smallModels && row.smallModels->fits(m_llm1.model);
}

bool LLMSettingsStore::enable2ndStageToolFiltering() const
{
    return m_enable2ndStageToolFiltering ? *m_enable2ndStageToolFiltering : !isLlm1SmallOrLocal();
}

void LLMSettingsStore::setActiveIsLlm2(bool on)
{
    m_activeIsLlm2 = on && isLlm2Configured();
    Q_EMIT changed();
}

void LLMSettingsStore::setLockedForWorkflowTest(bool locked)
{
    m_lockedForWorkflowTest = locked;
    Q_EMIT changed();
}

void LLMSettingsStore::selectLlm1(LLMProvider provider, const QString &model)
{
    m_llm1.provider = provider;
    m_llm1.model = model;
}

// ---------------------------------------------------------------------------
// Key resolution

QCoro::Task<std::optional<QString>> LLMSettingsStore::getModelForProvider(LLMProvider provider, bool llm2)
{
    const std::optional<QString> stored = co_await readText(perProviderKey(provider, llm2, "_model"));
    if (stored && !stored->isEmpty() && (llm2 || LLMProviders::info(provider).storedModelRule.fits(*stored)))
        co_return stored;
    const QString name = LLMProviders::name(provider);
    if (llm2) {
        if (provider == m_llm2.provider && !m_llm2.model.isEmpty())
            co_return std::as_const(m_llm2.model);
        if ((co_await readText(QStringLiteral("llm2_provider"))) == name) {
            const auto model = co_await readText(QStringLiteral("llm2_model"));
            if (model && !model->isEmpty())
                co_return model;
        }
        co_return std::nullopt;
    }
    if (provider == m_llm1.provider && !m_llm1.model.isEmpty()
        && LLMProviders::info(provider).heldModelRule.fits(m_llm1.model))
        co_return std::as_const(m_llm1.model);
    if ((co_await readText(QStringLiteral("llm_provider"))) != name)
        co_return std::nullopt;
    if (provider == LLMProvider::none)
        co_return std::nullopt;
    // A server-listed provider kept its model under a key of its own.
    if (LLMProviders::info(provider).serverListed) {
        if (const auto model = co_await readText(LLMProviders::olderKey(provider, "_model")))
            co_return model;
    }
    co_return co_await readText(QStringLiteral("llm_model"));
}

QCoro::Task<std::optional<QString>> LLMSettingsStore::getApiKeyForProvider(LLMProvider provider, bool llm2)
{
    // Keys are read from the secure store, which answers later: the service
    // may be gone by then (start-up restore runs unawaited).
    QPointer<LLMSettingsStore> self(this);
    const std::optional<QString> stored = co_await readText(perProviderKey(provider, llm2, "_api_key"));
    if (stored && !stored->isEmpty())
        co_return stored;
    if (!self)
        co_return std::nullopt;
    if (llm2) {
        if (provider == m_llm2.provider && nonEmpty(m_llm2.apiKey))
            co_return std::as_const(m_llm2.apiKey);
        if ((co_await readText(QStringLiteral("llm2_provider"))) == LLMProviders::name(provider))
            co_return nonEmpty(co_await readText(QStringLiteral("llm2_api_key")));
        co_return std::nullopt;
    }
    if (provider == LLMProvider::none)
        co_return std::nullopt;
    const auto legacy = co_await readText(LLMProviders::olderKey(provider, "_api_key"));
    if (legacy)
        co_return legacy;
    if (!self)
        co_return std::nullopt;
    co_return llm1ApiKey(provider);
}

QCoro::Task<std::optional<QString>> LLMSettingsStore::getUrlForProvider(LLMProvider provider, bool llm2)
{
    const std::optional<QString> stored = co_await readText(perProviderKey(provider, llm2, "_url"));
    if (stored && !stored->isEmpty())
        co_return stored;
    if (llm2) {
        if (provider == m_llm2.provider && nonEmpty(m_llm2.url))
            co_return std::as_const(m_llm2.url);
        if ((co_await readText(QStringLiteral("llm2_provider"))) == LLMProviders::name(provider))
            co_return nonEmpty(co_await readText(QStringLiteral("llm2_url")));
        co_return std::nullopt;
    }
    if (!LLMProviders::info(provider).serverListed)
        co_return std::nullopt;
    const auto url = co_await readText(LLMProviders::olderKey(provider, "_url"));
    co_return url ? url : llm1Url(provider);
}

QCoro::Task<> LLMSettingsStore::saveModelForProvider(LLMProvider provider, QString model, bool llm2)
{
    co_await writeText(perProviderKey(provider, llm2, "_model"), model);
}

QCoro::Task<> LLMSettingsStore::saveApiKeyForProvider(LLMProvider provider, QString key, bool llm2)
{
    co_await writeText(perProviderKey(provider, llm2, "_api_key"), key);
}

QCoro::Task<> LLMSettingsStore::saveUrlForProvider(LLMProvider provider, QString url, bool llm2)
{
    co_await writeText(perProviderKey(provider, llm2, "_url"), url);
}

// ---------------------------------------------------------------------------
// Setters

template <typename Field, typename Value>
void LLMSettingsStore::storeSetting(Field &field, const Value &value, const char *key)
{
    if (field == value)
        return;
    field = value;
    prefs().setValue(_getKey(QString::fromLatin1(key)), QVariant::fromValue(value));
    Q_EMIT changed();
}

void LLMSettingsStore::setTemperature(double value)
{
    storeSetting(m_llm1.temperature, value, "llm_temperature");
}

void LLMSettingsStore::setMaxTokens(int value) { storeSetting(m_llm1.maxTokens, value, "llm_max_tokens"); }

void LLMSettingsStore::setMaxToolOutputChars(int value)
{
    storeSetting(m_llm1.maxToolOutputChars, value, "llm_max_tool_output_chars");
}

void LLMSettingsStore::setHideThinkBlocks(bool value)
{
    storeSetting(m_llm1.hideThinkBlocks, value, "llm_hide_think_blocks");
}

void LLMSettingsStore::setUseSimplifiedPrompts(bool value)
{
    storeSetting(m_llm1.useSimplifiedPrompts, value, "llm_use_simplified_prompts");
}

void LLMSettingsStore::setIsMultiModal(bool value)
{
    storeSetting(m_llm1.isMultiModal, value, "llm_is_multi_modal");
}

void LLMSettingsStore::setEnableThinking(bool value)
{
    storeSetting(m_llm1.enableThinking, value, "llm_enable_thinking");
}

void LLMSettingsStore::setUseSafeToolCall(bool value)
{
    storeSetting(m_llm1.useSafeToolCall, value, "llm_use_safe_tool_call");
}

void LLMSettingsStore::setEnableToolParameterAutoRecovery(bool value)
{
    storeSetting(m_llm1.enableToolParameterAutoRecovery, value, "llm_enable_tool_param_recovery");
}

void LLMSettingsStore::setTokenWarningThreshold(int value)
{
    storeSetting(m_llm1.tokenWarningThreshold, value, "llm_token_warning_threshold");
}

void LLMSettingsStore::setUseNativeToolCall(bool value)
{
    storeSetting(m_llm1.useNativeToolCall, value, "use_native_tool_call");
}

void LLMSettingsStore::setEnable2ndStageToolFiltering(bool value)
{
    storeSetting(m_enable2ndStageToolFiltering, value, "llm_enable_2nd_stage_tool_filtering");
}

void LLMSettingsStore::setToolFilteringLlmSource(LLMSlot value)
{
    if (m_toolFilteringLlmSource == value)
        return;
    m_toolFilteringLlmSource = value;
    prefs().setValue(_getKey(QStringLiteral("llm_tool_filtering_source")), llmSlotName(value));
    Q_EMIT changed();
}

void LLMSettingsStore::saveAdvancedParams(std::optional<int> topKValue, std::optional<double> topPValue,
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
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------
// Reading parameters

ModelParameters LLMSettingsStore::readParameters(
    const QString &prefix, const QString &nativeToolCallKey, const ModelParameters &fallback)
{
    const PreferencesStore &p = prefs();
    const auto key = [&prefix](const char *name) { return _getKey(prefix + QLatin1String(name)); };
    ModelParameters r;
    r.temperature = p.real(key("temperature"), fallback.temperature);
    r.maxTokens = p.integer(key("max_tokens"), fallback.maxTokens);
    r.maxToolOutputChars = p.integer(key("max_tool_output_chars"), fallback.maxToolOutputChars);
    r.tokenWarningThreshold = p.integer(key("token_warning_threshold"), fallback.tokenWarningThreshold);
    r.useSimplifiedPrompts = p.boolean(key("use_simplified_prompts"), fallback.useSimplifiedPrompts);
    r.hideThinkBlocks = p.boolean(key("hide_think_blocks"), fallback.hideThinkBlocks);
    r.isMultiModal = p.boolean(key("is_multi_modal"), fallback.isMultiModal);
    r.enableThinking = p.boolean(key("enable_thinking"), fallback.enableThinking);
    r.useNativeToolCall = p.boolean(_getKey(nativeToolCallKey), fallback.useNativeToolCall);
    r.useSafeToolCall = p.boolean(key("use_safe_tool_call"), fallback.useSafeToolCall);
    r.enableToolParameterAutoRecovery
        = p.boolean(key("enable_tool_param_recovery"), fallback.enableToolParameterAutoRecovery);
    return r;
}

ModelParameters LLMSettingsStore::readLlm1Parameters(const ModelParameters &fallback)
{
    return readParameters(QStringLiteral("llm_"), QStringLiteral("use_native_tool_call"), fallback);
}

// ---------------------------------------------------------------------------
// Reloading LLM 1

void LLMSettingsStore::reloadCommonSettings(bool withPromptFlags)
{
    // A value not stored stays as it is.
    const ModelParameters stored = readLlm1Parameters(m_llm1);
    m_llm1.temperature = stored.temperature;
    m_llm1.maxTokens = stored.maxTokens;
    m_llm1.maxToolOutputChars = stored.maxToolOutputChars;
    if (!withPromptFlags)
        return;
    m_llm1.hideThinkBlocks = stored.hideThinkBlocks;
    m_llm1.useSimplifiedPrompts = stored.useSimplifiedPrompts;
}

void LLMSettingsStore::reloadNativeToolCall()
{
    m_llm1.useNativeToolCall = readLlm1Parameters().useNativeToolCall;
}

void LLMSettingsStore::reloadLlm1Settings()
{
    const PreferencesStore &p = prefs();
    const auto has = [&p](const char *key) { return p.contains(_getKey(QString::fromLatin1(key))); };
    const auto key = [](const char *k) { return _getKey(QString::fromLatin1(k)); };
    // A value not stored stays as it is; the native tool-call switch below is on then.
    static_cast<ModelParameters &>(m_llm1) = readLlm1Parameters(m_llm1);

    m_enable2ndStageToolFiltering = has("llm_enable_2nd_stage_tool_filtering")
        ? std::optional<bool>(p.boolean(key("llm_enable_2nd_stage_tool_filtering"), true))
        : std::nullopt;
    m_toolFilteringLlmSource
        = llmSlotFromName(p.string(key("llm_tool_filtering_source"), QString())).value_or(LLMSlot::llm1);
    reloadNativeToolCall();
    m_llm1.topK = readOptional<int>(QStringLiteral("llm_top_k"));
    m_llm1.topP = readOptional<double>(QStringLiteral("llm_top_p"));
    m_llm1.seed = readOptional<int>(QStringLiteral("llm_seed"));
    m_llm1.repeatPenalty = readOptional<double>(QStringLiteral("llm_repeat_penalty"));
}

// ---------------------------------------------------------------------------
// LLM 2

QCoro::Task<> LLMSettingsStore::loadLlm2Config()
{
    // Runs unawaited at start-up: the service may be destroyed while the
    // secure store answers.
    QPointer<LLMSettingsStore> self(this);
    const auto providerName = co_await readText(QStringLiteral("llm2_provider"));
    if (!providerName || !self)
        co_return;
    m_llm2.provider = LLMProviders::parse(*providerName).value_or(LLMProvider::none);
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
    static_cast<ModelParameters &>(m_llm2)
        = readParameters(QStringLiteral("llm2_"), QStringLiteral("llm2_use_native_tool_call"));
    m_llm2.topK = readOptional<int>(QStringLiteral("llm2_top_k"));
    m_llm2.topP = readOptional<double>(QStringLiteral("llm2_top_p"));
    m_llm2.seed = readOptional<int>(QStringLiteral("llm2_seed"));
    m_llm2.repeatPenalty = readOptional<double>(QStringLiteral("llm2_repeat_penalty"));
}

QCoro::Task<> LLMSettingsStore::saveLlm2Config(Llm2Config config)
{
    m_llm2 = config;

    QPointer<LLMSettingsStore> self(this);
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
        Q_EMIT changed();
}

QCoro::Task<> LLMSettingsStore::clearLlm2Config()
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
    QPointer<LLMSettingsStore> self(this);
    for (const char *key : keys)
        co_await removeKey(QString::fromLatin1(key));
    if (!self)
        co_return;
    m_llm2.useNativeToolCall = true;
    m_llm2.useSafeToolCall = false;
    m_llm2.enableToolParameterAutoRecovery = true;
    Q_EMIT changed();
}
