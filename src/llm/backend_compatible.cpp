/*
 * Connects to a server that speaks the OpenAI protocol at an address the user gives, with or
 * without a key. Testing and listing use a client that lasts for one request. Both connect and
 * restore go through connectAt, which fills in the settings in memory, holds a new client, selects
 * the model and then, if asked, writes the choice to the store. A snapshot gets a client of its
 * own, and generation is left to OpenAIWire. Prices are borrowed from the provider that makes the
 * model.
 */
#include "llm/backend_compatible.h"

#include "llm/generation_openai_wire.h"
#include "llm/llm_settings_store.h"
#include "llm/openai_client.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>

namespace {

// An ordinary function, not a coroutine: the key in memory is set at the call itself, and only the
// write is left to the returned task.
QCoro::Task<> _saveOpenAICompatibleApiKey(LLM1Link *link, std::optional<QString> key)
{
    link->settings().providerKeys().of(LLMProvider::openaiCompatible).apiKey
        = ProviderBackends::nonEmpty(key);
    return link->saveOlderKey(LLMProviders::olderKey(LLMProvider::openaiCompatible, "_api_key"),
        ProviderBackends::nonEmpty(key), QStringLiteral("OpenAI Compatible API key"));
}

class CompatibleBackend final : public ProviderBackend
{
public:
    CompatibleBackend()
        : ProviderBackend(LLMProvider::openaiCompatible)
    {
    }

    QCoro::Task<ConnectionTestResult> test(BackendContext context, std::optional<QString> apiKey,
        std::optional<QString>, std::optional<QString> url) const override
    {
        // An address is required here, unlike in connect, which falls back on the default one.
        if (ProviderBackends::isBlank(url))
            co_return ConnectionTestResult::refused(QStringLiteral("Base URL is required"));
        // A server without keys still gets a placeholder in place of the key. Listing the models
        // is the whole test, so no model is named and no chat request is made.
        OpenAIClient client(context.options(url->trimmed(), ProviderBackends::keyOrNotNeeded(apiKey)));
        co_return ConnectionTestResult::listed(co_await client.listModels(context.probeTimeout));
    }

    QCoro::Task<QStringList> listModels(
        BackendContext context, std::optional<QString> apiKey, std::optional<QString> url) const override
    {
        // Without an address there is nothing to ask, which gives an empty list and no error.
        if (!url || url->isEmpty())
            co_return QStringList();
        OpenAIClient client(context.options(*url, ProviderBackends::keyOrNotNeeded(apiKey)));
        try {
            // Awaited inside the try on purpose: handing back the task itself would let its
            // failure pass by the catch below.
            co_return co_await client.listModels(context.probeTimeout);
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Failed to get OpenAI-compatible models: ") + failureText(e));
            throw;
        }
    }

    QCoro::Task<> connect(LLM1Link *link, ProviderLogin login) const override
    {
        // No address given: the local server's usual one.
        if (login.url.isEmpty())
            login.url = row().defaultUrl;
        return connectAt(link, std::move(login));
    }

    QCoro::Task<> restore(LLM1Link *link, std::optional<QString> model, std::optional<QString> apiKey,
        std::optional<QString> url) const override
    {
        // A missing key is no obstacle, but without both an address and a model nothing is
        // touched.
        if (!url || !model)
            co_return;
        ProviderLogin login { .model = *model, .apiKey = apiKey, .url = *url };
        co_await connectAt(link, std::move(login));
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        // Settled before the snapshot is changed, so an exception from requireUrl leaves the
        // snapshot as it was.
        const QString baseUrl = requireUrl(config.url, held.url);
        const std::optional<QString> key = ProviderBackends::either(config.apiKey, held.apiKey);
        snapshot.openAICompatibleModel = config.model;
        // A missing or blank key becomes "not-needed", and a real one loses its outer spaces: "
        // abc " is sent as "abc".
        snapshot.hold(provider(),
            std::make_shared<OpenAIClient>(context.options(
                baseUrl, ProviderBackends::isBlank(key) ? QStringLiteral("not-needed") : key->trimmed())));
    }

    QCoro::Task<LLMResponse> generate(const OverloadRetry *, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        return OpenAIWire::_generateWithOpenAICompatible(
            std::move(settings), std::move(messages), std::move(options));
    }

