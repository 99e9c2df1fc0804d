/*
 * Drives a MultiMCPManager over scripted clients that use no network, and checks connection order,
 * routing, JavaScript arguments, reconnects, embeddings and notifications. A test calls
 * makeManager, which builds one FakeClient per id, hands the pointers to the manager and installs
 * a JavaScript runner that records its calls. The test then sets the public fields of the fakes,
 * runs a manager task to its end and compares what the fakes, m_events, m_jsCalls and the log have
 * recorded. init empties the records before a test, and cleanup destroys the manager before the
 * clients it points to.
 */
#include "common/nothing_happens.h"
#include "tools/js_engine_service.h"
#include "tools/multi_mcp_manager.h"
#include "common/log_test.h"
#include "common/task_outcome.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A tool-server client whose behaviour each test scripts. Every connect
// writes "<id>:start" and "<id>:end" into the shared event list.
class FakeClient final : public MCPClient
{
    Q_OBJECT
public:
    // The list is borrowed and shared by the fakes of a test, which is what makes the order
    // between different clients visible. It must outlive them.
    FakeClient(QString id, QStringList *events)
        : m_id(std::move(id))
        , m_events(events)
    {
    }

    // Handed out whether or not the client is connected, so a test can have a listed tool on a
    // server that is down.
    Json tools = Json::array();
    bool connected = false;
    // When set, connect() throws this text after its delay; when empty, connect() succeeds.
    // reset() turns a broken server into a working one.
    std::optional<QString> connectFailure;
    // Zero means connect() runs through without suspending, so its start and end events stand side
    // by side.
    std::chrono::milliseconds connectDelay { 0 };
    // Counts attempts, failed ones included, because it is raised before anything can throw.
    int connects = 0;
    int disconnects = 0;
    QStringList calls;
    MCPToolResult callResult;
    // Returned from embedTools() as it is, whatever tools were given; embedThrows takes precedence
    // over it.
    std::optional<QList<MCPTool>> embedReply;
    bool embedThrows = false;

    void setTools(std::initializer_list<const char *> names)
    {
        // Starting from a fresh array makes a second call replace the list instead of adding to
        // it.
        tools = Json::array();
        for (const char *name : names)
            tools.push_back(Json { { "name", name }, { "description", std::string("about ") + name } });
    }

    // Records the start, waits if told to, records the end, and only then fails or succeeds. The
    // connected flag is set before changed() is sent, so a listener that asks isConnected()
    // already gets the new answer.
    QCoro::Task<> connect() override
    {
        ++connects;
        m_events->append(m_id + QStringLiteral(":start"));
        if (connectDelay.count() > 0)
            co_await QCoro::sleepFor(connectDelay);
        // Written before the failure is thrown, so a failed connect leaves two events just like a
        // good one.
        m_events->append(m_id + QStringLiteral(":end"));
        if (connectFailure)
            throw std::runtime_error(connectFailure->toStdString());
        connected = true;
        Q_EMIT changed();
    }
    // Sends no changed(), so a notification seen after a disconnect must come from the manager
    // itself.
    QCoro::Task<> disconnect() override
    {
        ++disconnects;
        connected = false;
        co_return;
    }
    bool isConnected() const override { return connected; }
    Json availableTools() const override { return tools; }
    // Does not look at the connected flag and would answer while down. The manager has to
    // reconnect by itself, and the tests see that it did through the connects count.
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json) override
    {
        calls.append(name);
        co_return MCPCallAnswer(callResult);
    }
    QCoro::Task<std::optional<QList<MCPTool>>> embedTools(QList<MCPTool> given) override
    {
        // This is a coroutine, so the exception is stored in the task and reaches the manager
        // where it awaits the reply.
        if (embedThrows)
            throw std::runtime_error("embedding server gone");
        Q_UNUSED(given);
        co_return embedReply;
    }

private:
    QString m_id;
    QStringList *m_events;
};

