/*
 * Exercises the MCP records and the layers that hand them to callers. Data starts as raw JSON in a
 * scripted client, or as plug-in records in a scripted provider that MCPProviderClient turns into
 * a client, and MCPClientDef then converts it into MCPTool, MCPToolResult and MCPResource values.
 * The tests compare those values as dumped JSON and check what the conversion logged. The log
 * history belongs to one application-wide logger, so it must be emptied before each check that
 * reads it. The fakes hold their behaviour in public members, which a test sets before it makes
 * the call.
 */
#include "plugins/mcp_provider.h"
#include "common/coro_test.h"
#include "records/mcp_models.h"
#include "core/logger.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A type of its own, so that failureOf can tell an exception thrown by the fake client from one
// raised while a record is read. If the entry caught it and threw something else, the "ToolCrash:
// " prefix would be missing from the result.
class ToolCrash : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A client with every operation scripted; each call first yields to the event
// loop like a real server round trip.
class FakeClient final : public MCPClient
{
    Q_OBJECT
public:
    // Handed out as it stands, so a test can supply items of the wrong shape or even a value that
    // is not an array.
    Json tools = Json::array();
    bool connected = false;
    bool throwOnList = false;
    bool throwOnState = false;
    bool throwOnDisconnect = false;
    // With no value, callTool throws. Otherwise it holds either a finished MCPToolResult or loose
    // JSON, the two forms that the entry has to accept.
    std::optional<MCPCallAnswer> answer;
    QList<std::pair<QString, Json>> calls;

    QCoro::Task<> connect() override
    {
        co_await QCoro::sleepFor(1ms);
        connected = true;
    }
    QCoro::Task<> disconnect() override
    {
        // The throw comes before the flag is cleared, so after a failed disconnect the client
        // still counts as connected.
        co_await QCoro::sleepFor(1ms);
        if (throwOnDisconnect)
            throw ToolCrash("socket already closed");
        connected = false;
    }
    bool isConnected() const override
    {
        if (throwOnState)
            throw ToolCrash("state unreadable");
        return connected;
    }
    Json availableTools() const override
    {
        if (throwOnList)
            throw ToolCrash("list exploded");
        return tools;
    }
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) override
    {
        // Recorded before the first suspension, so a call that later throws is listed too.
        calls.append({ name, arguments });
        co_await QCoro::sleepFor(1ms);
        if (!answer)
            throw ToolCrash("server went away");
        co_return *answer;
    }
};

// A plug-in provider with fixed records.
class FakeProvider final : public MCPProvider
{
    Q_OBJECT
public:
    QList<plugin::MCPTool> tools;
    QList<MCPResource> resources;
    plugin::MCPToolResult result;
    bool connected = false;
    int connects = 0;
    // Starts as a text that no test passes in, so "connected without a token" (no value) differs
    // from "connect was never called" (still "unset").
    std::optional<QString> lastToken = QStringLiteral("unset");

    QCoro::Task<> connect(std::optional<QString> bearerToken) override
    {
        ++connects;
        lastToken = bearerToken;
        co_await QCoro::sleepFor(1ms);
        // The flag is set before changed() goes out, so a listener that asks for the state during
        // the signal already sees true.
        connected = true;
        Q_EMIT changed();
    }
    QCoro::Task<> disconnect() override
    {
        // Finishes without suspending and emits no changed(), unlike connect.
        connected = false;
        co_return;
    }
    bool isConnected() const override { return connected; }
    QList<plugin::MCPTool> availableTools() const override { return tools; }
    QList<MCPResource> availableResources() const override { return resources; }
    QCoro::Task<plugin::MCPToolResult> callTool(QString, Json) override
    {
        co_await QCoro::sleepFor(1ms);
        co_return result;
    }
    void dispose() override { }
};

// Picks the messages of one level in the order of the history, so tests can compare whole lists
// and notice an extra message as well as a missing one.
QStringList logLines(LogLevel level)
{
    QStringList lines;
    for (const LogRecord &record : appLogger().history()) {
        if (record.level == level)
            lines.append(record.message);
    }
    return lines;
}

