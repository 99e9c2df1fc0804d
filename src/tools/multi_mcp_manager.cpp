/*
 * Joins a fixed table of tool servers and the built-in JavaScript tool into one tool list and one
 * entry for calls. Connecting an entry records why it failed in m_connectFailures, and callTool()
 * quotes those reasons when no entry lists the wanted tool. A call is checked for the JavaScript
 * names first, then goes to the first entry that lists the tool, which is reconnected if it is
 * down. Coroutines that write members after an await hold a QPointer to the manager, because it
 * may be destroyed while they wait. News from clients and connection changes both pass through
 * notify(), which dispose() silences.
 */
#include "tools/multi_mcp_manager.h"

#include "tools/js_engine_service.h"
#include "core/logger.h"
#include "core/task_start.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

const QString kEmbeddingId = QStringLiteral("embedding");

// Awaits a started task and hands back its failure instead of throwing, so
// several tasks can run side by side and be collected afterwards.
// (A task cannot carry an exception_ptr as its value, hence the wrapper.)
struct Settled {
    // Null when the task finished without throwing.
    std::exception_ptr failure;
};

// The task is taken by value, so this coroutine's frame keeps it alive until it has ended.
QCoro::Task<Settled> settle(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The catch-all also keeps exceptions that do not derive from std::exception; the caller
        // can rethrow the very same object later.
        co_return Settled { std::current_exception() };
    }
    co_return Settled {};
}

// The failure text, or none when the entry connected.
QCoro::Task<std::optional<QString>> connectLogged(MCPClientDef entry)
{
    const std::exception_ptr failure = (co_await settle(entry.connect())).failure;
    if (!failure) {
        appLogger().info(entry.name() + QStringLiteral(" MCP server connected successfully"));
        co_return std::nullopt;
    }
    const QString why = failureText(failure);
    appLogger().warning(entry.name() + QStringLiteral(" MCP connection failed: ") + why);
    co_return why;
}

// A failed run is still an ordinary tool result: the whole run goes out as JSON text, and only the
// flag tells the two cases apart.
MCPToolResult jsResult(const JsEngineExecutionResult &run)
{
    return MCPToolResult::text(JsonUtil::dumpString(run.toJson()), !run.success);
}

} // namespace

MultiMCPManager::MultiMCPManager(QList<MCPClientDef> entries, QObject *parent)
    : QObject(parent)
    , m_entries(std::move(entries))
    , m_jsRunner([](QString code, Json args, int timeoutMs) {
        // The engine service is looked up when a run starts, not when the manager is built, so a
        // runner set beforehand keeps it from being touched at all.
        return JsEngineService::instance().executeJsCode(std::move(code), std::move(args), timeoutMs);
    })
{
    // An entry may have no client object, hence the null check. The manager is the receiver of
    // these connections, which lets dispose() cut them all by receiver.
    for (const MCPClientDef &entry : std::as_const(m_entries)) {
        if (MCPClient *client = entry.client())
            QObject::connect(client, &MCPClient::changed, this, &MultiMCPManager::notify);
    }
}

MultiMCPManager::~MultiMCPManager() = default;

void MultiMCPManager::notify()
{
    // Coroutines still under way after dispose() end up here as well; the flag keeps them from
    // emitting.
    if (!m_disposed)
        Q_EMIT changed();
}

MCPTool MultiMCPManager::jsToolDeclaration()
{
    auto property = [](const char *type, const char *description) {
        Json p = Json::object();
        p["type"] = type;
        p["description"] = description;
        return p;
    };
    Json properties = Json::object();
    properties["code"] = property(
        "string", "JavaScript snippet code to execute on-the-fly (e.g. math analysis, array operations).");
    properties["args"] = property("object", "Optional arguments JSON map passed to JavaScript environment.");
    // The default is spelled out in this text for the model; it has to change together with
    // DefaultJsTimeoutMs.
    properties["timeoutMs"] = property("integer", "Max execution time in milliseconds (default 8000).");
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // Only the code is required: runJsTool() puts an empty object for missing args, and
    // jsTimeoutMs() has its default.
    schema["required"] = Json::array({ "code" });

    MCPTool tool;
    // callTool() compares against this same literal, so a rename must be made in both places.
    tool.name = QStringLiteral("execute_js_code");
    tool.description
        = QStringLiteral("Execute JavaScript code on-the-fly inside the embedded JavaScript engine.");
    tool.inputSchema = std::move(schema);
    return tool;
}

