#include "tools/palvaneai_mcp_client.h"

#include "core/account_generation.h"
#include "core/operations.h"
#include "core/json_number.h"

#include <QPointer>

#include "core/palvaneai_config.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/run_aside.h"
#include "core/secret_mask.h"
#include "core/stream_parsers.h"
#include "core/task_start.h"

#include <QStringList>
#include <QUrl>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

const char kProtocolVersion[] = "2024-11-05";
const char kClientName[] = "PalvaneAI Desktop Client";
const char kClientVersion[] = "1.0.0";
const char kGroupIdDescription[]
    = "Returns the authenticated customer's group ID (grpId). Call this tool whenever a grpId is "
      "required and not yet known. No parameters needed.";
// JSON-RPC "method not found": the server offers no resources at all.
constexpr int kMethodNotFound = -32601;

std::runtime_error failure(const QString &text) { return std::runtime_error(text.toStdString()); }

QString errorText(const std::exception &e) { return QString::fromStdString(e.what()); }

bool isGroupIdTool(const QString &name)
{
    return name == QLatin1String("getgroupid") || name == QLatin1String("get_group_id");
}

QList<plugin::MCPTool> builtInTools()
{
    QList<plugin::MCPTool> tools;
    for (const char *name : { "getgroupid", "get_group_id" }) {
        plugin::MCPTool tool;
        tool.name = QString::fromLatin1(name);
        tool.description = QString::fromLatin1(kGroupIdDescription);
        tool.inputSchema
            = Json { { "type", "object" }, { "properties", Json::object() }, { "required", Json::array() } };
        tools.append(tool);
    }
    return tools;
}

// Message builders live outside the coroutines: braced JSON with string
// literals inside a coroutine frame trips the compiler.
Json requestMessage(const Json &id, const QString &method, const Json &params)
{
    return Json { { "jsonrpc", "2.0" }, { "id", id }, { "method", method.toStdString() },
        { "params", params } };
}

Json initializedNotification()
{
    return Json { { "jsonrpc", "2.0" }, { "method", "notifications/initialized" } };
}

Json initializeParams()
{
    return Json { { "protocolVersion", kProtocolVersion },
        { "capabilities",
            { { "tools", { { "listChanged", true } } },
                { "resources", { { "subscribe", true }, { "listChanged", true } } } } },
        { "clientInfo", { { "name", kClientName }, { "version", kClientVersion } } } };
}

Json toolCallParams(const QString &name, Json arguments)
{
    return Json { { "name", name.toStdString() }, { "arguments", std::move(arguments) } };
}

plugin::MCPToolResult textResult(const QString &text, bool isError)
{
    plugin::MCPToolResult result;
    result.isError = isError;
    result.content.append(plugin::MCPContent { QStringLiteral("text"), text, std::nullopt, std::nullopt });
    return result;
}

