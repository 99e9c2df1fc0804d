/*
 * Reads and writes tool records, and joins tool servers to the program through three layers.
 * MCPClient supplies defaults for optional abilities, MCPProviderClient adapts a plug-in's
 * provider to that contract, and MCPClientDef wraps a client under an id for its callers. The
 * wrapper takes tools as loose JSON, converts them one by one and caches the list by revision. Its
 * queries log or swallow failures and answer with empty values, while connecting and calling a
 * tool pass failures on. Clients and providers may vanish at any time, so they are checked before
 * use.
 */
#include "records/mcp_models.h"

#include "plugins/mcp_provider.h"
#include "plugins/record_json.h"
#include "core/logger.h"

#include <QTimer>

#include <exception>
#include <string>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#include <cstdlib>
// Set where the header exists; stackTrace() gives a fixed text elsewhere.
#define DOVRELAI_HAVE_BACKTRACE 1
#endif

using namespace RecordJson;

// ---------------------------------------------------------------------------
// Records

Json MCPTool::toJson() const
{
    Json json = Json::object();
    json["name"] = fromText(name);
    putText(json, "description", description);
    if (inputSchema)
        json["inputSchema"] = *inputSchema;
    if (embedding) {
        Json values = Json::array();
        for (double value : *embedding)
            values.push_back(value);
        json["embedding"] = std::move(values);
    }
    return json;
}

// The strict reader: one non-number in "embedding" or a schema of the wrong type throws. Tools
// reported by a client go through looseTool() instead, which leaves such fields out.
MCPTool MCPTool::fromJson(const Json &object)
{
    requireObject(object, "A tool");
    MCPTool tool;
    tool.name = requiredText(object, "name");
    tool.description = optionalText(object, "description");
    if (const Json *schema = optionalObject(object, "inputSchema"))
        tool.inputSchema = *schema;
    if (const Json *values = optionalArray(object, "embedding")) {
        QList<double> embedding;
        embedding.reserve(qsizetype(values->size()));
        for (const Json &value : *values) {
            if (!value.is_number())
                fail(QStringLiteral("\"embedding\" must hold numbers, got %1").arg(typeName(value)));
            // Whole numbers pass the check above as well, so 1 is stored as 1.0.
            embedding.append(value.get<double>());
        }
        tool.embedding = std::move(embedding);
    }
    return tool;
}

// ---------------------------------------------------------------------------
// Client contract

MCPClient::MCPClient(QObject *parent)
    : QObject(parent)
{
}

MCPClient::~MCPClient() = default;

// Clients with nothing to close inherit this, a task that finishes at once.
QCoro::Task<> MCPClient::disconnect() { co_return; }

bool MCPClient::isConnected() const { return false; }

Json MCPClient::availableTools() const { return Json::array(); }

// No revision means that changes cannot be detected, so MCPClientDef::availableTools() fetches and
// converts the list on every call.
std::optional<quint64> MCPClient::toolsRevision() const { return std::nullopt; }

std::optional<QList<MCPResource>> MCPClient::availableResources() const { return std::nullopt; }

bool MCPClient::canEmbedTools() const { return false; }

QCoro::Task<std::optional<QList<MCPTool>>> MCPClient::embedTools(QList<MCPTool>) { co_return std::nullopt; }

// Only sets the flag that silences notify(); a notification already queued by notifyLater() is
// dropped too, because the flag is read when the timer fires.
void MCPClient::dispose() { m_disposed = true; }

void MCPClient::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void MCPClient::notifyLater()
{
    // A zero timer runs once control is back in the event loop, so listeners are not called in the
    // middle of the caller's work. With this object as context, the call is cancelled if the
    // object is destroyed first.
    QTimer::singleShot(0, this, [this] { notify(); });
}

// ---------------------------------------------------------------------------
// Plug-in provider adapter

MCPProviderClient::MCPProviderClient(MCPProvider *provider, QObject *parent)
    : MCPClient(parent)
    , m_provider(provider)
{
    // The QObject:: qualifier is needed because this class has a connect() of its own that hides
    // the signal function. Provider changes pass through notify(), so they stop after dispose().
    if (provider)
        QObject::connect(provider, &MCPProvider::changed, this, &MCPProviderClient::notify);
}

MCPProvider *MCPProviderClient::provider() const { return m_provider.data(); }

namespace {

[[noreturn]] void providerGone() { throw std::runtime_error("The tool-server provider no longer exists"); }

} // namespace

