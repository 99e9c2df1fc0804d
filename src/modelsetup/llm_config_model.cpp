/*
 * Holds the editable settings of LLM 1 and LLM 2: loads them from the service, the preferences and
 * the account record, checks them and saves them back. Changes are made in m_state, and notify()
 * compares it with m_notified, the copy last reported, to emit one signal naming the groups that
 * differ. loadSavedSettings() depends on the order of its steps, since the account overrides LLM
 * 1's values and so decides what LLM 2 may offer. Coroutines that write state after a wait first
 * check through a QPointer that the model still exists.
 */
#include "modelsetup/llm_config_model.h"
#include "core/app_localizations.h"
#include "core/task_start.h"
#include "modelsetup/llm_config_helpers.h"

#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/state_changes.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"
#include "llm/llm_service_error.h"

#include <QLocale>

#include <cmath>
#include <exception>

using namespace LLMConfigHelpers;

// Only server-listed providers get an entry, so the map holds the default address of those that
// need one.
QMap<LLMProvider, QString> LLMTabValues::startUrls()
{
    QMap<LLMProvider, QString> urls;
    for (const LLMProviderInfo &row : LLMProviders::rows()) {
        if (row.serverListed)
            urls.insert(row.provider, row.defaultUrl);
    }
    return urls;
}

LLMConfigModel::LLMConfigModel(
    LLMService &llm, ChatService *chat, std::function<std::optional<Json>()> accountRecord, QObject *parent)
    : QObject(parent)
    , m_llm(llm)
    , m_chat(chat)
    , m_accountRecord(std::move(accountRecord))
{
    m_state.llm1.provider = LLMProvider::gemini;
    m_state.llm1.model = LLMProviders::defaultModel(m_state.llm1.provider);
    m_state.llm2.provider = LLMProvider::ollama;
    updateToolsReady();
    // Makes the starting values the baseline, so the first notify() reports only what differs from
    // them.
    m_notified = m_state;
    if (m_chat)
        connect(m_chat, &ChatService::changed, this, [this] {
            // The chat service's signal covers more than tool readiness, so listeners are told
            // only when the flag really flips.
            const bool before = m_state.toolsReady;
            updateToolsReady();
            if (before != m_state.toolsReady)
                notify();
        });
}

LLMConfigModel::~LLMConfigModel() = default;

namespace {

using Changes = LLMConfigModel::Changes;

// Compares one tab in named groups, with the bits given as LLM 1's and translated for LLM 2. The
// epoch sits in the models group, so raising it reports a model list change even when the list
// itself is equal.
Changes tabChanges(bool isLlm2, const LLMTabValues &before, const LLMTabValues &after)
{
    using M = LLMConfigModel;
    using T = LLMTabValues;
    const auto bit = [isLlm2](M::Change llm1Bit) { return M::tabChange(isLlm2, llm1Bit); };
    // What is left once the named values agree is a parameter.
    return StateChanges<T, Changes>(before, after)
        .group(bit(M::LLM1Provider), &T::provider)
        .group(bit(M::LLM1Model), &T::model)
        .group(bit(M::LLM1Models), &T::providerEpoch, &T::availableModels, &T::isLoadingModels)
        .group(bit(M::LLM1Keys), &T::keys, &T::urls)
        .group(bit(M::LLM1Advanced), &T::showAdvanced)
        .result(bit(M::LLM1Params));
}

} // namespace