// One call as the runner received it, after the manager has applied its rules for code, args and
// time limit.
struct JsCall {
    QString code;
    Json args;
    int timeoutMs = 0;
};

} // namespace

class TestMultiMCPManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void initializeConnectsEmbeddingFirstThenTheRestTogether();
    void onlyEmbeddingLeavesUninitialized();
    void toolListStartsWithJavaScriptTool();
    void routingFirstServerWins();
    void unknownToolFails();
    void toolOfAnUnreachableServerSaysWhy();
    void callReconnectsAnUnconnectedServer();
    void failedReconnectEndsTheCall();
    void jsTimeoutRules_data();
    void jsTimeoutRules();
    void jsArgumentsAndResult();
    void jsToolRunsForReal();
    void reconnectAllLeavesEmbeddingOut();
    void reconnectServerUnknownId();
    void disconnectAllAndDispose();
    void toolGroupsSortedPerServer();
    void embeddingsFromTheEmbeddingServer();
    void clientNotificationsAreForwarded();

private:
    MultiMCPManager *makeManager(std::initializer_list<const char *> ids);
    // Gives null for an id that makeManager was not given, so a misspelled id in a test is a null
    // dereference.
    FakeClient *client(const QString &id) const { return m_clients.value(id); }

    QStringList m_events;
    // Owns the fakes: the manager gets the same pointers, but cleanup() is what deletes them.
    QHash<QString, FakeClient *> m_clients;
    std::unique_ptr<MultiMCPManager> m_manager;
    QList<JsCall> m_jsCalls;
};

// Only the console is silenced; the tests read the messages back from the log's history.
void TestMultiMCPManager::initTestCase() { appLogger().setConsoleOutput(false); }

void TestMultiMCPManager::init()
{
    // The history outlives a single test, so a message left by an earlier one could satisfy a
    // logged() check here.
    appLogger().clearHistory();
    m_events.clear();
    m_jsCalls.clear();
}

// The manager goes first because it holds raw pointers to the clients. The map is emptied after
// the deletes so that client() cannot return a dangling pointer. One test also calls this halfway,
// to start over with a second manager.
void TestMultiMCPManager::cleanup()
{
    m_manager.reset();
    qDeleteAll(m_clients);
    m_clients.clear();
}

// Replaces m_manager and returns a pointer that is valid until cleanup() or the next call. Ids
// must not be empty, because the first letter is changed in place, and must be distinct, because a
// repeated one would overwrite the earlier fake in m_clients and leave it undeleted.
MultiMCPManager *TestMultiMCPManager::makeManager(std::initializer_list<const char *> ids)
{
    QList<MCPClientDef> entries;
    for (const char *raw : ids) {
        const QString id = QString::fromLatin1(raw);
        auto *fake = new FakeClient(id, &m_events);
        m_clients.insert(id, fake);
        QString name = id;
        // The display name is the id with a capital, "geocode" becoming "Geocode"; the expected
        // log lines and errors use this form.
        name[0] = name[0].toUpper();
        entries.append(MCPClientDef(id, fake, name));
    }
    m_manager = std::make_unique<MultiMCPManager>(entries);
    // Code, args and time limit are taken by value, so they live in the coroutine's own frame. The
    // lambda writes to this test object, which outlives the manager that keeps it.
    m_manager->setJsRunner(
        [this](QString code, Json args, int timeoutMs) -> QCoro::Task<JsEngineExecutionResult> {
            m_jsCalls.append({ code, args, timeoutMs });
            JsEngineExecutionResult run;
            // The code text "fail" scripts a failed run with the error "boom"; any other text, the
            // empty one included, gives 42.
            run.success = code != QLatin1String("fail");
            if (!run.success)
                run.error = QStringLiteral("boom");
            else
                run.result = Json(42);
            co_return run;
        });
    return m_manager.get();
}

