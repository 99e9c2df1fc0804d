/*
 * Connects to Gemini, checking the key and the model before choosing them. The connect looks at
 * the key's form, asks the requested model a short question through probe, and turns to the
 * fallback models if the answer is empty. Whichever model is accepted goes to take, which holds
 * the client, selects the model and starts the writes. The settings test and probe send the same
 * kind of request, built by geminiHello, through clients that are dropped afterwards. Snapshots
 * get their own client, and generation is handed to GeminiGeneration.
 */
#include "llm/backend_gemini.h"

#include "llm/gemini_client.h"
#include "llm/generation_gemini.h"
#include "llm/llm_settings_store.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>

namespace {

// Every Gemini API key begins so.
constexpr const char *GeminiKeyPrefix = "AIza";

// Sets the key in memory at once, as it is no coroutine itself; the returned task covers only the
// write.
QCoro::Task<> _saveApiKey(LLM1Link *link, QString key)
{
    link->settings().providerKeys().of(LLMProvider::gemini).apiKey = key;
    return link->saveOlderKey(
        LLMProviders::olderKey(LLMProvider::gemini, "_api_key"), key, QStringLiteral("API key"));
}

class GeminiBackend final : public ProviderBackend
{
public:
    GeminiBackend()
        : ProviderBackend(LLMProvider::gemini)
    {
    }

    QCoro::Task<ConnectionTestResult> test(BackendContext context, std::optional<QString> apiKey,
        std::optional<QString> model, std::optional<QString>) const override
    {
        if (ProviderBackends::isBlank(apiKey))
            co_return ConnectionTestResult::refused(QStringLiteral("Gemini API key is required"));
        GeminiClient client(context.options(context.endpoints.baseUrl(provider()), *apiKey));
        const Json reply = co_await client.generateContent(ProviderBackends::testModelOr(row(), model),
            ProviderBackends::geminiHello(QStringLiteral("Hello")), context.probeTimeout);
        // Judged by the text alone: a reply that arrives but holds no text counts as an empty
        // answer.
        if (GeminiClient::responseText(reply).isEmpty())
            co_return ConnectionTestResult::emptyAnswer();
        co_return ConnectionTestResult::answered(row().fixedModels);
    }

