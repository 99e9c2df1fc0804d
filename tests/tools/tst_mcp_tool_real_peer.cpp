// The command-line tool against the reference MCP server from npm, run on a
// loopback port: it lists the server's tools and calls one of them.
#include "common/node_peer.h"
#include "core/json.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

namespace {

constexpr int kReadyTimeoutMs = 60000;
constexpr int kToolTimeoutMs = 60000;

// A run that is killed or crashes keeps exitCode at -1, a value neither check in this test
// accepts, so it cannot pass for a result.
struct ToolRun {
    int exitCode = -1;
    QList<Json> documents; // every JSON value printed on stdout, in order
    QString log; // stderr
};

ToolRun runTool(const QStringList &arguments)
{
    ToolRun run;
    QProcess process;
    process.start(QStringLiteral(DOVRELAI_MCP_TOOL), arguments);
    if (!process.waitForFinished(kToolTimeoutMs)) {
        // The second wait lets the killed process be reaped before the QProcess goes out of scope.
        process.kill();
        process.waitForFinished(3000);
        run.log = QStringLiteral("<tool did not finish>");
        return run;
    }
    // exitCode() means nothing after a crash, so the exit status is asked first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.log = QString::fromUtf8(process.readAllStandardError());
    std::istringstream out(process.readAllStandardOutput().toStdString());
    // Skipping white space first makes the newline after the last value end the loop instead of
    // reaching the parser as a broken value.
    while (out >> std::ws && out.peek() != EOF) {
        Json value;
        try {
            out >> value;
        } catch (const std::exception &) {
            // Output that is not JSON ends the reading but keeps the values before it, so the
            // caller sees it as a wrong document count.
            break;
        }
        run.documents.append(value);
    }
    return run;
}

} // namespace

class TestMCPToolRealPeer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void listsAndCallsToolsOfTheReferenceServer();

private:
    NodePeer m_peer;
    QTemporaryDir m_dir;
    QString m_servers;
};

void TestMCPToolRealPeer::initTestCase()
{
    QVERIFY2(QFileInfo::exists(NodePeer::bin(QStringLiteral("mcp-server-everything"))),
        "test peers are not installed (run scripts/setup.sh)");
    // The same port goes to the server and into servers.json, so both must use this one value.
    const quint16 port = NodePeer::freePort();
    QVERIFY2(m_peer.startEverything(port, kReadyTimeoutMs), qPrintable(m_peer.output()));

    QVERIFY(m_dir.isValid());
    m_servers = m_dir.filePath(QStringLiteral("servers.json"));
    QFile file(m_servers);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text is flushed when the local QFile is destroyed at the end of this function, before
    // the next slot starts the tool.
    file.write(QStringLiteral(R"({"palvane":"http://127.0.0.1:%1/mcp","token":"tool-test-token","grpId":42})")
                   .arg(port)
                   .toUtf8());
}

void TestMCPToolRealPeer::listsAndCallsToolsOfTheReferenceServer()
{
    ToolRun run
        = runTool({ m_servers, QStringLiteral("echo"), QStringLiteral(R"({"message":"hello peer"})") });
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    // The first document is the listing, the second the result of the call.
    QCOMPARE(run.documents.size(), 2);

    const Json &listing = run.documents[0];
    QCOMPARE(listing["servers"].dump(), std::string(R"([{"id":"palvane","connected":true}])"));
    QStringList names;
    for (const Json &tool : listing["tools"])
        names.append(QString::fromStdString(tool["name"].get<std::string>()));
    // The JavaScript tool heads the list although the peer does not offer it.
    QCOMPARE(names.first(), QStringLiteral("execute_js_code"));
    QVERIFY(names.contains(QStringLiteral("echo")));
    QVERIFY(names.contains(QStringLiteral("get-sum")));

    const Json &result = run.documents[1];
    QCOMPARE(result["isError"].get<bool>(), false);
    QCOMPARE(result["content"][0]["type"].get<std::string>(), std::string("text"));
    QVERIFY(QString::fromStdString(result["content"][0]["text"].get<std::string>())
                .contains(QStringLiteral("hello peer")));
    QVERIFY2(!run.log.contains(QStringLiteral("tool-test-token")), "the bearer token reached the log");

    // An unknown name still prints the listing, then fails with exit code 2 and no second
    // document.
    run = runTool({ m_servers, QStringLiteral("no_such_tool") });
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.documents.size(), 1); // the listing only
    QVERIFY2(run.log.contains(QStringLiteral("Tool not found: no_such_tool")), qPrintable(run.log));
}

QTEST_GUILESS_MAIN(TestMCPToolRealPeer)
#include "tst_mcp_tool_real_peer.moc"
