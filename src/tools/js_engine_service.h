#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "core/http_client.h"
#include "core/json.h"

class JsNativeRuntime;
class QThread;

// What one run of the JavaScript tool gives back.
struct JsEngineExecutionResult {
    bool success = false;
    std::optional<QString> error;
    std::optional<Json> result;
    QStringList logs;
    qint64 durationMs = 0;

    static JsEngineExecutionResult failure(const QString &message);
    // Always the five keys, absent values as null.
    Json toJson() const;
};

// The built-in JavaScript tool: runs a model-written snippet in the embedded
// engine and reports its result, console lines and failures. Never throws.
//
// The engine runs on a thread of its own: a script that computes until its
// deadline must not freeze the window. A script the engine cannot stop at its
// deadline (a regular expression that backtracks for minutes never checks
// the interrupt) is answered with the time-out at its deadline anyway, and
// its thread is set aside so that later scripts get a fresh engine. Its
// fetches go out through this object's thread, which owns the HTTP client;
// timers and promise jobs run on the engine's thread. A sign-out stops the
// scripts of the account that leaves the same way, at once.
class JsEngineService : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxCodeBytes = 65536;
    static constexpr int MaxPayload = 262144;

    using RuntimeFactory = std::function<std::unique_ptr<JsNativeRuntime>()>;

    // The process-wide instance; it lives as long as the process.
    static JsEngineService &instance();

    explicit JsEngineService(QObject *parent = nullptr);
    ~JsEngineService() override;

    QCoro::Task<JsEngineExecutionResult> executeJsCode(QString code, Json args, int timeoutMs);
    QCoro::Task<JsEngineExecutionResult> executeJsCodePlatform(QString code, Json args, int timeoutMs);

    // Delays, injectable so tests run in milliseconds.
    void setPumpInterval(std::chrono::milliseconds interval) { m_pumpInterval = interval; }
    void setPromiseGrace(std::chrono::milliseconds grace) { m_promiseGrace = grace; }
    // How the runtime is made (tests inject failing factories).
    void setRuntimeFactory(RuntimeFactory factory) { m_runtimeFactory = std::move(factory); }

    // The script that runs a snippet: console capture, result picking, JSON answer.
    static QString buildWrapperScript(const QString &code, const Json &args);

private:
    class Worker;
    struct Lane;
    struct Link;

    // On the service's thread: one fetch of a run, answered to the worker.
    void fetchForWorker(QObject *worker, quint64 context, int fetch, HttpRequest request);
    std::shared_ptr<Lane> startLane();
    // Sets the current engine thread aside: it ends once its runs are done.
    void retireLane();
    // Stops the scripts under way and sets their engine thread aside.
    void stopRunsOfEndedAccount();
    void setLaneAside(std::shared_ptr<Lane> lane);

    RuntimeFactory m_runtimeFactory;
    std::shared_ptr<Link> m_link;
    std::shared_ptr<Lane> m_lane; // where new runs go; none after a retirement until the next run
    QList<std::shared_ptr<Lane>> m_retired;
    std::chrono::milliseconds m_pumpInterval { 20 };
    std::chrono::milliseconds m_promiseGrace { 1000 };
};