int MultiMCPManager::jsTimeoutMs(const Json &arguments)
{
    const std::optional<QString> text = JsonUtil::textOrJson(arguments, "timeoutMs");
    if (!text)
        return DefaultJsTimeoutMs;
    bool ok = false;
    // " 1500 " gives 1500 and "45000" is cut to 30000. Text that is no whole number, such as
    // "2.5", gives the default of 8000, and so does a number too large for an int: it fails to
    // parse and never reaches the cut.
    const int value = text->trimmed().toInt(&ok, 10);
    // The model writes the number: a run never gets more than the maximum.
    if (!ok || value <= 0)
        return DefaultJsTimeoutMs;
    return std::min(value, MaxJsTimeoutMs);
}

std::optional<MCPClientDef> MultiMCPManager::getClient(const QString &id) const
{
    for (const MCPClientDef &entry : m_entries) {
        if (entry.id() == id)
            return entry;
    }
    return std::nullopt;
}

// Counts the embedding server too, so this can be true while isInitialized() is still false.
bool MultiMCPManager::hasAnyConnection() const
{
    return std::any_of(
        m_entries.cbegin(), m_entries.cend(), [](const MCPClientDef &entry) { return entry.isConnected(); });
}

QCoro::Task<> MultiMCPManager::initializeAll()
{
    QPointer<MultiMCPManager> self = this;
    // The loops below run across awaits; this copy stays valid even if the manager is destroyed in
    // the meantime.
    const QList<MCPClientDef> entries = m_entries;
    appLogger().info(QStringLiteral("Initializing %1 MCP client(s)...").arg(entries.size()));

    // The embedding server goes first and alone: the tool selection needs it
    // as soon as the other servers' tools arrive.
    for (const MCPClientDef &entry : entries) {
        if (entry.id() != kEmbeddingId)
            continue;
        // A failure here is logged but not put in m_connectFailures, and the other servers are
        // still tried.
        const std::exception_ptr failure = (co_await settle(entry.connect())).failure;
        if (!failure)
            appLogger().info(QStringLiteral(" %1 connected").arg(entry.name()));
        else
            appLogger().warning(
                QStringLiteral("⚠️ %1 connection failed: %2").arg(entry.name(), failureText(failure)));
        break;
    }

    // Tasks start running when made; awaiting them in turn only collects them.
    std::vector<std::pair<QString, QCoro::Task<std::optional<QString>>>> running;
    for (const MCPClientDef &entry : entries) {
        if (entry.id() != kEmbeddingId)
            running.emplace_back(entry.id(), connectLogged(entry));
    }
    // Counts the servers of the second round only. With the embedding server up and one of two
    // others failing, this ends at 1 and failures holds one entry.
    int connected = 0;
    QHash<QString, QString> failures;
    for (auto &[id, task] : running) {
        // A value means failure here: connectLogged() returns the reason, or nothing on success.
        if (const std::optional<QString> failure = co_await std::move(task))
            failures.insert(id, *failure);
        else
            ++connected;
    }
    if (!self)
        co_return;
    // Replaces the whole map, so reasons from earlier attempts do not outlive a new start.
    m_connectFailures = failures;

    if (connected > 0) {
        // Stays set until disconnectAll() clears it, even if every server drops out later.
        m_isInitialized = true;
        QStringList names;
        for (const MCPClientDef &entry : std::as_const(m_entries)) {
            if (entry.isConnected())
                names.append(entry.name());
        }
        appLogger().debug(
            QStringLiteral("Multi-MCP Manager initialized with: ") + names.join(QStringLiteral(", ")));
    } else {
        appLogger().warning(QStringLiteral("No MCP servers could be connected"));
    }
    notify();
}

QCoro::Task<> MultiMCPManager::reconnectServer(QString id)
{
    QPointer<MultiMCPManager> self = this;
    const std::optional<MCPClientDef> entry = getClient(id);
    if (!entry)
        throw std::invalid_argument(("Client not found: " + id).toStdString());
    // The failure is caught first so that it can be logged and recorded, then it is thrown on to
    // the caller.
    const std::exception_ptr failure = (co_await settle(entry->connect())).failure;
    if (failure) {
        appLogger().error(
            QStringLiteral("Failed to reconnect to %1: %2").arg(entry->name(), failureText(failure)));
        if (self)
            m_connectFailures.insert(id, failureText(failure));
        std::rethrow_exception(failure);
    }
    if (self)
        m_connectFailures.remove(id);
    // Uses only the local copy of the entry, so it needs no check that the manager still exists.
    appLogger().info(QStringLiteral("Reconnected to ") + entry->name());
    if (self)
        notify();
}

