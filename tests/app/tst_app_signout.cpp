/*
 * Drives the whole program against local fake servers and checks that nothing of one user outlives
 * her sign-out. A table of work kinds supplies plain functions that start the work, tell when it
 * waits at a server, tell when it has ended and list what is left of it. The main test runs each
 * row in a fixed order: set up, start, wait, sign out, sign the second user in, release the held
 * replies, wait for the end, then search trace, requests, services, chat and disk for the marker
 * text. The desk object holds the state that the servers' callbacks and the test share, above all
 * the replies kept back and the flag that starts the recording of requests. A second test compares
 * the table with the text of the source tree, so the table can't fall behind the code.
 */
#include "account/account_test_env.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "account/palvaneai_prompts.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "common/coro_test.h"
#include "common/loopback_endpoints.h"
#include "common/png_fixture.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/file_dialogs.h"
#include "desktop/language_service.h"
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"
#include "fakes/task_server_fake.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "preview/html_thumbnailer.h"
#include "core/public_address.h"
#include "richtext/image_loader.h"
#include "tools/multi_mcp_manager.h"
#include "tools/palvaneai_mcp_client.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"
#include "workflows/run_monitor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// Signing out ends everything the account started. Alice signs out while
// some work of hers is under way, and Bob, a user of another customer, signs
// in at the same desk. The work stops, and whatever it would still bring is
// dropped: nothing of Alice shows in the trace Bob opens, in the chat or the
// state of the services, on the disk, or in any request made after she left
// (Bob's own requests, with his token and session, among them).
//
// Every text of Alice's work carries "ALICE", so one look finds it. The rows
// are the kinds of work an account can have under way; each part of the
// program that stops work of its own at a sign-out (it follows
// AccountGeneration::ending) is named by the rows that run it, and one that
// no row names fails the first test.

namespace {

const QString kAlice = QStringLiteral("alice@palvane.online");
const QString kBob = QStringLiteral("bob@palvane.online");

// Describes a tool with a single string property. The schema has no list of required properties.
// signIn() looks for one of these names to know that the tool list has arrived.
Json tool(const char *name, const char *property)
{
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"][property]["type"] = "string";
    Json entry = Json::object();
    entry["name"] = name;
    entry["description"] = std::string("The account's ") + name;
    entry["inputSchema"] = schema;
    return entry;
}

// Callers take an empty result as the sign of a JSON-RPC response, which carries an id but no
// method.
QString rpcMethod(const RecordedRequest &r) { return JsonUtil::string(JsonUtil::parse(r.body), "method"); }

// Gives an empty name for whatever is not a tools/call, so comparing the result with a tool's name
// also filters out the handshake, the tool listing and the client's answers. The object check
// comes first because a request body may be empty.
QString calledTool(const RecordedRequest &r)
{
    const Json message = JsonUtil::parse(r.body);
    if (!message.is_object() || JsonUtil::string(message, "method") != QLatin1String("tools/call"))
        return {};
    return JsonUtil::string(message.value("params", Json::object()), "name");
}

// Returns the id as JSON text, not as a bare value: a number stays 7, a string keeps its quotes,
// and a missing id becomes null. toolResult() can therefore paste it in unchanged. Call it only
// once calledTool() has matched, since that proves the body is an object.
QByteArray rpcId(const RecordedRequest &r)
{
    return JsonUtil::dump(JsonUtil::parse(r.body).value("id", Json()));
}

// A tool result as the tool server sends it, with text as its one item.
QByteArray toolResult(const QByteArray &id, const QString &text)
{
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = text.toStdString();
    Json result = Json::object();
    result["content"] = Json::array({ item });
    result["isError"] = false;
    // The id is already JSON, so it is joined in without quoting: id 7 gives
    // {"jsonrpc":"2.0","id":7,"result":...}.
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + JsonUtil::dump(result) + "}";
}

// One chunk of the file the download tool serves: three chunks of eight bytes.
QString downloadChunk(qint64 index)
{
    Json chunk = Json::object();
    // "ALICE-0" has seven bytes and the index adds one digit, so index 2 gives the eight bytes
    // "ALICE-02". Three such chunks make the total_size of 24; a change to the text must change
    // both sizes below.
    chunk["content"] = QByteArray("ALICE-0" + QByteArray::number(index)).toBase64().toStdString();
    chunk["chunk_index"] = index;
    chunk["total_chunks"] = 3;
    chunk["chunk_size"] = 8;
    chunk["total_size"] = 24;
    // True for index 0 and 1, false for 2, where is_last_chunk turns true instead. The two must
    // stay opposites.
    chunk["has_more"] = index < 2;
    chunk["is_last_chunk"] = index == 2;
    chunk["mime_type"] = "text/csv";
    return JsonUtil::dumpString(chunk);
}

} // namespace

