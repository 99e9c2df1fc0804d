/*
 * Imitates a task server in memory: it answers the API requests that the base HTTP server hands
 * over and plays task runs against a clock that is either real or moved by hand. No timer drives
 * the runs. Time-dependent state is brought up to date by catchUp() when a request arrives, when
 * the clock is advanced and when a test asks for a stored task or a running state. A request goes
 * through handle(), which tries scripted replies, then the two open routes, then the token check,
 * and passes the rest to handleApi(). Runs, tasks and history share task ids as their key, and a
 * run writes its progress straight into the stored task's "status".
 */
#include "fakes/task_server_fake.h"
#include "fakes/json_reply.h"

#include "core/json_bounded.h"
#include "core/palvaneai_config.h"

#include <QSet>
#include <QUrl>
#include <QtEndian>

#include <deque>

namespace {

// Error answers have the form {"detail": text}, so a client can be tested on reading the reason as
// well as the status.
FakeReply detail(const char *text, int status)
{
    Json body = Json::object();
    body["detail"] = text;
    return jsonReply(body, status);
}

// Reads an integer without converting: a missing key, a string such as "5" or a fraction such as
// 5.0 gives no value. Callers can therefore treat a broken link or id like an absent one.
std::optional<qint64> integerMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

// The least that POST and PUT accept. Empty strings pass, since just the presence and type of the
// three members are checked. A request without a body arrives here as null and is refused by the
// object check.
bool isValidTaskBody(const Json &body)
{
    if (!body.is_object())
        return false;
    for (const char *key : { "name", "prompt", "schedule" }) {
        const auto it = body.find(key);
        if (it == body.end() || !it->is_string())
            return false;
    }
    return true;
}

// Bitwise CRC-32 as zip archives need it, without a lookup table. Empty data gives 0, because the
// start value is inverted again at the end.
quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the upper
        // 24 bits of the checksum too.
        crc ^= quint8(byte);
        // The subtraction makes a mask: all ones when the lowest bit is set, else zero. The
        // polynomial is thus applied for set bits alone, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Zip fields are little-endian, so the bytes are laid out explicitly and do not depend on the
// machine's own order.
void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

TaskServerFake::TaskServerFake(QObject *parent)
    : ScriptedHttpServer(parent)
{
    modelInfo = Json::parse(
        R"({"model_name":"orvix-small","provider":"ollama","is_slm":true,)"
        R"("category":"local","hints":{"en":"Runs on the server","de":"Läuft auf dem Server"}})");
    llmTestReply = Json::parse(R"({"success":true,"message":"OK"})");
    // One wildcard route takes every method below the API path, so unknown paths also reach
    // handle() and get its JSON errors. The handler is in place before listening starts.
    route(
        "*", QByteArray(kApiPath) + "/*", [this](const RecordedRequest &request) { return handle(request); });
    listen();
}

// The token route compares with these same two constants, so a client that reads its secrets
// through the overrides can log in here.
void TaskServerFake::useTestSecrets()
{
    using namespace PalvaneAIConfig;
    setEditionSecretOverride(EditionSecret::TaskServerClientKey, QString::fromLatin1(kClientKey));
    setEditionSecretOverride(EditionSecret::TaskServerPassword, QString::fromLatin1(kPassword));
}

QString TaskServerFake::serverUrl() const { return baseUrl() + QStringLiteral("/palvaneorvix"); }

QString TaskServerFake::apiBase() const { return serverUrl() + QStringLiteral("/api"); }

// Without grpId there is no "plugin_data" at all, so such a task is left out of the list once
// onlyGroup is set.
Json TaskServerFake::task(const QString &name, std::optional<qint64> grpId)
{
    Json t = Json::object();
    t["name"] = name.toStdString();
    t["prompt"] = ("Prompt of " + name).toStdString();
    t["schedule"] = "0 8 * * *";
    t["plugin_name"] = "palvane";
    if (grpId) {
        t["plugin_data"] = Json::object();
        t["plugin_data"]["grpId"] = *grpId;
    }
    t["output_type"] = "email";
    t["status"] = "pending";
    t["enabled"] = true;
    t["is_dependent"] = false;
    return t;
}

// Rebuilds the object so that "id" is inserted first, and replaces a task already stored under
// that id. An "id" that is not an integer counts as missing.
qint64 TaskServerFake::addTask(Json task)
{
    qint64 id = integerMember(task, "id").value_or(m_nextId);
    // Keeps the next id above all ids stored so far: after a task with id 10 the next one gets 11,
    // while adding id 3 afterwards leaves it at 11.
    m_nextId = std::max(m_nextId, id + 1);
    Json stored = Json::object();
    stored["id"] = id;
    for (auto it = task.begin(); it != task.end(); ++it) {
        if (it.key() != "id")
            stored[it.key()] = it.value();
    }
    m_tasks[id] = std::move(stored);
    return id;
}

void TaskServerFake::setTaskFields(qint64 id, const Json &fields)
{
    auto it = m_tasks.find(id);
    if (it == m_tasks.end())
        return;
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        if (field.value().is_null())
            it->second.erase(field.key());
        else
            it->second[field.key()] = field.value();
    }
}

