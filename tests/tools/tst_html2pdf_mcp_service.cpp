/*
 * Checks the client that has a server turn HTML into a PDF, with a scripted HTTP server in the
 * server's place. init() scripts a healthy server with one tool; makeService() builds an
 * unconnected client and connectedService() one that has connected and whose requests are
 * forgotten. The tests script the mcp route and sometimes a download, start a conversion, and
 * check the result along with the recorded JSON-RPC request. Failed connects and bad arguments
 * arrive as exceptions, while failures during a conversion arrive as a result with isError set.
 */
#include "fakes/scripted_http_server.h"
#include "tools/html2pdf_mcp_service.h"
#include "common/log_test.h"
#include "common/task_outcome.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

#include <zlib.h>

using namespace std::chrono_literals;

// Needed for the FakeReply columns of the data-driven tests.
Q_DECLARE_METATYPE(FakeReply)

namespace {

// Starts with the %PDF- signature that the "binary by signature" row depends on. The bytes above
// 0x7f would be damaged by a detour through text, and there is no zero byte, which would cut the
// literal short.
const QByteArray kPdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\n%%EOF\n";

// Decompresses a whole gzip stream; empty when it is not one.
QByteArray gunzip(const QByteArray &data)
{
    z_stream zs {};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper alone, so a stream with a zlib
    // header is refused. When this call fails there is nothing to release, hence the plain return.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return {};
    // zlib declares its input pointer without const but does not write through it, so the cast
    // leaves data unchanged.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    QByteArray out;
    char buffer[16384];
    int rc = Z_OK;
    // Each turn yields at most 16,384 bytes. Z_STREAM_END ends the loop at the end of the stream;
    // cut-off input ends it too, because inflate reports an error once it can make no progress.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        // What is left in avail_out was not written. For 51,201 bytes the turns add 16,384 three
        // times and then 2,049.
        out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
    }
    // Bytes left over after the end of the stream also count as failure. This is read before
    // inflateEnd() gives up the stream's state.
    const bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return complete ? out : QByteArray();
}

} // namespace

// Conversions are started in two ways: callTool() takes loose JSON arguments, as a tool call would
// bring them, and convertHtmlToPdf() takes a filled PdfRequest.
class TestGeneratePdfMCPService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void connectBuildsSchemasFromParameters();
    void connectFailures_data();
    void connectFailures();
    void gzipAboveThreshold_data();
    void gzipAboveThreshold();
    void replyForms_data();
    void replyForms();
    void arguments_data();
    void arguments();
    void badArgumentsAreThrown_data();
    void badArgumentsAreThrown();
    void unknownToolSendsNothing();
    void generationConnectsFirst();

private:
    // Reads the server at the time of the call, so it is valid once init() has run and gives the
    // address of the current test's server.
    QString base() const { return m_server->baseUrl() + QStringLiteral("/generatepdfmcpserver"); }
    // The program's own time limits, which a loaded machine does not reach;
    // a row whose peer never answers gives its step a short one instead.
    std::unique_ptr<GeneratePdfMCPService> makeService(GeneratePdfMCPService::Timeouts timeouts = {});
    // Returns nullptr when connecting fails; callers check that first.
    std::unique_ptr<GeneratePdfMCPService> connectedService(GeneratePdfMCPService::Timeouts timeouts = {});
    static QString errorText(const MCPToolResult &result);

    std::unique_ptr<ScriptedHttpServer> m_server;
};

void TestGeneratePdfMCPService::initTestCase() { appLogger().setConsoleOutput(false); }

void TestGeneratePdfMCPService::init()
{
    // Without this, log lines of an earlier row could satisfy the checks of the next.
    appLogger().clearHistory();
    m_server = std::make_unique<ScriptedHttpServer>();
    QVERIFY(m_server->listen());
    // Defaults for a server that works. Tests of other answers set these routes again before they
    // connect.
    m_server->route("GET", "/generatepdfmcpserver/health", FakeReply::json(R"({"status":"ok"})"));
    m_server->route("GET", "/generatepdfmcpserver/tools", FakeReply::json(R"({"tools":[
        {"name":"generate_pdf","description":"HTML to PDF","parameters":"content (required), format, landscape"}]})"));
}

// Sends nothing yet, which lets tests change routes or attach a signal spy before the first
// connect.
std::unique_ptr<GeneratePdfMCPService> TestGeneratePdfMCPService::makeService(
    GeneratePdfMCPService::Timeouts timeouts)
{
    auto service = std::make_unique<GeneratePdfMCPService>(base());
    service->setTimeouts(timeouts);
    return service;
}

