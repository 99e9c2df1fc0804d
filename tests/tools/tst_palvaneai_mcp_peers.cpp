// The account tool-server client against real MCP servers that we did not
// write: the reference server from npm, and a small server of our own on the
// MCP SDK in its three transport modes. Both run on loopback ports.
#include "tools/palvaneai_mcp_client.h"
#include "common/node_peer.h"
#include "mcp_test_util.h"
#include "core/http_client.h"
#include "core/json.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace {

// Given to every peer launch here, the restart in the middle of referenceServer() included.
constexpr int kReadyTimeoutMs = 60000;

// The 42 returned here is the number sdkServer() expects to find in the arguments that come back
// from show-arguments, so the two must change together.
class FakeLogin : public QObject
{
public:
    std::optional<int> grpId() const { return 42; }
};

// Keeps the order of availableTools(), because the tests compare names by position and not just by
// presence.
QStringList toolNames(const PalvaneAIMCPClient &client)
{
    QStringList names;
    for (const auto &tool : client.availableTools())
        names << tool.name;
    return names;
}

QString endpointAt(quint16 port) { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }

} // namespace

class TestPalvaneAIMCPPeers : public QObject
{
    Q_OBJECT

    QString m_node;

    // Needs m_node, which initTestCase() fills in. The port goes in twice: as an argument for the
    // script to listen on, and to NodePeer itself. DOVRELAI_TESTS_DIR has to be a string literal,
    // since it is joined to the path at compile time.
    bool startSdkServer(NodePeer &peer, quint16 port, const QString &mode)
    {
        return peer.start(m_node,
            { QStringLiteral(DOVRELAI_TESTS_DIR "/peers/sdk_test_server.mjs"), QStringLiteral("--port"),
                QString::number(port), QStringLiteral("--mode"), mode },
            port, {}, kReadyTimeoutMs);
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip all the test functions, so a missing node or missing
    // peers show up as one clear message instead of a start failure in each test.
    void initTestCase()
    {
        m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
        QVERIFY2(!m_node.isEmpty(), "node is not installed (scripts/setup.sh installs it)");
        QVERIFY2(QFileInfo::exists(NodePeer::bin(QStringLiteral("mcp-server-everything"))),
            "test peers are not installed (run scripts/setup.sh)");
    }

    void referenceServer()
    {
        // Kept for the whole test: the client's endpoint is fixed when it is constructed, so the
        // restarted server must come back on this same port.
        const quint16 port = NodePeer::freePort();
        NodePeer peer;
        QVERIFY2(peer.startEverything(port, kReadyTimeoutMs), qPrintable(peer.output()));

        // Declared before the client, which is handed a pointer to it; locals are destroyed in
        // reverse order, so the login outlives the client.
        FakeLogin login;
        PalvaneAIMCPClient client(endpointAt(port));
        client.setAuthProvider(&login);
        auto connected = await(client.connect(QStringLiteral("peer-token")));
        QVERIFY2(connected.ok(), qPrintable(connected.error));
        const QStringList names = toolNames(client);
        // These two names lead the list with either server. The server's own tools are only looked
        // up by name, wherever they stand in the list.
        QCOMPARE(names.mid(0, 2), (QStringList { "getgroupid", "get_group_id" }));
        QVERIFY2(names.contains("echo") && names.contains("get-sum"), qPrintable(names.join(',')));
        QVERIFY(!client.availableResources().isEmpty());
        QVERIFY(client.sessionId());

        // Every reply of this server is an event stream.
        auto echo = await(client.callTool("echo", Json { { "message", "hello peer" } }));
        QVERIFY2(echo.ok(), qPrintable(echo.error));
        QCOMPARE(firstText(*echo.value), QStringLiteral("Echo: hello peer"));
        auto sum = await(client.callTool("get-sum", Json { { "a", 2 }, { "b", 3 } }));
        QVERIFY2(sum.ok(), qPrintable(sum.error));
        QCOMPARE(firstText(*sum.value), QStringLiteral("The sum of 2 and 3 is 5."));
        QVERIFY(!sum.value->isError);

        // "two" is not a number, so the tool refuses it. That is still a completed call: ok() is
        // true and the refusal is reported in isError, so callers have to check both.
        auto invalid = await(client.callTool("get-sum", Json { { "a", "two" }, { "b", 3 } }));
        QVERIFY2(invalid.ok(), qPrintable(invalid.error));
        QVERIFY(invalid.value->isError);
        QVERIFY(firstText(*invalid.value).contains(QLatin1String("get-sum")));

        // A second connect opens a new session instead of re-initialising the old one.
        const auto firstSession = client.sessionId();
        connected = await(client.connect());
        QVERIFY2(connected.ok(), qPrintable(connected.error));
        QVERIFY(client.sessionId() != firstSession);

        // A restarted server knows no session: it answers 400, the client starts again.
        peer.stop();
        QVERIFY2(peer.startEverything(port, kReadyTimeoutMs), qPrintable(peer.output()));
        // Nothing has been called since the restart, so this is still the id issued by the stopped
        // server.
        const auto oldSession = client.sessionId();
        // There is no connect() in between: the new session has to come from within callTool()
        // itself, and the same call must still deliver its echo.
        echo = await(client.callTool("echo", Json { { "message", "after restart" } }));
        QVERIFY2(echo.ok(), qPrintable(echo.error));
        QCOMPARE(firstText(*echo.value), QStringLiteral("Echo: after restart"));
        QVERIFY(client.sessionId());
        QVERIFY(client.sessionId() != oldSession);
    }

    void sdkServer_data()
    {
        // Each row runs sdkServer() once with its own server process. The value is passed on as
        // --mode, and "stateless" is also compared literally in the test body.
        QTest::addColumn<QString>("mode");
        QTest::addRow("plain json") << "json";
        QTest::addRow("stateless") << "stateless";
        QTest::addRow("event stream") << "sse";
    }
    void sdkServer()
    {
        QFETCH(QString, mode);
        const quint16 port = NodePeer::freePort();
        NodePeer peer;
        QVERIFY2(startSdkServer(peer, port, mode), qPrintable(peer.output()));

        FakeLogin login;
        PalvaneAIMCPClient client(endpointAt(port));
        client.setAuthProvider(&login);
        const auto connected = await(client.connect(QStringLiteral("peer-token")));
        QVERIFY2(connected.ok(), qPrintable(connected.error));
        // Compares the whole list, so an added, missing or reordered tool fails the test.
        QCOMPARE(toolNames(client),
            (QStringList {
                "getgroupid", "get_group_id", "echo", "get-sum", "show-arguments", "always-fails" }));
        // This server offers no resources at all.
        QVERIFY(client.availableResources().isEmpty());
        // A session id is expected for "json" and "sse", and must be absent for "stateless".
        QCOMPARE(client.sessionId().has_value(), mode != QLatin1String("stateless"));

        // In event-stream mode a log notification precedes the reply.
        auto echo = await(client.callTool("echo", Json { { "message", "hi" } }));
        QVERIFY2(echo.ok(), qPrintable(echo.error));
        QCOMPARE(firstText(*echo.value), QStringLiteral("Echo: hi"));
        auto sum = await(client.callTool("get-sum", Json { { "a", 20 }, { "b", 22 } }));
        QVERIFY2(sum.ok(), qPrintable(sum.error));
        QCOMPARE(firstText(*sum.value), QStringLiteral("The sum of 20 and 22 is 42."));

        // The tool returns the arguments it received. The caller's grp_id of 5 is gone, grpId
        // holds 42 from FakeLogin, and city passes through unchanged. Sorting the keys keeps the
        // comparison independent of their order.
        auto args = await(client.callTool("show-arguments", Json { { "grp_id", 5 }, { "city", "Oslo" } }));
        QVERIFY2(args.ok(), qPrintable(args.error));
        QCOMPARE(sortedJson(JsonUtil::parse(firstText(*args.value))),
            QStringLiteral(R"({"city":"Oslo","grpId":42})"));

        auto failed = await(client.callTool("always-fails", Json::object()));
        QVERIFY2(failed.ok(), qPrintable(failed.error));
        QVERIFY(failed.value->isError);
        QCOMPARE(firstText(*failed.value), QStringLiteral("The tool failed on purpose"));

        // Without a session there is nothing to expire or renew, and the session id checks below
        // would fail.
        if (mode == QLatin1String("stateless"))
            return;
        // A reconnect closes its old session: the server then holds one.
        const auto reconnected = await(client.connect());
        QVERIFY2(reconnected.ok(), qPrintable(reconnected.error));
        // The server forgets every session and answers the old id with 404.
        HttpRequest expire;
        // Sent with plain HTTP and not through the client, so the client does not learn that its
        // session is gone and keeps using the old id.
        expire.method = "POST";
        expire.url = QUrl(QStringLiteral("http://127.0.0.1:%1/expire").arg(port));
        const auto expired = runTask(Http::send(expire));
        // The result is tested before it is dereferenced, as it may hold no response.
        QVERIFY(expired && expired->status == 200);
        // This client has connected twice. Had the first session stayed open, the count would be
        // 2.
        QCOMPARE_JSON(JsonUtil::parse(expired->body)["expired"], Json(1));

        const auto oldSession = client.sessionId();
        // As after the restart in the other test, the call itself must recover: it succeeds
        // without a connect() and leaves a different session id behind.
        echo = await(client.callTool("echo", Json { { "message", "renewed" } }));
        QVERIFY2(echo.ok(), qPrintable(echo.error));
        QCOMPARE(firstText(*echo.value), QStringLiteral("Echo: renewed"));
        QVERIFY(client.sessionId());
        QVERIFY(client.sessionId() != oldSession);
    }
};

// Creates a QCoreApplication, so the tests have an event loop but need no display. The moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPalvaneAIMCPPeers)
#include "tst_palvaneai_mcp_peers.moc"
