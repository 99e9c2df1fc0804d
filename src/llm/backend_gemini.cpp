#include "llm/backend_gemini.h"

#include "llm/gemini_client.h"
#include "llm/llm_connections.h"

namespace {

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
        GeminiClient client(context.options(context.endpoints.geminiBaseUrl, *apiKey));
        const Json reply = co_await client.generateContent(ProviderBackends::testModelOr(row(), model),
            ProviderBackends::geminiHello(QStringLiteral("Hello")), context.probeTimeout);
        if (GeminiClient::responseText(reply).isEmpty())
            co_return ConnectionTestResult::emptyAnswer();
        co_return ConnectionTestResult::answered(row().fixedModels);
    }

    QCoro::Task<> connect(LLMConnections *connections, ProviderLogin login) const override
    {
        co_await connections->initializeGemini(
            login.apiKey.value_or(QString()), login.model, login.persist, !login.checkModel);
    }

    QCoro::Task<> restore(LLMConnections *connections, std::optional<QString> model,
        std::optional<QString> apiKey, std::optional<QString>) const override
    {
        if (apiKey && model)
            co_await connections->initializeGemini(*apiKey, *model, true, false);
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        snapshot.geminiClient = std::make_shared<GeminiClient>(
            context.options(context.endpoints.geminiBaseUrl, requireKey(config.apiKey, held.apiKey)));
    }

    QCoro::Task<LLMResponse> generate(LLMGeneration *generation, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        return generation->_generateWithGemini(std::move(settings), std::move(messages), std::move(options));
    }

    std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &) const override
    {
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
};

} // namespace

namespace ProviderBackends {

const ProviderBackend &gemini()
{
    static const GeminiBackend backend;
    return backend;
}

Json geminiHello(const QString &text)
{
    return Json { { "contents",
        Json::array({ Json { { "role", "user" },
            { "parts", Json::array({ Json { { "text", text.toStdString() } } }) } } }) } };
}

} // namespace ProviderBackends