std::unique_ptr<GeneratePdfMCPService> TestGeneratePdfMCPService::connectedService(
    GeneratePdfMCPService::Timeouts timeouts)
{
    auto service = makeService(timeouts);
    if (!runTask(service->connect()))
        return nullptr;
    // Forgets the health and tool requests, so a test can demand that no request at all was sent,
    // as the ones for bad arguments and unknown tools do.
    m_server->clearRequests();
    return service;
}

QString TestGeneratePdfMCPService::errorText(const MCPToolResult &result)
{
    // Gives a marker text instead of reading content[0] of an empty list, so a wrong shape shows
    // up as a readable mismatch.
    if (result.content.size() != 1 || result.content[0].type != QLatin1String("text"))
        return QStringLiteral("<not one text item>");
    return result.content[0].text.value_or(QString());
}

void TestGeneratePdfMCPService::connectBuildsSchemasFromParameters()
{
    // A 404 for health is let through with a log line; the tool list decides whether the
    // connection stands.
    m_server->route("GET", "/generatepdfmcpserver/health", FakeReply::json("{}", 404));
    // Three forms of parameters: a comma-separated text, a ready object, and none. The comma at
    // the end of the text must not produce a property with an empty name.
    m_server->route("GET", "/generatepdfmcpserver/tools", FakeReply::json(R"({"tools":[
        {"name":"generate_pdf","description":"HTML to PDF","parameters":"content (required), format, landscape,"},
        {"name":"with_object","parameters":{"a":{"type":"integer"}}},
        {"name":"bare"}]})"));
    auto service = makeService();
    QSignalSpy changed(service.get(), &MCPClient::changed);
    const Outcome<void> outcome = settle(service->connect());
    QVERIFY2(!outcome.threw, qPrintable(outcome.error)); // a missing health endpoint is tolerated
    QVERIFY(service->isConnected());
    QCOMPARE(changed.count(), 1);
    QVERIFY(logged(QStringLiteral("Health check returned 404, proceeding anyway...")));
    QVERIFY(logged(QStringLiteral("✅ HTML2PDF MCP connected with 3 tools")));

    const QList<MCPTool> tools = service->tools();
    QCOMPARE(tools.size(), 3);
    // Parsing and dumping the expected text removes its layout but keeps its key order. Each name
    // becomes a string property, landscape included, and "(required)" turns into the description
    // "Required parameter".
    QCOMPARE(tools[0].inputSchema->dump(),
        Json::parse(R"({"type":"object","properties":{
                 "content":{"type":"string","description":"Required parameter"},
                 "format":{"type":"string","description":"Optional parameter"},
                 "landscape":{"type":"string","description":"Optional parameter"}}})")
            .dump());
    QCOMPARE(tools[1].description, QString()); // absent gives an empty text
    // An object is used as the properties without change.
    QCOMPARE(tools[1].inputSchema->dump(),
        std::string(R"({"type":"object","properties":{"a":{"type":"integer"}}})"));
    QCOMPARE(tools[2].inputSchema->dump(), std::string(R"({"type":"object","properties":{}})"));
    // The mark "(required)" reaches the description alone; the schema has no list of required
    // names.
    QVERIFY(!tools[0].inputSchema->contains("required"));
    QCOMPARE(m_server->requestsTo("/generatepdfmcpserver/tools").first().header("accept"),
        QByteArray("application/json"));
}

void TestGeneratePdfMCPService::connectFailures_data()
{
    QTest::addColumn<FakeReply>("tools");
    QTest::addColumn<QString>("error");
    // The error carries both the status and the body of the reply.
    QTest::addRow("status 500") << FakeReply::text("down", 500)
                                << QStringLiteral("Failed to list tools: 500 - down");
    QTest::addRow("no tools key") << FakeReply::json(R"({"items":[]})")
                                  << QStringLiteral(R"(No tools received in response: {"items":[]})");
    // connectFailures() recognises this row by its error text and shortens the tools limit for it.
    QTest::addRow("time-out") << FakeReply::never() << QStringLiteral("Request timed out");
}