void TestMultiMCPManager::initializeConnectsEmbeddingFirstThenTheRestTogether()
{
    // The embedding server is listed last on purpose: only the manager's own ordering can bring it
    // to the front of the events.
    MultiMCPManager *manager = makeManager({ "palvane", "generatepdf", "geocode", "embedding" });
    // The delay makes every connect suspend between its two events. Without it each start would be
    // followed by its own end, and connecting together would look the same as connecting one by
    // one.
    for (FakeClient *fake : std::as_const(m_clients))
        fake->connectDelay = 30ms;
    client("generatepdf")->connectFailure = QStringLiteral("pdf down");
    QSignalSpy changed(manager, &MultiMCPManager::changed);

    // One server that fails must not fail the whole task.
    QVERIFY(runTask(manager->initializeAll()));
    QCOMPARE(m_events.mid(0, 2), (QStringList { "embedding:start", "embedding:end" }));
    // The other three all started before any of them finished.
    QCOMPARE(m_events.mid(2, 3), (QStringList { "palvane:start", "generatepdf:start", "geocode:start" }));
    // Four clients with two events each, the failing generatepdf included.
    QCOMPARE(m_events.size(), 8);
    QVERIFY(manager->isInitialized());
    QVERIFY(manager->hasAnyConnection());
    QVERIFY(changed.count() >= 1);
    QVERIFY(logged(QStringLiteral("Initializing 4 MCP client(s)...")));
    QVERIFY(logged(QStringLiteral(" Embedding connected")));
    QVERIFY(logged(QStringLiteral("Generatepdf MCP connection failed: pdf down"), LogLevel::Warning));
    QVERIFY(logged(QStringLiteral("Geocode MCP server connected successfully")));
    // Lists the connected servers in the order they were given, not the order they connected in,
    // and leaves out Generatepdf.
    QVERIFY(logged(
        QStringLiteral("Multi-MCP Manager initialized with: Palvane, Geocode, Embedding"), LogLevel::Debug));
}

// Embedding alone gives hasAnyConnection() but not isInitialized(), so the two answers differ
// here. The second half turns the roles around: embedding fails, geocode connects, and the manager
// counts as initialized.
void TestMultiMCPManager::onlyEmbeddingLeavesUninitialized()
{
    MultiMCPManager *manager = makeManager({ "generatepdf", "geocode", "embedding" });
    client("generatepdf")->connectFailure = QStringLiteral("down");
    client("geocode")->connectFailure = QStringLiteral("down");
    QSignalSpy changed(manager, &MultiMCPManager::changed);

    QVERIFY(runTask(manager->initializeAll())); // never fails
    QVERIFY(!manager->isInitialized());
    QVERIFY(manager->hasAnyConnection());
    QVERIFY(logged(QStringLiteral("No MCP servers could be connected"), LogLevel::Warning));
    QVERIFY(changed.count() >= 1);

    // An embedding server that fails does not stop the others.
    cleanup();
    // The cleanup above has deleted the first manager and its fakes, so the earlier pointer must
    // not be used from here on. It also frees the id "geocode" for use again.
    MultiMCPManager *second = makeManager({ "geocode", "embedding" });
    client("embedding")->connectFailure = QStringLiteral("no vectors");
    QVERIFY(runTask(second->initializeAll()));
    QVERIFY(second->isInitialized());
    QVERIFY(logged(QStringLiteral("⚠️ Embedding connection failed: no vectors")));
}

