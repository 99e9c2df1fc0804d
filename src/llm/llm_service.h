#pragma once

#include "llm/anthropic_client.h"
#include "llm/gemini_client.h"
#include "llm/llm_provider.h"
#include "llm/model_settings.h"
#include "llm/ollama_client.h"
#include "llm/openai_client.h"
#include "records/chat_message.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"
#include "llm/local_servers.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QCoro/QCoroTask>

// Public addresses of the providers; tests point them at loopback.
struct LLMEndpoints {
    QString geminiBaseUrl = QStringLiteral("https://generativelanguage.googleapis.com");
    QString openAIBaseUrl = QStringLiteral("https://api.openai.com/v1");
    QString mistralBaseUrl = QStringLiteral("https://api.mistral.ai/v1");
    QString anthropicBaseUrl = QStringLiteral("https://api.anthropic.com");
    // The local-model server: with "/api" when connecting, without when testing.
    QString ollamaDefaultBaseUrl = LocalServers::ollamaUrl.toString();
    QString ollamaTestBaseUrl = QStringLiteral("http://localhost:11434");
    QString geminiUsagePage = QStringLiteral("https://aistudio.google.com/usage?tab=rate-limit");
};

// A failure of a settings, connect or generation operation, worded for the
// user. A failed generation also tells, apart from its text, the provider it
// went to, the provider's error code and how many times it was sent again, so
// that callers decide by these and not by searching the text.
class LLMServiceError : public std::runtime_error
{
public:
    explicit LLMServiceError(const QString &message, int retries = 0)
        : std::runtime_error(message.toStdString())
        , m_retries(retries)
    {
    }
    // The message, with the code and retries of the failure it wraps (a
    // ProviderError or another LLMServiceError).
    LLMServiceError(const QString &message, const std::exception_ptr &cause, int moreRetries = 0);
    QString message() const { return QString::fromUtf8(what()); }
    QString code() const { return m_code; }
    int retries() const { return m_retries; }
    LLMProvider provider() const { return m_provider; }
    void setProvider(LLMProvider provider) { m_provider = provider; }

    // The retries a failure reports (none for other failures).
    static int retriesOf(const std::exception_ptr &failure);

private:
    QString m_code;
    int m_retries = 0;
    LLMProvider m_provider = LLMProvider::none;
};

// What testConfiguration found: "success", "message", "models" (on success)
// and "error" (when the test failed with an error).
struct ConnectionTestResult {
    bool success = false;
    QString message;
    std::optional<QStringList> models;
    std::optional<QString> error;
};

// Optional overrides of the model-list operation.
struct ModelListOptions {
    std::optional<QString> ollamaApiKey;
    std::optional<QString> ollamaBaseUrl;
    std::optional<QString> openAICompatibleApiKey;
    std::optional<QString> openAICompatibleUrl;
    // False: the values above are all there is; an empty one is not filled
    // from the stored connection settings.
    bool useStoredSettings = true;

    // The key and address of one server-listed provider (Ollama, or an
    // OpenAI-compatible server for any other); empty texts stay unset.
    static ModelListOptions forServer(
        LLMProvider provider, const QString &apiKey, const QString &baseUrl, bool useStoredSettings = true)
    {
        ModelListOptions o;
        const auto given = [](const QString &text) {
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        if (provider == LLMProvider::ollama) {
            o.ollamaApiKey = given(apiKey);
            o.ollamaBaseUrl = given(baseUrl);
        } else {
            o.openAICompatibleApiKey = given(apiKey);
            o.openAICompatibleUrl = given(baseUrl);
        }
        o.useStoredSettings = useStoredSettings;
        return o;
    }
};

// ---- Generation: one model request for a conversation.
struct LLMGenerationOptions {
    std::optional<QList<MCPTool>> availableTools;
    bool forceNoToolCalls = false;
    std::optional<int> maxTokens;
    // Each non-empty piece of streamed answer text, in order; its presence
    // selects streaming where the provider path streams.
    std::function<void(const QString &)> onStreamChunk;
    std::optional<double> temperature;
};

// What one request runs with: a copy of LLM 1's fields, or of the LLM 2
// configuration, taken when the request starts. Provider paths read only
// this, so an LLM 2 request never changes what a running LLM 1 request sees.
// The connections are shared: a connection rebuilt during a request stays
// alive until that request is done.
struct LLMGenerationSettings : ModelSettings {
    // The model a compatible server or Mistral is asked for; `model` when unset.
    std::optional<QString> openAICompatibleModel;