void TestGeneratePdfMCPService::connectFailures()
{
    QFETCH(FakeReply, tools);
    QFETCH(QString, error);
    // Health stays silent in every row, so each one also shows that a health time-out is logged
    // and passed over, and that the final error comes from the tool list.
    m_server->route("GET", "/generatepdfmcpserver/health", FakeReply::never());
    m_server->route("GET", "/generatepdfmcpserver/tools", tools);
    GeneratePdfMCPService::Timeouts timeouts;
    timeouts.health = 300ms;
    if (error == QLatin1String("Request timed out"))
        timeouts.tools = 300ms;
    auto service = makeService(timeouts);
    QSignalSpy changed(service.get(), &MCPClient::changed);
    const Outcome<void> outcome = settle(service->connect());
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.error, error);
    QVERIFY(!service->isConnected());
    // A failed connect is announced as well, once.
    QCOMPARE(changed.count(), 1);
    QVERIFY(logged(QStringLiteral("Health endpoint unavailable (Request timed out)")));
    QVERIFY(logged(QStringLiteral("❌ HTML2PDF MCP connection failed: ") + error, LogLevel::Error));
}

void TestGeneratePdfMCPService::gzipAboveThreshold_data()
{
    QTest::addColumn<int>("extraBytes");
    QTest::addColumn<bool>("compressed");
    // The threshold itself still goes out plain; one byte more is compressed.
    QTest::addRow("exactly 51,200 bytes") << 0 << false;
    QTest::addRow("51,201 bytes") << 1 << true;
}

void TestGeneratePdfMCPService::gzipAboveThreshold()
{
    QFETCH(int, extraBytes);
    QFETCH(bool, compressed);
    auto service = connectedService();
    QVERIFY(service);
    m_server->route("POST", "/generatepdfmcpserver/mcp", FakeReply::text(kPdf, 200, "application/pdf"));

    // Size the HTML so that the whole JSON-RPC request lands on the threshold.
    GeneratePdfMCPService::PdfRequest probe;
    // As long as a real id: 36 characters, a UUID without braces. Another length would shift the
    // measured overhead and miss the threshold.
    const QString sampleId = QStringLiteral("00000000-0000-4000-8000-000000000000");
    // The size of a request whose content is still empty. With an overhead of 250 bytes, for
    // example, the two rows would get 50,950 and 50,951 letters.
    const qsizetype overhead = JsonUtil::dump(GeneratePdfMCPService::buildRpcRequest(probe, sampleId)).size();
    // The letter x takes one byte and needs no JSON escape, so each letter adds exactly one byte
    // to the request.
    const QString html
        = QString(GeneratePdfMCPService::CompressionThreshold - overhead + extraBytes, QLatin1Char('x'));
    // Content is the only argument given. The others take their defaults, which must match those
    // of the probe for the sizes to agree.
    Json arguments = Json::object();
    arguments["content"] = html.toStdString();

    const Outcome<MCPCallAnswer> outcome
        = settle(service->callTool(QStringLiteral("generate_pdf"), arguments));
    QVERIFY2(!outcome.threw, qPrintable(outcome.error));
    const MCPToolResult result = std::get<MCPToolResult>(*outcome.value);
    QVERIFY2(!result.isError, qPrintable(errorText(result)));

    const QList<RecordedRequest> sent = m_server->requestsTo("/generatepdfmcpserver/mcp");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].header("content-type"), QByteArray("application/json"));
    QCOMPARE(sent[0].hasHeader("content-encoding"), compressed);
    QByteArray json = sent[0].body;
    if (compressed) {
        QCOMPARE(sent[0].header("content-encoding"), QByteArray("gzip"));
        QVERIFY(json.startsWith("\x1f\x8b")); // gzip magic, not zlib's or Qt's framing
        // One letter repeated some fifty thousand times shrinks to very little, so a body near its
        // full size would mean it was not compressed.
        QVERIFY(json.size() < 2000);
        json = gunzip(json);
        // 51,201 bytes divided by 1,024 is just over 50, hence 50 KB.
        QVERIFY(logged(QStringLiteral("📦 Compressing request: 50 KB → ")));
    }
    // Proves that the computed length really put the request on the threshold, or one byte above
    // it; otherwise the row would test some other size.
    QCOMPARE(json.size(), GeneratePdfMCPService::CompressionThreshold + extraBytes);
    const Json rpc = Json::parse(json.toStdString());
    QCOMPARE(rpc["params"]["arguments"]["content"].get<std::string>().size(), std::size_t(html.size()));
    const QString id = QString::fromStdString(rpc["id"].get<std::string>());
    // The id is a version 4 UUID, so it cannot be the fixed one used for measuring.
    QCOMPARE(QUuid::fromString(id).version(), QUuid::Random);
}