// The desk: the program as the chat screen drives it, the maker's cloud with
// both users, a model server, the task server, and a server of pictures and
// of what a script fetches.
class Desk
{
public:
    // Members are destroyed in reverse order, so the servers, declared before the plug-ins and the
    // app, outlive them. The objects of the rows come after the app and go before it.
    AccountTestEnv env;
    QTemporaryDir downloads;
    PalvaneCloudFake cloud;
    ProviderFake provider;
    TaskServerFake tasks;
    ScriptedHttpServer web;
    std::unique_ptr<PluginManager> plugins;
    std::unique_ptr<LanguageService> language;
    std::unique_ptr<DovrelAIApp> app;
    // Not owned: it comes from the plug-in manager and must not be used once plugins is reset.
    PalvaneAIAuthProvider *auth = nullptr;

    // Where the work started by a row is.
    std::shared_ptr<bool> workDone;
    // Read by the row of the MCP server request. While true, the cloud holds the client's answers;
    // release() clears it, and later answers are then accepted at once.
    bool holdAnswers = true;
    // The gate of the streamed answer, which is written by callbacks and so has no entry in
    // m_held.
    bool streamReleased = false;
    qsizetype streamedChars = 0;
    // Set by the workflow row only, as are monitor and builder below. They stay empty in other
    // rows, so only that row's functions may use them.
    qint64 runningTask = 0;
    std::unique_ptr<RunMonitor> monitor;
    std::unique_ptr<BuilderRun> builder;
    std::unique_ptr<ImageLoader> pictures;
    QUrl picture;
    std::unique_ptr<HtmlThumbnailer> thumbnails;
    QStringList thumbnailsStarted;
    QStringList downloadCards;
    // Every request the program sent once Alice's login began to end.
    QList<HttpRequest> sentAfterSignOut;
    // Raised in signOut() and never lowered, so Bob's sign-in and everything after it is recorded
    // as well.
    bool signingOut = false;

    // Stops at the first step that fails, which leaves later members null; tearDown() copes with
    // that. The servers must listen before their addresses are handed out, and the overrides are
    // in place before the plug-in is loaded and the app is built. Alice is signed in when it
    // returns true.
    bool setUp()
    {
        env.install();
        // The observer captures this desk, so tearDown() has to remove it before the desk is
        // destroyed.
        Http::setOperationObserver([this](const HttpRequest &request) {
            if (signingOut)
                sentAfterSignOut.append(request);
        });
        // Gives the program a fixed save path inside the temporary directory. A download that ran
        // to its end would leave its file there, where the last check of the test lists it.
        auto dialogs = std::make_unique<FixedFileDialogs>();
        dialogs->savePath = downloads.filePath(QStringLiteral("saved.csv"));
        Platform::setFileDialogs(std::move(dialogs));
        // Only the console is silenced. The checks read the logger's history, which goes on
        // filling.
        appLogger().setConsoleOutput(false);
        if (!cloud.listen() || !provider.listen() || !web.listen())
            return false;
        // Alice's 12 is also the number the workflow row gives its task; Bob has 14.
        cloud.addCustomer(kAlice, QStringLiteral("alices-secret"), 31, 12);
        cloud.addCustomer(kBob, QStringLiteral("bobs-secret"), 23, 14);
        cloud.mcpTools
            = Json::array({ tool("station_report", "station"), tool("download_file", "file_path") });
        AccountTestEnv::pointCloudAt(cloud.baseUrl());
        TaskServerFake::useTestSecrets();
        PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::TaskServerBase, tasks.serverUrl());
        // The pricing service is used through static functions, so its state would carry over from
        // the row before. It is reset here and again in tearDown(), and pointed at the fake before
        // the app exists.
        LivePricingService::resetForTesting();
        LivePricingService::setCatalogueBaseUrl(provider.catalogueBaseUrl());
        provider.priceCatalogue = ProviderFake::sampleCatalogue();
        PalvaneAIPrompts::setAssetRoot(QString::fromLatin1(PalvaneAIPrompts::kDefaultAssetRoot));
        PalvaneAIPrompts::reset();

