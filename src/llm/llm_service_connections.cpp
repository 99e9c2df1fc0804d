// LLMService: provider connections, the start-up restore, model lists and the
// connection test.
#include "llm/llm_service.h"

#include "llm/llm_service_shared.h"
#include "core/logger.h"
#include "core/task_start.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QPointer>

namespace {

PreferencesStore &prefs() { return Platform::preferences(); }

// Blank covers three inputs alike: no value, an empty string and one of spaces only. The value
// test comes first because the arrow on an empty optional is undefined.
bool isBlank(const std::optional<QString> &value) { return !value || value->trimmed().isEmpty(); }

// Builds the smallest body generateContent is sent here. For "Hi" it is
// {"contents":[{"role":"user","parts":[{"text":"Hi"}]}]}; the explicit Json::array calls keep the
// one-element lists arrays.
Json userHello(const QString &text)
{
    return Json { { "contents",
        Json::array({ Json { { "role", "user" },
            { "parts", Json::array({ Json { { "text", text.toStdString() } } }) } } }) } };
}

// Tried from left to right by initializeGemini, and the first model that answers with text wins,
// so the order is the order of preference.
const char *const kGeminiFallbacks[] = { "gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-1.5-flash" };

} // namespace

// ---------------------------------------------------------------------------
// Connection builders

std::unique_ptr<GeminiClient> LLMService::makeGeminiClient(const QString &apiKey) const
{
    // The address, retry policy and limits are read from the members at this call. Changing them
    // later reaches only clients built afterwards, so the setters have to run before a connect to
    // affect it.
    ProviderClientOptions options;
    options.baseUrl = m_endpoints.geminiBaseUrl;
    options.apiKey = apiKey;
    options.retry = m_retryPolicy;
    options.requestTimeout = m_requestTimeout;
    options.maxReplyBytes = m_maxReplyBytes;
    return std::make_unique<GeminiClient>(std::move(options));
}

// Serves OpenAI, Mistral and the compatible servers, which is why the address is a parameter here
// and not taken from m_endpoints. A server without a key needs its placeholder from the caller;
// this method passes on what it gets.
std::unique_ptr<OpenAIClient> LLMService::makeOpenAIProtocolClient(
    const QString &baseUrl, const QString &apiKey) const
{
    ProviderClientOptions options;
    options.baseUrl = baseUrl;
    options.apiKey = apiKey;
    options.retry = m_retryPolicy;
    options.requestTimeout = m_requestTimeout;
    options.maxReplyBytes = m_maxReplyBytes;
    return std::make_unique<OpenAIClient>(std::move(options));
}

std::unique_ptr<AnthropicClient> LLMService::makeAnthropicClient(const QString &apiKey) const
{
    ProviderClientOptions options;
    options.baseUrl = m_endpoints.anthropicBaseUrl;
    options.apiKey = apiKey;
    options.retry = m_retryPolicy;
    options.requestTimeout = m_requestTimeout;
    options.maxReplyBytes = m_maxReplyBytes;
    return std::make_unique<AnthropicClient>(std::move(options));
}

std::unique_ptr<OllamaClient> LLMService::makeOllamaClient(
    const QString &baseUrl, const std::optional<QString> &apiKey) const
{
    ProviderClientOptions options;
    options.baseUrl = baseUrl;
    // A missing key and an empty one become the same thing here: an empty apiKey in the options.
    options.apiKey = apiKey.value_or(QString());
    options.retry = m_retryPolicy;
    options.requestTimeout = m_requestTimeout;
    options.maxReplyBytes = m_maxReplyBytes;
    return std::make_unique<OllamaClient>(std::move(options));
}

// ---------------------------------------------------------------------------
// Settings taken over at connect and restore

void LLMService::reloadCommonSettings(bool withPromptFlags)
{
    // Each read passes the field's present value as its fall-back, so a setting that was never
    // stored leaves the field alone. With a temperature of 0.7 in memory and nothing stored, it
    // stays 0.7.
    const PreferencesStore &p = prefs();
    const auto key = [](const char *k) { return _getKey(QString::fromLatin1(k)); };
    m_llm1.temperature = p.real(key("llm_temperature"), m_llm1.temperature);
    m_llm1.maxTokens = p.integer(key("llm_max_tokens"), m_llm1.maxTokens);
    m_llm1.maxToolOutputChars = p.integer(key("llm_max_tool_output_chars"), m_llm1.maxToolOutputChars);
    // The OpenAI and Claude connects pass false and keep the two prompt flags as they are in
    // memory; the other connects and the start-up restore pass true.
    if (!withPromptFlags)
        return;
    m_llm1.hideThinkBlocks = p.boolean(key("llm_hide_think_blocks"), m_llm1.hideThinkBlocks);
    m_llm1.useSimplifiedPrompts = p.boolean(key("llm_use_simplified_prompts"), m_llm1.useSimplifiedPrompts);
}