// Sorts the differences between two states into change bits. The two tabs are compared by
// tabChanges(), whose bits are merged in through told(); a difference outside the named groups is
// reported as Other.
LLMConfigModel::Changes LLMConfigModel::changesBetween(
    const LLMConfigState &before, const LLMConfigState &after)
{
    using S = LLMConfigState;
    return StateChanges<S, Changes>(before, after)
        .group(SelectedTab, &S::selectedTab)
        .group(ToolsReady, &S::toolsReady)
        .group(Busy, &S::isTesting, &S::isSaving)
        .group(Account, &S::managedByAccount, &S::modelLocked, &S::accountApiKey, &S::accountNotice)
        .group(KeyStore, &S::keyStoreNotice)
        .group(LLM2Configured, &S::llm2Configured)
        .group(ObscureKeys, &S::obscureKeys)
        .group(Prices, &S::isRefreshingPrices)
        .group(Filtering, &S::enable2ndStageFiltering, &S::toolFilterSource)
        .group(Loaded, &S::loaded)
        .told(tabChanges(false, before.llm1, after.llm1) | tabChanges(true, before.llm2, after.llm2),
            &S::llm1, &S::llm2)
        .result(Other);
}

// Reports what changed since the last call, so several edits can share one signal and a call
// without edits emits nothing.
void LLMConfigModel::notify()
{
    const Changes what = changesBetween(m_notified, m_state);
    // Updated before the signal, so a handler that edits the state and calls notify() again is
    // compared with the new baseline and does not report this change twice.
    m_notified = m_state;
    if (what)
        Q_EMIT changed(what);
}

// Without a chat service there is nothing to wait for, so the tools count as ready.
void LLMConfigModel::updateToolsReady()
{
    m_state.toolsReady = !(m_chat && m_chat->isInitializingSemanticFiltering());
}

// Rules

std::optional<LLMProvider> LLMConfigModel::providerFromString(const QString &text)
{
    // An unknown vendor is not guessed: its key must not go to another one.
    const std::optional<LLMProvider> named = LLMProviders::parse(text.trimmed().toLower());
    // A name that parses must also be marked as one accounts may use, otherwise it is treated as
    // unknown.
    return named && LLMProviders::info(*named).namedByAccounts ? named : std::nullopt;
}

bool LLMConfigModel::isManageable(LLMProvider provider)
{
    return LLMProviders::info(provider).accountManaged;
}

// This and the setters below return early on an equal value, so a control that writes back what it
// was just told causes no further signal.
void LLMConfigModel::setSelectedTab(int index)
{
    if (m_state.selectedTab == index)
        return;
    m_state.selectedTab = index;
    notify();
}

void LLMConfigModel::setObscureKeys(bool obscure)
{
    if (m_state.obscureKeys == obscure)
        return;
    m_state.obscureKeys = obscure;
    notify();
}

void LLMConfigModel::setEnable2ndStageFiltering(bool enable)
{
    if (m_state.enable2ndStageFiltering == enable)
        return;
    m_state.enable2ndStageFiltering = enable;
    notify();
}

void LLMConfigModel::setToolFilterSource(LLMSlot source)
{
    if (m_state.toolFilterSource == source)
        return;
    m_state.toolFilterSource = source;
    notify();
}

// Replaces the tab's values as a whole, so the caller must pass a full set, including the fields
// it did not edit.
void LLMConfigModel::setTab(bool isLlm2, const LLMTabValues &values)
{
    LLMTabValues &target = editableTab(isLlm2);
    if (target == values)
        return;
    target = values;
    notify();
}

const QList<LLMProvider> &LLMConfigModel::offeredProviders()
{
    return LLMProviders::offered(ProviderOffer::modelDialog);
}

QString LLMConfigModel::defaultModel(LLMProvider provider)
{
    // A server-listed provider's model comes from its server's list.
    const LLMProviderInfo &info = LLMProviders::info(provider);
    return info.serverListed ? QString() : info.defaultModel;
}

// Fits the current model to a list: an empty one becomes the list's first, and a match that
// differs only in case or outer spaces takes the list's spelling. With "Alpha" in the list, "
// alpha " becomes "Alpha", while "beta" is returned unchanged so a custom name survives.
QString LLMConfigModel::chooseModel(const QString &current, const QStringList &list)
{
    const QString typed = current.trimmed();
    if (typed.isEmpty())
        return list.isEmpty() ? current : list.first();
    for (const QString &name : list) {
        if (name.compare(typed, Qt::CaseInsensitive) == 0)
            return name;
    }
    return current;
}

