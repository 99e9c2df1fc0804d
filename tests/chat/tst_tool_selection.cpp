/*
 * Tests how the tools offered for a chat request are narrowed: first by embedding similarity,
 * then, if the request asks for it, by a language model's reply. The earlier tests call
 * ToolRouter, LLMToolSelector and the static helpers of ToolSelection directly; the later ones run
 * a whole ToolSelection over a MultiMCPManager with a fake tool client and a loopback embedding
 * server. init() sets up the server and its vectors, makeManager() then creates the clients and
 * the manager, and cleanup() takes them down. When a stage fails, toolsForRequest() and
 * filterTools() are expected to return the wider list rather than an error.
 */
#include "common/nothing_happens.h"
#include "common/coro_test.h"
#include "fake_tool_client.h"
#include "fakes/scripted_http_server.h"
#include "tools/embedding_mcp_client.h"
#include "tools/multi_mcp_manager.h"
#include "chat/llm_tool_selector.h"
#include "core/logger.h"
#include "chat/tool_router.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A unit vector at the given angle from the query's direction (1, 0).
QList<double> atAngle(double degrees)
{
    // The cosine similarity to (1, 0) is then simply cos(degrees), so a smaller angle ranks
    // higher: 0 gives 1.0, 40 about 0.77 and 80 about 0.17.
    const double r = degrees * M_PI / 180.0;
    return { std::cos(r), std::sin(r) };
}

Json jsonVector(const QList<double> &v)
{
    Json out = Json::array();
    for (double x : v)
        out.push_back(x);
    return out;
}

// Loopback embedding server: every tool's vector by name, one query vector.
class EmbeddingFake
{
public:
    // A tool without an entry here gets (0, -1) in the reply, which is orthogonal to the default
    // query and so has similarity 0.
    QHash<QString, QList<double>> toolVectors;
    QList<double> queryVector { 1.0, 0.0 };
    // HTTP status of the /embed_query reply; a test sets 500 to make the query embedding fail
    // while the rest of the server goes on working.
    int queryStatus = 200;

    bool start()
    {
        // The routes below capture this, so the object must stay where it is once started; the
        // fixture keeps it on the heap.
        if (!server.listen())
            return false;
        server.route("GET", "/health", FakeReply::json(R"({"status":"healthy"})"));
        server.route("GET", "/model", FakeReply::json(R"({"model_name":"fake-minilm"})"));
        // Vectors are looked up when a request arrives, not when the route is made. That lets
        // init() start the server first and fill toolVectors afterwards.
        server.route("POST", "/embed", [this](const RecordedRequest &request) {
            const Json body = Json::parse(request.body.toStdString());
            Json tools = Json::array();
            for (const Json &tool : body["tools"]) {
                const QString name = QString::fromStdString(tool["name"].get<std::string>());
                tools.push_back(Json { { "name", tool["name"] },
                    { "embedding", jsonVector(toolVectors.value(name, { 0.0, -1.0 })) } });
            }
            const Json reply { { "tools", tools }, { "count", tools.size() }, { "embedding_dimension", 2 } };
            return FakeReply::json(QByteArray::fromStdString(reply.dump()));
        });
        // Vector and status are also read for each request, so a test may change them after the
        // client has connected.
        server.route("POST", "/embed_query", [this](const RecordedRequest &) {
            return FakeReply::json(
                QByteArray::fromStdString(Json { { "embedding", jsonVector(queryVector) } }.dump()),
                queryStatus);
        });
        return true;
    }
    // Gives the query texts in the order of the recorded requests, which lets a test check both
    // what was embedded and how often.
    QStringList queries() const
    {
        QStringList out;
        for (const RecordedRequest &r : server.requestsTo("/embed_query"))
            out.append(QString::fromStdString(Json::parse(r.body.toStdString())["query"].get<std::string>()));
        return out;
    }

    // Declared last and therefore destroyed first, before the vectors that its handlers read.
    ScriptedHttpServer server;
};

QStringList namesOf(const QList<MCPTool> &tools)
{
    QStringList names;
    for (const MCPTool &tool : tools)
        names.append(tool.name);
    return names;
}