void LLMService::logLoadedSettings()
{
    appLogger().info(QStringLiteral("Loaded LLM settings - temperature: %1, max tokens: %2")
                         .arg(m_llm1.temperature)
                         .arg(m_llm1.maxTokens));
}

// ---------------------------------------------------------------------------
// Start-up restore

QCoro::Task<> LLMService::loadSavedProviderAndModel()
{
    // Deleting the service while this coroutine is suspended leaves `this` dangling, while the
    // QPointer turns null. It lives in the coroutine frame, so it can still be tested after an
    // await, before members are touched again.
    QPointer<LLMService> self(this);
    try {
        const PreferencesStore &p = prefs();
        const auto has = [&p](const char *key) { return p.contains(_getKey(QString::fromLatin1(key))); };
        const auto key = [](const char *k) { return _getKey(QString::fromLatin1(k)); };
        // The settings are loaded before any connect and without an await in between, so they are
        // in place even when no provider is stored or the connect below fails.
        reloadCommonSettings(true);
        m_llm1.tokenWarningThreshold
            = p.integer(key("llm_token_warning_threshold"), m_llm1.tokenWarningThreshold);
        m_llm1.isMultiModal = p.boolean(key("llm_is_multi_modal"), m_llm1.isMultiModal);
        m_llm1.enableThinking = p.boolean(key("llm_enable_thinking"), m_llm1.enableThinking);
        m_llm1.useSafeToolCall = p.boolean(key("llm_use_safe_tool_call"), m_llm1.useSafeToolCall);
        // Guarded: its fall-back is on, not the current value.
        if (has("llm_enable_tool_param_recovery"))
            m_llm1.enableToolParameterAutoRecovery = p.boolean(key("llm_enable_tool_param_recovery"), true);

        // Three states are kept: stored on, stored off and never stored. The plain fall-back of a
        // boolean read would lose the third, so the presence of the key is checked first.
        _enable2ndStageToolFiltering = has("llm_enable_2nd_stage_tool_filtering")
            ? std::optional<bool>(p.boolean(key("llm_enable_2nd_stage_tool_filtering"), true))
            : std::nullopt;
        m_toolFilteringLlmSource = p.string(key("llm_tool_filtering_source"), QStringLiteral("llm1"));
        // The fall-back is true, not the current value: with nothing stored, a flag switched off
        // in memory goes back on.
        m_llm1.useNativeToolCall = p.boolean(key("use_native_tool_call"), true);
        // These four are optional parameters and take whatever the read gives, replacing the value
        // in memory without regard to what it was.
        m_llm1.topK = LlmServiceShared::readOptionalInt(QStringLiteral("llm_top_k"));
        m_llm1.topP = LlmServiceShared::readOptionalReal(QStringLiteral("llm_top_p"));
        m_llm1.seed = LlmServiceShared::readOptionalInt(QStringLiteral("llm_seed"));
        m_llm1.repeatPenalty = LlmServiceShared::readOptionalReal(QStringLiteral("llm_repeat_penalty"));

        const auto providerName = co_await readText(QStringLiteral("llm_provider"));
        const LLMProvider provider = providerName ? LLMProviders::fromName(*providerName) : LLMProvider::none;
        // No stored provider name means LLMProvider::none, and LLM 1 then stays unconnected while
        // its settings above are still loaded. The pointer is tested first because the read before
        // it may have suspended.
        if (self && provider != LLMProvider::none) {
            // The false argument selects LLM 1's entries; LLM 2 has its own and is loaded at the
            // end of this method.
            const auto model = co_await getModelForProvider(provider, false);
            const auto apiKey = co_await getApiKeyForProvider(provider, false);
            const auto url = co_await getUrlForProvider(provider, false);
            if (!self)
                co_return;
            // Each case connects only when the values it cannot do without are there; otherwise it
            // leaves LLM 1 unconnected without an error. The calls leave persist at its default of
            // true, so a restore also writes the values back.
            switch (provider) {
            case LLMProvider::gemini:
                // This runs the whole Gemini connect, probe request included. Start-up can
                // therefore end on a fall-back model, which is then stored in place of the saved
                // one.
                if (apiKey && model)
                    co_await initializeGemini(*apiKey, *model);
                break;
            case LLMProvider::ollama:
                // Only the model is required: a missing address becomes the default one, and the
                // key may be absent.
                if (model)
                    co_await initializeOllama(url.value_or(m_endpoints.ollamaDefaultBaseUrl), *model, apiKey);
                break;
            case LLMProvider::openai:
                if (apiKey && model)
                    co_await initializeOpenAI(*apiKey, *model);
                break;
            case LLMProvider::claude:
                if (apiKey && model)
                    co_await initializeClaude(*apiKey, *model);
                break;
            case LLMProvider::mistral:
                if (apiKey && model)
                    co_await initializeMistral(*apiKey, *model);
                break;
            case LLMProvider::openaiCompatible:
                // The address is required because a compatible server has no default one; the key
                // is optional and handed on as it is.
                if (url && model)
                    co_await initializeOpenAICompatible(apiKey, *url, *model);
                break;
            case LLMProvider::none:
                break;
            }
        }
    } catch (const std::exception &e) {
        // A failed restore is reported and goes no further, so the caller sees a normal return
        // with LLM 1 not connected.
        consoleLine(QStringLiteral("Failed to load saved provider and model: ") + failureText(e));
    }
    // LLM 2 stands on its own: a failed LLM 1 connect must not keep it away.
    if (!self)
        co_return;
    // A failure to load LLM 2 is dropped without a message; start-up goes on with LLM 1 alone.
    try {
        co_await loadLlm2Config();
    } catch (const std::exception &) {
    }
}