// The "result" member of a reply: none when absent or null; an object otherwise.
std::optional<Json> resultOf(const Json &reply)
{
    const auto it = reply.find("result");
    if (it == reply.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        throw failure(QStringLiteral("Invalid reply: \"result\" must be an object"));
    return *it;
}

// Without a Content-Type: a JSON body starts with a brace or bracket; anything
// else is taken for an event stream.
bool looksLikeEventStream(const QByteArray &body)
{
    const QByteArray trimmed = body.trimmed();
    return !(trimmed.startsWith('{') || trimmed.startsWith('['));
}

// The messages of one event: a JSON-RPC batch holds several.
QList<Json> messagesOf(const Json &value)
{
    QList<Json> messages;
    if (value.is_object()) {
        messages.append(value);
    } else if (value.is_array()) {
        for (const Json &item : value) {
            if (item.is_object())
                messages.append(item);
        }
    }
    return messages;
}

// The text items of a result, masked as the one text they are joined to: a
// token split between two items is found whole.
void maskJoinedTexts(Json &result, const HttpResponse &response)
{
    const auto content = result.find("content");
    if (response.sentSecrets.isEmpty() || content == result.end() || !content->is_array())
        return;
    QStringList texts;
    std::vector<Json *> items;
    for (Json &item : *content) {
        const auto text = item.is_object() ? item.find("text") : item.end();
        if (item.is_object() && text != item.end() && text->is_string()) {
            texts << QString::fromStdString(text->get<std::string>());
            items.push_back(&*text);
        }
    }
    if (texts.size() < 2)
        return;
    const QStringList masked = MaskedJoin::masked(SecretMask(response.sentSecrets), texts);
    for (std::size_t i = 0; i < items.size(); ++i)
        *items[i] = masked[qsizetype(i)].toStdString();
}

Json readEventStream(const HttpResponse &response, const Json &requestId)
{
    SseParser parser;
    QList<SseEvent> events = parser.feed(response.body);
    events.append(parser.finish());
    std::optional<Json> nullIdError;
    for (const SseEvent &event : events) {
        const QByteArray text = event.data.trimmed();
        if (text.isEmpty() || text == "[DONE]")
            continue;
        const Json value = JsonUtil::parse(text);
        const QList<Json> messages = messagesOf(value);
        if (messages.isEmpty()) {
            consoleLine(
                QStringLiteral("Failed to parse SSE data line: ") + response.masked(QString::fromUtf8(text)));
            continue;
        }
        for (const Json &message : messages) {
            // Notifications and server requests may come first on the same stream.
            if (message.contains("method"))
                continue;
            const bool isReply = message.contains("result") || message.contains("error");
            if (!isReply)
                continue;
            const auto id = message.find("id");
            if (id != message.end() && *id == requestId)
                return message;
            // A server that could not read the request answers with a null id.
            if (message.contains("error") && (id == message.end() || id->is_null()) && !nullIdError)
                nullIdError = message;
        }
    }
    if (nullIdError)
        return *nullIdError;
    throw failure(QStringLiteral("No valid JSON data found in SSE response"));
}

} // namespace

PalvaneAIMCPClient::PalvaneAIMCPClient(QString endpoint, QObject *parent)
    : MCPProvider(parent)
    , m_endpoint(endpoint.isEmpty() ? PalvaneAIConfig::accountMcpEndpoint() : std::move(endpoint))
{
}

PalvaneAIMCPClient::~PalvaneAIMCPClient() = default;

Json PalvaneAIMCPClient::nextId(const QString &kind)
{
    // One counter for every kind of request; never reset.
    const int number = m_requestCounter++;
    return JsonUtil::toStd(kind + QString::number(number));
}

Json PalvaneAIMCPClient::readReply(const HttpResponse &response, const Json &requestId)
{
    const QByteArray contentType = response.contentType();
    bool eventStream = false;
    if (contentType == "text/event-stream")
        eventStream = true;
    else if (contentType.isEmpty())
        eventStream = looksLikeEventStream(response.body);
    Json message;
    if (eventStream) {
        message = readEventStream(response, requestId);
    } else {
        message = JsonUtil::parse(response.body);
        if (message.is_discarded())
            throw failure(QStringLiteral("Invalid JSON in response body"));
        if (!message.is_object())
            throw failure(QStringLiteral("Invalid reply: expected a JSON object"));
        // The answer of this request and no other; a server that could not
        // read the request says so with a null id.
        const auto id = message.find("id");
        const bool unreadRequest = message.contains("error") && (id == message.end() || id->is_null());
        if (!unreadRequest && (id == message.end() || *id != requestId))
            throw failure(QStringLiteral("Invalid reply: it answers another request (id %1, expected %2)")
                              .arg(id == message.end() ? QStringLiteral("none") : JsonUtil::dumpString(*id),
                                  JsonUtil::dumpString(requestId)));
    }
    // A server that refuses a token often quotes it, and errors are logged,
    // shown and exported.
    if (const auto error = message.find("error"); error != message.end())
        *error = response.masked(*error);
    if (const auto result = message.find("result"); result != message.end() && result->is_object()) {
        if (const auto flag = result->find("isError"); flag != result->end() && *flag == true)
            *result = response.masked(*result);
        if (result->is_object())
            maskJoinedTexts(*result, response);
    }
    return message;
}

bool PalvaneAIMCPClient::isExpiredSession(
    const HttpResponse &response, const std::optional<QString> &sentWith) const
{
    if (!sentWith)
        return false;
    if (response.status == 404)
        return true;
    return response.status == 400 && response.body.toLower().contains("session");
}

