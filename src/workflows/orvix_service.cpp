/*
 * Runs the task server's REST calls as coroutines and mirrors their results in members the screens
 * read after changed(). The task operations and reads go through send(), which first lets
 * _authenticate() renew the cached token; the login itself and the health check call Http::send
 * directly. Operations that fetch, write, execute or cancel tasks sit between beginListChange()
 * and endListChange(), while refreshes, logs and model info leave the loading flag alone. Since
 * the service may be destroyed or the account may sign out during a co_await, members are touched
 * afterwards only once the code has checked for that. Addresses are completed from the custom or
 * default server and the edition word in m_pluginType.
 */
#include "workflows/orvix_service.h"
#include "core/account_generation.h"

#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/operations.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "records/mcp_models.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace {

// Paths are appended with their own leading slash, so the address must not bring one too. Exactly
// one is taken off: an address ending in two slashes keeps the first of them.
QString trimOneSlash(QString address)
{
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// Either edition's segment counts, whatever m_pluginType says, so a custom address that already
// names the other edition's path is not given a second segment.
bool endsWithSegment(const QString &address)
{
    return address.endsWith(QLatin1String("palvaneorvix")) || address.endsWith(QLatin1String("ostrelorvix"));
}

// A web page, as proxies and gateways send when the service behind them
// fails; other markup (XML) is no HTML error page.
bool isHtmlPage(const QString &body)
{
    const QString trimmed = body.trimmed();
    if (!trimmed.startsWith(QLatin1Char('<')))
        return false;
    // The tags are written without their closing bracket so that one with attributes still
    // matches, and the whole text is searched because a comment or a declaration may stand before
    // them.
    for (const char *tag : { "<!doctype html", "<html", "<head", "<body", "<title" }) {
        if (trimmed.contains(QLatin1StringView(tag), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The body as it goes into messages and logs: with the credentials of its
// request masked, since a refusing server may quote them.
QString bodyText(const HttpResponse &response) { return response.masked(QString::fromUtf8(response.body)); }

// A refusal's body as an error text or a log line shows it: masked whole
// first, then cut, so a server's megabytes never become the message.
QString shownBody(const HttpResponse &response)
{
    constexpr qsizetype Shown = 500;
    // Masking has to come before the cut: a credential split at the limit would no longer match
    // its full text and its first half would stay readable.
    QString text = bodyText(response);
    if (text.size() <= Shown)
        return text;
    const qsizetype all = text.size();
    // QString counts UTF-16 units, so the cut could fall inside a surrogate pair. When the 500th
    // unit is the first half of a pair, 499 units are kept instead; the count in the suffix is the
    // length before the cut.
    text.truncate(text.at(Shown - 1).isHighSurrogate() ? Shown - 1 : Shown);
    return text + QStringLiteral("… (%1 characters in all)").arg(all);
}

// The texts the screens have always shown for a bad status.
QString statusFailure(const char *what, int status)
{
    // With "load tasks" and 502 this gives "Exception: Failed to load tasks: 502". The words are
    // filled in before the number, so they must not hold a place marker of their own; the callers
    // pass plain literals.
    return QStringLiteral("Exception: Failed to %1: %2").arg(QLatin1String(what)).arg(status);
}

// A JSON object answer, or a discarded value.
Json objectBody(const HttpResponse &response)
{
    Json value = BoundedJson::parse(QByteArrayView(response.body));
    // Arrays, bare strings, numbers and null become discarded as well as text that does not parse,
    // so callers need the one test is_discarded() before they look up a key.
    if (!value.is_object())
        return Json(Json::value_t::discarded);
    return value;
}

// Reads one task from an answer; the failure text on a bad answer.
std::optional<TaskModel> readTask(const HttpResponse &response, QString *failure)
{
    // The text behind failure is written only when nullopt is returned, and the pointer must not
    // be null. A RecordFormatError is turned into text here, so it does not escape into the
    // calling coroutine.
    const Json object = objectBody(response);
    if (object.is_discarded()) {
        *failure = QStringLiteral("The server's answer is not a JSON object");
        return std::nullopt;
    }
    try {
        return TaskModel::fromJson(object);
    } catch (const RecordFormatError &error) {
        *failure = QStringLiteral("Invalid task in the server's answer: ") + QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

// The credentials a task's JSON carries (an agent's model key, the scrambled
// SFTP password, which the task server unscrambles), wherever they sit. A
// refusal that quotes the request must not show them.
void collectSecrets(const Json &value, QStringList &out)
{
    static const char *const names[] = { "llm_api_key", "api_key", "password_enc", "password", "pwd" };
    if (value.is_array()) {
        for (const Json &item : value)
            collectSecrets(item, out);
        return;
    }
    if (!value.is_object())
        return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const bool named = std::any_of(
            std::begin(names), std::end(names), [&it](const char *name) { return it.key() == name; });
        // A listed name whose value is an object or array is searched further instead of being
        // taken itself. Empty strings are passed over, as there is nothing in them to mask. Names
        // are compared exactly, including case.
        if (named && it.value().is_string() && !it.value().get_ref<const std::string &>().empty())
            out << QString::fromStdString(it.value().get<std::string>());
        else
            collectSecrets(it.value(), out);
    }
}

// A request without a body gives an empty list, and so does a body that is not JSON, because
// collectSecrets() finds neither an array nor an object in it.
QStringList secretsInBody(const std::optional<QByteArray> &body)
{
    QStringList secrets;
    if (body)
        collectSecrets(BoundedJson::parse(QByteArrayView(*body)), secrets);
    return secrets;
}

} // namespace

// m_pluginType is worked out from m_defaultServerUrl, which therefore has to stay declared before
// it in the class: members are initialised in the order of their declaration, not in the order
// written here.
OrvixService::OrvixService(QString defaultServerUrl, QObject *parent)
    : QObject(parent)
    , m_defaultServerUrl(trimOneSlash(std::move(defaultServerUrl)))
    , m_pluginType(m_defaultServerUrl.contains(QLatin1String("palvane")) ? QStringLiteral("palvane")
                                                                         : QStringLiteral("ostrel"))
{
    // The preferences store answers at once, so every request sees the
    // settings without waiting for them.
    loadSettings();
    // A list change of the account that signs out ends with it, quietly.
    connect(&AccountGeneration::instance(), &AccountGeneration::ending, this, [this] {
        // An operation whose account has gone returns without calling endListChange(), so without
        // this reset m_isLoading would stay true. The early return spares the screens a changed()
        // when nothing was running.
        if (!m_isLoading)
            return;
        m_isLoading = false;
        Q_EMIT changed();
    });
}

void OrvixService::loadSettings()
{
    const QString custom = Platform::preferences().string(QString::fromLatin1(kCustomServerUrlKey));
    // A stored value of blanks counts as no custom address. Other values are kept as stored, even
    // without a scheme; serverUrl() adds it on reading.
    m_customServerUrl = custom.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(custom);
    Q_EMIT changed();
}

void OrvixService::setCustomServerUrl(const std::optional<QString> &address)
{
    const QString key = QString::fromLatin1(kCustomServerUrlKey);
    if (address && !address->trimmed().isEmpty()) {
        // The normalised form is what gets stored and cached, so the preferences and
        // m_customServerUrl agree and a later loadSettings() reads back the same text.
        const QString normalized = _normalizeHostScheme(*address);
        Platform::preferences().setValue(key, normalized);
        m_customServerUrl = normalized;
    } else {
        Platform::preferences().remove(key);
        m_customServerUrl.reset();
    }
    // A token belongs to the server that issued it. Dropping it together with its expiry makes the
    // next _authenticate() log in at the new address.
    m_bearerToken.reset();
    m_tokenExpiry.reset();
    Q_EMIT changed();
}

void OrvixService::setGrpId(std::optional<qint64> grpId)
{
    // The list read for another group (or for none) is not this one's.
    if (m_grpId != grpId)
        m_tasks.clear();
    m_grpId = grpId;
    Q_EMIT changed();
}

QString OrvixService::_normalizeHostScheme(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://")))
        return trimmed;
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+"));
    // Servers named by number or on the own machine are taken to speak plain HTTP. The pattern is
    // anchored only at the start, so a port or path may follow, and it accepts four dotted numbers
    // of whatever range. "localhost:9000" therefore gets http, a host given by name https.
    if (trimmed.startsWith(QLatin1String("localhost")) || trimmed.startsWith(QLatin1String("127.0.0.1"))
        || trimmed.startsWith(QLatin1String("10.")) || trimmed.startsWith(QLatin1String("192.168."))
        || dottedQuad.match(trimmed).hasMatch())
        return QStringLiteral("http://") + trimmed;
    return QStringLiteral("https://") + trimmed;
}

QString OrvixService::serverUrl() const
{
    // Normalising again costs nothing for an address that has its scheme, as it comes back
    // unchanged, and it completes one that loadSettings() took over raw.
    if (m_customServerUrl && !m_customServerUrl->isEmpty())
        return _normalizeHostScheme(*m_customServerUrl);
    return m_defaultServerUrl;
}

// Completes the address by what it already ends with. One ending in "/api" is used as it is, one
// ending in an edition segment gets "/api", and a bare host gets both, for instance
// "/palvaneorvix/api" when m_pluginType is "palvane". Request paths are appended directly, so the
// result must not end in a slash.
QString OrvixService::apiBaseUrl() const
{
    const QString address = trimOneSlash(serverUrl());
    if (address.endsWith(QLatin1String("/api")))
        return address;
    if (endsWithSegment(address))
        return address + QStringLiteral("/api");
    return address + QLatin1Char('/') + m_pluginType + QStringLiteral("orvix/api");
}

QString OrvixService::currentServerUrl() const
{
    QString address = trimOneSlash(serverUrl());
    // Four characters are the length of "/api". It is taken off first so that the segment test
    // below sees the end of the address that remains.
    if (address.endsWith(QLatin1String("/api")))
        address.chop(4);
    if (endsWithSegment(address))
        return address;
    return address + QLatin1Char('/') + m_pluginType + QStringLiteral("orvix");
}

// Makes sure a usable token is cached and returns true if so; otherwise it leaves the reason in
// m_errorMessage. It does not emit changed(), so the text reaches the screens with the next
// notification of the operation that called it.
QCoro::Task<bool> OrvixService::_authenticate()
{
    // The comparison is strict: a token that expires at 13:00:00 is reused up to the moment
    // before, and at 13:00:00 a new login is made. Token and expiry are set and dropped together.
    if (m_bearerToken && m_tokenExpiry && now() < *m_tokenExpiry)
        co_return true;
    QPointer<OrvixService> self(this);
    // Both addresses are read before the co_await, so a failure message names the server that was
    // asked even if the custom address changes while the login is under way.
    const QString base = apiBaseUrl();
    const QString named = currentServerUrl();
    Json body = Json::object();
    body["key"]
        = PalvaneAIConfig::editionSecret(PalvaneAIConfig::EditionSecret::TaskServerClientKey).toStdString();
    body["pwd"]
        = PalvaneAIConfig::editionSecret(PalvaneAIConfig::EditionSecret::TaskServerPassword).toStdString();
    HttpRequest request;
    request.operation = Operation::OrvixToken;
    request.method = "POST";
    request.url = QUrl(base + QStringLiteral("/auth/token"));
    request.header("Content-Type", "application/json");
    request.body = JsonUtil::dump(body);
    // The login body holds the edition's key and password. Listing them here lets the answer's
    // text be masked before shownBody() puts it into the error message.
    request.bodySecrets = { QString::fromStdString(body["key"].get<std::string>()),
        QString::fromStdString(body["pwd"].get<std::string>()) };
    request.timeout = m_requestTimeout;
    const HttpResponse response = co_await Http::send(std::move(request));
    if (!self || response.abandoned)
        co_return false;
    if (!response.answered()) {
        m_errorMessage = QStringLiteral("Authentication error (%1): %2").arg(named, response.transportError);
        co_return false;
    }
    if (response.status != 200) {
        m_errorMessage = QStringLiteral("Authentication failed at %1: %2 - %3")
                             .arg(base)
                             .arg(response.status)
                             .arg(shownBody(response));
        co_return false;
    }
    const Json answer = objectBody(response);
    // For a discarded answer both iterators are set to end(), and the test below settles that case
    // before either of them is dereferenced. An expires_in sent as a string or a fraction is
    // refused as unreadable.
    const auto token = answer.is_object() ? answer.find("access_token") : answer.end();
    const auto expires = answer.is_object() ? answer.find("expires_in") : answer.end();
    if (answer.is_discarded() || token == answer.end() || !token->is_string() || expires == answer.end()
        || !expires->is_number_integer()) {
        m_errorMessage
            = QStringLiteral("Authentication error (%1): the token answer is not readable").arg(named);
        co_return false;
    }
    m_bearerToken = QString::fromStdString(token->get<std::string>());
    // The lifetime is counted from the arrival of the answer, by the clock that the reuse test
    // also reads. An expires_in of 3600 received at 12:00 gives an expiry of 13:00.
    m_tokenExpiry = now().addSecs(expires->get<qint64>());
    co_return true;
}

// The arguments are taken by value because the coroutine goes on after its first suspension, when
// a caller's temporaries may be gone; its own copies live as long as it does.
QCoro::Task<OrvixService::Sent> OrvixService::send(QByteArray operation, QByteArray method, QString path,
    std::optional<QByteArray> body, QStringList bodySecrets)
{
    QPointer<OrvixService> self(this);
    const quint64 generation = AccountGeneration::current();
    co_await _authenticate();
    // The login may have taken a while. If another account has come in since the generation was
    // read, the request must not go out in its name, so the operation ends with alive set to
    // false. The service pointer is tested first because members are used from here on.
    if (!self || !AccountGeneration::isCurrent(generation))
        co_return Sent { {}, false };
    HttpRequest request;
    request.operation = std::move(operation);
    request.method = method;
    request.url = QUrl(apiBaseUrl() + path);
    request.header("Content-Type", "application/json");
    // Without any token the request still goes out; the server's refusal
    // is the operation's failure.
    request.header("Authorization", "Bearer " + m_bearerToken.value_or(QString()).toUtf8());
    if (body)
        request.body = *body;
    // The credentials the caller names are joined with those found in the body itself, so task
    // JSON needs no list from createTask() or updateTask().
    request.bodySecrets = std::move(bodySecrets) + secretsInBody(body);
    // A task written comes back as stored, its key and SFTP password with it.
    request.bodySecretsComeBack = (method == "POST" && path == QLatin1String("/tasks")) || method == "PUT";
    request.timeout = m_requestTimeout;
    HttpResponse response = co_await Http::send(std::move(request));
    // Worked out before the response is moved into the result, as it still reads a field of it.
    const bool alive = self && !response.abandoned;
    co_return Sent { std::move(response), alive };
}

// Turns the short failure text of fetchTasks() into what the screen shows. The order of the tests
// matters: first a server that was reached but whose transfer went wrong, then one that was not
// reached, then an HTML page, and last the failure text unchanged.
QString OrvixService::_getUserFriendlyError(const QString &failure, const HttpResponse &response) const
{
    static const QStringList unreachableMarks { QStringLiteral("SocketException"),
        QStringLiteral("ClientException"), QStringLiteral("Connection refused"),
        QStringLiteral("Failed host lookup"), QStringLiteral("Connection failed"),
        QStringLiteral("Zeitlimit"), QStringLiteral("timed out") };
    // A reply cut for its size, a redirect refused or going round, a body
    // that could not be decoded or broke off: the server was reached, and
    // the cause is named as the health check names it.
    const bool reached = response.tooLarge || response.refused || response.status > 0;
    if (reached && !response.tooLarge && !response.transportError.isEmpty())
        return QStringLiteral("Failed to load tasks from %1: %2").arg(currentServerUrl(), failure);
    // A status of 0 means that no HTTP answer came in. With a status above 0 the server was
    // reached, and the offline text must not appear even if the failure happens to contain one of
    // the marks.
    bool unreachable = !reached && (!response.transportError.isEmpty() || response.status == 0);
    for (const QString &mark : unreachableMarks)
        unreachable = unreachable || (!reached && failure.contains(mark));
    if (unreachable) {
        return QStringLiteral("The backend server (%1) is offline or unreachable. Please check your network "
                              "connection and server settings.")
            .arg(currentServerUrl());
    }
    // A 502 that carries a proxy's web page gets this text instead of the bare status, and so does
    // a 200 with such a page, which fails earlier for holding no task list. A 500 with a JSON body
    // keeps "Failed to load tasks: 500".
    if (response.answered() && isHtmlPage(bodyText(response))) {
        return QStringLiteral(
            "The server (%1) returned an HTML error response (possibly a Bad Gateway or server "
            "error). Please check the server logs.")
            .arg(currentServerUrl());
    }
    return failure;
}

// Builds the JSON for a create or update. Only the "palvane" edition with a group set adds the
// group id; otherwise the task is written as it came. The caller's task stays unchanged.
Json OrvixService::stamped(const TaskModel &task) const
{
    if (m_pluginType != QLatin1String("palvane") || !m_grpId)
        return task.toJson();
    // The existing plugin data is the starting point, so its other keys survive and only the group
    // id is set or replaced. Data that is absent or no object is replaced by a fresh object.
    Json data = task.pluginData && task.pluginData->is_object() ? *task.pluginData : Json::object();
    data[TaskPluginData::grpId] = *m_grpId;
    return task.copyWith({ .pluginName = QStringLiteral("palvane"), .pluginData = std::move(data) }).toJson();
}

// Opens an operation that shows as loading and clears the previous error. Each path that follows
// has to reach endListChange(), except where the service or its account has gone; the handler in
// the constructor then ends the loading state.
void OrvixService::beginListChange()
{
    m_isLoading = true;
    m_errorMessage.reset();
    Q_EMIT changed();
}

// Without an error the message is left as it stands and not cleared, since beginListChange() has
// already done that. An error given here replaces a text that a failed login put there in the
// meantime.
void OrvixService::endListChange(std::optional<QString> error)
{
    m_isLoading = false;
    if (error)
        m_errorMessage = std::move(error);
    Q_EMIT changed();
}

// Replaces the whole cached list by the server's. Unlike a failed refreshTask(), a failure here
// empties m_tasks, so the screen does not show an old list beside the error.
QCoro::Task<QList<TaskModel>> OrvixService::fetchTasks()
{
    beginListChange();
    const Sent sent = co_await send(Operation::OrvixList, "GET", QStringLiteral("/tasks"));
    if (!sent.alive)
        co_return {};
    const HttpResponse &response = sent.response;
    QString failure;
    QList<TaskModel> kept;
    if (!response.answered()) {
        failure = response.transportError;
    } else if (response.status != 200) {
        failure = statusFailure("load tasks", response.status);
    } else {
        const Json answer = objectBody(response);
        const auto list = answer.is_object() ? answer.find("tasks") : answer.end();
        if (answer.is_discarded() || list == answer.end() || !list->is_array()) {
            failure = QStringLiteral("The server's answer holds no task list");
        } else {
            try {
                // One task that cannot be read fails the whole answer: if the third of five is
                // malformed, the two already kept are not shown either and the failure branch
                // below clears the list.
                for (const Json &item : *list) {
                    TaskModel task = TaskModel::fromJson(item);
                    // The group is read after the answer has arrived, so a change by setGrpId()
                    // during the request is respected. Tasks with no group id, or with one that is
                    // not an integer, are left out while a group is set.
                    if (m_grpId) {
                        const Json *grp = TaskPluginData::member(task, TaskPluginData::grpId);
                        if (!grp || !grp->is_number_integer() || grp->get<qint64>() != *m_grpId)
                            continue;
                    }
                    kept.append(std::move(task));
                }
            } catch (const RecordFormatError &error) {
                failure = QStringLiteral("Invalid task in the server's answer: ")
                    + QString::fromUtf8(error.what());
            }
        }
    }
    // The branches above report trouble only by filling this text, so an empty one means the list
    // was read. An empty list is a valid result and is stored like any other.
    if (!failure.isEmpty()) {
        m_tasks.clear();
        endListChange(_getUserFriendlyError(failure, response));
        co_return {};
    }
    m_tasks = kept;
    endListChange(std::nullopt);
    co_return kept;
}

// The body is stamped and serialised before the request suspends. What enters the cache is the
// task as the server returned it, not the one passed in, so that values set by the server are in
// it.
QCoro::Task<std::optional<TaskModel>> OrvixService::createTask(TaskModel task)
{
    beginListChange();
    const Sent sent = co_await send(
        Operation::OrvixCreate, "POST", QStringLiteral("/tasks"), JsonUtil::dump(stamped(task)));
    if (!sent.alive)
        co_return std::nullopt;
    const HttpResponse &response = sent.response;
    const QString prefix = QStringLiteral("Error creating task: ");
    if (!response.answered()) {
        endListChange(prefix + response.transportError);
        co_return std::nullopt;
    }
    if (response.status != 200 && response.status != 201) {
        endListChange(prefix + statusFailure("create task", response.status) + QStringLiteral(" - ")
            + shownBody(response));
        co_return std::nullopt;
    }
    QString failure;
    std::optional<TaskModel> created = readTask(response, &failure);
    // The server has accepted the task by now, yet an answer that cannot be read counts as a
    // failure and nothing is appended. The cached list then learns of the task only with the next
    // fetchTasks().
    if (!created) {
        endListChange(prefix + failure);
        co_return std::nullopt;
    }
    m_tasks.append(*created);
    endListChange(std::nullopt);
    co_return created;
}

// Follows the steps of createTask(), but accepts only status 200 and puts the server's version in
// place of the cached one.
QCoro::Task<std::optional<TaskModel>> OrvixService::updateTask(qint64 id, TaskModel task)
{
    beginListChange();
    const Sent sent = co_await send(
        Operation::OrvixUpdate, "PUT", QStringLiteral("/tasks/%1").arg(id), JsonUtil::dump(stamped(task)));
    if (!sent.alive)
        co_return std::nullopt;
    const HttpResponse &response = sent.response;
    const QString prefix = QStringLiteral("Error updating task: ");
    if (!response.answered()) {
        endListChange(prefix + response.transportError);
        co_return std::nullopt;
    }
    if (response.status != 200) {
        endListChange(prefix + statusFailure("update task", response.status) + QStringLiteral(" - ")
            + shownBody(response));
        co_return std::nullopt;
    }
    QString failure;
    std::optional<TaskModel> updated = readTask(response, &failure);
    if (!updated) {
        endListChange(prefix + failure);
        co_return std::nullopt;
    }
    // The first entry with this id is replaced where it stands, which keeps the order of the list.
    // A task that is not in the cache is not added, though it is still returned to the caller.
    for (TaskModel &cached : m_tasks) {
        if (cached.id == id) {
            cached = *updated;
            break;
        }
    }
    endListChange(std::nullopt);
    co_return updated;
}

QCoro::Task<bool> OrvixService::deleteTask(qint64 id)
{
    beginListChange();
    const Sent sent = co_await send(Operation::OrvixDelete, "DELETE", QStringLiteral("/tasks/%1").arg(id));
    if (!sent.alive)
        co_return false;
    const HttpResponse &response = sent.response;
    const QString prefix = QStringLiteral("Error deleting task: ");
    if (!response.answered()) {
        endListChange(prefix + response.transportError);
        co_return false;
    }
    // A 204 carries no body, and the body of a 200 is not read either: the status alone decides.
    // Other statuses, 404 among them, are failures and leave the cached entry in place.
    if (response.status != 200 && response.status != 204) {
        endListChange(prefix + statusFailure("delete task", response.status));
        co_return false;
    }
    m_tasks.removeIf([id](const TaskModel &task) { return task.id == id; });
    endListChange(std::nullopt);
    co_return true;
}

namespace {

// A poll that fails keeps what the screen shows; the reason goes to the console.
void logPollFailure(const QString &what, const HttpResponse &response)
{
    consoleLine(QStringLiteral("Orvix: %1 failed: %2")
                    .arg(what,
                        response.answered() ? QStringLiteral("HTTP %1").arg(response.status)
                                            : response.transportError));
}

} // namespace

// Reads a single task without beginListChange(), so repeated polling does not make the loading
// state flicker.
QCoro::Task<std::optional<TaskModel>> OrvixService::refreshTask(qint64 id)
{
    const Sent sent = co_await send(Operation::OrvixGet, "GET", QStringLiteral("/tasks/%1").arg(id));
    if (!sent.alive)
        co_return std::nullopt;
    if (sent.response.status != 200) {
        logPollFailure(QStringLiteral("Refreshing task %1").arg(id), sent.response);
        co_return std::nullopt;
    }
    QString failure;
    std::optional<TaskModel> task = readTask(sent.response, &failure);
    if (!task)
        co_return std::nullopt;
    // changed() is emitted only if the task is in the cached list, since otherwise nothing the
    // screens show has changed. The caller gets the task in both cases.
    for (TaskModel &cached : m_tasks) {
        if (cached.id == id) {
            cached = *task;
            Q_EMIT changed();
            break;
        }
    }
    co_return task;
}

// Starts a run and reports whether the server accepted it, with 200 or 202; it does not wait for
// the run to end. The cached task is not altered, so its new state comes with a later refresh or
// fetch.
QCoro::Task<bool> OrvixService::executeTask(qint64 id, std::optional<Json> llmOverride)
{
    beginListChange();
    QPointer<OrvixService> self(this);
    const quint64 generation = AccountGeneration::current();
    const QString path = QStringLiteral("/tasks/%1/execute").arg(id);
    std::optional<QByteArray> body;
    if (llmOverride)
        body = JsonUtil::dump(*llmOverride);
    // The path and the body are passed as copies, not moved, because both are needed again if the
    // start has to be repeated after a conflict.
    Sent sent = co_await send(Operation::OrvixExecute, "POST", path, body);
    if (!sent.alive)
        co_return false;
    if (sent.response.status == 409) {
        // A run of this task is still under way: stop it and start again.
        const Sent cancel
            = co_await send(Operation::OrvixCancel, "POST", QStringLiteral("/tasks/%1/cancel").arg(id));
        // Only a vanished service or account stops the sequence here. A cancel that the server
        // refuses is passed over, as the run may have ended by itself, and the second start shows
        // whether the way is free.
        if (!cancel.alive)
            co_return false;
        co_await QCoro::sleepFor(kConflictRetryDelay);
        // The sleep goes on through a sign-out. The next send() takes the generation current at
        // its own start and would not notice the change, so without this test the run could be
        // started for the following account.
        if (!self || !AccountGeneration::isCurrent(generation))
            co_return false;
        Sent again = co_await send(Operation::OrvixExecute, "POST", path, body);
        if (!again.alive)
            co_return false;
        // The second answer counts only if there is one. When the repeat gets no reply, the first
        // answer stays and the error names status 409. A second 409 is reported too and not tried
        // again.
        if (again.response.answered())
            sent = std::move(again);
    }
    const HttpResponse &response = sent.response;
    const QString prefix = QStringLiteral("Error executing task: ");
    if (!response.answered()) {
        endListChange(prefix + response.transportError);
        co_return false;
    }
    if (response.status != 200 && response.status != 202) {
        endListChange(prefix + statusFailure("execute task", response.status));
        co_return false;
    }
    endListChange(std::nullopt);
    co_return true;
}

// Only asks the server to stop the run. The cached task keeps its old state until it is read
// again, and here a status other than 200 is an error for the user, unlike in the conflict step of
// executeTask().
QCoro::Task<bool> OrvixService::cancelTask(qint64 id)
{
    beginListChange();
    const Sent sent
        = co_await send(Operation::OrvixCancel, "POST", QStringLiteral("/tasks/%1/cancel").arg(id));
    if (!sent.alive)
        co_return false;
    const HttpResponse &response = sent.response;
    const QString prefix = QStringLiteral("Error cancelling task: ");
    if (!response.answered()) {
        endListChange(prefix + response.transportError);
        co_return false;
    }
    if (response.status != 200) {
        endListChange(prefix + statusFailure("cancel task", response.status));
        co_return false;
    }
    endListChange(std::nullopt);
    co_return true;
}

// Returns the answer object untouched for the caller to interpret. Nothing is cached and changed()
// is not emitted; a refused request and an answer that is no object both give nullopt.
QCoro::Task<std::optional<Json>> OrvixService::fetchExecutionLogs(qint64 id)
{
    const Sent sent = co_await send(
        Operation::OrvixExecutionLogs, "GET", QStringLiteral("/tasks/%1/execution-logs").arg(id));
    if (!sent.alive)
        co_return std::nullopt;
    if (sent.response.status != 200) {
        logPollFailure(QStringLiteral("Reading the execution logs of task %1").arg(id), sent.response);
        co_return std::nullopt;
    }
    Json answer = objectBody(sent.response);
    if (answer.is_discarded())
        co_return std::nullopt;
    co_return answer;
}

QCoro::Task<std::optional<ModelInfo>> OrvixService::fetchModelInfo()
{
    const Sent sent = co_await send(Operation::OrvixModelInfo, "GET", QStringLiteral("/model-info"));
    if (!sent.alive)
        co_return std::nullopt;
    if (sent.response.status != 200) {
        logPollFailure(QStringLiteral("Reading the model info"), sent.response);
        co_return std::nullopt;
    }
    const Json answer = objectBody(sent.response);
    if (answer.is_discarded())
        co_return std::nullopt;
    try {
        // If the answer does not fit, fromJson() throws before the assignment happens, so the
        // model info read earlier stays available and no change is announced.
        m_modelInfo = ModelInfo::fromJson(answer);
    } catch (const RecordFormatError &) {
        co_return std::nullopt;
    }
    Q_EMIT changed();
    // A copy: co_return may move from what it is given.
    const std::optional<ModelInfo> info = m_modelInfo;
    co_return info;
}

// Reports through its return value alone, with the same "success" and "error" keys the caller
// would look for in a server answer. An empty key or host is left out of the body and not sent as
// an empty string.
QCoro::Task<Json> OrvixService::testLLMConnection(
    QString provider, QString model, std::optional<QString> apiKey, std::optional<QString> host)
{
    Json body = Json::object();
    body["provider"] = provider.toStdString();
    body["model"] = model.toStdString();
    if (apiKey && !apiKey->isEmpty())
        body["api_key"] = apiKey->toStdString();
    if (host && !host->isEmpty())
        body["host"] = host->toStdString();
    QStringList secrets;
    if (apiKey && !apiKey->isEmpty())
        secrets << *apiKey;
    const Sent sent = co_await send(Operation::OrvixModelTest, "POST",
        QStringLiteral("/tasks/test-llm-connection"), JsonUtil::dump(body), std::move(secrets));
    // Prepared once for the failure exits below, which only add the error text. After the request
    // this method works on its own variables and touches no member, so it does not need to look at
    // alive.
    Json failed = Json::object();
    failed["success"] = false;
    const HttpResponse &response = sent.response;
    if (!response.answered()) {
        failed["error"]
            = (QStringLiteral("Connection test request failed: ") + response.transportError).toStdString();
        co_return failed;
    }
    if (response.status != 200) {
        failed["error"] = QStringLiteral("Server returned status code %1: %2")
                              .arg(response.status)
                              .arg(shownBody(response))
                              .toStdString();
        co_return failed;
    }
    Json answer = objectBody(response);
    if (answer.is_discarded()) {
        failed["error"] = "Connection test request failed: the answer is not a JSON object";
        co_return failed;
    }
    // Its error text may quote the key it was given.
    co_return response.masked(answer);
}

// Gives nullopt when the list could not be had and an empty array when the task has no files, so
// callers can tell the two apart.
QCoro::Task<std::optional<Json>> OrvixService::getTaskFiles(qint64 id)
{
    QPointer<OrvixService> self(this);
    // Logging in here first lets a missing token be noticed before a request is made. The login
    // inside send() then returns at once as long as this token has not expired.
    co_await _authenticate();
    if (!self)
        co_return std::nullopt;
    if (!m_bearerToken) {
        consoleLine(QStringLiteral("Orvix: Cannot fetch files - no bearer token"));
        co_return std::nullopt;
    }
    const QString path = QStringLiteral("/outputs/list_files/%1").arg(id);
    consoleLine(QStringLiteral("Orvix: Fetching files from ") + apiBaseUrl() + path);
    const Sent sent = co_await send(Operation::OrvixFiles, "GET", path);
    if (!sent.alive)
        co_return std::nullopt;
    const HttpResponse &response = sent.response;
    if (!response.answered()) {
        consoleLine(QStringLiteral("Error fetching task files: ") + response.transportError);
        co_return std::nullopt;
    }
    consoleLine(QStringLiteral("Orvix: File list response status: %1").arg(response.status));
    consoleLine(QStringLiteral("Orvix: File list response body: ") + shownBody(response));
    if (response.status != 200)
        co_return std::nullopt;
    const Json answer = objectBody(response);
    if (answer.is_discarded()) {
        consoleLine(QStringLiteral("Error fetching task files: the answer is not a JSON object"));
        co_return std::nullopt;
    }
    consoleLine(QStringLiteral("Orvix: Decoded data: ") + JsonUtil::dumpString(answer));
    const auto files = answer.find("files");
    const bool isList = files != answer.end() && files->is_array();
    consoleLine(QStringLiteral("Orvix: Files array length: %1").arg(isList ? files->size() : 0));
    if (!isList)
        co_return std::nullopt;
    co_return *files;
}

// Sends no request for the file; it only hands over what a download needs, with the token as it is
// cached now. Without a token there is no result, since the download could not be authorised.
QCoro::Task<std::optional<OrvixDownload>> OrvixService::getDownloadUrl(qint64 id, QString fileName)
{
    QPointer<OrvixService> self(this);
    co_await _authenticate();
    if (!self || !m_bearerToken)
        co_return std::nullopt;
    // The URL gets the name in the form of a single path segment, while the result keeps the name
    // as given for saving. A name that cannot become a segment gives nullopt.
    const std::optional<QString> segment = Http::pathSegment(fileName);
    if (!segment) {
        consoleLine(QStringLiteral("Orvix: No download for a file named \"%1\"").arg(fileName));
        co_return std::nullopt;
    }
    co_return OrvixDownload { apiBaseUrl() + QStringLiteral("/outputs/download_file/%1/").arg(id) + *segment,
        *m_bearerToken, fileName, Operation::OrvixFileDownload };
}

// The file name is made up here from the task id, so task 7 is offered as "task_7_outputs.zip",
// and no segment has to be prepared as in getDownloadUrl().
QCoro::Task<std::optional<OrvixDownload>> OrvixService::getDownloadZipUrl(qint64 id)
{
    QPointer<OrvixService> self(this);
    co_await _authenticate();
    if (!self || !m_bearerToken)
        co_return std::nullopt;
    co_return OrvixDownload { apiBaseUrl() + QStringLiteral("/outputs/download_zip/%1").arg(id),
        *m_bearerToken, QStringLiteral("task_%1_outputs.zip").arg(id), Operation::OrvixZipDownload };
}

// Checks an address before it is adopted: neither the custom address nor the token is changed, and
// the result is only returned. Members are read before the co_await and not after it, so no guard
// on the service is needed.
QCoro::Task<OrvixConnectionResult> OrvixService::testConnection(QString address)
{
    QString candidate = _normalizeHostScheme(address);
    if (candidate.isEmpty())
        co_return OrvixConnectionResult { false, QStringLiteral("URL cannot be empty") };
    candidate = trimOneSlash(candidate);
    // The completion follows the rule of apiBaseUrl(), applied to the candidate instead of the
    // address in use. The two must stay in step, or the check would test another path than later
    // requests take.
    QString health;
    if (candidate.endsWith(QLatin1String("/api")))
        health = candidate + QStringLiteral("/health");
    else if (endsWithSegment(candidate))
        health = candidate + QStringLiteral("/api/health");
    else
        health = candidate + QLatin1Char('/') + m_pluginType + QStringLiteral("orvix/api/health");
    HttpRequest request;
    request.operation = Operation::OrvixHealth;
    request.url = QUrl(health);
    request.timeout = m_healthTimeout;
    const HttpResponse response = co_await Http::send(std::move(request));
    if (!response.answered())
        co_return OrvixConnectionResult { false,
            QStringLiteral("Failed to connect: ") + response.transportError };
    if (response.status != 200)
        co_return OrvixConnectionResult { false,
            QStringLiteral("Server returned status code: %1").arg(response.status) };
    // A 200 from something else (a sign-in portal, a proxy's page) is no task
    // server: the health answer is a JSON object.
    if (objectBody(response).is_discarded()) {
        // Line breaks and runs of blanks are folded into single spaces, so that a whole web page
        // fits on one line of the message, cut to 100 characters.
        QString shown = bodyText(response).simplified();
        if (shown.size() > 100)
            shown = shown.left(100) + QStringLiteral("…");
        co_return OrvixConnectionResult { false,
            QStringLiteral("Server returned an unreadable health answer (HTTP 200): \"%1\"").arg(shown) };
    }
    co_return OrvixConnectionResult { true, QStringLiteral("Connection successful! (HTTP 200)") };
}
