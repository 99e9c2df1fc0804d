#include "llm/llm_generation.h"

#include "llm/provider_backend.h"
#include "llm/provider_client.h"

#include "core/account_generation.h"
#include "core/logger.h"

#include <QCoro/QCoroTimer>

namespace {

// An overload or rate limit, as the server says it: by its status or its
// error code, never by searching the failure's text, which can quote
// anything the server sent back (a refusal echoing a port "…:34292").
bool isOverload(const std::exception_ptr &failure)
{
    int status = 0;
    QString code;
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError &e) {
        status = e.status();
        code = e.code();
    } catch (const LLMServiceError &e) {
        code = e.code();
    } catch (...) {
    }
    if (status == 429 || status == 503 || status == 529)
        return true;
    code = code.toUpper();
    return code == QLatin1String("RESOURCE_EXHAUSTED") || code == QLatin1String("UNAVAILABLE")
        || code == QLatin1String("OVERLOADED_ERROR") || code == QLatin1String("RATE_LIMIT_ERROR")
        || code == QLatin1String("RATE_LIMIT_EXCEEDED");
}

} // namespace

QCoro::Task<LLMResponse> LLMGeneration::generate(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options)
{
    if (!options.temperature)
        options.temperature = settings.temperature;
    if (!options.maxTokens)
        options.maxTokens = settings.maxTokens;

    // Mistral models pick tools more reliably with little randomness.
    const bool offersTools = options.availableTools && !options.availableTools->isEmpty();
    if (settings.model.toLower().contains(QLatin1String("mistral")) && offersTools
        && *options.temperature > 0.3) {
        appLogger().info(QStringLiteral("🎯 Reducing temperature from %1 to 0.2 for Mistral tool calling")
                             .arg(*options.temperature));
        options.temperature = 0.2;
    }

    const LLMProvider provider = settings.provider;
    try {
        const ProviderBackend &backend = LLMProviders::backend(provider);
        co_return co_await backend.generate(
            this, std::move(settings), std::move(messages), std::move(options));
    } catch (LLMServiceError &e) {
        appLogger().error(QStringLiteral("Error generating chat completion: ") + failureText(e));
        e.setProvider(provider);
        throw;
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Error generating chat completion: ") + failureText(e));
        throw;
    }
}

// ---------------------------------------------------------------------------
// Overload retry

QCoro::Task<> LLMGeneration::_waitBeforeOverloadRetry(std::exception_ptr failure, int attempt, int retried)
{
    if (!isOverload(failure))
        std::rethrow_exception(failure);
    if (attempt >= OverloadAttempts) {
        appLogger().error(
            QStringLiteral(" API still overloaded after 5 automatic retries (waited 30s total)"));
        throw LLMServiceError(
            QStringLiteral("Gemini API is overloaded. Already retried 5 times automatically. "
                           "Please wait a few minutes and try again."),
            retried);
    }
    const int seconds = 3 * attempt;
    appLogger().warning(QStringLiteral("🔄 API overloaded, auto-retry %1/%2 in %3s...")
                            .arg(attempt)
                            .arg(OverloadAttempts)
                            .arg(seconds));
    const std::chrono::milliseconds pause = std::chrono::seconds(seconds);
    const quint64 generation = AccountGeneration::current();
    if (m_sleep)
        co_await m_sleep(pause);
    else
        co_await QCoro::sleepFor(pause);
    // The next attempt would be made for an account that is gone.
    if (!AccountGeneration::isCurrent(generation))
        throw LLMServiceError(QStringLiteral("The account signed out"), retried);
}
