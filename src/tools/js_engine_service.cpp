#include "tools/js_engine_service.h"

#include "tools/js_engine_native.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <QPointer>

#include <QCoro/QCoroTimer>

#include <algorithm>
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
    const Json answer = JsonUtil::parse(utf8);
    if (answer.is_discarded()) // malformed text fails with the library parser's own message
        std::ignore = Json::parse(utf8.constBegin(), utf8.constEnd());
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

JsEngineService::JsEngineService(QObject *parent)
    : QObject(parent)
    , m_runtimeFactory(&JsNativeRuntime::create)
{
}

JsEngineService::~JsEngineService() = default;

QString JsEngineService::buildWrapperScript(const QString &code, const Json &args)
{
    // ASCII-only JSON is a valid script literal whatever the argument texts hold.
    const std::string argsText
        = (args.is_object() ? args : Json::object()).dump(-1, ' ', true, Json::error_handler_t::replace);
    return QString::fromLatin1(kWrapperOpen) + QString::fromStdString(argsText)
        + QString::fromLatin1(kWrapperPayload) + QString::number(MaxPayload)
        + QString::fromLatin1(kWrapperHead) + code + QString::fromLatin1(kWrapperTail);
}

JsNativeRuntime *JsEngineService::_ensureRuntime()
{
    if (m_runtime)
        return m_runtime.get();
    if (m_runtimeFailed)
        return nullptr;
    QString failures[2];
    for (QString &failure : failures) {
        try {
            m_runtime = m_runtimeFactory();
            if (!m_runtime)
                throw std::runtime_error("no runtime");
            m_runtimeFailure.clear();
            return m_runtime.get();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    m_runtimeFailed = true;
    m_runtimeFailure = QStringLiteral("QuickJS init failed: ") + failures[0]
        + QStringLiteral(" | JSC init failed: ") + failures[1];
    appLogger().error(QStringLiteral("JsEngineService: ") + m_runtimeFailure);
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
    JsNativeRuntime *runtime = _ensureRuntime();
    if (!runtime) {
        co_return JsEngineExecutionResult::failure(m_runtimeFailure.isEmpty()
                ? QStringLiteral("Embedded JavaScript runtime unavailable.")
                : m_runtimeFailure);
    }

    const QString timedOut = QStringLiteral("JavaScript execution timed out.");
    // The same bound covers the synchronous part (cut by the engine's
    // interrupt) and the wait for a promise.
    const auto limit = std::chrono::milliseconds(std::max(timeoutMs, 0)) + m_promiseGrace;
    QPointer<JsEngineService> self(this);
    try {
        std::unique_ptr<JsNativeContext> context = runtime->newContext(Clock::now() + limit);
        JsNativeContext::Outcome outcome = context->evaluate(buildWrapperScript(code, args));

        if (!context->wasInterrupted() && outcome.kind == JsNativeContext::OutcomeKind::Pending) {
            const auto deadline = Clock::now() + limit;
            context->setDeadline(deadline);
            const auto interval = m_pumpInterval;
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
                if (!self)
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