QStringList namesOf(const QList<ToolDef> &tools)
{
    QStringList names;
    for (const ToolDef &tool : tools)
        names.append(tool.name);
    return names;
}

MCPTool tool(const QString &name, const QString &description = {})
{
    MCPTool t;
    t.name = name;
    // Tests for null, not for empty: leaving the argument out keeps the default description, while
    // an empty but non-null string would be stored.
    if (!description.isNull())
        t.description = description;
    return t;
}

ChatMessage message(ChatRole role, const QString &text, std::optional<QString> toolName = std::nullopt)
{
    ChatMessage m = ChatMessage::text(QStringLiteral("id"), text, role);
    m.lastCalledToolName = std::move(toolName);
    return m;
}

// Counts log records that contain the text, not occurrences; a record that has it twice counts
// once. Tests rely on init() having cleared the history.
int logCount(const QString &text)
{
    int count = 0;
    for (const LogRecord &record : appLogger().history())
        count += record.message.contains(text) ? 1 : 0;
    return count;
}

// The nine server tools plus the built-in JavaScript tool make ten. The six
// nearest to the query direction are the expected choice.
const QStringList kServerTools = { "zeta_report", "get_device", "alpha_lookup", "get_sensor_data",
    "beta_mail", "get_devices_by_name", "calendar", "Weather", "notes" };
// From the angles in init(): get_device 0, get_sensor_data 10, Weather 20, alpha_lookup 30,
// zeta_report 40 and calendar 50 stay; those at 70, 80, 85 and 90 drop out. The list is in plain
// string order, where capitals precede small letters, hence "Weather" first.
const QStringList kExpectedSix
    = { "Weather", "alpha_lookup", "calendar", "get_device", "get_sensor_data", "zeta_report" };

} // namespace

class TestToolSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void cosineSimilarity_data();
    void cosineSimilarity();
    void candidateCount_data();
    void candidateCount();
    void routerFallsBackToFirstTools_data();
    void routerFallsBackToFirstTools();
    void routerNeedsEmbeddings();
    void queryText_data();
    void queryText();
    void extractToolNames_data();
    void extractToolNames();
    void filterTools_data();
    void filterTools();
    void filterToolsPrompt();
    void aSelectorThatNeverAnswersIsLeftAfterTheDefaultWait();

    void tenToolsGiveTheSixNearestSorted();
    void stageTwoNarrows();
    void stageTwoFallsBackAfterTimeout();
    void embeddingServerDownGivesAllTools();
    void threeToolsSkipSelection();
    void overrideAndNonNativeProviders();

private:
    // Call it at most once in a test: it overwrites the two raw client pointers without deleting
    // the old objects.
    void makeManager(QStringList serverTools, bool connectEmbedding = true);
    ToolSelection::Request request(const QString &prompt) const;

    std::unique_ptr<EmbeddingFake> m_embedding;
    // Both clients belong to the fixture. The manager is handed the same pointers but does not
    // delete them; cleanup() does.
    EmbeddingMCPClient *m_embeddingClient = nullptr;
    FakeToolClient *m_tools = nullptr;
    std::unique_ptr<MultiMCPManager> m_manager;
};

void TestToolSelection::initTestCase() { appLogger().setConsoleOutput(false); }

void TestToolSelection::init()
{
    appLogger().clearHistory();
    m_embedding = std::make_unique<EmbeddingFake>();
    QVERIFY(m_embedding->start());
    // Paired with kServerTools by index, so the two lists must keep the same length and order.
    // Changing an angle can change kExpectedSix.
    const QList<double> angles = { 40, 0, 30, 10, 80, 85, 50, 20, 70 };
    for (int i = 0; i < kServerTools.size(); ++i)
        m_embedding->toolVectors.insert(kServerTools[i], atAngle(angles[i]));
    // At 90 degrees the built-in tool is the farthest of the ten and never makes the choice of
    // six.
    m_embedding->toolVectors.insert(QStringLiteral("execute_js_code"), atAngle(90));
}