// What a failed call threw: the exception kind and its text.
QCoro::Task<QString> failureOf(QCoro::Task<MCPToolResult> call)
{
    try {
        // A task can be moved but not copied. Its stored exception is rethrown at this co_await,
        // which is why the await has to sit inside the try block.
        co_await std::move(call);
        co_return QStringLiteral("no failure");
    } catch (const ToolCrash &e) {
        co_return QStringLiteral("ToolCrash: ") + QString::fromUtf8(e.what());
    } catch (const RecordFormatError &e) {
        co_return QStringLiteral("RecordFormatError: ") + QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        // The handlers for the specific types must stand before this one, because ToolCrash is
        // also a std::exception and would end here. Text without a prefix therefore means some
        // other kind of exception.
        co_return QString::fromUtf8(e.what());
    }
}

} // namespace

// Qt Test calls the private slots by itself. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH.
class TestMCPModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void recordJson();
    void resourceContentKeepsItsAddress();
    void recordReadFailures_data();
    void recordReadFailures();
    void entryToolList_data();
    void entryToolList();
    void entryToolListFailures();
    void entryCallTool_data();
    void entryCallTool();
    void entryCallFailureReachesCaller();
    void entryStateAndDisconnectNeverFail();
    void providerAdapter();
    void keptToolListFollowsTheProvider();
};

// Qt Test runs this before every test function and again before every data row, so the log
// comparisons see only the messages of their own row.
void TestMCPModels::init()
{
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
}

void TestMCPModels::recordJson()
{
    // Optional fields without a value are left out of the JSON altogether; they are not written as
    // null.
    QCOMPARE(JsonUtil::dumpString(MCPTool { .name = QStringLiteral("t") }.toJson()),
        QStringLiteral(R"({"name":"t"})"));

    const Json full = Json::parse(R"({"name":"t","description":"d",)"
                                  R"("inputSchema":{"type":"object","required":["q"]},)"
                                  R"("embedding":[1,0.5]})");
    const MCPTool tool = MCPTool::fromJson(full);
    // The integer 1 in the input is read as a double, so it is written back as 1.0. Comparing the
    // output with the input text would fail here, hence the separate expected text below.
    QCOMPARE(*tool.embedding, (QList<double> { 1.0, 0.5 }));
    QCOMPARE(JsonUtil::dumpString(tool.toJson()),
        QStringLiteral(R"({"name":"t","description":"d","inputSchema":{"type":"object",)"
                       R"("required":["q"]},"embedding":[1.0,0.5]})"));

    // Both members may be missing when read, giving no content and no error, yet both are written
    // out. A stored result thus has "content" and "isError" even if its source had neither.
    const MCPToolResult empty = MCPToolResult::fromJson(Json::object());
    QVERIFY(empty.content.isEmpty());
    QVERIFY(!empty.isError);
    QCOMPARE(JsonUtil::dumpString(empty.toJson()), QStringLiteral(R"({"content":[],"isError":false})"));

    const Json result = Json::parse(R"({"content":[{"type":"image","data":"iVBO","mimeType":"image/png"},)"
                                    R"({"type":"text","text":"ok"}],"isError":true})");
    QCOMPARE(JsonUtil::dump(MCPToolResult::fromJson(result).toJson()), JsonUtil::dump(result));
}

// Links and embedded resources keep address, labels and text, in the record
// and in what the model gets.
void TestMCPModels::resourceContentKeepsItsAddress()
{
    // A link carries its address and labels at the top level, while an embedded resource nests
    // them in a "resource" object. Both must land in the same fields of MCPContent, with "blob"
    // going into data.
    const MCPToolResult result = MCPToolResult::fromJson(Json::parse(R"({"content":[
        {"type":"resource_link","uri":"file:///srv/r.csv","name":"r.csv","description":"Readings","mimeType":"text/csv"},
        {"type":"resource","resource":{"uri":"mem://note","mimeType":"text/plain","text":"Hello"}},
        {"type":"resource","resource":{"uri":"mem://bin","mimeType":"application/zip","blob":"UEsD"}}]})"));
    QCOMPARE(result.content.size(), 3);
    const MCPContent &link = result.content[0];
    QCOMPARE(link.uri, std::optional<QString>(u"file:///srv/r.csv"_qs));
    QCOMPARE(link.name, std::optional<QString>(u"r.csv"_qs));
    QCOMPARE(link.description, std::optional<QString>(u"Readings"_qs));
    QCOMPARE(result.content[1].uri, std::optional<QString>(u"mem://note"_qs));
    QCOMPARE(result.content[1].text, std::optional<QString>(u"Hello"_qs));
    QCOMPARE(result.content[2].data, std::optional<QString>(u"UEsD"_qs));
    // The stored form reads back the same.
    QCOMPARE(MCPToolResult::fromJson(result.toJson()), result);

    // The model gets a single line of text: name, address in angle brackets, description after a
    // colon and MIME type in round brackets.
    QCOMPARE(link.forModel().text,
        std::optional<QString>(u"Resource link: r.csv <file:///srv/r.csv>: Readings (text/csv)"_qs));
    QCOMPARE(result.content[1].forModel().text, std::optional<QString>(u"Resource <mem://note>\nHello"_qs));
    // Binary content is reduced to its address and type. The encoded bytes are dropped, so the
    // model never receives "UEsD".
    const MCPContent blob = result.content[2].forModel();
    QCOMPARE(blob.text, std::optional<QString>(u"Resource <mem://bin> (application/zip)"_qs));
    QVERIFY(!blob.data);
    // Content that is already plain text passes through unchanged, with no heading put before it.
    const MCPContent plain { u"text"_qs, u"plain"_qs };
    QCOMPARE(plain.forModel(), plain);
}

