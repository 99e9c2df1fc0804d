/*
 * Runs scripts in QuickJS contexts driven by the Qt event loop and gives them fetch, setTimeout
 * and clearTimeout. evaluate() yields a value or error at once, or leaves the run pending on a
 * promise; timers and fetch answers then re-enter the engine, and runPendingJobs() runs the
 * promise handlers until settle() records the outcome. Script code runs between enter() and
 * leave(), which set the deadline the interrupt handler checks and report whether it struck. A
 * finished context is first retired and normally freed once the shared job queue is empty.
 * JSValues kept on the C++ side are counted references and must be released before their context
 * goes.
 */
#include "tools/js_engine_native.h"
#include "core/operations.h"

#include "core/json.h"
#include "core/logger.h"
#include "core/public_address.h"
#include "core/task_start.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <quickjs.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Clock = JsNativeRuntime::Clock;

// How long the engine's own set-up of a context may take.
constexpr std::chrono::seconds HostSetUpBound { 5 };

// Installed in every fresh context. The host functions arrive as parameters
// so that scripts see only the standard names, not the raw host calls.
constexpr char kHostPrelude[] = R"JS((function (hostFetch, hostSetTimeout, hostClearTimeout) {
    'use strict';
    function headerPairs(headers) {
        var pairs = [];
        if (headers === undefined || headers === null)
            return pairs;
        if (Array.isArray(headers)) {
            headers.forEach(function (p) { pairs.push([String(p[0]), String(p[1])]); });
        } else if (typeof headers.forEach === 'function') {
            headers.forEach(function (value, name) { pairs.push([String(name), String(value)]); });
        } else {
            Object.keys(headers).forEach(function (name) { pairs.push([name, String(headers[name])]); });
        }
        return pairs;
    }
    function makeHeaders(pairs) {
        var map = new Map();
        pairs.forEach(function (p) {
            var name = String(p[0]).toLowerCase();
            map.set(name, map.has(name) ? map.get(name) + ', ' + p[1] : String(p[1]));
        });
        return {
            get: function (name) {
                var value = map.get(String(name).toLowerCase());
                return value === undefined ? null : value;
            },
            has: function (name) { return map.has(String(name).toLowerCase()); },
            forEach: function (callback, thisArg) {
                map.forEach(function (value, name) { callback.call(thisArg, value, name); });
            },
        };
    }
    function makeResponse(r) {
        var text = function () { return Promise.resolve(r.body); };
        return {
            ok: r.status >= 200 && r.status < 300,
            status: r.status,
            statusText: r.statusText,
            url: r.url,
            headers: makeHeaders(r.headers),
            text: text,
            json: function () { return text().then(function (body) { return JSON.parse(body); }); },
        };
    }
    globalThis.fetch = function fetch(input, init) {
        try {
            var options = init || {};
            var url = input !== null && typeof input === 'object' && 'url' in input ? input.url : input;
            var body = options.body === undefined || options.body === null ? null : String(options.body);
            var method = String(options.method || 'GET').toUpperCase();
            return hostFetch(String(url), method, JSON.stringify(headerPairs(options.headers)), body)
                .then(makeResponse);
        } catch (e) {
            return Promise.reject(e);
        }
    };
    globalThis.setTimeout = hostSetTimeout;
    globalThis.clearTimeout = hostClearTimeout;
}))JS";