// ---------------------------------------------------------------------------
// Connecting

QCoro::Task<> LLMService::initializeOpenAI(QString apiKey, QString model, bool persist)
{
    QPointer<LLMService> self(this);
    // Taken before anything changes, so that the catch block can put the provider and model back
    // if a save fails.
    const LLMProvider previousProvider = m_llm1.provider;
    const QString previousModel = m_llm1.model;
    try {
        m_keys.openAIApiKey = apiKey;
        reloadCommonSettings(false);
        logLoadedSettings();
        // Building the client sends no request that is awaited here, so a wrong key does not fail
        // the connect; it shows at the first real request.
        m_clients.openAIClient = makeOpenAIProtocolClient(m_endpoints.openAIBaseUrl, apiKey);
        // The new provider and model are visible from here on, while the saves below are still
        // being awaited; changed() follows only after them. Code that reads the fields in between
        // already sees the new choice.
        m_llm1.provider = LLMProvider::openai;
        m_llm1.model = model;
        // With persist false the connection holds for this run only: nothing is written, and the
        // next start restores what was stored before.
        if (persist) {
            co_await writeText(QStringLiteral("openai_api_key"), apiKey);
            if (!self)
                co_return;
            // Started and not awaited, so the connect does not wait for this write. The saves
            // around it are awaited, and an exception from one of them leads to the catch block.
            startTask(_saveProviderAndModel(LLMProvider::openai, model), "Saving the provider and model");
            co_await saveApiKeyForProvider(LLMProvider::openai, apiKey, false);
            if (!self)
                co_return;
            co_await saveModelForProvider(LLMProvider::openai, model, false);
            if (!self)
                co_return;
        }
        // Reached only when the awaited saves went through or none were asked for, so listeners
        // are not told of a connection that is about to be rolled back.
        appLogger().debug(QStringLiteral("OpenAI initialized successfully with model: ") + model);
        notify();
    } catch (const std::exception &e) {
        // The roll-back writes members, so it needs the service to be alive. The log line and the
        // rethrow below use no member and run either way.
        if (self) {
            m_llm1.provider = previousProvider;
            m_llm1.model = previousModel;
        }
        appLogger().error(QStringLiteral("Failed to initialize OpenAI: ") + failureText(e));
        // A bare throw passes on the original exception with its type and text, so the caller can
        // show the same reason that was logged.
        throw;
    }
}

// Follows the same steps as initializeOpenAI: fields and client first, then the awaited saves with
// a test of self after each, then the notification. Only a failure puts the former provider and
// model back; the key and client are not part of that.
QCoro::Task<> LLMService::initializeClaude(QString apiKey, QString model, bool persist)
{
    QPointer<LLMService> self(this);
    const LLMProvider previousProvider = m_llm1.provider;
    const QString previousModel = m_llm1.model;
    try {
        m_keys.claudeApiKey = apiKey;
        reloadCommonSettings(false);
        m_clients.claudeClient = makeAnthropicClient(apiKey);
        m_llm1.provider = LLMProvider::claude;
        m_llm1.model = model;
        if (persist) {
            // The key is written twice, here under its general name and below under the
            // per-provider one that the start-up restore asks for through getApiKeyForProvider.
            co_await writeText(QStringLiteral("claude_api_key"), apiKey);
            if (!self)
                co_return;
            startTask(_saveProviderAndModel(LLMProvider::claude, model), "Saving the provider and model");
            co_await saveApiKeyForProvider(LLMProvider::claude, apiKey, false);
            if (!self)
                co_return;
            co_await saveModelForProvider(LLMProvider::claude, model, false);
            if (!self)
                co_return;
        }
        appLogger().debug(QStringLiteral("Claude initialized successfully with model: ") + model);
        notify();
    } catch (const std::exception &e) {
        if (self) {
            m_llm1.provider = previousProvider;
            m_llm1.model = previousModel;
        }
        appLogger().error(QStringLiteral("Failed to initialize Claude: ") + failureText(e));
        throw;
    }
}