QCoro::Task<PalvaneAIMCPClient::Sent> PalvaneAIMCPClient::post(
    QByteArray operation, Json message, std::chrono::milliseconds timeout)
{
    if (m_disposed)
        throw failure(QStringLiteral("HTTP client is closed"));
    HttpRequest request;
    request.operation = std::move(operation);
    request.method = "POST";
    request.url = QUrl(m_endpoint);
    request.timeout = timeout;
    request.body = JsonUtil::dump(message);
    request.header("Content-Type", "application/json");
    request.header("Accept", "application/json, text/event-stream");
    QStringList headerNames { QStringLiteral("Content-Type"), QStringLiteral("Accept") };
    if (m_bearerToken) {
        request.header("Authorization", "Bearer " + m_bearerToken->toUtf8());
        headerNames << QStringLiteral("Authorization");
    } else {
        consoleLine(QStringLiteral("⚠️ WARNING: No bearer token available for request!"));
    }
    Sent sent;
    sent.sessionSentWith = m_mcpSessionId;
    if (m_mcpSessionId) {
        request.header("mcp-session-id", m_mcpSessionId->toUtf8());
        headerNames << QStringLiteral("mcp-session-id");
    }
    consoleLine(QStringLiteral("📤 MCP request: ") + JsonUtil::toQt(message.value("method", std::string()))
        + QStringLiteral(" (headers: ") + headerNames.join(QStringLiteral(", ")) + QLatin1Char(')'));

    QPointer<PalvaneAIMCPClient> self(this);
    // An event stream is read as it comes: requests of the server on it are
    // answered at once, and the stream is left once the answer is there,
    // whether or not the server closes it. Once the client disconnected
    // (a logout), what the server still asks on it goes unanswered: an
    // answer would go out with whatever login the client has by then.
    const bool isRequest = message.contains("method") && message.contains("id");
    auto watch = std::make_shared<StreamWatch>();
    watch->requestId = isRequest ? message["id"] : Json();
    watch->disconnectEpoch = m_disconnectEpoch;
    const std::function<void(const HttpResponse &)> onHead = [watch](const HttpResponse &head) {
        watch->status = head.status;
        watch->contentType = head.contentType();
    };
    const std::function<void(const QByteArray &)> onData = [watch, self, isRequest](const QByteArray &piece) {
        if (!isRequest || watch->status != 200 || watch->answered)
            return;
        if (!watch->decided) {
            watch->decided = true;
            watch->events = watch->contentType == "text/event-stream"
                || (watch->contentType.isEmpty() && looksLikeEventStream(piece));
        }
        if (!watch->events)
            return;
        for (const SseEvent &event : watch->parser.feed(piece)) {
            // Each request of a batch is answered as a single one would be.
            for (const Json &incoming : messagesOf(JsonUtil::parse(event.data.trimmed()))) {
                if (incoming.contains("method")) {
                    if (!incoming.contains("id") || !self || !watch->refusal.isEmpty()
                        || self->m_disconnectEpoch != watch->disconnectEpoch)
                        continue;
                    // A server that asks without end is not answered without end.
                    if (++watch->serverRequests > kMaxServerRequestsPerCall) {
                        watch->refusal = QStringLiteral(
                            "The MCP server sent more than %1 requests of its own during one call")
                                             .arg(kMaxServerRequestsPerCall);
                        continue;
                    }
                    self->answerServerRequest(incoming);
                    continue;
                }
                if (!incoming.contains("result") && !incoming.contains("error"))
                    continue;
                const auto id = incoming.find("id");
                if ((id != incoming.end() && *id == watch->requestId)
                    || (incoming.contains("error") && (id == incoming.end() || id->is_null())))
                    watch->answered = true;
            }
        }
    };
    const std::function<bool()> complete = [watch] { return watch->answered || !watch->refusal.isEmpty(); };
    sent.response = co_await Http::stream(std::move(request), onData, onHead, complete);
    if (!self)
        throw failure(QStringLiteral("HTTP client is closed"));
    if (!watch->refusal.isEmpty() && !watch->answered)
        throw failure(watch->refusal);
    if (!sent.response.answered())
        throw failure(sent.response.failureText());
    if (!m_mcpSessionId) {
        const QByteArray session = sent.response.header("mcp-session-id");
        if (!session.isEmpty())
            m_mcpSessionId = QString::fromUtf8(session);
    }
    co_return sent;
}