// Each row pairs a broken record with the full message expected, which quotes the member and gives
// the wanted and the found type.
void TestMCPModels::recordReadFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failure");
    QTest::addRow("tool name number")
        << QByteArray(R"({"name":1})") << R"("name" must be a text, got number)";
    QTest::addRow("tool schema text") << QByteArray(R"({"name":"t","inputSchema":"x"})")
                                      << R"("inputSchema" must be an object, got string)";
    // For a list the message reports the type of the offending element, string, and not that of
    // the list.
    QTest::addRow("tool embedding text")
        << QByteArray(R"({"name":"t","embedding":["a"]})") << R"("embedding" must hold numbers, got string)";
    QTest::addRow("result content object")
        << QByteArray(R"({"content":{},"isError":false})") << R"("content" must be an array, got object)";
    // The text "true" is not converted to a flag; only a JSON boolean is accepted.
    QTest::addRow("result flag text")
        << QByteArray(R"({"isError":"true"})") << R"("isError" must be a boolean, got string)";
}

void TestMCPModels::recordReadFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failure);
    const Json object = Json::parse(json.constData());
    try {
        // The presence of "name" decides which reader gets the row. A new tool row without that
        // member would be read as a result instead and so test the wrong type.
        if (object.contains("name"))
            MCPTool::fromJson(object);
        else
            MCPToolResult::fromJson(object);
        QFAIL("read did not fail");
    } catch (const RecordFormatError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), failure);
    }
}

// Reading a server's tool list is more lenient than MCPTool::fromJson: one bad item must not cost
// the caller the others. The warnings column holds the complete list of expected warnings, so an
// empty list also demands silence.
void TestMCPModels::entryToolList_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QByteArray>("expected"); // the converted tools as JSON
    QTest::addColumn<QStringList>("warnings");
    QTest::addRow("embedding kept")
        << QByteArray(R"([{"name":"a","description":"d","inputSchema":{},"embedding":[0.5,1]}])")
        << QByteArray(R"([{"name":"a","description":"d","inputSchema":{},"embedding":[0.5,1.0]}])")
        << QStringList {};
    QTest::addRow("no embedding, null description")
        << QByteArray(R"([{"name":"a","description":null,"inputSchema":{"type":"object"}}])")
        << QByteArray(R"([{"name":"a","inputSchema":{"type":"object"}}])") << QStringList {};
    // A schema given as text, a mixed embedding and an embedding that is no list are each left out
    // while their tool stays. The direct reader refuses a text schema, as the row "tool schema
    // text" shows.
    QTest::addRow("odd shapes left out")
        << QByteArray(R"([{"name":"a","inputSchema":"{}","embedding":[1,"x"]},{"name":"b","embedding":3}])")
        << QByteArray(R"([{"name":"a"},{"name":"b"}])") << QStringList {};
    // Of five items only the last has a text as its name. The number, the bare text, the null and
    // the item with just a description vanish without a warning.
    QTest::addRow("nameless items dropped silently")
        << QByteArray(R"([{"name":5},"text",null,{"description":"d"},{"name":"kept"}])")
        << QByteArray(R"([{"name":"kept"}])") << QStringList {};
    // Unlike a missing name, this is reported. The number in the message is the position in the
    // server's list counted from zero, so "b" is tool 1, and its neighbours survive.
    QTest::addRow("description of wrong type")
        << QByteArray(R"([{"name":"a"},{"name":"b","description":7},{"name":"c"}])")
        << QByteArray(R"([{"name":"a"},{"name":"c"}])")
        << QStringList { QStringLiteral(
               R"(MCPClientDef(srv): Failed to convert tool 1: "description" must be a text, got number)") };
    // An object is not taken for a list of one, even though it looks like a valid tool.
    QTest::addRow("not a list") << QByteArray(R"({"name":"a"})") << QByteArray("[]")
                                << QStringList { QStringLiteral(
                                       "MCPClientDef(srv): availableTools is not a List, got object") };
}