    // The provider's connection (absent when not connected).
    std::shared_ptr<GeminiClient> geminiClient;
    std::shared_ptr<OpenAIClient> openAIClient;
    std::shared_ptr<AnthropicClient> claudeClient;
    std::shared_ptr<OllamaClient> ollamaClient;
    std::shared_ptr<OpenAIClient> compatibleClient;
};

// The one service through which the application reaches language models:
// the two model configurations (LLM 1 and LLM 2) with their stored settings,
// the provider connections of LLM 1, model lists and the connection test.
// Emits changed() after every change of its state.
class LLMService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *GeminiKeyPrefix = "AIza";
    static const QStringList &fixedModels(LLMProvider provider);

    explicit LLMService(QObject *parent = nullptr);
    ~LLMService() override;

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

    // ---- The active configuration (LLM 2 while switched on and configured)
    bool activeIsLlm2() const;
    LLMProvider currentProvider() const;
    QString currentModel() const;
    double temperature() const;
    int maxTokens() const;
    // The tool-output limit of the active configuration.
    int activeMaxToolOutputChars() const;
    bool hideThinkBlocks() const;
    bool useSimplifiedPrompts() const;
    bool useNativeToolCall() const;
    int tokenWarningThreshold() const;
    bool enableToolParameterAutoRecovery() const;

    bool isConfigured() const;
    bool isLlm2Configured() const;
    std::optional<Llm2Config> llm2Config() const;
    bool isLlm1SmallOrLocal() const;
    bool enable2ndStageToolFiltering() const;

    // Each configuration as held now, whatever is active: LLM 1 with the key
    // and address its provider connected with, LLM 2 whether complete or not.
    ModelSettings llm1Settings() const;
    const ModelSettings &llm2Settings() const { return m_llm2; }
    LLMProvider llm1Provider() const { return m_llm1.provider; }
    QString llm1Model() const { return m_llm1.model; }
    std::optional<bool> storedEnable2ndStageToolFiltering() const { return _enable2ndStageToolFiltering; }
    QString toolFilteringLlmSource() const { return m_toolFilteringLlmSource; }
    bool lockedForWorkflowTest() const { return m_lockedForWorkflowTest; }

    // The key and address LLM 1 last connected to a provider with (none
    // before; an address only for the local-model and compatible servers).
    std::optional<QString> llm1ApiKey(LLMProvider provider) const;
    std::optional<QString> llm1Url(LLMProvider provider) const;

    // ---- Key resolution (LLM 2 when llm2 is true)
    QCoro::Task<std::optional<QString>> getModelForProvider(LLMProvider provider, bool llm2);
    QCoro::Task<std::optional<QString>> getApiKeyForProvider(LLMProvider provider, bool llm2);
    QCoro::Task<std::optional<QString>> getUrlForProvider(LLMProvider provider, bool llm2);

    QCoro::Task<> saveModelForProvider(LLMProvider provider, QString model, bool llm2);
    QCoro::Task<> saveApiKeyForProvider(LLMProvider provider, QString key, bool llm2);
    QCoro::Task<> saveUrlForProvider(LLMProvider provider, QString url, bool llm2);

    // ---- LLM 1 selection and the older keys; each catches its own failure.
    QCoro::Task<> _saveProviderAndModel(LLMProvider provider, QString model);
    QCoro::Task<> _saveApiKey(QString key);
    QCoro::Task<> _saveMistralApiKey(QString key);
    QCoro::Task<> _saveOllamaUrl(QString url);
    QCoro::Task<> _saveOllamaModel(QString model);
    QCoro::Task<> _saveOllamaApiKey(std::optional<QString> key);
    QCoro::Task<> _saveOpenAICompatibleApiKey(std::optional<QString> key);