void TestGeneratePdfMCPService::replyForms_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<FakeReply>("download");
    QTest::addColumn<QString>("error"); // empty: the PDF is expected

    // For rows that must not download. If one did, its result would speak of a failed download
    // with status 500 and not match.
    const FakeReply noDownload = FakeReply::text("unexpected", 500);
    QTest::addRow("binary by content type")
        << FakeReply::text(kPdf, 200, "application/pdf") << noDownload << QString();
    // The content type says nothing about PDF, so the first bytes of the body have to decide.
    QTest::addRow("binary by signature")
        << FakeReply::text(kPdf, 200, "application/octet-stream") << noDownload << QString();
    // The text item before the resource is passed over. Host and port of the address are ignored,
    // and its path is looked up below the PDF server's own address.
    QTest::addRow("resource of another host")
        << FakeReply::json(R"({"jsonrpc":"2.0","id":"x","result":{"content":[
               {"type":"text","text":"done"},
               {"type":"resource","resource":{"uri":"https://files.example.org:8443/files/out.pdf?sig=1#p"}}]}})")
        << FakeReply::text(kPdf, 200, "application/octet-stream") << QString();
    // Content is also accepted at the top level, without the result object around it, and the
    // address may be a bare path.
    QTest::addRow("top-level content")
        << FakeReply::json(R"({"content":[{"type":"resource","resource":{"uri":"/files/out.pdf"}}]})")
        << FakeReply::text(kPdf, 200, "application/octet-stream") << QString();
    // The first ".." cancels "files", the second would leave the server's own prefix, so the
    // address is refused.
    QTest::addRow("resource that climbs out of the server")
        << FakeReply::json(
               R"({"content":[{"type":"resource","resource":{"uri":"/files/../../palvaneapi/x.pdf"}}]})")
        << noDownload << QStringLiteral("Unusable download URL from PDF server");
    QTest::addRow("download fails") << FakeReply::json(
        R"({"content":[{"type":"resource","resource":{"uri":"/files/out.pdf"}}]})")
                                    << FakeReply::text("gone", 404)
                                    << QStringLiteral("PDF download failed: 404");
    // The 0.3 seconds are the 300 ms that replyForms() sets for the download.
    QTest::addRow("download times out")
        << FakeReply::json(R"({"content":[{"type":"resource","resource":{"uri":"/files/out.pdf"}}]})")
        << FakeReply::never() << QStringLiteral("PDF download timed out after 0.3 seconds");
    QTest::addRow("rpc error") << FakeReply::json(R"({"error":{"code":-32000,"message":"render failed"}})")
                               << noDownload
                               << QStringLiteral(R"(MCP error: {"code":-32000,"message":"render failed"})");
    QTest::addRow("empty content") << FakeReply::json(R"({"result":{"content":[]}})") << noDownload
                                   << QStringLiteral("No content received from PDF server");
    // There is content but no address in it, which gives a different message from an empty list.
    QTest::addRow("resource without uri")
        << FakeReply::json(R"({"result":{"content":[{"type":"resource","resource":{"name":"a"}}]}})")
        << noDownload << QStringLiteral("No download URL received from PDF server");
    // A 413 gets its own advice instead of the status and body used for other errors. The 3 KB fit
    // the 3,172 letters sent by replyForms(), about 3.1 KB.
    QTest::addRow("413") << FakeReply::text("too big", 413) << noDownload
                         << QStringLiteral(
                                "PDF generation failed: Content too large (3 KB). Interactive maps with "
                                "embedded JavaScript cannot be converted to PDF. Try exporting as a "
                                "screenshot/PNG instead.");
    QTest::addRow("500") << FakeReply::text("boom", 500) << noDownload
                         << QStringLiteral("PDF generation failed: 500 - boom");
    QTest::addRow("time-out") << FakeReply::never() << noDownload
                              << QStringLiteral("PDF generation timed out after 0.3 seconds");
}