        plugins = std::make_unique<PluginManager>();
        // runTask() returns an optional, so a load that brings no value counts as a failure just
        // like one that returns false.
        if (!runTask(plugins->loadPlugin(std::make_shared<PalvaneAIPlugin>())).value_or(false))
            return false;
        language = std::make_unique<LanguageService>();
        app = std::make_unique<DovrelAIApp>(*plugins, *language);
        app->startLocationFix = false;
        auth = qobject_cast<PalvaneAIAuthProvider *>(plugins->authProvider());
        LLMService &llm = app->llmService();
        llm.setEndpoints(loopbackEndpoints(provider));
        if (!runTask(llm.connectProvider(LLMProvider::openai,
                { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("own-key") })))
            return false;
        // The tools go to the model as they are, without a request that picks some.
        if (!runTask(llm.setEnable2ndStageToolFiltering(false)))
            return false;
        app->chatService();
        return signIn(kAlice, QStringLiteral("alices-secret"));
    }

    // True only when the login succeeded and the tool list shows station_report. Both users get
    // the same tools from the cloud, so the wait works for Bob too, provided signOut() has
    // disconnected Alice's tool servers before.
    bool signIn(const QString &email, const QString &password)
    {
        const QMap<QString, QString> credentials { { QStringLiteral("field1"), email },
            { QStringLiteral("field2"), password } };
        const std::optional<AuthResult> result = runTask(auth->authenticate(credentials));
        if (!result || !result->isSuccess)
            return false;
        // The account's tool server is connected with the new login.
        return QTest::qWaitFor([this] {
            const QList<MCPTool> tools = app->multiMcpManager().allAvailableTools();
            return std::any_of(tools.cbegin(), tools.cend(),
                [](const MCPTool &t) { return t.name == QLatin1String("station_report"); });
        });
    }

    // As the chat screen's logout: the tool servers go, then the login. What
    // the program sends from there on, it sends after Alice left.
    bool signOut()
    {
        if (!runTask(app->multiMcpManager().disconnectAll()))
            return false;
        // Raised after the tool servers are disconnected and before the logout: the requests of
        // the disconnect don't count, those the logout itself causes do.
        signingOut = true;
        return runTask(auth->logout());
    }

    // Alice asks; the turn runs on its own.
    void ask(const QString &prompt) { workDone = track(app->chatService().sendMessage(prompt)); }

    // The model answers the next request with one call of a tool.
    void modelCalls(const QString &name, const QString &arguments)
    {
        // The reply has no text, just the one call. It is queued, so this has to run before ask().
        provider.server().enqueue(
            ProviderFake::openAIStreamReply(QString(), { { QStringLiteral("call-1"), name, arguments } }));
    }

    // Sets the flag on success and on an exception alike: a turn that is cut off counts as ended
    // too. The flag is shared with the callbacks, so it stays valid even if the desk drops its
    // copy while the task still runs.
    static std::shared_ptr<bool> track(QCoro::Task<> task)
    {
        auto done = std::make_shared<bool>(false);
        task.then([done] { *done = true; }, [done](const std::exception &) { *done = true; });
        return done;
    }

    // A reply whose head and first piece go out at once; the rest waits
    // until release().
    FakeReply held(const QByteArray &type, const QByteArray &first, const QByteArray &rest, int status = 200)
    {
        // The reply and m_held share this mailbox, so release() can add to a reply that is already
        // being served. A reply made after release() gets a new entry that nothing frees any more;
        // a row that may still be asked then must answer directly.
        auto mailbox = std::make_shared<QList<QByteArray>>();
        FakeReply reply;
        reply.status = status;
        reply.headers = { { "Content-Type", type } };
        reply.chunks = { { 0, first } };
        reply.holdAfterChunks = true;
        reply.mailbox = mailbox;
        m_held.append({ mailbox, rest });
        return reply;
    }

    // Opens both kinds of gate: the flags for replies that callbacks decide on, the mailboxes for
    // those made by held(). The test calls it after Bob has signed in.
    void release()
    {
        streamReleased = true;
        holdAnswers = false;
        for (const auto &[mailbox, rest] : std::as_const(m_held)) {
            if (!rest.isEmpty())
                mailbox->append(rest);
            // The empty entry ends the reply. That is why an empty rest is skipped above: it would
            // look like the end itself.
            mailbox->append(QByteArray());
        }
        m_held.clear();
    }

    // Lets what is still queued run: only for the checks that nothing more
    // of Alice comes.
    void quiet()
    {
        // Starts at -1, which no count can equal, so at least one wait takes place. With totals of
        // 40, 42 and 42 it waits after the first and the second count and returns at the third,
        // after 400 ms. After 25 rounds, about five seconds, it gives up without failing.
        qsizetype seen = -1;
        for (int round = 0; round < 25; ++round) {
            const qsizetype now = cloud.requests().size() + provider.requests().size()
                + tasks.requests().size() + web.requests().size();
            if (now == seen)
                return;
            seen = now;
            // The released answers cross the network thread; what they start
            // is seen as it is sent (sentAfterSignOut).
            // The clock is the input: a fifth of a second without a request.
            spinEventLoop(200);
        }
    }

    // Requests sent after Alice signed out that carry anything of hers.
    QStringList requestsWithAlice() const
    {
        QStringList found;
        for (const HttpRequest &r : sentAfterSignOut) {
            const QString url = r.url.toString();
            // Looks for the marker in the address and the body only, and in capitals: the
            // lower-case mail address of a login does not count as a find.
            if (!url.contains(QLatin1String("ALICE")) && !r.body.contains("ALICE"))
                continue;
            // The header takes no part in the decision. It is put in the message so that a failure
            // shows whose login the request went out with.
            QByteArray bearer;
            for (const auto &[name, value] : r.headers) {
                if (name.compare("Authorization", Qt::CaseInsensitive) == 0)
                    bearer = value;
            }
            found << QStringLiteral("%1 %2 (%3): %4")
                         .arg(QString::fromLatin1(r.method), url, QString::fromLatin1(bearer),
                             QString::fromUtf8(r.body.left(160)));
        }
        return found;
    }

    // Undoes setUp() and also works after one that stopped half-way. Users go before what they
    // use: the row's objects before the app, the app before the plug-ins and the language service
    // it was built with.
    void tearDown()
    {
        // Must go before the desk does, as the observer writes to one of its members.
        Http::setOperationObserver({});
        thumbnails.reset();
        PublicAddress::setPublicForTesting({});
        // The monitor and the builder were given the app's workflow service, so they have to be
        // gone before app.reset().
        monitor.reset();
        builder.reset();
        pictures.reset();
        app.reset();
        // Null when setUp() failed before the manager was made.
        if (plugins)
            plugins->dispose();
        plugins.reset();
        language.reset();
        // The overrides and the prices belong to the process, not to this desk; left in place they
        // would reach the next row.
        PalvaneAIConfig::clearOverrides();
        LivePricingService::resetForTesting();
    }

