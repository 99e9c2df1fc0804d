/*
 * Runs OpenAI logins, tests, generation and prices, and holds the chat-based connection test that
 * the Mistral backend shares. A login passes through connectWithKey in the base class, with
 * keyConnection building the client from freshly loaded settings. For a second model,
 * connectSnapshot puts a separate client into the given snapshot and changes nothing on the link.
 */
#include "llm/backend_openai.h"

#include "llm/generation_openai_wire.h"
#include "llm/llm_settings_store.h"
#include "llm/openai_client.h"

namespace {

class OpenAIBackend final : public ProviderBackend
{
public:
    OpenAIBackend()
        : ProviderBackend(LLMProvider::openai)
    {
    }

    QCoro::Task<ConnectionTestResult> test(BackendContext context, std::optional<QString> apiKey,
        std::optional<QString> model, std::optional<QString>) const override
    {
        // Read before the call, since context is moved away in the same argument list.
        const QString baseUrl = context.endpoints.baseUrl(provider());
        return ProviderBackends::chatCompletionTest(
            std::move(context), row(), baseUrl, std::move(apiKey), std::move(model));
    }

    QCoro::Task<> connect(LLM1Link *link, ProviderLogin login) const override
    {
        return connectWithKey(link, std::move(login));
    }

    std::shared_ptr<ProviderClient> keyConnection(
        LLM1Link &link, const QString &apiKey, const QString &) const override
    {
        // The model argument is ignored, as this path has no separate model field to fill. The
        // reload comes first so that the log line below shows the loaded values.
        link.settings().reloadCommonSettings(false);
        link.logLoadedSettings();
        const BackendContext context = link.context();
        return std::make_shared<OpenAIClient>(context.options(context.endpoints.baseUrl(provider()), apiKey));
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        // The snapshot is changed only by hold, and requireKey runs before it, so a missing key
        // that throws leaves the snapshot as it was.
        snapshot.hold(provider(),
            std::make_shared<OpenAIClient>(context.options(
                context.endpoints.baseUrl(provider()), requireKey(config.apiKey, held.apiKey))));
    }

    QCoro::Task<LLMResponse> generate(const OverloadRetry *, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        return OpenAIWire::_generateWithOpenAI(std::move(settings), std::move(messages), std::move(options));
    }

    std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &) const override
    {
        // Shared by all calls after the first. A model that is to have a built-in price needs a
        // row here.
        static const ProviderBackends::PriceTable table {
            { QStringLiteral("gpt-4o"), { 2.5, 10.0, 128000 } },
            { QStringLiteral("gpt-4o-mini"), { 0.15, 0.6, 128000 } },
            { QStringLiteral("gpt-4-turbo"), { 10.0, 30.0, 128000 } },
            { QStringLiteral("gpt-4"), { 30.0, 60.0, 8192 } },
            { QStringLiteral("gpt-3.5-turbo"), { 0.5, 1.5, 16385 } },
            { QStringLiteral("o1-preview"), { 15.0, 60.0, 128000 } },
            { QStringLiteral("o1-mini"), { 3.0, 12.0, 128000 } },
            { QStringLiteral("o3-mini"), { 1.1, 4.4, 200000 } },
            { QStringLiteral("o3"), { 10.0, 40.0, 200000 } },
        };
        return ProviderBackends::priceIn(table, model);
    }
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &openai()
{
    static const OpenAIBackend backend;
    return backend;
}

// The parameters are taken by value because a coroutine keeps them in its frame; references could
// dangle once the caller has returned and the request is still waiting.
QCoro::Task<ConnectionTestResult> chatCompletionTest(BackendContext context, LLMProviderInfo row,
    QString baseUrl, std::optional<QString> apiKey, std::optional<QString> model)
{
    // A blank key gives a refused result without any request, and the check also makes the
    // dereference of apiKey below valid. Request failures are not caught here and reach the caller
    // as exceptions.
    if (isBlank(apiKey))
        co_return ConnectionTestResult::refused(row.apiName + QStringLiteral(" API key is required"));
    OpenAIClient client(context.options(baseUrl, *apiKey));
    const Json reply
        = co_await client.createChatCompletion(chatProbe(testModelOr(row, model)), context.probeTimeout);
    const auto choices = reply.find("choices");
    // A reply can arrive and decode well yet hold no answer: a missing, non-array or empty
    // "choices" is reported as an empty answer, not as a working connection.
    if (choices == reply.end() || !choices->is_array() || choices->empty())
        co_return ConnectionTestResult::emptyAnswer();
    co_return ConnectionTestResult::answered(row.fixedModels);
}

} // namespace ProviderBackends
