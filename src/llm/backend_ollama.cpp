/*
 * Connects to an Ollama server by address, with an optional key, and keeps both in the settings
 * store. A login, and a restore at which a model is known, both end in connect, which updates the
 * values in memory, holds a new client, asks the server for its models and then selects the model.
 * Listing may suspend for a while, so connect checks that the link still exists before it uses it
 * again. Saving is started last and not awaited. Generation for a second model uses
 * connectSnapshot instead, which fills a separate settings copy.
 */
#include "llm/backend_ollama.h"

#include "llm/generation_ollama.h"
#include "llm/llm_settings_store.h"
#include "llm/ollama_client.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>

namespace {

QCoro::Task<> _saveOllamaUrl(LLM1Link *link, QString url)
{
    // Runs at the call, not when the task is awaited, so the address in memory is current even
    // while the save is pending.
    link->settings().providerKeys().of(LLMProvider::ollama).url = url;
    return link->saveOlderKey(
        LLMProviders::olderKey(LLMProvider::ollama, "_url"), url, QStringLiteral("Ollama URL"));
}

QCoro::Task<> _saveOllamaModel(LLM1Link *link, QString model)
{
    // Unlike the address and key helpers, this one leaves the settings in memory alone; connect
    // selects the model through selectLlm1 before it calls this.
    return link->saveOlderKey(
        LLMProviders::olderKey(LLMProvider::ollama, "_model"), model, QStringLiteral("Ollama model"));
}

// An empty key removes the stored one.
QCoro::Task<> _saveOllamaApiKey(LLM1Link *link, std::optional<QString> key)
{
    // Memory and storage both get the nonEmpty form of the key, so the two agree on what counts as
    // no key.
    link->settings().providerKeys().of(LLMProvider::ollama).apiKey = ProviderBackends::nonEmpty(key);
    return link->saveOlderKey(LLMProviders::olderKey(LLMProvider::ollama, "_api_key"),
        ProviderBackends::nonEmpty(key), QStringLiteral("Ollama API key"));
}

class OllamaBackend final : public ProviderBackend
{
public:
    OllamaBackend()
        : ProviderBackend(LLMProvider::ollama)
    {
    }

    QCoro::Task<ConnectionTestResult> test(BackendContext context, std::optional<QString> apiKey,
        std::optional<QString>, std::optional<QString> url) const override
    {
        // Only an absent url falls back to the provider's test address; a given one is used as it
        // stands, so unsaved input can be tried out.
        const QString baseUrl = url ? *url : context.endpoints.of(provider()).testUrl;
        // The client is a local of the coroutine and lives in its frame, so it outlasts the
        // awaited request below.
        OllamaClient client(context.options(baseUrl, apiKey.value_or(QString())));
        co_return ConnectionTestResult::listed(co_await client.listModels(context.probeTimeout));
    }

    QCoro::Task<QStringList> listModels(
        BackendContext context, std::optional<QString> apiKey, std::optional<QString> url) const override
    {
        // Without an address there is no server to ask, so the answer is an empty list rather than
        // an error, and no default address is tried.
        if (!url || url->isEmpty())
            co_return QStringList();
        OllamaClient client(context.options(*url, apiKey.value_or(QString())));
        try {
            // As long as the connection test of the same server waits, not
            // the deadline of a whole answer.
            co_return co_await client.listModels(context.probeTimeout);
        } catch (const std::exception &e) {
            // Logged here and passed on, so the caller can still tell a failed request from a
            // server that has no models.
            appLogger().error(QStringLiteral("Failed to get Ollama models: ") + failureText(e));
            throw;
        }
    }