QCoro::Task<> MultiMCPManager::reconnectAll()
{
    std::vector<QCoro::Task<Settled>> running;
    for (const MCPClientDef &entry : std::as_const(m_entries)) {
        if (entry.id() != kEmbeddingId && !entry.isConnected())
            running.push_back(settle(reconnectServer(entry.id())));
    }
    // The first failure in table order, not in time. The loop goes on after it, so every reconnect
    // has ended before anything is thrown.
    std::exception_ptr first;
    for (auto &task : running) {
        std::exception_ptr failure = (co_await std::move(task)).failure;
        if (failure && !first)
            first = failure;
    }
    if (first)
        std::rethrow_exception(first);
}

QCoro::Task<> MultiMCPManager::disconnectAll()
{
    QPointer<MultiMCPManager> self = this;
    std::vector<QCoro::Task<>> running;
    // All disconnects are started before the first is awaited, so they run side by side.
    for (const MCPClientDef &entry : std::as_const(m_entries))
        running.push_back(entry.disconnect());
    for (auto &task : running)
        co_await std::move(task);
    if (!self)
        co_return;
    m_isInitialized = false;
    // Emits from the event loop instead of from inside this coroutine. With the manager as
    // context, the timer is dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, [this] { notify(); });
}

QList<MCPTool> MultiMCPManager::allAvailableTools() const
{
    QList<QList<MCPTool>> lists;
    lists.reserve(m_entries.size());
    for (const MCPClientDef &entry : m_entries) {
        try {
            lists.append(entry.availableTools());
        } catch (const std::exception &e) {
            // An empty list holds the failing entry's place, so that position i means the same
            // entry in lists and in m_toolsBuiltFrom.
            lists.append(QList<MCPTool> {});
            appLogger().error(QStringLiteral("Error getting tools from client %1: %2")
                                  .arg(entry.id(), QString::fromUtf8(e.what())));
        }
    }
    // Entries that keep their lists give the same buffers again: the joined
    // list is the one built before.
    bool same = !m_allTools.isEmpty() && lists.size() == m_toolsBuiltFrom.size();
    for (qsizetype i = 0; same && i < lists.size(); ++i) {
        // Compares addresses and sizes, not tools, which keeps this cheap on every call. A client
        // that builds a new list each time causes a rebuild even when its tools are equal.
        same = lists[i].constData() == m_toolsBuiltFrom[i].constData()
            && lists[i].size() == m_toolsBuiltFrom[i].size();
    }
    if (same)
        return m_allTools;
    // Starts at one for the JavaScript tool: servers with 3 and 5 tools need room for 9.
    qsizetype count = 1;
    for (const QList<MCPTool> &list : std::as_const(lists))
        count += list.size();
    QList<MCPTool> tools;
    tools.reserve(count);
    tools.append(jsToolDeclaration());
    for (const QList<MCPTool> &list : std::as_const(lists))
        tools.append(list);
    m_toolsBuiltFrom = std::move(lists);
    m_allTools = tools;
    return tools;
}

QCoro::Task<QList<MCPTool>> MultiMCPManager::availableToolsWithEmbeddings()
{
    QList<MCPTool> tools = allAvailableTools();
    const std::optional<MCPClientDef> entry = getClient(kEmbeddingId);
    if (!entry || !entry->isConnected())
        co_return tools;
    QPointer<MCPClient> client = entry->client();
    if (!client)
        co_return tools;
    QPointer<MultiMCPManager> self(this);
    try {
        std::optional<QList<MCPTool>> embedded = co_await client->embedTools(tools);
        appLogger().info(QStringLiteral("Received %1 tools with pre-computed embeddings")
                             .arg(embedded ? embedded->size() : 0));
        // Cleared on any answer, even one without a list, so that the next failure is logged
        // again.
        if (self)
            m_embeddingsFailing = false;
        // Without a list in the answer, control falls through to the plain tools at the end.
        if (embedded)
            co_return std::move(*embedded);
    } catch (const std::exception &e) {
        // A server that fails on every message is one state, logged once.
        if (!self || !m_embeddingsFailing)
            appLogger().error(
                QStringLiteral("Failed to get embeddings from server: ") + QString::fromUtf8(e.what()));
        if (self)
            m_embeddingsFailing = true;
    }
    co_return tools;
}

QList<MCPResource> MultiMCPManager::allAvailableResources() const
{
    QList<MCPResource> resources;
    for (const MCPClientDef &entry : m_entries)
        resources.append(entry.availableResources());
    return resources;
}

