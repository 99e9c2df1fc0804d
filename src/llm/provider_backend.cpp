/*
 * Holds what the provider backends share: the endpoint table, the store steps of LLM 1, the
 * results of a connection test, and the base backend, which also stands for no provider. A connect
 * with a key runs through connectWithKey, which records the key, has the virtual keyConnection
 * build a client, gives that to the link and selects provider and model before anything is written
 * to the store. The link can go away while a coroutine waits, so a QPointer to its lifetime object
 * is checked after the waits and before the link is used again. LLM 2 takes its key and address
 * through requireKey and requireUrl, which prefer its own value over the one LLM 1 held.
 */
#include "llm/provider_backend.h"

#include "llm/llm_service_error.h"
#include "llm/llm_settings_store.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>

LLMEndpoints::LLMEndpoints()
{
    for (LLMProvider provider : LLMProviders::all()) {
        const LLMProviderInfo &row = LLMProviders::info(provider);
        // Copied, so an address changed later through the non-const of() changes this object alone
        // and leaves the provider's row as it was.
        byProvider[provider] = ProviderEndpoint { row.defaultUrl, row.testUrl, row.usagePage };
    }
}

const ProviderEndpoint &LLMEndpoints::of(LLMProvider provider) const
{
    static const ProviderEndpoint none;
    const auto it = byProvider.find(provider);
    // A provider without an entry gets the shared empty endpoint, so a read adds nothing to the
    // map; the non-const of() does insert one.
    return it == byProvider.end() ? none : it->second;
}

// ---------------------------------------------------------------------------
// The steps every connect of LLM 1 shares. The stores run unawaited from the
// connects, so each guards itself across its store access, and a failed
// store is logged, not handed on.

QCoro::Task<> LLM1Link::saveOlderKey(QString key, std::optional<QString> value, QString what)
{
    QPointer<QObject> alive(lifetime());
    // Taken before the first wait, so that the code after it need not go through this, which may
    // be gone by then.
    LLMSettingsStore &store = settings();
    try {
        // Only a missing value removes the key; an empty string counts as a value and is written.
        if (value)
            co_await store.writeText(key, *value);
        else
            co_await store.removeKey(key);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save %1: %2").arg(what, QString::fromUtf8(e.what())));
    }
    // Reached after a failed store too, since the catch ends the exception: observers are told
    // unless the link is gone.
    if (alive)
        notify();
}

QCoro::Task<> LLM1Link::_saveProviderAndModel(LLMProvider provider, QString model)
{
    QPointer<QObject> alive(lifetime());
    LLMSettingsStore &store = settings();
    try {
        co_await store.writeText(QStringLiteral("llm_provider"), LLMProviders::name(provider));
        // Runs only when the provider's name was written; a throw from the first write skips this
        // one.
        co_await store.writeText(QStringLiteral("llm_model"), model);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Failed to save provider and model: ") + QString::fromUtf8(e.what()));
    }
    if (alive)
        notify();
}

void LLM1Link::logLoadedSettings()
{
    appLogger().info(QStringLiteral("Loaded LLM settings - temperature: %1, max tokens: %2")
                         .arg(settings().llm1().temperature)
                         .arg(settings().llm1().maxTokens));
}

ConnectionTestResult ConnectionTestResult::refused(const QString &message)
{
    ConnectionTestResult r;
    r.message = message;
    return r;
}

ConnectionTestResult ConnectionTestResult::answered(QStringList models)
{
    ConnectionTestResult r;
    r.success = true;
    r.message = QStringLiteral("Connection successful!");
    // Set even when the list is empty, which tells an answered test from a refused one, where
    // models stays unset.
    r.models = std::move(models);
    return r;
}

ConnectionTestResult ConnectionTestResult::emptyAnswer()
{
    return refused(QStringLiteral("Empty response from model"));
}

ConnectionTestResult ConnectionTestResult::listed(QStringList models)
{
    ConnectionTestResult r;
    r.success = true;
    // The message is chosen before models is moved from below. An empty list is still a success;
    // three names give "Loaded 3 model(s)."
    r.message = models.isEmpty()
        ? QStringLiteral("Connection successful, but no models found on server.")
        : QStringLiteral("Connection successful! Loaded %1 model(s).").arg(models.size());
    r.models = std::move(models);
    return r;
}

QCoro::Task<ConnectionTestResult> ProviderBackend::test(
    BackendContext, std::optional<QString>, std::optional<QString>, std::optional<QString>) const
{
    co_return ConnectionTestResult::refused(QStringLiteral("No provider specified"));
}

QCoro::Task<QStringList> ProviderBackend::listModels(
    BackendContext, std::optional<QString>, std::optional<QString>) const
{
    co_return row().fixedModels;
}

QCoro::Task<> ProviderBackend::connect(LLM1Link *, ProviderLogin) const { co_return; }

QCoro::Task<> ProviderBackend::restore(
    LLM1Link *link, std::optional<QString> model, std::optional<QString> apiKey, std::optional<QString>) const
{
    // Only a missing value stops the restore; a stored but empty key still goes on to connect.
    if (!apiKey || !model)
        co_return;
    // A local, not a braced temporary in the awaited call: GCC 12 destroys
    // such a temporary twice.
    ProviderLogin login { .model = *model, .apiKey = *apiKey };
    // persist keeps its default of true, so a backend that honours it stores the restored values
    // again.
    co_await connect(link, std::move(login));
}

std::shared_ptr<ProviderClient> ProviderBackend::keyConnection(
    LLM1Link &, const QString &, const QString &) const
{
    // A backend that connects through connectWithKey has to override this, or the link is given a
    // null client to hold.
    return nullptr;
}