    // A public provider's model served here is priced as that provider's.
    std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &baseUrl) const override
    {
        // The address decides first, and the model's name is asked only if the address belongs to
        // no known provider. For "claude-sonnet-4" on a local server, modelMaker may name Claude,
        // and then the Claude table is consulted.
        LLMProvider maker = LLMProviders::servedAt(baseUrl);
        if (maker == LLMProvider::none)
            maker = LLMProviders::modelMaker(model);
        // The test against this provider also keeps the call below from coming back to this same
        // method without end.
        if (maker == LLMProvider::none || maker == provider())
            return std::nullopt;
        // The maker's backend may know no price either, and then there is none.
        return LLMProviders::backend(maker).builtInPrice(model, std::nullopt);
    }

private:
    // Connects LLM 1 to the server at login.url; a failure puts the earlier
    // selection back. Without a key, an older per-provider key must not come
    // back at the next start.
    QCoro::Task<> connectAt(LLM1Link *link, ProviderLogin login) const
    {
        // Becomes null once the link's lifetime object is destroyed. It has to be looked at after
        // each awaited write, before link or store is used again; a new co_await here needs the
        // same check.
        QPointer<QObject> alive(link->lifetime());
        LLMSettingsStore &store = link->settings();
        // Noted before anything changes, for the catch below to select again.
        const LLMProvider previousProvider = store.llm1().provider;
        const QString previousModel = store.llm1().model;
        const std::optional<QString> apiKey = login.apiKey;
        const QString baseUrl = login.url;
        const QString model = login.model;
        try {
            store.providerKeys().of(provider()).apiKey = apiKey;
            store.providerKeys().of(provider()).url = baseUrl;
            store.providerKeys().openAICompatibleModel = model;
            store.reloadCommonSettings(true);
            link->logLoadedSettings();
            // The client is in place before the selection below points to this provider, so the
            // selection does not name one without its new connection.
            link->hold(provider(),
                std::make_shared<OpenAIClient>(
                    link->context().options(baseUrl, ProviderBackends::keyOrNotNeeded(apiKey))));
            store.selectLlm1(provider(), model);
            if (login.persist) {
                // These writes are awaited one after another, so a failing one reaches the catch
                // below and undoes the selection, though writes already finished stay.
                co_await store.writeText(LLMProviders::olderKey(provider(), "_url"), baseUrl);
                if (!alive)
                    co_return;
                co_await store.writeText(LLMProviders::olderKey(provider(), "_model"), model);
                if (!alive)
                    co_return;
                // These two run on their own: the connect does not wait for them, and a write that
                // fails in them does not reach the catch below.
                startTask(_saveOpenAICompatibleApiKey(link, apiKey), "Saving the OpenAI-compatible key");
                startTask(link->_saveProviderAndModel(provider(), model), "Saving the provider and model");
                co_await store.saveUrlForProvider(provider(), baseUrl, false);
                if (!alive)
                    co_return;
                // An absent key is a choice to be stored too, so the stored one is removed and not
                // merely left alone.
                if (apiKey) {
                    co_await store.saveApiKeyForProvider(provider(), *apiKey, false);
                    if (!alive)
                        co_return;
                } else {
                    co_await store.removeKey(LLMSettingsStore::perProviderKey(provider(), false, "_api_key"));
                    if (!alive)
                        co_return;
                }
                co_await store.saveModelForProvider(provider(), model, false);
                if (!alive)
                    co_return;
            }
            // The address goes through redactUrl first, since a URL can carry a user name and
            // password that do not belong in the log.
            appLogger().debug(QStringLiteral("OpenAI-compatible provider initialized with model: ") + model
                + QStringLiteral(" at ") + Http::redactUrl(QUrl(baseUrl)));
            // Comes last, when the selection stands and the awaited writes are done; a link that
            // went away in between is not notified.
            link->notify();
        } catch (const std::exception &e) {
            // The failure may come after a wait in which the link was destroyed, and then there is
            // no store left to put right. The exception goes on to the caller either way.
            if (alive)
                store.selectLlm1(previousProvider, previousModel);
            appLogger().error(
                QStringLiteral("Failed to initialize OpenAI-compatible provider: ") + failureText(e));
            throw;
        }
    }
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &openaiCompatible()
{
    // Created at the first call and shared from then on; what a connect changes is kept in the
    // link and its settings, not here.
    static const CompatibleBackend backend;
    return backend;
}

} // namespace ProviderBackends
