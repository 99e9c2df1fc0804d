/*
 * Turns HTML into PDF bytes through a conversion server and returns them to callers as base64
 * text. connect() reads the server's tool list into m_tools. callTool() reads the arguments into a
 * PdfRequest, which goes through convertHtmlToPdf() to generate(); that connects if needed, posts
 * a JSON-RPC request and returns the PDF from the reply or from a second download. Failures travel
 * as exceptions up to convertHtmlToPdf(), which makes them error results, while wrong arguments
 * reach the caller of callTool() as exceptions. The service may be destroyed during a network
 * wait, so the coroutines work on copies of its settings and check a QPointer before touching
 * members again.
 */
#include "tools/html2pdf_mcp_service.h"
#include "core/operations.h"

#include "tools/tool_server_http.h"
#include "plugins/record_json.h"
#include "core/http_client.h"
#include "core/logger.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <stdexcept>

#include <zlib.h>

namespace {

using ToolServerHttp::fail;

using RecordJson::member;

// One KB is 1024 bytes here: kb(2560, 1) gives "2.5" and kb(51200, 0) gives "50".
QString kb(double bytes, int decimals) { return QString::number(bytes / 1024.0, 'f', decimals); }

QString seconds(std::chrono::milliseconds timeout)
{
    // Dividing as double keeps fractions: 1500 ms reads "1.5", while 60000 ms reads "60".
    return QString::number(double(timeout.count()) / 1000.0);
}

// A boolean, or a text that means true exactly when it reads "true" in any
// case; anything else (absent, a number) keeps the default.
bool flag(const Json *value, bool fallback)
{
    if (!value)
        return fallback;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>()).toLower() == QLatin1String("true");
    // A number lands here too, so "landscape": 1 leaves the page upright, the fallback
    // readArguments() passes.
    return fallback;
}

// Keeps three cases apart: a key that is not there gives nullopt, a text gives its value even when
// empty, and any other kind throws through fail().
std::optional<QString> optionalText(const Json &arguments, const char *key)
{
    const Json *value = member(arguments, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        fail(QStringLiteral("Argument \"%1\" must be a text").arg(QLatin1String(key)));
    return QString::fromStdString(value->get<std::string>());
}

// Either sign is enough, so a PDF sent under a generic content type is still recognised by its
// first bytes.
bool isPdf(const HttpResponse &response)
{
    if (response.header("content-type").toLower().contains("application/pdf"))
        return true;
    // The body must be longer than the four-byte signature itself, so a bare "%PDF" does not
    // count.
    return response.body.size() > 4 && response.body.startsWith("%PDF");
}

} // namespace

// Compresses in a single deflate() call, which works because the output buffer is sized beforehand
// to hold the worst case.
QByteArray Gzip::compress(const QByteArray &data, int level)
{
    // The zero initialisation matters: deflateInit2 reads the allocator fields, and null there
    // selects zlib's own allocators.
    z_stream zs {};
    // windowBits 15 + 16: a gzip header and trailer instead of zlib's framing.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    QByteArray out;
    // deflateBound() comes after the initialisation because its answer depends on the stream's
    // settings, such as the gzip framing.
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size()))) + 32);
    // zlib declares the input pointer without const but only reads through it, so the caller's
    // data stays unchanged.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // The count is read before the stream is closed, and the stream is closed before the result is
    // tested, so the throw below leaks no zlib memory.
    const uLong written = zs.total_out;
    deflateEnd(&zs);
    // Only Z_STREAM_END means that all input was consumed and the trailer written; Z_OK would mean
    // the output space ran out.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate did not finish");
    out.resize(qsizetype(written));
    return out;
}

GeneratePdfMCPService::GeneratePdfMCPService(QString baseAddress, QObject *parent)
    : MCPClient(parent)
    , m_base(std::move(baseAddress))
{
}

GeneratePdfMCPService::~GeneratePdfMCPService() = default;

Json GeneratePdfMCPService::availableTools() const
{
    // Starting from an explicit array makes an empty tool list come out as [] and not as null.
    Json items = Json::array();
    for (const MCPTool &tool : m_tools)
        items.push_back(tool.toJson());
    return items;
}