void TestMultiMCPManager::toolListStartsWithJavaScriptTool()
{
    MultiMCPManager *manager = makeManager({ "generatepdf", "geocode", "embedding" });
    QList<MCPTool> tools = manager->allAvailableTools();
    QCOMPARE(tools.size(), 1); // nothing connected: only the JavaScript tool
    const MCPTool js = tools.first();
    QCOMPARE(js.name, QStringLiteral("execute_js_code"));
    QCOMPARE(js.description,
        QStringLiteral("Execute JavaScript code on-the-fly inside the embedded JavaScript engine."));
    // The expected schema is parsed and dumped again so that the line breaks of this source text
    // do not take part in the comparison.
    QCOMPARE(js.inputSchema->dump(),
        Json::parse(R"({"type":"object","properties":{
                 "code":{"type":"string","description":"JavaScript snippet code to execute on-the-fly (e.g. math analysis, array operations)."},
                 "args":{"type":"object","description":"Optional arguments JSON map passed to JavaScript environment."},
                 "timeoutMs":{"type":"integer","description":"Max execution time in milliseconds (default 8000)."}},
                 "required":["code"]})")
            .dump());

    // Neither client is connected, yet their tools appear below: the list is built from what each
    // client offers, not from its connection.
    client("generatepdf")->setTools({ "generate_pdf", "shared" });
    client("geocode")->setTools({ "shared", "get_coordinates" });
    QStringList names;
    for (const MCPTool &tool : manager->allAvailableTools())
        names.append(tool.name);
    // The servers' lists follow each other in the order of the entries, and a name offered twice
    // stays in the list twice.
    QCOMPARE(
        names, (QStringList { "execute_js_code", "generate_pdf", "shared", "shared", "get_coordinates" }));
}

void TestMultiMCPManager::routingFirstServerWins()
{
    MultiMCPManager *manager = makeManager({ "generatepdf", "geocode" });
    client("generatepdf")->setTools({ "generate_pdf", "shared" });
    client("geocode")->setTools({ "shared" });
    client("generatepdf")->connected = true;
    client("geocode")->connected = true;
    // Only the first server has an answer to give, so the text shows which of the two was called.
    client("generatepdf")->callResult.content.append({ QStringLiteral("text"), QStringLiteral("from pdf") });

    const Outcome<MCPToolResult> outcome
        = settle(manager->callTool(QStringLiteral("shared"), Json::object()));
    QVERIFY2(!outcome.threw, qPrintable(outcome.error));
    QCOMPARE(outcome.value->content.first().text, QStringLiteral("from pdf"));
    QCOMPARE(client("generatepdf")->calls, QStringList { "shared" });
    QVERIFY(client("geocode")->calls.isEmpty());
    QVERIFY(logged(QStringLiteral("Routing to Generatepdf: shared")));
}

void TestMultiMCPManager::unknownToolFails()
{
    MultiMCPManager *manager = makeManager({ "geocode" });
    // With its one server connected, the error is the bare "Tool not found", without the list of
    // servers that are down.
    client("geocode")->connected = true;
    client("geocode")->setTools({ "get_coordinates" });
    const Outcome<MCPToolResult> outcome
        = settle(manager->callTool(QStringLiteral("make_coffee"), Json::object()));
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.error, QStringLiteral("Tool not found: make_coffee"));
    QVERIFY(logIndex(QStringLiteral("MultiMCPManager: Calling tool make_coffee")) >= 0);
    QVERIFY(client("geocode")->calls.isEmpty());
}

// A server that is down lists no tools; the failure names it and its reason.
void TestMultiMCPManager::toolOfAnUnreachableServerSaysWhy()
{
    // No server offers "echo" here. geocode connects and scripted does not, so only scripted may
    // be named in the error.
    MultiMCPManager *manager = makeManager({ "geocode", "scripted" });
    client("geocode")->setTools({ "get_coordinates" });
    client("scripted")->connectFailure = QStringLiteral("Connection refused");
    QVERIFY(runTask(manager->initializeAll()));
    const Outcome<MCPToolResult> outcome = settle(manager->callTool(QStringLiteral("echo"), Json::object()));
    QVERIFY(outcome.threw);
    QCOMPARE(
        outcome.error, QStringLiteral("Tool not found: echo. Not connected: Scripted (Connection refused)"));

    // Once it connects, the reason is gone with it.
    client("scripted")->connectFailure.reset();
    // A successful reconnect has to clear the remembered reason, or the next error would still
    // blame this server.
    QVERIFY(runTask(manager->reconnectServer(QStringLiteral("scripted"))));
    const Outcome<MCPToolResult> later = settle(manager->callTool(QStringLiteral("echo"), Json::object()));
    QCOMPARE(later.error, QStringLiteral("Tool not found: echo"));
}

