/*
 * Turns a caught failure into an error worded for the user, rethrowing it to learn its type and
 * take over its code, retries and provider.
 */
#include "llm/llm_service_error.h"

#include "llm/provider_client.h"

LLMServiceError::LLMServiceError(const QString &message, const std::exception_ptr &cause, int moreRetries)
    : std::runtime_error(message.toStdString())
    , m_retries(retriesOf(cause) + moreRetries)
{
    // cause must hold an exception, as rethrowing a null pointer is undefined; other exception
    // types leave the code empty.
    try {
        std::rethrow_exception(cause);
    } catch (const ProviderError &e) {
        m_code = e.code();
    } catch (const LLMServiceError &e) {
        m_code = e.code();
        m_provider = e.provider();
    } catch (...) {
    }
}

int LLMServiceError::retriesOf(const std::exception_ptr &failure)
{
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
