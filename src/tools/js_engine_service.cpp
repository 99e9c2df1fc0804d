#include "tools/js_engine_service.h"

#include "tools/js_engine_native.h"
#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <QPointer>
#include <QThread>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <atomic>
#include <exception>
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
    if (const auto duration = answer.find("durationMs"); duration != answer.end() && duration->is_number())
        out.durationMs
            = duration->is_number_float() ? qint64(duration->get<double>()) : duration->get<qint64>();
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

// On the service's thread: where the engine thread's answer arrives.
class RunWaiter final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    JsEngineExecutionResult result;

Q_SIGNALS:
    void done();
};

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

// Lives on the engine's thread; everything it holds is touched only there.
class JsEngineService::Worker final : public QObject
{
public:
    explicit Worker(JsEngineService *service)
        : m_service(service)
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
    void release() { m_runtime.reset(); }

    std::atomic<JsNativeRuntime *> current { nullptr }; // for abort() from the service's thread

private:
    JsNativeRuntime *ensureRuntime(const RuntimeFactory &factory);

    JsEngineService *m_service;
    std::unique_ptr<JsNativeRuntime> m_runtime;
    bool m_runtimeFailed = false;
    QString m_runtimeFailure;
    bool m_stopping = false;
};

JsEngineService::JsEngineService(QObject *parent)
    : QObject(parent)
    , m_runtimeFactory(&JsNativeRuntime::create)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("JavaScript engine"));
    m_worker = new Worker(this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

JsEngineService::~JsEngineService()
{
    // A script still computing is cut at once, then the runtime is freed on
    // its own thread before that thread ends.
    if (JsNativeRuntime *runtime = m_worker->current.load())
        runtime->abort();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] {
        worker->abort();
        worker->release();
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

void JsEngineService::fetchForWorker(quint64 context, int fetch, HttpRequest request)
{
    appLogger().debug(QStringLiteral("JsEngine: fetch ") + Http::describe(request));
    // Deleted on this thread only, so the guard is sound here.
    QPointer<QObject> worker(m_worker);
    Http::send(std::move(request))
        .then(
            [worker, context, fetch](const HttpResponse &response) {
                if (!worker)
                    return;
                QMetaObject::invokeMethod(worker, [w = static_cast<Worker *>(worker.data()), context, fetch,
                                                      response] { w->deliverFetch(context, fetch, response, {}); });
            },
            [worker, context, fetch](const std::exception &e) {
                if (!worker)
                    return;
                const QString failure = QString::fromUtf8(e.what());
                QMetaObject::invokeMethod(worker, [w = static_cast<Worker *>(worker.data()), context, fetch,
                                                      failure] { w->deliverFetch(context, fetch, {}, failure); });
            });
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
            JsEngineService *service = m_service;
            // Fetches leave through the service's thread, which owns the HTTP client.
            m_runtime->setFetcher([service](quint64 context, int fetch, HttpRequest request) {
                QMetaObject::invokeMethod(service, [service, context, fetch, request]() mutable {
                    service->fetchForWorker(context, fetch, std::move(request));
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
    QMetaObject::invokeMethod(m_service, [text = m_runtimeFailure] {
        appLogger().error(QStringLiteral("JsEngineService: ") + text);
    });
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
    // answer while the event loop runs on.
    QPointer<JsEngineService> self(this);
    auto *waiter = new RunWaiter(this);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, waiter, code = std::move(code), args = std::move(args),
                                            timeoutMs, factory = m_runtimeFactory, pump = m_pumpInterval,
                                            grace = m_promiseGrace]() mutable {
        worker->run(std::move(code), std::move(args), timeoutMs, std::move(factory), pump, grace)
            .then([waiter](JsEngineExecutionResult result) {
                QMetaObject::invokeMethod(waiter, [waiter, result = std::move(result)]() mutable {
                    waiter->result = std::move(result);
                    Q_EMIT waiter->done();
                });
            });
    });
    co_await qCoro(waiter, &RunWaiter::done);
    if (!self)
        co_return JsEngineExecutionResult::failure(QStringLiteral("JavaScript Engine error: engine shut down"));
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

    const QString timedOut = QStringLiteral("JavaScript execution timed out.");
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
