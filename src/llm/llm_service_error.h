#pragma once

#include "llm/llm_provider.h"

#include <QString>

#include <exception>
#include <stdexcept>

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
