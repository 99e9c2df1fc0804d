/*
 * Drives the MCP client over HTTP against a scripted server in the same process and checks both
 * what it sends and what it makes of the replies. One fake server and one login object serve the
 * tests in turn; init() puts them back to their defaults, so a test starts with an empty request
 * log and no group id. Many tests connect first, which uses up the ids init-0, tools-1 and
 * resources-2, then queue or route a special reply for the next call, which is therefore call-3.
 * Afterwards they read the recorded requests to check ids, session header, bearer token and order.
 */
#include "common/nothing_happens.h"
#include "tools/palvaneai_mcp_client.h"
#include "records/mcp_models.h"
#include "core/palvaneai_config.h"
#include "fakes/scripted_http_server.h"
#include "mcp_test_util.h"
#include "core/json.h"
#include "core/run_aside.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

// Stands in for the login provider: the client only reads its group id.
class FakeLogin : public QObject
{
public:
    // Empty stands for a user without a group id. Tests write it directly, also while a client is
    // connected, to see the client pick up the change.
    std::optional<int> id;
    std::optional<int> grpId() const { return id; }
};

// A scripted MCP server: answers by JSON-RPC method, as JSON bodies or as
// event streams, and hands out a new session id on every initialize.
class FakeMCP
{
public:
    // When false, initialize is answered without an Mcp-Session-Id header, so the client has no
    // session id to send along or to close.
    bool stateful = true;
    // Chooses the framing in reply(): one event-stream message when true, a plain JSON body when
    // false. The JSON inside is the same either way.
    bool eventStream = false;
    // Raised before it is used, so the first session after a reset is sess-1 and the next one
    // sess-2. Tests rely on these names to tell an old session from its successor.
    int sessionsIssued = 0;
    // This and resources are sent as they stand as the results of the two list methods; a test may
    // change them before the client connects.
    Json tools;
    Json resources;

    FakeMCP()
    {
        // endpoint() takes its URL from the server, so the server must be listening before a
        // client is built on it. It is done here and not in reset(), which may run many times on
        // one object.
        http.listen();
        reset();
    }

    // As new, on the same port: one server serves every test in turn.
    void reset()
    {
        // A test may leave replies that are held open or were never given. Their connections are
        // cut first, before the routes and the log are cleared, so that nothing of the last test
        // runs on into the next.
        http.dropConnections();
        http.clearRoutes();
        http.clearRequests();
        stateful = true;
        eventStream = false;
        sessionsIssued = 0;
        // One tool has a full schema and the other only a name, so a connect also shows what the
        // client makes of a missing inputSchema: an empty object.
        tools = Json::parse(R"([{"name":"search","description":"Finds things",
            "inputSchema":{"type":"object","properties":{"q":{"type":"string"}}}},{"name":"plain"}])");
        resources = Json::parse(R"([{"uri":"doc://a","name":"A","mimeType":"text/plain"}])");
        // The handler keeps this, so it is good only while this object lives. Tests put their own
        // handler on the same method and path and pass on to answer() whatever they do not want to
        // change.
        http.route("POST", "/mcp", [this](const RecordedRequest &r) { return answer(r); });
        http.route("DELETE", "/mcp", FakeReply::text({}, 200, {}));
    }

    QString endpoint() const { return http.url(QStringLiteral("/mcp")).toString(); }

    FakeReply reply(const Json &id, const Json &result) const
    {
        // The id goes back just as it came, since the client matches a reply to its request by it:
        // a request tools-1 must get a reply tools-1, or the client refuses it as the answer to
        // another request.
        const QByteArray text
            = JsonUtil::dump(Json { { "jsonrpc", "2.0" }, { "id", id }, { "result", result } });
        if (eventStream)
            return FakeReply::sse({ "event: message\ndata: " + text + "\n\n" });
        return FakeReply::json(text);
    }

    // Chooses the reply by the JSON-RPC method alone. Session header, token and order of calls are
    // not enforced here, so a client that sends a wrong one still gets its answer and the test
    // finds the mistake in the recorded requests.
    FakeReply answer(const RecordedRequest &r)
    {
        const Json body = JsonUtil::parse(r.body);
        const std::string method = body.value("method", "");
        // A notification has no id and gets null from the default. That does no harm, since the
        // branch for the notification below never uses it.
        const Json id = body.value("id", Json());
        if (method == "initialize") {
            FakeReply rep
                = reply(id, Json { { "protocolVersion", "2024-11-05" }, { "capabilities", Json::object() } });
            if (stateful)
                rep.withHeader("Mcp-Session-Id", "sess-" + QByteArray::number(++sessionsIssued));
            return rep;
        }
        // A notification gets a bare 202 with an empty body: it has no id, so there is no request
        // a JSON-RPC result could belong to.
        if (method == "notifications/initialized")
            return FakeReply::text({}, 202, {});
        if (method == "tools/list")
            return reply(id, Json { { "tools", tools } });
        if (method == "resources/list")
            return reply(id, Json { { "resources", resources } });
        if (method == "tools/call") {
            // body is const, so looking up a key does not create it: params and arguments must
            // both be in the request for this branch to work.
            const Json args = body["params"]["arguments"];
            // The call echoes its arguments as text, so a test can read from the result what
            // reached the server. With group id 42, a call with q set to "again" comes back as
            // {"q":"again","grpId":42}.
            return reply(id, Json { { "content", { { { "type", "text" }, { "text", args.dump() } } } } });
        }
        return FakeReply::json(
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found"}})");
    }

    // Requests with a JSON-RPC id, in order (notifications left out).
    QList<RecordedRequest> calls() const
    {
        // Selects by the presence of an id, not of a method. The client's answers to requests of
        // the server carry an id as well, so they would be listed here too if a test let the
        // server ask something.
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : http.requests()) {
            if (r.method == "POST" && JsonUtil::parse(r.body).contains("id"))
                out.append(r);
        }
        return out;
    }
    QList<RecordedRequest> notifications() const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : http.requests()) {
            const Json body = JsonUtil::parse(r.body);
            if (r.method == "POST" && !body.contains("id"))
                out.append(r);
        }
        return out;
    }
    static Json bodyOf(const RecordedRequest &r) { return JsonUtil::parse(r.body); }
    // Only for messages whose id is a string, as the client's own are (init-0, call-3). Reading a
    // numeric id as a std::string throws.
    static QString idOf(const RecordedRequest &r)
    {
        return JsonUtil::toQt(bodyOf(r)["id"].get<std::string>());
    }

    // Public because tests queue single replies, replace routes and read the log on it directly.
    // It is the last member and so the first one destroyed: its handlers, which point back to this
    // object, go before the data that answer() reads.
    ScriptedHttpServer http;
};

} // namespace

// QTest runs the private slots on a single object, so the members below outlive each test and
// init() has to bring them back to their defaults. A slot whose name ends in _data fills the table
// for the test of the same name, which then runs once for each row.
class TestPalvaneAIMCPClient : public QObject
{
    Q_OBJECT

private:
    // Every test's server and login, as new for each test (no group id
    // unless the test gives one).
    FakeMCP fake;
    // Clients get its address, not a copy, so a new id set here reaches a client that is already
    // connected.
    FakeLogin login;

    // A connected client against server (the test's own unless given), with
    // login's group id.
    std::unique_ptr<PalvaneAIMCPClient> connected(std::optional<QString> token = QStringLiteral("tok"))
    {
        return connectedTo(fake, std::move(token));
    }
    std::unique_ptr<PalvaneAIMCPClient> connectedTo(
        FakeMCP &server, std::optional<QString> token = QStringLiteral("tok"))
    {
        auto client = std::make_unique<PalvaneAIMCPClient>(server.endpoint());
        client->setAuthProvider(&login);
        const auto out = await(client->connect(token));
        // A failed connect only warns, and the client is returned all the same. The calling test
        // then fails at its own next check, with the reason already in the output. No group id is
        // needed to get this far; only tool calls ask for it.
        if (!out.ok())
            qWarning() << "connect failed:" << out.error;
        return client;
    }