// Returns a copy, taken after due run steps are applied, so the status fits the current clock.
// Later changes on the server do not show in it.
std::optional<Json> TaskServerFake::storedTask(qint64 id) const
{
    catchUpConst();
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end())
        return std::nullopt;
    return it->second;
}

QList<qint64> TaskServerFake::taskIds() const
{
    QList<qint64> ids;
    for (const auto &[id, task] : m_tasks)
        ids.append(id);
    return ids;
}

// The two lists belong together by index; add and remove entries in both at once, or a request
// gets another one's reply.
void TaskServerFake::scriptNext(const QByteArray &method, const QByteArray &apiPath, const FakeReply &reply)
{
    m_scriptedKeys.append({ method, apiPath });
    m_scriptedReplies.append(reply);
}

FakeReply TaskServerFake::badGatewayPage()
{
    return FakeReply::text("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                           "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n",
        502, "text/html");
}

// Token expiry and run start times are stored as absolute times, so switch clocks before tokens
// are issued or runs begin. A jump to another date would otherwise expire tokens or finish runs at
// once, or hold them up.
void TaskServerFake::useManualClock(const QDateTime &start) { m_manualNow = start; }

void TaskServerFake::advance(int seconds)
{
    // Advancing without a manual clock freezes time at the present moment first. From then on
    // now() moves by advance() alone.
    if (!m_manualNow)
        m_manualNow = QDateTime::currentDateTimeUtc();
    m_manualNow = m_manualNow->addSecs(seconds);
    catchUp();
}

QDateTime TaskServerFake::now() const { return m_manualNow ? *m_manualNow : QDateTime::currentDateTimeUtc(); }

std::function<QDateTime()> TaskServerFake::clock() const
{
    // The guarded pointer lets a client keep the function after the fake is destroyed; it then
    // falls back to the real time.
    QPointer<const TaskServerFake> self(this);
    return [self] { return self ? self->now() : QDateTime::currentDateTimeUtc(); };
}

QStringList TaskServerFake::apiRequests() const
{
    QStringList lines;
    const QByteArray prefix(kApiPath);
    for (const RecordedRequest &request : requests()) {
        if (request.path.startsWith(prefix))
            lines.append(QString::fromLatin1(request.method + ' ' + request.path.mid(prefix.size())));
    }
    return lines;
}

QList<RecordedRequest> TaskServerFake::apiRequestsTo(const QByteArray &apiPath) const
{
    return requestsTo(QByteArray(kApiPath) + apiPath);
}

// The root counts as running until the whole run ends, even while a later member is at work. Any
// other member counts just during its own turn, not while it waits or after it has finished.
bool TaskServerFake::isRunning(qint64 id) const
{
    catchUpConst();
    for (const Run &run : m_runs) {
        if (run.rootId == id || (run.current && run.current->id == id))
            return true;
    }
    return false;
}

// Lets const queries apply overdue run steps first. The cast requires that the fake object itself
// is not declared const, since catchUp() changes tasks, history and runs.
void TaskServerFake::catchUpConst() const { const_cast<TaskServerFake *>(this)->catchUp(); }

// Converts to UTC and drops milliseconds, giving for example "2025-03-01T12:00:00Z".
QString TaskServerFake::stamp(const QDateTime &at) const { return at.toUTC().toString(Qt::ISODate); }

bool TaskServerFake::authorized(const RecordedRequest &request) const
{
    const auto it = m_tokens.find(QString::fromLatin1(request.bearer()));
    // The expiry moment itself is already too late: with a lifetime of 3600 seconds a token works
    // at 3599 and is refused at 3600.
    return it != m_tokens.end() && now() < it->second;
}