void TestMultiMCPManager::callReconnectsAnUnconnectedServer()
{
    MultiMCPManager *manager = makeManager({ "geocode" });
    client("geocode")->setTools({ "get_coordinates" }); // listed, but not connected
    QSignalSpy changed(manager, &MultiMCPManager::changed);

    const Outcome<MCPToolResult> outcome
        = settle(manager->callTool(QStringLiteral("get_coordinates"), Json::object()));
    QVERIFY2(!outcome.threw, qPrintable(outcome.error));
    // Exactly one attempt: the call goes on as soon as the reconnect has worked.
    QCOMPARE(client("geocode")->connects, 1);
    QCOMPARE(client("geocode")->calls, QStringList { "get_coordinates" });
    QVERIFY(logged(QStringLiteral("Geocode not connected, attempting to reconnect..."), LogLevel::Warning));
    // The reconnect must be logged before the routing, which shows that the tool was called on a
    // connection already restored.
    QVERIFY(logIndex(QStringLiteral("Reconnected to Geocode"))
        < logIndex(QStringLiteral("Routing to Geocode: get_coordinates")));
    QVERIFY(changed.count() >= 1);
}

void TestMultiMCPManager::failedReconnectEndsTheCall()
{
    MultiMCPManager *manager = makeManager({ "geocode" });
    client("geocode")->setTools({ "get_coordinates" });
    client("geocode")->connectFailure = QStringLiteral("Health check failed: 503");
    const Outcome<MCPToolResult> outcome
        = settle(manager->callTool(QStringLiteral("get_coordinates"), Json::object()));
    QVERIFY(outcome.threw);
    // The caller gets the connect error word for word; the prefix with the server's name is only
    // in the log.
    QCOMPARE(outcome.error, QStringLiteral("Health check failed: 503"));
    QVERIFY(client("geocode")->calls.isEmpty());
    QVERIFY(
        logged(QStringLiteral("Failed to reconnect to Geocode: Health check failed: 503"), LogLevel::Error));
}

// A whole number counts, whether sent as a number or as text. A value that is missing, unreadable,
// zero or negative becomes 8000, and one above 30000 is cut down to 30000.
void TestMultiMCPManager::jsTimeoutRules_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<int>("timeoutMs");
    QTest::addRow("absent") << QByteArray(R"({"code":"1"})") << 8000;
    QTest::addRow("text 2500") << QByteArray(R"({"code":"1","timeoutMs":"2500"})") << 2500;
    QTest::addRow("number 2500") << QByteArray(R"({"code":"1","timeoutMs":2500})") << 2500;
    // A fraction is not rounded, in either form; it falls back to the default.
    QTest::addRow("text 2.5") << QByteArray(R"({"code":"1","timeoutMs":"2.5"})") << 8000;
    QTest::addRow("number 2.5") << QByteArray(R"({"code":"1","timeoutMs":2.5})") << 8000;
    QTest::addRow("null") << QByteArray(R"({"code":"1","timeoutMs":null})") << 8000;
    QTest::addRow("words") << QByteArray(R"({"code":"1","timeoutMs":"soon"})") << 8000;
    // 99999999999 does not fit a 32-bit int, whose largest value is 2147483647, and counts as
    // unreadable: 8000. The next row's 2000000000 does fit, so it is read and then cut to 30000.
    QTest::addRow("too large") << QByteArray(R"({"code":"1","timeoutMs":99999999999})") << 8000;
    QTest::addRow("above the maximum") << QByteArray(R"({"code":"1","timeoutMs":2000000000})") << 30000;
    QTest::addRow("text above the maximum") << QByteArray(R"({"code":"1","timeoutMs":"30001"})") << 30000;
    QTest::addRow("at the maximum") << QByteArray(R"({"code":"1","timeoutMs":30000})") << 30000;
    QTest::addRow("negative") << QByteArray(R"({"code":"1","timeoutMs":-5})") << 8000;
    QTest::addRow("zero") << QByteArray(R"({"code":"1","timeoutMs":0})") << 8000;
}