private:
    // Each held reply's mailbox with the bytes still owed to it; release() empties the list.
    QList<std::pair<std::shared_ptr<QList<QByteArray>>, QByteArray>> m_held;
};

// A kind of work an account can have under way when it signs out.
struct Work {
    // Becomes the name of the test's data row. The members below are plain function pointers, so
    // the lambdas in kinds() can't capture anything and keep their state in the Desk they are
    // given.
    const char *name;
    // The parts (files under src/) that stop it at the sign-out.
    QStringList stoppedIn;
    // Alice starts it; then its request waits at a server until release().
    void (*start)(Desk &);
    // Polled until true, and only then does Alice sign out. If it turned true too early there
    // would be no work to stop, and the row would prove nothing.
    bool (*underWay)(const Desk &);
    // It ended, after the sign-out.
    bool (*ended)(const Desk &);
    // What of Alice its part of the program still holds.
    QStringList (*keptOfAlice)(Desk &);
};

namespace {

// A missing workDone reads as not ended, so a row that never started its work can't pass for
// finished.
bool turnEnded(const Desk &d) { return d.workDone && *d.workDone; }
// For rows whose leftovers the test's common checks already find in the trace, the requests, the
// chat and the download directory.
QStringList nothingMore(Desk &) { return {}; }

// Counts the client's responses to requests of the server: a POST without a method.
int answersTaken(const Desk &d)
{
    int answers = 0;
    for (const RecordedRequest &r : d.cloud.mcpRequests())
        answers += r.method == "POST" && rpcMethod(r).isEmpty() ? 1 : 0;
    return answers;
}

// Counts calls as the server received them, so a call that has not left the program does not
// count. The download row asks for two, because its second chunk is the one held.
bool toolCalled(const Desk &d, const char *name, int times = 1)
{
    int calls = 0;
    for (const RecordedRequest &r : d.cloud.mcpRequests())
        calls += calledTool(r) == QLatin1String(name) ? 1 : 0;
    return calls >= times;
}

// The list is static because the data rows keep pointers to its elements; a list returned by value
// would leave them dangling.
const QList<Work> &kinds()
{
    static const QList<Work> all {
        { "a streamed answer", { QStringLiteral("chat/chat_service.cpp") },
            [](Desk &d) {
                ProviderFake::Outcome answer
                    = ProviderFake::Outcome::reply(QStringLiteral("ALICE-ANSWER: rain at the Graz station"));
                answer.textSent = [&d](qsizetype chars) { d.streamedChars = chars; };
                // Asked with the number of characters written so far. At 0 the first piece may go,
                // afterwards each one waits for release(), so the stream is open and unfinished
                // when Alice leaves.
                answer.mayWriteText = [&d](qsizetype chars) { return chars == 0 || d.streamReleased; };
                d.provider.defaultOutcome = answer;
                d.ask(QStringLiteral("ALICE-PROMPT: how much rain fell?"));
            },
            [](const Desk &d) { return d.streamedChars > 0; }, &turnEnded,
            [](Desk &d) {
                // Bob asks the model nothing in this test, so a count above zero can only come
                // from Alice's turn.
                QStringList kept;
                if (d.app->chatService().cumulativeTokens() > 0)
                    kept << QStringLiteral("tokens counted: %1").arg(d.app->chatService().cumulativeTokens());
                return kept;
            } },
        { "a tool call", { QStringLiteral("chat/chat_service.cpp") },
            [](Desk &d) {
                // Returning nullopt leaves a request to the cloud's usual handling. The handshake
                // and the tool listing need that, for Bob's sign-in as well.
                d.cloud.mcpOverride = [&d](const RecordedRequest &r) -> std::optional<FakeReply> {
                    if (calledTool(r) != QLatin1String("station_report"))
                        return std::nullopt;
                    const QByteArray whole = toolResult(rpcId(r), QStringLiteral("ALICE-TOOL-RESULT: 12 mm"));
                    // Ten bytes are a started but incomplete JSON text, so the client has its
                    // reply under way and can't use it before release().
                    return d.held("application/json", whole.left(10), whole.mid(10));
                };
                d.modelCalls(
                    QStringLiteral("station_report"), QStringLiteral(R"({"station":"ALICE-STATION"})"));
                d.ask(QStringLiteral("ALICE-PROMPT: the station's report"));
            },
            [](const Desk &d) { return toolCalled(d, "station_report"); }, &turnEnded, &nothingMore },
        { "an MCP server request", {},
            [](Desk &d) {
                // The call asks the client ten times before it answers, and
                // the server holds the client's answers: four go out, six wait.
                d.cloud.mcpOverride = [&d](const RecordedRequest &r) -> std::optional<FakeReply> {
                    // Answers the call with an event stream: the ten pings go out at once, the
                    // tool's result follows at release().
                    if (calledTool(r) == QLatin1String("station_report")) {
                        QByteArray pings;
                        // A response repeats the id it answers, so each answer to a ping carries
                        // the marker. One of the waiting answers sent after the sign-out is
                        // thereby found by requestsWithAlice().
                        for (int i = 0; i < 10; ++i)
                            pings += R"(event: message
data: {"jsonrpc":"2.0","id":"ALICE-PING-)"
                                + QByteArray::number(i) + "\",\"method\":\"ping\"}\n\n";
                        return d.held("text/event-stream", pings,
                            "event: message\ndata: "
                                + toolResult(rpcId(r), QStringLiteral("ALICE-TOOL-RESULT")) + "\n\n");
                    }
                    if (r.method != "POST" || !rpcMethod(r).isEmpty())
                        return std::nullopt;
                    // After release() a held reply would never be freed, so answers are taken at
                    // once from here on.
                    if (!d.holdAnswers)
                        return FakeReply::text({}, 202, "application/json");
                    // The one blank starts the body and the reply stays open, which keeps the
                    // client's answer unfinished and its place taken.
                    return d.held("application/json", " ", {}, 202);
                };
                d.modelCalls(
                    QStringLiteral("station_report"), QStringLiteral(R"({"station":"ALICE-STATION"})"));
                d.ask(QStringLiteral("ALICE-PROMPT: the station's report"));
            },
            [](const Desk &d) { return answersTaken(d) >= PalvaneAIMCPClient::kMaxAnswersAtOnce; },
            &turnEnded, &nothingMore },
        { "a script run", { QStringLiteral("tools/js_engine_service.cpp") },
            [](Desk &d) {
                d.web.route("GET", "/script/*", FakeReply::text("ALICE-SCRIPT-RESULT"));
                // The script first sleeps 1.5 seconds, so the sign-out comes while it waits on its
                // own timer and not on a server. A script that lived on would then fetch an
                // address with the marker in it, and the request would be recorded.
                const QString code = QStringLiteral(
                    "async function main() { await new Promise((done) => setTimeout(done, 1500)); "
                    "const answer = await fetch('%1/script/ALICE-SCRIPT-DATA'); return await answer.text(); "
                    "}")
                                         .arg(d.web.baseUrl());
                Json arguments = Json::object();
                arguments["code"] = code.toStdString();
                d.modelCalls(QStringLiteral("execute_js_code"), JsonUtil::dumpString(arguments));
                d.ask(QStringLiteral("ALICE-PROMPT: work it out"));
            },
            [](const Desk &) {
                // The script's request comes too late to show that it is running, so the logged
                // start of the tool call is the sign.
                for (const LogRecord &record : appLogger().history()) {
                    if (record.message.contains(QLatin1String("Calling tool execute_js_code")))
                        return true;
                }
                return false;
            },
            &turnEnded, &nothingMore },
        { "a chunked download", { QStringLiteral("chat/chunked_downloads.cpp") },
            [](Desk &d) {
                // The program makes up the card ids, so they are collected here for the later look
                // at their progress. The signal repeats for each card, hence the test for known
                // ids.
                QObject::connect(&d.app->chatService(), &ChatService::downloadProgressChanged,
                    &d.app->chatService(), [&d](const QString &id) {
                        if (!d.downloadCards.contains(id))
                            d.downloadCards << id;
                    });
                // The first chunk comes at once, the second waits.
                d.cloud.mcpOverride = [&d](const RecordedRequest &r) -> std::optional<FakeReply> {
                    if (calledTool(r) != QLatin1String("download_file"))
                        return std::nullopt;
                    const Json arguments
                        = JsonUtil::parse(r.body)["params"].value("arguments", Json::object());
                    // A call without an index counts as one for chunk 0.
                    const qint64 index = arguments.value("chunk_index", 0);
                    const QByteArray whole = toolResult(rpcId(r), downloadChunk(index));
                    // Chunk 0 is answered whole, which makes the program ask for chunk 1, and that
                    // one is held. Chunk 2 would be answered at once, so a download that went on
                    // would run to its end and save the file.
                    if (index != 1)
                        return FakeReply::json(whole);
                    return d.held("application/json", whole.left(10), whole.mid(10));
                };
                d.modelCalls(QStringLiteral("download_file"),
                    QStringLiteral(R"({"file_path":"/reports/ALICE-station.csv"})"));
                d.ask(QStringLiteral("ALICE-PROMPT: download the report"));
            },
            [](const Desk &d) { return toolCalled(d, "download_file", 2); }, &turnEnded,
            [](Desk &d) {
                QStringList kept;
                for (const QString &id : std::as_const(d.downloadCards)) {
                    if (d.app->chatService().getDownloadProgress(id))
                        kept << QStringLiteral("the progress of download card %1").arg(id);
                }
                return kept;
            } },
        { "a workflow poll",
            { QStringLiteral("workflows/run_monitor.cpp"), QStringLiteral("workflows/builder_run.cpp"),
                QStringLiteral("workflows/orvix_service.cpp") },
            [](Desk &d) {
                d.runningTask = d.tasks.addTask(TaskServerFake::task(QStringLiteral("ALICE-WORKFLOW"), 12));
                // A running task gives the monitor and the builder a reason to keep polling.
                d.tasks.setTaskFields(d.runningTask, Json { { "status", "running" } });
                const QByteArray logs = R"({"task_id":)" + QByteArray::number(d.runningTask)
                    + R"(,"status":"running","live_logs":["ALICE-RUN-LOG: pressure 1013 hPa"]})";
                d.tasks.scriptNext("GET", "/tasks/" + QByteArray::number(d.runningTask) + "/execution-logs",
                    d.held("application/json", logs.left(12), logs.mid(12)));
                OrvixService &orvix = d.app->orvixService();
                d.monitor = std::make_unique<RunMonitor>(&orvix, d.runningTask);
                // At 10 ms a poller that survived the sign-out would ask again many times within a
                // single 200 ms round of quiet().
                d.monitor->setInterval(std::chrono::milliseconds(10));
                d.monitor->start();
                d.builder = std::make_unique<BuilderRun>(orvix, d.runningTask);
                d.builder->setPollInterval(std::chrono::milliseconds(10));
                d.builder->startPolling();
            },
            [](const Desk &d) {
                return d.tasks.apiRequests().contains(
                    QStringLiteral("GET /tasks/%1/execution-logs").arg(d.runningTask));
            },
            [](const Desk &d) { return !d.monitor->isRequestPending() && !d.builder->isPollPending(); },
            [](Desk &d) {
                QStringList kept;
                for (const RunLog::LogLine &line : d.monitor->lines())
                    kept << QStringLiteral("the run's line ") + line.text;
                if (d.monitor->isPollArmed() || d.builder->isPolling())
                    kept << QStringLiteral("the run is still polled");
                // Any request to the task server counts here, marker or not, since a poll's path
                // holds only the task's number.
                for (const HttpRequest &r : std::as_const(d.sentAfterSignOut)) {
                    if (r.url.toString().startsWith(d.tasks.serverUrl()))
                        kept << QStringLiteral("a poll after the sign-out: ") + r.url.path();
                }
                return kept;
            } },
        { "a picture load", { QStringLiteral("richtext/image_loader.cpp") },
            [](Desk &d) {
                const QByteArray png = filledPng(QSize(4, 4), Qt::blue);
                // The first eight bytes of a PNG are its signature, so the image can't be decoded
                // before the rest arrives.
                d.web.route("GET", "/pictures/*", d.held("image/png", png.left(8), png.mid(8)));
                ImageLoader::Limits loopback; // the picture server is on loopback
                loopback.addressCheck = {};
                d.pictures = std::make_unique<ImageLoader>(loopback);
                d.picture = QUrl(d.web.baseUrl() + QStringLiteral("/pictures/ALICE-station.png"));
                // The result is ignored: the call is made to start the load.
                d.pictures->image(d.picture);
            },
            [](const Desk &d) { return !d.web.requests().isEmpty(); }, [](const Desk &) { return true; },
            [](Desk &d) {
                // This row's ended function is simply true, so it is quiet() that gives the
                // released bytes time to arrive. Neither a picture nor a reason for a failure may
                // be left, as both would tell of Alice's address.
                QStringList kept;
                if (d.pictures->image(d.picture))
                    kept << QStringLiteral("the picture ") + d.picture.toString();
                if (!d.pictures->failureReason(d.picture).isEmpty())
                    kept << QStringLiteral("why the picture failed: ") + d.pictures->failureReason(d.picture);
                return kept;
            } },
        { "a thumbnail", { QStringLiteral("preview/html_thumbnailer.cpp") },
            [](Desk &d) {
                // The page's picture stands on a public server here; it comes
                // only once released. A second page waits behind the first.
                PublicAddress::setPublicForTesting({ QHostAddress(QHostAddress::LocalHost) });
                const QByteArray png = filledPng(QSize(4, 4), Qt::blue);
                d.web.route("GET", "/pages/*", d.held("image/png", png.left(8), png.mid(8)));
                d.thumbnails = std::make_unique<HtmlThumbnailer>();
                // The thumbnailer is also the context object, so the connection ends with it.
                QObject::connect(d.thumbnails.get(), &HtmlThumbnailer::generationStarted, d.thumbnails.get(),
                    [&d](const QString &key) { d.thumbnailsStarted << key; });
                const QString page
                    = QStringLiteral("<h1>ALICE-REPORT</h1><img src=\"%1/pages/ALICE-%2.png\">");
                // The first page can't finish while its picture is held, so the second stays
                // queued behind it. At the sign-out there is thus one page loading and one
                // waiting.
                d.thumbnails->request(QStringLiteral("ALICE-1"), page.arg(d.web.baseUrl()).arg(1));
                d.thumbnails->request(QStringLiteral("ALICE-2"), page.arg(d.web.baseUrl()).arg(2));
            },
            [](const Desk &d) { return !d.web.requests().isEmpty(); },
            [](const Desk &d) { return !d.thumbnails->hasWebView(); },
            [](Desk &d) {
                QStringList kept;
                for (const QString &key : { QStringLiteral("ALICE-1"), QStringLiteral("ALICE-2") }) {
                    if (d.thumbnails->thumbnail(key))
                        kept << QStringLiteral("the thumbnail ") + key;
                }
                // A missing thumbnail alone would not show this: the queued page could have been
                // started and then failed.
                if (d.thumbnailsStarted.contains(QStringLiteral("ALICE-2")))
                    kept << QStringLiteral("a queued page of hers was loaded after she left");
                return kept;
            } },
        { "the price refresh", {},
            [](Desk &d) {
                const QByteArray catalogue = JsonUtil::dump(ProviderFake::sampleCatalogue());
                // Queued on the model server, which also serves the price catalogue.
                d.provider.server().enqueue(
                    d.held("application/json", catalogue.left(10), catalogue.mid(10)));
                // Wraps the refresh in a coroutine that track() can follow. The lambda object is
                // gone at the end of this statement while the coroutine may still be suspended;
                // that works because it captures nothing.
                d.workDone
                    = Desk::track([]() -> QCoro::Task<> { co_await LivePricingService::forceRefresh(); }());
            },
            [](const Desk &d) { return !d.provider.requestsTo("/api/v1/models").isEmpty(); }, &turnEnded,
            [](Desk &) {
                QStringList kept;
                if (LivePricingService::isFetching())
                    kept << QStringLiteral("a price refresh still under way");
                return kept;
            } },
    };
    return all;
}

// The parts of src/ that stop work of their own at a sign-out.
QStringList partsThatStopWork()
{
    // Searches the text of the sources, so a mention in a comment counts as well. The paths are
    // made relative to the source directory, as in "chat/chat_service.cpp", because stoppedIn is
    // written that way.
    QStringList parts;
    const QDir src(QStringLiteral(DOVRELAI_SOURCE_DIR));
    QDirIterator it(src.path(), { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("AccountGeneration::ending"))
            parts << src.relativeFilePath(file.fileName());
    }
    parts.sort();
    return parts;
}

// Searches the whole history, including what was logged before the sign-out, so it finds both old
// lines that were kept and new ones written later.
QStringList aliceInTrace()
{
    QStringList lines;
    for (const LogRecord &record : appLogger().history()) {
        if (record.message.contains(QLatin1String("ALICE")))
            lines << record.message.left(200);
    }
    return lines;
}

} // namespace

// Lets the pointer be a column of test data. The macro must stand in the global namespace, outside
// the unnamed one.
Q_DECLARE_METATYPE(const Work *)

class TestAppSignOut : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyPartThatStopsWorkHasARow();
    void signingOutEndsTheWork_data();
    void signingOutEndsTheWork();
    void cleanup();

private:
    // A member and not a local of the test: a failed check returns from the test function at once,
    // and cleanup() still has to reach the desk.
    std::unique_ptr<Desk> m_desk;
};