FakeReply TaskServerFake::handle(const RecordedRequest &request)
{
    const QByteArray apiPath = request.path.mid(qsizetype(qstrlen(kApiPath)));
    // Runs are brought up to date before anything is answered, so the handlers below see current
    // states, and a scripted reply does not hold a run back.
    catchUp();
    // Scripted replies come before the login and token checks, so a test can make even those
    // routes fail. The search takes the first match and removes it, which serves replies for the
    // same method and path in the order they were queued.
    for (int i = 0; i < m_scriptedKeys.size(); ++i) {
        if (m_scriptedKeys.at(i).first == request.method && m_scriptedKeys.at(i).second == apiPath) {
            m_scriptedKeys.removeAt(i);
            return m_scriptedReplies.takeAt(i);
        }
    }
    if (request.method == "POST" && apiPath == "/auth/token") {
        const Json body = BoundedJson::parse(QByteArrayView(request.body));
        if (!body.is_object() || JsonUtil::string(body, "key") != QLatin1String(kClientKey)
            || JsonUtil::string(body, "pwd") != QLatin1String(kPassword))
            return detail("Invalid client credentials", 401);
        // Numbering by the count of issued tokens keeps them distinct: "tok-1", "tok-2" and so on.
        // Earlier tokens stay valid until their own expiry.
        const QString token = QStringLiteral("tok-%1").arg(m_issued.size() + 1);
        m_issued.append(token);
        m_tokens[token] = now().addSecs(tokenLifetimeSeconds);
        Json answer = Json::object();
        answer["access_token"] = token.toStdString();
        answer["token_type"] = "bearer";
        answer["expires_in"] = tokenLifetimeSeconds;
        return jsonReply(answer);
    }
    if (request.method == "GET" && apiPath == "/health")
        return jsonReply(Json::parse(R"({"status":"ok"})"));
    if (!authorized(request))
        return detail("Not authenticated", 401);
    return handleApi(request.method, apiPath, request);
}