void TestMCPModels::entryToolList()
{
    QFETCH(QByteArray, items);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, warnings);
    FakeClient client;
    client.tools = Json::parse(items.constData());
    // The entry receives only a pointer, so the client is declared first and destroyed last.
    const MCPClientDef entry(QStringLiteral("srv"), &client, QStringLiteral("Server"));

    // Has to start as an array: a default Json value is null and would not match the row that
    // expects "[]".
    Json converted = Json::array();
    for (const MCPTool &tool : entry.availableTools())
        converted.push_back(tool.toJson());
    QCOMPARE(JsonUtil::dump(converted), JsonUtil::dump(Json::parse(expected.constData())));
    QCOMPARE(logLines(LogLevel::Warning), warnings);
    QVERIFY(logLines(LogLevel::Error).isEmpty());
}

void TestMCPModels::entryToolListFailures()
{
    // Created on the heap so that the test can destroy the client while the entry still exists.
    auto client = std::make_unique<FakeClient>();
    client->throwOnList = true;
    MCPClientDef entry(QStringLiteral("srv"), client.get(), QStringLiteral("Server"));
    QVERIFY(entry.availableTools().isEmpty());
    QCOMPARE(logLines(LogLevel::Error),
        QStringList { QStringLiteral("MCPClientDef(srv): Failed to get tools: list exploded") });
    const QStringList debug = logLines(LogLevel::Debug);
    // A failed listing leaves two records: the error with its reason, and one debug record that
    // begins with "Stack: ".
    QCOMPARE(debug.size(), 1);
    QVERIFY(debug.first().startsWith(QStringLiteral("Stack: ")));

    // A client that is gone lacks everything, silently.
    appLogger().clearHistory();
    // The entry was built from a plain pointer, so the calls below work only if it notices that
    // the object behind it has been destroyed.
    client.reset();
    QVERIFY(entry.availableTools().isEmpty());
    QVERIFY(!entry.isConnected());
    QVERIFY(entry.availableResources().isEmpty());
    QVERIFY(appLogger().history().isEmpty());
    QVERIFY(!runTask(entry.connect()));
}

// The asRecord column selects the form in which the client answers. The same data given as a
// record and as loose JSON must produce the same result.
void TestMCPModels::entryCallTool_data()
{
    QTest::addColumn<bool>("asRecord");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray twoTexts
        = R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"isError":true})";
    QTest::addRow("record unchanged") << true << twoTexts << twoTexts;
    QTest::addRow("loose object") << false << twoTexts << twoTexts;
    QTest::addRow("loose without content and flag")
        << false << QByteArray("{}") << QByteArray(R"({"content":[],"isError":false})");
    // Null members count as missing: "text" disappears from the output and "isError" becomes
    // false.
    QTest::addRow("loose null members")
        << false
        << QByteArray(
               R"({"content":[{"type":"image","text":null,"data":"AA==","mimeType":"image/png"}],"isError":null})")
        << QByteArray(
               R"({"content":[{"type":"image","data":"AA==","mimeType":"image/png"}],"isError":false})");
}

void TestMCPModels::entryCallTool()
{
    QFETCH(bool, asRecord);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, expected);
    FakeClient client;
    const Json answerJson = Json::parse(answer.constData());
    // Both branches are wrapped in MCPCallAnswer because the two sides of a conditional expression
    // need a common type.
    client.answer = asRecord ? MCPCallAnswer(MCPToolResult::fromJson(answerJson)) : MCPCallAnswer(answerJson);
    const MCPClientDef entry(QStringLiteral("srv"), &client, QStringLiteral("Server"));

    const auto result = runTask(entry.callTool(QStringLiteral("echo"), Json { { "text", "hi" } }));
    QVERIFY(result);
    QCOMPARE(JsonUtil::dump(result->toJson()), JsonUtil::dump(Json::parse(expected.constData())));
    // Exactly one call may reach the client, so a retry or a probing call by the entry would fail
    // here.
    QCOMPARE(client.calls.size(), 1);
    QCOMPARE(client.calls.first().first, QStringLiteral("echo"));
    QCOMPARE(JsonUtil::dump(client.calls.first().second), QByteArray(R"({"text":"hi"})"));
}