void TestGeneratePdfMCPService::replyForms()
{
    QFETCH(FakeReply, reply);
    QFETCH(FakeReply, download);
    QFETCH(QString, error);
    GeneratePdfMCPService::Timeouts timeouts;
    // The hanging rows are known by their expected error. Each shortens just the limit of the step
    // that hangs, so the other steps keep their normal time.
    if (error.startsWith(QLatin1String("PDF generation timed out")))
        timeouts.generate = 300ms;
    if (error.startsWith(QLatin1String("PDF download timed out")))
        timeouts.download = 300ms;
    auto service = connectedService(timeouts);
    QVERIFY(service);
    m_server->route("POST", "/generatepdfmcpserver/mcp", reply);
    // The addresses in the rows say /files/out.pdf; the request must arrive below the server's
    // prefix, where this route waits.
    m_server->route("GET", "/generatepdfmcpserver/files/out.pdf", download);

    GeneratePdfMCPService::PdfRequest request;
    request.content = QString(3 * 1024 + 100, QLatin1Char('p')); // about 3 KB of HTML
    // Conversion errors are expected inside the result, so an empty result here means that the
    // task threw or did not finish.
    const auto result = runTask(service->convertHtmlToPdf(request));
    QVERIFY(result);
    if (error.isEmpty()) {
        QVERIFY2(!result->isError, qPrintable(errorText(*result)));
        QCOMPARE(result->content.size(), 1);
        const MCPContent &item = result->content[0];
        QCOMPARE(item.type, QStringLiteral("resource"));
        QCOMPARE(item.mimeType, QStringLiteral("application/pdf"));
        QVERIFY(!item.text);
        // The PDF travels as base64 text and must decode to exactly the bytes the server sent.
        QCOMPARE(QByteArray::fromBase64(item.data->toLatin1()), kPdf);
    } else {
        QVERIFY(result->isError);
        QCOMPARE(errorText(*result), QStringLiteral("Error converting HTML to PDF: ") + error);
        QVERIFY(logged(QStringLiteral("❌ PDF conversion failed: ") + error, LogLevel::Error));
    }
    // Whatever host the resource address named, only the PDF server was asked.
    for (const RecordedRequest &r : m_server->requests())
        QVERIFY(r.path.startsWith("/generatepdfmcpserver/"));
}

void TestGeneratePdfMCPService::arguments_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("sent");

    // The unknown key "extra" is dropped, and format, landscape and printBackground are filled in.
    QTest::addRow("defaults")
        << QByteArray(R"({"content":"<p>x</p>","extra":1})")
        << QByteArray(R"({"content":"<p>x</p>","format":"A4","landscape":false,"printBackground":true})");
    // Flags may come as texts, in upper or lower case.
    QTest::addRow("flags as texts")
        << QByteArray(R"({"content":"c","landscape":"TRUE","printBackground":"False"})")
        << QByteArray(R"({"content":"c","format":"A4","landscape":true,"printBackground":false})");
    // Numbers are not read as flags. The 1 and the 0 are ignored and the defaults stay, so
    // landscape is false and printBackground true, the opposite of what the numbers suggest.
    QTest::addRow("flags as numbers")
        << QByteArray(R"({"content":"c","landscape":1,"printBackground":0})")
        << QByteArray(R"({"content":"c","format":"A4","landscape":false,"printBackground":true})");
    // The caller's order does not matter: content comes first and margin last. css, fileName and
    // margin are sent when given and absent otherwise, as the rows above show, and margin keeps
    // just the sides it was given.
    QTest::addRow("everything")
        << QByteArray(
               R"({"margin":{"top":"1cm","left":"2cm"},"fileName":"r.pdf","css":"p{}","content":"c","format":"Letter","landscape":true,"printBackground":false})")
        << QByteArray(
               R"({"content":"c","format":"Letter","landscape":true,"printBackground":false,"css":"p{}","fileName":"r.pdf","margin":{"top":"1cm","left":"2cm"}})");
}

void TestGeneratePdfMCPService::arguments()
{
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, sent);
    auto service = connectedService();
    QVERIFY(service);
    m_server->route("POST", "/generatepdfmcpserver/mcp", FakeReply::text(kPdf, 200, "application/pdf"));

    const Outcome<MCPCallAnswer> outcome
        = settle(service->callTool(QStringLiteral("generate_pdf"), Json::parse(given.toStdString())));
    QVERIFY2(!outcome.threw, qPrintable(outcome.error));
    const QList<RecordedRequest> requests = m_server->requestsTo("/generatepdfmcpserver/mcp");
    QCOMPARE(requests.size(), 1);
    const Json rpc = Json::parse(requests[0].body.toStdString());
    QCOMPARE(rpc["jsonrpc"].get<std::string>(), std::string("2.0"));
    QCOMPARE(rpc["method"].get<std::string>(), std::string("tools/call"));
    QCOMPARE(rpc["params"]["name"].get<std::string>(), std::string("generate_pdf"));
    // Compared as text, so the order of the keys is checked as well as their values.
    QCOMPARE(QByteArray::fromStdString(rpc["params"]["arguments"].dump()), sent);
}