// Accepts both forms a server may use for parameters. The text "content (required), css" becomes
// two string properties: content, described as "Required parameter", and css, described as
// "Optional parameter". Anything that is neither text nor object gives an empty object.
Json GeneratePdfMCPService::_parseToolParameters(const Json &parameters)
{
    // An object is taken to be the finished properties and passes through unchanged.
    if (parameters.is_object())
        return parameters;
    Json properties = Json::object();
    if (!parameters.is_string())
        return properties;
    const QString text = QString::fromStdString(parameters.get<std::string>());
    static const QString marker = QStringLiteral("(required)");
    for (const QString &rawPiece : text.split(QLatin1Char(','))) {
        const QString piece = rawPiece.trimmed();
        // remove() edits in place, so it works on a copy; the untouched piece is still needed
        // below to see whether the marker was there.
        const QString name = QString(piece).remove(marker).trimmed();
        // An empty piece ("a,,b" or a trailing comma) names no parameter.
        if (name.isEmpty())
            continue;
        Json schema = Json::object();
        schema["type"] = "string";
        schema["description"] = piece.contains(marker) ? "Required parameter" : "Optional parameter";
        // When a name occurs twice, the later piece replaces the earlier one.
        properties[name.toStdString()] = std::move(schema);
    }
    return properties;
}