    // ---- Setters of LLM 1 and shared settings: field first, then the store.
    QCoro::Task<> setTemperature(double value);
    QCoro::Task<> setMaxTokens(int value);
    QCoro::Task<> setMaxToolOutputChars(int value);
    QCoro::Task<> setHideThinkBlocks(bool value);
    QCoro::Task<> setUseSimplifiedPrompts(bool value);
    QCoro::Task<> setIsMultiModal(bool value);
    QCoro::Task<> setEnableThinking(bool value);
    QCoro::Task<> setUseSafeToolCall(bool value);
    QCoro::Task<> setEnableToolParameterAutoRecovery(bool value);
    QCoro::Task<> setTokenWarningThreshold(int value);
    QCoro::Task<> setUseNativeToolCall(bool value);
    QCoro::Task<> setEnable2ndStageToolFiltering(bool value);
    QCoro::Task<> setToolFilteringLlmSource(QString value);
    QCoro::Task<> saveAdvancedParams(std::optional<int> topK, std::optional<double> topP,
        std::optional<int> seed, std::optional<double> repeatPenalty);

    // ---- LLM 2
    QCoro::Task<> loadLlm2Config();
    QCoro::Task<> saveLlm2Config(Llm2Config config);
    QCoro::Task<> clearLlm2Config();

    // ---- Switches
    void setActiveIsLlm2(bool on);
    void setLockedForWorkflowTest(bool locked);

    // ---- Connections (LLM 1)
    QCoro::Task<> loadSavedProviderAndModel();
    QCoro::Task<> initializeGemini(QString apiKey, QString model = QStringLiteral("gemini-2.5-flash"),
        bool persist = true, bool skipModelValidation = false);
    QCoro::Task<> initializeOpenAI(QString apiKey, QString model, bool persist = true);
    QCoro::Task<> initializeClaude(QString apiKey, QString model, bool persist = true);
    QCoro::Task<> initializeMistral(QString apiKey, QString model, bool persist = true);
    QCoro::Task<> initializeOpenAICompatible(
        std::optional<QString> apiKey, QString baseUrl, QString model, bool persist = true);
    // An empty baseUrl means the local machine's default server.
    QCoro::Task<> initializeOllama(QString baseUrl = {}, QString model = QStringLiteral("llama3.1:latest"),
        std::optional<QString> apiKey = std::nullopt, bool persist = true);

    QCoro::Task<QStringList> getAvailableModelsForProvider(
        LLMProvider provider, ModelListOptions options = {});
    QCoro::Task<ConnectionTestResult> testConfiguration(LLMProvider provider,
        std::optional<QString> apiKey = {}, std::optional<QString> model = {},
        std::optional<QString> url = {});

    void dispose();

    // The key names pass through here; one place to map them.
    static QString _getKey(const QString &key) { return key; }

    // ---- Connections (absent until connected)
    // Shared with the requests that run on them, so a reconnect during a
    // request does not pull the connection from under it.
    struct Connections {
        std::shared_ptr<GeminiClient> geminiClient;
        std::shared_ptr<OllamaClient> ollamaClient;
        std::shared_ptr<OpenAIClient> openAIClient;
        std::shared_ptr<AnthropicClient> claudeClient;
        // Shared by compatible servers and Mistral: whichever connected last.
        std::shared_ptr<OpenAIClient> compatibleClient;
    };
    const Connections &connections() const { return m_clients; }
    // Puts a prepared connection in place of the compatible server's (a
    // transport of one's own, for benchmarks).
    void setCompatibleClient(std::shared_ptr<OpenAIClient> client)
    {
        m_clients.compatibleClient = std::move(client);
    }

    // Builders of throw-away and kept connections, with this service's
    // addresses and retry policy.
    std::unique_ptr<GeminiClient> makeGeminiClient(const QString &apiKey) const;
    std::unique_ptr<OpenAIClient> makeOpenAIProtocolClient(
        const QString &baseUrl, const QString &apiKey) const;
    std::unique_ptr<AnthropicClient> makeAnthropicClient(const QString &apiKey) const;
    std::unique_ptr<OllamaClient> makeOllamaClient(
        const QString &baseUrl, const std::optional<QString> &apiKey) const;

    // ---- Generation: one model request for a conversation.
    // Defined outside the class so that they can serve as default arguments.
    using GenerationOptions = LLMGenerationOptions;
    using GenerationSettings = LLMGenerationSettings;

    QCoro::Task<LLMResponse> generateChatCompletion(
        QList<ChatMessage> messages, GenerationOptions options = {});
    QCoro::Task<LLMResponse> generateChatCompletionWithLlm2(
        QList<ChatMessage> messages, GenerationOptions options = {});
    // The answer text, or none when the request failed. configuration: "llm1" or "llm2".
    QCoro::Task<std::optional<QString>> generateFastCompletion(QString prompt, QString configuration);

