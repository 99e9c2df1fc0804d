#include "tools/js_engine_service.h"

#include "tools/js_engine_native.h"
#include "core/account_generation.h"
#include "core/json_bounded.h"
#include "core/json_number.h"
#include "core/logger.h"
#include "core/task_start.h"
#include "core/text_trim.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

// The snippet is pasted between these halves. It answers through a function
// `main`, an object `generatedTool` with `execute`, or the global
// `__lastResult`; whichever it uses, the answer is one JSON text.
constexpr char kWrapperOpen[] = "(() => {\nconst __args = ";
constexpr char kWrapperPayload[] = ";\nconst __maxPayload = ";
constexpr char kWrapperHead[] = R"JS(;
const __started = Date.now();
const __logs = [];
const __line = (parts) => { __logs.push(parts.map((part) => String(part)).join(' ')); };
const __console = {
    log: (...parts) => __line(parts),
    info: (...parts) => __line(parts),
    warn: (...parts) => __line(parts),
    error: (...parts) => __line(parts),
};
try { globalThis.console = __console; } catch (_) {}
const __answer = (value) => JSON.stringify({
    ok: true,
    result: typeof value === 'string' ? value : JSON.stringify(value),
    logs: __logs,
    durationMs: Date.now() - __started,
});
const __failure = (e) => JSON.stringify({
    ok: false,
    error: String(e && e.message ? e.message : e),
    logs: __logs,
    durationMs: Date.now() - __started,
});
try {
let result = null;
)JS";

constexpr char kWrapperTail[] = R"JS(
;
const __tool = typeof generatedTool !== 'undefined' ? generatedTool : globalThis.generatedTool;
let __picked;
if (__tool !== null && typeof __tool === 'object' && typeof __tool.execute === 'function') {
    __picked = __tool.execute(__args);
} else if (typeof main === 'function') {
    __picked = main(__args);
} else {
    __picked = typeof __lastResult !== 'undefined' ? __lastResult : null;
}
if (__picked !== null && typeof __picked === 'object' && typeof __picked.then === 'function') {
    return Promise.resolve(__picked).then((value) => {
        try { return __answer(value); } catch (e) { return __failure(e); }
    }, __failure);
}
return __answer(__picked);
} catch (e) {
    return __failure(e);
}
})())JS";

// Steps 7 and 8: the wrapper's JSON answer turned into a result record.
JsEngineExecutionResult readAnswer(const QString &text)
{
    const QString trimmed = TextTrim::trimmed(text);
    if (trimmed.isEmpty())
        return JsEngineExecutionResult::failure(QStringLiteral("JavaScript runtime returned empty output."));
    const QByteArray utf8 = trimmed.toUtf8();
    QString parseError;
    const Json answer = BoundedJson::parse(QByteArrayView(utf8), &parseError);
    if (answer.is_discarded())
        throw std::runtime_error(parseError.toStdString());
    if (!answer.is_object())
        return JsEngineExecutionResult::failure(QStringLiteral("JavaScript runtime returned invalid JSON."));

    JsEngineExecutionResult out;
    const auto ok = answer.find("ok");
    out.success = ok != answer.end() && ok->is_boolean() && ok->get<bool>();
    if (const auto logs = answer.find("logs"); logs != answer.end() && logs->is_array()) {
        for (const Json &line : *logs)
            out.logs.append(JsonUtil::text(line));
    }
    // The script may have replaced Date.now: a duration out of range is left at 0.
    if (const auto duration = answer.find("durationMs"); duration != answer.end())
        out.durationMs = JsonUtil::wholePart<qint64>(*duration).value_or(0);
    out.error = JsonUtil::textOrJson(answer, "error");
    if (out.success) {
        const auto result = answer.find("result");
        if (result == answer.end()) {
            out.result = Json(nullptr);
        } else if (result->is_string()) {
            const Json decoded
                = JsonUtil::parse(QByteArray::fromStdString(result->get_ref<const std::string &>()));
            out.result = decoded.is_discarded() ? *result : decoded;
        } else {
            out.result = *result;
        }
    }
    return out;
}

class RunWaiter;

// Where the engine thread drops a run's answer. The waiter is cleared (under
// the lock) before it is deleted, so a thread that answers late, after the
// run timed out or the service went away, posts to nothing.
struct RunMailbox {
    std::mutex mutex;
    RunWaiter *waiter = nullptr;
    std::atomic<bool> finished { false }; // the engine thread is done with the run