QCoro::Task<> LLMService::initializeMistral(QString apiKey, QString model, bool persist)
{
    QPointer<LLMService> self(this);
    const LLMProvider previousProvider = m_llm1.provider;
    const QString previousModel = m_llm1.model;
    try {
        m_keys.mistralApiKey = apiKey;
        // The shared compatible connection reads this model first.
        m_keys.openAICompatibleModel = model;
        reloadCommonSettings(true);
        // Mistral speaks the OpenAI protocol and uses the same client slot as the compatible
        // provider. Connecting either one replaces the other's client, so the slot belongs to
        // whichever connected last.
        m_clients.compatibleClient = makeOpenAIProtocolClient(m_endpoints.mistralBaseUrl, apiKey);
        m_llm1.provider = LLMProvider::mistral;
        m_llm1.model = model;
        if (persist) {
            co_await _saveMistralApiKey(apiKey);
            if (!self)
                co_return;
            startTask(_saveProviderAndModel(LLMProvider::mistral, model), "Saving the provider and model");
            co_await saveApiKeyForProvider(LLMProvider::mistral, apiKey, false);
            if (!self)
                co_return;
            co_await saveModelForProvider(LLMProvider::mistral, model, false);
            if (!self)
                co_return;
        }
        appLogger().debug(QStringLiteral("Mistral initialized successfully with model: ") + model);
        notify();
    } catch (const std::exception &e) {
        if (self) {
            m_llm1.provider = previousProvider;
            m_llm1.model = previousModel;
        }
        appLogger().error(QStringLiteral("Failed to initialize Mistral: ") + failureText(e));
        throw;
    }
}

QCoro::Task<> LLMService::initializeOpenAICompatible(
    std::optional<QString> apiKey, QString baseUrl, QString model, bool persist)
{
    QPointer<LLMService> self(this);
    const LLMProvider previousProvider = m_llm1.provider;
    const QString previousModel = m_llm1.model;
    try {
        // The key is remembered as given, absent or empty included. The placeholder made below
        // goes only into the client and is never stored.
        m_keys.openAICompatibleApiKey = apiKey;
        m_keys.openAICompatibleUrl = baseUrl;
        m_keys.openAICompatibleModel = model;
        reloadCommonSettings(true);
        logLoadedSettings();
        // A missing key and an empty one both become "not-needed", so the client always has a
        // non-empty key even for a server that asks for none.
        const QString key = apiKey && !apiKey->isEmpty() ? *apiKey : QStringLiteral("not-needed");
        m_clients.compatibleClient = makeOpenAIProtocolClient(baseUrl, key);
        m_llm1.provider = LLMProvider::openaiCompatible;
        m_llm1.model = model;
        if (persist) {
            co_await writeText(QStringLiteral("openai_compatible_url"), baseUrl);
            if (!self)
                co_return;
            co_await writeText(QStringLiteral("openai_compatible_model"), model);
            if (!self)
                co_return;
            startTask(_saveOpenAICompatibleApiKey(apiKey), "Saving the OpenAI-compatible key");
            startTask(
                _saveProviderAndModel(LLMProvider::openaiCompatible, model), "Saving the provider and model");
            // The per-provider entries are written besides the general ones above, because the
            // restore looks the address, key and model up by provider.
            co_await saveUrlForProvider(LLMProvider::openaiCompatible, baseUrl, false);
            if (!self)
                co_return;
            // Without a key, an older per-provider key must not come back at the next start.
            if (apiKey) {
                co_await saveApiKeyForProvider(LLMProvider::openaiCompatible, *apiKey, false);
                if (!self)
                    co_return;
            } else {
                co_await removeKey(perProviderKey(LLMProvider::openaiCompatible, false, "_api_key"));
                if (!self)
                    co_return;
            }
            co_await saveModelForProvider(LLMProvider::openaiCompatible, model, false);
            if (!self)
                co_return;
        }
        // The address goes through Http::redactUrl before it is logged, since a user's URL may
        // carry credentials. Keep the raw baseUrl out of log text.
        appLogger().debug(QStringLiteral("OpenAI-compatible provider initialized with model: ") + model
            + QStringLiteral(" at ") + Http::redactUrl(QUrl(baseUrl)));
        notify();
    } catch (const std::exception &e) {
        if (self) {
            m_llm1.provider = previousProvider;
            m_llm1.model = previousModel;
        }
        appLogger().error(
            QStringLiteral("Failed to initialize OpenAI-compatible provider: ") + failureText(e));
        throw;
    }
}