    // A tool call whose stream first carries the server's own requests
    // (events); once `expected` answers to them have come back, the stream
    // goes on with `after` (the call's result). The answers the client sent,
    // or none when the call did not end with its result, "done".
    std::optional<QList<Json>> answersDuringACall(
        const QList<QByteArray> &events, int expected, const QList<QByteArray> &after)
    {
        // Without a group id the client refuses the tool call before sending anything, and the
        // stream under test would never start.
        login.id = 42;
        // The connect uses the ids 0 to 2, so the tool call below is call-3. The result that
        // callers pass in `after` must carry this id, or the call does not end with it.
        auto client = connected();
        client->setTimeouts(std::chrono::seconds(20), std::chrono::seconds(30));
        // Shared between this function and the reply the server is sending: the stream is held
        // open after its first events, and chunks put into the mailbox later go out on it. This is
        // how the result can be made to wait for the client's answers.
        auto mailbox = std::make_shared<QList<QByteArray>>();
        FakeReply call = FakeReply::sse(events);
        call.holdAfterChunks = true;
        call.mailbox = mailbox;
        QList<Json> answers;
        // Set only after the connect, which needs the normal answers. From here on a POST that is
        // not the tool call is taken for an answer of the client and recorded; it gets a 202, as a
        // notification does.
        fake.http.route("POST", "/mcp", [&](const RecordedRequest &r) {
            const Json body = FakeMCP::bodyOf(r);
            if (JsonUtil::string(body, "method") == QLatin1String("tools/call"))
                return call;
            answers << body;
            // Equality rather than "at least" puts the result on the stream once. With expected 3,
            // the third answer releases it; a fourth would still be recorded, and the caller would
            // see it in the list, but it would not release the result again.
            if (answers.size() == expected)
                *mailbox << after;
            return FakeReply::text({}, 202, {});
        });
        const auto out = await(client->callTool(QStringLiteral("search"), Json::object()));
        // No value is kept apart from an empty list: the first means the call failed or ended with
        // another text, the second that it succeeded without the client answering anything.
        if (!out.ok() || firstText(*out.value) != QLatin1String("done")) {
            qWarning() << "the call did not end with its result:" << out.error;
            return std::nullopt;
        }
        return answers;
    }

private Q_SLOTS:
    void init()
    {
        fake.reset();
        login.id.reset();
    }