    // The snapshot of LLM 1's fields, or of LLM 2 (LLM 1 when LLM 2 is incomplete).
    // llm2GenerationSettings() builds fresh connections for LLM 2 and throws
    // LLMServiceError when a required key or URL is missing.
    GenerationSettings llm1GenerationSettings() const;
    GenerationSettings llm2GenerationSettings() const;

    // Waits between overload retries of a request (injectable for tests); a
    // timer on the event loop when unset.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;

    // Runs request up to five times while it fails with an overload or rate
    // limit, waiting 3, 6, 9 and 12 s; other failures pass at once.
    template <typename F> std::invoke_result_t<F> _generateWithRetry(F request)
    {
        int retried = 0;
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr failure;
            try {
                co_return co_await request();
            } catch (...) {
                failure = std::current_exception();
            }
            retried += LLMServiceError::retriesOf(failure);
            co_await _waitBeforeOverloadRetry(failure, attempt, retried);
            ++retried;
        }
    }
    static constexpr int OverloadAttempts = 5;

Q_SIGNALS:
    void changed();

private:
    // LLM 2 while it is switched on and complete, else LLM 1.
    const ModelSettings &active() const;
    // Rethrows failure unless it is an overload and attempts remain; else waits.
    QCoro::Task<> _waitBeforeOverloadRetry(std::exception_ptr failure, int attempt, int retried);
    QCoro::Task<LLMResponse> _generate(
        GenerationSettings settings, QList<ChatMessage> messages, GenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithGemini(
        GenerationSettings settings, QList<ChatMessage> messages, GenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithOpenAI(
        GenerationSettings settings, QList<ChatMessage> messages, GenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithClaude(
        GenerationSettings settings, QList<ChatMessage> messages, GenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithOllama(
        GenerationSettings settings, QList<ChatMessage> messages, GenerationOptions options);
    QCoro::Task<LLMResponse> _generateWithOpenAICompatible(
        GenerationSettings settings, QList<ChatMessage> messages, GenerationOptions options);

    // Store access: keys ending in "_api_key" live in the secure store.
    QCoro::Task<std::optional<QString>> readText(QString key);
    QCoro::Task<> writeText(QString key, QString value);
    QCoro::Task<> removeKey(QString key);
    static QString perProviderKey(LLMProvider provider, bool llm2, const char *suffix);
    void notify();
    // Keeps and stores one setting and tells observers; nothing when it
    // already held the value.
    template <typename Field, typename Value>
    void storeSetting(Field &field, const Value &value, const char *key);

    // Re-reads LLM 1 settings that are present in the store.
    void reloadCommonSettings(bool withPromptFlags);
    void logLoadedSettings();
    QCoro::Task<QString> probeGemini(QString apiKey, QString model);
    void connectGemini(const QString &apiKey, const QString &model, bool persist);
    QCoro::Task<ConnectionTestResult> runConnectionTest(LLMProvider provider, std::optional<QString> apiKey,
        std::optional<QString> model, std::optional<QString> url);

    LLMEndpoints m_endpoints;
    RetryPolicy m_retryPolicy;
    std::chrono::milliseconds m_requestTimeout = ProviderClientOptions().requestTimeout;
    qint64 m_maxReplyBytes = ProviderClientOptions().maxReplyBytes;
    std::chrono::milliseconds m_probeTimeout { 10000 };

    // LLM 1 keeps its keys and addresses per provider (m_keys); the key and
    // address of m_llm1 stay unset.
    ModelSettings m_llm1;
    ModelSettings m_llm2;
    Connections m_clients;
    // What the last connection of each provider used (LLM 1).
    struct ProviderKeys {
        std::optional<QString> geminiApiKey;
        std::optional<QString> openAIApiKey;
        std::optional<QString> claudeApiKey;
        std::optional<QString> mistralApiKey;
        std::optional<QString> ollamaBaseUrl;
        std::optional<QString> ollamaApiKey;
        std::optional<QString> openAICompatibleUrl;
        std::optional<QString> openAICompatibleApiKey;
        std::optional<QString> openAICompatibleModel;
    };
    ProviderKeys m_keys;
    QString m_toolFilteringLlmSource = QStringLiteral("llm1");
    bool m_lockedForWorkflowTest = false;
    std::optional<bool> _enable2ndStageToolFiltering;
    bool _activeIsLlm2 = false;
};