// Converts by JavaScript's own rules, so an object's toString() may run script code here. If the
// conversion throws, the exception is discarded and the result is empty.
QString valueText(JSContext *ctx, JSValueConst value)
{
    size_t length = 0;
    const char *text = JS_ToCStringLen(ctx, &length, value);
    if (!text) {
        // The pending exception has to be fetched and freed, or it would stay behind in the
        // context.
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    // The explicit length keeps embedded zero characters; the copy is made before the engine's
    // buffer is released.
    QString out = QString::fromUtf8(text, qsizetype(length));
    JS_FreeCString(ctx, text);
    return out;
}

// Takes the pending exception out of the context, so it can be read only once per failure. An
// Error with message "x" gives "Error: x"; an exception without text gives the general message.
QString takeExceptionText(JSContext *ctx)
{
    JSValue exception = JS_GetException(ctx);
    QString text = valueText(ctx, exception);
    JS_FreeValue(ctx, exception);
    return text.isEmpty() ? QStringLiteral("Unknown JavaScript error") : text;
}

// Consumes the value. For a failed call the thing to release is the exception pending in the
// context, since the returned marker holds no reference.
void dropResult(JSContext *ctx, JSValue value)
{
    if (JS_IsException(value))
        JS_FreeValue(ctx, JS_GetException(ctx));
    else
        JS_FreeValue(ctx, value);
}

// Null once release() has cleared the pointer, which jobs left over from an ended run can meet, so
// callers must test the result.
JsNativeContext *contextOf(JSContext *ctx)
{
    return static_cast<JsNativeContext *>(JS_GetContextOpaque(ctx));
}

} // namespace

// ---------------------------------------------------------------------------
// Host side of one context

struct JsNativeContext::Host {
    // Holds its own references to the callback and arguments; freeTimer() has to give them back.
    struct Timer {
        QTimer *timer = nullptr;
        JSValue callback = JS_UNDEFINED;
        std::vector<JSValue> args;
    };
    // The two functions that settle the script's promise. One of them gets called, but both are
    // owned and both must be freed.
    struct Fetch {
        JSValue resolve = JS_UNDEFINED;
        JSValue reject = JS_UNDEFINED;
        QString url;
    };

    // An entry exists only while its timer or fetch is outstanding; a late event that finds no
    // entry is ignored.
    std::map<int, Timer> timers;
    std::map<int, Fetch> fetches;
    // Fetches asked for and not yet sent, oldest first; and those sent.
    std::deque<std::pair<int, HttpRequest>> waitingFetches;
    // Raised when a waiting fetch is sent and lowered when its answer is settled;
    // startWaitingFetches() holds it to MaxFetchesAtOnce.
    int fetchesUnderWay = 0;
    // Ids begin at 1, so clearTimeout(0) or clearTimeout(undefined) matches no timer.
    int nextTimerId = 1;
    int nextFetchId = 1;
    // Set once by the first settle() call; the outcome does not change afterwards.
    bool settled = false;
    Outcome outcome;

    // Leaves the struct with dead references, so the caller must discard it. The QTimer may be
    // null, as it is when fireTimer() calls this.
    static void freeTimer(JSContext *ctx, Timer &timer)
    {
        delete timer.timer;
        JS_FreeValue(ctx, timer.callback);
        for (JSValue &arg : timer.args)
            JS_FreeValue(ctx, arg);
    }

    // Must run while the context still exists, because the values are released through it. Fetches
    // already sent are not stopped; their answers simply find no entry any more.
    void clear(JSContext *ctx)
    {
        for (auto &[id, timer] : timers)
            freeTimer(ctx, timer);
        timers.clear();
        for (auto &[id, fetch] : fetches) {
            JS_FreeValue(ctx, fetch.resolve);
            JS_FreeValue(ctx, fetch.reject);
        }
        fetches.clear();
        waitingFetches.clear();
    }

