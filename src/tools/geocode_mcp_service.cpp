/*
 * Connects to a geocoding server over HTTP, keeps the list of tools it offers and forwards tool
 * calls to it. Connecting checks the server's health, then loads the tools, with one built-in tool
 * standing in when the list is empty or cannot be loaded. Calls need a finished connect; from then
 * on their failures come back as error results and not as exceptions. Code that touches members
 * after a wait goes through a QPointer, because the client may be destroyed meanwhile.
 */
#include "tools/geocode_mcp_service.h"
#include "core/operations.h"

#include "tools/tool_server_http.h"
#include "core/http_client.h"
#include "core/logger.h"

#include <QPointer>

#include <stdexcept>

namespace {

using ToolServerHttp::fail;

// A member as plain text: texts without quotes, a missing or null member as
// "null", everything else as JSON.
QString plainText(const Json &object, const char *key)
{
    return JsonUtil::textOrJson(object, key).value_or(QStringLiteral("null"));
}

// Null means the member is absent; a member holding JSON null still gives a pointer, so callers
// test for that themselves. The pointer leads into the object and must not outlive it.
const Json *find(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

GeocodeMCPService::GeocodeMCPService(QString baseAddress, QObject *parent)
    : MCPClient(parent)
    , m_base(std::move(baseAddress))
{
}

GeocodeMCPService::~GeocodeMCPService() = default;

// Describes the tool used when the server supplies none. Only "location" is required; "limit" is
// advertised as 1 to 10 with a default of 1, but nothing here enforces that range on a call.
MCPTool GeocodeMCPService::fallbackTool()
{
    MCPTool tool;
    tool.name = QStringLiteral("get_coordinates");
    tool.description = QStringLiteral("Get latitude and longitude coordinates for a city or location");
    Json location = Json::object();
    location["type"] = "string";
    location["description"] = "City name, address, or location (e.g., 'New York', 'Paris, France', "
                              "'123 Main St, Seattle')";
    Json limit = Json::object();
    limit["type"] = "number";
    limit["description"] = "Maximum number of results to return (default: 1, max: 10)";
    limit["default"] = 1;
    limit["minimum"] = 1;
    limit["maximum"] = 10;
    Json properties = Json::object();
    properties["location"] = std::move(location);
    properties["limit"] = std::move(limit);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // Json::array keeps this a list although it has a single entry, as a JSON schema demands for
    // "required".
    schema["required"] = Json::array({ "location" });
    tool.inputSchema = std::move(schema);
    return tool;
}

Json GeocodeMCPService::availableTools() const
{
    Json items = Json::array();
    for (const MCPTool &tool : m_tools)
        items.push_back(tool.toJson());
    return items;
}

// Succeeds only when both the health check and the tool list are acceptable. A failure is logged
// and raised again as a runtime_error with the same text; if the client vanishes during a wait
// that otherwise went well, the task just ends.
QCoro::Task<> GeocodeMCPService::connect()
{
    QPointer<GeocodeMCPService> self = this;
    appLogger().info(QStringLiteral("Connecting to geocode MCP server at %1...").arg(m_base));
    QString failure;
    try {
        HttpRequest health;
        health.operation = Operation::GeocodeHealth;
        health.url = QUrl(m_base + QStringLiteral("/health"));
        health.timeout = m_timeouts.health;
        const HttpResponse response = co_await Http::send(health);
        ToolServerHttp::requireAnswer(response);
        if (response.status != 200)
            fail(QStringLiteral("Health check failed: %1").arg(response.status));
        // A 200 from something else (a portal, a proxy's page) is no geocoding server.
        if (!ToolServerHttp::isJsonObject(response))
            fail(QStringLiteral("Health check failed: the answer is not a JSON object: %1")
                     .arg(ToolServerHttp::preview(response)));
        if (!self)
            co_return;
        co_await _loadTools();
        if (!self)
            co_return;
        // _loadTools does not throw its failures but leaves the fatal one in this member. Empty
        // means the tools are usable, be they the server's or the built-in one.
        if (!m_toolsFailure.isEmpty())
            fail(m_toolsFailure);
        if (!self)
            co_return;
        // Set only now, so calls are refused while the tools are still loading. Listeners were
        // already notified once by _loadTools and hear again here, this time with the connection
        // up.
        m_connected = true;
        notify();
        appLogger().debug(QStringLiteral("Geocode MCP server connected successfully"));
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    appLogger().error(QStringLiteral("Failed to connect to geocode MCP server: ") + failure);
    if (self)
        m_connected = false;
    throw std::runtime_error(failure.toStdString());
}

// Sorts failures into two kinds. A reply that is not a JSON object is recorded in m_toolsFailure
// and makes connect fail; other errors, such as a status 500 or a "tools" member that is no list,
// are logged and replaced by the built-in tool.
QCoro::Task<> GeocodeMCPService::_loadTools()
{
    QPointer<GeocodeMCPService> self = this;
    // Without this a failure recorded by an earlier attempt would make the new connect fail too.
    m_toolsFailure.clear();
    try {
        HttpRequest request;
        request.operation = Operation::GeocodeTools;
        request.url = QUrl(m_base + QStringLiteral("/tools"));
        request.timeout = m_timeouts.tools;
        const HttpResponse response = co_await Http::send(request);
        if (!self)
            co_return;
        ToolServerHttp::requireAnswer(response);
        if (response.status != 200)
            fail(QStringLiteral("Tools list failed: %1").arg(response.status));
        const Json reply = JsonUtil::parse(response.body);
        if (reply.is_discarded() || !reply.is_object()) {
            // A server that answers its tool list with garbage is not taken
            // for a working one with the built-in tool.
            m_toolsFailure = QStringLiteral("Tools list failed: the answer is not a JSON object: %1")
                                 .arg(ToolServerHttp::preview(response));
            // Leaves the try block; the handler sees the recorded text and ends without installing
            // the built-in tool.
            fail(m_toolsFailure);
        }
        // A missing or null "tools" leaves m_tools as it was, and the test for an empty list
        // further down then decides about the built-in tool.
        if (const Json *items = find(reply, "tools"); items && !items->is_null()) {
            if (!items->is_array())
                fail(QStringLiteral("\"tools\" is not a list"));
            QList<MCPTool> tools;
            for (const Json &item : *items) {
                Json copy = item;
                // The server may spell the schema key the Python way.
                if (copy.is_object() && copy.contains("input_schema")) {
                    // The value is taken out before the erase, which would destroy it. If an entry
                    // has both spellings, this one replaces "inputSchema".
                    Json schema = copy["input_schema"];
                    copy.erase("input_schema");
                    copy["inputSchema"] = std::move(schema);
                }
                tools.append(MCPTool::fromJson(copy));
            }
            m_tools = std::move(tools);
            appLogger().info(QStringLiteral("Available geocode tools:"));
            // std::as_const keeps the loop from detaching the implicitly shared list.
            for (const MCPTool &tool : std::as_const(m_tools))
                appLogger().info(QStringLiteral("  - %1: %2")
                                     .arg(tool.name, tool.description.value_or(QStringLiteral("null"))));
        }
        // Also covers a server that answers with an empty list. Listeners are then notified twice,
        // by setFallbackTools and again below.
        if (m_tools.isEmpty()) {
            appLogger().warning(QStringLiteral("No tools returned from server, using fallback tools"));
            setFallbackTools();
        } else {
            appLogger().info(
                QStringLiteral("Successfully loaded %1 geocode tools from server").arg(m_tools.size()));
        }
        notify();
        co_return;
    } catch (const std::exception &e) {
        if (!m_toolsFailure.isEmpty())
            co_return; // connect fails with it
        appLogger().warning(QStringLiteral("Error loading geocode tools from server: ")
            + QString::fromUtf8(e.what()) + QStringLiteral(", using fallback tools"));
    }
    if (self)
        setFallbackTools();
}

// Replaces whatever was loaded before, so the built-in tool never stands beside tools from the
// server.
void GeocodeMCPService::setFallbackTools()
{
    m_tools = { fallbackTool() };
    appLogger().info(QStringLiteral("Loaded %1 fallback geocode tools").arg(m_tools.size()));
    notify();
}

QCoro::Task<> GeocodeMCPService::disconnect()
{
    // A second call changes nothing and notifies nobody.
    if (!m_connected)
        co_return;
    m_connected = false;
    // Emptied so that availableTools offers nothing while disconnected and the next connect does
    // not start from old entries.
    m_tools.clear();
    notifyLater();
    appLogger().info(QStringLiteral("Disconnected from geocode MCP server"));
}

// Only the missing connection is raised as an exception; what goes wrong later arrives as an
// MCPToolResult.
QCoro::Task<MCPCallAnswer> GeocodeMCPService::callTool(QString name, Json arguments)
{
    if (!m_connected)
        fail(QStringLiteral("Not connected to geocode MCP server"));
    co_return MCPCallAnswer(co_await doCallTool(std::move(name), std::move(arguments)));
}

// Posts the tool name and arguments and turns the reply into text. No member is used after the
// wait, so no QPointer is needed.
QCoro::Task<MCPToolResult> GeocodeMCPService::doCallTool(QString name, Json arguments)
{
    try {
        appLogger().info(QStringLiteral("Calling geocode tool: %1 with args: %2")
                             .arg(name, JsonUtil::dumpString(arguments)));
        Json body = Json::object();
        // The name is passed on without a look at m_tools; an unknown tool is for the server to
        // refuse.
        body["tool"] = name.toStdString();
        body["arguments"] = arguments;
        HttpRequest request;
        request.operation = Operation::GeocodeCall;
        request.method = "POST";
        request.url = QUrl(m_base + QStringLiteral("/call"));
        request.header("Content-Type", "application/json").header("Accept", "application/json");
        request.body = JsonUtil::dump(body);
        request.timeout = m_timeouts.call;
        const HttpResponse response = co_await Http::send(request);
        ToolServerHttp::requireAnswer(response);
        if (response.status != 200)
            co_return MCPToolResult::text(
                QStringLiteral("Tool execution failed: Tool call failed: %1").arg(response.status), true);
        const Json reply = JsonUtil::parse(response.body);
        if (reply.is_discarded())
            fail(QStringLiteral("Reply is not valid JSON"));
        if (reply.is_object()) {
            // Tested before the coordinates, so a reply holding both is reported as an error.
            if (reply.contains("error"))
                co_return MCPToolResult::text(QStringLiteral("Error: ") + plainText(reply, "error"), true);
            // An empty list or a first element that is not an object fails this test, and the
            // reply is then returned as raw JSON.
            const Json *coordinates = find(reply, "coordinates");
            if (coordinates && coordinates->is_array() && !coordinates->empty()
                && coordinates->front().is_object()) {
                // Only the first place is reported, whatever "limit" asked for.
                const Json &first = coordinates->front();
                // Without a display name the "query" member of the reply names the place, and
                // "null" appears if that is missing as well.
                const std::optional<QString> place = JsonUtil::textOrJson(first, "display_name");
                // The three texts go into one arg call, which fills all markers in a single pass;
                // a place name containing "%2" would otherwise be altered by the next replacement.
                co_return MCPToolResult::text(
                    QStringLiteral("Location: %1\nLatitude: %2\nLongitude: %3")
                        .arg(place ? *place : plainText(reply, "query"), plainText(first, "latitude"),
                            plainText(first, "longitude")));
            }
        }
        // Takes replies in other shapes, including a bare list, number or text, so results of
        // tools unknown here still reach the caller.
        co_return MCPToolResult::text(JsonUtil::dumpString(reply));
    } catch (const std::exception &e) {
        const QString failure = QString::fromUtf8(e.what());
        appLogger().error(QStringLiteral("Geocode tool call error: ") + failure);
        co_return MCPToolResult::text(QStringLiteral("Tool execution failed: ") + failure, true);
    }
}
