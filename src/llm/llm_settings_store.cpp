/*
 * Holds the settings of two model slots, LLM 1 and LLM 2, with those they share, and keeps them in
 * the preferences, except that keys ending in "_api_key" go to the secure store. Parameters pass
 * through tables of rows that pair a key with a member pointer, read and written at once.
 * Provider, model, API key and URL pass through the coroutines readText, writeText and removeKey.
 * A lookup for a provider tries its own key first, then values held in memory or stored under
 * older keys. The secure store answers later, so coroutines that wait for it guard their use of
 * members with a QPointer.
 */
#include "llm/llm_settings_store.h"

#include "llm/llm_service_error.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QPointer>

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

PreferencesStore &prefs() { return Platform::preferences(); }

// Decides by the ending alone, so "llm2_api_key" and a per-provider API key both match. A new
// secret must end the same way, or it is written to the preferences.
bool isSecretKey(const QString &key) { return key.endsWith(QLatin1String("_api_key")); }

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

// Beside a key the credential store could not remove: while it stands, the
// key is taken as removed and never read; the next removal that the store
// takes, or a new key written, ends it.
QString removalMark(const QString &name) { return name + QStringLiteral("_removed"); }

// NotFound counts as removed, since the aim is that the store holds no such key; removing one
// twice is no failure.
bool removedFromStore(const SecureStoreResult &result)
{
    return result.ok() || result.status == SecureStoreResult::Status::NotFound;
}

} // namespace

LLMSettingsStore::LLMSettingsStore(QObject *parent)
    : QObject(parent)
{
}

// ---------------------------------------------------------------------------
// Settings through their rows

namespace {

// How each type of setting is kept in the preferences. One not stored is
// fallback; an optional number stored as no number is unset.
double readStored(const QString &key, double fallback) { return prefs().real(key, fallback); }
int readStored(const QString &key, int fallback) { return prefs().integer(key, fallback); }
bool readStored(const QString &key, bool fallback) { return prefs().boolean(key, fallback); }

// A missing key gives the fallback, but a stored value that does not convert gives unset: with
// "abc" stored for an optional int whose fallback is 40, the result is no value, not 40.
template <typename T> std::optional<T> readStored(const QString &key, const std::optional<T> &fallback)
{
    if (!prefs().contains(key))
        return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return prefs().boolean(key, true);
    } else {
        bool ok = false;
        const QVariant stored = prefs().value(key, {});
        T value {};
        // Anything but bool and int is read as a double, so an optional of a new type needs a
        // branch of its own.
        if constexpr (std::is_same_v<T, int>)
            value = stored.toInt(&ok);
        else
            value = stored.toDouble(&ok);
        return ok ? std::optional<T>(value) : std::nullopt;
    }
}

// Kept as a name; one that llmSlotFromName does not know gives the fallback.
LLMSlot readStored(const QString &key, LLMSlot fallback)
{
    return llmSlotFromName(prefs().string(key, QString())).value_or(fallback);
}

template <typename T> void writeStored(const QString &key, const T &value)
{
    prefs().setValue(key, QVariant::fromValue(value));
}

// Unset is stored by removing the key, so a later read finds nothing and takes its fallback
// instead of a leftover value.
template <typename T> void writeStored(const QString &key, const std::optional<T> &value)
{
    if (value)
        writeStored(key, *value);
    else
        prefs().remove(key);
}

// Being no template, this overload wins over the general one, so a slot is stored by name and
// readStored can parse it back.
void writeStored(const QString &key, LLMSlot value) { prefs().setValue(key, llmSlotName(value)); }

} // namespace

// The type of the member, seen through the fallback, picks the readStored overload. Every row's
// member is overwritten, so to keep a held value the caller must pass it as the fallback.
template <typename Rows, typename Owner>
void LLMSettingsStore::readRows(const Rows &rows, bool llm2, Owner &into, const Owner &fallback)
{
    for (const auto &row : rows)
        std::visit([&](auto member) { into.*member = readStored(_getKey(row.key(llm2)), fallback.*member); },
            row.member);
}

template <typename Rows, typename Owner>
void LLMSettingsStore::writeRows(const Rows &rows, bool llm2, const Owner &from)
{
    for (const auto &row : rows)
        std::visit([&](auto member) { writeStored(_getKey(row.key(llm2)), from.*member); }, row.member);
}

// The keys are collected without _getKey, because removeKey applies it itself.
template <typename Rows> void LLMSettingsStore::addKeys(const Rows &rows, bool llm2, QStringList &keys)
{
    for (const auto &row : rows)
        keys << row.key(llm2);
}