void PalvaneAIMCPClient::answerServerRequest(const Json &request)
{
    // This client offers none of what a server may ask of it (sampling,
    // elicitation, roots): each such request gets "method not found", a
    // ping its empty result, so the server goes on with the call.
    const QString method = JsonUtil::string(request, "method");
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = request["id"];
    if (method == QLatin1String("ping")) {
        reply["result"] = Json::object();
    } else {
        Json error = Json::object();
        error["code"] = kMethodNotFound;
        error["message"] = ("Method not found: " + method).toStdString();
        reply["error"] = std::move(error);
    }
    consoleLine(QStringLiteral("MCP server asked for %1; answered %2")
                    .arg(method,
                        method == QLatin1String("ping") ? QStringLiteral("with an empty result")
                                                        : QStringLiteral("that it is not offered")));
    // A few answers go out at a time; the rest wait their turn.
    m_waitingAnswers.append(std::move(reply));
    sendWaitingAnswers();
}

void PalvaneAIMCPClient::sendWaitingAnswers()
{
    while (m_answersUnderWay < kMaxAnswersAtOnce && !m_waitingAnswers.isEmpty()) {
        ++m_answersUnderWay;
        startTask(sendAnswer(m_waitingAnswers.takeFirst()), "Answering a request of the MCP server");
    }
}

QCoro::Task<> PalvaneAIMCPClient::sendAnswer(Json reply)
{
    QPointer<PalvaneAIMCPClient> self(this);
    try {
        const Sent sent = co_await post(Operation::MCPAnswer, std::move(reply), m_requestTimeout);
        if (sent.response.status != 200 && sent.response.status != 202)
            consoleLine(QStringLiteral("⚠️ The MCP server took the answer with HTTP %1")
                            .arg(sent.response.status));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("⚠️ Answering the MCP server failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    --m_answersUnderWay;
    sendWaitingAnswers();
}

QCoro::Task<Json> PalvaneAIMCPClient::sendRequest(
    QByteArray operation, QString kind, QString method, Json params)
{
    const auto timeout = method == QLatin1String("tools/call") ? m_callTimeout : m_requestTimeout;
    QPointer<PalvaneAIMCPClient> self(this);
    std::exception_ptr error;
    try {
        Json id = nextId(kind);
        Json message = requestMessage(id, method, params);
        Sent sent = co_await post(operation, message, timeout);
        if (isExpiredSession(sent.response, sent.sessionSentWith)) {
            // The server forgot the session: open a new one once and retry once.
            consoleLine(QStringLiteral("MCP session expired; starting a new session"));
            if (m_mcpSessionId == sent.sessionSentWith)
                m_mcpSessionId.reset();
            if (method != QLatin1String("initialize") && !m_mcpSessionId)
                co_await initialize();
            // The start swallows a failed confirmation, a closed client included.
            if (!self)
                throw failure(QStringLiteral("HTTP client is closed"));
            id = nextId(kind);
            message["id"] = id;
            sent = co_await post(operation, message, timeout);
        }
        const HttpResponse &response = sent.response;
        if (response.status != 200)
            throw failure(response.failureText());
        if (response.body.size() < kReadAsideFrom)
            co_return readReply(response, id);
        // A reply of megabytes (a tool's result) is read on a worker, so it
        // never holds the window; what it gives is handed over, not copied.
        auto read = [response, id] { return std::make_shared<Json>(readReply(response, id)); };
        const QFuture<std::shared_ptr<Json>> reading = runAside(std::move(read));
        const std::shared_ptr<Json> reply = co_await reading;
        co_return std::move(*reply);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("❌ Request failed: ") + errorText(e));
        error = std::current_exception();
    }
    std::rethrow_exception(error);
}

QCoro::Task<> PalvaneAIMCPClient::initialize()
{
    const Json reply = co_await sendRequest(
        Operation::MCPInitialize, QStringLiteral("init-"), QStringLiteral("initialize"), initializeParams());
    if (reply.contains("error"))
        throw failure(QStringLiteral("Initialization failed: ") + JsonUtil::dumpString(reply["error"]));
    co_await sendInitializedNotification();
}

QCoro::Task<> PalvaneAIMCPClient::sendInitializedNotification()
{
    // Strict servers refuse further requests of a session until the client
    // confirms the start. A failure here shows on the next request instead.
    try {
        const Sent sent
            = co_await post(Operation::MCPInitialized, initializedNotification(), m_requestTimeout);
        if (sent.response.status != 200 && sent.response.status != 202) {
            consoleLine(QStringLiteral("⚠️ notifications/initialized answered with HTTP ")
                + QString::number(sent.response.status));
        }
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("⚠️ notifications/initialized failed: ") + errorText(e));
    }
}