QCoro::Task<> LLMService::initializeOllama(
    QString baseUrl, QString model, std::optional<QString> apiKey, bool persist)
{
    // No former provider and model are kept here, unlike in the other connects: the two fields
    // change only after the single await, so a failure before that has nothing to put back.
    QPointer<LLMService> self(this);
    try {
        // An empty address means the default one. The replacement comes first so that the field,
        // the client and the stored entries all get the same address.
        if (baseUrl.isEmpty())
            baseUrl = m_endpoints.ollamaDefaultBaseUrl;
        m_keys.ollamaBaseUrl = baseUrl;
        m_keys.ollamaApiKey = apiKey;
        m_clients.ollamaClient = makeOllamaClient(baseUrl, apiKey);
        // The local shared pointer keeps the client alive across the await below, even if another
        // connect replaces m_clients.ollamaClient or the service is deleted meanwhile.
        const std::shared_ptr<OllamaClient> client = m_clients.ollamaClient;
        reloadCommonSettings(true);
        // Read once more because reloadCommonSettings does not cover it. With nothing stored the
        // flag becomes true, whatever it was before.
        m_llm1.useNativeToolCall = prefs().boolean(_getKey(QStringLiteral("use_native_tool_call")), true);
        try {
            // An unreachable server does not stop the connect: it may come up later.
            const QStringList names = co_await client->listModels();
            appLogger().info(QStringLiteral("Available Ollama models: ") + names.join(QStringLiteral(", ")));
        } catch (const std::exception &e) {
            appLogger().warning(
                QStringLiteral("Could not list Ollama models (server may be remote or unavailable): ")
                + failureText(e));
        }
        // Placed after the inner try block so that it covers both ways out of the await, a list
        // received and a failure logged.
        if (!self)
            co_return;
        // The model is taken as asked and is not looked up in the listed names, which serve the
        // log only. A model not yet present on the server can therefore be chosen.
        m_llm1.provider = LLMProvider::ollama;
        m_llm1.model = model;
        // None of these writes is awaited, so the connect can return before they are done. Code
        // that needs the stored values right after it cannot rely on them yet.
        if (persist) {
            startTask(_saveOllamaUrl(baseUrl), "Saving the Ollama address");
            startTask(_saveOllamaApiKey(apiKey), "Saving the Ollama key");
            startTask(_saveOllamaModel(model), "Saving the Ollama model");
            startTask(_saveProviderAndModel(LLMProvider::ollama, model), "Saving the provider and model");
            // saveUrlForProvider takes its string by value, so the started task owns its copy and
            // does not depend on this coroutine's frame, which may be gone before it ends.
            startTask(saveUrlForProvider(LLMProvider::ollama, baseUrl, false), "Saving the provider address");
            if (apiKey)
                startTask(
                    saveApiKeyForProvider(LLMProvider::ollama, *apiKey, false), "Saving the provider key");
            else
                startTask(removeKey(perProviderKey(LLMProvider::ollama, false, "_api_key")),
                    "Removing the provider key");
            startTask(saveModelForProvider(LLMProvider::ollama, model, false), "Saving the provider model");
        }
        appLogger().debug(QStringLiteral("Ollama initialized with model: ") + model);
        notify();
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Failed to initialize Ollama: ") + failureText(e));
        throw;
    }
}

// Sends one short request with a client of its own and returns the text of the answer. A failed
// request throws, while an empty string means the model replied without text; initializeGemini
// treats the two differently. The parameters are values because the coroutine can outlive its
// caller's arguments.
QCoro::Task<QString> LLMService::probeGemini(QString apiKey, QString model)
{
    // The temporary client lives until the end of this full expression, so it stays alive while
    // the await is suspended. m_probeTimeout is passed so that a probe does not wait for the much
    // longer limit of generation requests.
    const Json reply = co_await makeGeminiClient(apiKey)->generateContent(
        model, userHello(QStringLiteral("Hi")), m_probeTimeout);
    co_return GeminiClient::responseText(reply);
}

// The only place that makes Gemini the current provider. It is called once a model is settled, so
// until then the provider, model and client stay as they were. It does not emit changed(); each
// caller does that afterwards. It is no coroutine, so references are fine as parameters.
void LLMService::connectGemini(const QString &apiKey, const QString &model, bool persist)
{
    m_clients.geminiClient = makeGeminiClient(apiKey);
    m_llm1.provider = LLMProvider::gemini;
    m_llm1.model = model;
    if (persist) {
        startTask(_saveApiKey(apiKey), "Saving the Gemini key");
        startTask(_saveProviderAndModel(LLMProvider::gemini, model), "Saving the provider and model");
        // Written on every connect, not only after a fall-back: a per-provider
        // key left from an earlier connect would win over the new choice at
        // the next start.
        startTask(saveApiKeyForProvider(LLMProvider::gemini, apiKey, false), "Saving the provider key");
        startTask(saveModelForProvider(LLMProvider::gemini, model, false), "Saving the provider model");
    }
}