// Changes one member of an LLM 1 or shared setting. An equal value causes neither a write nor a
// signal; otherwise memory and preferences are both updated before changed is emitted, so
// listeners see the new value in either.
template <typename Row, typename Owner>
void LLMSettingsStore::storeRow(const Row &row, Owner &held, const Owner &from)
{
    const bool same = std::visit([&](auto member) { return held.*member == from.*member; }, row.member);
    if (same)
        return;
    std::visit([&](auto member) { held.*member = from.*member; }, row.member);
    writeRows(std::array { row }, false, held);
    Q_EMIT changed();
}

// Works on a copy so that storeRow can compare old with new. The row is found by its member
// pointer; a member without a row in kSharedSettingRows is neither changed nor stored.
template <typename T> void LLMSettingsStore::setShared(T SharedModelSettings::*member, T value)
{
    SharedModelSettings from = m_shared;
    from.*member = value;
    if (const SharedSettingRow *row = settingRow(kSharedSettingRows, member))
        storeRow(*row, m_shared, from);
}

// ---------------------------------------------------------------------------
// Store access

QString LLMSettingsStore::perProviderKey(LLMProvider provider, bool llm2, const char *suffix)
{
    // For LLM 2, a provider named "x" and the suffix "_url" this gives "llm2_x_url". Name and
    // suffix are filled in by one call, so a percent sign in the name is not taken for a place
    // marker.
    return QStringLiteral("llm%1_%2%3")
        .arg(llm2 ? 2 : 1)
        .arg(LLMProviders::name(provider), QLatin1String(suffix));
}

// The key is taken by value because the coroutine may outlive the caller's string while it waits.
QCoro::Task<std::optional<QString>> LLMSettingsStore::readText(QString key)
{
    const QString name = _getKey(key);
    if (!isSecretKey(name)) {
        // Asked first so that a missing value and a stored empty one stay apart.
        if (!prefs().contains(name))
            co_return std::nullopt;
        co_return prefs().string(name);
    }
    if (prefs().contains(removalMark(name))) {
        // Each read of a marked key tries the failed removal again. The answer is no key either
        // way, even while the store still holds it.
        if (removedFromStore(co_await Platform::secureStore().remove(name)))
            prefs().remove(removalMark(name));
        co_return std::nullopt;
    }
    const SecureStoreResult result = co_await Platform::secureStore().read(name);
    if (result.status == SecureStoreResult::Status::NotFound)
        co_return std::nullopt;
    // A store that fails must not look like one without the key, so every status but success and
    // NotFound throws.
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
    // Must follow a successful write: with the mark still there, the next readText would remove
    // the new key from the store. After a failed write the mark stays and goes on hiding the old
    // key.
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

// The flag alone is not enough: checking the configuration on each call makes LLM 1 active as soon
// as LLM 2 is cleared, with no need to reset the flag.
bool LLMSettingsStore::activeIsLlm2() const { return m_activeIsLlm2 && isLlm2Configured(); }

const ModelSettings &LLMSettingsStore::active() const { return activeIsLlm2() ? m_llm2 : m_llm1; }

bool LLMSettingsStore::isConfigured() const
{
    // LLM 1 counts with a provider alone, while LLM 2 needs a model too.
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
    // A provider without a rule for small models counts as large here, whatever the model's name.
    return row.smallModels && row.smallModels->fits(m_llm1.model);
}

bool LLMSettingsStore::enable2ndStageToolFiltering() const
{
    // An explicit choice wins. Left unset, filtering is on for a large hosted LLM 1 and off for a
    // small or local one, so the default moves with the selected model.
    return m_shared.enable2ndStageToolFiltering.value_or(!isLlm1SmallOrLocal());
}

void LLMSettingsStore::setActiveIsLlm2(bool on)
{
    // Turning LLM 2 on while it is not configured leaves LLM 1 active; changed is emitted even so.
    m_activeIsLlm2 = on && isLlm2Configured();
    Q_EMIT changed();
}

void LLMSettingsStore::setLockedForWorkflowTest(bool locked)
{
    m_lockedForWorkflowTest = locked;
    Q_EMIT changed();
}

// Changes memory only: nothing is stored and changed is not emitted, so both are left to the
// caller.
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
    // For LLM 1 a stored model must also fit the provider's rule; one that does not is passed over
    // and the older places are tried. LLM 2 takes any model that is not empty.
    if (stored && !stored->isEmpty() && (llm2 || LLMProviders::info(provider).storedModelRule.fits(*stored)))
        co_return stored;
    const QString name = LLMProviders::name(provider);
    if (llm2) {
        if (provider == m_llm2.provider && !m_llm2.model.isEmpty())
            co_return std::as_const(m_llm2.model);
        // "llm2_model" belongs to whichever provider "llm2_provider" names, so it is used only
        // when that is the one asked for.
        if ((co_await readText(QStringLiteral("llm2_provider"))) == name) {
            const auto model = co_await readText(QStringLiteral("llm2_model"));
            if (model && !model->isEmpty())
                co_return model;
        }
        co_return std::nullopt;
    }
    // The model in memory is tested by heldModelRule, a separate rule from the one for stored
    // models.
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
    // The await above may have outlasted the store, so this check must come before m_llm2 is read.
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
    // For LLM 1 the older key of the provider comes before the one held in memory, which is the
    // last resort.
    const auto legacy = co_await readText(LLMProviders::olderKey(provider, "_api_key"));
    if (legacy)
        co_return legacy;
    if (!self)
        co_return std::nullopt;
    co_return llm1ApiKey(provider);
}