void TestAppSignOut::everyPartThatStopsWorkHasARow()
{
    const QStringList parts = partsThatStopWork();
    // Without this a wrong source directory would find no parts, and the search for unnamed ones
    // would pass without having looked at anything.
    QVERIFY(!parts.isEmpty());
    QSet<QString> named;
    for (const Work &work : kinds()) {
        for (const QString &part : work.stoppedIn)
            named << part;
    }
    QStringList unnamed;
    for (const QString &part : parts) {
        if (!named.contains(part))
            unnamed << part;
    }
    QVERIFY2(
        unnamed.isEmpty(), qPrintable(QStringLiteral("no row runs: ") + unnamed.join(QStringLiteral(", "))));
    // The opposite direction: a row may not name a file that has stopped mentioning the sign-out
    // signal or was renamed.
    QStringList stale;
    for (const QString &part : std::as_const(named)) {
        if (!parts.contains(part))
            stale << part;
    }
    QVERIFY2(
        stale.isEmpty(), qPrintable(QStringLiteral("stops nothing: ") + stale.join(QStringLiteral(", "))));
}

void TestAppSignOut::signingOutEndsTheWork_data()
{
    QTest::addColumn<const Work *>("work");
    for (const Work &work : kinds())
        QTest::addRow("%s", work.name) << &work;
}