    // fetch(url, method, headersJson, body|null) -> Promise of
    // {status, statusText, url, headers: [[name, value]], body}
    static JSValue fetch(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv)
    {
        JsNativeContext *self = contextOf(ctx);
        if (!self)
            return JS_ThrowTypeError(ctx, "fetch: the script run has ended");
        if (argc < 4)
            return JS_ThrowTypeError(ctx, "fetch: missing arguments");
        const QString urlText = valueText(ctx, argv[0]);
        // Strict mode marks malformed text as invalid where the tolerant mode would try to repair
        // it.
        const QUrl url(urlText, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            || url.host().isEmpty()) {
            return JS_ThrowTypeError(ctx, "fetch: only http and https URLs are allowed");
        }

        HttpRequest request;
        request.operation = Operation::ScriptFetch;
        request.url = url;
        // The script is the model's: its addresses are outside input, kept to
        // the public internet as pictures are, redirects included.
        request.hopCheck = &PublicAddress::check;
        request.method = valueText(ctx, argv[1]).toUtf8();
        if (request.method.isEmpty())
            request.method = "GET";
        // The prelude sends the headers as JSON text such as [["accept","text/html"]]; entries of
        // any other shape are skipped.
        const Json headers = JsonUtil::parse(valueText(ctx, argv[2]));
        if (headers.is_array()) {
            for (const Json &pair : headers) {
                if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                    request.header(QByteArray::fromStdString(pair[0].get<std::string>()),
                        QByteArray::fromStdString(pair[1].get<std::string>()));
            }
        }
        if (!JS_IsNull(argv[3]) && !JS_IsUndefined(argv[3]))
            request.body = valueText(ctx, argv[3]).toUtf8();
        // A request never outlives the run that made it.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(self->m_deadline - Clock::now());
        // Rounding up and the lower bound keep the limit positive: 0.4 ms left becomes 1 ms, and
        // so does a deadline already passed.
        request.timeout = std::max(remaining, std::chrono::milliseconds(1));

        // Receives the resolve and reject functions. Their ownership passes to the fetches entry,
        // and settleFetch() or clear() releases them.
        JSValue resolving[2];
        JSValue promise = JS_NewPromiseCapability(ctx, resolving);
        if (JS_IsException(promise))
            return promise;
        request.maxBodyBytes = MaxFetchBodyBytes;
        // The fetch is registered only after the promise exists, so the early return above leaves
        // nothing to undo.
        const int id = self->m_host->nextFetchId++;
        self->m_host->fetches[id] = Fetch { resolving[0], resolving[1], url.toString() };
        self->m_host->waitingFetches.emplace_back(id, std::move(request));
        // Started from the event loop, never from inside the engine.
        QTimer::singleShot(0, self, [self] { self->startWaitingFetches(); });
        return promise;
    }

    // setTimeout(callback, delay, ...args) -> id
    static JSValue setTimeout(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv)
    {
        JsNativeContext *self = contextOf(ctx);
        if (!self)
            return JS_ThrowTypeError(ctx, "setTimeout: the script run has ended");
        if (argc < 1 || !JS_IsFunction(ctx, argv[0]))
            return JS_ThrowTypeError(ctx, "setTimeout: callback is not a function");
        double delay = 0;
        // Converting the delay can run a script's valueOf(); if that throws, the exception is
        // handed on to the script.
        if (argc > 1 && JS_ToFloat64(ctx, &delay, argv[1]) < 0)
            return JS_EXCEPTION;
        // NaN, negative and infinite delays all become 0.
        if (!std::isfinite(delay) || delay < 0)
            delay = 0;
        // Keeps the conversion to int below in range: a delay of 1e12 becomes 2147483647 ms.
        delay = std::min(delay, double(INT_MAX));

        const int id = self->m_host->nextTimerId++;
        Timer timer;
        // Arguments are only lent for the duration of the call, so the callback and extra
        // arguments need references of their own to survive until the timer fires.
        timer.callback = JS_DupValue(ctx, argv[0]);
        for (int i = 2; i < argc; ++i)
            timer.args.push_back(JS_DupValue(ctx, argv[i]));
        timer.timer = new QTimer(self);
        timer.timer->setSingleShot(true);
        // The slot captures the id, not the entry, so it looks the timer up afresh and never holds
        // a stale pointer into the map.
        QObject::connect(timer.timer, &QTimer::timeout, self, [self, id] { self->fireTimer(id); });
        timer.timer->start(int(delay));
        // Storing the entry after start() is fine because the timeout is delivered by the event
        // loop, not from within this call.
        self->m_host->timers[id] = std::move(timer);
        return JS_NewInt32(ctx, id);
    }