void TestToolSelection::cleanup()
{
    // The manager goes first because it refers to the clients, and the server last because a
    // client is connected to it. Tests that never called makeManager() pass here too: deleting a
    // null pointer does nothing.
    m_manager.reset();
    delete m_tools;
    delete m_embeddingClient;
    m_tools = nullptr;
    m_embeddingClient = nullptr;
    m_embedding.reset();
}

void TestToolSelection::makeManager(QStringList serverTools, bool connectEmbedding)
{
    // Without connectEmbedding the client gets a loopback port where no server is expected, and
    // the check at the end confirms that connecting fails.
    m_embeddingClient = new EmbeddingMCPClient(
        connectEmbedding ? m_embedding->server.baseUrl() : QStringLiteral("http://127.0.0.1:9"));
    m_tools = new FakeToolClient(serverTools);
    m_manager = std::make_unique<MultiMCPManager>(QList<MCPClientDef> {
        MCPClientDef(QStringLiteral("embedding"), m_embeddingClient, QStringLiteral("Embedding")),
        MCPClientDef(QStringLiteral("palvane"), m_tools, QStringLiteral("Palvane")) });
    // A failed QCOMPARE here leaves only this helper; the calling test goes on, though it is
    // already marked as failed.
    QCOMPARE(runTask(m_embeddingClient->connect()), connectEmbedding);
}

ToolSelection::Request TestToolSelection::request(const QString &prompt) const
{
    ToolSelection::Request r;
    r.context
        = { message(ChatRole::system, QStringLiteral("You are helpful.")), message(ChatRole::user, prompt) };
    // The prompt is in the context as well as the history, so these requests don't depend on which
    // of the two the query is taken from; queryText() tests that choice.
    r.history = { message(ChatRole::user, prompt) };
    return r;
}

void TestToolSelection::cosineSimilarity_data()
{
    QTest::addColumn<QList<double>>("a");
    QTest::addColumn<QList<double>>("b");
    QTest::addColumn<double>("similarity");
    // The dot product is 28 and the lengths are √14 and √56, whose product is also 28, so the
    // result is 1: length has no influence.
    QTest::addRow("same direction") << QList<double> { 1, 2, 3 } << QList<double> { 2, 4, 6 } << 1.0;
    QTest::addRow("opposite") << QList<double> { 1, 0 } << QList<double> { -3, 0 } << -1.0;
    QTest::addRow("orthogonal") << QList<double> { 1, 0 } << QList<double> { 0, 5 } << 0.0;
    QTest::addRow("45 degrees") << QList<double> { 1, 0 } << QList<double> { 1, 1 } << std::sqrt(0.5);
    // Vectors of different length compare as 0 instead of raising an error, and the zero and empty
    // vectors below must not lead to a division by zero.
    QTest::addRow("other length") << QList<double> { 1, 0 } << QList<double> { 1, 0, 0 } << 0.0;
    QTest::addRow("zero vector") << QList<double> { 0, 0 } << QList<double> { 1, 1 } << 0.0;
    QTest::addRow("both empty") << QList<double> {} << QList<double> {} << 0.0;
}

void TestToolSelection::cosineSimilarity()
{
    QFETCH(QList<double>, a);
    QFETCH(QList<double>, b);
    QFETCH(double, similarity);
    QVERIFY(std::abs(ToolRouter::_cosineSimilarity(a, b) - similarity) < 1e-12);
}

void TestToolSelection::candidateCount_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("k");
    // Each row fits 0.6 times n rounded to the nearest integer: 4 gives 2.4 and so 2, 8 gives 4.8
    // and so 5, 33 gives 19.8 and so 20.
    const QList<std::pair<int, int>> rows
        = { { 1, 1 }, { 4, 2 }, { 5, 3 }, { 6, 4 }, { 7, 4 }, { 8, 5 }, { 10, 6 }, { 11, 7 }, { 33, 20 } };
    for (const auto &[n, k] : rows)
        QTest::addRow("%d tools", n) << n << k;
}

void TestToolSelection::candidateCount()
{
    QFETCH(int, n);
    QFETCH(int, k);
    QCOMPARE(ToolSelection::candidateCount(n), k);
}

