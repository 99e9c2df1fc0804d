#pragma once

#include "llm/llm_service_error.h"

#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>

#include <QCoro/QCoroTask>

// The retry of a request the provider refused as overloaded or rate limited:
// up to five attempts, waiting 3, 6, 9 and 12 s; other failures pass at once.
class OverloadRetry
{
public:
    using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // Waits between overload retries (injectable for tests); a timer on the
    // event loop when unset.
    void setWait(Wait wait) { m_sleep = std::move(wait); }

    // Runs request up to five times while it fails with an overload or rate
    // limit, waiting 3, 6, 9 and 12 s; other failures pass at once.
    template <typename F> std::invoke_result_t<F> _generateWithRetry(F request) const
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
            co_await waitBeforeOverloadRetry(failure, attempt, retried);
            ++retried;
        }
    }
    static constexpr int OverloadAttempts = 5;

private:
    // Rethrows failure unless it is an overload and attempts remain; else waits.
    QCoro::Task<> waitBeforeOverloadRetry(std::exception_ptr failure, int attempt, int retried) const;

    Wait m_sleep;
};