QCoro::Task<> LLMService::initializeGemini(
    QString apiKey, QString model, bool persist, bool skipModelValidation)
{
    QPointer<LLMService> self(this);
    try {
        m_keys.geminiApiKey = apiKey;
        reloadCommonSettings(true);
        // Trimming serves only this test; the key is used exactly as given. A key with a leading
        // space passes here but fails the prefix check that follows.
        if (apiKey.trimmed().isEmpty())
            throw LLMServiceError(QStringLiteral(
                "API key is empty. Please provide a valid Gemini API key from Google AI Studio."));
        if (!apiKey.startsWith(QLatin1String(GeminiKeyPrefix)))
            throw LLMServiceError(
                QStringLiteral("Invalid API key format. Gemini API keys should start with \"%1\".")
                    .arg(QLatin1String(GeminiKeyPrefix)));
        appLogger().info(QStringLiteral("API key format looks valid, starting model initialization..."));
        appLogger().info(QStringLiteral("Testing the API key with a short request..."));

        // Only the probe of the model is skipped. The two checks of the key above still apply, and
        // a wrong model name shows at the first real request.
        if (skipModelValidation) {
            appLogger().info(QStringLiteral("Skipping model validation, using custom model: ") + model);
            connectGemini(apiKey, model, persist);
            appLogger().debug(QStringLiteral("Gemini initialized with custom model: ") + model
                + QStringLiteral(" (validation skipped)"));
            notify();
            co_return;
        }

        appLogger().info(QStringLiteral("Testing API key with requested model: ") + model);
        QString answer;
        // This inner try covers the probe alone and turns its failure into a message for the user.
        // What it throws still reaches the outer catch, which logs it and passes it on.
        try {
            answer = co_await probeGemini(apiKey, model);
        } catch (const std::exception &e) {
            const QString failure = failureText(e);
            appLogger().error(
                QStringLiteral("✗ Requested model ") + model + QStringLiteral(" failed: ") + failure);
            // The cause is recognised by its text, and the order decides: key problems first, then
            // quota, then the general message. The comparison is case-sensitive, so a change in
            // the wording of failureText can move an error into the general branch.
            if (failure.contains(QLatin1String("API_KEY_INVALID"))
                || failure.contains(QLatin1String("PERMISSION_DENIED")))
                throw LLMServiceError(
                    QStringLiteral("Invalid API key. Please check your Gemini API key and try again."));
            if (failure.contains(QLatin1String("Quota exceeded"))
                || failure.contains(QLatin1String("rate limit")))
                throw LLMServiceError(
                    QStringLiteral(
                        "Rate limit exceeded. Free tier has 250 requests/minute.\n"
                        "If you have Google One AI Premium, make sure you're using the premium API key.\n"
                        "Monitor usage at: ")
                    + m_endpoints.geminiUsagePage);
            // The original failure is kept inside the message, because this branch takes
            // everything the two checks above did not recognise.
            throw LLMServiceError(QStringLiteral("Model \"") + model
                + QStringLiteral("\" validation failed.\nThe model may not exist yet or is not "
                                 "available with your API key.\nError: ")
                + failure
                + QStringLiteral("\n\nPlease try one of these models:\n• gemini-2.5-flash\n"
                                 "• gemini-2.5-pro\n• gemini-1.5-flash"));
        }
        if (!self)
            co_return;
        // Text in the answer is the proof that key and model work together; only then is the
        // connection put in place and, with persist, stored.
        if (!answer.isEmpty()) {
            appLogger().debug(QStringLiteral("✓ Model ") + model + QStringLiteral(" is working!"));
            connectGemini(apiKey, model, persist);
            appLogger().debug(QStringLiteral("Gemini initialized successfully with model: ") + model);
            notify();
            co_return;
        }

        // Reached only when the requested model replied without text. A probe that threw has
        // already left the method, so a wrong key or an exceeded quota does not set off more
        // requests.
        std::optional<QString> working;
        // The requested model is not left out: if it was gemini-2.5-flash and its answer was
        // empty, the first round asks it again.
        for (const char *candidate : kGeminiFallbacks) {
            const QString name = QString::fromLatin1(candidate);
            appLogger().info(QStringLiteral("Trying fallback model: ") + name);
            try {
                const QString text = co_await probeGemini(apiKey, name);
                if (!text.isEmpty()) {
                    appLogger().debug(
                        QStringLiteral("✓ Fallback model ") + name + QStringLiteral(" is working!"));
                    working = name;
                    break;
                }
                appLogger().warning(
                    QStringLiteral("Fallback model ") + name + QStringLiteral(" returned empty response"));
            } catch (const std::exception &e) {
                // Unlike a failure of the requested model, one here is only logged, and the loop
                // goes on to the next candidate.
                appLogger().error(QStringLiteral("✗ Fallback model ") + name + QStringLiteral(" failed: ")
                    + failureText(e));
            }
            if (!self)
                co_return;
        }
        // Every candidate has failed or answered with nothing. No connection was put in place, so
        // the former provider and model still stand.
        if (!working)
            throw LLMServiceError(
                QStringLiteral("No working Gemini model found. Please check your API key and try again."));
        // The model may differ from the one asked for. It becomes the current model and, with
        // persist, the stored one, so the next start begins with it.
        connectGemini(apiKey, *working, persist);
        appLogger().debug(QStringLiteral("Gemini initialized successfully with model: ") + *working);
        notify();
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Failed to initialize Gemini: ") + failureText(e));
        throw;
    }
}