void TestToolSelection::routerFallsBackToFirstTools_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("selected");
    // The tools are given as c, a, b at 80, 30 and 5 degrees. Ranking puts b before a; a fallback
    // takes the first two as given, c and a. The two outcomes can't be confused.
    QTest::addRow("ranked") << "ranked" << QStringList { "b", "a" };
    QTest::addRow("not initialised") << "uninitialised" << QStringList { "c", "a" };
    QTest::addRow("no client") << "no client" << QStringList { "c", "a" };
    QTest::addRow("query embedding fails") << "query fails" << QStringList { "c", "a" };
    QTest::addRow("other dimension") << "other dimension" << QStringList { "c", "a" };
}

void TestToolSelection::routerFallsBackToFirstTools()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, selected);

    // No server tools are needed; the call is made for the connected embedding client alone.
    makeManager({});
    if (situation == QLatin1String("query fails"))
        m_embedding->queryStatus = 500;
    if (situation == QLatin1String("other dimension"))
        m_embedding->queryVector = { 1.0, 0.0, 0.0 };
    ToolRouter router({ { "c", atAngle(80) }, { "a", atAngle(30) }, { "b", atAngle(5) } },
        situation == QLatin1String("no client") ? nullptr : m_embeddingClient);
    if (situation != QLatin1String("uninitialised"))
        router.initialize();
    const auto chosen = runTask(router.selectTools(QStringLiteral("query"), 2));
    QVERIFY(chosen);
    QCOMPARE(namesOf(*chosen), selected);
    // Three dimensions against two is not a logged fallback: each similarity is 0, and the tie is
    // expected to keep the given order. The other failures must log their fallback exactly once.
    if (situation != QLatin1String("ranked") && situation != QLatin1String("other dimension"))
        QVERIFY(logCount(QStringLiteral("returning")) == 1);
}

void TestToolSelection::routerNeedsEmbeddings()
{
    // One tool without a vector is enough to make initialize() throw, even though "a" has one. The
    // null client is not the cause, as the empty router below initializes with a null client too.
    ToolRouter router({ { "a", atAngle(0) }, { "b", std::nullopt } }, nullptr);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, router.initialize());
    QVERIFY(!router.isInitialized());
    QCOMPARE(logCount(QStringLiteral(" No pre-computed embeddings available for tools")), 1);

    // With no tools there is no missing vector, so an empty list counts as a successful
    // initialization.
    ToolRouter empty({}, nullptr);
    empty.initialize();
    QVERIFY(empty.isInitialized());
}

void TestToolSelection::queryText_data()
{
    QTest::addColumn<QList<ChatMessage>>("context");
    QTest::addColumn<int>("iteration");
    QTest::addColumn<QString>("query");

    // Only the Graz question is usable. The two later user messages, a correction marked with the
    // siren and an HTML page, must be passed over although they are newer.
    const QList<ChatMessage> afterTool = {
        message(ChatRole::system, QStringLiteral("sys")),
        message(ChatRole::user, QStringLiteral("Temperature in Graz?  ")),
        message(ChatRole::user, QStringLiteral("🚨 CRITICAL: use the tool")),
        message(ChatRole::user, QStringLiteral("<!DOCTYPE html><p>x</p>")),
        message(ChatRole::tool, QStringLiteral("{...}"), QStringLiteral("get_device")),
        message(ChatRole::assistant, QStringLiteral("Let me check.")),
    };
    // The trailing spaces of the question stay, and the name comes from the tool message's
    // lastCalledToolName, not from its text.
    QTest::addRow("first tool round adds the tool")
        << afterTool << 1 << QStringLiteral("Temperature in Graz?  \nLast tool: get_device");
    QTest::addRow("later rounds do not") << afterTool << 3 << QStringLiteral("Temperature in Graz?  ");
    // A user message of blanks counts as unusable, so the query comes from the history, where the
    // assistant's later answer is skipped.
    QTest::addRow("no usable user message: history") << QList<ChatMessage> {
        message(ChatRole::system, QStringLiteral("sys")), message(ChatRole::user, QStringLiteral("   "))
    } << 0 << QStringLiteral("from history");
}

