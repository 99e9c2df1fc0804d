// LLMService: the generation entry points, the per-request settings and the
// overload retry shared by the provider paths.
#include "llm/llm_service.h"

#include "core/logger.h"

#include <QDateTime>

#include <QCoro/QCoroTimer>

namespace {

// A value made only of spaces counts as missing, so a field that was merely touched does not hide
// the fallback key or address.
bool isBlank(const std::optional<QString> &value) { return !value || value->trimmed().isEmpty(); }

// The secondary value when it is given, else the primary one.
std::optional<QString> either(const std::optional<QString> &secondary, const std::optional<QString> &primary)
{
    // With secondary "  " and primary "k" the result is "k". When both are blank the primary comes
    // back unchanged, so the result still needs a check before it is dereferenced.
    return isBlank(secondary) ? primary : secondary;
}

// Judges by the message text alone, since failures arrive here as plain strings whatever their
// exception type.
bool isOverload(const QString &failure)
{
    // The words in the list must stay in lower case, because they are compared with the lowered
    // text.
    const QString lower = failure.toLower();
    for (const char *word :
        { "overloaded", "rate limit", "quota", "resource exhausted", "429", "503", "too many requests" }) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Failures

LLMServiceError::LLMServiceError(const QString &message, const std::exception_ptr &cause, int moreRetries)
    : std::runtime_error(message.toStdString())
    , m_retries(retriesOf(cause) + moreRetries)
{
    // Rethrowing is the way to learn the type behind an exception_ptr, and cause must not be null
    // here. The retries were already added up above: a cause with 2 and moreRetries of 1 give 3.
    try {
        std::rethrow_exception(cause);
    } catch (const ProviderError &e) {
        m_code = e.code();
    } catch (const LLMServiceError &e) {
        // A nested service error also passes on its provider, so wrapping it again does not lose
        // where it came from. Other exception types leave both fields at their defaults.
        m_code = e.code();
        m_provider = e.provider();
    } catch (...) {
    }
}

int LLMServiceError::retriesOf(const std::exception_ptr &failure)
{
    // Rethrowing a null pointer is undefined, so no failure is answered first, with zero retries.
    if (!failure)
        return 0;
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError &e) {
        return e.retries();
    } catch (const LLMServiceError &e) {
        return e.retries();
    } catch (...) {
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Per-request settings

LLMService::GenerationSettings LLMService::llm1GenerationSettings() const
{
    GenerationSettings s;
    // The cast assigns only the ModelSettings part; the compatible model and the connections lie
    // outside it and are filled one by one below.
    static_cast<ModelSettings &>(s) = m_llm1;
    s.openAICompatibleModel = m_keys.openAICompatibleModel;
    // All five connections are taken over whichever provider is selected; _generate later chooses
    // the path by provider.
    s.geminiClient = m_clients.geminiClient;
    s.openAIClient = m_clients.openAIClient;
    s.claudeClient = m_clients.claudeClient;
    s.ollamaClient = m_clients.ollamaClient;
    s.compatibleClient = m_clients.compatibleClient;
    return s;
}

LLMService::GenerationSettings LLMService::llm2GenerationSettings() const
{
    const std::optional<Llm2Config> config = llm2Config();
    // Without a configuration of its own the second model is the first one, including its
    // connections.
    if (!config)
        return llm1GenerationSettings();

    // Only the values and a fresh connection of LLM 2 go into the copy; the
    // service's own fields and connections stay as they are.
    GenerationSettings s;
    static_cast<ModelSettings &>(s) = *config;

    const QString providerName = LLMProviders::name(config->provider);
    // Throws instead of returning an empty value, so a missing key stops the request while the
    // settings are built, with the provider named in the message.
    const auto requireKey = [&](const std::optional<QString> &key) {
        if (isBlank(key))
            throw LLMServiceError(QStringLiteral("LLM2 provider %1 has no API key").arg(providerName));
        // Trimmed because a pasted key often brings a space or line end along, which would
        // otherwise go into the request.
        return key->trimmed();
    };
    const auto requireUrl = [&](const std::optional<QString> &url) {
        if (isBlank(url))
            throw LLMServiceError(QStringLiteral("LLM2 provider %1 has no server URL").arg(providerName));
        return url->trimmed();
    };

    // Unlike the LLM 1 copy, which takes over all connections, this one gets a client for the
    // chosen provider only. Keys and addresses left blank in the configuration fall back to the
    // stored ones of the same provider.
    switch (config->provider) {
    case LLMProvider::gemini: {
        const QString apiKey = requireKey(either(config->apiKey, m_keys.geminiApiKey));
        s.geminiClient = makeGeminiClient(apiKey);
        break;
    }
    case LLMProvider::openai: {
        const QString apiKey = requireKey(either(config->apiKey, m_keys.openAIApiKey));
        s.openAIClient = makeOpenAIProtocolClient(m_endpoints.openAIBaseUrl, apiKey);
        break;
    }
    case LLMProvider::claude: {
        const QString apiKey = requireKey(either(config->apiKey, m_keys.claudeApiKey));
        s.claudeClient = makeAnthropicClient(apiKey);
        break;
    }
    case LLMProvider::mistral: {
        const QString apiKey = requireKey(either(config->apiKey, m_keys.mistralApiKey));
        // Mistral uses the compatible connection, and its model goes into the compatible field
        // too; without this line the copy would lack the model chosen for LLM 2 there.
        s.openAICompatibleModel = config->model;
        s.compatibleClient = makeOpenAIProtocolClient(m_endpoints.mistralBaseUrl, apiKey);
        break;
    }
    case LLMProvider::openaiCompatible: {
        const QString baseUrl = requireUrl(either(config->url, m_keys.openAICompatibleUrl));
        const std::optional<QString> key = either(config->apiKey, m_keys.openAICompatibleApiKey);
        s.openAICompatibleModel = config->model;
        // A compatible server may work without a key, so a blank one is no error here and a fixed
        // word is sent to the client in its place.
        s.compatibleClient
            = makeOpenAIProtocolClient(baseUrl, isBlank(key) ? QStringLiteral("not-needed") : key->trimmed());
        break;
    }
    case LLMProvider::ollama: {
        const QString baseUrl = requireUrl(either(config->url, m_keys.ollamaBaseUrl));
        const std::optional<QString> key = either(config->apiKey, m_keys.ollamaApiKey);
        // Here too the key is optional, but a blank one is passed on as absent and not as a
        // placeholder word.
        s.ollamaClient = makeOllamaClient(baseUrl, isBlank(key) ? std::nullopt : key);
        break;
    }
    default:
        // No connection is made for other providers; the request then fails in _generate, whose
        // switch knows the same providers as this one.
        break;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Entry points

QCoro::Task<LLMResponse> LLMService::generateChatCompletion(
    QList<ChatMessage> messages, GenerationOptions options)
{
    // The throw happens inside a coroutine, so the caller meets it when awaiting the task and not
    // at the call.
    if (!isConfigured())
        throw LLMServiceError(QStringLiteral("LLM service not configured"));
    co_return co_await _generate(llm1GenerationSettings(), std::move(messages), std::move(options));
}

QCoro::Task<LLMResponse> LLMService::generateChatCompletionWithLlm2(
    QList<ChatMessage> messages, GenerationOptions options)
{
    // Falls back with a warning instead of failing, so callers can ask for the second model
    // without checking first whether there is one.
    if (!isLlm2Configured()) {
        appLogger().warning(QStringLiteral(
            "generateChatCompletionWithLlm2 called but LLM2 not configured — falling back to LLM1"));
        co_return co_await generateChatCompletion(std::move(messages), std::move(options));
    }
    // Built before any request: a missing key or URL fails here, and the
    // copy is all the request reads.
    GenerationSettings settings = llm2GenerationSettings();
    co_return co_await _generate(std::move(settings), std::move(messages), std::move(options));
}

QCoro::Task<std::optional<QString>> LLMService::generateFastCompletion(QString prompt, QString configuration)
{
    ChatMessage message = ChatMessage::text(
        QStringLiteral("fast-%1").arg(QDateTime::currentMSecsSinceEpoch()), prompt, ChatRole::user);
    // Short, repeatable answers: no tools, at most 120 tokens and temperature 0.0. These are given
    // values, so _generate does not replace them with the settings' own.
    GenerationOptions options;
    options.forceNoToolCalls = true;
    options.maxTokens = 120;
    options.temperature = 0.0;
    // Any other configuration text means LLM 1, and so does "llm2" while no second model is
    // configured.
    const bool useLlm2 = configuration == QLatin1String("llm2") && isLlm2Configured();
    // Failures of both paths, an unconfigured service included, are logged and become nullopt.
    // Callers must therefore treat a missing value as "no answer" and cannot learn the cause from
    // it.
    try {
        QList<ChatMessage> messages;
        messages.append(message);
        LLMResponse response;
        if (useLlm2)
            response = co_await generateChatCompletionWithLlm2(std::move(messages), std::move(options));
        else
            response = co_await generateChatCompletion(std::move(messages), std::move(options));
        co_return response.content;
    } catch (const std::exception &e) {
        appLogger().warning(
            QStringLiteral("Failed to generate fast completion (%1): %2").arg(configuration, failureText(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<LLMResponse> LLMService::_generate(
    GenerationSettings settings, QList<ChatMessage> messages, GenerationOptions options)
{
    // Only an absent value is filled in, so a caller's 0.0 stays. This has to come before the tool
    // check below, which dereferences the temperature.
    if (!options.temperature)
        options.temperature = settings.temperature;
    if (!options.maxTokens)
        options.maxTokens = settings.maxTokens;

    // Mistral models pick tools more reliably with little randomness.
    const bool offersTools = options.availableTools && !options.availableTools->isEmpty();
    // Goes by the model's name, not the provider, so a Mistral model served by Ollama is covered
    // as well. With tools offered, 0.7 becomes 0.2, while 0.3 and anything lower stay as they are.
    if (settings.model.toLower().contains(QLatin1String("mistral")) && offersTools
        && *options.temperature > 0.3) {
        appLogger().info(QStringLiteral("🎯 Reducing temperature from %1 to 0.2 for Mistral tool calling")
                             .arg(*options.temperature));
        options.temperature = 0.2;
    }

    // Copied out first because settings is moved into the provider call, and the handler below
    // still needs the provider.
    const LLMProvider provider = settings.provider;
    try {
        switch (settings.provider) {
        case LLMProvider::gemini:
            // Awaited here rather than returned as a task, so that a failure during the request
            // lands in the handlers below.
            co_return co_await _generateWithGemini(
                std::move(settings), std::move(messages), std::move(options));
        case LLMProvider::openai:
            co_return co_await _generateWithOpenAI(
                std::move(settings), std::move(messages), std::move(options));
        case LLMProvider::claude:
            co_return co_await _generateWithClaude(
                std::move(settings), std::move(messages), std::move(options));
        case LLMProvider::ollama:
            co_return co_await _generateWithOllama(
                std::move(settings), std::move(messages), std::move(options));
        // Both providers share this path and read the model and client from the compatible fields
        // of the settings.
        case LLMProvider::openaiCompatible:
        case LLMProvider::mistral:
            co_return co_await _generateWithOpenAICompatible(
                std::move(settings), std::move(messages), std::move(options));
        default:
            throw LLMServiceError(QStringLiteral("No LLM provider configured"));
        }
    } catch (LLMServiceError &e) {
        appLogger().error(QStringLiteral("Error generating chat completion: ") + failureText(e));
        // Caught by non-const reference: the provider is set on the exception in flight, and the
        // bare throw sends on that same object with its type and code kept.
        e.setProvider(provider);
        throw;
    } catch (const std::exception &e) {
        // Errors from the provider clients pass through with their own type, so callers can still
        // tell them from service errors.
        appLogger().error(QStringLiteral("Error generating chat completion: ") + failureText(e));
        throw;
    }
}

// ---------------------------------------------------------------------------
// Overload retry

QCoro::Task<> LLMService::_waitBeforeOverloadRetry(std::exception_ptr failure, int attempt, int retried)
{
    // Returning normally means "try again now"; throwing means "give up". The failure comes as a
    // pointer because co_await is not allowed inside a catch handler, so a caller has to store it
    // and leave the handler first.
    const QString text = failureText(failure);
    // Anything that does not look like overload is raised again as the original exception at once,
    // without waiting, so its type and code survive.
    if (!isOverload(text))
        std::rethrow_exception(failure);
    // The texts below carry their numbers as literals, so they have to be changed together with
    // OverloadAttempts or the step of 3 seconds. The new error records the caller's count of
    // retries.
    if (attempt >= OverloadAttempts) {
        appLogger().error(
            QStringLiteral(" API still overloaded after 5 automatic retries (waited 30s total)"));
        throw LLMServiceError(
            QStringLiteral("Gemini API is overloaded. Already retried 5 times automatically. "
                           "Please wait a few minutes and try again."),
            retried);
    }
    // The pause grows by 3 seconds each time: 3 for attempt 1, 6 for attempt 2, 9 for attempt 3.
    // Attempts count from 1, since 0 would mean no pause at all.
    const int seconds = 3 * attempt;
    appLogger().warning(QStringLiteral("🔄 API overloaded, auto-retry %1/%2 in %3s...")
                            .arg(attempt)
                            .arg(OverloadAttempts)
                            .arg(seconds));
    const std::chrono::milliseconds pause = std::chrono::seconds(seconds);
    // A sleep function, when set, replaces the real timer, which lets the waiting be controlled
    // from outside. Either way the coroutine is suspended and the thread stays free.
    if (sleep)
        co_await sleep(pause);
    else
        co_await QCoro::sleepFor(pause);
}
