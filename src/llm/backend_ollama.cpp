#include "llm/backend_ollama.h"

#include "llm/llm_connections.h"
#include "llm/ollama_client.h"
#include "core/logger.h"

namespace {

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
        const QString baseUrl = url ? *url : context.endpoints.ollamaTestBaseUrl;
        OllamaClient client(context.options(baseUrl, apiKey.value_or(QString())));
        co_return ConnectionTestResult::listed(co_await client.listModels(context.probeTimeout));
    }

    QCoro::Task<QStringList> listModels(
        BackendContext context, std::optional<QString> apiKey, std::optional<QString> url) const override
    {
        if (!url || url->isEmpty())
            co_return QStringList();
        OllamaClient client(context.options(*url, apiKey.value_or(QString())));
        try {
            // As long as the connection test of the same server waits, not
            // the deadline of a whole answer.
            co_return co_await client.listModels(context.probeTimeout);
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Failed to get Ollama models: ") + failureText(e));
            throw;
        }
    }

    QCoro::Task<> connect(LLMConnections *connections, ProviderLogin login) const override
    {
        co_await connections->initializeOllama(login.url, login.model, login.apiKey, login.persist);
    }

    QCoro::Task<> restore(LLMConnections *connections, std::optional<QString> model,
        std::optional<QString> apiKey, std::optional<QString> url) const override
    {
        if (model)
            co_await connections->initializeOllama(
                url.value_or(connections->endpoints().ollamaDefaultBaseUrl), *model, apiKey, true);
    }

    void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const override
    {
        const QString baseUrl = requireUrl(config.url, held.url);
        const std::optional<QString> key = ProviderBackends::either(config.apiKey, held.apiKey);
        snapshot.ollamaClient = std::make_shared<OllamaClient>(
            context.options(baseUrl, ProviderBackends::isBlank(key) ? QString() : *key));
    }

    QCoro::Task<LLMResponse> generate(LLMGeneration *generation, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const override
    {
        return generation->_generateWithOllama(std::move(settings), std::move(messages), std::move(options));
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