void TestToolSelection::queryText()
{
    QFETCH(QList<ChatMessage>, context);
    QFETCH(int, iteration);
    QFETCH(QString, query);
    const QList<ChatMessage> history = { message(ChatRole::user, QStringLiteral("from history")),
        message(ChatRole::assistant, QStringLiteral("answer")) };
    QCOMPARE(ToolSelection::queryText(context, history, iteration), query);
}

void TestToolSelection::extractToolNames_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("names");
    // Names are trimmed and empty ones dropped, so three entries yield two names.
    QTest::addRow("JSON array") << R"( ["get_device", " notes ", ""] )"
                                << QStringList { "get_device", "notes" };
    QTest::addRow("array in prose") << "Sure:\n[\"get_device\",\n\"notes\"]\nDone."
                                    << QStringList { "get_device", "notes" };
    // Bare words and single quotes are not valid JSON, yet the names between the brackets must
    // still be read, without their quotes.
    QTest::addRow("not JSON inside brackets")
        << "[get_device, 'notes']" << QStringList { "get_device", "notes" };
    QTest::addRow("empty array") << "[]" << QStringList {};
    QTest::addRow("prose") << "You need no tools for that." << QStringList {};
    // Numbers are turned into text rather than dropped. They count as names, which matters to
    // filterTools(), where a reply with names and one without are treated differently.
    QTest::addRow("numbers") << "[1, 2]" << QStringList { "1", "2" };
}

void TestToolSelection::extractToolNames()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, names);
    QCOMPARE(LLMToolSelector::_extractToolNames(reply), names);
}

// Two kinds of useless reply must be kept apart. Text without any name means that no tool is
// wanted and gives an empty list; unknown names, a blank reply or an exception say nothing usable
// and give back all the candidates.
void TestToolSelection::filterTools_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QStringList>("selected");
    const QStringList all = { "get_device", "get_sensor_data", "notes" };
    QTest::addRow("narrows, in the reply's order")
        << R"(["notes", "get_device"])" << false << QStringList { "notes", "get_device" };
    // Matching ignores case and the result has the candidate's own spelling, so both entries
    // become the single get_device.
    QTest::addRow("case and duplicates")
        << R"(["Get_Device", "get_device"])" << false << QStringList { "get_device" };
    QTest::addRow("empty array: no tools") << "[]" << false << QStringList {};
    QTest::addRow("prose: no tools") << "No tools needed." << false << QStringList {};
    QTest::addRow("unknown names: candidates") << R"(["send_mail"])" << false << all;
    QTest::addRow("blank reply: candidates") << "  \n" << false << all;
    QTest::addRow("model fails: candidates") << "" << true << all;
}

void TestToolSelection::filterTools()
{
    QFETCH(QString, reply);
    QFETCH(bool, throws);
    QFETCH(QStringList, selected);

    const QList<MCPTool> candidates = { tool("get_device"), tool("get_sensor_data"), tool("notes") };
    // Because of the co_return this is a coroutine, and the exception is raised when its task is
    // awaited, not when the lambda is called. The captures live in the lambda object, which must
    // outlast the run.
    auto complete = [reply, throws](QString, LLMSlot) -> QCoro::Task<QString> {
        if (throws)
            throw std::runtime_error("provider down");
        co_return reply;
    };
    const auto chosen
        = runTask(LLMToolSelector::filterTools(candidates, complete, LLMSlot::llm1, QStringLiteral("q")));
    QVERIFY(chosen);
    QCOMPARE(namesOf(*chosen), selected);
    if (throws)
        QCOMPARE(logCount(QStringLiteral("Error or timeout during LLM tool selection (provider down), "
                                         "falling back to 3 candidate tools")),
            1);
}