void TestAppSignOut::signingOutEndsTheWork()
{
    QFETCH(const Work *, work);
    m_desk = std::make_unique<Desk>();
    Desk &d = *m_desk;
    QVERIFY(d.setUp());

    work->start(d);
    // Retries for up to five seconds while the event loop runs, which the work needs to get to its
    // server.
    QTRY_VERIFY(work->underWay(d));
    QVERIFY(d.signOut());
    QVERIFY(d.signIn(kBob, QStringLiteral("bobs-secret")));
    // Only now does the server go on: whatever the work would still do
    // would happen while Bob is signed in.
    d.release();
    QTRY_VERIFY(work->ended(d));
    d.quiet();

    const QStringList traced = aliceInTrace();
    QVERIFY2(
        traced.isEmpty(), qPrintable(QStringLiteral("in Bob's trace:\n") + traced.join(QLatin1Char('\n'))));
    // Collected before keptOfAlice() runs: the picture row calls image() there again, the same
    // call that starts a load, and a request from that must not count against the program.
    const QStringList sent = d.requestsWithAlice();
    QVERIFY2(sent.isEmpty(),
        qPrintable(QStringLiteral("sent after the sign-out:\n") + sent.join(QLatin1Char('\n'))));
    QStringList kept = work->keptOfAlice(d);
    for (const ChatMessage &message : d.app->chatService().messages()) {
        if (message.content.contains(QLatin1String("ALICE")))
            kept << QStringLiteral("the chat's message ") + message.content.left(120);
    }
    QVERIFY2(kept.isEmpty(), qPrintable(QStringLiteral("kept of Alice:\n") + kept.join(QLatin1Char('\n'))));
    const QStringList files = QDir(d.downloads.path()).entryList(QDir::Files);
    QVERIFY2(files.isEmpty(), qPrintable(QStringLiteral("on the disk: ") + files.join(QStringLiteral(", "))));
}

// Runs after each test function and each data row, also after a failed one. The first test makes
// no desk, hence the null check.
void TestAppSignOut::cleanup()
{
    if (m_desk)
        m_desk->tearDown();
    m_desk.reset();
}

// Makes a full application object, as the thumbnail row works with a web view.
QTEST_MAIN(TestAppSignOut)
#include "tst_app_signout.moc"
