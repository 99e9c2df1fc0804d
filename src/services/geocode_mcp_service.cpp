/*
 * Talks to a geocoding tool server over HTTP: a health check, a tool list and tool calls.
 * connect() must succeed before callTool(), which tests m_connected. Errors are raised with fail()
 * and caught in the coroutine that met them: a failed health check is thrown on to the caller, a
 * failed tool list is replaced by a built-in tool, and a failed call becomes an error result.
 * Changes to the tools or the connection are announced through notify(), which goes quiet after
 * dispose().
 */
#include "services/geocode_mcp_service.h"

#include "utils/http_client.h"
#include "utils/logger.h"

#include <QPointer>
#include <QTimer>

#include <stdexcept>

namespace {

// Throws std::runtime_error with the message as UTF-8, which is why the catch blocks read what()
// back with fromUtf8.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// A value as plain text: texts without quotes, a missing value as "null",
// everything else as JSON.
QString plainText(const Json *value)
{
    if (!value || value->is_null())
        return QStringLiteral("null");
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    return JsonUtil::dumpString(*value);
}

// Gives null for a missing key, but a valid pointer to a null value when the key is there, so
// callers that treat both alike test for both. The pointer leads into the object and must not
// outlive it.
const Json *find(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Covers only the case where no HTTP answer came at all. An error status counts as an answer, so
// callers check the status themselves.
void requireAnswer(const HttpResponse &response)
{
    if (!response.answered())
        fail(response.transportError.isEmpty() ? QStringLiteral("No answer from server")
                                               : response.transportError);
}

MCPToolResult textResult(const QString &text, bool isError)
{
    MCPToolResult result;
    MCPContent item;
    item.type = QStringLiteral("text");
    item.text = text;
    result.content.append(item);
    result.isError = isError;
    return result;
}

} // namespace

GeocodeMCPService::GeocodeMCPService(QString baseAddress, QObject *parent)
    : McpClient(parent)
    , m_base(std::move(baseAddress))
{
}

GeocodeMCPService::~GeocodeMCPService() = default;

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
    // Only the location is required; a call without a limit is valid under this schema.
    schema["required"] = Json::array({"location"});
    tool.inputSchema = std::move(schema);
    return tool;
}

void GeocodeMCPService::notify()
{
    // A request still under way when dispose() is called may finish later and update the members,
    // but it no longer emits.
    if (!m_disposed)
        Q_EMIT changed();
}

void GeocodeMCPService::dispose()
{
    m_disposed = true;
}

Json GeocodeMCPService::availableTools() const
{
    Json items = Json::array();
    for (const MCPTool &tool : m_tools)
        items.push_back(tool.toJson());
    return items;
}