void TestToolSelection::filterToolsPrompt()
{
    // Both texts exceed their limits. A description is cut to 120 characters, 117 plus the dots,
    // and the query to 600, 597 plus the dots.
    const QString longDescription = QString(130, QLatin1Char('d'));
    const QString longQuery = QString(700, QLatin1Char('q'));
    QString prompt;
    bool usedLlm2 = false;
    int calls = 0;
    auto complete = [&](QString p, LLMSlot source) -> QCoro::Task<QString> {
        prompt = p;
        usedLlm2 = source == LLMSlot::llm2;
        ++calls;
        co_return QStringLiteral("[\"b\"]");
    };
    // The three tools cover a description to trim, one to shorten and none at all; the last still
    // gets its line, with nothing after the colon.
    const auto chosen = runTask(LLMToolSelector::filterTools(
        { tool("a", QStringLiteral("  Finds things.  ")), tool("b", longDescription), tool("c") }, complete,
        LLMSlot::llm2, longQuery));
    QVERIFY(chosen);
    QVERIFY(usedLlm2);
    QVERIFY(prompt.startsWith(QStringLiteral("You are an expert AI tool selector.\nGiven the user prompt")));
    QVERIFY(prompt.contains(
        QStringLiteral(
            "Do not add explanation or markdown formatting.\n\nAvailable Tools:\n- a: Finds things.\n- b: ")
        + QString(117, QLatin1Char('d')) + QStringLiteral("...\n- c: \n\nUser Prompt:\n")
        + QString(597, QLatin1Char('q')) + QStringLiteral("...")));
    QVERIFY(prompt.endsWith(QStringLiteral("q...")));

    // No candidates: no model call.
    QVERIFY(
        runTask(LLMToolSelector::filterTools({}, complete, LLMSlot::llm1, QStringLiteral("q")))->isEmpty());
    QCOMPARE(calls, 1);
}

// With no wait given, a selector that does not answer is left after 3.5 s:
// the candidates stay, and its answer when it comes is dropped.
void TestToolSelection::aSelectorThatNeverAnswersIsLeftAfterTheDefaultWait()
{
    const QList<MCPTool> candidates = { tool("get_device"), tool("get_sensor_data"), tool("notes") };
    // Stands for a model that doesn't answer: an hour is far beyond the wait, and the coroutine
    // stays suspended on the timer until the test restarts it.
    QTimer late;
    late.setSingleShot(true);
    late.start(std::chrono::hours(1));
    auto complete = [&late](QString, LLMSlot) -> QCoro::Task<QString> {
        co_await late;
        co_return QStringLiteral("[\"notes\"]");
    };
    const auto chosen
        = runTask(LLMToolSelector::filterTools(candidates, complete, LLMSlot::llm1, QStringLiteral("q")));
    QVERIFY(chosen);
    QCOMPARE(namesOf(*chosen), (QStringList { "get_device", "get_sensor_data", "notes" }));
    QCOMPARE(logCount(QStringLiteral("Error or timeout during LLM tool selection (timed out after 3500 ms), "
                                     "falling back to 3 candidate tools")),
        1);
    // Fires the timer at once so that the abandoned coroutine can finish while the timer and the
    // lambda it uses still exist; both are locals of this test.
    late.start(0);
    runQueued();
}

void TestToolSelection::tenToolsGiveTheSixNearestSorted()
{
    makeManager(kServerTools);
    QCOMPARE(m_manager->allAvailableTools().size(), 10);
    ToolSelection selection(m_manager.get());
    QSignalSpy statuses(&selection, &ToolSelection::preselectionStatus);
    QStringList seenStatus;
    // Records the status text at each change. The empty last entry expected below shows that the
    // status is cleared once the router is ready.
    connect(&selection, &ToolSelection::changed, this,
        [&] { seenStatus.append(selection.semanticFilteringStatus()); });

    const auto tools = runTask(selection.toolsForRequest(request(QStringLiteral("Current temperature?"))));
    // Two optionals are nested here. The outer one comes from runTask(); the inner one is the
    // answer itself, and is empty for a provider without native tools.
    QVERIFY(tools && *tools);
    QCOMPARE(namesOf(**tools), kExpectedSix);
    QCOMPARE(m_embedding->queries(), QStringList { "Current temperature?" });
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(statuses[0][0].toString(), QStringLiteral("Preselecting tools (Semantic search)..."));
    QCOMPARE(seenStatus,
        (QStringList { "Initializing server-side semantic filtering...",
            "Fetching pre-computed tool embeddings from server...",
            "Using pre-computed embeddings for 10 tools...", "" }));
    QVERIFY(selection.toolRouter() && selection.toolRouter()->isInitialized());
    QVERIFY(!selection.isInitializingSemanticFiltering());

    // The router is built once and reused.
    const auto again = runTask(selection.toolsForRequest(request(QStringLiteral("Current temperature?"))));
    QVERIFY(again && *again);
    QCOMPARE(namesOf(**again), kExpectedSix);
    // The tool vectors were fetched once for both requests, but the query was embedded twice: even
    // an identical prompt is sent to the server again.
    QCOMPARE(m_embedding->server.requestsTo("/embed").size(), 1);
    QCOMPARE(m_embedding->queries().size(), 2);
}

