#pragma once

#include "llm/generation_request.h"
#include "llm/llm_provider.h"
#include "llm/openai_client.h"
#include "llm/provider_backend.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class LLMSettingsStore;

// Optional overrides of the model-list operation.
struct ModelListOptions {
    // The key and address of the server that lists the models.
    std::optional<QString> apiKey;
    std::optional<QString> baseUrl;
    // False: the values above are all there is; an empty one is not filled
    // from the stored connection settings.
    bool useStoredSettings = true;

    // The key and address of one server-listed provider; empty texts stay unset.
    static ModelListOptions forServer(
        const QString &apiKey, const QString &baseUrl, bool useStoredSettings = true)
    {
        ModelListOptions o;
        const auto given = [](const QString &text) {
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        o.apiKey = given(apiKey);
        o.baseUrl = given(baseUrl);
        o.useStoredSettings = useStoredSettings;
        return o;
    }
};

// The provider connections of LLM 1, held by provider, and the one entry
// that connects a provider (through its backend, which stores the LLM 1
// selection and older keys through the settings store); the start-up
// restore, model lists, the connection test, and the per-request snapshot
// that a generation runs with. Emits changed() where a connect or one of its
// stores changed what observers see.
class LLMConnections : public QObject, public LLM1Link
{
    Q_OBJECT
public:
    using Clients = ProviderConnections;

    static const QStringList &fixedModels(LLMProvider provider);

    explicit LLMConnections(LLMSettingsStore &settings, QObject *parent = nullptr);

    // Injection points: provider addresses, the retry policy of every
    // connection built here, and the 10 s limit of test and probe requests.
    void setEndpoints(LLMEndpoints endpoints) { m_endpoints = std::move(endpoints); }
    const LLMEndpoints &endpoints() const { return m_endpoints; }
    void setRetryPolicy(RetryPolicy policy) { m_retryPolicy = policy; }
    // The whole-request deadline of generation requests (10 minutes).
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    // The size cap of one generation reply (64 MiB).
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }
    void setProbeTimeout(std::chrono::milliseconds timeout) { m_probeTimeout = timeout; }

    QCoro::Task<> loadSavedProviderAndModel();
    // Connects LLM 1 to the provider, through its backend.
    QCoro::Task<> connectProvider(LLMProvider provider, ProviderLogin login);

    QCoro::Task<QStringList> getAvailableModelsForProvider(LLMProvider provider, ModelListOptions options);
    QCoro::Task<ConnectionTestResult> testConfiguration(LLMProvider provider, std::optional<QString> apiKey,
        std::optional<QString> model, std::optional<QString> url);

    const Clients &clients() const { return m_clients; }
    // Puts a prepared connection in place of the compatible server's (a
    // transport of one's own, for benchmarks).
    void setCompatibleClient(std::shared_ptr<OpenAIClient> client)
    {
        m_clients.hold(LLMProvider::openaiCompatible, std::move(client));
    }
    // Closes every connection held.
    void close();
    // Forgets LLM 1's connections, its selection and the keys and addresses
    // they were made with, in memory only: what is stored stays. Requests
    // under way keep the connections they run on.
    void forgetLlm1();

    // The snapshot of LLM 1's fields, or of LLM 2 (LLM 1 when LLM 2 is incomplete).
    // llm2GenerationSettings() builds fresh connections for LLM 2 and throws
    // LLMServiceError when a required key or URL is missing.
    LLMGenerationSettings llm1GenerationSettings() const;
    LLMGenerationSettings llm2GenerationSettings() const;

    // ---- LLM1Link: what a backend connects LLM 1 through.
    LLMSettingsStore &settings() override { return m_settings; }
    BackendContext context() const override;
    void hold(LLMProvider provider, std::shared_ptr<ProviderClient> client) override
    {
        m_clients.hold(provider, std::move(client));
    }
    void notify() override { Q_EMIT changed(); }
    QObject *lifetime() override { return this; }

Q_SIGNALS:
    void changed();

private:
    // The options of every connection built here: this address and key, the
    // retry policy, deadline and size cap.
    ProviderClientOptions clientOptions(const QString &baseUrl, const QString &apiKey) const;

    LLMSettingsStore &m_settings;
    LLMEndpoints m_endpoints;
    RetryPolicy m_retryPolicy;
    std::chrono::milliseconds m_requestTimeout = ProviderClientOptions().requestTimeout;
    qint64 m_maxReplyBytes = ProviderClientOptions().maxReplyBytes;
    std::chrono::milliseconds m_probeTimeout { 10000 };
    Clients m_clients;
};