FakeReply TaskServerFake::handleApi(
    const QByteArray &method, const QByteArray &path, const RecordedRequest &request)
{
    // The leading slash is cut off first, so "/tasks/5/execute" becomes "tasks", "5", "execute"
    // and the id is at index 1.
    const QList<QByteArray> parts = path.mid(1).split('/');
    const Json body = request.body.isEmpty() ? Json() : BoundedJson::parse(QByteArrayView(request.body));
    bool idOk = false;
    const qint64 id = parts.size() > 1 ? parts.at(1).toLongLong(&idOk) : 0;

    if (parts.value(0) == "model-info" && method == "GET")
        return jsonReply(modelInfo);

    if (parts.value(0) == "tasks") {
        if (parts.size() == 1 && method == "GET") {
            Json list = Json::array();
            for (const auto &[taskId, task] : m_tasks) {
                if (onlyGroup) {
                    const auto data = task.find("plugin_data");
                    // A task whose "plugin_data" is missing or no object, or whose "grpId" is no
                    // integer, belongs to no group and is skipped.
                    if (data == task.end() || !data->is_object()
                        || integerMember(*data, "grpId") != onlyGroup)
                        continue;
                }
                list.push_back(task);
            }
            Json answer = Json::object();
            answer["tasks"] = std::move(list);
            return jsonReply(answer);
        }
        if (parts.size() == 1 && method == "POST") {
            if (!isValidTaskBody(body))
                return detail("name, prompt and schedule are required", 422);
            Json created = body;
            // An id sent by the client is dropped, so creating a task cannot overwrite a stored
            // one.
            created.erase("id");
            created["id"] = m_nextId; // placed at the end; addTask puts it first
            const QString at = stamp(now());
            created["created_at"] = at.toStdString();
            created["updated_at"] = at.toStdString();
            // Null counts as missing here. Other null members of a new task are stored as sent,
            // unlike in PUT, which drops them.
            if (!created.contains("status") || created["status"].is_null())
                created["status"] = "pending";
            const qint64 newId = addTask(created);
            const auto execute = body.find("execute_after_created");
            if (execute != body.end() && execute->is_boolean() && execute->get<bool>())
                startRun(newId);
            // Read from the store after the possible start, so the answer already shows "running"
            // when the task was executed at once.
            return jsonReply(m_tasks[newId], 201);
        }
        // Must come before the id check below: "test-llm-connection" is not a number and would end
        // there as an unknown task.
        if (parts.size() == 2 && parts.at(1) == "test-llm-connection" && method == "POST")
            return jsonReply(llmTestReply);
        if (!idOk || !m_tasks.count(id))
            return detail("Task not found", 404);
        if (parts.size() == 2 && method == "GET")
            return jsonReply(m_tasks[id]);
        if (parts.size() == 2 && method == "PUT") {
            if (!isValidTaskBody(body))
                return detail("name, prompt and schedule are required", 422);
            const Json old = m_tasks[id];
            Json replaced = Json::object();
            replaced["id"] = id;
            for (auto it = body.begin(); it != body.end(); ++it) {
                // The id in the path wins over one in the body, so the object stays consistent
                // with its key in the map.
                if (it.key() != "id" && !it.value().is_null())
                    replaced[it.key()] = it.value();
            }
            // The creation time outlives a full replace unless the body brings its own;
            // "updated_at" is overwritten in either case.
            if (!replaced.contains("created_at") && old.contains("created_at"))
                replaced["created_at"] = old["created_at"];
            replaced["updated_at"] = stamp(now()).toStdString();
            m_tasks[id] = replaced;
            return jsonReply(replaced);
        }
        if (parts.size() == 2 && method == "DELETE") {
            m_tasks.erase(id);
            return FakeReply::text({}, 204);
        }
        if (parts.size() == 3 && parts.at(2) == "execute" && method == "POST") {
            if (isRunning(id))
                return detail("Task is already running", 409);
            // Recorded after the conflict check, so executeBodies() holds accepted requests and
            // not those answered with 409.
            m_executeBodies.append(request.body);
            startRun(id);
            Json answer = Json::object();
            answer["message"] = "Task execution started";
            answer["task_id"] = id;
            return jsonReply(answer, 202);
        }
        if (parts.size() == 3 && parts.at(2) == "cancel" && method == "POST") {
            for (Run &run : m_runs) {
                // The run can be addressed by its root or by the member now at work. A second
                // request leaves cancelAt alone, so repeating it does not postpone the end. The
                // answer is 200 even when nothing is running.
                if ((run.rootId == id || (run.current && run.current->id == id)) && !run.cancelAt
                    && run.current) {
                    run.cancelAt = now();
                    m_tasks[run.current->id]["status"] = "cancelling";
                }
            }
            return jsonReply(Json::parse(R"({"message":"Cancellation requested"})"));
        }
        if (parts.size() == 3 && parts.at(2) == "execution-logs" && method == "GET")
            return jsonReply(executionLogs(id));
    }

    if (parts.value(0) == "outputs" && parts.size() >= 3) {
        bool ok = false;
        const qint64 taskId = parts.at(2).toLongLong(&ok);
        if (!ok || !m_tasks.count(taskId))
            return detail("Task not found", 404);
        // A task without output files yields an empty list here, which gives an empty "files"
        // array or an archive without entries, not an error.
        const QList<OutputFile> files = m_files.value(taskId);
        if (parts.at(1) == "list_files" && parts.size() == 3) {
            Json list = Json::array();
            for (const OutputFile &file : files) {
                Json entry = Json::object();
                entry["name"] = file.name.toStdString();
                entry["size"] = file.bytes.size();
                entry["modified"] = "2025-03-01T12:00:00";
                list.push_back(entry);
            }
            Json answer = Json::object();
            answer["files"] = std::move(list);
            return jsonReply(answer);
        }
        if (parts.at(1) == "download_file" && parts.size() == 4) {
            // Decoding happens after the path was split, so an encoded slash in a name does not
            // create an extra part.
            const QString name = QUrl::fromPercentEncoding(parts.at(3));
            for (const OutputFile &file : files) {
                if (file.name == name)
                    return FakeReply::text(file.bytes, 200, "application/octet-stream");
            }
            return detail("File not found", 404);
        }
        if (parts.at(1) == "download_zip" && parts.size() == 3)
            return FakeReply::text(zipOf(taskId), 200, "application/zip");
    }
    return detail("Not found", 404);
}

TaskServerFake::RunScript TaskServerFake::scriptFor(qint64 id) const
{
    return m_scripts.value(id, RunScript());
}

