#pragma once

#include "llm/llm_generation.h"
#include "llm/llm_provider.h"
#include "llm/local_servers.h"
#include "llm/model_pricing.h"
#include "llm/provider_client.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class LLMConnections;

// Public addresses of the providers; tests point them at loopback.
struct LLMEndpoints {
    QString geminiBaseUrl = LLMProviders::defaultUrl(LLMProvider::gemini);
    QString openAIBaseUrl = LLMProviders::defaultUrl(LLMProvider::openai);
    QString mistralBaseUrl = LLMProviders::defaultUrl(LLMProvider::mistral);
    QString anthropicBaseUrl = LLMProviders::defaultUrl(LLMProvider::claude);
    // The local-model server: with "/api" when connecting, without when testing.
    QString ollamaDefaultBaseUrl = LLMProviders::defaultUrl(LLMProvider::ollama);
    QString ollamaTestBaseUrl = LocalServers::ollamaServerUrl.toString();
    QString geminiUsagePage = QStringLiteral("https://aistudio.google.com/usage?tab=rate-limit");
};

// What testConfiguration found: "success", "message", "models" (on success)
// and "error" (when the test failed with an error).
struct ConnectionTestResult {
    bool success = false;
    QString message;
    std::optional<QStringList> models;
    std::optional<QString> error;

    static ConnectionTestResult refused(const QString &message);
    // A short request answered: the provider's fixed models.
    static ConnectionTestResult answered(QStringList models);
    static ConnectionTestResult emptyAnswer();
    // A server listed its models.
    static ConnectionTestResult listed(QStringList models);
};

// What LLM 1 connects to a provider with.
struct ProviderLogin {
    QString model;
    // None or empty where the provider needs no key.
    std::optional<QString> apiKey;
    // The address of a server the user names; empty for the provider's default.
    QString url;
    // Store the selection, key and address for the next start.
    bool persist = true;
    // Ask the model once before taking it, where the provider does.
    bool checkModel = true;
};

// What the connections lend a backend to build its connections with: the
// addresses, the retry policy, deadline and size cap, the probe limit.
struct BackendContext {
    const LLMEndpoints &endpoints;
    std::function<ProviderClientOptions(const QString &baseUrl, const QString &apiKey)> options;
    std::chrono::milliseconds probeTimeout;
};

// One provider's wire behind one face: its connection test, model list,
// LLM 1 restore at start, LLM 2 connection, generation and built-in prices.
// The table's row names its backend; this base is the backend of none.
class ProviderBackend
{
public:
    explicit ProviderBackend(LLMProvider provider)
        : m_provider(provider)
    {
    }
    virtual ~ProviderBackend() = default;
    ProviderBackend(const ProviderBackend &) = delete;
    ProviderBackend &operator=(const ProviderBackend &) = delete;

    LLMProvider provider() const { return m_provider; }
    const LLMProviderInfo &row() const { return LLMProviders::info(m_provider); }

    // A short request to the provider, or its server's model list; throws
    // on a failed request.
    virtual QCoro::Task<ConnectionTestResult> test(BackendContext context, std::optional<QString> apiKey,
        std::optional<QString> model, std::optional<QString> url) const;
    // The models offered: the row's fixed list, unless a server lists them
    // (at url, with apiKey when given).
    virtual QCoro::Task<QStringList> listModels(
        BackendContext context, std::optional<QString> apiKey, std::optional<QString> url) const;
    // Connects LLM 1; throws when the connect fails.
    virtual QCoro::Task<> connect(LLMConnections *connections, ProviderLogin login) const;
    // Connects LLM 1 again at start with what was stored; nothing when a
    // value it needs is missing.
    virtual QCoro::Task<> restore(LLMConnections *connections, std::optional<QString> model,
        std::optional<QString> apiKey, std::optional<QString> url) const;
    // Puts a fresh connection of LLM 2 into its snapshot, its own key and
    // address first, else those LLM 1 held; throws LLMServiceError when one
    // it needs is missing.
    virtual void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const;
    // One model request on the snapshot's connection.
    virtual QCoro::Task<LLMResponse> generate(LLMGeneration *generation, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const;
    // The built-in price of exactly this model name, served at baseUrl.
    virtual std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &baseUrl) const;

protected:
    // The value when given and not blank, else the held one; trimmed, or
    // LLMServiceError naming the provider of LLM 2.
    QString requireKey(const std::optional<QString> &given, const std::optional<QString> &held) const;
    QString requireUrl(const std::optional<QString> &given, const std::optional<QString> &held) const;

private:
    LLMProvider m_provider;
};

namespace ProviderBackends {

bool isBlank(const std::optional<QString> &value);
// The secondary value when it is given, else the primary one.
std::optional<QString> either(const std::optional<QString> &secondary, const std::optional<QString> &primary);
// The key a compatible server is sent when none is given.
QString keyOrNotNeeded(const std::optional<QString> &key);
// The chat request of a connection test: "Hello", five tokens at most.
Json chatProbe(const QString &model);
// The model asked for when given, else the row's test model.
QString testModelOr(const LLMProviderInfo &row, const std::optional<QString> &model);

// A provider's built-in prices by exact model name.
using PriceTable = QHash<QString, ModelPricing>;
std::optional<ModelPricing> priceIn(const PriceTable &table, const QString &model);

// The backend of no provider: refuses the test, lists nothing, connects nothing.
const ProviderBackend &none();

} // namespace ProviderBackends