void TestToolSelection::stageTwoNarrows()
{
    makeManager(kServerTools);
    ToolSelection selection(m_manager.get());
    QString prompt;
    bool usedLlm2 = false;
    // The reply mixes a different case, an order that isn't sorted and a tool that stage 1 has
    // already dropped, since beta_mail lies at 80 degrees.
    selection.setCompletion([&](QString p, LLMSlot source) -> QCoro::Task<QString> {
        prompt = p;
        usedLlm2 = source == LLMSlot::llm2;
        co_return QStringLiteral(R"(["get_sensor_data", "GET_DEVICE", "beta_mail"])");
    });
    QSignalSpy statuses(&selection, &ToolSelection::preselectionStatus);
    ToolSelection::Request r = request(QStringLiteral("Temperature yesterday?"));
    r.enable2ndStageToolFiltering = true;
    r.toolFilteringLlmSource = LLMSlot::llm2;

    const auto tools = runTask(selection.toolsForRequest(r));
    QVERIFY(tools && *tools);
    // beta_mail was no stage-1 candidate; the rest come back sorted.
    QCOMPARE(namesOf(**tools), (QStringList { "get_device", "get_sensor_data" }));
    QVERIFY(usedLlm2);
    // The model saw the six candidates in the order of all tools.
    QVERIFY(
        prompt.contains(QStringLiteral("Available Tools:\n- zeta_report: About zeta_report\n- get_device:")));
    QVERIFY(!prompt.contains(QStringLiteral("- beta_mail")));
    // One status for each stage. The check has to precede the second request below, which would
    // add to the count.
    QCOMPARE(statuses.count(), 2);
    QCOMPARE(statuses[1][0].toString(), QStringLiteral("Selecting tools with LLM (Stage 2)..."));

    // A reply without any readable name: no tools at all.
    selection.setCompletion([](QString, LLMSlot) -> QCoro::Task<QString> { co_return QStringLiteral("[]"); });
    const auto none = runTask(selection.toolsForRequest(r));
    QVERIFY(none && *none);
    QVERIFY((*none)->isEmpty());
}

void TestToolSelection::stageTwoFallsBackAfterTimeout()
{
    makeManager(kServerTools);
    ToolSelection selection(m_manager.get());
    // Must stay well below the 600 ms the model sleeps, so that the request gives up first; it
    // also spares the test the default wait.
    selection.setStage2Timeout(150ms);
    // Held by shared pointer because the coroutine goes on after the request has returned, so both
    // it and the test need the flag.
    const auto lateReplyDone = std::make_shared<bool>(false);
    selection.setCompletion([lateReplyDone](QString, LLMSlot) -> QCoro::Task<QString> {
        const std::shared_ptr<bool> done = lateReplyDone; // in the frame: the lambda may go first
        co_await QCoro::sleepFor(600ms);
        *done = true;
        co_return QStringLiteral(R"(["get_device"])");
    });
    ToolSelection::Request r = request(QStringLiteral("Current temperature?"));
    r.enable2ndStageToolFiltering = true;

    const auto tools = runTask(selection.toolsForRequest(r));
    QVERIFY(tools && *tools);
    // What remains is the stage-1 choice of six, not all ten tools: a model that is too slow
    // undoes only its own stage.
    QCOMPARE(namesOf(**tools), kExpectedSix);
    QCOMPARE(logCount(QStringLiteral("Error or timeout during LLM tool selection (timed out after 150 ms), "
                                     "falling back to 6 candidate tools")),
        1);
    // The late reply arrives before the test's objects go away.
    QTRY_VERIFY_WITH_TIMEOUT(*lateReplyDone, 5000);
}