// Collects every problem rather than stopping at the first, so the form can mark its fields
// together. An empty list means that the values may be saved.
QList<LLMFieldError> LLMConfigModel::validateLlm1(const LLMTabValues &v, bool managed, bool modelLocked)
{
    QList<LLMFieldError> errors;
    // The model may be blank only when the account dictates it; an account that leaves the model
    // open still needs one here.
    if (!(managed && modelLocked) && v.model.trimmed().isEmpty())
        errors.append({ LLMField::model, QStringLiteral("Model name is required") });
    // The key comes from the account, so the fields below do not apply.
    if (managed)
        return errors;
    // Only the offered providers have fields here.
    if (!offeredProviders().contains(v.provider))
        return errors;
    for (const ProviderFormField &field : LLMProviders::info(v.provider).form.llm1Fields) {
        const bool isUrl = field.holds == ProviderFormField::Holds::url;
        const QString value = isUrl ? v.urlField(v.provider) : v.keyField(v.provider);
        const LLMField shown = fieldOf(field.holds);
        // An empty value is an error only for a field with a requiredError, and the prefix is
        // checked only on text that is there. With the prefix "ab-", "ab-1" passes and "xy-1" gets
        // formatError.
        if (value.isEmpty()) {
            if (!field.requiredError.isEmpty())
                errors.append({ shown, field.requiredError });
        } else if (!field.prefix.isEmpty() && !value.startsWith(field.prefix)) {
            errors.append({ shown, field.formatError });
        }
    }
    return errors;
}

LLMField LLMConfigModel::fieldOf(ProviderFormField::Holds holds)
{
    if (holds == ProviderFormField::Holds::apiKey)
        return LLMField::apiKey;
    return LLMField::url;
}

// Returns nothing for text that is not accepted. LLM 1 is limited to 0.0 to 2.0 inclusive, while
// LLM 2 takes any finite number: "2.5" is refused for the first and accepted for the second.
std::optional<double> LLMConfigModel::acceptTemperature(const QString &text, bool isLlm2)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    if (!isLlm2 && (value < 0.0 || value > 2.0))
        return std::nullopt;
    return value;
}

