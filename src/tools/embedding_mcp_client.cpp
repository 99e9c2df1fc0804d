/*
 * Talks to an embedding server over HTTP: a health check and model query on connecting, then POST
 * requests that trade tools or a query text for vectors. Replies pass through small decoding
 * helpers that throw on a wrong shape, and each public operation decides what a throw becomes:
 * connect raises it again, the embedding calls turn it into a fallback value. The coroutines copy
 * the address and timeouts before they wait and reach the client afterwards through a QPointer,
 * since it may be destroyed meanwhile.
 */
#include "tools/embedding_mcp_client.h"
#include "core/operations.h"

#include "tools/tool_server_http.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/json_number.h"

#include <QPointer>

#include <stdexcept>

namespace {

using ToolServerHttp::fail;

// The path brings its own leading slash and is appended to the base as it stands.
HttpRequest request(
    const char *operation, const QString &base, const char *path, std::chrono::milliseconds timeout)
{
    HttpRequest r;
    r.operation = operation;
    r.url = QUrl(base + QLatin1String(path));
    r.timeout = timeout;
    return r;
}

HttpRequest jsonPost(const char *operation, const QString &base, const char *path, const Json &body,
    std::chrono::milliseconds timeout)
{
    HttpRequest r = request(operation, base, path, timeout);
    r.method = "POST";
    r.header("Content-Type", "application/json");
    r.body = JsonUtil::dump(body);
    return r;
}

// Throws through fail for broken JSON and also for valid JSON of another kind, such as a list, so
// callers can look up members straight away.
Json decodeObject(const QByteArray &body)
{
    const Json value = JsonUtil::parse(body);
    if (value.is_discarded())
        fail(QStringLiteral("Reply is not valid JSON"));
    if (!value.is_object())
        fail(QStringLiteral("Reply is not a JSON object"));
    return value;
}

// Accepts JSON integers only: 384 passes, while 384.0 and "384" throw, as does a number that
// JsonUtil::integer cannot deliver as qint64.
qint64 requiredInteger(const Json &object, const char *key)
{
    const auto it = object.find(key);
    const std::optional<qint64> value
        = it != object.end() && it->is_number_integer() ? JsonUtil::integer<qint64>(*it) : std::nullopt;
    if (!value)
        fail(QStringLiteral("\"%1\" missing or not an integer").arg(QLatin1String(key)));
    return *value;
}

// A list of numbers as reals; integers count as reals.
QList<double> realList(const Json &values, const char *what)
{
    if (!values.is_array())
        fail(QStringLiteral("%1 is not a list").arg(QLatin1String(what)));
    QList<double> out;
    out.reserve(qsizetype(values.size()));
    for (const Json &v : values) {
        // One bad element rejects the whole list, as a vector with a gap would have the wrong
        // dimension: [1, 2.5] gives 1.0 and 2.5, [1, null] throws.
        if (!v.is_number())
            fail(QStringLiteral("%1 holds a value that is not a number").arg(QLatin1String(what)));
        out.append(v.get<double>());
    }
    return out;
}

// A missing description or schema is sent as null, so each entry carries the same three keys.
Json toolEntry(const MCPTool &tool)
{
    Json entry = Json::object();
    entry["name"] = tool.name.toStdString();
    entry["description"] = tool.description ? Json(tool.description->toStdString()) : Json();
    entry["inputSchema"] = tool.inputSchema ? *tool.inputSchema : Json();
    return entry;
}

} // namespace

EmbeddingMCPClient::EmbeddingMCPClient(QString baseAddress, QObject *parent)
    : MCPClient(parent)
    , m_base(std::move(baseAddress))
{
}

EmbeddingMCPClient::~EmbeddingMCPClient() = default;