    void deliver(JsEngineExecutionResult result);
};

// On the service's thread: where the engine thread's answer arrives, or the
// time-out when the engine thread does not answer by the run's deadline.
class RunWaiter final : public QObject
{
    Q_OBJECT
public:
    RunWaiter(std::shared_ptr<RunMailbox> mailbox, QObject *parent)
        : QObject(parent)
        , m_mailbox(std::move(mailbox))
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->waiter = this;
    }

    ~RunWaiter() override
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->waiter = nullptr;
    }

    void answer(JsEngineExecutionResult value)
    {
        if (answered)
            return;
        answered = true;
        result = std::move(value);
        Q_EMIT done();
    }

    JsEngineExecutionResult result;
    bool answered = false;

Q_SIGNALS:
    void done();

private:
    std::shared_ptr<RunMailbox> m_mailbox;
};

void RunMailbox::deliver(JsEngineExecutionResult result)
{
    finished = true;
    std::lock_guard lock(mutex);
    if (waiter) {
        QMetaObject::invokeMethod(
            waiter, [w = waiter, result = std::move(result)]() mutable { w->answer(std::move(result)); });
    }
}

const QString kTimedOut = QStringLiteral("JavaScript execution timed out.");

// A run's answer may come this much after its deadline: the engine's own
// time-out reaches the service a little later than the deadline itself. An
// engine thread not done with a run by then is running code the engine
// cannot interrupt (a regular expression that backtracks for minutes); later
// runs get a fresh engine thread.
constexpr std::chrono::milliseconds kAnswerSlack { 100 };
// How long the service's end waits for each engine thread.
constexpr std::chrono::milliseconds kShutdownWait { 2000 };

} // namespace

JsEngineExecutionResult JsEngineExecutionResult::failure(const QString &message)
{
    JsEngineExecutionResult out;
    out.success = false;
    out.error = message;
    return out;
}

Json JsEngineExecutionResult::toJson() const
{
    Json logLines = Json::array();
    for (const QString &line : logs)
        logLines.push_back(line.toStdString());
    Json out = Json::object();
    out["success"] = success;
    out["error"] = error ? Json(error->toStdString()) : Json(nullptr);
    out["result"] = result ? *result : Json(nullptr);
    out["logs"] = std::move(logLines);
    out["durationMs"] = durationMs;
    return out;
}

JsEngineService &JsEngineService::instance()
{
    // Never destroyed: the engine is kept for the whole process.
    static JsEngineService *service = new JsEngineService;
    return *service;
}

// The engine threads' way back to the service: cut when the service goes
// away, so a set-aside engine thread that finishes later reaches nothing.
struct JsEngineService::Link {
    std::mutex mutex;
    JsEngineService *service = nullptr;

    template <typename Call> void post(Call call)
    {
        std::lock_guard lock(mutex);
        if (service)
            QMetaObject::invokeMethod(service, [s = service, call = std::move(call)]() mutable { call(s); });
    }
};

// Lives on the engine's thread; everything it holds is touched only there.
class JsEngineService::Worker final : public QObject
{
public:
    explicit Worker(std::shared_ptr<Link> link)
        : m_link(std::move(link))
    {
    }

    // One run; the settings are copied from the service when the run starts.
    QCoro::Task<JsEngineExecutionResult> run(QString code, Json args, int timeoutMs, RuntimeFactory factory,
        std::chrono::milliseconds pumpInterval, std::chrono::milliseconds promiseGrace);

    void deliverFetch(quint64 context, int fetch, const HttpResponse &response, const QString &failure)
    {
        if (m_runtime)
            m_runtime->deliverFetch(context, fetch, response, failure);
    }

    void abort()
    {
        m_stopping = true;
        if (m_runtime)
            m_runtime->abort();
    }

    // The runtime ends on the thread that made it.
    void release()
    {
        current = nullptr;
        m_runtime.reset();
    }

    // Runs under way on this thread.
    void runStarted() { ++m_active; }
    void runEnded()
    {
        --m_active;
        if ((m_retiring || m_finishing) && m_active == 0)
            finish();
    }

    // No new runs come here: the thread ends once its runs are done.
    void retire()
    {
        m_retiring = true;
        if (m_active == 0)
            finish();
    }

