#include "llm/overload_retry.h"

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

QCoro::Task<> OverloadRetry::waitBeforeOverloadRetry(
    std::exception_ptr failure, int attempt, int retried) const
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