    static JSValue clearTimeout(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv)
    {
        JsNativeContext *self = contextOf(ctx);
        int32_t id = 0;
        if (!self || argc < 1 || JS_ToInt32(ctx, &id, argv[0]) < 0)
            return JS_UNDEFINED;
        auto it = self->m_host->timers.find(id);
        if (it != self->m_host->timers.end()) {
            // Deleting the QTimer also cancels it; the entry has to be erased right after, since
            // its references are gone.
            freeTimer(ctx, it->second);
            self->m_host->timers.erase(it);
        }
        return JS_UNDEFINED;
    }

    // then-handlers of the promise a run waits for; magic 0 fulfils, 1 rejects.
    static JSValue settle(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv, int magic)
    {
        JsNativeContext *self = contextOf(ctx);
        // Only the first call counts. Calls from a context already released are ignored as well.
        if (!self || self->m_host->settled)
            return JS_UNDEFINED;
        self->m_host->settled = true;
        self->m_host->outcome.kind = magic == 0 ? OutcomeKind::Value : OutcomeKind::Error;
        self->m_host->outcome.text = argc > 0 ? valueText(ctx, argv[0]) : QString();
        if (magic != 0 && self->m_host->outcome.text.isEmpty())
            self->m_host->outcome.text = QStringLiteral("Unknown JavaScript error");
        return JS_UNDEFINED;
    }
};

// ---------------------------------------------------------------------------
// JsNativeContext

JsNativeContext::JsNativeContext(JsNativeRuntime *runtime, JSContext *ctx, Clock::time_point deadline)
    : m_runtime(runtime)
    , m_ctx(ctx)
    , m_deadline(deadline)
    , m_host(std::make_unique<Host>())
{
}

// release() does nothing the second time, so a context the runtime has already released can still
// be destroyed later.
JsNativeContext::~JsNativeContext() { release(); }

// Runs the prelude and hands it the three host functions. Throws if either step fails;
// newContext() then drops the half-built context.
void JsNativeContext::installHost()
{
    // The host functions are the engine's own set-up, not the script's work:
    // the run's deadline does not cut them short (a run whose time is up
    // before its first step is then told of the time-out by that step).
    m_runtime->enter(Clock::now() + HostSetUpBound);
    QString error;
    // The prelude is a function expression in parentheses, so evaluating it yields the function to
    // call and adds no global name.
    JSValue install = JS_Eval(m_ctx, kHostPrelude, std::strlen(kHostPrelude), "<host>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(install)) {
        error = takeExceptionText(m_ctx);
    } else {
        JSValue fns[3] = {
            JS_NewCFunction(m_ctx, &Host::fetch, "fetch", 4),
            JS_NewCFunction(m_ctx, &Host::setTimeout, "setTimeout", 2),
            JS_NewCFunction(m_ctx, &Host::clearTimeout, "clearTimeout", 1),
        };
        // JS_Call only borrows its arguments, so the three functions are freed below whether or
        // not the call succeeded; the installed globals keep what they need.
        JSValue done = JS_Call(m_ctx, install, JS_UNDEFINED, 3, fns);
        if (JS_IsException(done))
            error = takeExceptionText(m_ctx);
        else
            JS_FreeValue(m_ctx, done);
        for (JSValue &fn : fns)
            JS_FreeValue(m_ctx, fn);
        JS_FreeValue(m_ctx, install);
    }
    // The result is ignored on purpose: an interrupt during the set-up is not charged to the
    // script.
    m_runtime->leave();
    if (!error.isEmpty())
        throw std::runtime_error(("host functions: " + error).toStdString());
}