// A missing content or a text of the wrong type is an error, unlike a flag of the wrong type,
// which falls back to its default in arguments_data().
void TestGeneratePdfMCPService::badArgumentsAreThrown_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addRow("no content") << QByteArray(R"({"format":"A4"})");
    QTest::addRow("content not a text") << QByteArray(R"({"content":5})");
    QTest::addRow("format a number") << QByteArray(R"({"content":"c","format":4})");
    QTest::addRow("margin of numbers") << QByteArray(R"({"content":"c","margin":{"top":1}})");
    QTest::addRow("css a list") << QByteArray(R"({"content":"c","css":["a"]})");
}

void TestGeneratePdfMCPService::badArgumentsAreThrown()
{
    QFETCH(QByteArray, given);
    auto service = connectedService();
    QVERIFY(service);
    const Outcome<MCPCallAnswer> outcome
        = settle(service->callTool(QStringLiteral("generate_pdf"), Json::parse(given.toStdString())));
    QVERIFY(outcome.threw);
    QVERIFY(outcome.error.startsWith(QStringLiteral("Argument \"")));
    // The arguments are checked before anything is sent; connectedService() has already cleared
    // its own requests.
    QVERIFY(m_server->requests().isEmpty());
}

void TestGeneratePdfMCPService::unknownToolSendsNothing()
{
    auto service = connectedService();
    QVERIFY(service);
    // The content is valid, so the tool name alone is at fault. The answer is an error result, not
    // an exception, and it names the one supported tool.
    const Outcome<MCPCallAnswer> outcome
        = settle(service->callTool(QStringLiteral("make_png"), Json::parse(R"({"content":"c"})")));
    QVERIFY(!outcome.threw);
    const MCPToolResult result = std::get<MCPToolResult>(*outcome.value);
    QVERIFY(result.isError);
    QCOMPARE(errorText(result), QStringLiteral("Unknown tool: make_png. Only generate_pdf is supported."));
    QVERIFY(m_server->requests().isEmpty());
}

void TestGeneratePdfMCPService::generationConnectsFirst()
{
    m_server->route("POST", "/generatepdfmcpserver/mcp", FakeReply::text(kPdf, 200, "application/pdf"));
    // Deliberately unconnected, so the conversion has to connect by itself.
    auto service = makeService();
    GeneratePdfMCPService::PdfRequest request;
    request.content = QStringLiteral("<h1>Hi</h1>");
    const auto result = runTask(service->convertHtmlToPdf(request));
    QVERIFY(result && !result->isError);
    QVERIFY(service->isConnected());
    QVERIFY(logged(QStringLiteral("HTML2PDF not connected, attempting to connect...")));
    const QList<RecordedRequest> &seen = m_server->requests();
    // The generation comes last, after the requests of the connect.
    QCOMPARE(seen.last().path, QByteArray("/generatepdfmcpserver/mcp"));
    QCOMPARE(m_server->requestsTo("/generatepdfmcpserver/tools").size(), 1);

    // A connect that fails becomes the generation's error result.
    m_server->route("GET", "/generatepdfmcpserver/tools", FakeReply::text("no", 503));
    auto offline = makeService();
    const auto failed = runTask(offline->convertHtmlToPdf(request));
    QVERIFY(failed && failed->isError);
    QCOMPARE(
        errorText(*failed), QStringLiteral("Error converting HTML to PDF: Failed to list tools: 503 - no"));

    // After disconnect the tools are gone and listeners hear of it later.
    QSignalSpy changed(service.get(), &MCPClient::changed);
    // Not waited for, so the checks see what has changed by the time the call returns.
    QCoro::Task<> done = service->disconnect();
    QVERIFY(!service->isConnected());
    QVERIFY(service->tools().isEmpty());
    QCOMPARE(changed.count(), 0);
    // The signal needs the event loop, which this macro runs while it waits.
    QTRY_COMPARE(changed.count(), 1);
}

QTEST_GUILESS_MAIN(TestGeneratePdfMCPService)
#include "tst_html2pdf_mcp_service.moc"