    // Frees the runtime and ends the thread's event loop, once the runs
    // under way have ended: a run waiting on its timer sees the stop when it
    // wakes, at most a pump interval later. Ended before, its suspended frame
    // (its context and everything the context holds) would never be freed.
    void finish()
    {
        abort();
        m_finishing = true;
        if (m_active > 0)
            return;
        release();
        QThread::currentThread()->quit();
    }

    std::atomic<JsNativeRuntime *> current { nullptr }; // for abort() from the service's thread
    // Its scripts were stopped by a sign-out: nothing they still ask for goes out.
    std::atomic<bool> stoppedBySignOut { false };

private:
    JsNativeRuntime *ensureRuntime(const RuntimeFactory &factory);

    std::shared_ptr<Link> m_link;
    std::unique_ptr<JsNativeRuntime> m_runtime;
    bool m_runtimeFailed = false;
    QString m_runtimeFailure;
    bool m_stopping = false;
    int m_active = 0;
    bool m_retiring = false;
    bool m_finishing = false;
};

// One engine thread with its worker.
struct JsEngineService::Lane {
    QThread *thread = nullptr;
    Worker *worker = nullptr;
};

JsEngineService::JsEngineService(QObject *parent)
    : QObject(parent)
    , m_runtimeFactory(&JsNativeRuntime::create)
    , m_link(std::make_shared<Link>())
{
    m_link->service = this;
    m_lane = startLane();
    QObject::connect(&AccountGeneration::instance(), &AccountGeneration::ending, this,
        &JsEngineService::stopRunsOfEndedAccount);
}

std::shared_ptr<JsEngineService::Lane> JsEngineService::startLane()
{
    auto lane = std::make_shared<Lane>();
    lane->thread = new QThread;
    lane->thread->setObjectName(QStringLiteral("JavaScript engine"));
    lane->worker = new Worker(m_link);
    lane->worker->moveToThread(lane->thread);
    lane->thread->start();
    return lane;
}

void JsEngineService::retireLane()
{
    std::shared_ptr<Lane> lane = std::exchange(m_lane, nullptr);
    if (!lane)
        return;
    appLogger().warning(
        QStringLiteral("JsEngineService: a script runs past its deadline; later scripts get a new engine"));
    setLaneAside(std::move(lane));
}

void JsEngineService::stopRunsOfEndedAccount()
{
    std::shared_ptr<Lane> lane = std::exchange(m_lane, nullptr);
    if (!lane)
        return;
    // Its runs end as interrupted; an aborted engine takes no further runs,
    // so the next script gets a new one.
    lane->worker->stoppedBySignOut = true;
    if (JsNativeRuntime *runtime = lane->worker->current.load())
        runtime->abort();
    // A script waiting (on a timer, say) is not left to wait out its deadline.
    QMetaObject::invokeMethod(lane->worker, [worker = lane->worker] { worker->abort(); });
    setLaneAside(std::move(lane));
}

void JsEngineService::setLaneAside(std::shared_ptr<Lane> lane)
{
    m_retired.append(lane);
    QObject::connect(lane->thread, &QThread::finished, this, [this, lane] {
        lane->thread->wait();
        delete lane->worker;
        delete lane->thread;
        m_retired.removeOne(lane);
    });
    QMetaObject::invokeMethod(lane->worker, [worker = lane->worker] { worker->retire(); });
}

JsEngineService::~JsEngineService()
{
    {
        // Nothing an engine thread does from here on reaches this object.
        std::lock_guard lock(m_link->mutex);
        m_link->service = nullptr;
    }
    // A script still computing is cut at once (only the current thread's
    // runtime is known to be alive here: a set-aside one frees itself), then
    // each runtime is freed on its own thread before that thread ends. A
    // thread stuck in code the engine cannot interrupt is left to end on its
    // own.
    if (m_lane) {
        if (JsNativeRuntime *runtime = m_lane->worker->current.load())
            runtime->abort();
    }
    QList<std::shared_ptr<Lane>> lanes = m_retired;
    if (m_lane)
        lanes.append(m_lane);
    for (const std::shared_ptr<Lane> &lane : std::as_const(lanes)) {
        QObject::disconnect(lane->thread, nullptr, this, nullptr);
        QMetaObject::invokeMethod(lane->worker, [worker = lane->worker] { worker->finish(); });
        if (lane->thread->wait(QDeadlineTimer(kShutdownWait))) {
            delete lane->worker;
            delete lane->thread;
        }
    }
}