void TestMultiMCPManager::jsTimeoutRules()
{
    QFETCH(QByteArray, arguments);
    QFETCH(int, timeoutMs);
    // The JavaScript tool belongs to the manager itself, so it can be called with no servers at
    // all.
    MultiMCPManager *manager = makeManager({});
    QVERIFY(
        runTask(manager->callTool(QStringLiteral("execute_js_code"), Json::parse(arguments.toStdString()))));
    // Checked before first(), which must not be called on an empty list.
    QCOMPARE(m_jsCalls.size(), 1);
    QCOMPARE(m_jsCalls.first().timeoutMs, timeoutMs);
}

void TestMultiMCPManager::jsArgumentsAndResult()
{
    MultiMCPManager *manager = makeManager({});
    // "run_js_code" is the same tool; "jsCode" stands in for "code"; "args"
    // that is not an object becomes an empty object.
    auto result = runTask(
        manager->callTool(QStringLiteral("run_js_code"), Json::parse(R"J({"jsCode":"x()","args":[1,2]})J")));
    QVERIFY(result);
    QCOMPARE(m_jsCalls.size(), 1);
    QCOMPARE(m_jsCalls[0].code, QStringLiteral("x()"));
    QCOMPARE(m_jsCalls[0].args.dump(), std::string("{}"));
    QVERIFY(!result->isError);
    QCOMPARE(result->content.size(), 1);
    QCOMPARE(result->content[0].type, QStringLiteral("text"));
    // The runner above sets only success and result, so the empty logs and the zero duration are
    // the defaults of the result type, and a missing error is written as null.
    QCOMPARE(result->content[0].text,
        QStringLiteral(R"({"success":true,"error":null,"result":42,"logs":[],"durationMs":0})"));

    // With both keys present "code" wins, and "args" that is an object is passed on unchanged.
    result = runTask(manager->callTool(QStringLiteral("execute_js_code"),
        Json::parse(R"({"code":"fail","jsCode":"ignored","args":{"a":1}})")));
    QVERIFY(result);
    QCOMPARE(m_jsCalls[1].code, QStringLiteral("fail"));
    QCOMPARE(m_jsCalls[1].args.dump(), std::string(R"({"a":1})"));
    QVERIFY(result->isError); // a failed run is an error result, not a failed call
    QVERIFY(result->content[0].text->contains(QStringLiteral(R"("error":"boom")")));

    // A call without any code is not refused; the runner gets an empty text.
    result = runTask(manager->callTool(QStringLiteral("execute_js_code"), Json::object()));
    QVERIFY(result);
    QCOMPARE(m_jsCalls[2].code, QString());
}

void TestMultiMCPManager::jsToolRunsForReal()
{
    // No setJsRunner() here, so the manager's own runner executes the code. main receives the args
    // object: 21 * 2 gives 42. The time limit is sent as text to take that path too.
    MultiMCPManager manager({});
    const auto result = runTask(manager.callTool(QStringLiteral("execute_js_code"),
        Json::parse(
            R"({"code":"function main(a) { return a.x * 2; }","args":{"x":21},"timeoutMs":"2000"})")));
    QVERIFY(result);
    // value(0) yields a default item when the content is empty, so building the failure message
    // cannot itself go out of range.
    QVERIFY2(!result->isError, qPrintable(result->content.value(0).text.value_or(QString())));
    const Json run = Json::parse(result->content[0].text->toStdString());
    QCOMPARE(run["success"].get<bool>(), true);
    QCOMPARE(run["result"].dump(), std::string("42"));
}

