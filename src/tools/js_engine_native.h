#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "core/http_client.h"

struct JSRuntime;
struct JSContext;

class JsNativeContext;

// A script's fetch ends with the response or with the failure's text.
struct ScriptFetchOutcome {
    HttpResponse response;
    QString failure;
};
QCoro::Task<ScriptFetchOutcome> fetchForScript(HttpRequest request);

// The process's QuickJS runtime: memory and stack limits, an interrupt
// deadline for every entry into script code, and the queue of promise jobs
// shared by all runs. Each run gets a context of its own (fresh globals), so
// nothing a script leaves behind is seen by the next one.
class JsNativeRuntime
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t MemoryLimit = size_t(64) << 20;
    static constexpr size_t MaxStackSize = size_t(1) << 20;

    // Throws std::runtime_error with the reason when the runtime or its host
    // functions cannot be set up.
    static std::unique_ptr<JsNativeRuntime> create();
    ~JsNativeRuntime();

    JsNativeRuntime(const JsNativeRuntime &) = delete;
    JsNativeRuntime &operator=(const JsNativeRuntime &) = delete;

    // A context with fresh globals, console-free, with fetch, setTimeout and
    // clearTimeout. Script code entered through it stops at the deadline.
    // Throws std::runtime_error when it cannot be made.
    std::unique_ptr<JsNativeContext> newContext(Clock::time_point deadline);

    // Runs queued promise jobs (of every run) for at most about slice, so one
    // chatty script cannot hold the event loop.
    void runPendingJobs(std::chrono::milliseconds slice = std::chrono::milliseconds(10));

    // How a run's fetch reaches the network when the runtime has a thread of
    // its own: the request goes to the thread that owns the HTTP client, and
    // the answer comes back through deliverFetch on the runtime's thread.
    // Without one, fetches run here.
    using Fetcher = std::function<void(quint64 context, int fetch, HttpRequest request)>;
    void setFetcher(Fetcher fetcher) { m_fetcher = std::move(fetcher); }
    void deliverFetch(quint64 context, int fetch, const HttpResponse &response, const QString &failure);

    // Ends script code at once, whatever its deadline (the owner is going away).
    void abort() { m_aborted = true; }

private:
    friend class JsNativeContext;

    JsNativeRuntime() = default;

    static int interruptHandler(JSRuntime *rt, void *opaque);
    void enter(Clock::time_point deadline);
    bool leave(); // whether the deadline interrupted the code just run
    Clock::time_point latestLiveDeadline() const;
    void retire(JsNativeContext *context, JSContext *ctx);
    void drainRetired();
    void collect();

    JSRuntime *m_rt = nullptr;
    Fetcher m_fetcher;
    std::atomic<bool> m_aborted { false };
    quint64 m_nextToken = 1;
    QList<JsNativeContext *> m_live;
    QList<JSContext *> m_retired;
    Clock::time_point m_deadline {};
    bool m_interrupted = false;
    bool m_shuttingDown = false;
};

// One run's context. Holds the host side of the run: pending timers, fetches
// in flight and the settled value of the promise the run waits for. Freed
// contexts are handed back to the runtime, which disposes them once no job of
// theirs is queued any more.
class JsNativeContext : public QObject
{
    Q_OBJECT
public:
    using Clock = JsNativeRuntime::Clock;

    // What one run's fetches may hold: this many under way at a time (the
    // rest wait their turn), each body at most this large. Together no more
    // than the script's own memory limit.
    static constexpr int MaxFetchesAtOnce = 4;
    static constexpr qint64 MaxFetchBodyBytes = qint64(16) * 1024 * 1024;

    enum class OutcomeKind { Value, Pending, Error };
    struct Outcome {
        OutcomeKind kind = OutcomeKind::Error;
        QString text;
    };

    ~JsNativeContext() override;

    // Evaluates a global script. A thenable result is Pending: its value or
    // rejection arrives through the runtime's job queue (settledOutcome()).
    Outcome evaluate(const QString &script);

    bool isSettled() const;
    Outcome settledOutcome() const;
    // True once the deadline cut any of this run's code short.
    bool wasInterrupted() const { return m_interrupted; }

    void setDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    Clock::time_point deadline() const { return m_deadline; }

private:
    friend class JsNativeRuntime;
    struct Host;

    JsNativeContext(JsNativeRuntime *runtime, JSContext *ctx, Clock::time_point deadline);
    void installHost();
    void release();
    void fireTimer(int id);
    void startWaitingFetches();
    void startFetch(int id, HttpRequest request);
    QCoro::Task<> doFetch(int id, HttpRequest request);
    void settleFetch(int id, const HttpResponse &response, const QString &failure);

    JsNativeRuntime *m_runtime = nullptr;
    quint64 m_token = 0; // names the context to answers that come from another thread
    JSContext *m_ctx = nullptr;
    Clock::time_point m_deadline;
    bool m_interrupted = false;
    std::unique_ptr<Host> m_host;
};
