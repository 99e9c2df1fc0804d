/*
 * Talks to Mistral with the OpenAI-compatible client and generation path, so that only the key
 * storage, the model field and the prices are its own. A login goes through connectWithKey in the
 * base class, while keyConnection and saveOlderApiKey supply the parts that differ by provider.
 * The live connection writes the model into the link's settings, whereas connectSnapshot writes it
 * into the snapshot it is given and leaves the link alone. The backend has no fields of its own,
 * so one constant object serves all callers.
 */
#include "llm/backend_mistral.h"

#include "llm/backend_openai.h"
#include "llm/generation_openai_wire.h"
#include "llm/llm_settings_store.h"
#include "llm/openai_client.h"

namespace {

QCoro::Task<> _saveMistralApiKey(LLM1Link *link, QString key)
{
    // This is a plain function, not a coroutine: the key in memory changes at the call itself,
    // before anyone awaits the returned save.
    link->settings().providerKeys().of(LLMProvider::mistral).apiKey = key;
    return link->saveOlderKey(
        LLMProviders::olderKey(LLMProvider::mistral, "_api_key"), key, QStringLiteral("Mistral API key"));
}

class MistralBackend final : public ProviderBackend
{
public:
    MistralBackend()
        : ProviderBackend(LLMProvider::mistral)
    {
    }

    QCoro::Task<ConnectionTestResult> test(BackendContext context, std::optional<QString> apiKey,
        std::optional<QString> model, std::optional<QString>) const override
    {
        // The address is read into its own variable because context is moved in the call below,
        // and the order in which arguments are evaluated is not fixed.
        const QString baseUrl = context.endpoints.baseUrl(provider());
        return ProviderBackends::chatCompletionTest(
            std::move(context), row(), baseUrl, std::move(apiKey), std::move(model));
    }

    QCoro::Task<> connect(LLM1Link *link, ProviderLogin login) const override
    {
        return connectWithKey(link, std::move(login));
    }

    // The compatible servers' generation reads openAICompatibleModel first.
    std::shared_ptr<ProviderClient> keyConnection(
        LLM1Link &link, const QString &apiKey, const QString &model) const override
    {
        // The link's own settings take the model here, and the context is fetched only after the
        // reload, so the client is not built from one taken earlier.
        link.settings().providerKeys().openAICompatibleModel = model;
        link.settings().reloadCommonSettings(true);
        const BackendContext context = link.context();
        return std::make_shared<OpenAIClient>(context.options(context.endpoints.baseUrl(provider()), apiKey));
    }

    // Kept by a step that catches its own failure.
    QCoro::Task<> saveOlderApiKey(LLM1Link *link, QString apiKey) const override
    {
        return _saveMistralApiKey(link, std::move(apiKey));
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        // The key is settled before the snapshot is touched: if requireKey throws, the snapshot
        // still has its former model and connection.
        const QString apiKey = requireKey(config.apiKey, held.apiKey);
        snapshot.openAICompatibleModel = config.model;
        snapshot.hold(provider(),
            std::make_shared<OpenAIClient>(context.options(context.endpoints.baseUrl(provider()), apiKey)));
    }

    QCoro::Task<LLMResponse> generate(const OverloadRetry *, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        // The retry argument is not used on this path. The task is handed back directly, so
        // failures reach whoever awaits it.
        return OpenAIWire::_generateWithOpenAICompatible(
            std::move(settings), std::move(messages), std::move(options));
    }

    std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &) const override
    {
        // Built on the first call and kept for later ones. Names with equal figures, such as
        // mistral-large-latest and mistral-large-2411, are separate rows, so changing one leaves
        // the other as it was.
        static const ProviderBackends::PriceTable table {
            { QStringLiteral("mistral-large-latest"), { 2.0, 6.0, 128000 } },
            { QStringLiteral("mistral-large-2411"), { 2.0, 6.0, 128000 } },
            { QStringLiteral("mistral-medium-latest"), { 0.4, 2.0, 32768 } },
            { QStringLiteral("mistral-small-latest"), { 0.1, 0.3, 128000 } },
            { QStringLiteral("mistral-small-2503"), { 0.1, 0.3, 128000 } },
            { QStringLiteral("codestral-latest"), { 0.3, 0.9, 256000 } },
            { QStringLiteral("codestral-2501"), { 0.3, 0.9, 256000 } },
            { QStringLiteral("mistral-nemo"), { 0.15, 0.15, 128000 } },
            { QStringLiteral("open-mistral-7b"), { 0.25, 0.25, 32768 } },
            { QStringLiteral("open-mixtral-8x7b"), { 0.7, 0.7, 32768 } },
            { QStringLiteral("open-mixtral-8x22b"), { 2.0, 6.0, 65536 } },
            { QStringLiteral("mistral-embed"), { 0.1, 0.0, 8192 } },
            { QStringLiteral("pixtral-large-latest"), { 2.0, 6.0, 128000 } },
            { QStringLiteral("pixtral-12b-2409"), { 0.15, 0.15, 128000 } },
        };
        return ProviderBackends::priceIn(table, model);
    }
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &mistral()
{
    // A local static is constructed once, on first use, even with several threads calling, and the
    // returned reference stays valid until the program exits.
    static const MistralBackend backend;
    return backend;
}

} // namespace ProviderBackends