void TestMultiMCPManager::reconnectAllLeavesEmbeddingOut()
{
    MultiMCPManager *manager = makeManager({ "palvane", "generatepdf", "geocode", "embedding" });
    // Set by hand without a connect, so the connects count stays at zero unless the manager tries
    // again.
    client("palvane")->connected = true;
    client("generatepdf")->connectFailure = QStringLiteral("pdf down");
    client("geocode")->connectFailure = QStringLiteral("geo down");

    const Outcome<void> outcome = settle(manager->reconnectAll());
    QVERIFY(outcome.threw);
    // Both servers fail; the error kept is that of the one listed earlier, and it is thrown only
    // after geocode has been tried as well.
    QCOMPARE(outcome.error, QStringLiteral("pdf down")); // the first failure
    QCOMPARE(client("palvane")->connects, 0); // already connected
    QCOMPARE(client("embedding")->connects, 0); // never part of reconnect-all
    QCOMPARE(client("generatepdf")->connects, 1);
    QCOMPARE(client("geocode")->connects, 1); // a failure does not stop the others

    // With the reasons removed the same call must succeed, so an earlier failure does not stick.
    client("generatepdf")->connectFailure.reset();
    client("geocode")->connectFailure.reset();
    QVERIFY(runTask(manager->reconnectAll()));
    QVERIFY(logged(QStringLiteral("Reconnected to Geocode")));
}

void TestMultiMCPManager::reconnectServerUnknownId()
{
    MultiMCPManager *manager = makeManager({ "geocode" });
    const Outcome<void> outcome = settle(manager->reconnectServer(QStringLiteral("nope")));
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.error, QStringLiteral("Client not found: nope"));
    // Looking up an unknown id gives an empty answer, while reconnecting it is an error.
    QVERIFY(!manager->getClient(QStringLiteral("nope")));
    QCOMPARE(manager->getClient(QStringLiteral("geocode"))->name(), QStringLiteral("Geocode"));
}

void TestMultiMCPManager::disconnectAllAndDispose()
{
    MultiMCPManager *manager = makeManager({ "geocode", "embedding" });
    QVERIFY(runTask(manager->initializeAll()));
    QVERIFY(manager->isInitialized());
    QSignalSpy changed(manager, &MultiMCPManager::changed);

    QVERIFY(runTask(manager->disconnectAll()));
    QVERIFY(!manager->isInitialized());
    QCOMPARE(client("geocode")->disconnects, 1);
    QCOMPARE(client("embedding")->disconnects, 1); // the embedding server too
    // The fakes stay silent on disconnect, so the single notification is the manager's own. The
    // check waits, so the signal may arrive through the event loop.
    QTRY_COMPARE(changed.count(), 1);

    // Connects again so that dispose() has something to close, then drops the notifications this
    // caused.
    QVERIFY(runTask(manager->initializeAll()));
    changed.clear();
    manager->dispose();
    // One disconnect from disconnectAll() and one from dispose(). The count is read before the
    // event loop runs, so dispose() must have called the client directly.
    QCOMPARE(client("geocode")->disconnects, 2); // started at once
    // A client may still report a change after the manager is disposed. Queued work is run before
    // counting, so a late delivery would show up too.
    Q_EMIT client("geocode")->changed();
    runQueued();
    QCOMPARE(changed.count(), 0); // no notifications after dispose
    QVERIFY(manager->isDisposed());
}