// The default lines use the stored name and fall back to the id as text when the task does not
// exist.
QStringList TaskServerFake::logLinesFor(qint64 id) const
{
    const RunScript script = scriptFor(id);
    if (!script.logLines.isEmpty())
        return script.logLines;
    const auto it = m_tasks.find(id);
    const QString name = it == m_tasks.end() ? QString::number(id) : JsonUtil::string(it->second, "name");
    return { QStringLiteral("Starting task %1").arg(name), QStringLiteral("Calling tool get_weather"),
        QStringLiteral("Task %1 finished").arg(name) };
}

// Collects the members breadth first along both links, because which one is taken is decided when
// a member finishes. With root 1 linking to 2 on a match and to 3 otherwise, both wait as
// "pending"; if 2 runs, 3 gets its earlier status back at the end of the run.
void TaskServerFake::startRun(qint64 rootId)
{
    Run run;
    run.rootId = rootId;
    // Members the links can reach wait as "pending" until their turn.
    std::deque<qint64> queue { rootId };
    QSet<qint64> seen { rootId };
    while (!queue.empty()) {
        const qint64 current = queue.front();
        queue.pop_front();
        const auto it = m_tasks.find(current);
        if (it == m_tasks.end())
            continue;
        for (const char *key : { "run_task_condition_match", "run_task_condition_not_match" }) {
            const std::optional<qint64> target = integerMember(it->second, key);
            // The seen set stops cycles and keeps a task reached by two links from being saved
            // twice, when its status would already read "pending". Links to unknown tasks are
            // ignored.
            if (!target || seen.contains(*target) || !m_tasks.count(*target))
                continue;
            seen.insert(*target);
            queue.push_back(*target);
            run.pending.append(*target);
            run.statusBefore.insert(*target, JsonUtil::string(m_tasks[*target], "status"));
            m_tasks[*target]["status"] = "pending";
        }
    }
    run.current = Member { rootId, now() };
    m_tasks[rootId]["status"] = "running";
    m_runs.append(run);
}

// Closes the current member with the given status and, if it ended well, starts the next one. The
// time passed in is the moment the member was due to end, not the moment of the call, so durations
// stay exact however late catchUp() runs.
void TaskServerFake::finishMember(Run &run, const QString &status, const QDateTime &at)
{
    const qint64 id = run.current->id;
    const RunScript script = scriptFor(id);
    Json &task = m_tasks[id];
    task["status"] = status.toStdString();
    // An outputRaw that is set but empty is kept as empty output; the log lines step in just when
    // it is not set.
    task["output_raw"] = script.outputRaw.value_or(logLinesFor(id).join(QLatin1Char('\n'))).toStdString();
    task["last_run"] = stamp(at).toStdString();

    // Tokens depend on the id so that tasks can be told apart: task 5 gets 1005 in total, 805 for
    // the prompt and 200 for the completion.
    const qint64 tokens = 1000 + id;
    Json entry = Json::object();
    entry["started_at"] = stamp(run.current->startedAt).toStdString();
    entry["finished_at"] = stamp(at).toStdString();
    entry["status"] = status.toStdString();
    entry["duration_ms"] = run.current->startedAt.msecsTo(at);
    entry[script.alternateSpelling ? "total_tokens" : "tokens_used"] = tokens;
    entry["prompt_tokens"] = tokens - 200;
    entry["completion_tokens"] = 200;
    entry["last_request_cost_usd"] = 0.0025;
    entry[script.alternateSpelling ? "total_cost_usd" : "session_cost_usd"] = 0.0125;
    entry[script.alternateSpelling ? "chars_sent" : "sent_chars"] = 4200;
    entry[script.alternateSpelling ? "tool_calls" : "tool_call_count"] = 2;
    entry[script.alternateSpelling ? "messages" : "message_count"] = 6;
    Json &history = m_history[id];
    if (!history.is_array())
        history = Json::array();
    // Inserted at the front to keep the newest entry first.
    history.insert(history.begin(), entry);

    run.current.reset();
    const bool good = status == QLatin1String("completed") || status == QLatin1String("success");
    if (!good || run.cancelAt)
        return;
    // Trimmed, so a condition made of blanks counts as none and follows the match link.
    const QString condition = JsonUtil::string(task, "run_task_condition").trimmed();
    const char *key = condition.isEmpty() || script.conditionMatches ? "run_task_condition_match"
                                                                     : "run_task_condition_not_match";
    const std::optional<qint64> next = integerMember(task, key);
    // Requiring the target to be still pending lets each member run once. With 1 linking to 2 and
    // 2 back to 1, the run ends after 2, since the root is never in the pending list.
    if (!next || !m_tasks.count(*next) || !run.pending.contains(*next))
        return;
    run.pending.removeAll(*next);
    // The next member starts when the previous one was due to end, so no time is lost between
    // them. With three members of 2 seconds and a jump of 5, the first two finish and the third
    // has been running for 1 second.
    run.current = Member { *next, at };
    m_tasks[*next]["status"] = "running";
}

