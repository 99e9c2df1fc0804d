#pragma once

#include "llm/generation_request.h"
#include "llm/llm_provider.h"
#include "llm/model_price.h"
#include "llm/overload_retry.h"
#include "llm/provider_client.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class LLMSettingsStore;

// The addresses of one provider.
struct ProviderEndpoint {
    // Where its connections go: the public API, or the local server's usual address.
    QString baseUrl;
    // Where a connection test goes when no address is given; baseUrl when empty.
    QString testUrl;
    // The page about its rate limits; empty for none.
    QString usagePage;
};

// The addresses of every provider, by provider, as their rows give them;
// tests point them at loopback.
struct LLMEndpoints {
    LLMEndpoints();
    const ProviderEndpoint &of(LLMProvider provider) const;
    ProviderEndpoint &of(LLMProvider provider) { return byProvider[provider]; }
    QString baseUrl(LLMProvider provider) const { return of(provider).baseUrl; }

    std::map<LLMProvider, ProviderEndpoint> byProvider;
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
    QString model {};
    // None or empty where the provider needs no key.
    std::optional<QString> apiKey {};
    // The address of a server the user names; empty for the provider's default.
    QString url {};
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

// What a backend connects LLM 1 through: the settings store, the connection
// held per provider, and the steps every connect shares. The connections of
// LLM 1 are the one link.
class LLM1Link
{
public:
    virtual ~LLM1Link() = default;
    virtual LLMSettingsStore &settings() = 0;
    virtual BackendContext context() const = 0;
    // Holds client as LLM 1's connection of the provider.
    virtual void hold(LLMProvider provider, std::shared_ptr<ProviderClient> client) = 0;
    // Tells observers that LLM 1 changed.
    virtual void notify() = 0;
    // Gone with the link: a connect looks at it after each wait.
    virtual QObject *lifetime() = 0;

    // Stores the provider and model of LLM 1 ("llm_provider", "llm_model");
    // a failure is logged, not handed on.
    QCoro::Task<> _saveProviderAndModel(LLMProvider provider, QString model);
    // Writes one older key (removes it when value is none), logs a failure
    // as "Failed to save <what>: ", and tells observers.
    QCoro::Task<> saveOlderKey(QString key, std::optional<QString> value, QString what);
    // The generation limits of LLM 1, logged as a connect took them over.
    void logLoadedSettings();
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
    // Connects LLM 1: holds the connection, makes provider and model its
    // selection, stores them unless told not to, and tells observers; throws
    // when the connect fails.
    virtual QCoro::Task<> connect(LLM1Link *link, ProviderLogin login) const;
    // Connects LLM 1 again at start with what was stored; nothing when a
    // value it needs is missing (here: the key or the model).
    virtual QCoro::Task<> restore(LLM1Link *link, std::optional<QString> model, std::optional<QString> apiKey,
        std::optional<QString> url) const;
    // Puts a fresh connection of LLM 2 into its snapshot, its own key and
    // address first, else those LLM 1 held; throws LLMServiceError when one
    // it needs is missing.
    virtual void connectSnapshot(const BackendContext &context, LLMGenerationSettings &snapshot,
        const Llm2Config &config, const HeldConnection &held) const;
    // One model request on the snapshot's connection.
    virtual QCoro::Task<LLMResponse> generate(const OverloadRetry *retry, LLMGenerationSettings settings,
        QList<ChatMessage> messages, LLMGenerationOptions options) const;
    // The built-in price of exactly this model name, served at baseUrl.
    virtual std::optional<ModelPricing> builtInPrice(
        const QString &model, const std::optional<QString> &baseUrl) const;

protected:
    // The connect of a provider reached with a key alone: the key recorded
    // first, then keyConnection, the selection, and with persist the stores
    // (the older key through saveOlderApiKey); a failure puts the earlier
    // selection back.
    QCoro::Task<> connectWithKey(LLM1Link *link, ProviderLogin login) const;
    // Takes over the settings a connect takes and builds LLM 1's connection.
    virtual std::shared_ptr<ProviderClient> keyConnection(
        LLM1Link &link, const QString &apiKey, const QString &model) const;
    // Stores the key under its older name; a plain write.
    virtual QCoro::Task<> saveOlderApiKey(LLM1Link *link, QString apiKey) const;

    // The value when given and not blank, else the held one; trimmed, or
    // LLMServiceError naming the provider of LLM 2.
    QString requireKey(const std::optional<QString> &given, const std::optional<QString> &held) const;
    QString requireUrl(const std::optional<QString> &given, const std::optional<QString> &held) const;

private:
    LLMProvider m_provider;
};

namespace ProviderBackends {

bool isBlank(const std::optional<QString> &value);
// The value unless it is empty.
std::optional<QString> nonEmpty(const std::optional<QString> &value);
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