    // The key's form is checked, then the model asked once (unless told not
    // to); a model that does not answer is replaced by the first fallback that does.
    QCoro::Task<> connect(LLM1Link *link, ProviderLogin login) const override
    {
        QPointer<QObject> alive(link->lifetime());
        // A missing key becomes an empty one, so the check for emptiness below covers both.
        const QString apiKey = login.apiKey.value_or(QString());
        const QString model = login.model;
        const bool persist = login.persist;
        try {
            link->settings().providerKeys().of(provider()).apiKey = apiKey;
            link->settings().reloadCommonSettings(true);
            if (apiKey.trimmed().isEmpty())
                throw LLMServiceError(QStringLiteral(
                    "API key is empty. Please provide a valid Gemini API key from Google AI Studio."));
            // Compares the key as typed, without trimming: one with a space before "AIza" is
            // refused here, before any request is made.
            if (!apiKey.startsWith(QLatin1String(GeminiKeyPrefix)))
                throw LLMServiceError(
                    QStringLiteral("Invalid API key format. Gemini API keys should start with \"%1\".")
                        .arg(QLatin1String(GeminiKeyPrefix)));
            appLogger().info(QStringLiteral("API key format looks valid, starting model initialization..."));
            appLogger().info(QStringLiteral("Testing the API key with a short request..."));

            // Only the request is skipped; the key's form has been checked by now. Nothing has
            // been awaited yet on this path, so alive needs no look before take.
            if (!login.checkModel) {
                appLogger().info(QStringLiteral("Skipping model validation, using custom model: ") + model);
                take(link, apiKey, model, persist);
                appLogger().debug(QStringLiteral("Gemini initialized with custom model: ") + model
                    + QStringLiteral(" (validation skipped)"));
                link->notify();
                co_return;
            }

            appLogger().info(QStringLiteral("Testing API key with requested model: ") + model);
            QString answer;
            // A requested model whose request fails ends the connect, with the failure put into
            // words for the user. Only an empty answer goes on to the fallback models.
            try {
                const BackendContext context = link->context();
                answer = co_await probe(context, apiKey, model);
            } catch (const std::exception &e) {
                const QString failure = failureText(e);
                appLogger().error(
                    QStringLiteral("✗ Requested model ") + model + QStringLiteral(" failed: ") + failure);
                // The cause is read from the failure's text, with case mattering, so a change in
                // that wording changes the message shown. The key comes first: a text naming both
                // PERMISSION_DENIED and a rate limit is reported as a bad key.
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
                        + link->context().endpoints.of(provider()).usagePage);
                // What neither check recognises, a network failure included, is reported as a
                // problem with the model, with the original text kept in the message.
                throw LLMServiceError(QStringLiteral("Model \"") + model
                    + QStringLiteral("\" validation failed.\nThe model may not exist yet or is not "
                                     "available with your API key.\nError: ")
                    + failure + QStringLiteral("\n\nPlease try one of these models:\n• ") + row().defaultModel
                    + QStringLiteral("\n• gemini-2.5-pro\n• gemini-1.5-flash"));
            }
            // The link may have gone away during the request, and take and notify both need it;
            // the connect then ends without an error.
            if (!alive)
                co_return;
            if (!answer.isEmpty()) {
                appLogger().debug(QStringLiteral("✓ Model ") + model + QStringLiteral(" is working!"));
                take(link, apiKey, model, persist);
                appLogger().debug(QStringLiteral("Gemini initialized successfully with model: ") + model);
                link->notify();
                co_return;
            }

            // Stays empty until a fallback answers with text; the row's order decides which is
            // asked first. If the first is silent, the second fails and the third answers, the
            // first two are logged and the third is taken.
            std::optional<QString> working;
            for (const QString &name : row().fallbackModels) {
                appLogger().info(QStringLiteral("Trying fallback model: ") + name);
                try {
                    const BackendContext context = link->context();
                    const QString text = co_await probe(context, apiKey, name);
                    if (!text.isEmpty()) {
                        appLogger().debug(
                            QStringLiteral("✓ Fallback model ") + name + QStringLiteral(" is working!"));
                        // Copied, because name ends with the loop while the choice is needed after
                        // it.
                        working = name;
                        break;
                    }
                    appLogger().warning(QStringLiteral("Fallback model ") + name
                        + QStringLiteral(" returned empty response"));
                } catch (const std::exception &e) {
                    // Not thrown on, unlike a failure of the requested model: one broken fallback
                    // must not keep the next from being tried.
                    appLogger().error(QStringLiteral("✗ Fallback model ") + name + QStringLiteral(" failed: ")
                        + failureText(e));
                }
                if (!alive)
                    co_return;
            }
            if (!working)
                throw LLMServiceError(QStringLiteral(
                    "No working Gemini model found. Please check your API key and try again."));
            // From here on the fallback stands in for the requested model, and with persist its
            // name is what gets stored.
            take(link, apiKey, *working, persist);
            appLogger().debug(QStringLiteral("Gemini initialized successfully with model: ") + *working);
            link->notify();
        } catch (const std::exception &e) {
            // The refusals above arrive here too, with their user-facing text. They are thrown
            // before take runs, so there is no new selection to undo.
            appLogger().error(QStringLiteral("Failed to initialize Gemini: ") + failureText(e));
            throw;
        }
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        // As the key is settled before hold is called, an exception from requireKey adds no
        // connection to the snapshot.
        snapshot.hold(provider(),
            std::make_shared<GeminiClient>(context.options(
                context.endpoints.baseUrl(provider()), requireKey(config.apiKey, held.apiKey))));
    }