QCoro::Task<> ProviderBackend::saveOlderApiKey(LLM1Link *link, QString apiKey) const
{
    // Hands on the store's own task without waiting for it, so a failed write surfaces where
    // connectWithKey awaits it and makes that connect fail.
    return link->settings().writeText(LLMProviders::olderKey(provider(), "_api_key"), apiKey);
}

QCoro::Task<> ProviderBackend::connectWithKey(LLM1Link *link, ProviderLogin login) const
{
    // The link is used again only after this is checked. The backend has no such guard: provider()
    // is read after the waits, so the backend must outlive the connect.
    QPointer<QObject> alive(link->lifetime());
    LLMSettingsStore &store = link->settings();
    // Read before selectLlm1 overwrites them; the catch below needs them to put the selection
    // back.
    const LLMProvider previousProvider = store.llm1().provider;
    const QString previousModel = store.llm1().model;
    const QString name = row().apiName;
    const QString apiKey = login.apiKey.value_or(QString());
    const QString model = login.model;
    try {
        // The key is recorded before keyConnection runs, so an override that reads the store finds
        // the new key there.
        store.providerKeys().of(provider()).apiKey = apiKey;
        link->hold(provider(), keyConnection(*link, apiKey, model));
        store.selectLlm1(provider(), model);
        if (login.persist) {
            co_await saveOlderApiKey(link, apiKey);
            if (!alive)
                co_return;
            // Started but not awaited: it catches and logs its own store errors, so they can't
            // fail this connect, and it notifies observers by itself once done.
            startTask(link->_saveProviderAndModel(provider(), model), "Saving the provider and model");
            co_await store.saveApiKeyForProvider(provider(), apiKey, false);
            if (!alive)
                co_return;
            co_await store.saveModelForProvider(provider(), model, false);
            if (!alive)
                co_return;
        }
        appLogger().debug(name + QStringLiteral(" initialized successfully with model: ") + model);
        link->notify();
    } catch (const std::exception &e) {
        // The store is reached through the link, so it is touched only while the link lives. Just
        // the selection goes back; the recorded key and the held client stay as set above.
        if (alive)
            store.selectLlm1(previousProvider, previousModel);
        appLogger().error(QStringLiteral("Failed to initialize %1: ").arg(name) + failureText(e));
        // Passed on after logging, so that whoever awaits the connect learns that it failed.
        throw;
    }
}

void ProviderBackend::connectSnapshot(
    const BackendContext &, LLMGenerationSettings &, const Llm2Config &, const HeldConnection &) const
{
}

QCoro::Task<LLMResponse> ProviderBackend::generate(
    const OverloadRetry *, LLMGenerationSettings, QList<ChatMessage>, LLMGenerationOptions) const
{
    throw LLMServiceError(QStringLiteral("No LLM provider configured"));
    // Never reached, but it makes this function a coroutine: the exception above is kept in the
    // task and thrown where that is awaited, not at the call.
    co_return LLMResponse {};
}

std::optional<ModelPricing> ProviderBackend::builtInPrice(
    const QString &, const std::optional<QString> &) const
{
    return std::nullopt;
}

QString ProviderBackend::requireKey(
    const std::optional<QString> &given, const std::optional<QString> &held) const
{
    // A blank value counts as not given: with "  " given and " abc " held, the result is "abc".
    // Only when both are blank does this throw.
    const std::optional<QString> key = ProviderBackends::either(given, held);
    if (ProviderBackends::isBlank(key))
        throw LLMServiceError(QStringLiteral("LLM2 provider %1 has no API key").arg(row().name));
    return key->trimmed();
}

QString ProviderBackend::requireUrl(
    const std::optional<QString> &given, const std::optional<QString> &held) const
{
    const std::optional<QString> url = ProviderBackends::either(given, held);
    if (ProviderBackends::isBlank(url))
        throw LLMServiceError(QStringLiteral("LLM2 provider %1 has no server URL").arg(row().name));
    return url->trimmed();
}

namespace ProviderBackends {

bool isBlank(const std::optional<QString> &value) { return !value || value->trimmed().isEmpty(); }

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    // Looks at emptiness alone, unlike isBlank: a value of spaces passes through unchanged.
    return value && !value->isEmpty() ? value : std::nullopt;
}

std::optional<QString> either(const std::optional<QString> &secondary, const std::optional<QString> &primary)
{
    // Returns the chosen value untrimmed, and it may be blank or missing when primary is, so
    // callers that need a value check again.
    return isBlank(secondary) ? primary : secondary;
}

QString keyOrNotNeeded(const std::optional<QString> &key)
{
    return key && !key->isEmpty() ? *key : QStringLiteral("not-needed");
}

Json chatProbe(const QString &model)
{
    return Json { { "model", model.toStdString() },
        { "messages", Json::array({ Json { { "role", "user" }, { "content", "Hello" } } }) },
        { "max_tokens", 5 } };
}

QString testModelOr(const LLMProviderInfo &row, const std::optional<QString> &model)
{
    return model && !model->isEmpty() ? *model : row.testModel;
}

std::optional<ModelPricing> priceIn(const PriceTable &table, const QString &model)
{
    const auto it = table.constFind(model);
    // The match is exact and case-sensitive; a longer or dated variant of a listed name finds no
    // price.
    return it == table.constEnd() ? std::nullopt : std::optional<ModelPricing>(*it);
}

const ProviderBackend &none()
{
    // Built at the first call and shared by reference from then on.
    static const ProviderBackend backend(LLMProvider::none);
    return backend;
}

} // namespace ProviderBackends