// A failed call is both logged and passed on, whether the client threw or its answer could not be
// converted. The history is cleared between the cases so that each one sees only its own error.
void TestMCPModels::entryCallFailureReachesCaller()
{
    FakeClient client;
    const MCPClientDef entry(QStringLiteral("srv"), &client, QStringLiteral("Server"));

    // No answer scripted: the client's own exception comes through unchanged.
    QCOMPARE(runTask(failureOf(entry.callTool(QStringLiteral("echo"), Json::object()))),
        QStringLiteral("ToolCrash: server went away"));
    QCOMPARE(logLines(LogLevel::Error),
        QStringList { QStringLiteral("MCPClientDef(srv): callTool failed: server went away") });

    appLogger().clearHistory();
    // Here the client succeeds and the conversion fails: "type" is a number. The caller gets the
    // reader's own exception, with the same text that is logged.
    client.answer = MCPCallAnswer(Json::parse(R"({"content":[{"type":1}]})"));
    QCOMPARE(runTask(failureOf(entry.callTool(QStringLiteral("echo"), Json::object()))),
        QStringLiteral(R"(RecordFormatError: "type" must be a text, got number)"));
    QCOMPARE(logLines(LogLevel::Error),
        QStringList {
            QStringLiteral(R"(MCPClientDef(srv): callTool failed: "type" must be a text, got number)") });

    appLogger().clearHistory();
    // An answer that is no object at all has its own message, since there is no member to name.
    client.answer = MCPCallAnswer(Json("done"));
    QCOMPARE(runTask(failureOf(entry.callTool(QStringLiteral("echo"), Json::object()))),
        QStringLiteral("RecordFormatError: A tool result must be a JSON object, got string"));
}

void TestMCPModels::entryStateAndDisconnectNeverFail()
{
    FakeClient client;
    const MCPClientDef entry(QStringLiteral("srv"), &client, QStringLiteral("Server"));
    QVERIFY(!entry.isConnected());
    QVERIFY(runTask(entry.connect()));
    QVERIFY(entry.isConnected());

    // The client is still connected at this point, but an unreadable state is reported as not
    // connected and the exception goes no further.
    client.throwOnState = true;
    QVERIFY(!entry.isConnected());
    client.throwOnState = false;

    // The entry reports success although the client threw. The fake keeps its connected flag in
    // that case, so the second disconnect is needed before isConnected turns false.
    client.throwOnDisconnect = true;
    QVERIFY(runTask(entry.disconnect()));
    client.throwOnDisconnect = false;
    QVERIFY(runTask(entry.disconnect()));
    QVERIFY(!entry.isConnected());

    // Operations the client lacks count as empty.
    QVERIFY(entry.availableResources().isEmpty());
    // FakeClient does not override these two operations, so the inherited behaviour answers: no
    // embedding support, and no value instead of an empty list.
    QVERIFY(!client.canEmbedTools());
    QCOMPARE(runTask(client.embedTools({ MCPTool { .name = QStringLiteral("t") } })).value(),
        std::optional<QList<MCPTool>> {});
}