QCoro::Task<> PalvaneAIMCPClient::closeSession(QString session, std::optional<QString> token)
{
    // Ends the session on the server, which otherwise keeps it open for good.
    QPointer<PalvaneAIMCPClient> self(this);
    HttpRequest request;
    request.operation = Operation::MCPDeleteSession;
    request.method = "DELETE";
    request.url = QUrl(m_endpoint);
    request.timeout = kSessionCloseTimeout;
    request.header("mcp-session-id", session.toUtf8());
    if (token)
        request.header("Authorization", "Bearer " + token->toUtf8());
    const HttpResponse response = co_await Http::send(std::move(request));
    if (!self)
        co_return;
    // 405: the server keeps no sessions that a client may end.
    if (!response.isSuccess() && response.status != 405 && response.status != 404)
        consoleLine(QStringLiteral("⚠️ Closing the MCP session failed: ")
            + (response.answered() ? QStringLiteral("HTTP %1").arg(response.status)
                                   : response.transportError));
}

QCoro::Task<> PalvaneAIMCPClient::connect(std::optional<QString> bearerToken)
{
    // The session open now belongs to the token it was opened with.
    const std::optional<QString> previousToken = m_bearerToken;
    if (bearerToken)
        m_bearerToken = bearerToken->isEmpty() ? std::nullopt : bearerToken;
    std::exception_ptr error;
    // The client may be destroyed while a request is under way (shutdown
    // during a slow connect): touch no member after that.
    QPointer<PalvaneAIMCPClient> self(this);
    // A disconnect (a logout) while this connect waits wins: the connect
    // must not end connected with the session of a login that is gone.
    const quint64 epoch = m_disconnectEpoch;
    // So does a sign-out: the connect belongs to the account it began for,
    // and asks nothing more once that account is gone.
    const quint64 generation = AccountGeneration::current();
    auto ensureAlive = [&self, epoch, generation] {
        if (!self)
            throw std::runtime_error("MCP client was destroyed during connect");
        if (self->m_disconnectEpoch != epoch)
            throw std::runtime_error("MCP connect was overtaken by a disconnect");
        if (!AccountGeneration::isCurrent(generation))
            throw std::runtime_error("MCP connect was overtaken by a sign-out");
    };
    try {
        // Every connect opens a new session: servers refuse an initialize
        // sent inside a session that is already initialised. The old one is
        // closed first, so a reconnect leaves one session on the server.
        if (const std::optional<QString> old = std::exchange(m_mcpSessionId, std::nullopt);
            old && !m_disposed) {
            co_await closeSession(*old, previousToken);
            ensureAlive();
        }
        co_await initialize();
        ensureAlive();

        const Json toolsReply = co_await sendRequest(
            Operation::MCPToolsList, QStringLiteral("tools-"), QStringLiteral("tools/list"), Json::object());
        ensureAlive();
        if (toolsReply.contains("error"))
            throw failure(
                QStringLiteral("Failed to load tools: ") + JsonUtil::dumpString(toolsReply["error"]));
        if (const auto result = resultOf(toolsReply)) {
            const Json list = result->value("tools", Json::array());
            if (!list.is_array())
                throw failure(QStringLiteral("Invalid reply: \"tools\" must be a list"));
            QList<plugin::MCPTool> tools = builtInTools();
            for (const Json &entry : list)
                tools.append(plugin::MCPTool::fromJson(entry));
            m_tools = tools;
        } else {
            m_tools = builtInTools();
        }
        consoleLine(QStringLiteral("Loaded ") + QString::number(m_tools.size())
            + QStringLiteral(" tools from Palvane MCP server"));

        const Json resourcesReply = co_await sendRequest(Operation::MCPResourcesList,
            QStringLiteral("resources-"), QStringLiteral("resources/list"), Json::object());
        ensureAlive();
        if (resourcesReply.contains("error")) {
            const Json &err = resourcesReply["error"];
            // A server without resources is no reason to fail the connection.
            if (JsonUtil::integer<int>(err, "code") == kMethodNotFound) {
                consoleLine(QStringLiteral("Server offers no resources"));
                m_resources.clear();
            } else {
                throw failure(QStringLiteral("Failed to load resources: ") + JsonUtil::dumpString(err));
            }
        } else if (const auto result = resultOf(resourcesReply)) {
            const Json list = result->value("resources", Json::array());
            if (!list.is_array())
                throw failure(QStringLiteral("Invalid reply: \"resources\" must be a list"));
            QList<MCPResource> resources;
            for (const Json &entry : list)
                resources.append(MCPResource::fromJson(entry));
            m_resources = resources;
        }
        consoleLine(QStringLiteral("Loaded ") + QString::number(m_resources.size())
            + QStringLiteral(" resources from Palvane MCP server"));

        m_isConnected = true;
        if (!m_disposed)
            Q_EMIT changed();
        co_return;
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("❌ Failed to connect to Palvane MCP server: ") + errorText(e));
        error = std::current_exception();
    }
    if (self && m_disconnectEpoch == epoch) {
        m_isConnected = false;
        // A session opened before the failure (tools or resources refused)
        // is not left open on the server.
        const std::optional<QString> opened = std::exchange(m_mcpSessionId, std::nullopt);
        if (opened && !m_disposed)
            co_await closeSession(*opened, m_bearerToken);
    }
    std::rethrow_exception(error);
}