    // An unreachable server does not stop the connect: it may come up later.
    QCoro::Task<> connect(LLM1Link *link, ProviderLogin login) const override
    {
        // The link can be destroyed while the model listing is awaited. This pointer turns null
        // when the lifetime object goes, which is the one way to notice that after resuming.
        QPointer<QObject> alive(link->lifetime());
        LLMSettingsStore &store = link->settings();
        const std::optional<QString> apiKey = login.apiKey;
        const QString model = login.model;
        try {
            const QString baseUrl
                = login.url.isEmpty() ? link->context().endpoints.baseUrl(provider()) : login.url;
            // The address stored is the one resolved above, so a login with an empty url records
            // the default address and not an empty string.
            store.providerKeys().of(provider()).url = baseUrl;
            store.providerKeys().of(provider()).apiKey = apiKey;
            const auto client = std::make_shared<OllamaClient>(
                link->context().options(baseUrl, apiKey.value_or(QString())));
            // The client is held before the server has answered at all, which lets a server that
            // starts later be used without another login.
            link->hold(provider(), client);
            store.reloadCommonSettings(true);
            store.reloadNativeToolCall();
            try {
                const std::chrono::milliseconds limit = link->context().probeTimeout;
                // The wait is bounded by the probe timeout, so a silent server delays the login by
                // about that long instead of a whole answer's deadline.
                const QStringList names = co_await client->listModels(limit);
                appLogger().info(
                    QStringLiteral("Available Ollama models: ") + names.join(QStringLiteral(", ")));
            } catch (const std::exception &e) {
                // Only the logger is used in this handler, because the link has not yet been
                // checked since the suspension.
                appLogger().warning(
                    QStringLiteral("Could not list Ollama models (server may be remote or unavailable): ")
                    + failureText(e));
            }
            // Must stay ahead of the lines below: store is a reference obtained from the link, so
            // both may be gone once this is null.
            if (!alive)
                co_return;
            store.selectLlm1(provider(), model);
            // The values go both to the older Ollama keys and to the per-provider ones. None of
            // these tasks is awaited, so notify below can run before they are finished.
            if (login.persist) {
                startTask(_saveOllamaUrl(link, baseUrl), "Saving the Ollama address");
                startTask(_saveOllamaApiKey(link, apiKey), "Saving the Ollama key");
                startTask(_saveOllamaModel(link, model), "Saving the Ollama model");
                startTask(link->_saveProviderAndModel(provider(), model), "Saving the provider and model");
                startTask(
                    store.saveUrlForProvider(provider(), baseUrl, false), "Saving the provider address");
                // With no key the per-provider entry is removed, otherwise the key of an earlier
                // login would stay behind and come back later.
                if (apiKey)
                    startTask(
                        store.saveApiKeyForProvider(provider(), *apiKey, false), "Saving the provider key");
                else
                    startTask(
                        store.removeKey(LLMSettingsStore::perProviderKey(provider(), false, "_api_key")),
                        "Removing the provider key");
                startTask(store.saveModelForProvider(provider(), model, false), "Saving the provider model");
            }
            appLogger().debug(QStringLiteral("Ollama initialized with model: ") + model);
            link->notify();
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Failed to initialize Ollama: ") + failureText(e));
            throw;
        }
    }

    QCoro::Task<> restore(LLM1Link *link, std::optional<QString> model, std::optional<QString> apiKey,
        std::optional<QString> url) const override
    {
        // No stored model means there is nothing to restore, so the link is left unchanged and its
        // listeners are not notified from here.
        if (!model)
            co_return;
        // An absent url becomes the default address here, and a present but empty one becomes the
        // same default inside connect.
        ProviderLogin login { .model = *model,
            .apiKey = apiKey,
            .url = url.value_or(link->context().endpoints.baseUrl(provider())) };
        co_await connect(link, std::move(login));
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        // The address is required but the key is not: a blank key is passed on as an empty string
        // instead of raising an error.
        const QString baseUrl = requireUrl(config.url, held.url);
        const std::optional<QString> key = ProviderBackends::either(config.apiKey, held.apiKey);
        snapshot.hold(provider(),
            std::make_shared<OllamaClient>(
                context.options(baseUrl, ProviderBackends::isBlank(key) ? QString() : *key)));
    }

    QCoro::Task<LLMResponse> generate(const OverloadRetry *, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        return OllamaGeneration::_generateWithOllama(
            std::move(settings), std::move(messages), std::move(options));
    }
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &ollama()
{
    static const OllamaBackend backend;
    return backend;
}

} // namespace ProviderBackends