// Follows data through the whole chain from provider to adapter to entry, in place of the scripted
// JSON client used above.
void TestMCPModels::providerAdapter()
{
    FakeProvider provider;
    // The second tool has only a name, which shows that fields absent in the plug-in record stay
    // absent after conversion.
    provider.tools = {
        plugin::MCPTool { .name = QStringLiteral("getgroupid"),
            .description = QStringLiteral("Returns the group id"),
            .inputSchema = Json { { "type", "object" }, { "properties", Json::object() } } },
        plugin::MCPTool { .name = QStringLiteral("search") },
    };
    provider.resources = { MCPResource { .uri = QStringLiteral("doc://1"), .name = QStringLiteral("Doc") } };
    provider.result = plugin::MCPToolResult { .content
        = { plugin::MCPContent { .type = QStringLiteral("text"), .text = QStringLiteral("one") },
            plugin::MCPContent { .type = QStringLiteral("text"), .text = QStringLiteral("two") } },
        .isError = true };

    // Each object points to the one declared before it. Destruction runs in reverse, so none of
    // them is left holding a dead pointer.
    MCPProviderClient client(&provider);
    // The spy has to exist before connect, because the provider emits its signal while connecting.
    QSignalSpy changed(&client, &MCPClient::changed);
    const MCPClientDef entry(QStringLiteral("palvane"), &client, QStringLiteral("Palvane"));

    QVERIFY(runTask(entry.connect()));
    QCOMPARE(provider.connects, 1);
    QCOMPARE(provider.lastToken, std::optional<QString> {}); // the entry passes no token
    // The provider emitted changed() once, and the adapter must pass it on exactly once.
    QCOMPARE(changed.size(), 1);
    QVERIFY(entry.isConnected());

    const QList<MCPTool> tools = entry.availableTools();
    QCOMPARE(tools.size(), 2);
    QCOMPARE(tools[0].name, QStringLiteral("getgroupid"));
    QCOMPARE(tools[0].description, std::optional<QString>(QStringLiteral("Returns the group id")));
    // The members must come out in the order in which the provider gave them, with "type" before
    // "properties".
    QCOMPARE(JsonUtil::dump(*tools[0].inputSchema), QByteArray(R"({"type":"object","properties":{}})"));
    QVERIFY(!tools[0].embedding);
    QVERIFY(!tools[1].description);
    QVERIFY(appLogger().history().isEmpty());

    QCOMPARE(entry.availableResources(), provider.resources);

    const auto result = runTask(entry.callTool(QStringLiteral("search"), Json { { "q", "x" } }));
    QVERIFY(result);
    // A tool that reports an error is a normal result here; only a failed call throws.
    QVERIFY(result->isError);
    QCOMPARE(result->content.size(), 2);
    QCOMPARE(result->content[0].type, QStringLiteral("text"));
    QCOMPARE(result->content[1].text, std::optional<QString>(QStringLiteral("two")));

    QVERIFY(runTask(entry.disconnect()));
    QVERIFY(!entry.isConnected());
}

// The entry keeps the records it built while the provider's list is the same;
// any change of that list, even in place and without a signal, shows at once.
void TestMCPModels::keptToolListFollowsTheProvider()
{
    FakeProvider provider;
    provider.tools = { plugin::MCPTool { .name = QStringLiteral("a") } };
    MCPProviderClient client(&provider);
    const MCPClientDef entry(QStringLiteral("palvane"), &client, QStringLiteral("Palvane"));
    // Made before the first listing, so the check below shows that records built through one entry
    // also serve a copy made earlier.
    const MCPClientDef copy = entry;
    auto names = [](const QList<MCPTool> &tools) {
        QStringList out;
        for (const MCPTool &tool : tools)
            out.append(tool.name);
        return out;
    };

    // Holding this list keeps its buffer alive. A rebuilt list could not reuse the same address,
    // so equal pointers below really mean that nothing was rebuilt.
    const QList<MCPTool> first = entry.availableTools();
    QCOMPARE(names(first), QStringList { QStringLiteral("a") });
    QVERIFY(copy.availableTools().constData() == first.constData()); // kept, and shared by copies

    // Writing through the non-const index detaches the QList from copies held elsewhere. A kept
    // copy still says "a", so the difference can be found by comparing contents, even though the
    // size is the same and no signal was sent.
    provider.tools[0].name = QStringLiteral("b"); // in place
    QCOMPARE(names(entry.availableTools()), QStringList { QStringLiteral("b") });
    provider.tools.append(
        plugin::MCPTool { .name = QStringLiteral("c"), .inputSchema = Json { { "type", "object" } } });
    // Read through the copy this time: it must see the new tool as well, together with its schema.
    const QList<MCPTool> third = copy.availableTools();
    QCOMPARE(names(third), (QStringList { QStringLiteral("b"), QStringLiteral("c") }));
    QCOMPARE(JsonUtil::dump(*third[1].inputSchema), QByteArray(R"({"type":"object"})"));
    // An emptied list must not be mistaken for "nothing new" and answered with the kept records.
    provider.tools.clear();
    QVERIFY(entry.availableTools().isEmpty());
}

// Runs with a core application and no window system. The event loop it allows is needed by the
// timers in the fakes. The moc file is included below because the Q_OBJECT classes are defined in
// this source file.
QTEST_GUILESS_MAIN(TestMCPModels)
#include "tst_mcp_models.moc"