QCoro::Task<> PalvaneAIMCPClient::disconnect()
{
    ++m_disconnectEpoch;
    // Answers still waiting for their turn were for the session that ends:
    // sent later, they would carry the next login's token and session.
    m_waitingAnswers.clear();
    const std::optional<QString> session = m_mcpSessionId;
    const std::optional<QString> token = m_bearerToken;
    m_isConnected = false;
    m_mcpSessionId.reset();
    m_bearerToken.reset();
    if (session && !m_disposed) {
        // The state above is already cleared: nothing waits on this.
        QPointer<PalvaneAIMCPClient> self(this);
        co_await closeSession(*session, token);
        if (!self)
            co_return;
    }
    m_tools.clear();
    m_resources.clear();
    if (!m_disposed)
        Q_EMIT changed();
    consoleLine(QStringLiteral("Disconnected from Palvane MCP server"));
    co_return;
}

QCoro::Task<plugin::MCPToolResult> PalvaneAIMCPClient::callTool(QString name, Json arguments)
{
    if (!m_isConnected)
        throw failure(QStringLiteral("Not connected to Palvane MCP server"));

    const std::optional<qint64> grpId = m_grpIdReader ? m_grpIdReader() : std::nullopt;
    if (isGroupIdTool(name)) {
        if (!grpId) {
            co_return textResult(
                QStringLiteral("Error: grpId is not available. The user may not be authenticated."), true);
        }
        co_return textResult(
            QStringLiteral("The customer group ID (grpId) is: ") + QString::number(*grpId), false);
    }
    if (!grpId) {
        throw failure(QStringLiteral("Cannot call tool ") + name
            + QStringLiteral(": grpId not available from authentication"));
    }

    // The login's group id replaces whatever the model put in.
    Json args = arguments.is_object() ? arguments : Json::object();
    args.erase("grpId");
    args.erase("grp_id");
    args["grpId"] = *grpId;

    consoleLine(QStringLiteral("🔧 Calling Palvane tool: ") + name);
    Json reply = co_await sendRequest(Operation::MCPToolsCall, QStringLiteral("call-"),
        QStringLiteral("tools/call"), toolCallParams(name, std::move(args)));
    if (reply.contains("error")) {
        const Json &err = reply["error"];
        const QString message = err.is_object() && err.contains("message") && err["message"].is_string()
            ? JsonUtil::toQt(err["message"].get<std::string>())
            : JsonUtil::dumpString(err);
        throw failure(QStringLiteral("Tool call failed: ") + message);
    }
    // A result of megabytes is made into its texts on a worker too.
    if (JsonUtil::textSize(reply) < WriteAsideFrom)
        co_return plugin::MCPToolResult::fromJson(resultOf(reply).value_or(Json::object()));
    auto convert = [reply = std::move(reply)] {
        return plugin::MCPToolResult::fromJson(resultOf(reply).value_or(Json::object()));
    };
    const QFuture<plugin::MCPToolResult> converting = runAside(std::move(convert));
    co_return co_await converting;
}

void PalvaneAIMCPClient::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_isConnected = false;
}