QCoro::Task<std::optional<QString>> LLMSettingsStore::getUrlForProvider(LLMProvider provider, bool llm2)
{
    // URLs lie in the preferences, so nothing here waits for the secure store.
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
    // Without a URL under its own key, only a server-listed provider has further places to look
    // for LLM 1.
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

void LLMSettingsStore::setParameter(const ModelParameterRow &row, const ModelParameters &from)
{
    // The cast gives both sides the type ModelParameters, which the row's member pointers belong
    // to.
    storeRow(row, static_cast<ModelParameters &>(m_llm1), from);
}

void LLMSettingsStore::setEnable2ndStageToolFiltering(bool value)
{
    // Wrapped in an optional because setShared deduces T from both arguments and they must agree.
    setShared(&SharedModelSettings::enable2ndStageToolFiltering, std::optional<bool>(value));
}

void LLMSettingsStore::setToolFilteringLlmSource(LLMSlot value)
{
    setShared(&SharedModelSettings::toolFilteringLlmSource, value);
}

void LLMSettingsStore::saveAdvancedParams(std::optional<int> topKValue, std::optional<double> topPValue,
    std::optional<int> seedValue, std::optional<double> repeatPenaltyValue)
{
    m_llm1.topK = topKValue;
    m_llm1.topP = topPValue;
    m_llm1.seed = seedValue;
    m_llm1.repeatPenalty = repeatPenaltyValue;
    // A value passed as unset has its stored key removed here.
    writeRows(kSamplingRows, false, m_llm1);
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------
// Reading parameters

ModelParameters LLMSettingsStore::readParameters(bool llm2, const ModelParameters &fallback)
{
    // Built from a fresh object, so a member without a row keeps its default and not the value in
    // fallback.
    ModelParameters r;
    readRows(kModelParameterRows, llm2, r, fallback);
    return r;
}

// ---------------------------------------------------------------------------
// Reloading LLM 1

void LLMSettingsStore::reloadCommonSettings(bool withPromptFlags)
{
    // A value not stored stays as it is.
    const ModelParameters stored = readParameters(false, m_llm1);
    m_llm1.temperature = stored.temperature;
    m_llm1.maxTokens = stored.maxTokens;
    m_llm1.maxToolOutputChars = stored.maxToolOutputChars;
    // Without the flag, the two settings below keep their held values even if others are stored.
    if (!withPromptFlags)
        return;
    m_llm1.hideThinkBlocks = stored.hideThinkBlocks;
    m_llm1.useSimplifiedPrompts = stored.useSimplifiedPrompts;
}

void LLMSettingsStore::reloadNativeToolCall()
{
    // Called without the held values as fallback, so a switch that is not stored returns to its
    // default.
    m_llm1.useNativeToolCall = readParameters(false).useNativeToolCall;
}

void LLMSettingsStore::reloadLlm1Settings()
{
    // A parameter not stored stays as it is (the native tool-call switch
    // below is on then); a shared setting or sampling value not stored is
    // its default.
    static_cast<ModelParameters &>(m_llm1) = readParameters(false, m_llm1);
    readRows(kSharedSettingRows, false, m_shared, SharedModelSettings {});
    // Must follow the assignment above, which would put the held value of the switch back.
    reloadNativeToolCall();
    readRows(kSamplingRows, false, m_llm1, ModelSettings {});
}

// ---------------------------------------------------------------------------
// LLM 2

QCoro::Task<> LLMSettingsStore::loadLlm2Config()
{
    // Runs unawaited at start-up: the service may be destroyed while the
    // secure store answers.
    QPointer<LLMSettingsStore> self(this);
    const auto providerName = co_await readText(QStringLiteral("llm2_provider"));
    // With no provider stored, m_llm2 stays as it was.
    if (!providerName || !self)
        co_return;
    // An unknown name becomes none, which makes LLM 2 count as not configured.
    m_llm2.provider = LLMProviders::parse(*providerName).value_or(LLMProvider::none);
    const std::optional<QString> model = co_await getModelForProvider(m_llm2.provider, true);
    if (!self)
        co_return;
    m_llm2.model = model.value_or(QString());
    // Awaited into a local and assigned after the check, so a destroyed store is never written to.
    // If the secure store fails, this throws with provider and model already set, and the key, URL
    // and parameters as before.
    const std::optional<QString> apiKey = co_await getApiKeyForProvider(m_llm2.provider, true);
    if (!self)
        co_return;
    m_llm2.apiKey = apiKey;
    const std::optional<QString> url = co_await getUrlForProvider(m_llm2.provider, true);
    if (!self)
        co_return;
    m_llm2.url = url;
    // Preferences answer at once, so no further check is needed. Loading does not emit changed.
    static_cast<ModelParameters &>(m_llm2) = readParameters(true);
    readRows(kSamplingRows, true, m_llm2, ModelSettings {});
}

QCoro::Task<> LLMSettingsStore::saveLlm2Config(Llm2Config config)
{
    // Memory takes the new configuration before anything is stored, so active() reflects it during
    // the awaits. A failing key write throws later on, with this kept and changed not emitted.
    m_llm2 = config;

    QPointer<LLMSettingsStore> self(this);
    const LLMProvider provider = config.provider;
    co_await writeText(QStringLiteral("llm2_provider"), LLMProviders::name(provider));
    co_await saveModelForProvider(provider, config.model, true);
    const auto key = nonEmpty(config.apiKey);
    const auto url = nonEmpty(config.url);
    // The value under the provider's own key is removed when none is given, or the next lookup
    // would bring the old one back.
    if (key)
        co_await saveApiKeyForProvider(provider, *key, true);
    else
        co_await removeKey(perProviderKey(provider, true, "_api_key"));
    if (url)
        co_await saveUrlForProvider(provider, *url, true);
    else
        co_await removeKey(perProviderKey(provider, true, "_url"));
    // The same values go under the shared "llm2_" keys, where the lookups turn when the provider's
    // own key has nothing. Key and URL must therefore be removed in both places.
    co_await writeText(QStringLiteral("llm2_model"), config.model);
    if (key)
        co_await writeText(QStringLiteral("llm2_api_key"), *key);
    else
        co_await removeKey(QStringLiteral("llm2_api_key"));
    if (url)
        co_await writeText(QStringLiteral("llm2_url"), *url);
    else
        co_await removeKey(QStringLiteral("llm2_url"));

    // Taken from the parameter, since m_llm2 may have been changed by another call during the
    // awaits.
    writeRows(kModelParameterRows, true, config);
    writeRows(kSamplingRows, true, config);
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> LLMSettingsStore::clearLlm2Config()
{
    // Memory is cleared first, so LLM 2 stops being active before the removals are awaited.
    m_llm2.provider = LLMProvider::none;
    m_llm2.model.clear();
    m_llm2.apiKey.reset();
    m_llm2.url.reset();
    // The provider's own keys, such as "llm2_x_model", are not listed and stay stored, so choosing
    // that provider again finds its model, key and URL.
    QStringList keys = { QStringLiteral("llm2_provider"), QStringLiteral("llm2_model"),
        QStringLiteral("llm2_api_key"), QStringLiteral("llm2_url") };
    addKeys(kModelParameterRows, true, keys);
    addKeys(kSamplingRows, true, keys);
    QPointer<LLMSettingsStore> self(this);
    for (const QString &key : std::as_const(keys))
        co_await removeKey(key);
    if (!self)
        co_return;
    // Only these three switches are set back in memory; the other parameters lose their stored
    // values but keep the held ones.
    m_llm2.useNativeToolCall = true;
    m_llm2.useSafeToolCall = false;
    m_llm2.enableToolParameterAutoRecovery = true;
    Q_EMIT changed();
}