// The exception for a vanished provider is thrown inside the coroutine, so it reaches whoever
// awaits the task, not the code that merely creates it.
QCoro::Task<> MCPProviderClient::connect()
{
    QPointer<MCPProvider> provider = m_provider;
    if (!provider)
        providerGone();
    co_await provider->connect(std::nullopt);
}

// Unlike connect(), a vanished provider is no error here: there is nothing left to disconnect.
QCoro::Task<> MCPProviderClient::disconnect()
{
    QPointer<MCPProvider> provider = m_provider;
    if (provider)
        co_await provider->disconnect();
}

bool MCPProviderClient::isConnected() const { return m_provider && m_provider->isConnected(); }

// Goes through JSON because the client contract hands tools over in that form; MCPClientDef turns
// them into records again.
Json MCPProviderClient::availableTools() const
{
    Json items = Json::array();
    if (m_provider) {
        for (const plugin::MCPTool &tool : m_provider->availableTools())
            items.push_back(tool.toJson());
    }
    return items;
}

// Works from the provider's current list, or from an empty one once the provider is gone, so the
// revision is derived from the same tools that availableTools() would return.
std::optional<quint64> MCPProviderClient::toolsRevision() const
{
    return m_toolsRevision.of(m_provider ? m_provider->availableTools() : QList<plugin::MCPTool> {});
}

QCoro::Task<MCPCallAnswer> MCPProviderClient::callTool(QString name, Json arguments)
{
    QPointer<MCPProvider> provider = m_provider;
    if (!provider)
        providerGone();
    const plugin::MCPToolResult result = co_await provider->callTool(std::move(name), std::move(arguments));
    co_return MCPCallAnswer(result);
}

std::optional<QList<MCPResource>> MCPProviderClient::availableResources() const
{
    if (!m_provider)
        return std::nullopt;
    return m_provider->availableResources();
}

// ---------------------------------------------------------------------------
// Manager entry

