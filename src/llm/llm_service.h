#pragma once

#include "llm/llm_connections.h"
#include "llm/llm_generation.h"
#include "llm/llm_provider.h"
#include "llm/llm_service_error.h"
#include "llm/llm_settings_store.h"
#include "llm/model_settings.h"
#include "records/chat_message.h"
#include "records/llm_records.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

// The one service through which the application reaches language models.
// It owns three parts and wires them: the settings store (LLM 1, LLM 2, the
// switch between them and the stored settings), the connections of LLM 1
// (connecting, model lists, the connection test) and generation (one request
// per provider kind on a snapshot of a configuration). Emits changed() after
// every change of its state.
class LLMService : public QObject
{
    Q_OBJECT
public:
    static const QStringList &fixedModels(LLMProvider provider)
    {
        return LLMConnections::fixedModels(provider);
    }

    explicit LLMService(QObject *parent = nullptr);
    ~LLMService() override;

    // Injection points: provider addresses, the retry policy of every
    // connection built here, and the 10 s limit of test and probe requests.
    void setEndpoints(LLMEndpoints endpoints) { m_connections.setEndpoints(std::move(endpoints)); }
    const LLMEndpoints &endpoints() const { return m_connections.endpoints(); }
    void setRetryPolicy(RetryPolicy policy) { m_connections.setRetryPolicy(policy); }
    // The whole-request deadline of generation requests (10 minutes).
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_connections.setRequestTimeout(timeout); }
    // The size cap of one generation reply (64 MiB).
    void setMaxReplyBytes(qint64 bytes) { m_connections.setMaxReplyBytes(bytes); }
    void setProbeTimeout(std::chrono::milliseconds timeout) { m_connections.setProbeTimeout(timeout); }
    // Waits between overload retries of a request; a timer on the event loop
    // when unset.
    void setOverloadWait(LLMGeneration::Wait wait) { m_generation.setOverloadWait(std::move(wait)); }

    // ---- The active configuration (LLM 2 while switched on and configured)
    bool activeIsLlm2() const { return m_settings.activeIsLlm2(); }
    LLMProvider currentProvider() const { return m_settings.active().provider; }
    QString currentModel() const { return m_settings.active().model; }
    double temperature() const { return m_settings.active().temperature; }
    int maxTokens() const { return m_settings.active().maxTokens; }
    // The tool-output limit of the active configuration.
    int activeMaxToolOutputChars() const { return m_settings.active().maxToolOutputChars; }
    bool hideThinkBlocks() const { return m_settings.active().hideThinkBlocks; }
    bool useSimplifiedPrompts() const { return m_settings.active().useSimplifiedPrompts; }
    bool useNativeToolCall() const { return m_settings.active().useNativeToolCall; }
    // Whether the active configuration's model is taken to read pictures
    // (the user turns it off for one known not to).
    bool isMultiModal() const { return m_settings.active().isMultiModal; }
    int tokenWarningThreshold() const { return m_settings.active().tokenWarningThreshold; }
    bool enableToolParameterAutoRecovery() const
    {
        return m_settings.active().enableToolParameterAutoRecovery;
    }

    bool isConfigured() const { return m_settings.isConfigured(); }
    bool isLlm2Configured() const { return m_settings.isLlm2Configured(); }
    std::optional<Llm2Config> llm2Config() const { return m_settings.llm2Config(); }
    bool isLlm1SmallOrLocal() const { return m_settings.isLlm1SmallOrLocal(); }
    bool enable2ndStageToolFiltering() const { return m_settings.enable2ndStageToolFiltering(); }

    // Each configuration as held now, whatever is active: LLM 1 with the key
    // and address its provider connected with, LLM 2 whether complete or not.
    ModelSettings llm1Settings() const;
    const ModelSettings &llm2Settings() const { return m_settings.llm2(); }
    LLMProvider llm1Provider() const { return m_settings.llm1().provider; }
    QString llm1Model() const { return m_settings.llm1().model; }
    std::optional<bool> storedEnable2ndStageToolFiltering() const
    {
        return m_settings.storedEnable2ndStageToolFiltering();
    }
    LLMSlot toolFilteringLlmSource() const { return m_settings.toolFilteringLlmSource(); }
    bool lockedForWorkflowTest() const { return m_settings.lockedForWorkflowTest(); }

    // The key and address LLM 1 last connected to a provider with (none
    // before; an address only for the local-model and compatible servers).
    std::optional<QString> llm1ApiKey(LLMProvider provider) const { return m_settings.llm1ApiKey(provider); }
    std::optional<QString> llm1Url(LLMProvider provider) const { return m_settings.llm1Url(provider); }

    // ---- Key resolution (LLM 2 when llm2 is true)
    QCoro::Task<std::optional<QString>> getModelForProvider(LLMProvider provider, bool llm2);
    QCoro::Task<std::optional<QString>> getApiKeyForProvider(LLMProvider provider, bool llm2);
    QCoro::Task<std::optional<QString>> getUrlForProvider(LLMProvider provider, bool llm2);

    QCoro::Task<> saveModelForProvider(LLMProvider provider, QString model, bool llm2);
    QCoro::Task<> saveApiKeyForProvider(LLMProvider provider, QString key, bool llm2);
    QCoro::Task<> saveUrlForProvider(LLMProvider provider, QString url, bool llm2);

    // ---- Setters of LLM 1 and shared settings: field first, then the store.
    // A parameter by its row, taking from's value; each named setter is one.
    QCoro::Task<> setParameter(ModelParameterRow row, ModelParameters from);
    template <typename T> QCoro::Task<> setParameter(T ModelParameters::*member, T value)
    {
        m_settings.setParameter(member, value);
        return finished();
    }
    QCoro::Task<> setTemperature(double value) { return setParameter(&ModelParameters::temperature, value); }
    QCoro::Task<> setMaxTokens(int value) { return setParameter(&ModelParameters::maxTokens, value); }
    QCoro::Task<> setMaxToolOutputChars(int value)
    {
        return setParameter(&ModelParameters::maxToolOutputChars, value);
    }
    QCoro::Task<> setHideThinkBlocks(bool value)
    {
        return setParameter(&ModelParameters::hideThinkBlocks, value);
    }
    QCoro::Task<> setUseSimplifiedPrompts(bool value)
    {
        return setParameter(&ModelParameters::useSimplifiedPrompts, value);
    }
    QCoro::Task<> setIsMultiModal(bool value) { return setParameter(&ModelParameters::isMultiModal, value); }
    QCoro::Task<> setEnableThinking(bool value)
    {
        return setParameter(&ModelParameters::enableThinking, value);
    }
    QCoro::Task<> setUseSafeToolCall(bool value)
    {
        return setParameter(&ModelParameters::useSafeToolCall, value);
    }
    QCoro::Task<> setEnableToolParameterAutoRecovery(bool value)
    {
        return setParameter(&ModelParameters::enableToolParameterAutoRecovery, value);
    }
    QCoro::Task<> setTokenWarningThreshold(int value)
    {
        return setParameter(&ModelParameters::tokenWarningThreshold, value);
    }
    QCoro::Task<> setUseNativeToolCall(bool value)
    {
        return setParameter(&ModelParameters::useNativeToolCall, value);
    }
    QCoro::Task<> setEnable2ndStageToolFiltering(bool value);
    QCoro::Task<> setToolFilteringLlmSource(LLMSlot value);
    QCoro::Task<> saveAdvancedParams(std::optional<int> topK, std::optional<double> topP,
        std::optional<int> seed, std::optional<double> repeatPenalty);

    // ---- LLM 2
    QCoro::Task<> loadLlm2Config();
    QCoro::Task<> saveLlm2Config(Llm2Config config);
    QCoro::Task<> clearLlm2Config();

    // ---- Switches
    void setActiveIsLlm2(bool on) { m_settings.setActiveIsLlm2(on); }
    void setLockedForWorkflowTest(bool locked) { m_settings.setLockedForWorkflowTest(locked); }

    // ---- Connections (LLM 1)
    QCoro::Task<> loadSavedProviderAndModel();
    // Back to what the user stored: nothing kept of a connection made for
    // this run only (an account's key and model, a workflow's model), the
    // workflow test's lock off, and LLM 1 connected as saved (not at all when
    // nothing is). Never throws.
    QCoro::Task<> restoreStoredConfiguration();
    // Connects LLM 1 to the provider, through its backend: the one connect
    // of every provider. Throws with an explaining message when it fails.
    QCoro::Task<> connectProvider(LLMProvider provider, ProviderLogin login);
    // The named connects with their defaults; each is connectProvider.
    QCoro::Task<> initializeGemini(QString apiKey, QString model = QStringLiteral("gemini-2.5-flash"),
        bool persist = true, bool skipModelValidation = false)
    {
        return connectProvider(LLMProvider::gemini,
            login(std::move(apiKey), {}, std::move(model), persist, !skipModelValidation));
    }
    QCoro::Task<> initializeOpenAI(QString apiKey, QString model, bool persist = true)
    {
        return connectProvider(LLMProvider::openai, login(std::move(apiKey), {}, std::move(model), persist));
    }
    QCoro::Task<> initializeClaude(QString apiKey, QString model, bool persist = true)
    {
        return connectProvider(LLMProvider::claude, login(std::move(apiKey), {}, std::move(model), persist));
    }
    QCoro::Task<> initializeMistral(QString apiKey, QString model, bool persist = true)
    {
        return connectProvider(LLMProvider::mistral, login(std::move(apiKey), {}, std::move(model), persist));
    }
    QCoro::Task<> initializeOllama(std::optional<QString> apiKey = {}, QString baseUrl = {},
        QString model = QStringLiteral("llama3.1:latest"), bool persist = true)
    {
        return connectProvider(
            LLMProvider::ollama, login(std::move(apiKey), std::move(baseUrl), std::move(model), persist));
    }
    QCoro::Task<> initializeOpenAICompatible(
        std::optional<QString> apiKey, QString baseUrl, QString model, bool persist = true)
    {
        return connectProvider(LLMProvider::openaiCompatible,
            login(std::move(apiKey), std::move(baseUrl), std::move(model), persist));
    }
    QCoro::Task<QStringList> getAvailableModelsForProvider(
        LLMProvider provider, ModelListOptions options = {});
    QCoro::Task<ConnectionTestResult> testConfiguration(LLMProvider provider,
        std::optional<QString> apiKey = {}, std::optional<QString> model = {},
        std::optional<QString> url = {});

    void dispose();

    // ---- Connections (absent until connected)
    using Connections = LLMConnections::Clients;
    const Connections &connections() const { return m_connections.clients(); }
    // Puts a prepared connection in place of the compatible server's (a
    // transport of one's own, for benchmarks).
    void setCompatibleClient(std::shared_ptr<OpenAIClient> client)
    {
        m_connections.setCompatibleClient(std::move(client));
    }

    // ---- Generation: one model request for a conversation.
    // Defined outside the class so that they can serve as default arguments.
    using GenerationOptions = LLMGenerationOptions;
    using GenerationSettings = LLMGenerationSettings;

    QCoro::Task<LLMResponse> generateChatCompletion(
        QList<ChatMessage> messages, GenerationOptions options = {});
    QCoro::Task<LLMResponse> generateChatCompletionWithLlm2(
        QList<ChatMessage> messages, GenerationOptions options = {});
    // The answer text, or none when the request failed. LLM 2 answers only
    // when it is configured; LLM 1 otherwise.
    QCoro::Task<std::optional<QString>> generateFastCompletion(QString prompt, LLMSlot configuration);

    // The snapshot of LLM 1's fields, or of LLM 2 (LLM 1 when LLM 2 is incomplete).
    // llm2GenerationSettings() builds fresh connections for LLM 2 and throws
    // LLMServiceError when a required key or URL is missing.
    GenerationSettings llm1GenerationSettings() const { return m_connections.llm1GenerationSettings(); }
    GenerationSettings llm2GenerationSettings() const { return m_connections.llm2GenerationSettings(); }

Q_SIGNALS:
    void changed();

private:
    // The task of a setter: the store's setters finish at once.
    static QCoro::Task<> finished();
    static ProviderLogin login(
        std::optional<QString> apiKey, QString url, QString model, bool persist, bool checkModel = true)
    {
        ProviderLogin l;
        l.model = std::move(model);
        l.apiKey = std::move(apiKey);
        l.url = std::move(url);
        l.persist = persist;
        l.checkModel = checkModel;
        return l;
    }

    LLMSettingsStore m_settings;
    LLMConnections m_connections { m_settings };
    LLMGeneration m_generation;
};