// Only the tool list decides the outcome: each result of the health check is logged and then
// passed over. On failure the error is logged, the connected state is dropped and the message is
// thrown again.
QCoro::Task<> GeneratePdfMCPService::connect()
{
    // Becomes null if the service is destroyed during one of the waits below; the members may be
    // touched only after checking it.
    QPointer<GeneratePdfMCPService> self = this;
    const QString base = m_base;
    const Timeouts timeouts = m_timeouts;
    appLogger().info(QStringLiteral("🔌 Connecting to HTML2PDF MCP server at %1...").arg(base));

    HttpRequest health;
    health.operation = Operation::PdfHealth;
    health.url = QUrl(base + QStringLiteral("/health"));
    health.timeout = timeouts.health;
    const HttpResponse healthReply = co_await Http::send(health);
    if (!healthReply.answered())
        appLogger().warning(QStringLiteral("Health endpoint unavailable (%1), attempting tools "
                                           "endpoint anyway...")
                                .arg(healthReply.transportError));
    else if (healthReply.status == 200 && ToolServerHttp::isJsonObject(healthReply))
        appLogger().info(QStringLiteral("✅ HTML2PDF server health check passed"));
    else if (healthReply.status == 200)
        appLogger().warning(QStringLiteral("Health check answered with no JSON object (%1), proceeding "
                                           "anyway...")
                                .arg(ToolServerHttp::preview(healthReply)));
    else
        appLogger().warning(
            QStringLiteral("Health check returned %1, proceeding anyway...").arg(healthReply.status));

    // Carries the message out of the catch block, so that the logging, the state change and the
    // final throw can use it after the exception object is gone.
    QString failure;
    try {
        HttpRequest list;
        list.operation = Operation::PdfTools;
        list.url = QUrl(base + QStringLiteral("/tools"));
        list.header("Accept", "application/json");
        list.timeout = timeouts.tools;
        const HttpResponse response = co_await Http::send(list);
        if (!response.answered())
            fail(response.transportError);
        if (response.status != 200)
            fail(response.masked(QStringLiteral("Failed to list tools: %1 - %2")
                                     .arg(response.status)
                                     .arg(QString::fromUtf8(response.body))));
        // A parse failure shows up as a discarded value, which has to be ruled out before the
        // reply is searched.
        const Json reply = JsonUtil::parse(response.body);
        if (reply.is_discarded())
            fail(QStringLiteral("Tools reply is not valid JSON"));
        const Json *items = member(reply, "tools");
        if (!items)
            fail(response.masked(
                QStringLiteral("No tools received in response: ") + JsonUtil::dumpString(reply)));
        if (!items->is_array())
            fail(QStringLiteral("\"tools\" is not a list"));
        // The list is built aside and moved into m_tools only when complete, so one malformed
        // entry rejects the whole reply and leaves the former list as it was.
        QList<MCPTool> tools;
        for (const Json &item : *items) {
            const Json *name = member(item, "name");
            if (!name || !name->is_string())
                fail(QStringLiteral("A tool has no name"));
            MCPTool tool;
            tool.name = QString::fromStdString(name->get<std::string>());
            const Json *description = member(item, "description");
            // A missing description is accepted and becomes an empty text; one of another kind is
            // an error.
            if (description && !description->is_string())
                fail(QStringLiteral("Tool %1 has a description that is not a text").arg(tool.name));
            tool.description
                = description ? QString::fromStdString(description->get<std::string>()) : QString();
            Json schema = Json::object();
            schema["type"] = "object";
            const Json *parameters = member(item, "parameters");
            // Without "parameters" a null value is passed, which yields an empty properties
            // object, so the schema has the same shape for each tool.
            schema["properties"] = _parseToolParameters(parameters ? *parameters : Json());
            tool.inputSchema = std::move(schema);
            tools.append(std::move(tool));
        }
        // Ends without an error when the service is gone; generate() therefore makes its own check
        // after waiting for this coroutine.
        if (!self)
            co_return;
        // Both members are set before notify(), so whoever reacts to it finds the new list and
        // state.
        m_tools = std::move(tools);
        m_connected = true;
        appLogger().info(QStringLiteral("✅ HTML2PDF MCP connected with %1 tools").arg(m_tools.size()));
        notify();
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    appLogger().error(QStringLiteral("❌ HTML2PDF MCP connection failed: ") + failure);
    // The throw below still happens when the service is gone; it needs nothing but the local
    // message.
    if (self) {
        m_connected = false;
        notify();
    }
    throw std::runtime_error(failure.toStdString());
}

QCoro::Task<> GeneratePdfMCPService::disconnect()
{
    // Disconnecting is purely local: no request is sent to the server.
    m_connected = false;
    m_tools.clear();
    notifyLater();
    co_return;
}

// Applies the defaults and kind checks in one place, before any network traffic. "content" is the
// one required argument.
GeneratePdfMCPService::PdfRequest GeneratePdfMCPService::readArguments(const Json &arguments)
{
    PdfRequest request;
    const Json *content = member(arguments, "content");
    if (!content || !content->is_string())
        fail(QStringLiteral("Argument \"content\" must be a text"));
    request.content = QString::fromStdString(content->get<std::string>());
    // Without a format the request keeps the "A4" it was constructed with.
    if (std::optional<QString> format = optionalText(arguments, "format"))
        request.format = *format;
    request.landscape = flag(member(arguments, "landscape"), false);
    request.printBackground = flag(member(arguments, "printBackground"), true);
    request.css = optionalText(arguments, "css");
    request.fileName = optionalText(arguments, "fileName");
    if (const Json *margin = member(arguments, "margin")) {
        if (!margin->is_object())
            fail(QStringLiteral("Argument \"margin\" must be an object of texts"));
        // Each side is checked before the object is stored: {"top": "1cm"} is accepted, {"top":
        // 10} throws.
        for (auto it = margin->begin(); it != margin->end(); ++it) {
            if (!it.value().is_string())
                fail(QStringLiteral("Argument \"margin\" must be an object of texts"));
        }
        request.margin = *margin;
    }
    return request;
}

// The id is a parameter, so the result depends on nothing but the arguments.
Json GeneratePdfMCPService::buildRpcRequest(const PdfRequest &request, const QString &id)
{
    Json arguments = Json::object();
    arguments["content"] = request.content.toStdString();
    arguments["format"] = request.format.toStdString();
    arguments["landscape"] = request.landscape;
    arguments["printBackground"] = request.printBackground;
    // Options that were not given are left out altogether, not sent as null, so the server can
    // apply its own defaults.
    if (request.css)
        arguments["css"] = request.css->toStdString();
    if (request.fileName)
        arguments["fileName"] = request.fileName->toStdString();
    if (request.margin)
        arguments["margin"] = *request.margin;
    Json params = Json::object();
    params["name"] = "generate_pdf";
    params["arguments"] = std::move(arguments);
    Json rpc = Json::object();
    rpc["jsonrpc"] = "2.0";
    rpc["method"] = "tools/call";
    rpc["params"] = std::move(params);
    rpc["id"] = id.toStdString();
    return rpc;
}

QCoro::Task<MCPCallAnswer> GeneratePdfMCPService::callTool(QString name, Json arguments)
{
    if (name != QLatin1String("generate_pdf"))
        co_return MCPCallAnswer(MCPToolResult::text(
            QStringLiteral("Unknown tool: %1. Only generate_pdf is supported.").arg(name), true));
    // This stands outside any try block, so a wrong kind of argument surfaces as an exception,
    // unlike the failures that convertHtmlToPdf() catches.
    PdfRequest request = readArguments(arguments);
    co_return MCPCallAnswer(co_await convertHtmlToPdf(std::move(request)));
}

QCoro::Task<MCPToolResult> GeneratePdfMCPService::convertHtmlToPdf(PdfRequest request)
{
    // The try block covers the wait as well, so a failed automatic connect inside generate() also
    // ends as an error result.
    try {
        const QByteArray pdf = co_await generate(std::move(request));
        MCPToolResult result;
        MCPContent item;
        item.type = QStringLiteral("resource");
        // Base64 is plain ASCII, so Latin-1 conversion loses nothing; the text is a third longer
        // than the PDF, four characters for three bytes.
        item.data = QString::fromLatin1(pdf.toBase64());
        item.mimeType = QStringLiteral("application/pdf");
        result.content.append(item);
        co_return result;
    } catch (const std::exception &e) {
        const QString failure = QString::fromUtf8(e.what());
        appLogger().error(QStringLiteral("❌ PDF conversion failed: ") + failure);
        co_return MCPToolResult::text(QStringLiteral("Error converting HTML to PDF: ") + failure, true);
    }
}

// Produces the PDF bytes or throws. The server may answer with the PDF itself or with JSON naming
// a file, which takes a second request.
QCoro::Task<QByteArray> GeneratePdfMCPService::generate(PdfRequest request)
{
    QPointer<GeneratePdfMCPService> self = this;
    if (!m_connected) {
        appLogger().warning(QStringLiteral("HTML2PDF not connected, attempting to connect..."));
        // A failed connect throws here, so nothing is posted in that case.
        co_await connect();
        if (!self)
            fail(QStringLiteral("The PDF service is gone"));
    }
    // Copied after the possible wait for connect(); from here on no member is read, so the service
    // may disappear during the later waits.
    const QString base = m_base;
    const Timeouts timeouts = m_timeouts;
    // This counts UTF-16 units, not encoded bytes, so the sizes in the log and in the 413 message
    // are approximate for non-ASCII text.
    const double htmlChars = double(request.content.size());
    appLogger().info(QStringLiteral("📄 Converting HTML to PDF via MCP protocol..."));
    appLogger().info(QStringLiteral("📄 HTML content size: %1 KB").arg(kb(htmlChars, 1)));

    const Json rpc = buildRpcRequest(request, QUuid::createUuid().toString(QUuid::WithoutBraces));
    QByteArray body = JsonUtil::dump(rpc);
    HttpRequest post;
    post.operation = Operation::PdfGenerate;
    post.method = "POST";
    post.url = QUrl(base + QStringLiteral("/mcp"));
    post.header("Content-Type", "application/json");
    // The whole JSON request is measured, not just the HTML: 51200 bytes still go out plain, 51201
    // are compressed.
    if (body.size() > CompressionThreshold) {
        const QByteArray compressed = Gzip::compress(body, 6);
        appLogger().info(QStringLiteral("📦 Compressing request: %1 KB → %2 KB (gzip)")
                             .arg(kb(double(body.size()), 0), kb(double(compressed.size()), 0)));
        // The body and its Content-Encoding header must change together, or the server would
        // misread the request.
        body = compressed;
        post.header("Content-Encoding", "gzip");
    }
    post.body = std::move(body);
    post.timeout = timeouts.generate;
    const HttpResponse response = co_await Http::send(post);
    // Tested before answered(), so that a time-out gets a message naming the limit and not a
    // general transport error.
    if (response.timedOut)
        fail(QStringLiteral("PDF generation timed out after %1 seconds").arg(seconds(timeouts.generate)));
    if (!response.answered())
        fail(response.transportError);
    // Must precede the general status check, which would otherwise swallow this more helpful
    // message.
    if (response.status == 413)
        fail(QStringLiteral("PDF generation failed: Content too large (%1 KB). Interactive maps "
                            "with embedded JavaScript cannot be converted to PDF. Try exporting "
                            "as a screenshot/PNG instead.")
                 .arg(kb(htmlChars, 0)));
    if (response.status != 200)
        fail(response.masked(QStringLiteral("PDF generation failed: %1 - %2")
                                 .arg(response.status)
                                 .arg(QString::fromUtf8(response.body))));

    if (isPdf(response)) {
        appLogger().info(QStringLiteral("✅ PDF generated successfully - direct binary (%1 bytes)")
                             .arg(response.body.size()));
        co_return response.body;
    }

    const Json reply = JsonUtil::parse(response.body);
    if (reply.is_discarded() || !reply.is_object())
        fail(QStringLiteral("Unreadable reply from PDF server"));
    if (const std::optional<QString> error = JsonUtil::textOrJson(reply, "error"))
        fail(response.masked(QStringLiteral("MCP error: ") + *error));
    const Json *result = member(reply, "result");
    // The content is looked up inside "result" when that exists, and at the top level of the reply
    // only when it does not.
    const Json *content = result ? member(*result, "content") : member(reply, "content");
    if (!content || !content->is_array() || content->empty())
        fail(QStringLiteral("No content received from PDF server"));
    // Points into reply, which must therefore outlive its use below.
    const Json *uri = nullptr;
    for (const Json &item : *content) {
        const Json *type = member(item, "type");
        const Json *resource = member(item, "resource");
        // The first resource item with an object inside settles the search, even if it has no
        // "uri"; later items are not considered.
        if (type && *type == "resource" && resource && resource->is_object()) {
            uri = member(*resource, "uri");
            break;
        }
    }
    if (!uri || !uri->is_string())
        fail(QStringLiteral("No download URL received from PDF server"));
    // Only the path counts: the file is always fetched from the PDF server
    // itself, below its own address (no segment of it climbs out).
    const QString given = QUrl(QString::fromStdString(uri->get<std::string>())).path(QUrl::FullyEncoded);
    QString path;
    // Empty parts are skipped: "/files//a.pdf?x=1" has lost its query already and gives the parts
    // "files" and "a.pdf".
    for (const QString &part : given.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Decoding follows the split, so an encoded slash stays within its own segment when
        // pathSegment() judges it and cannot add a level unnoticed.
        const std::optional<QString> segment = Http::pathSegment(QUrl::fromPercentEncoding(part.toLatin1()));
        if (!segment)
            fail(QStringLiteral("Unusable download URL from PDF server"));
        path += QLatin1Char('/') + *segment;
    }
    // Reached when the address had no path or consisted of slashes only; the download would
    // otherwise ask for the bare server address.
    if (path.isEmpty())
        fail(QStringLiteral("No download URL received from PDF server"));
    HttpRequest download;
    download.operation = Operation::PdfFileDownload;
    download.url = QUrl(base + path);
    download.timeout = timeouts.download;
    appLogger().info(QStringLiteral("📥 Downloading PDF from: ") + download.url.toString());
    const HttpResponse file = co_await Http::send(download);
    if (file.timedOut)
        fail(QStringLiteral("PDF download timed out after %1 seconds").arg(seconds(timeouts.download)));
    if (!file.answered())
        fail(file.transportError);
    if (file.status != 200)
        fail(QStringLiteral("PDF download failed: %1").arg(file.status));
    appLogger().info(
        QStringLiteral("✅ PDF generated and downloaded successfully (%1 bytes)").arg(file.body.size()));
    co_return file.body;
}