void TestToolSelection::embeddingServerDownGivesAllTools()
{
    makeManager(kServerTools, false);
    ToolSelection selection(m_manager.get());
    appLogger().clearHistory(); // the failed connect at start is said there
    // Without embeddings nothing is narrowed, so all ten tools are expected, sorted in the same
    // plain string order as a real choice.
    QStringList allSorted = kServerTools;
    allSorted.append(QStringLiteral("execute_js_code"));
    std::sort(allSorted.begin(), allSorted.end());

    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto tools
            = runTask(selection.toolsForRequest(request(QStringLiteral("Current temperature?"))));
        QVERIFY(tools && *tools);
        QCOMPARE(namesOf(**tools), allSorted);
        // No half-built router may remain, and the progress flag and status must be reset, or the
        // second attempt would start from a stale state.
        QVERIFY(!selection.toolRouter());
        QVERIFY(!selection.isInitializingSemanticFiltering());
        QVERIFY(selection.semanticFilteringStatus().isEmpty());
    }
    // Every request tries to build the router again, but an absent embedding
    // server is an expected state: one warning, no error.
    QCOMPARE(logCount(QStringLiteral(" No pre-computed embeddings available for tools")), 1);
    for (const LogRecord &record : appLogger().history())
        QVERIFY2(record.level != LogLevel::Error, qPrintable(record.message));
    // The fake server is running in this test too, but the client was given another port, so no
    // request may reach it.
    QVERIFY(m_embedding->server.requests().isEmpty());
}

// Two server tools and the built-in one make three, which is too few to narrow: all come back
// sorted and the embedding server isn't asked.
void TestToolSelection::threeToolsSkipSelection()
{
    makeManager({ QStringLiteral("zeta"), QStringLiteral("Alpha") });
    ToolSelection selection(m_manager.get());
    // Drops what connect() in makeManager() may have requested, so the check for no requests
    // covers only the selection.
    m_embedding->server.clearRequests();
    const auto tools = runTask(selection.toolsForRequest(request(QStringLiteral("hi"))));
    QVERIFY(tools && *tools);
    QCOMPARE(namesOf(**tools), (QStringList { "Alpha", "execute_js_code", "zeta" }));
    QVERIFY(m_embedding->server.requests().isEmpty());
    QVERIFY(!selection.toolRouter());
}

void TestToolSelection::overrideAndNonNativeProviders()
{
    makeManager(kServerTools);
    ToolSelection selection(m_manager.get());
    m_embedding->server.clearRequests();

    ToolSelection::Request r = request(QStringLiteral("step"));
    QList<MCPTool> twenty;
    // Added from t20 down to t01, so the first and last names checked below prove the sorting. The
    // padding to two digits makes string order agree with numeric order.
    for (int i = 20; i > 0; --i)
        twenty.append(tool(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))));
    r.overrideTools = twenty;
    const auto overridden = runTask(selection.toolsForRequest(r));
    QVERIFY(overridden && *overridden);
    // All twenty stay, where candidateCount() would have left 12: an override is sorted but not
    // narrowed.
    QCOMPARE((*overridden)->size(), 20);
    QCOMPARE((*overridden)->first().name, QStringLiteral("t01"));
    QCOMPARE((*overridden)->last().name, QStringLiteral("t20"));

    // The override is still set, so this also shows that the provider flag takes precedence. The
    // answer is no list at all, which differs from the empty list of a model that wants no tools.
    r.providerSupportsNativeTools = false;
    const auto none = runTask(selection.toolsForRequest(r));
    QVERIFY(none);
    QVERIFY(!none->has_value());
    QVERIFY(m_embedding->server.requests().isEmpty());
}

QTEST_MAIN(TestToolSelection)
#include "tst_tool_selection.moc"