void JsEngineService::fetchForWorker(QObject *workerObject, quint64 context, int fetch, HttpRequest request)
{
    // A script stopped by a sign-out sends nothing more, whenever it asked,
    // and its fetches are not named in the next account's log.
    auto *asking = static_cast<Worker *>(workerObject);
    if (asking->stoppedBySignOut || !AccountGeneration::isCurrent(request.generation)) {
        QMetaObject::invokeMethod(asking, [asking, context, fetch] {
            asking->deliverFetch(context, fetch, HttpResponse {}, QStringLiteral("The account signed out"));
        });
        return;
    }
    appLogger().debug(QStringLiteral("JsEngine: fetch ") + Http::describe(request));
    // Deleted on this thread only, so the guard is sound here.
    // No captures: the coroutine keeps its arguments, a lambda's captures would go with the lambda.
    auto relay
        = [](QPointer<QObject> worker, quint64 context, int fetch, HttpRequest request) -> QCoro::Task<> {
        const ScriptFetchOutcome outcome = co_await fetchForScript(std::move(request));
        if (!worker)
            co_return;
        QMetaObject::invokeMethod(
            worker, [w = static_cast<Worker *>(worker.data()), context, fetch, outcome] {
                w->deliverFetch(context, fetch, outcome.response, outcome.failure);
            });
    };
    startTask(
        relay(QPointer<QObject>(workerObject), context, fetch, std::move(request)), "Fetching for a script");
}

QString JsEngineService::buildWrapperScript(const QString &code, const Json &args)
{
    // ASCII-only JSON is a valid script literal whatever the argument texts hold.
    const std::string argsText
        = (args.is_object() ? args : Json::object()).dump(-1, ' ', true, Json::error_handler_t::replace);
    return QString::fromLatin1(kWrapperOpen) + QString::fromStdString(argsText)
        + QString::fromLatin1(kWrapperPayload) + QString::number(MaxPayload)
        + QString::fromLatin1(kWrapperHead) + code + QString::fromLatin1(kWrapperTail);
}