// Zero is allowed here, unlike in acceptPositive(). Text that is no integer, or does not fit an
// int, gives nothing.
std::optional<int> LLMConfigModel::acceptNonNegative(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> LLMConfigModel::acceptPositive(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value > 0 ? std::optional<int>(value) : std::nullopt;
}

QString LLMConfigModel::temperatureNote(LLMProvider provider, const QString &model)
{
    return LLMProviders::temperatureNote(provider, model);
}

// Leaves out LLM 1's provider while the account manages it, so the result depends on account
// management having been applied.
QList<LLMProvider> LLMConfigModel::llm2Providers() const
{
    QList<LLMProvider> out;
    for (LLMProvider p : offeredProviders()) {
        if (!(m_state.managedByAccount && p == m_state.llm1.provider))
            out.append(p);
    }
    return out;
}

// True as soon as one source knows an LLM 2: the loaded state, a model typed but not yet saved, or
// the running service.
bool LLMConfigModel::llm2Selectable() const
{
    return m_state.llm2Configured || !m_state.llm2.model.trimmed().isEmpty() || m_llm.isLlm2Configured();
}

// Loading

QCoro::Task<> LLMConfigModel::loadSavedSettings()
{
    QPointer<LLMConfigModel> self(this);
    // Keys and addresses come first, so both tabs already have their fields when a provider is
    // chosen for them.
    co_await loadKeysAndUrls();
    if (!self)
        co_return;
    co_await loadLlm1();
    if (!self)
        co_return;
    // Runs after loadLlm1(), whose provider and model it replaces when the account manages them.
    co_await applyAccountManagement();
    if (!self)
        co_return;
    // Reports the account's values, and showAdvanced, which loadLlm1() sets after its own
    // notify().
    notify();
    co_await loadLlm2();
    if (!self)
        co_return;
    // Set once both tabs hold their stored values; the provider correction and the model lists
    // below may still change them.
    m_state.loaded = true;
    notify();

    // What the LLM 2 drop-down shows is what Save stores: a provider that it
    // does not offer (the account's) gives way to the first one it does.
    if (!llm2Providers().contains(m_state.llm2.provider))
        co_await changeLlm2Provider(llm2Providers().first());
    if (!self)
        co_return;

    // 7. Fixed model lists, not awaited.
    if (!serverListed(m_state.llm1.provider))
        startTask(loadAvailableModels(false), "Load available models");
    // Server-listed providers are left out, since their lists are fetched only when the user asks.
    if (!serverListed(m_state.llm2.provider))
        startTask(loadAvailableModels(true), "Load available models");
}

// Keys and URLs of both tabs.
QCoro::Task<> LLMConfigModel::loadKeysAndUrls()
{
    QPointer<LLMConfigModel> self(this);
    LLMService *llm = &m_llm;
    // Cleared first, because a notice from an earlier load would keep the loop from reading any
    // key.
    m_state.keyStoreNotice.clear();
    for (LLMProvider p : LLMProviders::all()) {
        // A store that did not answer is not asked again for every key.
        std::optional<QString> key1;
        if (m_state.keyStoreNotice.isEmpty())
            key1 = co_await readKey(p, false);
        if (!self)
            co_return;
        // Addresses are read even after the key store has failed, since only keys depend on that
        // notice.
        const auto url1 = co_await llm->getUrlForProvider(p, false);
        if (!self)
            co_return;
        std::optional<QString> key2;
        if (m_state.keyStoreNotice.isEmpty())
            key2 = co_await readKey(p, true);
        if (!self)
            co_return;
        const auto url2 = co_await llm->getUrlForProvider(p, true);
        if (!self)
            co_return;
        // Written after the four reads of this provider. A value that is missing leaves the field
        // untouched, so default addresses stay.
        putKey(m_state.llm1, p, key1);
        putUrl(m_state.llm1, p, url1);
        putKey(m_state.llm2, p, key2);
        putUrl(m_state.llm2, p, url2);
    }
    notify();
}

// Reads one key and keeps keyStoreNotice in step with the outcome: a success clears it, an
// LLMServiceError sets it and yields no key. Other exceptions pass to the caller.
QCoro::Task<std::optional<QString>> LLMConfigModel::readKey(LLMProvider provider, bool llm2)
{
    QPointer<LLMConfigModel> self(this);
    try {
        auto key = co_await m_llm.getApiKeyForProvider(provider, llm2);
        // The store answers again, so the notice from an earlier failure no longer holds.
        if (self && !m_state.keyStoreNotice.isEmpty()) {
            m_state.keyStoreNotice.clear();
            notify();
        }
        co_return key;
    } catch (const LLMServiceError &e) {
        // Without the store the provider, model and address still load and
        // can be changed; only the keys stay empty, and the user is told why.
        if (self) {
            // The store's own message (the system's, in its words) goes to
            // the log; the dialog says what happened in the user's language.
            m_state.keyStoreNotice
                = AppLocalizations::forLocale(AppLocalizations::currentLocale()).savedApiKeysNotRead();
            appLogger().warning(QStringLiteral("Saved API keys could not be read: ") + failureText(e));
            notify();
        }
        co_return std::nullopt;
    }
}

// LLM 1's provider, model and values, and whether its advanced section is open.
QCoro::Task<> LLMConfigModel::loadLlm1()
{
    QPointer<LLMConfigModel> self(this);
    LLMService *llm = &m_llm;
    // With no provider chosen yet, the tab starts on gemini.
    const LLMProvider provider
        = llm->llm1Provider() == LLMProvider::none ? LLMProvider::gemini : llm->llm1Provider();
    QString model;
    // The model is sought in three places, each used only if the one before gave nothing: the one
    // stored for this provider, the service's current one, then the default.
    if (const auto stored = co_await llm->getModelForProvider(provider, false); stored && !stored->isEmpty())
        model = *stored;
    if (!self)
        co_return;
    // The service's model belongs to its own provider, so it is not used when gemini merely stood
    // in for none.
    if (model.isEmpty() && provider == llm->llm1Provider() && !llm->llm1Model().isEmpty())
        model = llm->llm1Model();
    if (model.isEmpty())
        model = defaultModel(provider);
    m_state.llm1.provider = provider;
    m_state.llm1.model = model;
    m_state.llm1.showParameters(llm->llm1Settings());
    // Without a stored choice, filtering starts on, except when LLM 1 is small or local.
    m_state.enable2ndStageFiltering
        = llm->storedEnable2ndStageToolFiltering().value_or(!llm->isLlm1SmallOrLocal());
    m_state.toolFilterSource = llm->toolFilteringLlmSource();
    notify();

    m_state.llm1.showAdvanced = Platform::preferences().boolean(QStringLiteral("llm_show_advanced"), false);
}

// LLM 1 managed by the account: its provider, model and key.
QCoro::Task<> LLMConfigModel::applyAccountManagement()
{
    QPointer<LLMConfigModel> self(this);
    LLMService *llm = &m_llm;
    try {
        // Without an account, or with a record that is no object, LLM 1 stays as loadLlm1() left
        // it.
        const std::optional<Json> record = m_accountRecord ? m_accountRecord() : std::nullopt;
        if (record && record->is_object()) {
            const QString providerText
                = JsonUtil::textOrJson(*record, "cus_ai_provider").value_or(QString()).trimmed();
            const QString accountModel
                = JsonUtil::textOrJson(*record, "cus_ai_model").value_or(QString()).trimmed();
            const std::optional<QString> accountKey = JsonUtil::textOrJson(*record, "cus_ai_key");
            if (!providerText.isEmpty()) {
                const std::optional<LLMProvider> mapped = providerFromString(providerText);
                // Three outcomes: a manageable provider takes over LLM 1, an unknown name only
                // sets a notice, and a known provider that accounts do not manage changes nothing.
                if (mapped && isManageable(*mapped)) {
                    QString managedModel = accountModel;
                    // The account may name a provider without a model. The user's stored model for
                    // it is used then, or else its default.
                    if (managedModel.isEmpty()) {
                        const auto stored = co_await llm->getModelForProvider(*mapped, false);
                        if (!self)
                            co_return;
                        managedModel = stored && !stored->isEmpty() ? *stored : defaultModel(*mapped);
                    }
                    m_state.managedByAccount = true;
                    // Locked only when the account itself names the model; otherwise the user may
                    // still pick one.
                    m_state.modelLocked = !accountModel.isEmpty();
                    m_state.llm1.provider = *mapped;
                    m_state.llm1.model = managedModel;
                    m_state.accountApiKey = accountKey;
                    appLogger().info(QStringLiteral("✅ PalvaneAI: LLM managed by account – provider=")
                        + providerText + QStringLiteral(", model=")
                        + (accountModel.isEmpty() ? QStringLiteral("<custom>") : accountModel));
                } else if (!mapped) {
                    m_state.accountNotice
                        = QStringLiteral("Your PalvaneAI account names the AI provider \"%1\", which "
                                         "this app cannot use. Configure LLM 1 yourself.")
                              .arg(providerText);
                    appLogger().warning(
                        QStringLiteral("PalvaneAI: account provider not supported: ") + providerText);
                }
            }
        }
    } catch (const std::exception &e) {
        // A failed check is only logged, so the remaining load steps still run. Nothing of the
        // model is touched before the test below.
        appLogger().warning(QStringLiteral("PalvaneAI LLM managed check: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
}

// LLM 2: its stored configuration, or at least the provider and model last chosen.
QCoro::Task<> LLMConfigModel::loadLlm2()
{
    QPointer<LLMConfigModel> self(this);
    LLMService *llm = &m_llm;
    // A full configuration wins over the separate preferences, which are read only when there is
    // none. With neither, the constructor's provider stays.
    if (const std::optional<Llm2Config> c = llm->llm2Config()) {
        m_state.llm2Configured = true;
        m_state.llm2.provider = c->provider;
        m_state.llm2.model = c->model;
        m_state.llm2.showParameters(*c);
    } else if (Platform::preferences().contains(QStringLiteral("llm2_provider"))) {
        // An unreadable provider name becomes none. The model then stays empty and LLM 2 counts as
        // not configured.
        const LLMProvider p
            = LLMProviders::parse(Platform::preferences().string(QStringLiteral("llm2_provider")))
                  .value_or(LLMProvider::none);
        QString m;
        if (p != LLMProvider::none) {
            const auto stored = co_await llm->getModelForProvider(p, true);
            if (!self)
                co_return;
            // The model stored for this provider comes first, and the general llm2_model
            // preference fills in when there is none.
            m = stored && !stored->isEmpty() ? *stored
                                             : Platform::preferences().string(QStringLiteral("llm2_model"));
        }
        m_state.llm2.provider = p;
        m_state.llm2.model = m;
        m_state.llm2Configured = !m.isEmpty();
    }
}

// Save

Llm2Config LLMConfigModel::buildLlm2Config() const
{
    // Starts from the tab's parameters and adds key and address; blank texts are passed as not set
    // rather than as empty strings.
    Llm2Config c = m_state.llm2.settings();
    c.apiKey = nonEmpty(llm2KeyText().trimmed());
    c.url = nonEmpty(llm2UrlText().trimmed());
    return c;
}

// LLM 2 is mentioned only when it has a model, the same condition under which save() stores it.
QString LLMConfigModel::savedText() const
{
    QString text = QStringLiteral("LLM configured: ") + LLMProviders::name(m_state.llm1.provider)
        + QLatin1Char(' ') + m_state.llm1.model;
    if (!m_state.llm2.model.trimmed().isEmpty())
        text += QStringLiteral(" | LLM2: ") + LLMProviders::name(m_state.llm2.provider) + QLatin1Char(' ')
            + m_state.llm2.model.trimmed();
    return text;
}

// Hands LLM 1 to the service in one of two ways: for this run only with the account's key, or as
// the user's own login with the tab's fields. A provider that the matching rule does not accept is
// skipped without an error.
QCoro::Task<> LLMConfigModel::connectLlm1()
{
    const QString model = m_state.llm1.model;
    if (m_state.managedByAccount) {
        // The account's key is used for this run only: the user's own stored
        // key and model stay as they are.
        if (!isManageable(m_state.llm1.provider))
            co_return;
        ProviderLogin login;
        login.model = model;
        // A missing account key is passed as an empty string, not as not set.
        login.apiKey = m_state.accountApiKey.value_or(QString());
        login.persist = false;
        // The account's choice is taken as it is, without asking the provider about the model.
        login.checkModel = false;
        co_await m_llm.connectProvider(m_state.llm1.provider, login);
        co_return;
    }
    const LLMProvider provider = m_state.llm1.provider;
    if (!offeredProviders().contains(provider))
        co_return;
    ProviderLogin login;
    login.model = model;
    login.apiKey = nonEmpty(m_state.llm1.keyField(provider));
    // Other providers have no address of their own, so the login's url stays unset for them.
    if (serverListed(provider))
        login.url = m_state.llm1.urlField(provider);
    // A model of the fixed list is asked once first; one typed in is taken as it is.
    login.checkModel = LLMProviders::info(provider).fixedModels.contains(model);
    co_await m_llm.connectProvider(provider, login);
}

// Stores both tabs and connects LLM 1. A result with errors or without a notice means that nothing
// was stored; a failure on the way is turned into a notice with saved left false. The writes are
// not undone, so those finished before a failure remain.
QCoro::Task<LLMConfigModel::SaveResult> LLMConfigModel::save()
{
    SaveResult result;
    // Refuses a second save while one runs, and any save before the tools are ready.
    if (m_state.isSaving || !m_state.toolsReady)
        co_return result;
    // LLM 1's fields are checked only while its tab is selected. Errors return before isSaving is
    // set, so the user can correct them and save again.
    if (m_state.selectedTab == 0) {
        result.errors = validateLlm1(m_state.llm1, m_state.managedByAccount, m_state.modelLocked);
        if (!result.errors.isEmpty())
            co_return result;
    }
    QPointer<LLMConfigModel> self(this);
    LLMService *llm = &m_llm;
    m_state.isSaving = true;
    notify();
    // Copies: the model may go while the stores answer.
    const LLMTabValues v1 = m_state.llm1;
    const bool filtering = m_state.enable2ndStageFiltering;
    const LLMSlot source = m_state.toolFilterSource;
    try {
        Platform::preferences().setValue(QStringLiteral("llm_show_advanced"), v1.showAdvanced);
        // From here to the next check only the local copies and the service pointer are used, so
        // these waits need no test that the model still exists.
        for (const ModelParameterRow &row : kModelParameterRows)
            co_await llm->setParameter(row, v1);
        co_await llm->setEnable2ndStageToolFiltering(filtering);
        co_await llm->setToolFilteringLlmSource(source);
        const ModelSettings sampling = v1.settings();
        co_await llm->saveAdvancedParams(sampling.topK, sampling.topP, sampling.seed, sampling.repeatPenalty);
        if (!self)
            co_return result;
        // Comes after the parameters, so they are already stored when the provider is connected.
        co_await connectLlm1();
        if (!self)
            co_return result;
        // A blank model skips LLM 2 and leaves its stored configuration as it was; removing that
        // is the task of clearLlm2().
        if (!m_state.llm2.model.trimmed().isEmpty()) {
            co_await llm->saveLlm2Config(buildLlm2Config());
            if (!self)
                co_return result;
            // Set only after the store has answered, so a failed save does not show LLM 2 as
            // configured.
            m_state.llm2Configured = true;
        }
        result.saved = true;
        result.notice = LLMConfigNotice { LLMConfigNotice::snack, {}, savedText() };
    } catch (const std::exception &e) {
        if (!self)
            co_return result;
        result.notice
            = LLMConfigNotice { LLMConfigNotice::errorSnack, {}, QStringLiteral("Error: ") + failureText(e) };
    }
    // Reached on success and on failure, so the dialog can save again either way.
    m_state.isSaving = false;
    notify();
    co_return result;
}

// Removes the stored configuration first and resets the tab only afterwards, so an exception from
// the service leaves the tab unchanged.
QCoro::Task<> LLMConfigModel::clearLlm2()
{
    QPointer<LLMConfigModel> self(this);
    co_await m_llm.clearLlm2Config();
    if (!self)
        co_return;
    m_state.llm2Configured = false;
    m_state.llm2.provider = LLMProvider::ollama;
    m_state.llm2.model = LLMProviders::defaultModel(m_state.llm2.provider);
    m_state.llm2.keys.clear();
    // Returns to the default addresses, since an empty map would leave server-listed providers
    // without one.
    m_state.llm2.urls = LLMTabValues::startUrls();
    // Raised so that listeners treat the model list as changed, even if the provider was ollama
    // already.
    ++m_state.llm2.providerEpoch;
    notify();
}

QCoro::Task<> LLMConfigModel::refreshPrices()
{
    // One fetch at a time: a call during a running one returns without waiting for it.
    if (m_state.isRefreshingPrices)
        co_return;
    QPointer<LLMConfigModel> self(this);
    m_state.isRefreshingPrices = true;
    notify();
    co_await LivePricingService::_doFetch();
    if (!self)
        co_return;
    m_state.isRefreshingPrices = false;
    notify();
}