QCoro::Task<> EmbeddingMCPClient::connect()
{
    // Turns null when the client is destroyed during a wait; it has to be tested after each
    // co_await before a member is touched.
    QPointer<EmbeddingMCPClient> self = this;
    const QString base = m_base;
    const Timeouts timeouts = m_timeouts;
    appLogger().info(QStringLiteral("🔗 Connecting to embedding server at %1...").arg(base));
    QString failure;
    try {
        const HttpResponse health
            = co_await Http::send(request(Operation::EmbeddingHealth, base, "/health", timeouts.health));
        ToolServerHttp::requireAnswer(health);
        if (health.status != 200)
            fail(QStringLiteral("Health check failed with status %1").arg(health.status));
        const Json body = decodeObject(health.body);
        // The comparison is exact, so "Healthy" or a missing status counts as unhealthy even with
        // status 200.
        const bool healthy = JsonUtil::string(body, "status") == QLatin1String("healthy");
        if (!self)
            co_return;
        // Set before the model query, so isConnected() already answers true while that request is
        // under way; listeners are told only after it. An unhealthy server throws next and ends in
        // the failure path below.
        m_connected = healthy;
        if (!healthy)
            fail(health.masked(QStringLiteral("Server is not healthy: ")
                + JsonUtil::textOrJson(body, "status").value_or(QStringLiteral("null"))));

        // Model information is a nicety: getModelInfo answers a failure with nothing, and the
        // connection then still succeeds with the model named "unknown".
        const std::optional<Json> info = co_await getModelInfo();
        QString model = QStringLiteral("unknown");
        if (info) {
            if (std::optional<QString> name = JsonUtil::textOrJson(*info, "model_name"))
                model = *name;
        }
        appLogger().info(QStringLiteral(" Embedding server connected: ") + model);
        // The model query was another wait, so the client may have gone since the last test.
        if (!self)
            co_return;
        notify();
        co_return;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // The state change needs a living client, but the error is raised either way so that the
    // awaiting caller learns of it.
    if (self) {
        m_connected = false;
        appLogger().warning(QStringLiteral("⚠️ Failed to connect to embedding server: ") + failure);
        notify();
    }
    throw std::runtime_error(failure.toStdString());
}

// There is no session on the server to end, so clearing the flag is enough. Address, timeouts and
// the failure flags stay as they are for a later connect.
QCoro::Task<> EmbeddingMCPClient::disconnect()
{
    m_connected = false;
    notifyLater();
    co_return;
}

QCoro::Task<MCPCallAnswer> EmbeddingMCPClient::callTool(QString name, Json)
{
    fail(QStringLiteral("The embedding server offers no tool %1").arg(name));
    // Never reached, but it makes the function a coroutine: the error is kept in the task and
    // appears when that is awaited. Without this line it would be thrown at the call itself.
    co_return MCPCallAnswer {};
}

// Reads its members before the wait and none after it, so it needs no QPointer. Unlike the
// embedding calls it logs each failure, not just the first in a row.
QCoro::Task<std::optional<Json>> EmbeddingMCPClient::getModelInfo()
{
    const QString base = m_base;
    const auto timeout = m_timeouts.modelInfo;
    try {
        const HttpResponse response
            = co_await Http::send(request(Operation::EmbeddingModel, base, "/model", timeout));
        ToolServerHttp::requireAnswer(response);
        if (response.status != 200) {
            appLogger().error(QStringLiteral("Model info request returned status %1").arg(response.status));
            co_return std::nullopt;
        }
        co_return decodeObject(response.body);
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Error getting model info: ") + failureText(e));
    }
    co_return std::nullopt;
}

// The optional is always filled here, with either the embedded tools or the ones passed in.
QCoro::Task<std::optional<QList<MCPTool>>> EmbeddingMCPClient::embedTools(QList<MCPTool> tools)
{
    co_return co_await doEmbedTools(std::move(tools));
}

QCoro::Task<QList<MCPTool>> EmbeddingMCPClient::doEmbedTools(QList<MCPTool> tools)
{
    appLogger().info(
        QStringLiteral("🧠 Requesting embeddings for %1 tools from embedding server...").arg(tools.size()));
    const QString base = m_base;
    const auto timeout = m_timeouts.embedTools;
    QPointer<EmbeddingMCPClient> self(this);
    // Logged when the server starts failing, not again while it goes on.
    const auto failed = [&self](const QString &error, const QString &warning) {
        // Three failures in a row log one error and one warning; after a success the next failure
        // is logged again. Once the client is gone there is no flag to consult, so the failure is
        // logged.
        if (self && self->m_failing.tools)
            return;
        if (self)
            self->m_failing.tools = true;
        appLogger().error(error);
        appLogger().warning(warning);
    };
    try {
        Json entries = Json::array();
        for (const MCPTool &tool : tools)
            entries.push_back(toolEntry(tool));
        Json body = Json::object();
        body["tools"] = std::move(entries);
        const HttpResponse response
            = co_await Http::send(jsonPost(Operation::EmbeddingTools, base, "/embed", body, timeout));
        ToolServerHttp::requireAnswer(response);
        if (response.status != 200) {
            failed(QStringLiteral("Embedding server returned status %1").arg(response.status),
                QStringLiteral("⚠️ Using tools without embeddings"));
            co_return tools;
        }
        const Json reply = decodeObject(response.body);
        const auto replyTools = reply.find("tools");
        if (replyTools == reply.end() || !replyTools->is_array())
            fail(QStringLiteral("\"tools\" missing or not a list"));
        // Both numbers are used only for the log, yet they are required: a reply without them
        // throws and the tools come back without new vectors.
        const qint64 count = requiredInteger(reply, "count");
        const qint64 dimension = requiredInteger(reply, "embedding_dimension");
        appLogger().info(
            QStringLiteral(" Received %1 embedded tools (dimension: %2)").arg(count).arg(dimension));
        // The reply pairs with the request by position; a short reply cannot be paired.
        if (replyTools->size() < std::size_t(tools.size()))
            fail(
                QStringLiteral("Reply holds %1 tools for %2 sent").arg(replyTools->size()).arg(tools.size()));
        // Name, description and schema are taken from the request and only the vector from the
        // reply, so the server cannot alter a tool. Entries beyond the number sent are ignored.
        QList<MCPTool> embedded;
        embedded.reserve(tools.size());
        for (qsizetype i = 0; i < tools.size(); ++i) {
            const Json &entry = (*replyTools)[std::size_t(i)];
            if (!entry.is_object())
                fail(QStringLiteral("Tool entry %1 is not an object").arg(i));
            MCPTool tool;
            tool.name = tools[i].name;
            tool.description = tools[i].description;
            tool.inputSchema = tools[i].inputSchema;
            const auto vector = entry.find("embedding");
            // A missing or null vector leaves just this tool without one, while a vector of the
            // wrong shape throws and discards the whole reply.
            if (vector != entry.end() && !vector->is_null())
                tool.embedding = realList(*vector, "\"embedding\"");
            embedded.append(std::move(tool));
        }
        // Cleared only after the entire reply has been read, so a status 200 with a malformed body
        // still counts as a failure.
        if (self)
            self->m_failing.tools = false;
        co_return embedded;
    } catch (const std::exception &e) {
        failed(QStringLiteral(" Error calling embedding server: ") + failureText(e),
            QStringLiteral("⚠️ Falling back to tools without pre-computed embeddings"));
    }
    // Reached after a caught exception; the list was only read above, so it is still complete.
    co_return tools;
}

// Works like doEmbedTools but with its own failure flag, so trouble with one kind of request does
// not silence the log of the other.
QCoro::Task<std::optional<QList<double>>> EmbeddingMCPClient::embedQuery(QString query)
{
    appLogger().debug(QStringLiteral("🔍 Requesting query embedding from server..."));
    const QString base = m_base;
    const auto timeout = m_timeouts.embedQuery;
    QPointer<EmbeddingMCPClient> self(this);
    // Logged when the server starts failing, not again while it goes on.
    const auto failed = [&self](LogLevel level, const QString &text) {
        if (self && self->m_failing.query)
            return;
        if (self)
            self->m_failing.query = true;
        appLogger().log(level, text);
    };
    try {
        Json body = Json::object();
        body["query"] = query.toStdString();
        const HttpResponse response
            = co_await Http::send(jsonPost(Operation::EmbeddingQuery, base, "/embed_query", body, timeout));
        ToolServerHttp::requireAnswer(response);
        if (response.status != 200) {
            failed(LogLevel::Error,
                QStringLiteral("Query embedding failed with status %1").arg(response.status));
            co_return std::nullopt;
        }
        const Json reply = decodeObject(response.body);
        const auto vector = reply.find("embedding");
        // A reply without a vector is no failure: nothing is logged as one and the flag keeps its
        // value. An empty list, by contrast, is returned as an empty vector.
        if (vector == reply.end() || vector->is_null())
            co_return std::nullopt;
        QList<double> embedding = realList(*vector, "\"embedding\"");
        appLogger().debug(QStringLiteral(" Received query embedding (dimension: %1)").arg(embedding.size()));
        if (self)
            self->m_failing.query = false;
        co_return embedding;
    } catch (const std::exception &e) {
        failed(LogLevel::Warning, QStringLiteral("⚠️ Failed to embed query: ") + failureText(e));
    }
    co_return std::nullopt;
}
