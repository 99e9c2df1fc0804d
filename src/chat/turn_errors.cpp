/*
 * Turns a failure into the text a user reads. One function recovers the provider and the retry
 * count from the exception, the other picks a message by searching the failure text for known
 * words. The searches are case-sensitive and run in a fixed order in which the first match wins,
 * so moving one changes the message for texts that match several.
 */
#include "chat/turn_errors.h"

#include "llm/llm_service_error.h"

namespace TurnErrors {

FailureOrigin failureOrigin(const std::exception_ptr &failure)
{
    // Rethrowing is how the type held by an exception_ptr can be examined. The pointer must not be
    // null, as rethrow_exception() requires an exception.
    try {
        std::rethrow_exception(failure);
    } catch (const LLMServiceError &e) {
        return FailureOrigin { e.provider(), e.retries() };
    } catch (...) {
    }
    // Other exception types carry no provider or retry count, so the default origin is returned.
    return {};
}

QString userErrorText(const QString &failure, ErrorColumn column, const FailureOrigin &origin)
{
    const bool multi = column == ErrorColumn::multiStep;
    // Strips the "Exception:" marker and outer spaces: "Exception: bad reply" becomes "AI Error:
    // bad reply".
    const auto shown = [&] {
        QString cleaned = failure;
        cleaned.remove(QStringLiteral("Exception:"));
        cleaned = cleaned.trimmed();
        return (multi ? QStringLiteral("Multi-Step Task Error: ") : QStringLiteral("AI Error: ")) + cleaned;
    };
    // A cut answer says so, whatever words its reason holds ("connection").
    if (failure.contains(QStringLiteral("The answer was cut off: ")))
        return shown();
    if (failure.contains(QStringLiteral("API key")))
        return QStringLiteral(
            "Please configure your LLM API key in settings (tap the AI icon in the top bar).");
    // Both phrases must occur, in any order, so "model" alone does not match.
    if (failure.contains(QStringLiteral("model")) && failure.contains(QStringLiteral("not found")))
        return QStringLiteral(
            "The selected AI model is not available. Please try a different model in settings.");
    // In the multi-step column a 504 skips this message and goes on to the later tests.
    if (!multi
        && (failure.contains(QStringLiteral("504"))
            || failure.contains(QStringLiteral("Gateway Time-out")))) {
        return QStringLiteral(
            "⏱️ Request timeout: The AI model took too long to respond (>60s). This usually means:\n"
            "• The model is processing a very complex request\n• The server is overloaded\n"
            "• Try simplifying your request or try again later");
    }
    // Only a model request's failure names a provider, and retries are
    // claimed only when they were made.
    if (column == ErrorColumn::message && origin.provider != LLMProvider::none
        && failure.contains(QStringLiteral("overloaded"))) {
        // Stays empty for zero retries, which leaves just the overload notice and the advice to
        // wait.
        QString retried;
        if (origin.retries == 1)
            retried = QStringLiteral("The system already retried automatically once. ");
        else if (origin.retries > 1)
            retried
                = QStringLiteral("The system already retried automatically %1 times. ").arg(origin.retries);
        return QStringLiteral("The %1 API is overloaded. ").arg(LLMProviders::apiName(origin.provider))
            + retried + QStringLiteral("Please wait a few minutes and try again.");
    }
    // Tested before the network words, so "connection limit reached" gives the quota message.
    if (failure.contains(QStringLiteral("quota")) || failure.contains(QStringLiteral("limit")))
        return QStringLiteral("API quota exceeded. Please check your API usage or try again later.");
    if (failure.contains(QStringLiteral("connection")) || failure.contains(QStringLiteral("network")))
        return QStringLiteral(
            "Network connection error. Please check your internet connection and try again.");
    // No known words matched, so the cleaned failure text itself is shown.
    return shown();
}

} // namespace TurnErrors
