// The tool test dialog against the reference MCP server from npm on loopback.
#include "chat/chat_test_env.h"
#include "common/node_peer.h"
#include "tools/palvaneai_mcp_client.h"
#include "desktop/language_service.h"
#include "plugins/plugin_manager.h"
#include "ui/chat/dialogs/tool_test_dialog.h"
#include "ui/chat/tools_drawer.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace {

// For starting the server only; the tool calls below have their own limit of 20 seconds.
constexpr int kPeerTimeoutMs = 60000;

} // namespace

// One server process, one connection and one window serve all the tests, since starting the peer
// is slow. The tests therefore leave the connection as it is and build their own dialogs on it.
class TestToolTestDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(NodePeer::bin(QStringLiteral("mcp-server-everything"))),
            "test peers are not installed (run scripts/setup.sh)");
        const quint16 port = NodePeer::freePort();
        QVERIFY2(m_peer.startEverything(port, kPeerTimeoutMs), qPrintable(m_peer.output()));
        // Preferences are kept in memory and installed before the client is built, so the test
        // does not touch stored settings.
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        m_client = std::make_unique<PalvaneAIMCPClient>(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
        m_client->setGrpIdReader([]() -> std::optional<qint64> { return 42; });
        // The adapter is given a raw pointer to the client, and the manager one to the adapter, so
        // each must outlive the one built on it.
        m_adapter = std::make_unique<MCPProviderClient>(m_client.get());
        m_manager = std::make_unique<MultiMCPManager>(QList<MCPClientDef> {
            MCPClientDef(QStringLiteral("palvane"), m_adapter.get(), QStringLiteral("Palvane")) });
        // Waits until the connection attempt is over; the tools can be looked up by name only
        // after that.
        QVERIFY(runTask(m_manager->initializeAll()));
        QVERIFY(m_manager->hasAnyConnection());
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
    }
    // Takes things down in the reverse order of their making, so that no raw pointer outlives its
    // target and the server stops last.
    void cleanupTestCase()
    {
        m_window.reset();
        m_manager.reset();
        m_adapter.reset();
        m_client.reset();
        m_peer.stop();
    }

    // Example arguments from the schema, a real call, then a call the server
    // answers with an error result: shown as an error, not as a success.
    void callsTheRealServerAndShowsErrorsAsErrors()
    {
        ToolTestDialog dialog(tool(QStringLiteral("get-sum")), *m_manager, m_window.get());
        dialog.show();
        // Each number in the schema gets the example value 123, which is why the call below must
        // answer 123 + 123 = 246.
        QCOMPARE(dialog.argumentsText(), QStringLiteral("{\n  \"a\": 123,\n  \"b\": 123\n}"));
        QCOMPARE(dialog.resultText(), QStringLiteral("No result yet"));
        auto *banner = dialog.findChild<QLabel *>(QStringLiteral("toolErrorBanner"));
        auto *copy = dialog.findChild<QPushButton *>(QStringLiteral("copyResult"));
        QVERIFY(!copy->isVisible());

        dialog.testTool();
        // The call is still running when testTool() returns, and the run button stays disabled
        // meanwhile so that a second call cannot start.
        QVERIFY(dialog.isTesting());
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("runToolTest"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isTesting(), 20000);
        QVERIFY2(dialog.resultText().contains(QStringLiteral("246")), qPrintable(dialog.resultText()));
        QVERIFY(!banner->isVisible());
        QVERIFY(copy->isVisible());
        copy->click();
        QCOMPARE(QApplication::clipboard()->text(), dialog.resultText());

        // A string for "a" is still a valid JSON object, so it is sent to the server, which
        // answers with an error result.
        dialog.setArgumentsText(QStringLiteral(R"({"a": "x", "b": 2})"));
        dialog.testTool();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isTesting(), 20000);
        QVERIFY(dialog.result() && dialog.result()->isError);
        QVERIFY(banner->isVisible());
        QVERIFY(!dialog.resultText().contains(QStringLiteral("246")));

        // Arguments that are no object: refused, the last result stays.
        const QString shown = dialog.resultText();
        dialog.setArgumentsText(QStringLiteral("[1, 2]"));
        dialog.testTool();
        QTRY_VERIFY(!dialog.isTesting());
        // The refusal is told on the dialog itself, not on the window behind it, hence the dialog
        // as the bar's host.
        QVERIFY(SnackBar::current(&dialog)->text().startsWith(QStringLiteral("Error testing tool: ")));
        QCOMPARE(dialog.resultText(), shown);
    }

    void toolWithoutSchemaGetsAnEmptyObject()
    {
        MCPTool bare = tool(QStringLiteral("get-tiny-image"));
        // Works on a copy, so the manager's own tool keeps its schema. Without one the arguments
        // field starts empty, and the call must succeed all the same.
        bare.inputSchema.reset();
        ToolTestDialog dialog(bare, *m_manager, m_window.get());
        QCOMPARE(dialog.argumentsText(), QString());
        dialog.testTool();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isTesting(), 20000);
        QVERIFY(dialog.result() && !dialog.result()->isError);
        QVERIFY(dialog.result()->content.size() >= 2); // text and image items, the image as an empty line
    }

    void drawerOpensTheDialogForACard()
    {
        ChatEnv env;
        QVERIFY(env.setUp(false));
        PluginManager plugins;
        LanguageService language;
        ToolsDrawer drawer(
            plugins, *m_manager, *env.chat, language, [](const QString &) {}, m_window.get());
        // The tool cards are looked for on the third tab; a change in the order of the tabs must
        // be followed here.
        drawer.tabs()->setCurrentIndex(2);
        drawer.show();
        QWidget *card = nullptr;
        for (QWidget *w : drawer.findChildren<QWidget *>(QStringLiteral("toolCard"))) {
            // All cards share one object name, so the property picks out the one for "echo".
            if (w->property("toolName").toString() == QLatin1String("echo"))
                card = w;
        }
        QVERIFY(card);
        card->findChild<QPushButton *>(QStringLiteral("testTool"))->click();
        ToolTestDialog *dialog = nullptr;
        // The extra parentheses mark the assignment as meant: the lookup is repeated until the
        // dialog turns up somewhere below the window.
        QTRY_VERIFY((dialog = m_window->findChild<ToolTestDialog *>()));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Test echo"));
        QCOMPARE(dialog->argumentsText(), QStringLiteral("{\n  \"message\": \"example_message\"\n}"));
        dialog->close();
    }

private:
    MCPTool tool(const QString &name) const
    {
        for (const MCPTool &t : m_manager->allAvailableTools()) {
            if (t.name == name)
                return t;
        }
        // An unknown name gives a tool without a schema instead of a crash, so a test fails at its
        // own checks.
        return MCPTool { name, std::nullopt, std::nullopt, std::nullopt };
    }

    // Members are destroyed in reverse order of declaration, which matches the order in
    // cleanupTestCase(); keep it when adding one.
    NodePeer m_peer;
    std::unique_ptr<PalvaneAIMCPClient> m_client;
    std::unique_ptr<MCPProviderClient> m_adapter;
    std::unique_ptr<MultiMCPManager> m_manager;
    std::unique_ptr<QWidget> m_window;
};

QTEST_MAIN(TestToolTestDialog)
#include "tst_tool_test_dialog.moc"