    void connectSpeaksTheWireFormat()
    {
        PalvaneAIMCPClient client(fake.endpoint());
        QSignalSpy changed(&client, &MCPProvider::changed);
        QVERIFY(await(client.connect(QStringLiteral("tok-1"))).ok());
        QVERIFY(client.isConnected());
        // One signal for the whole connect, although tools and resources arrive in two separate
        // replies. A listener therefore never hears of a half-loaded state.
        QCOMPARE(changed.count(), 1);

        const auto calls = fake.calls();
        QCOMPARE(calls.size(), 3);
        QStringList ids;
        for (const auto &r : calls)
            ids << FakeMCP::idOf(r);
        // The word names the kind of request and the number comes from a counter common to the
        // kinds. The start confirmation is a notification and uses up no number, so tools/list
        // follows init-0 with 1.
        QCOMPARE(ids, (QStringList { "init-0", "tools-1", "resources-2" }));

        const Json init = FakeMCP::bodyOf(calls[0]);
        // Compared as text, so the order of the keys counts here and not only their values. A
        // change of order in how the client builds the request fails this check.
        QCOMPARE(JsonUtil::dumpString(init),
            QStringLiteral(R"({"jsonrpc":"2.0","id":"init-0","method":"initialize","params":)"
                           R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true},)"
                           R"("resources":{"subscribe":true,"listChanged":true}},"clientInfo":)"
                           R"({"name":"PalvaneAI Desktop Client","version":"1.0.0"}}})"));
        QCOMPARE(JsonUtil::dumpString(FakeMCP::bodyOf(calls[1])),
            QStringLiteral(R"({"jsonrpc":"2.0","id":"tools-1","method":"tools/list","params":{}})"));
        // This walks the whole log and not only the requests with ids, so the start confirmation
        // must carry the same headers as well.
        for (const auto &r : fake.http.requests()) {
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.path, QByteArray("/mcp"));
            QCOMPARE(r.header("content-type"), QByteArray("application/json"));
            QCOMPARE(r.header("accept"), QByteArray("application/json, text/event-stream"));
            QCOMPARE(r.header("authorization"), QByteArray("Bearer tok-1"));
        }
        // The start request opens the session; everything after it carries the id.
        QVERIFY(!calls[0].hasHeader("mcp-session-id"));
        QCOMPARE(calls[1].header("mcp-session-id"), QByteArray("sess-1"));
        QCOMPARE(calls[2].header("mcp-session-id"), QByteArray("sess-1"));

        // The start is confirmed before the tool list is asked for.
        const auto notes = fake.notifications();
        QCOMPARE(notes.size(), 1);
        QCOMPARE_JSON(FakeMCP::bodyOf(notes[0]),
            Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
        QCOMPARE(notes[0].header("mcp-session-id"), QByteArray("sess-1"));
        // Position 0 in the log is initialize and position 1 must be the confirmation. calls()
        // leaves notifications out, so this order can only be seen in the full log.
        QCOMPARE(fake.http.requests().at(1).body, notes[0].body);

        const auto tools = client.availableTools();
        // Two built-in tools, one under each of two names, stand before the two the server lists:
        // 2 + 2 = 4. They are there although this client has no login provider.
        QCOMPARE(tools.size(), 4);
        QCOMPARE(tools[0].name, QStringLiteral("getgroupid"));
        QCOMPARE(tools[1].name, QStringLiteral("get_group_id"));
        QCOMPARE_JSON(
            tools[0].inputSchema, Json::parse(R"({"type":"object","properties":{},"required":[]})"));
        QCOMPARE(tools[2].name, QStringLiteral("search"));
        QCOMPARE_JSON(tools[2].inputSchema["properties"]["q"]["type"], Json("string"));
        QCOMPARE(tools[3].name, QStringLiteral("plain"));
        QCOMPARE_JSON(tools[3].inputSchema, Json::object());
        QCOMPARE(client.availableResources().size(), 1);
        QCOMPARE(client.availableResources()[0].uri, QStringLiteral("doc://a"));
        QCOMPARE(client.availableResources()[0].mimeType, std::optional<QString>("text/plain"));
    }

    void idsComeFromOneCounterAcrossReconnects()
    {
        login.id = 42;
        auto client = connected();
        QVERIFY(await(client->disconnect()).ok());
        QVERIFY(!client->isConnected());
        QVERIFY(client->availableTools().isEmpty());
        QVERIFY(!client->sessionId());
        QVERIFY(await(client->connect(QStringLiteral("tok"))).ok());
        QVERIFY(await(client->callTool("search", Json { { "q", "x" } })).ok());
        QStringList ids;
        for (const auto &r : fake.calls())
            ids << FakeMCP::idOf(r);
        // A connect takes three numbers: 0 to 2 for the first, 3 to 5 for the second, and the call
        // gets 6. Starting again at 0 after a disconnect would let a late reply from the old
        // connection match a new request.
        QCOMPARE(ids,
            (QStringList {
                "init-0", "tools-1", "resources-2", "init-3", "tools-4", "resources-5", "call-6" }));
        // After disconnect the new start goes without the old session.
        QVERIFY(!fake.calls()[3].hasHeader("mcp-session-id"));
        // calls() leaves out the DELETE and the notifications, so in this test the position in the
        // list equals the number in the id: entry 3 is init-3 and entry 6 is call-6.
        QCOMPARE(fake.calls()[6].header("mcp-session-id"), QByteArray("sess-2"));
    }

    // The server's session ends with the connection, with the login that
    // opened it; a client that never got a session sends nothing.
    void disconnectClosesTheSession()
    {
        auto client = connected();
        QVERIFY(await(client->disconnect()).ok());
        // requestsTo() selects by path alone, so the POSTs of the connect are in this list too and
        // the loop below picks out the DELETE.
        const QList<RecordedRequest> deletes = fake.http.requestsTo("/mcp");
        QList<RecordedRequest> closing;
        for (const RecordedRequest &r : deletes) {
            if (r.method == "DELETE")
                closing << r;
        }
        QCOMPARE(closing.size(), 1);
        QCOMPARE(closing[0].header("mcp-session-id"), QByteArray("sess-1"));
        QCOMPARE(closing[0].header("authorization"), QByteArray("Bearer tok"));

        FakeMCP stateless;
        // Set after construction, because the constructor's reset() turns stateful on, and before
        // the connect, because the session id is handed out in the reply to initialize.
        stateless.stateful = false;
        auto other = connectedTo(stateless);
        QVERIFY(await(other->disconnect()).ok());
        for (const RecordedRequest &r : stateless.http.requests())
            QCOMPARE(r.method, QByteArray("POST"));
    }

    void connectWhileConnectedStartsANewSession()
    {
        // Servers refuse an initialize inside an initialised session, so a
        // reconnect must not send the old id with its start request.
        auto client = connected();
        QCOMPARE(client->sessionId(), std::optional<QString>("sess-1"));
        QVERIFY(await(client->connect()).ok());
        const auto calls = fake.calls();
        // Entry 3 is the second initialize: the first connect made three requests with ids, and
        // the DELETE in between is not listed by calls().
        QCOMPARE(FakeMCP::idOf(calls[3]), QStringLiteral("init-3"));
        QVERIFY(!calls[3].hasHeader("mcp-session-id"));
        QCOMPARE(calls[4].header("mcp-session-id"), QByteArray("sess-2"));
        QCOMPARE(client->sessionId(), std::optional<QString>("sess-2"));

        // The old session is closed before the new one is opened: one stays open.
        const QList<RecordedRequest> all = fake.http.requestsTo("/mcp");
        const auto isDelete = [](const RecordedRequest &r) { return r.method == "DELETE"; };
        QCOMPARE(std::count_if(all.cbegin(), all.cend(), isDelete), 1);
        // The count of 1 checked just above guarantees that the search finds an entry, so the
        // iterator may be dereferenced.
        const auto closing = std::find_if(all.cbegin(), all.cend(), isDelete);
        QCOMPARE(closing->header("mcp-session-id"), QByteArray("sess-1"));
        QCOMPARE(closing->header("authorization"), QByteArray("Bearer tok"));
        QVERIFY(!(closing + 1)->hasHeader("mcp-session-id")); // then the new start
    }

    // A connect that fails after its start closes the session it opened.
    void failedConnectClosesItsSession()
    {
        auto client = std::make_unique<PalvaneAIMCPClient>(fake.endpoint());
        client->setAuthProvider(&login);
        // initialize still gets its normal answer, so sess-1 is open by the time the tool list
        // fails. Only the failure and the closing are checked, not the text of the error.
        fake.http.route("POST", "/mcp", [this](const RecordedRequest &r) {
            if (JsonUtil::parse(r.body).value("method", "") == "tools/list")
                return FakeReply::json(
                    R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"down"}})");
            return fake.answer(r);
        });
        // Built by hand above and connected here, since connected() would only warn about the
        // failure and not hand it to the test.
        QVERIFY(!await(client->connect(QStringLiteral("tok"))).ok());
        QVERIFY(!client->sessionId());
        QList<QByteArray> closed;
        for (const RecordedRequest &r : fake.http.requestsTo("/mcp")) {
            if (r.method == "DELETE")
                closed << r.header("mcp-session-id");
        }
        QCOMPARE(closed, (QList<QByteArray> { "sess-1" }));
    }

    void disconnectDuringAConnectWins()
    {
        // A logout while a connect still waits for the server: the connect
        // must not end connected with the session of the login that is gone.
        auto client = std::make_unique<PalvaneAIMCPClient>(fake.endpoint());
        client->setAuthProvider(&login);
        fake.http.route("POST", "/mcp", [this](const RecordedRequest &r) {
            // The normal answer is made at once and only its sending is put off. The 300 ms keep
            // the connect waiting for its tool list, with the resources request still to come,
            // while the test disconnects.
            FakeReply reply = fake.answer(r);
            if (JsonUtil::parse(r.body).value("method", "") == "tools/list")
                reply.delayMs = 300;
            return reply;
        });
        // Held by a shared pointer because the callback keeps its own reference: it may still run
        // after a failed check has left this function.
        auto out = std::make_shared<Outcome<void>>();
        catching(client->connect(QStringLiteral("tok"))).then([out](Outcome<void> o) { *out = o; });
        // The two requests are initialize and tools/list. Once both have arrived, the session is
        // open and the connect is waiting for the delayed reply, which is the moment the
        // disconnect has to hit.
        QTRY_VERIFY(fake.calls().size() >= 2);
        {
            const SentRequests sent;
            QVERIFY(await(client->disconnect()).ok());
            QTRY_VERIFY_WITH_TIMEOUT(out->finished, 5000);
            QVERIFY(!out->error.isEmpty());
            QVERIFY(!client->isConnected());
            QVERIFY(!client->sessionId());
            // No resources request after the disconnect.
            runQueued();
            // Only POSTs are counted, because the disconnect itself may send a DELETE to the same
            // path. runQueued() comes first so that a follow-up still waiting in the event queue
            // would show up here.
            QCOMPARE(sent.count(QStringLiteral("POST"), QStringLiteral("/mcp")), 0);
        }
        // The same seen from the server: still only initialize and tools/list. This has to come
        // before the second connect below, which adds three more.
        QCOMPARE(fake.calls().size(), 2);
        // A later connect works as before.
        QVERIFY(await(client->connect(QStringLiteral("tok2"))).ok());
        QVERIFY(client->isConnected());
    }

    void bearerToken_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("lastAuthorization");
        // "c:<tok>" connect with a token, "c" connect without one, "d" disconnect.
        QTest::addRow("given") << QStringList { "c:abc" } << QByteArray("Bearer abc");
        // An empty value means that the header must be missing altogether, not that it is sent
        // empty; the test checks both its presence and its text.
        QTest::addRow("never given") << QStringList { "c" } << QByteArray();
        QTest::addRow("kept by a connect without token")
            << QStringList { "c:abc", "c" } << QByteArray("Bearer abc");
        QTest::addRow("replaced by a new token")
            << QStringList { "c:abc", "c:def" } << QByteArray("Bearer def");
        QTest::addRow("dropped by disconnect") << QStringList { "c:abc", "d", "c" } << QByteArray();
    }
    void bearerToken()
    {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, lastAuthorization);
        login.id = 1;
        PalvaneAIMCPClient client(fake.endpoint());
        client.setAuthProvider(&login);
        qsizetype lastConnectAt = 0;
        for (const QString &step : steps) {
            // Noted before each step, so after the loop it is the length of the log just before
            // the last step. Each row ends with a connect, and everything from this position on
            // belongs to that connect and the call after it.
            lastConnectAt = fake.http.requests().size();
            if (step == QLatin1String("d"))
                QVERIFY(await(client.disconnect()).ok());
            else if (step == QLatin1String("c"))
                QVERIFY(await(client.connect()).ok());
            else
                QVERIFY(await(client.connect(step.mid(2))).ok());
        }
        QVERIFY(await(client.callTool("search", Json::object())).ok());
        // Every request of the last connect and the call carry the same
        // header; closing the session before it goes with the token that
        // opened that session.
        const auto requests = fake.http.requests();
        qsizetype sent = 0;
        for (qsizetype i = lastConnectAt; i < requests.size(); ++i) {
            // Connecting again closes the old session first, inside the range being checked. In
            // the rows with two connects that session was opened with abc, so its DELETE carries
            // abc even where the new token is def.
            if (requests[i].method == "DELETE") {
                QCOMPARE(requests[i].header("authorization"), QByteArray("Bearer abc"));
                continue;
            }
            ++sent;
            QCOMPARE(requests[i].hasHeader("authorization"), !lastAuthorization.isEmpty());
            QCOMPARE(requests[i].header("authorization"), lastAuthorization);
        }
        // Initialize, its confirmation, the tool list, the resource list and the tool call. The
        // fixed number keeps the loop from passing just because it found nothing to check.
        QCOMPARE(sent, 5);
    }

    void replyReaders_data()
    {
        QTest::addColumn<QByteArray>("contentType"); // "-" for none
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // the text of the result, or "!" + failure
        const QByteArray result = R"("result":{"content":[{"type":"text","text":"right"}]})";
        // The connect before the call takes the ids 0 to 2, so only a reply with call-3 belongs to
        // it. The rows with call-2 look just as well formed and must still be refused or skipped.
        const QByteArray reply = R"({"jsonrpc":"2.0","id":"call-3",)" + result + "}";
        QTest::addRow("json") << QByteArray("application/json") << reply << "right";
        QTest::addRow("json with charset")
            << QByteArray("application/json; charset=utf-8") << reply << "right";
        // A JSON reply whose text merely mentions an event line stays JSON.
        QTest::addRow("json mentioning event:")
            << QByteArray("application/json")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":"call-3","result":{"content":[{"type":"text","text":"event: x\ndata: {}"}]}})")
            << "event: x\ndata: {}";
        QTest::addRow("event stream")
            << QByteArray("text/event-stream") << "event: message\ndata: " + reply + "\n\n"
            << "right";
        QTest::addRow("crlf event stream")
            << QByteArray("text/event-stream") << "event: message\r\nid: 7\r\ndata: " + reply + "\r\n\r\n"
            << "right";
        QTest::addRow("done line first")
            << QByteArray("text/event-stream") << "data: [DONE]\n\ndata: " + reply + "\n\n"
            << "right";
        QTest::addRow("empty priming event first")
            << QByteArray("text/event-stream") << "id: 1\ndata: \n\nevent: message\ndata: " + reply + "\n\n"
            << "right";
        QTest::addRow("notification first")
            << QByteArray("text/event-stream")
            << R"(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})"
               "\n\ndata: "
                + reply + "\n\n"
            << "right";
        QTest::addRow("other request's reply first")
            << QByteArray("text/event-stream")
            << R"(data: {"jsonrpc":"2.0","id":"call-2","result":{"content":[{"type":"text","text":"wrong"}]}})"
               "\n\ndata: "
                + reply + "\n\n"
            << "right";
        QTest::addRow("undecodable line skipped")
            << QByteArray("text/event-stream") << "data: {oops\n\ndata: " + reply + "\n\n"
            << "right";
        // Skipping a bad line does not make the stream a success: when it ends without any message
        // that answers the call, the call fails with this text. The next row gets there with a
        // valid message that is only a notification.
        QTest::addRow("only undecodable data")
            << QByteArray("text/event-stream") << QByteArray("data: not json\n\n")
            << "!No valid JSON data found in SSE response";
        QTest::addRow("only a notification")
            << QByteArray("text/event-stream")
            << QByteArray(R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{}})"
                          "\n\n")
            << "!No valid JSON data found in SSE response";
        QTest::addRow("no type, stream sniffed")
            << QByteArray("-") << "event: message\ndata: " + reply + "\n\n"
            << "right";
        QTest::addRow("no type, json sniffed") << QByteArray("-") << reply << "right";
        // The body is valid JSON but an array, so it fails as a wrong shape and not as
        // undecodable; the last of the error rows below covers text that cannot be parsed at all.
        QTest::addRow("json not an object") << QByteArray("application/json") << QByteArray("[1]")
                                            << "!Invalid reply: expected a JSON object";
        // An answer to another request (an injected tool list, say) is no answer.
        QTest::addRow("json answering another request")
            << QByteArray("application/json")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":"call-2","result":{"content":[{"type":"text","text":"wrong"}]}})")
            << "!Invalid reply: it answers another request (id \"call-2\", expected \"call-3\")";
        QTest::addRow("json without an id")
            << QByteArray("application/json") << QByteArray(R"({"jsonrpc":"2.0","result":{"content":[]}})")
            << "!Invalid reply: it answers another request (id none, expected \"call-3\")";
        // An error with a null id is accepted as the answer, because a server that could not read
        // the request cannot know its id. The row before it shows that a result without an id is
        // refused.
        QTest::addRow("json error of a request the server could not read")
            << QByteArray("application/json")
            << QByteArray(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})")
            << "!Tool call failed: Parse error";
        QTest::addRow("json undecodable")
            << QByteArray("application/json") << QByteArray("{nope") << "!Invalid JSON in response body";
        // Bytes that are no UTF-8 and a lone surrogate escape in a tool's
        // text: U+FFFD in their place, the result read whole.
        const QString r(QChar::ReplacementCharacter);
        // Two stray bytes give two replacement characters, so "ri", FF FE, "ght" is read as "ri",
        // two marks, "ght". The raw string is interrupted around the bytes because escapes are not
        // read inside one.
        QTest::addRow("json with bytes that are no UTF-8")
            << QByteArray("application/json")
            << QByteArray(R"({"jsonrpc":"2.0","id":"call-3","result":{"content":[{"type":"text","text":"ri)"
                          "\xFF\xFE"
                          R"(ght"}]}})")
            << (u"ri"_qs + r + r + u"ght"_qs);
        // In a raw string the escape stays six characters, so it is the JSON reader that meets it
        // and not the C++ compiler. It gives one replacement character where the two bytes above
        // give two.
        QTest::addRow("event stream with a lone surrogate escape")
            << QByteArray("text/event-stream")
            << QByteArray(
                   R"(data: {"jsonrpc":"2.0","id":"call-3","result":{"content":[{"type":"text","text":"ri\ud800ght"}]}})"
                   "\n\n")
            << (u"ri"_qs + r + u"ght"_qs);
        QTest::addRow("carriage-return event stream")
            << QByteArray("text/event-stream") << "event: message\rdata: " + reply + "\r\r"
            << "right";
        // The text items are masked as the one text they join to, and each
        // keeps its own text: "%" may begin an encoded secret.
        QTest::addRow("two text items, the first ending in %%")
            << QByteArray("application/json")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":"call-3","result":{"content":[{"type":"text","text":"100%"},{"type":"text","text":"done"}]}})")
            << "100%";
        QTest::addRow("result without isError") << QByteArray("application/json") << reply << "right";
        // A result without content counts as a success with an empty text, not as a failure.
        QTest::addRow("result without content")
            << QByteArray("application/json") << QByteArray(R"({"jsonrpc":"2.0","id":"call-3","result":{}})")
            << "";
    }
    void replyReaders()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        login.id = 42;
        auto client = connected();
        FakeReply rep;
        rep.body = body;
        // "-" leaves the header out entirely, so the client has to tell an event stream from JSON
        // by the body itself.
        if (contentType != "-")
            rep.withHeader("Content-Type", contentType);
        // A queued reply is used for the next request only and goes before the route. It is queued
        // after the connect, or initialize would get it.
        fake.http.enqueue(rep);
        const auto out = await(client->callTool("search", Json::object()));
        QVERIFY(out.finished);
        if (expected.startsWith(QLatin1Char('!'))) {
            QCOMPARE(out.error, expected.mid(1));
        } else {
            QVERIFY2(out.ok(), qPrintable(out.error));
            // Only the first item is compared. In the row with two items this shows that they were
            // not joined: the text stays "100%" and does not become "100%done".
            QCOMPARE(firstText(*out.value), expected);
            QVERIFY(!out.value->isError);
        }
    }

    // A server may ask the client something on the stream of a call (a ping,
    // sampling, elicitation, roots) and wait for the answer before it gives
    // its own: each gets one at once (ping an empty result, what the client
    // does not offer "method not found"), and the call goes on.
    void requestsOfTheServerAreAnswered()
    {
        // The three requests go out first and call-3's result waits until three answers are in. A
        // client that answered only after its own result would wait here until the call's
        // time-out.
        const auto answered = answersDuringACall(
            { R"(data: {"jsonrpc":"2.0","id":"s-1","method":"ping"})"
              "\n\n",
                R"(data: {"jsonrpc":"2.0","id":"s-2","method":"sampling/createMessage","params":{"messages":[]}})"
                "\n\n",
                R"(data: {"jsonrpc":"2.0","id":7,"method":"roots/list"})"
                "\n\n" },
            3,
            { R"(data: {"jsonrpc":"2.0","id":"call-3","result":{"content":[{"type":"text","text":"done"}]}})"
              "\n\n",
                QByteArray() });
        QVERIFY(answered);
        const QList<Json> &answers = *answered;
        QCOMPARE(answers.size(), 3);
        QCOMPARE_JSON(
            answers[0], (Json { { "jsonrpc", "2.0" }, { "id", "s-1" }, { "result", Json::object() } }));
        QCOMPARE_JSON(answers[1]["id"], Json("s-2"));
        QCOMPARE_JSON(answers[1]["error"]["code"], Json(-32601));
        // The id must come back as the number 7 and not as the text "7", since the server finds
        // its request by the id exactly as it sent it.
        QCOMPARE_JSON(answers[2]["id"], Json(7));
        QCOMPARE_JSON(answers[2]["error"]["code"], Json(-32601));
    }

    // Requests of the server in one JSON-RPC batch are each answered as
    // single ones are; the call goes on once its answer comes.
    void requestsInABatchAreAnswered()
    {
        // Two of the three messages carry an id and are requests, so two answers are expected; the
        // one in the middle is a notification and gets none. The result of the call comes as a
        // batch too, with a single entry.
        const auto answered = answersDuringACall({ R"(data: [{"jsonrpc":"2.0","id":"s-1","method":"ping"},)"
                                                   R"({"jsonrpc":"2.0","method":"notifications/progress"},)"
                                                   R"({"jsonrpc":"2.0","id":"s-2","method":"roots/list"}])"
                                                   "\n\n" },
            2,
            { R"(data: [{"jsonrpc":"2.0","id":"call-3","result":{"content":[{"type":"text","text":"done"}]}}])"
              "\n\n" });
        QVERIFY(answered);
        const QList<Json> &answers = *answered;
        QCOMPARE(answers.size(), 2);
        QCOMPARE_JSON(answers[0]["id"], Json("s-1"));
        QCOMPARE_JSON(answers[0]["result"], Json::object());
        QCOMPARE_JSON(answers[1]["id"], Json("s-2"));
        QCOMPARE_JSON(answers[1]["error"]["code"], Json(-32601));
    }

    // A server that puts a thousand requests on a call's stream gets a few
    // answers, and the call fails at once saying why.
    void aStormOfServerRequestsEndsTheCall_data()
    {
        QTest::addColumn<bool>("batched");
        QTest::addRow("one event each") << false;
        QTest::addRow("one batch") << true;
    }
    void aStormOfServerRequestsEndsTheCall()
    {
        QFETCH(bool, batched);
        login.id = 42;
        auto client = connected();
        client->setTimeouts(std::chrono::seconds(20), std::chrono::seconds(30));
        QList<QByteArray> events;
        // The same thousand pings are built in both forms: as separate events, and as one event
        // holding an array. The limit has to hold in both, so that a batch does not count as a
        // single request.
        QByteArray batch = "data: [";
        for (int i = 0; i < 1000; ++i) {
            const QByteArray request
                = "{\"jsonrpc\":\"2.0\",\"id\":\"s-" + QByteArray::number(i) + "\",\"method\":\"ping\"}";
            events << "data: " + request + "\n\n";
            batch += (i ? "," : "") + request;
        }
        FakeReply call = FakeReply::sse(batched ? QList<QByteArray> { batch + "]\n\n" } : events);
        // The stream stays open after the last ping, so its end cannot be what finishes the call.
        // Only the client's own limit can do that before the time-out.
        call.holdAfterChunks = true;
        int answers = 0;
        fake.http.route("POST", "/mcp", [&](const RecordedRequest &r) {
            if (JsonUtil::string(FakeMCP::bodyOf(r), "method") == QLatin1String("tools/call"))
                return call;
            ++answers;
            return FakeReply::text({}, 202, {});
        });
        // Counting starts after the connect, so the total checked at the end is the one tool call
        // plus the answers allowed for it.
        const SentRequests sent;
        const auto out = await(client->callTool(QStringLiteral("search"), Json::object()));
        QVERIFY(!out.ok());
        QVERIFY2(
            out.error.contains(
                QStringLiteral("more than %1 requests").arg(PalvaneAIMCPClient::kMaxServerRequestsPerCall)),
            qPrintable(out.error));
        // A client that simply stopped answering would also fail, but only after the 20 seconds
        // set above. This check tells the two apart.
        QVERIFY2(!out.error.contains(QLatin1String("timed out")), qPrintable(out.error));
        // The answers are requests of their own and may reach the server after the call has
        // already failed, so the test waits for them. The count taken after it then makes sure
        // that no more follow.
        QTRY_COMPARE(answers, PalvaneAIMCPClient::kMaxServerRequestsPerCall);
        // The call and its answers, none beyond the limit.
        runQueued();
        QCOMPARE(sent.count(QStringLiteral("POST"), QStringLiteral("/mcp")),
            1 + PalvaneAIMCPClient::kMaxServerRequestsPerCall);
    }

    // The answer is taken once it is there; a server that keeps the stream
    // open after it does not hold the call.
    void streamHeldOpenAfterTheAnswer()
    {
        login.id = 42;
        auto client = connected();
        client->setTimeouts(std::chrono::seconds(20), std::chrono::seconds(30));
        FakeReply held = FakeReply::sse(
            { R"(data: {"jsonrpc":"2.0","id":"call-3","result":{"content":[{"type":"text","text":"done"}]}})"
              "\n\n" });
        // The stream does not end by itself, so a client that waited for its end would run into
        // the 20 second limit instead of succeeding.
        held.holdAfterChunks = true;
        fake.http.enqueue(held);
        const auto out = await(client->callTool(QStringLiteral("search"), Json::object()));
        QVERIFY2(out.ok(), qPrintable(out.error));
        QCOMPARE(firstText(*out.value), QStringLiteral("done"));
    }

    // A tool result of megabytes is read and made into its texts on workers,
    // not on the window's thread; its text arrives whole.
    void resultOfMegabytesIsReadAside()
    {
        login.id = 42;
        auto client = connected();
        // The text alone is 4096 bytes over the limit, before the JSON around it is counted, so
        // the test does not depend on which side the limit itself falls.
        const std::string text(size_t(PalvaneAIMCPClient::kReadAsideFrom) + 4096, 'x');
        const Json reply { { "jsonrpc", "2.0" }, { "id", "call-3" },
            { "result", { { "content", Json::array({ Json { { "type", "text" }, { "text", text } } }) } } } };
        fake.http.enqueue(FakeReply::json(JsonUtil::dump(reply)));
        // Only the difference from this value is used, so work started by earlier tests does not
        // count. At least two new pieces are expected: one for reading the reply and one for
        // making the texts.
        const quint64 before = asideWorksStarted();
        const auto out = await(client->callTool(QStringLiteral("search"), Json::object()));
        QVERIFY2(out.ok(), qPrintable(out.error));
        QVERIFY2(
            asideWorksStarted() - before >= 2, qPrintable(QString::number(asideWorksStarted() - before)));
        QCOMPARE(firstText(*out.value).size(), qsizetype(text.size()));
    }

    // A tool that reports its own error has still answered: the call is a success and isError is
    // passed on in the result. The outcome's error is kept for calls that got no usable result.
    void toolResultErrorFlagIsNoFailure()
    {
        login.id = 42;
        auto client = connected();
        fake.http.enqueue(FakeReply::json(
            R"({"jsonrpc":"2.0","id":"call-3","result":{"isError":true,"content":[{"type":"text","text":"a"},{"type":"image","data":"AAA=","mimeType":"image/png"}]}})"));
        const auto out = await(client->callTool("search", Json::object()));
        QVERIFY(out.ok());
        QVERIFY(out.value->isError);
        QCOMPARE(out.value->content.size(), 2);
        QCOMPARE(out.value->content[1].data, std::optional<QString>("AAA="));
        QCOMPARE(out.value->content[1].mimeType, std::optional<QString>("image/png"));
    }

    // Links and embedded resources keep their address, labels and text all
    // the way to the manager's entry, and so to the model and the screen.
    void resourceItemsReachTheEntryWhole()
    {
        login.id = 42;
        auto client = connected();
        const Json link { { "type", "resource_link" }, { "uri", "file:///srv/r.csv" }, { "name", "r.csv" },
            { "description", "Readings" }, { "mimeType", "text/csv" } };
        const Json note { { "type", "resource" },
            { "resource", { { "uri", "mem://note" }, { "mimeType", "text/plain" }, { "text", "Hello" } } } };
        const Json reply { { "jsonrpc", "2.0" }, { "id", "call-3" },
            { "result", { { "content", Json::array({ link, note }) } } } };
        fake.http.enqueue(FakeReply::json(JsonUtil::dump(reply)));
        MCPProviderClient providerClient(client.get());
        // The entry points to the adapter and the adapter to the client. They are declared in that
        // order, so they are destroyed in reverse and none outlives what it points to.
        const MCPClientDef entry(QStringLiteral("palvane"), &providerClient, QStringLiteral("Palvane"));
        const auto out = await(entry.callTool("search", Json::object()));
        QVERIFY2(out.ok(), qPrintable(out.error));
        QCOMPARE(out.value->content.size(), 2);
        const MCPContent &first = out.value->content[0];
        QCOMPARE(first.uri, std::optional<QString>("file:///srv/r.csv"));
        // A link has no text of its own, so forModel() writes one from its fields: name r.csv,
        // address in angle brackets, then the description Readings and the type text/csv in
        // parentheses.
        QCOMPARE(first.forModel().text,
            std::optional<QString>("Resource link: r.csv <file:///srv/r.csv>: Readings (text/csv)"));
        QCOMPARE(out.value->content[1].uri, std::optional<QString>("mem://note"));
        // An embedded resource keeps its text, placed on a new line below its address; its type
        // text/plain is not mentioned.
        QCOMPARE(
            out.value->content[1].forModel().text, std::optional<QString>("Resource <mem://note>\nHello"));
    }

    void jsonRpcErrors_data()
    {
        QTest::addColumn<QString>("failingMethod");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        // In the three steps of a connect the error object is quoted whole after the prefix, while
        // a failed tool call passes on only its message, "boom".
        const QString err = QStringLiteral(R"({"code":-32000,"message":"boom"})");
        QTest::addRow("initialize") << "initialize"
                                    << "-32000"
                                    << "Initialization failed: " + err;
        QTest::addRow("tools/list") << "tools/list"
                                    << "-32000"
                                    << "Failed to load tools: " + err;
        QTest::addRow("resources/list") << "resources/list"
                                        << "-32000"
                                        << "Failed to load resources: " + err;
        // Codes outside int range are no "method not found", however they wrap.
        QTest::addRow("resources/list, code beyond int")
            << "resources/list"
            << "4294934695"
            << R"(Failed to load resources: {"code":4294934695,"message":"boom"})";
        // 4294934695 in the row above is 2^32 - 32601, so cut down to 32 bits it would become
        // -32601, the code with which a server may lack resources. 1e300 does not fit an integer
        // at all and is printed back as 1e+300.
        QTest::addRow("resources/list, huge real code")
            << "resources/list"
            << "1e300"
            << R"(Failed to load resources: {"code":1e+300,"message":"boom"})";
        QTest::addRow("tools/call") << "tools/call"
                                    << "-32000"
                                    << "Tool call failed: boom";
    }
    void jsonRpcErrors()
    {
        QFETCH(QString, failingMethod);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        login.id = 42;
        fake.http.route("POST", "/mcp", [this, failingMethod, code](const RecordedRequest &r) {
            const Json body = JsonUtil::parse(r.body);
            if (body.value("method", "") != failingMethod.toStdString())
                return fake.answer(r);
            // The code is put in as text before parsing, so JSON itself decides what number it is:
            // 1e300 becomes a real and 4294934695 a large integer, neither forced through an int
            // on the way.
            Json error = JsonUtil::parse(
                QStringLiteral(R"({"jsonrpc":"2.0","error":{"code":%1,"message":"boom"}})").arg(code));
            // The request's own id makes this the answer to that request. With another id the
            // client would refuse the reply for that reason and the expected text would not
            // appear.
            error["id"] = body["id"];
            return FakeReply::json(JsonUtil::dump(error));
        });
        PalvaneAIMCPClient client(fake.endpoint());
        client.setAuthProvider(&login);
        QSignalSpy changed(&client, &MCPProvider::changed);
        const auto connectOut = await(client.connect(QStringLiteral("t")));
        // A failed tool call leaves the connection standing, so this row ends here. The checks
        // further down are for a connect that failed at one of its steps.
        if (failingMethod == QLatin1String("tools/call")) {
            QVERIFY(connectOut.ok());
            QCOMPARE(await(client.callTool("search", Json::object())).error, expected);
            QVERIFY(client.isConnected());
            return;
        }
        // A failed connect leaves nothing behind: no connection, no session id and no changed
        // signal, and a later tool call is refused with a message of the client's own.
        QCOMPARE(connectOut.error, expected);
        QVERIFY(!client.isConnected());
        QVERIFY(!client.sessionId());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(await(client.callTool("search", Json::object())).error,
            QStringLiteral("Not connected to Palvane MCP server"));
    }

    void serverWithoutResourcesStillConnects()
    {
        fake.http.route("POST", "/mcp", [this](const RecordedRequest &r) {
            const Json body = JsonUtil::parse(r.body);
            if (body.value("method", "") != "resources/list")
                return fake.answer(r);
            // The code -32601 on the resource list means that the server offers none, and the
            // connect goes through with an empty list. Another code on the same method, such as
            // -32000, makes the connect fail. The id is written out because this is the third
            // request.
            return FakeReply::json(
                R"({"jsonrpc":"2.0","id":"resources-2","error":{"code":-32601,"message":"Method not found"}})");
        });
        PalvaneAIMCPClient client(fake.endpoint());
        QVERIFY(await(client.connect()).ok());
        QVERIFY(client.isConnected());
        QVERIFY(client.availableResources().isEmpty());
        QCOMPARE(client.availableTools().size(), 4);
    }

    void httpStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stateful");
        QTest::addColumn<QString>("expected");
        // A 202 is a success in HTTP but brings no result, so for a call it is a failure like the
        // others.
        QTest::addRow("202") << 202 << true << "HTTP 202: accepted";
        QTest::addRow("401") << 401 << true << "HTTP 401: denied";
        QTest::addRow("500") << 500 << true << "HTTP 500: broken";
        // Without a session a 404 is a plain failure, not an expired session.
        QTest::addRow("404 without session") << 404 << false << "HTTP 404: gone";
    }
    void httpStatuses()
    {
        QFETCH(int, status);
        QFETCH(bool, stateful);
        QFETCH(QString, expected);
        fake.stateful = stateful;
        login.id = 42;
        auto client = connected();
        QVERIFY(client->isConnected());
        // The part of the expected text after ": " is what the server sends as its body: "HTTP
        // 401: denied" gives the body "denied". The client must put the status in front again.
        fake.http.enqueue(FakeReply::text(expected.section(QStringLiteral(": "), 1).toUtf8(), status));
        const int before = fake.http.requests().size();
        QCOMPARE(await(client->callTool("search", Json::object())).error, expected);
        // Exactly one more request: none of these statuses makes the client start a new session or
        // try again.
        QCOMPARE(fake.http.requests().size(), before + 1);
    }

    void transportFailure()
    {
        // Nothing listens on the port: the transport's failure is passed on.
        QString endpoint;
        {
            // This server exists only to be given a port. It is destroyed at the end of the block,
            // which leaves an address of the right form with nobody behind it.
            FakeMCP gone;
            endpoint = gone.endpoint();
        }
        PalvaneAIMCPClient client(endpoint);
        const auto out = await(client.connect());
        QVERIFY(out.finished);
        // The wording belongs to the transport and not to the client, so only the one word is
        // looked for, in upper or lower case.
        QVERIFY2(out.error.contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(out.error));
        QVERIFY(!client.isConnected());
    }

    void timeouts_data()
    {
        QTest::addColumn<QString>("hangingMethod");
        QTest::addColumn<int>("callTimeoutMs");
        QTest::addColumn<int>("otherTimeoutMs");
        // The short time-out is the one for the hanging method's kind.
        QTest::addRow("tool call") << "tools/call" << 150 << 20000;
        // The two limits are 150 ms and 20 s, far enough apart that taking the wrong one would
        // show as a long wait. Starting a connection and listing tools share the limit for
        // everything that is not a tool call.
        QTest::addRow("tool list") << "tools/list" << 20000 << 150;
        QTest::addRow("initialize") << "initialize" << 20000 << 150;
    }
    void timeouts()
    {
        QFETCH(QString, hangingMethod);
        QFETCH(int, callTimeoutMs);
        QFETCH(int, otherTimeoutMs);
        login.id = 42;
        fake.http.route("POST", "/mcp", [this, hangingMethod](const RecordedRequest &r) {
            if (JsonUtil::parse(r.body).value("method", "") == hangingMethod.toStdString())
                return FakeReply::never();
            return fake.answer(r);
        });
        PalvaneAIMCPClient client(fake.endpoint());
        client.setAuthProvider(&login);
        client.setTimeouts(
            std::chrono::milliseconds(callTimeoutMs), std::chrono::milliseconds(otherTimeoutMs));
        QString error;
        if (hangingMethod == QLatin1String("tools/call")) {
            QVERIFY(await(client.connect()).ok());
            error = await(client.callTool("search", Json::object())).error;
        } else {
            error = await(client.connect()).error;
        }
        QCOMPARE(error, QStringLiteral("Request timed out"));
        // The request that got no reply may still be open at the server, so it is cut here and not
        // left for the next test.
        fake.http.dropConnections();
    }

    void groupIdGoesIntoEveryCall()
    {
        login.id = 42;
        auto client = connected();
        // The caller's own group ids, 5 under grp_id and 6 under grpId, are both removed and the
        // login's 42 is put in under grpId. A caller can therefore not act for another group.
        // Everything else, nested values included, goes through unchanged.
        const auto out = await(
            client->callTool("search", Json::parse(R"({"grp_id":5,"q":"x","grpId":6,"n":{"k":[1]}})")));
        QVERIFY2(out.ok(), qPrintable(out.error));
        const Json sent = FakeMCP::bodyOf(fake.calls().last());
        QCOMPARE_JSON(sent["method"], Json("tools/call"));
        QCOMPARE_JSON(sent["params"]["name"], Json("search"));
        QCOMPARE_JSON(sent["params"]["arguments"], Json::parse(R"({"q":"x","n":{"k":[1]},"grpId":42})"));
        // Checked apart from the value, because 42 and 42.0 can compare as equal JSON numbers
        // while the server would see them written differently.
        QVERIFY(sent["params"]["arguments"]["grpId"].is_number_integer());

        // The group id is read at each call.
        login.id = 7;
        QVERIFY(await(client->callTool("search", Json::object())).ok());
        QCOMPARE_JSON(
            FakeMCP::bodyOf(fake.calls().last())["params"]["arguments"], Json::parse(R"({"grpId":7})"));
    }

    void withoutGroupId()
    {
        auto client = connected();
        const int before = fake.http.requests().size();
        // This is refused before anything is sent, as the request count at the end of the test
        // confirms.
        QCOMPARE(await(client->callTool("search", Json::object())).error,
            QStringLiteral("Cannot call tool search: grpId not available from authentication"));
        // The built-in tool treats the same lack differently: the call succeeds and the result
        // itself carries the error, so the model gets a text it can read.
        const auto builtin = await(client->callTool("get_group_id", Json::object()));
        QVERIFY(builtin.ok());
        QVERIFY(builtin.value->isError);
        QCOMPARE(firstText(*builtin.value),
            QStringLiteral("Error: grpId is not available. The user may not be authenticated."));
        // A client without any login provider behaves the same.
        PalvaneAIMCPClient bare(fake.endpoint());
        QVERIFY(await(bare.connect()).ok());
        QVERIFY(await(bare.callTool("getgroupid", Json::object())).value->isError);
        // A connect makes four requests: initialize, its confirmation and the two lists. A
        // difference of exactly four means that none of the three tool calls above reached the
        // server.
        QCOMPARE(fake.http.requests().size(), before + 4); // only bare's connect
    }

    void builtInToolsAnswerLocally()
    {
        login.id = 42;
        PalvaneAIMCPClient client(fake.endpoint());
        client.setAuthProvider(&login);
        // The built-in tools need no server for their answer, yet they are refused while the
        // client is not connected, with the same message as any other tool.
        QCOMPARE(await(client.callTool("getgroupid", Json::object())).error,
            QStringLiteral("Not connected to Palvane MCP server"));
        QVERIFY(await(client.connect()).ok());
        const int before = fake.http.requests().size();
        for (const char *name : { "getgroupid", "get_group_id" }) {
            const auto out = await(client.callTool(name, Json::object()));
            QVERIFY(out.ok());
            QVERIFY(!out.value->isError);
            QCOMPARE(firstText(*out.value), QStringLiteral("The customer group ID (grpId) is: 42"));
        }
        QCOMPARE(fake.http.requests().size(), before);
    }

    void expiredSessionIsRenewed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("404")
            << 404
            << QByteArray(
                   R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null})");
        // A 400 may mean many things, so here the text of the body decides: it names the session,
        // and the client renews it. The test for a 400 about invalid arguments shows the other
        // side.
        QTest::addRow("400 naming the session")
            << 400
            << QByteArray(
                   R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: No valid session ID provided"}})");
    }
    void expiredSessionIsRenewed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        login.id = 42;
        auto client = connected();
        // Clears the four requests of the connect, so that position 0 below is the call that meets
        // the expired session. The id counter belongs to the client and goes on at 3.
        fake.http.clearRequests();
        // Only the first call gets this reply. The new initialize and the repeated call fall
        // through to the normal route and succeed.
        fake.http.enqueue(FakeReply::json(body, status));
        const auto out = await(client->callTool("search", Json { { "q", "again" } }));
        QVERIFY2(out.ok(), qPrintable(out.error));
        // The text is the echo of the repeated call, so the caller's arguments survived the
        // renewal and the group id was added to them once.
        QCOMPARE(firstText(*out.value), QStringLiteral(R"({"q":"again","grpId":42})"));
        QVERIFY(client->isConnected());
        QCOMPARE(client->sessionId(), std::optional<QString>("sess-2"));

        const auto requests = fake.http.requests();
        // The expired call, the new start, its confirmation and the repeated call. The tool and
        // resource lists are not loaded again, and no DELETE is sent for a session the server has
        // already dropped.
        QCOMPARE(requests.size(), 4);
        QCOMPARE_JSON(FakeMCP::bodyOf(requests[0])["id"], Json("call-3"));
        QCOMPARE(requests[0].header("mcp-session-id"), QByteArray("sess-1"));
        QCOMPARE_JSON(FakeMCP::bodyOf(requests[1])["id"], Json("init-4"));
        QVERIFY(!requests[1].hasHeader("mcp-session-id"));
        QCOMPARE_JSON(FakeMCP::bodyOf(requests[2])["method"], Json("notifications/initialized"));
        QCOMPARE(requests[2].header("mcp-session-id"), QByteArray("sess-2"));
        // The repeated call is a new request with its own number: call-3 failed, init-4 opened the
        // session, and this one is call-5.
        QCOMPARE_JSON(FakeMCP::bodyOf(requests[3])["id"], Json("call-5"));
        QCOMPARE(requests[3].header("mcp-session-id"), QByteArray("sess-2"));
        QCOMPARE(requests[3].header("authorization"), QByteArray("Bearer tok"));
    }

    void expiredSessionIsRetriedOnce()
    {
        login.id = 42;
        auto client = connected();
        fake.http.clearRequests();
        const QByteArray gone = R"({"error":"Session not found"})";
        // Refuses the tool call under any session, the fresh one included, while the start still
        // succeeds. Without a limit the client would go round between the two for ever.
        fake.http.route("POST", "/mcp", [this, gone](const RecordedRequest &r) {
            if (JsonUtil::parse(r.body).value("method", "") == "tools/call")
                return FakeReply::json(gone, 404);
            return fake.answer(r);
        });
        QCOMPARE(await(client->callTool("search", Json::object())).error,
            QStringLiteral("HTTP 404: ") + QString::fromUtf8(gone));
        QCOMPARE(fake.calls().size(), 3); // call, init, call again; no third round
    }

    void clientDestroyedWhileRenewingTheSession()
    {
        // The start confirmation swallows its own failure; the retry after it
        // must still notice that the client is gone and send nothing more.
        login.id = 42;
        auto client = connected();
        // The first limit is for tool calls, the second for everything else. The unanswered
        // confirmation therefore gives up after 200 ms, well within the 5 seconds allowed below,
        // and a client still alive would then go on to the retry.
        client->setTimeouts(std::chrono::milliseconds(5000), std::chrono::milliseconds(200));
        fake.http.clearRequests();
        bool expired = false;
        fake.http.route("POST", "/mcp", [this, &expired](const RecordedRequest &r) {
            const std::string method = JsonUtil::parse(r.body).value("method", "");
            // Only the first call is refused. Should a second one come, it would succeed, so an
            // unwanted retry shows as a result and as an extra request.
            if (method == "tools/call" && !expired) {
                expired = true;
                return FakeReply::json(R"({"error":"Session not found"})", 404);
            }
            if (method == "notifications/initialized")
                return FakeReply::never();
            return fake.answer(r);
        });
        auto out = std::make_shared<Outcome<plugin::MCPToolResult>>();
        client->callTool("search", Json::object())
            .then(
                [out](plugin::MCPToolResult value) {
                    out->value = std::move(value);
                    out->finished = true;
                },
                [out](const std::exception &e) {
                    out->error = QString::fromStdString(e.what());
                    out->finished = true;
                });
        // Once the confirmation has reached the server, the renewal stands between the new start
        // and the retry. Destroying the client earlier would test another step.
        QTRY_COMPARE(fake.notifications().size(), 1);
        {
            const SentRequests sent;
            client.reset();
            QTRY_VERIFY_WITH_TIMEOUT(out->finished, 5000);
            QCOMPARE(out->error, QStringLiteral("HTTP client is closed"));
            runQueued();
            // Counted on the client's side from just before its destruction, so this holds for
            // requests of any kind, the DELETE for the new session included.
            QCOMPARE(sent.all(), QStringList()); // no retry
        }
        QCOMPARE(fake.calls().size(), 2); // the expired call and the new start; no retry
        fake.http.dropConnections();
    }

    void badRequestNotAboutTheSessionIsNotRetried()
    {
        login.id = 42;
        auto client = connected();
        fake.http.clearRequests();
        // The same status as in the renewal test, but the body does not speak of the session, so
        // the error is passed on, nothing is repeated and sess-1 stays in use.
        fake.http.enqueue(FakeReply::json(R"({"error":"invalid arguments"})", 400));
        QCOMPARE(await(client->callTool("search", Json::object())).error,
            QStringLiteral(R"(HTTP 400: {"error":"invalid arguments"})"));
        QCOMPARE(fake.http.requests().size(), 1);
        QCOMPARE(client->sessionId(), std::optional<QString>("sess-1"));
    }

    void endpointComesFromTheEditionSettings()
    {
        // The slash at the end is deliberate: the addresses derived from this origin must still
        // have a single slash before their path.
        PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, fake.http.baseUrl() + "/");
        QCOMPARE(PalvaneAIConfig::accountMcpEndpoint(), fake.http.baseUrl() + "/palvanemcpserver/mcp");
        QCOMPARE(PalvaneAIConfig::embeddingServerBase(), fake.http.baseUrl() + "/embeddingmcpserver");
        // Set on top of the origin, and the more specific setting wins: the client below gets this
        // address and not one derived from the origin.
        PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::AccountMCP, fake.endpoint());
        // The client must be created between setting and clearing the overrides. That it still has
        // the fake address afterwards shows that it takes the endpoint once, when it is
        // constructed.
        PalvaneAIMCPClient client;
        PalvaneAIConfig::clearOverrides();
        QCOMPARE(client.endpoint(), fake.endpoint());
        QVERIFY(await(client.connect()).ok());
        QCOMPARE(fake.http.requests().size(), 4);
        QVERIFY(PalvaneAIConfig::accountMcpEndpoint().startsWith(QLatin1String("https://")));
    }

    void disposeEndsTheClient()
    {
        login.id = 42;
        auto client = connected();
        // Attached only after the connect, so that its signal is not counted. Disposing drops the
        // connection without a changed signal, and the refused connect after it adds none either.
        QSignalSpy changed(client.get(), &MCPProvider::changed);
        client->dispose();
        QVERIFY(!client->isConnected());
        QVERIFY(!await(client->connect()).ok());
        QCOMPARE(changed.count(), 0);
    }
};

// The tests need an event loop for the network but no windows, so an application without a GUI is
// enough. The moc file is included below because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestPalvaneAIMCPClient)
#include "tst_palvaneai_mcp_client.moc"
