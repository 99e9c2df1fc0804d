/*
 * Fits Claude into the common provider interface: testing a key, connecting, generating and
 * pricing. The connections are AnthropicClient objects built from the context's options, the
 * endpoint's base URL and a key. The test uses one and drops it, while keyConnection and
 * connectSnapshot share theirs with whoever holds it next. Generation is passed on to
 * ClaudeGeneration with the settings it was given.
 */
#include "llm/backend_claude.h"

#include "llm/anthropic_client.h"
#include "llm/generation_claude.h"
#include "llm/llm_settings_store.h"

namespace {

class ClaudeBackend final : public ProviderBackend
{
public:
    ClaudeBackend()
        : ProviderBackend(LLMProvider::claude)
    {
    }

    // The arguments are taken by value because the coroutine still needs them after it has been
    // suspended.
    QCoro::Task<ConnectionTestResult> test(BackendContext context, std::optional<QString> apiKey,
        std::optional<QString> model, std::optional<QString>) const override
    {
        // Catches a missing key as well as a blank one, so there is a value to dereference below.
        if (ProviderBackends::isBlank(apiKey))
            co_return ConnectionTestResult::refused(QStringLiteral("Claude API key is required"));
        AnthropicClient client(context.options(context.endpoints.baseUrl(provider()), *apiKey));
        const Json reply = co_await client.createMessage(
            ProviderBackends::chatProbe(ProviderBackends::testModelOr(row(), model)), context.probeTimeout);
        // A reply without content blocks counts as an empty answer, not as an error; a request
        // that fails leaves as an exception, since nothing is caught here.
        const auto content = reply.find("content");
        if (content == reply.end() || !content->is_array() || content->empty())
            co_return ConnectionTestResult::emptyAnswer();
        // The models reported come from the provider's own row; the server is not asked for a
        // list.
        co_return ConnectionTestResult::answered(row().fixedModels);
    }

    QCoro::Task<> connect(LLM1Link *link, ProviderLogin login) const override
    {
        return connectWithKey(link, std::move(login));
    }

    // The last argument is ignored: the address comes from the context's endpoints, not from the
    // caller.
    std::shared_ptr<ProviderClient> keyConnection(
        LLM1Link &link, const QString &apiKey, const QString &) const override
    {
        link.settings().reloadCommonSettings(false);
        const BackendContext context = link.context();
        return std::make_shared<AnthropicClient>(
            context.options(context.endpoints.baseUrl(provider()), apiKey));
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        // The key is settled before hold is called, so an exception from requireKey leaves the
        // snapshot without a new connection.
        snapshot.hold(provider(),
            std::make_shared<AnthropicClient>(context.options(
                context.endpoints.baseUrl(provider()), requireKey(config.apiKey, held.apiKey))));
    }

    // The OverloadRetry goes unused here, whereas the Gemini backend passes it on.
    QCoro::Task<LLMResponse> generate(const OverloadRetry *, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        return ClaudeGeneration::_generateWithClaude(
            std::move(settings), std::move(messages), std::move(options));
    }

    std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &) const override
    {
        // Built at the first call and shared by later ones; the language lets only one thread
        // build it. The base URL plays no part in the price.
        static const ProviderBackends::PriceTable table {
            { QStringLiteral("claude-3-5-sonnet-20241022"), { 3.0, 15.0, 200000 } },
            { QStringLiteral("claude-3-5-haiku-20241022"), { 0.8, 4.0, 200000 } },
            { QStringLiteral("claude-3-opus-20240229"), { 15.0, 75.0, 200000 } },
            { QStringLiteral("claude-3-sonnet-20240229"), { 3.0, 15.0, 200000 } },
            { QStringLiteral("claude-3-haiku-20240307"), { 0.25, 1.25, 200000 } },
            { QStringLiteral("claude-opus-4"), { 15.0, 75.0, 200000 } },
            { QStringLiteral("claude-sonnet-4"), { 3.0, 15.0, 200000 } },
            { QStringLiteral("claude-haiku-4"), { 0.8, 4.0, 200000 } },
        };
        return ProviderBackends::priceIn(table, model);
    }
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &claude()
{
    // One instance serves the whole program, so the methods are const and must keep nothing
    // between calls.
    static const ClaudeBackend backend;
    return backend;
}

} // namespace ProviderBackends