void TaskServerFake::catchUp()
{
    const QDateTime t = now();
    for (Run &run : m_runs) {
        // Repeats because one jump of the clock can finish several members; it stops at the first
        // one that is not yet due.
        while (run.current) {
            // Once cancelled, the member's own duration no longer counts. Cancelled at second 1
            // with a delay of 3, it ends as "cancelled" at second 4, even if it would have
            // completed at second 2.
            if (run.cancelAt) {
                const QDateTime cancelledAt = run.cancelAt->addSecs(cancelDelaySeconds);
                if (t < cancelledAt)
                    break;
                finishMember(run, QStringLiteral("cancelled"), cancelledAt);
                break;
            }
            const QDateTime end = run.current->startedAt.addSecs(scriptFor(run.current->id).seconds);
            if (t < end)
                break;
            finishMember(run, scriptFor(run.current->id).finalStatus, end);
        }
        // Members still pending were never reached, so they get back the status they had before
        // the run. This has to happen before the run is removed, as the saved values live in it.
        if (!run.current) {
            for (qint64 id : std::as_const(run.pending)) {
                if (m_tasks.count(id))
                    m_tasks[id]["status"] = run.statusBefore.value(id).toStdString();
            }
            run.pending.clear();
        }
    }
    m_runs.removeIf([](const Run &run) { return !run.current; });
}

// Live lines appear just while this task is the run's current member; afterwards its text is in
// "output_raw". Relies on handle() having called catchUp() before.
Json TaskServerFake::executionLogs(qint64 id)
{
    Json live = Json::array();
    for (const Run &run : std::as_const(m_runs)) {
        if (!run.current || run.current->id != id)
            continue;
        const QStringList lines = logLinesFor(id);
        const qint64 elapsedMs = run.current->startedAt.msecsTo(now());
        const qint64 spanMs = qint64(scriptFor(id).seconds) * 1000;
        for (int i = 0; i < lines.size(); ++i) {
            // Line i shows once its share of the member's time has passed.
            if (elapsedMs >= spanMs * i / lines.size())
                live.push_back(lines.at(i).toStdString());
        }
    }
    Json answer = Json::object();
    answer["task_id"] = id;
    answer["status"] = m_tasks[id].value("status", "pending");
    answer["live_logs"] = std::move(live);
    answer["execution_history"] = m_history.value(id, Json::array());
    return answer;
}

// Writes the archive in one pass: each file's header, name and bytes go to the output, while the
// matching directory records gather in a second buffer that is appended at the end. Data is stored
// uncompressed, so both size fields hold the same value.
QByteArray TaskServerFake::zipOf(qint64 id) const
{
    QByteArray out;
    QByteArray central;
    const QList<OutputFile> files = m_files.value(id);
    for (const OutputFile &file : files) {
        const QByteArray name = file.name.toUtf8();
        const quint32 crc = crc32Of(file.bytes);
        // Taken before the header is written, since the directory must point at its start. A
        // header has 30 bytes, so after a first file with a 5-byte name and 10 bytes of data the
        // second one starts at 45.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800); // names in UTF-8
        put16(out, 0); // stored
        put16(out, 0);
        put16(out, 0x21); // 1980-01-01
        put32(out, crc);
        put32(out, quint32(file.bytes.size()));
        put32(out, quint32(file.bytes.size()));
        put16(out, quint16(name.size()));
        put16(out, 0);
        out += name + file.bytes;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, quint32(file.bytes.size()));
        put32(central, quint32(file.bytes.size()));
        put16(central, quint16(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, because the end record names where the
    // directory begins. Without files that is 0 and the archive consists of the 22-byte end record
    // alone.
    const quint32 centralOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(files.size()));
    put16(out, quint16(files.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}