void TestMultiMCPManager::toolGroupsSortedPerServer()
{
    MultiMCPManager *manager = makeManager({ "palvane", "generatepdf", "geocode", "embedding" });
    // Given out of order and with one description missing, to exercise the sorting and the empty
    // value below.
    client("generatepdf")->tools = Json::parse(R"([
        {"name":"zeta","description":"last"},
        {"name":"Beta"},
        {"name":"alpha","description":"first"}])");
    client("geocode")->setTools({ "get_coordinates" });

    const QList<ToolGroup> groups = manager->toolGroups();
    QCOMPARE(groups.size(), 2); // no group for the empty palvane and embedding lists
    QCOMPARE(groups[0].name, QStringLiteral("Generatepdf"));
    // Capitals sort before small letters: "B" is 0x42 and "a" is 0x61, so "Beta" precedes "alpha".
    QCOMPARE(groups[0].toolNames, (QStringList { "Beta", "alpha", "zeta" })); // code-unit order
    QCOMPARE(groups[0].toolDescriptions.value(QStringLiteral("alpha")), QStringLiteral("first"));
    // A tool without a description keeps its key with an empty value, so a reader can tell it from
    // an unknown tool.
    QVERIFY(groups[0].toolDescriptions.contains(QStringLiteral("Beta")));
    QVERIFY(!groups[0].toolDescriptions.value(QStringLiteral("Beta")));
    QCOMPARE(groups[1].name, QStringLiteral("Geocode"));
}

void TestMultiMCPManager::embeddingsFromTheEmbeddingServer()
{
    MultiMCPManager *manager = makeManager({ "geocode", "embedding" });
    client("geocode")->setTools({ "get_coordinates" });
    // The reply holds one tool while the plain list holds two, so the size alone tells which list
    // came back.
    MCPTool embedded;
    embedded.name = QStringLiteral("get_coordinates");
    embedded.embedding = QList<double> { 0.5 };
    client("embedding")->embedReply = QList<MCPTool> { embedded };

    // Not connected: the list comes back unchanged and the server is not asked.
    auto tools = runTask(manager->availableToolsWithEmbeddings());
    QVERIFY(tools);
    // The JavaScript tool and get_coordinates.
    QCOMPARE(tools->size(), 2);

    client("embedding")->connected = true;
    tools = runTask(manager->availableToolsWithEmbeddings());
    QVERIFY(tools);
    // The server's reply replaces the whole list; nothing is merged into it, not even the
    // JavaScript tool.
    QCOMPARE(*tools, QList<MCPTool> { embedded });
    QVERIFY(logged(QStringLiteral("Received 1 tools with pre-computed embeddings")));

    // A server that fails on every message: its failure logged once, and
    // again only after it worked in between.
    const auto failures = [] {
        // Counts by the start of the message, so the reason at its end does not matter.
        int count = 0;
        for (const LogRecord &record : appLogger().history())
            count
                += record.message.startsWith(QStringLiteral("Failed to get embeddings from server")) ? 1 : 0;
        return count;
    };
    client("embedding")->embedThrows = true;
    for (int message = 0; message < 3; ++message) {
        // A failing embedding server does not fail the call: the plain list is returned instead.
        tools = runTask(manager->availableToolsWithEmbeddings());
        QVERIFY(tools);
        QCOMPARE(*tools, manager->allAvailableTools());
    }
    QVERIFY(logged(
        QStringLiteral("Failed to get embeddings from server: embedding server gone"), LogLevel::Error));
    QCOMPARE(failures(), 1);
    // One good reply makes the next failure count as new. Of the two failing calls that follow
    // only the first is logged, which brings the total from one to two.
    client("embedding")->embedThrows = false;
    QVERIFY(runTask(manager->availableToolsWithEmbeddings()));
    client("embedding")->embedThrows = true;
    QVERIFY(runTask(manager->availableToolsWithEmbeddings()));
    QVERIFY(runTask(manager->availableToolsWithEmbeddings()));
    QCOMPARE(failures(), 2);
}

void TestMultiMCPManager::clientNotificationsAreForwarded()
{
    MultiMCPManager *manager = makeManager({ "generatepdf", "geocode" });
    QSignalSpy changed(manager, &MultiMCPManager::changed);
    Q_EMIT client("geocode")->changed();
    Q_EMIT client("generatepdf")->changed();
    // No event loop runs in between, so each client signal must be passed on directly and once.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(manager->clients().size(), 2);
    QCOMPARE(manager->clients()[1].id(), QStringLiteral("geocode"));
}

QTEST_GUILESS_MAIN(TestMultiMCPManager)
#include "tst_multi_mcp_manager.moc"
