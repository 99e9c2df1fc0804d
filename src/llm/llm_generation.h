#pragma once

#include "llm/generation_request.h"
#include "llm/overload_retry.h"

#include <QList>

#include <QCoro/QCoroTask>

// Runs one model request on a settings snapshot: the request of the
// snapshot's provider, through its backend, with the overload retry. Holds
// no configuration of its own; every request brings its snapshot.
class LLMGeneration
{
public:
    using Wait = OverloadRetry::Wait;

    // Waits between overload retries (injectable for tests); a timer on the
    // event loop when unset.
    void setOverloadWait(Wait wait) { m_retry.setWait(std::move(wait)); }

    // The temperature and output limit default to the snapshot's; a Mistral
    // model offered tools runs cooler. A failing LLMServiceError is given the
    // snapshot's provider.
    QCoro::Task<LLMResponse> generate(
        LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);

    // Runs request up to five times while it fails with an overload or rate
    // limit, waiting 3, 6, 9 and 12 s; other failures pass at once.
    template <typename F> std::invoke_result_t<F> _generateWithRetry(F request) const
    {
        return m_retry._generateWithRetry(std::move(request));
    }
    static constexpr int OverloadAttempts = OverloadRetry::OverloadAttempts;

private:
    OverloadRetry m_retry;
};
