/*
 * Runs small scripts through the JavaScript engine service and checks the outcome record each one
 * yields: success flag, result or error text, log lines and duration. Almost every case goes
 * through one helper that starts the service's task, waits for it on this thread and unwraps the
 * answer. A new service is built before each case and destroyed after it, so runs share an engine
 * only within a case. The cases move from plain evaluation and size limits to deadlines, isolation
 * between runs and start-up failures, and end with fetches against scripted servers on loopback
 * addresses.
 */
#include "tools/js_engine_native.h"
#include "tools/js_engine_service.h"

#include "common/coro_test.h"
#include "core/public_address.h"
#include "fakes/scripted_http_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Compared as a whole text, so a run that fails for another reason cannot pass as a time-out.
const QString kTimedOut = QStringLiteral("JavaScript execution timed out.");

// An absent result prints as "<absent>" while a JSON null prints as "null", so a comparison tells
// a run that gave no value from one that gave null.
QString dumped(const std::optional<Json> &value)
{
    return value ? JsonUtil::dumpString(*value) : QStringLiteral("<absent>");
}

} // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and calls it once per
// row. Rows describe only inputs and expected values; the slot itself runs the script.
class TestJsEngine : public QObject
{
    Q_OBJECT

private:
    // Built in init and released in cleanup. A case may reset it earlier, since resetting an empty
    // pointer does nothing.
    std::unique_ptr<JsEngineService> m_service;

    // A deadline of its own for a case about the deadline; a case about
    // anything else gets one no machine, however busy, reaches first.
    static constexpr int Unhurried = 60000;

    // Waits for the run to end while this thread's event loop keeps turning; the scripted servers
    // and the timers of the cases below live on this thread and depend on that.
    JsEngineExecutionResult run(
        const QString &code, const Json &args = Json::object(), int timeoutMs = Unhurried)
    {
        auto result = runTask(m_service->executeJsCode(code, args, timeoutMs));
        // An exception leaves the optional empty. It becomes a failure with a text of its own, so
        // the case fails on its comparison instead of dereferencing nothing.
        if (!result)
            return JsEngineExecutionResult::failure(QStringLiteral("<test: the run threw>"));
        return *result;
    }

private Q_SLOTS:
    // Qt Test calls init and cleanup around every data row too, so a row that times out or
    // exhausts memory leaves no engine behind for the next.
    void init()
    {
        // The fakes stand for servers of the public internet.
        PublicAddress::setPublicForTesting({ QHostAddress(QHostAddress::LocalHost) });
        m_service = std::make_unique<JsEngineService>();
        // Short intervals keep the cases quick. With no grace, a promise that never settles is
        // measured against the run's limit alone; promiseWaitIncludesGrace sets its own.
        m_service->setPumpInterval(5ms);
        m_service->setPromiseGrace(0ms);
    }

    // Destroying the service frees the runtime, which aborts on leaked values.
    void cleanup()
    {
        m_service.reset();
        // The list of addresses counted as public is set on the class, not on the service, so it
        // would outlive this case unless emptied here.
        PublicAddress::setPublicForTesting({});
    }

    void scripts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QByteArray>("result"); // JSON text of the expected result
        QTest::addColumn<QString>("error"); // expected part of the error text
        QTest::addColumn<QStringList>("logs");

