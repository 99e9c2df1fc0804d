#pragma once

#include "core/json.h"
#include "fakes/scripted_http_server.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

// The task server on loopback: its token login and REST API below
// "/palvaneorvix/api", with tasks kept in memory.
//
// Quick start:
//   TaskServerFake server;              // listens at once on 127.0.0.1
//   TaskServerFake::useTestSecrets();   // the client key and password it accepts
//   OrvixService orvix(server.serverUrl());
//   qint64 id = server.addTask(TaskServerFake::task("Weather", 12));  // group 12
//   ... orvix.fetchTasks() ... server.apiRequests() ...
//
// What it speaks (paths below apiPath(); every route but the token and the
// health check wants "Authorization: Bearer <token>" and answers 401 with an
// unknown or expired token):
//   POST /auth/token                    {"key","pwd"} -> {"access_token","expires_in"}; 401 on wrong ones
//   GET  /health                        200 {"status":"ok"}
//   GET  /tasks                         {"tasks":[...]} every task in id order (see onlyGroup)
//   POST /tasks                         201 with the stored task; the server gives the id and
//                                       created_at/updated_at; starts a run at once when
//                                       "execute_after_created" is true
//   GET  /tasks/<id>                    the task, 404 when unknown
//   PUT  /tasks/<id>                    full replace: the body becomes the task (a key sent as
//                                       null or left out is gone); 404 when unknown
//   DELETE /tasks/<id>                  204, 404 when unknown
//   POST /tasks/<id>/execute            202 and a run starts (body kept in executeBodies());
//                                       409 while a run of that task is active
//   POST /tasks/<id>/cancel             200; the member that is running turns "cancelling",
//                                       then "cancelled" cancelDelaySeconds later
//   GET  /tasks/<id>/execution-logs     {"task_id","status","live_logs":[...],"execution_history":[...]}
//   POST /tasks/test-llm-connection     llmTestReply (default {"success":true,"message":"OK"})
//   GET  /model-info                    modelInfo
//   GET  /outputs/list_files/<id>       {"files":[{"name","size","modified"}]}
//   GET  /outputs/download_file/<id>/<percent-encoded name>   the file's bytes, 404 when unknown
//   GET  /outputs/download_zip/<id>     a zip archive (stored entries) of the task's files
//
// Runs follow the chain the way the real server does: the root runs, then,
// when it ended well, its match target (always when it has no condition;
// when it has one, RunScript::conditionMatches decides) or else its
// no-match target, and so on. Each member runs for RunScript::seconds of the
// fake's clock: "pending" when the run starts, "running" with live_logs
// filling line by line, then its final status with output_raw and a new
// first entry in execution_history. A member that ends badly stops the run.
// The clock is the real one unless useManualClock() is called; with it,
// advance() moves time (runs and token expiry follow it).
class TaskServerFake : public ScriptedHttpServer
{
    Q_OBJECT
public:
    static constexpr const char *kApiPath = "/palvaneorvix/api";
    static constexpr const char *kClientKey = "TESTKEY0123456789abcdefghijklmno";
    static constexpr const char *kPassword = "test-pw-123";

    // How one member of a run behaves.
    struct RunScript {
        QString finalStatus = QStringLiteral("completed"); // or success, failed, timeout
        bool conditionMatches = true; // for a member with run_task_condition
        int seconds = 2;
        QStringList logLines {}; // default: three lines naming the task
        std::optional<QString> outputRaw {}; // default: the log lines joined
        // Writes the history entry with the second spelling of each key
        // (total_tokens, total_cost_usd, chars_sent, tool_calls, messages).
        bool alternateSpelling = false;
    };

    struct OutputFile {
        QString name;
        QByteArray bytes;
    };

    explicit TaskServerFake(QObject *parent = nullptr);

    // Points the edition's task-server client key and password at kClientKey
    // and kPassword (the process-wide override).
    static void useTestSecrets();

    QString serverUrl() const; // base address + "/palvaneorvix"
    QString apiBase() const; // serverUrl() + "/api"

    // A minimal valid task object; grpId goes into plugin_data when given.
    static Json task(const QString &name, std::optional<qint64> grpId = std::nullopt);

    // Stores a task as given; an object without "id" gets the next id.
    qint64 addTask(Json task);
    // Sets fields of a stored task (a null value removes the key).
    void setTaskFields(qint64 id, const Json &fields);
    std::optional<Json> storedTask(qint64 id) const;
    QList<qint64> taskIds() const;

    // When set, GET /tasks lists only tasks of this group (a server that
    // scopes lists itself).
    std::optional<qint64> onlyGroup;
    int tokenLifetimeSeconds = 3600;
    int cancelDelaySeconds = 1;
    Json modelInfo;
    Json llmTestReply;

    void setRunScript(qint64 id, const RunScript &script) { m_scripts[id] = script; }
    void setOutputFiles(qint64 id, const QList<OutputFile> &files) { m_files[id] = files; }

    // The next request with this method and API path (e.g. "POST",
    // "/tasks/5/execute") gets reply instead of the normal answer; several
    // calls queue up. Use FakeReply's status, body, delayMs and hang.
    void scriptNext(const QByteArray &method, const QByteArray &apiPath, const FakeReply &reply);
    // A 502 HTML page as a reverse proxy sends it.
    static FakeReply badGatewayPage();

    // Clock control.
    void useManualClock(const QDateTime &start = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC));
    void advance(int seconds);
    QDateTime now() const;
    // A clock for the client that follows this fake's clock.
    std::function<QDateTime()> clock() const;

    // "METHOD /api-path" of every API request in order, e.g. "GET /tasks".
    QStringList apiRequests() const;
    // Requests to one API path.
    QList<RecordedRequest> apiRequestsTo(const QByteArray &apiPath) const;
    // Tokens issued so far, in order.
    const QStringList &issuedTokens() const { return m_issued; }
    // Bodies of the execute requests, in order (empty when none was sent).
    const QList<QByteArray> &executeBodies() const { return m_executeBodies; }
    // Whether a run that includes this task is active.
    bool isRunning(qint64 id) const;

private:
    struct Member {
        qint64 id;
        QDateTime startedAt;
    };
    struct Run {
        qint64 rootId;
        std::optional<Member> current;
        QList<qint64> pending;
        std::optional<QDateTime> cancelAt;
        QHash<qint64, QString> statusBefore;
    };

    FakeReply handle(const RecordedRequest &request);
    FakeReply handleApi(const QByteArray &method, const QByteArray &path, const RecordedRequest &request);
    bool authorized(const RecordedRequest &request) const;
    void startRun(qint64 rootId);
    void catchUp();
    void catchUpConst() const;
    void finishMember(Run &run, const QString &status, const QDateTime &at);
    RunScript scriptFor(qint64 id) const;
    QStringList logLinesFor(qint64 id) const;
    Json executionLogs(qint64 id);
    QByteArray zipOf(qint64 id) const;
    QString stamp(const QDateTime &at) const;

    std::map<qint64, Json> m_tasks;
    qint64 m_nextId = 1;
    std::map<QString, QDateTime> m_tokens; // token -> expiry
    QStringList m_issued;
    QHash<qint64, RunScript> m_scripts;
    QHash<qint64, QList<OutputFile>> m_files;
    QHash<qint64, Json> m_history; // per task, newest first
    QList<Run> m_runs;
    QList<std::pair<QByteArray, QByteArray>> m_scriptedKeys;
    QList<FakeReply> m_scriptedReplies;
    QList<QByteArray> m_executeBodies;
    std::optional<QDateTime> m_manualNow;
};