// ---------------------------------------------------------------------------
// Model lists

QCoro::Task<QStringList> LLMService::getAvailableModelsForProvider(
    LLMProvider provider, ModelListOptions options)
{
    switch (provider) {
    case LLMProvider::gemini:
    case LLMProvider::openai:
    case LLMProvider::claude:
    case LLMProvider::mistral:
        // These providers answer from the built-in list: no request is sent and no key is needed,
        // so the list says nothing about what an account may use.
        co_return fixedModels(provider);
    case LLMProvider::ollama: {
        const bool stored = options.useStoredSettings;
        // The order is: a non-empty given value, then the connected one if useStoredSettings is
        // on, then none. An empty given address thus counts as not given, and with the option off
        // a saved address is left out even if there is one.
        const auto pick = [stored](const std::optional<QString> &given, const std::optional<QString> &field) {
            return given && !given->isEmpty() ? given : stored ? field : std::nullopt;
        };
        const auto baseUrl = pick(options.ollamaBaseUrl, m_keys.ollamaBaseUrl);
        const auto key = pick(options.ollamaApiKey, m_keys.ollamaApiKey);
        // Without an address there is nobody to ask, and the result is an empty list. A server
        // that was asked and failed throws instead, so callers can tell the two apart.
        if (!baseUrl || baseUrl->isEmpty())
            co_return QStringList();
        try {
            // The client is built for this one call and lives until the awaited list is there. The
            // connected client in m_clients is not touched, so any address can be queried.
            co_return co_await makeOllamaClient(*baseUrl, key)->listModels();
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Failed to get Ollama models: ") + failureText(e));
            throw;
        }
    }
    case LLMProvider::openaiCompatible: {
        const bool stored = options.useStoredSettings;
        const auto baseUrl = options.openAICompatibleUrl && !options.openAICompatibleUrl->isEmpty()
            ? options.openAICompatibleUrl
            : stored ? m_keys.openAICompatibleUrl
                     : std::nullopt;
        QString key = options.openAICompatibleApiKey.value_or(QString());
        // The connected key steps in only when none was given and stored settings are allowed; the
        // placeholder below comes last. An empty key field in a form therefore still uses the
        // remembered key when useStoredSettings is on.
        if (key.isEmpty() && stored)
            key = m_keys.openAICompatibleApiKey.value_or(QString());
        if (key.isEmpty())
            key = QStringLiteral("not-needed");
        if (!baseUrl || baseUrl->isEmpty())
            co_return QStringList();
        try {
            co_return co_await makeOpenAIProtocolClient(*baseUrl, key)->listModels();
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Failed to get OpenAI-compatible models: ") + failureText(e));
            throw;
        }
    }
    case LLMProvider::none:
        break;
    }
    co_return QStringList();
}

// ---------------------------------------------------------------------------
// Connection test

QCoro::Task<ConnectionTestResult> LLMService::testConfiguration(LLMProvider provider,
    std::optional<QString> apiKey, std::optional<QString> model, std::optional<QString> url)
{
    // The provider, model and redacted address are logged; that a key was passed is not mentioned.
    // Keep it that way when extending this line.
    appLogger().info(QStringLiteral("🧪 Testing connection for ") + LLMProviders::text(provider)
        + QStringLiteral(" with model: ") + model.value_or(QStringLiteral("none")) + QStringLiteral(", url: ")
        + (url ? Http::redactUrl(QUrl(*url)) : QStringLiteral("none")));
    try {
        // The await has to stand inside the try block: exceptions of the test surface here and
        // become a result, so that callers get an answer for a failed request too.
        co_return co_await runConnectionTest(provider, apiKey, model, url);
    } catch (const std::exception &e) {
        const QString failure = failureText(e);
        appLogger().error(QStringLiteral("testConfiguration failed: ") + failure);
        ConnectionTestResult result;
        // The message is meant for display and carries a prefix, while error holds the bare
        // failure text.
        result.message = QStringLiteral("Connection failed: ") + failure;
        result.error = failure;
        co_return result;
    }
}