    QCoro::Task<LLMResponse> generate(const OverloadRetry *retry, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        // The retry is passed as the bare pointer it came as; this backend neither reads nor owns
        // it.
        return GeminiGeneration::_generateWithGemini(
            retry, std::move(settings), std::move(messages), std::move(options));
    }

    std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &) const override
    {
        // Some names begin others, such as gemini-2.5-flash and gemini-2.5-flash-lite, which
        // matters to any change in how priceIn matches a model.
        static const ProviderBackends::PriceTable table {
            { QStringLiteral("gemini-2.5-flash"), { 0.15, 0.6, 1048576 } },
            { QStringLiteral("gemini-2.5-flash-lite"), { 0.075, 0.3, 1048576 } },
            { QStringLiteral("gemini-2.5-pro"), { 1.25, 10.0, 2097152 } },
            { QStringLiteral("gemini-3-flash"), { 0.15, 0.6, 1048576 } },
            { QStringLiteral("gemini-3-pro"), { 1.25, 10.0, 2097152 } },
            { QStringLiteral("gemini-3-pro-image"), { 1.25, 10.0, 2097152 } },
            { QStringLiteral("gemini-3.0-pro"), { 1.25, 10.0, 2097152 } },
            { QStringLiteral("gemini-2.0-flash"), { 0.1, 0.4, 1048576 } },
            { QStringLiteral("gemini-1.5-flash"), { 0.075, 0.3, 1048576 } },
            { QStringLiteral("gemini-1.5-pro"), { 1.25, 5.0, 2097152 } },
        };
        return ProviderBackends::priceIn(table, model);
    }

private:
    // One short question to the model; its answer's text.
    static QCoro::Task<QString> probe(BackendContext context, QString apiKey, QString model)
    {
        // The client and the arguments belong to this coroutine, so they last through the request.
        // Being static, the method has no provider() and names Gemini itself. An answer without
        // text gives an empty string, while a failed request throws.
        GeminiClient client(context.options(context.endpoints.baseUrl(LLMProvider::gemini), apiKey));
        const Json reply = co_await client.generateContent(
            model, ProviderBackends::geminiHello(QStringLiteral("Hi")), context.probeTimeout);
        co_return GeminiClient::responseText(reply);
    }

    // Holds the connection and makes it LLM 1's selection; with persist the
    // stores, each run on its own. The per-provider key is written on every
    // connect, not only after a fall-back: one left from an earlier connect
    // would win over the new choice at the next start.
    void take(LLM1Link *link, const QString &apiKey, const QString &model, bool persist) const
    {
        // Held before it is selected, so that the selection below finds its connection in place.
        link->hold(provider(),
            std::make_shared<GeminiClient>(
                link->context().options(link->context().endpoints.baseUrl(provider()), apiKey)));
        LLMSettingsStore &store = link->settings();
        store.selectLlm1(provider(), model);
        if (persist) {
            // None of the four is awaited, so connect notifies the link without waiting for them,
            // and a write that fails does not undo the selection.
            startTask(_saveApiKey(link, apiKey), "Saving the Gemini key");
            startTask(link->_saveProviderAndModel(provider(), model), "Saving the provider and model");
            startTask(store.saveApiKeyForProvider(provider(), apiKey, false), "Saving the provider key");
            startTask(store.saveModelForProvider(provider(), model, false), "Saving the provider model");
        }
    }
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &gemini()
{
    // Built at the first call and shared afterwards; being const and without fields of its own, it
    // carries nothing from one connect to the next.
    static const GeminiBackend backend;
    return backend;
}

Json geminiHello(const QString &text)
{
    // For "Hi" this gives {"contents":[{"role":"user","parts":[{"text":"Hi"}]}]}. The arrays are
    // spelled out because bare braces around name and value pairs would be read as an object. The
    // text is passed as UTF-8, which the JSON library expects.
    return Json { { "contents",
        Json::array({ Json { { "role", "user" },
            { "parts", Json::array({ Json { { "text", text.toStdString() } } }) } } }) } };
}

} // namespace ProviderBackends