JsNativeRuntime *JsEngineService::Worker::ensureRuntime(const RuntimeFactory &factory)
{
    if (m_runtime)
        return m_runtime.get();
    if (m_runtimeFailed)
        return nullptr;
    QString failures[2];
    for (QString &failure : failures) {
        try {
            m_runtime = factory();
            if (!m_runtime)
                throw std::runtime_error("no runtime");
            m_runtimeFailure.clear();
            // Fetches leave through the service's thread, which owns the HTTP client.
            m_runtime->setFetcher(
                [link = m_link, worker = this](quint64 context, int fetch, HttpRequest request) {
                    link->post([worker, context, fetch, request](JsEngineService *service) mutable {
                        service->fetchForWorker(worker, context, fetch, std::move(request));
                    });
                });
            current = m_runtime.get();
            return m_runtime.get();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    m_runtimeFailed = true;
    m_runtimeFailure = QStringLiteral("QuickJS init failed: ") + failures[0]
        + QStringLiteral(" | JSC init failed: ") + failures[1];
    // The logger belongs to the service's thread.
    m_link->post([text = m_runtimeFailure](
                     JsEngineService *) { appLogger().error(QStringLiteral("JsEngineService: ") + text); });
    return nullptr;
}

QCoro::Task<JsEngineExecutionResult> JsEngineService::executeJsCode(QString code, Json args, int timeoutMs)
{
    co_return co_await executeJsCodePlatform(std::move(code), std::move(args), timeoutMs);
}

QCoro::Task<JsEngineExecutionResult> JsEngineService::executeJsCodePlatform(
    QString code, Json args, int timeoutMs)
{
    const QString trimmed = TextTrim::trimmed(code);
    if (trimmed.isEmpty())
        co_return JsEngineExecutionResult::failure(QStringLiteral("JavaScript code is empty."));
    const qsizetype bytes = trimmed.toUtf8().size();
    if (bytes > MaxCodeBytes) {
        co_return JsEngineExecutionResult::failure(
            QStringLiteral("Script too large (%1 bytes). Max allowed is %2 bytes.")
                .arg(bytes)
                .arg(MaxCodeBytes));
    }
    // The run goes to the engine's thread; this coroutine waits for its
    // answer while the event loop runs on. The deadline is kept here as well:
    // the engine thread may be unable to answer (see kAnswerSlack).
    if (!m_lane)
        m_lane = startLane();
    const std::shared_ptr<Lane> lane = m_lane;
    const auto limit = std::chrono::milliseconds(std::max(timeoutMs, 0)) + m_promiseGrace;
    QPointer<JsEngineService> self(this);
    auto mailbox = std::make_shared<RunMailbox>();
    auto *waiter = new RunWaiter(mailbox, this);
    QTimer::singleShot(limit + kAnswerSlack, waiter, [this, waiter, lane, mailbox] {
        if (mailbox->finished)
            return; // the answer is on its way
        // The engine thread should have answered at the deadline: it is
        // stuck in code it cannot leave, so later runs go elsewhere.
        waiter->answer(JsEngineExecutionResult::failure(kTimedOut));
        if (m_lane == lane)
            retireLane();
    });
    QMetaObject::invokeMethod(lane->worker,
        [worker = lane->worker, mailbox, code = std::move(code), args = std::move(args), timeoutMs,
            factory = m_runtimeFactory, pump = m_pumpInterval, grace = m_promiseGrace]() mutable {
            worker->runStarted();
            startTask(
                worker->run(std::move(code), std::move(args), timeoutMs, std::move(factory), pump, grace),
                worker,
                [worker, mailbox](JsEngineExecutionResult result) {
                    mailbox->deliver(std::move(result));
                    worker->runEnded();
                },
                "Running a script");
        });
    co_await qCoro(waiter, &RunWaiter::done);
    if (!self)
        co_return JsEngineExecutionResult::failure(
            QStringLiteral("JavaScript Engine error: engine shut down"));
    JsEngineExecutionResult result = std::move(waiter->result);
    waiter->deleteLater();
    co_return result;
}

QCoro::Task<JsEngineExecutionResult> JsEngineService::Worker::run(QString code, Json args, int timeoutMs,
    RuntimeFactory factory, std::chrono::milliseconds pumpInterval, std::chrono::milliseconds promiseGrace)
{
    JsNativeRuntime *runtime = ensureRuntime(factory);
    if (!runtime) {
        co_return JsEngineExecutionResult::failure(m_runtimeFailure.isEmpty()
                ? QStringLiteral("Embedded JavaScript runtime unavailable.")
                : m_runtimeFailure);
    }

    const QString &timedOut = kTimedOut;
    // The same bound covers the synchronous part (cut by the engine's
    // interrupt) and the wait for a promise.
    const auto limit = std::chrono::milliseconds(std::max(timeoutMs, 0)) + promiseGrace;
    try {
        std::unique_ptr<JsNativeContext> context = runtime->newContext(Clock::now() + limit);
        JsNativeContext::Outcome outcome = context->evaluate(buildWrapperScript(code, args));

        if (!context->wasInterrupted() && outcome.kind == JsNativeContext::OutcomeKind::Pending) {
            const auto deadline = Clock::now() + limit;
            context->setDeadline(deadline);
            const auto interval = pumpInterval;
            // The job pump: queued jobs, timers and fetch answers advance
            // between pauses, and the event loop runs meanwhile.
            while (true) {
                runtime->runPendingJobs();
                if (context->wasInterrupted() || context->isSettled())
                    break;
                const auto now = Clock::now();
                if (now >= deadline)
                    break;
                co_await QCoro::sleepFor(
                    std::min(interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
                if (m_stopping)
                    co_return JsEngineExecutionResult::failure(
                        QStringLiteral("JavaScript Engine error: engine shut down"));
            }
            if (context->wasInterrupted() || !context->isSettled())
                co_return JsEngineExecutionResult::failure(timedOut);
            outcome = context->settledOutcome();
        }
        if (context->wasInterrupted())
            co_return JsEngineExecutionResult::failure(timedOut);
        if (outcome.kind == JsNativeContext::OutcomeKind::Error)
            co_return JsEngineExecutionResult::failure(outcome.text);
        co_return readAnswer(outcome.text);
    } catch (const std::exception &e) {
        co_return JsEngineExecutionResult::failure(
            QStringLiteral("JavaScript Engine error: ") + QString::fromUtf8(e.what()));
    }
}

#include "js_engine_service.moc"