// Ends the run and hands the engine context to the runtime. The order counts: the stored values
// are freed first, then host calls are cut off, and the context is given up last.
void JsNativeContext::release()
{
    if (!m_ctx)
        return;
    m_host->clear(m_ctx);
    // From here on, leftover jobs that call fetch or setTimeout get a "run has ended" error and do
    // not reach this object.
    JS_SetContextOpaque(m_ctx, nullptr);
    // Both pointers are nulled as they are passed on, which makes a second release() harmless and
    // lets the other methods see that the run is over.
    JSContext *ctx = std::exchange(m_ctx, nullptr);
    std::exchange(m_runtime, nullptr)->retire(this, ctx);
}

// Runs the script and sorts its result: an exception gives Error, a thenable gives Pending,
// anything else its text, so "1 + 1" gives Value "2".
JsNativeContext::Outcome JsNativeContext::evaluate(const QString &script)
{
    if (!m_ctx)
        return { OutcomeKind::Error, QStringLiteral("The JavaScript runtime is gone.") };
    // Kept in a named variable because the engine reads the buffer during the call and needs the
    // terminating zero that QByteArray supplies.
    const QByteArray source = script.toUtf8();
    m_runtime->enter(m_deadline);
    Outcome outcome;
    JSValue value
        = JS_Eval(m_ctx, source.constData(), size_t(source.size()), "<script>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(value)) {
        outcome = { OutcomeKind::Error, takeExceptionText(m_ctx) };
    } else {
        // Any object with a callable "then" counts as a promise. Reading the property can run a
        // getter, so this step can throw as well.
        JSValue then = JS_IsObject(value) ? JS_GetPropertyStr(m_ctx, value, "then") : JS_UNDEFINED;
        if (JS_IsException(then)) {
            outcome = { OutcomeKind::Error, takeExceptionText(m_ctx) };
        } else if (JS_IsFunction(m_ctx, then)) {
            // The same C function serves both handlers; the last argument, 0 or 1, tells settle()
            // which of them was called.
            JSValue handlers[2] = {
                JS_NewCFunctionMagic(m_ctx, &Host::settle, "fulfilled", 1, JS_CFUNC_generic_magic, 0),
                JS_NewCFunctionMagic(m_ctx, &Host::settle, "rejected", 1, JS_CFUNC_generic_magic, 1),
            };
            JSValue chained = JS_Call(m_ctx, then, value, 2, handlers);
            if (JS_IsException(chained))
                outcome = { OutcomeKind::Error, takeExceptionText(m_ctx) };
            else
                outcome = { OutcomeKind::Pending, {} };
            JS_FreeValue(m_ctx, chained);
            JS_FreeValue(m_ctx, handlers[0]);
            JS_FreeValue(m_ctx, handlers[1]);
        } else {
            outcome = { OutcomeKind::Value, valueText(m_ctx, value) };
        }
        JS_FreeValue(m_ctx, then);
    }
    JS_FreeValue(m_ctx, value);
    // The flag is only ever raised here, so a later entry that ends in time does not hide an
    // earlier interrupt.
    if (m_runtime->leave())
        m_interrupted = true;
    return outcome;
}

bool JsNativeContext::isSettled() const { return m_host->settled; }

// Meaningful only once isSettled() is true; before that it is the default outcome.
JsNativeContext::Outcome JsNativeContext::settledOutcome() const { return m_host->outcome; }

void JsNativeContext::fireTimer(int id)
{
    // The timer may have been cleared, or the run released, before the signal arrived.
    auto it = m_host->timers.find(id);
    if (!m_ctx || it == m_host->timers.end())
        return;
    // The entry leaves the map before the callback runs, because the callback may set or clear
    // timers, its own id included.
    Host::Timer timer = std::move(it->second);
    m_host->timers.erase(it);
    timer.timer->deleteLater(); // its timeout signal is still being delivered
    timer.timer = nullptr;

    m_runtime->enter(m_deadline);
    // The callback's return value and any exception it throws are discarded; neither becomes the
    // outcome of the run.
    dropResult(
        m_ctx, JS_Call(m_ctx, timer.callback, JS_UNDEFINED, int(timer.args.size()), timer.args.data()));
    Host::freeTimer(m_ctx, timer);
    if (m_runtime->leave())
        m_interrupted = true;
}