// Tests the given values with clients made for this call and leaves the connected clients, the
// keys and the current model alone. Missing input and empty answers come back as results; failed
// requests throw and are turned into a result by testConfiguration.
QCoro::Task<ConnectionTestResult> LLMService::runConnectionTest(LLMProvider provider,
    std::optional<QString> apiKey, std::optional<QString> model, std::optional<QString> url)
{
    // Leaves success at its default and sends nothing; used where a required value is missing.
    const auto refused = [](const char *message) {
        ConnectionTestResult r;
        r.message = QString::fromLatin1(message);
        return r;
    };
    const auto succeeded = [](QStringList models) {
        ConnectionTestResult r;
        r.success = true;
        r.message = QStringLiteral("Connection successful!");
        r.models = std::move(models);
        return r;
    };
    const auto emptyAnswer = [] {
        ConnectionTestResult r;
        r.message = QStringLiteral("Empty response from model");
        return r;
    };
    // An empty list still counts as a success, since the server did answer; only the message
    // differs. Three models give "Connection successful! Loaded 3 model(s)."
    const auto listed = [](QStringList models) {
        ConnectionTestResult r;
        r.success = true;
        r.message = models.isEmpty()
            ? QStringLiteral("Connection successful, but no models found on server.")
            : QStringLiteral("Connection successful! Loaded %1 model(s).").arg(models.size());
        // The move has to come after the message, which still reads the size of the list.
        r.models = std::move(models);
        return r;
    };
    // Capturing the parameter by reference holds across awaits because it lives in this
    // coroutine's frame. An empty model name counts as none and gives the fall-back.
    const auto modelOr = [&model](const char *fallback) {
        return model && !model->isEmpty() ? *model : QString::fromLatin1(fallback);
    };
    // One body serves the OpenAI, Mistral and Claude tests, whose requests share these three
    // fields. With no model given, the OpenAI test sends "gpt-4o-mini" and one "Hello"; max_tokens
    // of 5 keeps the answer short.
    const auto chatProbe = [&](const char *fallbackModel) {
        return Json { { "model", modelOr(fallbackModel).toStdString() },
            { "messages", Json::array({ Json { { "role", "user" }, { "content", "Hello" } } }) },
            { "max_tokens", 5 } };
    };

    switch (provider) {
    case LLMProvider::none:
        co_return refused("No provider specified");
    case LLMProvider::gemini: {
        // The check must come before the key is dereferenced below, as an absent optional has no
        // value to read.
        if (isBlank(apiKey))
            co_return refused("Gemini API key is required");
        const Json reply = co_await makeGeminiClient(*apiKey)->generateContent(
            modelOr("gemini-2.5-flash"), userHello(QStringLiteral("Hello")), m_probeTimeout);
        if (GeminiClient::responseText(reply).isEmpty())
            co_return emptyAnswer();
        // The models reported are the built-in list, not something the server sent; the request
        // only proved that key and model work.
        co_return succeeded(fixedModels(provider));
    }
    case LLMProvider::openai:
    case LLMProvider::mistral: {
        // Both providers speak the same protocol, so one path serves them; the flag picks the
        // address, the fall-back model and the wording.
        const bool mistral = provider == LLMProvider::mistral;
        if (isBlank(apiKey))
            co_return refused(mistral ? "Mistral API key is required" : "OpenAI API key is required");
        auto client = makeOpenAIProtocolClient(
            mistral ? m_endpoints.mistralBaseUrl : m_endpoints.openAIBaseUrl, *apiKey);
        const Json reply = co_await client->createChatCompletion(
            chatProbe(mistral ? "mistral-small-latest" : "gpt-4o-mini"), m_probeTimeout);
        const auto choices = reply.find("choices");
        // The end test comes first because the iterator may not be dereferenced without a match.
        // One entry in choices is enough; its text is not looked at, as five tokens need not give
        // any.
        if (choices == reply.end() || !choices->is_array() || choices->empty())
            co_return emptyAnswer();
        co_return succeeded(fixedModels(provider));
    }
    case LLMProvider::claude: {
        if (isBlank(apiKey))
            co_return refused("Claude API key is required");
        const Json reply = co_await makeAnthropicClient(*apiKey)->createMessage(
            chatProbe("claude-3-5-haiku-20241022"), m_probeTimeout);
        // The Anthropic reply carries its answer in a content array in place of choices; the same
        // three checks apply.
        const auto content = reply.find("content");
        if (content == reply.end() || !content->is_array() || content->empty())
            co_return emptyAnswer();
        co_return succeeded(fixedModels(provider));
    }
    case LLMProvider::openaiCompatible: {
        if (isBlank(url))
            co_return refused("Base URL is required");
        const QString key = apiKey && !apiKey->isEmpty() ? *apiKey : QStringLiteral("not-needed");
        // The address is trimmed, so spaces pasted around it do no harm. Here the model list
        // itself is the test: no chat request is sent, and the given model plays no part.
        co_return listed(co_await makeOpenAIProtocolClient(url->trimmed(), key)->listModels(m_probeTimeout));
    }
    case LLMProvider::ollama: {
        // Without an address the test uses its own endpoint, ollamaTestBaseUrl, and not the
        // ollamaDefaultBaseUrl that a connect falls back to.
        const QString baseUrl = url ? *url : m_endpoints.ollamaTestBaseUrl;
        co_return listed(co_await makeOllamaClient(baseUrl, apiKey)->listModels(m_probeTimeout));
    }
    }
    // Each case above returns by itself, so this is reached only by a value outside the
    // enumerators; it also gives the coroutine a result on every path.
    co_return refused("No provider specified");
}