// Covers the servers only; the JavaScript tool appears in no group.
QList<ToolGroup> MultiMCPManager::toolGroups() const
{
    QList<ToolGroup> groups;
    for (const MCPClientDef &entry : m_entries) {
        QList<MCPTool> tools = entry.availableTools();
        if (tools.isEmpty())
            continue;
        // The comparison is case-sensitive, so "Zeta" comes before "alpha".
        std::stable_sort(tools.begin(), tools.end(), [](const MCPTool &a, const MCPTool &b) {
            return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
        });
        ToolGroup group;
        group.name = entry.name();
        for (const MCPTool &tool : std::as_const(tools)) {
            group.toolNames.append(tool.name);
            group.toolDescriptions.insert(tool.name, tool.description);
        }
        groups.append(std::move(group));
    }
    return groups;
}

QCoro::Task<MCPToolResult> MultiMCPManager::callTool(QString name, Json arguments)
{
    appLogger().info(QStringLiteral("MultiMCPManager: Calling tool ") + name);
    // Both names are accepted though only the first is declared. This check comes before the
    // servers are searched, so a server's tool of either name is never reached.
    if (name == QLatin1String("execute_js_code") || name == QLatin1String("run_js_code"))
        co_return co_await runJsTool(std::move(arguments));

    std::optional<MCPClientDef> target;
    // When several servers list the same name, the first in table order gets the call.
    for (const MCPClientDef &entry : std::as_const(m_entries)) {
        const QList<MCPTool> tools = entry.availableTools();
        const bool lists = std::any_of(
            tools.cbegin(), tools.cend(), [&name](const MCPTool &tool) { return tool.name == name; });
        if (lists) {
            target = entry;
            break;
        }
    }
    if (!target) {
        // A server that is down lists no tools: say so rather than leave the
        // model and the user guessing at a wrong tool name.
        QStringList down;
        for (const MCPClientDef &entry : std::as_const(m_entries)) {
            if (entry.id() == kEmbeddingId || entry.isConnected())
                continue;
            // Empty when no failure was recorded; the server is then named without a reason, as in
            // "Not connected: A (timed out), B".
            const QString why = m_connectFailures.value(entry.id());
            down << (why.isEmpty() ? entry.name()
                                   : entry.name() + QStringLiteral(" (") + why + QLatin1Char(')'));
        }
        if (!down.isEmpty())
            throw std::runtime_error((QStringLiteral("Tool not found: ") + name
                + QStringLiteral(". Not connected: ") + down.join(QStringLiteral(", ")))
                                         .toStdString());
        throw std::runtime_error(("Tool not found: " + name).toStdString());
    }

    // An entry can list tools while it is not connected. If the reconnect fails, its exception
    // ends the call before anything is sent.
    if (!target->isConnected()) {
        appLogger().warning(target->name() + QStringLiteral(" not connected, attempting to reconnect..."));
        co_await reconnectServer(target->id());
    }
    appLogger().info(QStringLiteral("Routing to %1: %2").arg(target->name(), name));
    co_return co_await target->callTool(std::move(name), std::move(arguments));
}

QCoro::Task<MCPToolResult> MultiMCPManager::runJsTool(Json arguments)
{
    // "code" wins over "jsCode"; with neither, the runner gets an empty string.
    QString code = JsonUtil::textOrJson(arguments, "code")
                       .value_or(JsonUtil::textOrJson(arguments, "jsCode").value_or(QString()));
    Json args = Json::object();
    if (arguments.is_object()) {
        const auto it = arguments.find("args");
        // Args of any other type, such as a list or a string, are dropped and the script sees an
        // empty object.
        if (it != arguments.end() && it->is_object())
            args = *it;
    }
    const int timeoutMs = jsTimeoutMs(arguments);
    // The copy lives in this frame for the whole run, so setJsRunner() or the end of the manager
    // cannot destroy the function object while its coroutine is suspended.
    JsRunner runner = m_jsRunner;
    // A JavaScript run reports its failures as results, never as a failed call.
    try {
        const JsEngineExecutionResult run = co_await runner(std::move(code), std::move(args), timeoutMs);
        co_return jsResult(run);
    } catch (const std::exception &e) {
        co_return jsResult(JsEngineExecutionResult::failure(QString::fromUtf8(e.what())));
    }
}

void MultiMCPManager::dispose()
{
    if (m_disposed)
        return;
    // Set before disconnectAll() starts, so that its closing notification stays silent.
    m_disposed = true;
    for (const MCPClientDef &entry : std::as_const(m_entries)) {
        if (MCPClient *client = entry.client())
            QObject::disconnect(client, nullptr, this, nullptr);
    }
    // Not awaited: the manager is going away.
    startTask(disconnectAll(), "Disconnecting the tool servers");
}