void JsNativeContext::startWaitingFetches()
{
    // Sends fetches in the order they were asked for until the limit is reached. The context is
    // tested on each round because starting a fetch can call a function supplied from outside.
    while (m_ctx && m_host->fetchesUnderWay < MaxFetchesAtOnce && !m_host->waitingFetches.empty()) {
        auto [id, request] = std::move(m_host->waitingFetches.front());
        m_host->waitingFetches.pop_front();
        ++m_host->fetchesUnderWay;
        startFetch(id, std::move(request));
    }
}

void JsNativeContext::startFetch(int id, HttpRequest request)
{
    if (m_runtime && m_runtime->m_fetcher) {
        // With a fetcher installed, the request is handed over with the context's token and the
        // fetch id; the answer is expected back through deliverFetch() with the same pair.
        m_runtime->m_fetcher(m_token, id, std::move(request));
        return;
    }
    appLogger().debug(QStringLiteral("JsEngine: fetch ") + Http::describe(request));
    // Its end is guarded by a QPointer.
    startTask(doFetch(id, std::move(request)), "Fetching for a script");
}

// Turns an exception from the request into a failure text, so the caller has a plain result to
// inspect.
QCoro::Task<ScriptFetchOutcome> fetchForScript(HttpRequest request)
{
    ScriptFetchOutcome outcome;
    try {
        outcome.response = co_await Http::send(std::move(request));
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

QCoro::Task<> JsNativeContext::doFetch(int id, HttpRequest request)
{
    // The run may end and this object be destroyed while the request is under way; the pointer is
    // checked before any member is touched.
    QPointer<JsNativeContext> self(this);
    const ScriptFetchOutcome outcome = co_await fetchForScript(std::move(request));
    if (!self)
        co_return;
    settleFetch(id, outcome.response, outcome.failure);
}

// Settles the promise of one fetch, with a response object or a TypeError. Called for both ways of
// fetching; an id no longer registered is ignored.
void JsNativeContext::settleFetch(int id, const HttpResponse &response, const QString &failure)
{
    auto it = m_host->fetches.find(id);
    if (!m_ctx || it == m_host->fetches.end())
        return;
    // The entry is copied and erased before the engine is entered, so the fetch cannot be settled
    // twice. The copied references are freed at the end.
    const Host::Fetch fetch = it->second;
    m_host->fetches.erase(it);
    --m_host->fetchesUnderWay;
    // A place has become free; the next request starts from the event loop, outside this engine
    // call.
    QTimer::singleShot(0, this, [this] { startWaitingFetches(); });

    m_runtime->enter(m_deadline);
    JSValue arg = JS_UNDEFINED;
    bool fulfilled = false;
    // An HTTP error status such as 404 still fulfils the promise, with ok set to false by the
    // prelude; it is rejected when there is no answer.
    if (failure.isEmpty() && response.answered()) {
        Json headers = Json::array();
        // Headers stay a list of pairs so that repeated names survive; the prelude joins them, so
        // values 1 and 2 read "1, 2".
        for (const auto &[name, value] : response.headers)
            headers.push_back(Json::array(
                { QString::fromUtf8(name).toStdString(), QString::fromUtf8(value).toStdString() }));
        Json reply;
        reply["status"] = response.status;
        reply["statusText"] = "";
        reply["url"] = fetch.url.toStdString();
        reply["headers"] = std::move(headers);
        reply["body"] = QString::fromUtf8(response.body).toStdString();
        // The replace handler substitutes invalid UTF-8 where dump() would otherwise throw.
        const std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
        arg = JS_ParseJSON(m_ctx, text.c_str(), text.size(), "<fetch>");
        // Parsing can fail, for instance at the memory limit; the promise is then rejected with
        // that exception and not left open.
        fulfilled = !JS_IsException(arg);
        if (!fulfilled)
            arg = JS_GetException(m_ctx);
    } else {
        QString reason = failure.isEmpty() ? response.transportError : failure;
        if (reason.isEmpty())
            reason = QStringLiteral("no response");
        // Throwing and at once taking the exception back is how a TypeError object is built to
        // pass to reject.
        JS_ThrowTypeError(m_ctx, "fetch failed: %s", reason.toUtf8().constData());
        arg = JS_GetException(m_ctx);
    }
    // This only queues the script's then-handlers; they run later, in runPendingJobs().
    dropResult(m_ctx, JS_Call(m_ctx, fulfilled ? fetch.resolve : fetch.reject, JS_UNDEFINED, 1, &arg));
    JS_FreeValue(m_ctx, arg);
    JS_FreeValue(m_ctx, fetch.resolve);
    JS_FreeValue(m_ctx, fetch.reject);
    if (m_runtime->leave())
        m_interrupted = true;
}

// ---------------------------------------------------------------------------
// JsNativeRuntime

std::unique_ptr<JsNativeRuntime> JsNativeRuntime::create()
{
    // Held by the smart pointer from the start, so the destructor cleans up if a later step
    // throws.
    std::unique_ptr<JsNativeRuntime> runtime(new JsNativeRuntime);
    runtime->m_rt = JS_NewRuntime();
    if (!runtime->m_rt)
        throw std::runtime_error("could not create the QuickJS runtime");
    // The limit belongs to the runtime, so all contexts alive at one time share it.
    JS_SetMemoryLimit(runtime->m_rt, MemoryLimit);
    JS_SetMaxStackSize(runtime->m_rt, MaxStackSize);
    // The engine keeps this raw pointer, so the runtime object must stay at its address until
    // JS_FreeRuntime.
    JS_SetInterruptHandler(runtime->m_rt, &JsNativeRuntime::interruptHandler, runtime.get());
    // Every run installs the same host functions: prove once that they do.
    runtime->newContext(Clock::now() + HostSetUpBound).reset();
    return runtime;
}

// Releases contexts their owners still hold, then frees the engine contexts, then the runtime they
// belong to.
JsNativeRuntime::~JsNativeRuntime()
{
    // Makes retire() merely collect the contexts, without running leftover jobs during the
    // shutdown.
    m_shuttingDown = true;
    // A copy is needed because each release() removes its context from m_live through retire().
    const QList<JsNativeContext *> live = m_live;
    for (JsNativeContext *context : live)
        context->release();
    for (JSContext *ctx : std::as_const(m_retired))
        JS_FreeContext(ctx);
    m_retired.clear();
    if (m_rt)
        JS_FreeRuntime(m_rt);
}

std::unique_ptr<JsNativeContext> JsNativeRuntime::newContext(Clock::time_point deadline)
{
    JSContext *ctx = JS_NewContext(m_rt);
    if (!ctx)
        throw std::runtime_error("could not create a QuickJS context");
    // The wrapper owns the engine context from here on, so if installHost() throws, its destructor
    // retires the context.
    std::unique_ptr<JsNativeContext> context(new JsNativeContext(this, ctx, deadline));
    // Tokens are not reused, so a late fetch answer cannot reach a newer context that happens to
    // have the same address.
    context->m_token = m_nextToken++;
    JS_SetContextOpaque(ctx, context.get());
    m_live.append(context.get());
    context->installHost();
    return context;
}

void JsNativeRuntime::deliverFetch(
    quint64 context, int fetch, const HttpResponse &response, const QString &failure)
{
    // The run may have ended meanwhile; its context is then gone.
    for (JsNativeContext *live : std::as_const(m_live)) {
        if (live->m_token == context) {
            live->settleFetch(fetch, response, failure);
            return;
        }
    }
}

// QuickJS calls this from time to time while script code runs; a non-zero result stops the script.
// An abort takes effect whatever the deadline says.
int JsNativeRuntime::interruptHandler(JSRuntime *, void *opaque)
{
    auto *self = static_cast<JsNativeRuntime *>(opaque);
    if (!self->m_aborted && Clock::now() < self->m_deadline)
        return 0;
    // Lets leave() tell a script that was cut short from one that failed by itself.
    self->m_interrupted = true;
    return 1;
}

// Must come before each stretch of script execution, paired with leave(). There is one deadline
// for the whole runtime, so it is set anew each time.
void JsNativeRuntime::enter(Clock::time_point deadline)
{
    // The stack limit is measured from where the engine is entered.
    JS_UpdateStackTop(m_rt);
    m_deadline = deadline;
    m_interrupted = false;
}

// Reads and clears the flag in one step, so an interrupt is reported once.
bool JsNativeRuntime::leave() { return std::exchange(m_interrupted, false); }

Clock::time_point JsNativeRuntime::latestLiveDeadline() const
{
    // With no live context this minimum is returned, and jobs then run under a deadline already
    // past.
    Clock::time_point latest = Clock::time_point::min();
    for (const JsNativeContext *context : m_live)
        latest = std::max(latest, context->deadline());
    return latest;
}

// Runs queued promise jobs for about one time slice. The clock is checked after each job, so at
// least one runs even with a slice of 0, and a long job can overrun the slice.
void JsNativeRuntime::runPendingJobs(std::chrono::milliseconds slice)
{
    QElapsedTimer clock;
    clock.start();
    while (JS_IsJobPending(m_rt)) {
        // The engine does not say whose job comes next; the latest deadline of
        // the runs still going bounds it, and an interrupt is charged to the
        // run that owned the job.
        enter(latestLiveDeadline());
        JSContext *owner = nullptr;
        // A job's exception is dropped here; a script's own failure reaches its outcome through
        // the rejected handler instead.
        if (JS_ExecutePendingJob(m_rt, &owner) < 0 && owner)
            JS_FreeValue(owner, JS_GetException(owner));
        if (leave() && owner) {
            // Null when the job belonged to a run already released; there is then nobody to
            // charge.
            if (JsNativeContext *context = contextOf(owner))
                context->m_interrupted = true;
        }
        if (clock.elapsed() >= slice.count())
            break;
    }
    // The queue may have become empty, which is the condition for freeing retired contexts.
    collect();
}

void JsNativeRuntime::retire(JsNativeContext *context, JSContext *ctx)
{
    m_live.removeOne(context);
    m_retired.append(ctx);
    if (m_shuttingDown)
        return;
    // Draining waits for the last live run, since all runs share one queue and the expired
    // deadline would cut the jobs of a live one too.
    if (m_live.isEmpty())
        drainRetired();
    collect();
}

void JsNativeRuntime::drainRetired()
{
    // Jobs left by finished runs run out under an expired deadline, so any
    // that would loop is cut at once; the cap guards against endless chains.
    for (int i = 0; i < 100000 && JS_IsJobPending(m_rt); ++i) {
        enter(Clock::time_point::min());
        JSContext *owner = nullptr;
        if (JS_ExecutePendingJob(m_rt, &owner) < 0 && owner)
            JS_FreeValue(owner, JS_GetException(owner));
        // The interrupt is discarded, because the runs these jobs came from are over.
        leave();
    }
}

void JsNativeRuntime::collect()
{
    // A context may be freed only when no queued job still refers to it.
    if (m_retired.isEmpty() || JS_IsJobPending(m_rt))
        return;
    for (JSContext *ctx : std::as_const(m_retired))
        JS_FreeContext(ctx);
    m_retired.clear();
    // Reference counting alone does not free cycles, such as closures that refer to each other, so
    // a collection reclaims them and makes room under the shared memory limit.
    JS_RunGC(m_rt);
}