namespace {

QString entryPrefix(const QString &id) { return QStringLiteral("MCPClientDef(%1): ").arg(id); }

// Lists at most 64 frames, one per line.
QString stackTrace()
{
#ifdef DOVRELAI_HAVE_BACKTRACE
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    // backtrace_symbols() allocates the array and its strings as one block, so a single free
    // releases everything. The lines must be copied into QStrings before this.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return QStringLiteral("(not available)");
#endif
}

// The item's name when it is a text; anything else means "no name".
std::optional<QString> looseName(const Json &item)
{
    if (!item.is_object())
        return std::nullopt;
    const auto it = item.find("name");
    if (it == item.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Converts one loose tool item. A description of the wrong type fails the
// item; a schema or embedding of the wrong shape is simply left out.
MCPTool looseTool(const Json &item, QString name)
{
    MCPTool tool;
    tool.name = std::move(name);
    tool.description = optionalText(item, "description");
    if (const Json *schema = member(item, "inputSchema"); schema && schema->is_object())
        tool.inputSchema = *schema;
    // The embedding is taken whole or not at all: [0.1, "x"] leaves it absent, since a vector cut
    // down to [0.1] would have the wrong length for comparisons.
    if (const Json *values = member(item, "embedding"); values && values->is_array()) {
        QList<double> embedding;
        bool allNumbers = true;
        for (const Json &value : *values) {
            if (!value.is_number()) {
                allNumbers = false;
                break;
            }
            embedding.append(value.get<double>());
        }
        if (allNumbers)
            tool.embedding = std::move(embedding);
    }
    return tool;
}

// A free function with parameters by value, like the two below: the coroutine keeps its own copies
// of the id and the guarded pointer, so it does not depend on the MCPClientDef that started it
// still existing after a suspension.
QCoro::Task<> connectClient(QString id, QPointer<MCPClient> client)
{
    if (!client)
        throw std::runtime_error(
            (entryPrefix(id) + QStringLiteral("the client no longer exists")).toStdString());
    co_await client->connect();
}

QCoro::Task<> disconnectClient(QPointer<MCPClient> client)
{
    if (!client)
        co_return;
    try {
        co_await client->disconnect();
    } catch (...) {
        // A client that cannot disconnect cleanly is dropped anyway.
    }
}

// Runs the call, brings either kind of answer to an MCPToolResult, and logs a failure before
// passing it on.
QCoro::Task<MCPToolResult> callClientTool(
    QString id, QPointer<MCPClient> client, QString name, Json arguments)
{
    std::exception_ptr failure;
    try {
        // Thrown inside the try block so that a missing client is logged like any other failed
        // call.
        if (!client)
            throw std::runtime_error("the client no longer exists");
        MCPCallAnswer answer = co_await client->callTool(std::move(name), std::move(arguments));
        // A client may answer with a finished result, which is moved out, or with raw JSON, which
        // is parsed here. JSON that fromJson rejects therefore counts as a failed call and is
        // logged as well.
        if (auto *result = std::get_if<MCPToolResult>(&answer))
            co_return std::move(*result);
        co_return MCPToolResult::fromJson(std::get<Json>(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    appLogger().error(entryPrefix(id) + QStringLiteral("callTool failed: ") + failureText(failure));
    // Rethrows the stored exception itself, so the caller can still catch it by its original type.
    std::rethrow_exception(failure);
}

} // namespace

MCPClientDef::MCPClientDef(QString id, MCPClient *client, QString name)
    : m_id(std::move(id))
    , m_client(client)
    , m_name(std::move(name))
{
}

QCoro::Task<> MCPClientDef::connect() const { return connectClient(m_id, m_client); }

QCoro::Task<> MCPClientDef::disconnect() const { return disconnectClient(m_client); }

// A client that throws when asked counts as not connected, so callers need no handler of their
// own.
bool MCPClientDef::isConnected() const
{
    try {
        return m_client && m_client->isConnected();
    } catch (...) {
        return false;
    }
}

// Returns the client's tools as records, from the cache while the client reports the same
// revision. A failure to get the list ends in a log entry and an empty list, so callers cannot
// tell it from a client without tools.
QList<MCPTool> MCPClientDef::availableTools() const
{
    const QString prefix = entryPrefix(m_id);
    try {
        if (!m_client)
            return {};
        // Read before the list on purpose: if the tools change in between, the newer list is filed
        // under the older number, and the next call sees a different revision and fetches again.
        const std::optional<quint64> revision = m_client->toolsRevision();
        ToolsCache &cache = *m_toolsCache;
        // The revision alone is not enough, since another client could report the same number for
        // different tools.
        if (revision && cache.client == m_client.data() && cache.revision == *revision)
            return cache.tools;
        // Cleared before fetching, so an exception or an answer that is not an array leaves no
        // entry that matches; a live client never equals null.
        cache.client = nullptr;
        const Json items = m_client->availableTools();
        if (!items.is_array()) {
            appLogger().warning(
                prefix + QStringLiteral("availableTools is not a List, got ") + typeName(items));
            return {};
        }
        QList<MCPTool> tools;
        for (std::size_t index = 0; index < items.size(); ++index) {
            const Json &item = items[index];
            // Each item has its own handler, so one bad tool does not cost the rest: of three
            // tools where the second has a number as its description, the first and third are
            // returned. An item without a text name is skipped without a warning.
            try {
                std::optional<QString> name = looseName(item);
                if (!name)
                    continue;
                tools.append(looseTool(item, std::move(*name)));
            } catch (const std::exception &e) {
                appLogger().warning(prefix + QStringLiteral("Failed to convert tool %1: ").arg(index)
                    + QString::fromUtf8(e.what()));
            }
        }
        // The client is stored along with the tools only after the whole conversion, which makes
        // the entry valid again. Without a revision it stays cleared.
        if (revision) {
            cache.client = m_client.data();
            cache.revision = *revision;
            cache.tools = tools;
        }
        return tools;
    } catch (...) {
        appLogger().error(
            prefix + QStringLiteral("Failed to get tools: ") + failureText(std::current_exception()));
        // By now the stack is unwound to this handler, so the trace shows who called this method,
        // not where the exception was thrown.
        appLogger().debug(QStringLiteral("Stack: ") + stackTrace());
        return {};
    }
}

QCoro::Task<MCPToolResult> MCPClientDef::callTool(QString name, Json arguments) const
{
    return callClientTool(m_id, m_client, std::move(name), std::move(arguments));
}

QList<MCPResource> MCPClientDef::availableResources() const
{
    try {
        if (!m_client)
            return {};
        // A client without resource support answers nullopt, which becomes the same empty list as
        // having no resources. Exceptions end the same way, without a log entry.
        return m_client->availableResources().value_or(QList<MCPResource> {});
    } catch (...) {
        return {};
    }
}
