#include "llm/backend_compatible.h"

#include "llm/llm_connections.h"
#include "llm/openai_client.h"
#include "core/logger.h"

namespace {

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
        if (ProviderBackends::isBlank(url))
            co_return ConnectionTestResult::refused(QStringLiteral("Base URL is required"));
        OpenAIClient client(context.options(url->trimmed(), ProviderBackends::keyOrNotNeeded(apiKey)));
        co_return ConnectionTestResult::listed(co_await client.listModels(context.probeTimeout));
    }

    QCoro::Task<QStringList> listModels(
        BackendContext context, std::optional<QString> apiKey, std::optional<QString> url) const override
    {
        if (!url || url->isEmpty())
            co_return QStringList();
        OpenAIClient client(context.options(*url, ProviderBackends::keyOrNotNeeded(apiKey)));
        try {
            co_return co_await client.listModels(context.probeTimeout);
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Failed to get OpenAI-compatible models: ") + failureText(e));
            throw;
        }
    }

    QCoro::Task<> connect(LLMConnections *connections, ProviderLogin login) const override
    {
        // No address given: the local server's usual one.
        const QString url = login.url.isEmpty() ? row().defaultUrl : login.url;
        co_await connections->initializeOpenAICompatible(login.apiKey, url, login.model, login.persist);
    }

    QCoro::Task<> restore(LLMConnections *connections, std::optional<QString> model,
        std::optional<QString> apiKey, std::optional<QString> url) const override
    {
        if (url && model)
            co_await connections->initializeOpenAICompatible(apiKey, *url, *model, true);
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        const QString baseUrl = requireUrl(config.url, held.url);
        const std::optional<QString> key = ProviderBackends::either(config.apiKey, held.apiKey);
        snapshot.openAICompatibleModel = config.model;
        snapshot.compatibleClient = std::make_shared<OpenAIClient>(context.options(
            baseUrl, ProviderBackends::isBlank(key) ? QStringLiteral("not-needed") : key->trimmed()));
    }

    QCoro::Task<LLMResponse> generate(LLMGeneration *generation, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        return generation->_generateWithOpenAICompatible(
            std::move(settings), std::move(messages), std::move(options));
    }

    // A public provider's model served here is priced as that provider's.
    std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &baseUrl) const override
    {
        LLMProvider maker = LLMProviders::servedAt(baseUrl);
        if (maker == LLMProvider::none)
            maker = LLMProviders::modelMaker(model);
        if (maker == LLMProvider::none || maker == provider())
            return std::nullopt;
        return LLMProviders::backend(maker).builtInPrice(model, std::nullopt);
    }
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &openaiCompatible()
{
    static const CompatibleBackend backend;
    return backend;
}

} // namespace ProviderBackends