QCoro::Task<> GeocodeMCPService::connect()
{
    // The service can be destroyed while a request is awaited. The pointer then turns null, and it
    // has to be tested after each co_await before a member is touched.
    QPointer<GeocodeMCPService> self = this;
    appLogger().info(QStringLiteral("Connecting to geocode MCP server at %1...").arg(m_base));
    QString failure;
    try {
        HttpRequest health;
        health.url = QUrl(m_base + QStringLiteral("/health"));
        health.timeout = m_timeouts.health;
        const HttpResponse response = co_await Http::send(health);
        requireAnswer(response);
        if (response.status != 200)
            fail(QStringLiteral("Health check failed: %1").arg(response.status));
        if (!self)
            co_return;
        // A bad or missing tool list does not fail the connection, since _loadTools() catches its
        // own errors and falls back. It also notifies by itself, so listeners hear of the tools
        // while m_connected is still unchanged.
        co_await _loadTools();
        if (!self)
            co_return;
        // Set only once the tools are in place, so whoever reacts to this second notification
        // finds both.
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
    // Thrown again after logging so that the awaiting caller learns of the failure too. The text
    // lives in a local, so this works even when the service is gone.
    throw std::runtime_error(failure.toStdString());
}

QCoro::Task<> GeocodeMCPService::_loadTools()
{
    QPointer<GeocodeMCPService> self = this;
    try {
        HttpRequest request;
        request.url = QUrl(m_base + QStringLiteral("/tools"));
        request.timeout = m_timeouts.tools;
        const HttpResponse response = co_await Http::send(request);
        if (!self)
            co_return;
        requireAnswer(response);
        if (response.status != 200)
            fail(QStringLiteral("Tools list failed: %1").arg(response.status));
        const Json reply = JsonUtil::parse(response.body);
        if (reply.is_discarded() || !reply.is_object())
            fail(QStringLiteral("Tools reply is not a JSON object"));
        // A reply without the key, or with null, leaves m_tools as it was; a value of another type
        // is an error and leads to the fallback.
        if (const Json *items = find(reply, "tools"); items && !items->is_null()) {
            if (!items->is_array())
                fail(QStringLiteral("\"tools\" is not a list"));
            // Filled aside and moved into m_tools only when each item has been read, so an
            // exception halfway leaves no partial list behind.
            QList<MCPTool> tools;
            for (const Json &item : *items) {
                Json copy = item;
                // The server may spell the schema key the Python way.
                if (copy.is_object() && copy.contains("input_schema")) {
                    // Taken out before the erase, which destroys the stored value. When an item
                    // has both spellings, this one replaces "inputSchema".
                    Json schema = copy["input_schema"];
                    copy.erase("input_schema");
                    copy["inputSchema"] = std::move(schema);
                }
                tools.append(MCPTool::fromJson(copy));
            }
            m_tools = std::move(tools);
            appLogger().info(QStringLiteral("Available geocode tools:"));
            for (const MCPTool &tool : std::as_const(m_tools))
                appLogger().info(QStringLiteral("  - %1: %2")
                                     .arg(tool.name, tool.description.value_or(QStringLiteral("null"))));
        }
        // Reached with an empty list from the server as well as with no list and no earlier tools.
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
        appLogger().warning(QStringLiteral("Error loading geocode tools from server: ")
                            + QString::fromUtf8(e.what()) + QStringLiteral(", using fallback tools"));
    }
    // Replaces tools from an earlier connection too, not just an empty list.
    if (self)
        setFallbackTools();
}

void GeocodeMCPService::setFallbackTools()
{
    m_tools = {fallbackTool()};
    appLogger().info(QStringLiteral("Loaded %1 fallback geocode tools").arg(m_tools.size()));
    notify();
}

QCoro::Task<> GeocodeMCPService::disconnect()
{
    if (!m_connected)
        co_return;
    m_connected = false;
    m_tools.clear();
    // Emitted from the event loop rather than from inside this call. With this object as context,
    // the timer's call is dropped if the service is destroyed first.
    QTimer::singleShot(0, this, [this] { notify(); });
    appLogger().info(QStringLiteral("Disconnected from geocode MCP server"));
}

QCoro::Task<McpCallAnswer> GeocodeMCPService::callTool(QString name, Json arguments)
{
    // A missing connection is thrown to the awaiting caller, while failures of the call itself
    // come back from doCallTool() as results with isError set.
    if (!m_connected)
        fail(QStringLiteral("Not connected to geocode MCP server"));
    co_return McpCallAnswer(co_await doCallTool(std::move(name), std::move(arguments)));
}

QCoro::Task<MCPToolResult> GeocodeMCPService::doCallTool(QString name, Json arguments)
{
    try {
        appLogger().info(QStringLiteral("Calling geocode tool: %1 with args: %2")
                             .arg(name, JsonUtil::dumpString(arguments)));
        Json body = Json::object();
        body["tool"] = name.toStdString();
        body["arguments"] = arguments;
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_base + QStringLiteral("/call"));
        request.header("Content-Type", "application/json").header("Accept", "application/json");
        request.body = JsonUtil::dump(body);
        request.timeout = m_timeouts.call;
        // Nothing after this await uses a member, so there is no QPointer here; code added below
        // that does would need one.
        const HttpResponse response = co_await Http::send(request);
        requireAnswer(response);
        if (response.status != 200)
            co_return textResult(QStringLiteral("Tool execution failed: Tool call failed: %1")
                                     .arg(response.status),
                                 true);
        const Json reply = JsonUtil::parse(response.body);
        if (reply.is_discarded())
            fail(QStringLiteral("Reply is not valid JSON"));
        if (reply.is_object()) {
            if (const Json *error = find(reply, "error"))
                co_return textResult(QStringLiteral("Error: ") + plainText(error), true);
            const Json *coordinates = find(reply, "coordinates");
            // The order matters: front() may only be called once the value is known to be a
            // non-empty array.
            if (coordinates && coordinates->is_array() && !coordinates->empty()
                && coordinates->front().is_object()) {
                // Only the first place is reported, whatever "limit" asked for.
                const Json &first = coordinates->front();
                // The name falls back to the query the server echoes, and to the word "null" when
                // that is missing as well.
                const Json *place = find(first, "display_name");
                if (!place || place->is_null())
                    place = find(reply, "query");
                // One arg() call with three texts fills the markers in a single pass, so a "%2"
                // inside a place name stays as it is. Paris at 48.85 and 2.35 gives "Location:
                // Paris", "Latitude: 48.85" and "Longitude: 2.35" on three lines.
                co_return textResult(QStringLiteral("Location: %1\nLatitude: %2\nLongitude: %3")
                                         .arg(plainText(place), plainText(find(first, "latitude")),
                                              plainText(find(first, "longitude"))),
                                     false);
            }
        }
        // Valid JSON of another shape, such as a bare list or an empty "coordinates", is passed on
        // whole as a success.
        co_return textResult(JsonUtil::dumpString(reply), false);
    } catch (const std::exception &e) {
        const QString failure = QString::fromUtf8(e.what());
        appLogger().error(QStringLiteral("Geocode tool call error: ") + failure);
        co_return textResult(QStringLiteral("Tool execution failed: ") + failure, true);
    }
}