        // With neither a tool nor a main function, the value left in __lastResult is the result: 6
        // * 7 gives 42.
        QTest::addRow("last result") << "__lastResult = 6 * 7;" << QByteArray("{}") << true
                                     << QByteArray("42") << QString() << QStringList();
        // main receives the arguments object: x is 21, doubled to 42.
        QTest::addRow("main with args") << "function main(a) { return a.x * 2; }" << QByteArray(R"({"x":21})")
                                        << true << QByteArray("42") << QString() << QStringList();
        QTest::addRow("generatedTool")
            << "generatedTool = { execute: (a) => 'hi ' + a.name };" << QByteArray(R"({"name":"Ann"})")
            << true << QByteArray(R"("hi Ann")") << QString() << QStringList();
        // Both entry points exist and the tool wins. It is declared with const, so it never
        // becomes a property of the global object and must still be found.
        QTest::addRow("generatedTool before main")
            << "const generatedTool = { execute: () => 'tool' }; function main() { return 'main'; }"
            << QByteArray("{}") << true << QByteArray(R"("tool")") << QString() << QStringList();
        QTest::addRow("args read directly")
            << "__lastResult = __args.list.length;" << QByteArray(R"({"list":[1,2,3]})") << true
            << QByteArray("3") << QString() << QStringList();
        // The argument holds a %1, an escaped line separator, a quote and a comment end. Each
        // could be altered or break the script if the arguments were spliced into its source
        // carelessly, so all must come back unchanged.
        QTest::addRow("args stay literal text")
            << "function main(a) { return a.s; }" << QByteArray("{\"s\":\"%1 \\u2028 \\\" */\"}") << true
            << QByteArray("\"%1 \\u2028 \\\" */\"") << QString() << QStringList();
        // Values of one call are joined by a space, an object appears in its plain string form and
        // not as JSON, and a call without values still adds an empty line.
        QTest::addRow("console lines")
            << "console.log('a', 1); console.warn({}); console.error(); __lastResult = 'done';"
            << QByteArray("{}") << true << QByteArray(R"("done")") << QString()
            << QStringList { "a 1", "[object Object]", "" };
        // main returns a string, but since its text is JSON the result is the object it describes,
        // not a quoted string.
        QTest::addRow("JSON text result decoded")
            << R"(function main() { return '{"k":[1,2]}'; })" << QByteArray("{}") << true
            << QByteArray(R"({"k":[1,2]})") << QString() << QStringList();
        // A script that yields nothing is still a success, with JSON null and not an absent
        // result.
        QTest::addRow("no result") << "var x = 1;" << QByteArray("{}") << true << QByteArray("null")
                                   << QString() << QStringList();
        QTest::addRow("thrown error keeps logs")
            << "console.log('before'); throw new Error('boom');" << QByteArray("{}") << false << QByteArray()
            << "boom" << QStringList { "before" };
        QTest::addRow("syntax error")
            << "let = ;" << QByteArray("{}") << false << QByteArray() << "SyntaxError" << QStringList();
        // The return is accepted, so the script runs inside a function. Leaving that function
        // early skips the step that hands back the JSON, which is reported as a failure and not as
        // the value 5.
        QTest::addRow("wrapper left by return")
            << "return 5;" << QByteArray("{}") << false << QByteArray()
            << "JavaScript runtime returned invalid JSON." << QStringList();
        // setTimeout passes its further arguments to the callback: v is 7 and k is 3, so the
        // promise resolves to 21.
        QTest::addRow("promise via setTimeout")
            << "function main(a) { return new Promise((resolve) => setTimeout((v) => resolve(v * a.k), 10, "
               "7)); }"
            << QByteArray(R"({"k":3})") << true << QByteArray("21") << QString() << QStringList();
        // The cancelled timer is due at 5 ms and the other at 20 ms, so a clearTimeout without
        // effect would let 'wrong' settle the promise first.
        QTest::addRow("clearTimeout")
            << "function main() { return new Promise((resolve) => {"
               " const t = setTimeout(() => resolve('wrong'), 5); clearTimeout(t);"
               " setTimeout(() => resolve('right'), 20); }); }"
            << QByteArray("{}") << true << QByteArray(R"("right")") << QString() << QStringList();
        // A rejection of the promise from main is reported like a thrown error, and the line
        // logged before it is kept.
        QTest::addRow("rejected promise")
            << "async function main() { console.log('x'); throw new Error('nope'); }" << QByteArray("{}")
            << false << QByteArray() << "nope" << QStringList { "x" };
        // The string doubles from 8 characters on each pass, so memory runs out after a few dozen
        // passes, long before the 60 second deadline could end the loop.
        QTest::addRow("memory limit") << "let s = 'xxxxxxxx'; while (true) s = s + s;" << QByteArray("{}")
                                      << false << QByteArray() << "out of memory" << QStringList();
        // The addition after the call needs every caller's frame kept, so the recursion fills the
        // stack. It must end as a script error and not bring down the process.
        QTest::addRow("stack limit") << "function f(n) { return f(n + 1) + 1; } __lastResult = f(0);"
                                     << QByteArray("{}") << false << QByteArray() << "stack overflow"
                                     << QStringList();
    }

    void scripts()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, args);
        QFETCH(bool, success);
        QFETCH(QByteArray, result);
        QFETCH(QString, error);
        QFETCH(QStringList, logs);

        // No limit is passed, so each row gets the unhurried deadline and a slow machine cannot
        // turn an expected error into a time-out.
        const JsEngineExecutionResult r = run(code, JsonUtil::parse(args));
        QCOMPARE(r.success, success);
        if (success) {
            QVERIFY2(!r.error, qPrintable(r.error.value_or(QString())));
            // Both sides pass through the same dump, so spacing in a row's expected JSON does not
            // matter.
            QCOMPARE(dumped(r.result), JsonUtil::dumpString(JsonUtil::parse(result)));
            QVERIFY(r.durationMs >= 0);
        } else {
            // Result and error exclude each other: a failed run carries no value, a successful one
            // no error text.
            QVERIFY(!r.result);
            QVERIFY2(
                r.error && r.error->contains(error), qPrintable(r.error.value_or(QStringLiteral("<none>"))));
        }
        // Checked for both outcomes, because a failed run must still hand over what it logged.
        QCOMPARE(r.logs, logs);
    }

    void sizeLimits_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error"); // empty: the snippet runs

        // The prefix ends in a comment opener, so the filler after it can be of any length without
        // changing what the script does.
        const QString prefix = QStringLiteral("__lastResult = 1; //");
        // The prefix has 20 characters, so 65516 fillers bring the script to exactly 65536 bytes.
        const QString exact = prefix + QString(65536 - prefix.size(), QLatin1Char('x'));
        QTest::addRow("blank") << "  \n\t "
                               << "JavaScript code is empty.";
        QTest::addRow("exactly the limit") << exact << QString();
        // The text is 65542 bytes with its blanks, 3 on each side. It passes because the size is
        // taken after trimming.
        QTest::addRow("limit after trimming") << "\n  " + exact + "  \n" << QString();
        QTest::addRow("one byte over") << exact + "x"
                                       << "Script too large (65537 bytes). Max allowed is 65536 bytes.";
        // Counted in UTF-8 bytes, not characters: 32780 characters here.
        const QString wide = prefix + QString(32759, QChar(0x00E9)) + "x";
        // 20 bytes of prefix, 32759 characters of two bytes each and one final x make 20 + 65518 +
        // 1 = 65539 bytes.
        QTest::addRow("two-byte characters")
            << wide << "Script too large (65539 bytes). Max allowed is 65536 bytes.";
    }

    void sizeLimits()
    {
        QFETCH(QString, code);
        QFETCH(QString, error);
        const JsEngineExecutionResult r = run(code);
        if (error.isEmpty()) {
            QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
            QCOMPARE(dumped(r.result), QStringLiteral("1"));
        } else {
            // A refused script never starts, hence no log lines and a duration of exactly 0.
            QVERIFY(!r.success);
            QCOMPARE(r.error.value_or(QString()), error);
            QVERIFY(r.logs.isEmpty());
            QCOMPARE(r.durationMs, 0);
        }
    }

    void toJsonForm()
    {
        JsEngineExecutionResult ok;
        ok.success = true;
        ok.result = Json::parse(R"({"a":1})");
        ok.logs = { "x" };
        ok.durationMs = 3;
        // The comparison is on text, so it also fixes the order of the keys, and that a missing
        // error or result is written as null and not left out.
        QCOMPARE(JsonUtil::dumpString(ok.toJson()),
            QStringLiteral(R"({"success":true,"error":null,"result":{"a":1},"logs":["x"],"durationMs":3})"));
        QCOMPARE(JsonUtil::dumpString(JsEngineExecutionResult::failure("bad").toJson()),
            QStringLiteral(R"({"success":false,"error":"bad","result":null,"logs":[],"durationMs":0})"));
    }

    // A script that replaces the clock cannot push the duration out of range.
    void replacedClockGivesNoDuration_data()
    {
        // Holds JavaScript source that is pasted in as the new Date.now. The first two values fit
        // no integer type; NaN is a case apart because every ordered comparison with it is false.
        QTest::addColumn<QString>("clock");
        QTest::addRow("far future") << "() => 1e300";
        QTest::addRow("far past") << "() => -1e300";
        QTest::addRow("not a number") << "() => NaN";
    }

    void replacedClockGivesNoDuration()
    {
        QFETCH(QString, clock);
        const JsEngineExecutionResult r = run("Date.now = " + clock + "; __lastResult = 1;");
        QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
        QCOMPARE(dumped(r.result), QStringLiteral("1"));
        // The run itself succeeds; only the unusable duration is replaced, by 0.
        QCOMPARE(r.durationMs, 0);
    }

    // Every way a script can keep running ends with the time-out text soon
    // after the limit, and the engine stays usable afterwards.
    void bounded_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("limit");
        // No code is running here, so nothing can be interrupted: the wait for the promise has to
        // notice the deadline itself.
        QTest::addRow("promise never settles") << "function main() { return new Promise(() => {}); }" << 60;
        QTest::addRow("endless loop") << "while (true) {}" << 60;
        // If the interrupt were an ordinary exception, the script would catch it and succeed with
        // 'caught'.
        QTest::addRow("loop cannot catch the interrupt")
            << "try { while (true) {} } catch (e) { __lastResult = 'caught'; }" << 60;
        // After the await the loop runs as a queued promise job, outside the first evaluation, so
        // the deadline must hold there as well.
        QTest::addRow("endless loop in a job")
            << "async function main() { await null; while (true) {} }" << 60;
        // The loop starts in a timer callback, after main has already returned its promise.
        QTest::addRow("endless loop in a timer")
            << "function main() { setTimeout(() => { for (;;) {} }, 0); return new Promise(() => {}); }"
            << 60;
        // Each step is short and ends by itself, but it queues the next one. Draining the job
        // queue until it is empty would never finish, so the draining needs the deadline too.
        QTest::addRow("endless promise chain") << "async function main() { while (true) await null; }" << 60;
        // The time is up before the script's first step, as when the engine's
        // thread gets to the run late on a busy machine: the engine's own
        // set-up of the run is not cut short, and the script is.
        QTest::addRow("endless promise chain, no time at all")
            << "async function main() { while (true) await null; }" << 0;
        QTest::addRow("endless loop, no time at all") << "while (true) {}" << 0;
    }

    void bounded()
    {
        QFETCH(QString, code);
        QFETCH(int, limit);
        QElapsedTimer clock;
        clock.start();
        const JsEngineExecutionResult r = run(code, Json::object(), limit);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!r.success);
        QCOMPARE(r.error.value_or(QString()), kTimedOut);
        // Allows 5 ms for the rounding of timers: a limit of 60 must take at least 55 ms, and with
        // a limit of 0 the check always holds.
        QVERIFY2(elapsed >= limit - 5, qPrintable(QString::number(elapsed)));

        // Runs on the same service, so an interrupt left pending or a queue still filled by the
        // previous script would show here.
        const JsEngineExecutionResult next = run("__lastResult = 'alive';");
        QVERIFY2(next.success, qPrintable(next.error.value_or(QString())));
        QCOMPARE(dumped(next.result), QStringLiteral("\"alive\""));
    }

    // A regular expression that backtracks for minutes never reaches the
    // engine's interrupt: the run still ends with the time-out, and the next
    // run is not held up behind it.
    void runawayRegexHoldsUpNothing()
    {
        // The text has no b, so the pattern tries every way of dividing 30 letters among the
        // repeated group, a number that doubles with each further letter. The limit of 300 ms
        // passes inside a single call of test.
        const std::optional<JsEngineExecutionResult> stuck = runTask(
            m_service->executeJsCode("__lastResult = /(a*)*b/.test('a'.repeat(30));", Json::object(), 300));
        QVERIFY(stuck);
        QVERIFY(!stuck->success);
        QCOMPARE(stuck->error.value_or(QString()), kTimedOut);

        const JsEngineExecutionResult next = run("__lastResult = 'alive';");
        QVERIFY2(next.success, qPrintable(next.error.value_or(QString())));
        QCOMPARE(dumped(next.result), QStringLiteral("\"alive\""));
        // A plain value is not enough to show the engine is whole again; this run also needs its
        // timers and promise jobs to work.
        const JsEngineExecutionResult timer
            = run("function main() { return new Promise((r) => setTimeout(() => r(7), 5)); }");
        QCOMPARE(dumped(timer.result), QStringLiteral("7"));
    }

    // The engine goes away while a script of a set-aside engine thread still
    // waits on its timer: the run ends with the thread, and nothing of it is
    // left behind (the sanitizers' leak check holds this).
    void endsWithTheEngineWhileAScriptWaits()
    {
        // The engine thread is made slow to start the run, so the run's answer
        // comes too late: it is answered with the time-out and its thread set
        // aside, while the run itself starts only then and waits a second.
        m_service->setRuntimeFactory([] {
            QThread::msleep(1500);
            return JsNativeRuntime::create();
        });
        const JsEngineExecutionResult r = run("function main() { return new Promise(() => {}); }", {}, 1000);
        QCOMPARE(r.error.value_or(QString()), kTimedOut);
        // Destroys the service while the late run is still waiting on its promise. cleanup then
        // finds the pointer already empty.
        m_service.reset();
    }

    void promiseWaitIncludesGrace()
    {
        m_service->setPromiseGrace(150ms);
        QElapsedTimer clock;
        clock.start();
        const JsEngineExecutionResult r
            = run("function main() { return new Promise(() => {}); }", Json::object(), 50);
        QCOMPARE(r.error.value_or(QString()), kTimedOut);
        // The limit of 50 ms and the grace of 150 ms add up to 200 ms; 5 ms are allowed for timer
        // rounding. Without the grace the run would end near 50 ms.
        QVERIFY2(clock.elapsed() >= 195, qPrintable(QString::number(clock.elapsed())));
    }

    void noStateBetweenRuns()
    {
        // Leaves three kinds of traces: a global, a property on the prototype of all objects, and
        // a built-in overwritten with null. The result is 'stale' and not 'first' because the tool
        // goes before __lastResult.
        const JsEngineExecutionResult first
            = run("generatedTool = { execute: () => 'stale' }; __lastResult = 'first';"
                  " Object.prototype.leak = 1; globalThis.fetch = null;");
        QCOMPARE(dumped(first.result), QStringLiteral("\"stale\""));

        // Looks for each trace in turn: the tool must be undefined, a new object must not inherit
        // leak, and fetch must be a function again.
        const JsEngineExecutionResult second
            = run("__lastResult = [typeof generatedTool, ({}).leak === undefined, typeof fetch];");
        QVERIFY2(second.success, qPrintable(second.error.value_or(QString())));
        QCOMPARE(dumped(second.result), QStringLiteral(R"(["undefined",true,"function"])"));

        // Sets no result of its own, so a value kept from either earlier run would appear in place
        // of null.
        const JsEngineExecutionResult third = run("var nothing = 0;");
        QCOMPARE(dumped(third.result), QStringLiteral("null"));
    }

    void initFailure_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("error"); // empty: runs work
        // The first call of the factory throws and the second succeeds within the same run, so the
        // script never notices.
        QTest::addRow("second attempt works") << 1 << QString();
        // The error joins the messages of both attempts in order, the number in each being the
        // count of the factory call that threw it.
        QTest::addRow("both attempts fail") << 2 << "QuickJS init failed: boom 1 | JSC init failed: boom 2";
    }

    void initFailure()
    {
        QFETCH(int, failures);
        QFETCH(QString, error);
        int calls = 0;
        m_service->setRuntimeFactory([&calls, failures]() -> std::unique_ptr<JsNativeRuntime> {
            ++calls;
            if (calls <= failures)
                throw std::runtime_error("boom " + std::to_string(calls));
            return JsNativeRuntime::create();
        });
        // Two runs, yet the factory is called only twice in total: the first run uses up both
        // attempts, and the second reuses either the runtime or the stored error.
        for (int i = 0; i < 2; ++i) {
            const JsEngineExecutionResult r = run("__lastResult = 5;");
            if (error.isEmpty()) {
                QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
            } else {
                QVERIFY(!r.success);
                QCOMPARE(r.error.value_or(QString()), error);
            }
        }
        QCOMPARE(calls, 2); // never retried after the second failure, never remade after success
    }

    void fetch_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("expected"); // result JSON text, or part of the error

        // The header is asked for in capitals, so its lookup must ignore case.
        QTest::addRow("GET json") << "async function main(a) { const r = await fetch(a.base + '/data');"
                                     " return { ok: r.ok, status: r.status, type: "
                                     "r.headers.get('CONTENT-TYPE'), body: await r.json() }; }"
                                  << true
                                  << R"({"ok":true,"status":200,"type":"application/json","body":{"a":1}})";
        // The method is given in lower case and must reach the server as POST, with the header and
        // body intact.
        QTest::addRow("POST with headers")
            << "async function main(a) { const r = await fetch(a.base + '/echo', { method: 'post',"
               " headers: { 'X-Test': 'yes' }, body: JSON.stringify({ q: 2 }) }); return r.text(); }"
            << true << R"({"method":"POST","header":"yes","body":{"q":2}})";
        // A 404 resolves the promise with ok set to false; only a fetch that gets no response
        // rejects.
        QTest::addRow("HTTP error is a response")
            << "async function main(a) { const r = await fetch(a.base + '/missing');"
               " return [r.ok, r.status]; }"
            << true << "[false,404]";
        // There is no main here: a promise left in __lastResult is awaited as well, and 1 + 1
        // gives 2.
        QTest::addRow("then chain") << "__lastResult = fetch(__args.base + '/data').then((r) => r.json())"
                                       ".then((j) => j.a + 1);"
                                    << true << "2";
        QTest::addRow("connection refused")
            << "async function main(a) { await fetch(a.closed); }" << false << "fetch failed";
        QTest::addRow("file scheme") << "async function main() { await fetch('file:///etc/passwd'); }"
                                     << false << "only http and https";
        // The host is one that init counts as public, so the scheme alone is the ground for
        // refusal.
        QTest::addRow("ftp scheme") << "async function main(a) { await fetch('ftp://127.0.0.1/x'); }" << false
                                    << "only http and https";
        QTest::addRow("data scheme") << "async function main() { await fetch('data:text/plain,hi'); }"
                                     << false << "only http and https";
    }

    void fetch()
    {
        QFETCH(QString, code);
        QFETCH(bool, success);
        QFETCH(QString, expected);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/data", FakeReply::json(R"({"a":1})"));
        // Sends back what arrived, so the row checks the request as the server saw it and not as
        // the script wrote it.
        server.route("POST", "/echo", [](const RecordedRequest &request) {
            Json echo;
            echo["method"] = request.method.toStdString();
            echo["header"] = request.header("x-test").toStdString();
            echo["body"] = JsonUtil::parse(request.body);
            return FakeReply::json(JsonUtil::dump(echo));
        });
        // Listening and closing again yields a port number that was free a moment ago and has no
        // listener, so connecting to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        closed.close();

        Json args;
        args["base"] = server.baseUrl().toStdString();
        args["closed"] = closedUrl.toStdString();
        const JsEngineExecutionResult r = run(code, args);
        QCOMPARE(r.success, success);
        if (success)
            QCOMPARE(dumped(r.result), JsonUtil::dumpString(JsonUtil::parse(expected)));
        else
            QVERIFY2(r.error && r.error->contains(expected), qPrintable(r.error.value_or(QString())));
        // A refused scheme must not lead to any request, not even to the server that is running.
        if (expected.contains("http and https"))
            QVERIFY(server.requests().isEmpty());
    }

    // The script is the model's: its fetch reaches the public internet only,
    // as a picture does. The server on 127.0.0.1 is the machine itself; the
    // one on 127.0.0.2 stands for a public server that sends the fetch there.
    void fetchesReachOnlyThePublicInternet_data()
    {
        QTest::addColumn<QString>("url"); // <inside>: the port on 127.0.0.1, <public>: the base on 127.0.0.2
        QTest::addColumn<QString>("refusal");
        QTest::addRow("loopback literal") << "http://127.0.0.1:<inside>/x.png?d=users-private-notes"
                                          << "127.0.0.1 is no public address";
        QTest::addRow("LAN literal") << "http://192.168.1.1/x.png?d=users-private-notes"
                                     << "192.168.1.1 is no public address";
        QTest::addRow("name of the machine itself") << "http://localhost:<inside>/x.png?d=users-private-notes"
                                                    << "localhost is no public address";
        // The first address is allowed and answers; the refusal has to come when the redirect is
        // followed, so checking only the address the script gave would not be enough.
        QTest::addRow("redirect to loopback") << "<public>/moved?d=users-private-notes"
                                              << "127.0.0.1 is no public address";
    }

    void fetchesReachOnlyThePublicInternet()
    {
        QFETCH(QString, url);
        QFETCH(QString, refusal);
        ScriptedHttpServer inside;
        QVERIFY(inside.listen());
        // Answers any method and path, so a fetch that did get through would succeed and return
        // the text.
        inside.route("*", "/*", FakeReply::text("users-private-notes"));
        ScriptedHttpServer outside;
        QVERIFY(outside.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        outside.route("GET", "/moved",
            FakeReply::text({}, 302).withHeader(
                "Location", inside.url(QStringLiteral("/x.png")).toEncoded()));
        PublicAddress::setPublicForTesting({ QHostAddress(QStringLiteral("127.0.0.2")) });
        // Rows without a placeholder pass through unchanged. The ports are known only now, after
        // both servers listen.
        url.replace(QLatin1String("<inside>"), QString::number(inside.port()))
            .replace(QLatin1String("<public>"), outside.baseUrl());

        Json args;
        args["url"] = url.toStdString();
        const JsEngineExecutionResult r
            = run("async function main(a) { const r = await fetch(a.url); return await r.text(); }", args);
        QVERIFY2(!r.success, qPrintable(dumped(r.result)));
        QVERIFY2(r.error && r.error->contains(QStringLiteral("fetch failed: ")) && r.error->contains(refusal),
            qPrintable(r.error.value_or(QString())));
        // The error text alone could also come from a refusal after the answer; the empty request
        // list shows that nothing was sent to the inside server.
        QCOMPARE(inside.requests().size(), 0);
    }

    // Eight fetches started together: four are under way at a time, the
    // others wait until one has ended, so a run never holds eight bodies.
    void fetchesOfOneRunWaitTheirTurn()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // One mailbox for each reply kept open. Both the server and the script's body reader wait
        // until an empty array is put into it.
        QList<std::shared_ptr<QList<QByteArray>>> held;
        bool armed = false;
        bool released = false;
        server.route("GET", "/part*", [&](const RecordedRequest &) {
            FakeReply reply = FakeReply::text({}, 200, "text/plain");
            reply.chunks = { { 0, "x" } };
            // After the release, replies end by themselves after their "x", so the fetches that
            // waited for a turn need no mailbox.
            if (released)
                return reply;
            reply.holdAfterChunks = true;
            reply.mailbox = std::make_shared<QList<QByteArray>>();
            held << reply.mailbox;
            return reply;
        });
        // Once four are held, a while later (time for more to come, which
        // must not), every held reply ends and later ones are answered at once.
        qsizetype heldAtRelease = -1;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            // Waits for the fourth held reply; the flag keeps later ticks from starting a second
            // release.
            if (held.size() < JsNativeContext::MaxFetchesAtOnce || armed)
                return;
            armed = true;
            QTimer::singleShot(200, this, [&] {
                released = true;
                // Counted before any reply is ended, since ending one lets the next fetch start.
                // Had a fifth fetch begun within the 200 ms, the count would be 5.
                heldAtRelease = held.size();
                for (const auto &mailbox : std::as_const(held))
                    *mailbox << QByteArray();
            });
        });
        watch.start(10);
        Json args;
        args["base"] = server.baseUrl().toStdString();
        const JsEngineExecutionResult r
            = run("async function main(a) { const parts = await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map("
                  "(i) => fetch(a.base + '/part' + i).then((r) => r.text()))); return parts.join(''); }",
                args, 8000);
        QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
        // One x from each of the eight parts: those that had to wait were served later and not
        // dropped.
        QCOMPARE(dumped(r.result), QStringLiteral("\"xxxxxxxx\""));
        QCOMPARE(heldAtRelease, qsizetype(JsNativeContext::MaxFetchesAtOnce));
        QCOMPARE(server.requests().size(), 8);
    }

    // While a fetch is under way the event loop keeps running.
    void fetchLeavesEventLoopFree()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The body comes only after this thread's timer has fired ten times
        // while the fetch waits: a fetch that held the event loop never ends.
        FakeReply slow = FakeReply::json({});
        slow.chunks = { { 0, QByteArray() } };
        slow.holdAfterChunks = true;
        slow.mailbox = std::make_shared<QList<QByteArray>>();
        server.route("GET", "/slow", slow);

        int ticks = 0;
        QTimer ticker;
        // The tenth tick posts the body and then the empty array that ends it. If the fetch
        // blocked this thread, the timer could not fire and the body would never come.
        connect(&ticker, &QTimer::timeout, this, [&ticks, mailbox = slow.mailbox] {
            if (++ticks == 10)
                *mailbox << QByteArray(R"({"a":5})") << QByteArray();
        });
        ticker.start(10);
        Json args;
        args["url"] = server.url("/slow").toString().toStdString();
        const JsEngineExecutionResult r
            = run("async function main(a) { return (await (await fetch(a.url)).json()).a; }", args);
        QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
        QCOMPARE(dumped(r.result), QStringLiteral("5"));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }

    // A script that computes until its deadline runs beside the window: a
    // 10 ms timer of this thread keeps firing all the while (a held thread
    // would fire it once, afterwards).
    void endlessScriptLeavesTheWindowResponsive()
    {
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(10);
        QElapsedTimer clock;
        clock.start();
        const JsEngineExecutionResult r = run("while (true) {}", Json::object(), 1500);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(r.error.value_or(QString()), kTimedOut);
        QVERIFY2(elapsed >= 1450, qPrintable(QString::number(elapsed)));
        // A free thread could see up to 150 ticks in 1500 ms; asking for only 10 leaves room for a
        // busy machine.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }

    // Two runs at once share the runtime but not their globals.
    void overlappingRuns()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        FakeReply slow = FakeReply::json(R"({"a":1})");
        // Keeps the first run waiting for 100 ms, longer than the 20 ms timer of the second, so
        // the two overlap.
        slow.delayMs = 100;
        server.route("GET", "/slow", slow);
        Json args;
        args["url"] = server.url("/slow").toString().toStdString();

        // Started without waiting for it, so the second run begins while this one is under way.
        StartedTask<JsEngineExecutionResult> running(m_service->executeJsCode(
            "async function main(a) { globalThis.tag = 'A'; await fetch(a.url); return tag; }", args,
            Unhurried));
        // Sets the same global name while the first run waits for its fetch. With shared globals
        // the first would read 'B' on resuming.
        const JsEngineExecutionResult second = run("globalThis.tag = 'B'; function main() { return new "
                                                   "Promise((r) => setTimeout(() => r(tag), 20)); }");
        // Waited for only after the second run is done. The first task must be finished before the
        // server and its arguments go out of scope.
        const std::optional<JsEngineExecutionResult> first = running.finish();
        QVERIFY(first);
        QCOMPARE(dumped(second.result), QStringLiteral("\"B\""));
        QCOMPARE(dumped(first->result), QStringLiteral("\"A\""));
    }
};

// Supplies a core application without a window system; the timers and sockets used here need its
// event loop.
QTEST_GUILESS_MAIN(TestJsEngine)
#include "tst_js_engine.moc"
