/*
 * Runs the PalvaneAI plug-in inside a real PluginManager against a fake cloud on loopback, and
 * checks how the tool client follows the login. A test loads the plug-in, signs in through its
 * auth provider, and then waits for the reaction that connects or disconnects the MCP client.
 * Signing in and connecting are separate steps: authenticate() can return while the connect is
 * still under way, so the tests poll isReacting() before they judge the final state. What the fake
 * recorded (connect count, bearer tokens, suggestion requests) shows which calls really went out.
 */
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_prompts.h"
#include "tools/palvaneai_mcp_client.h"
#include "account/palvaneai_plugin.h"
#include "account_test_env.h"
#include "plugins/plugin_manager.h"
#include "common/coro_test.h"
#include "fakes/palvane_cloud_fake.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace {

// The keys are the generic form field names the provider reads: field1 carries the email and
// field2 the password. The flag travels as the text "true", because the map holds strings.
QMap<QString, QString> credentials(const QString &email, const QString &password)
{
    return { { QStringLiteral("field1"), email }, { QStringLiteral("field2"), password },
        { QStringLiteral("rememberMe"), QStringLiteral("true") } };
}

} // namespace

class TestPalvaneAIPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before each test function. The fake has to listen before its base URL is
    // handed on, and the prompt store is static, so its asset root and instance are put back here;
    // otherwise the folder set by the missing-asset test would leak into the next one.
    void init()
    {
        m_env.install();
        m_fake = std::make_unique<PalvaneCloudFake>();
        QVERIFY(m_fake->listen());
        m_token = m_fake->addDemoAccount();
        m_fake->setPromptSuggestions(
            R"({"palvaneai":[{"category":"Remote","title":"From the cloud","prompt":"Hi"}]})");
        AccountTestEnv::pointCloudAt(m_fake->baseUrl());
        PalvaneAIPrompts::setAssetRoot(QString::fromLatin1(PalvaneAIPrompts::kDefaultAssetRoot));
        PalvaneAIPrompts::reset();
        m_manager = std::make_unique<PluginManager>();
        m_plugin = std::make_shared<PalvaneAIPlugin>();
    }
    // Runs after each test, failed ones included. The manager lets go of the plug-in first, then
    // the test drops its own reference, and the fake goes last so that the server outlives the
    // client talking to it.
    void cleanup()
    {
        m_manager.reset();
        m_plugin.reset();
        m_fake.reset();
    }

    void loadsThroughTheManager();
    void signInConnectsOnceWithBearer();
    void logoutDisconnects();
    void logoutDuringSlowConnect();
    void newTokenDuringSlowConnect();
    void failedConnectKeepsLogin();
    void missingPromptAssetFailsTheLoad();

private:
    // An empty result, as from a load that failed, counts as false just like a load that reports
    // false.
    bool load() { return runTask(m_manager->loadPlugin(m_plugin)).value_or(false); }
    PalvaneAIAuthProvider *auth() const { return m_plugin->palvaneAuthProvider(); }
    PalvaneAIMCPClient *client() const { return m_plugin->mcpClient(); }
    // Waits for authenticate() alone. The tool server connect that follows may still be running
    // when this returns true.
    bool signIn(const QString &email = QStringLiteral("demo@palvane.online"),
        const QString &password = QStringLiteral("secret"))
    {
        const auto result = runTask(auth()->authenticate(credentials(email, password)));
        return result && result->isSuccess;
    }
    // Tokens in the order in which the fake lists its requests, so constLast() is the token of the
    // latest one.
    QList<QByteArray> mcpBearers() const
    {
        QList<QByteArray> bearers;
        for (const RecordedRequest &request : m_fake->mcpRequests())
            bearers << request.bearer();
        return bearers;
    }

    AccountTestEnv m_env;
    std::unique_ptr<PalvaneCloudFake> m_fake;
    std::unique_ptr<PluginManager> m_manager;
    // Shared with the manager; the test's own reference keeps the plug-in alive for questions
    // after a load that failed.
    std::shared_ptr<PalvaneAIPlugin> m_plugin;
    QString m_token;
};

void TestPalvaneAIPlugin::loadsThroughTheManager()
{
    // Before the load there is no login card to build, and asking for one is a logic error rather
    // than a null widget.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, m_plugin->buildLoginWidget([](bool) {}));
    m_env.prefs->setValue(
        QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), QStringLiteral("demo@palvane.online"));

    QVERIFY(load());
    QCOMPARE(m_manager->activePlugin(), m_plugin.get());
    QCOMPARE(m_plugin->id(), QStringLiteral("com.dovrel.palvaneai"));
    QVERIFY(m_manager->needsAuthentication());
    QCOMPARE(auth()->savedEmail(), QStringLiteral("demo@palvane.online"));
    QCOMPARE(m_plugin->mcpProviders(), QList<MCPProvider *>({ client() }));
    const AppBranding branding = m_manager->branding();
    QCOMPARE(branding.appName, QStringLiteral("PalvaneAI"));
    QCOMPARE(branding.tagline, QStringLiteral("Weather Sensor Data Management Assistant"));
    QCOMPARE(branding.logoAsset, QStringLiteral("assets/images/appstore.png"));
    QCOMPARE(branding.appVersion, QStringLiteral("1.0.0"));
    QVERIFY(PalvaneAIPrompts::hasInstance());
    // Nobody is signed in after a start, so nothing is connected.
    QVERIFY(!client()->isConnected());
    QVERIFY(m_fake->mcpRequests().isEmpty());

    // The card is created without a parent, so the unique_ptr has to delete it.
    std::unique_ptr<QWidget> card(m_plugin->buildLoginWidget([](bool) {}));
    QVERIFY(card);
}

void TestPalvaneAIPlugin::signInConnectsOnceWithBearer()
{
    QVERIFY(load());
    // Created after the load, so that notifications from loading do not count as the sign-in's.
    QSignalSpy managerChanged(m_manager.get(), &PluginManager::changed);
    QVERIFY(signIn());
    // Both conditions are needed: the client may already be connected while the reaction still has
    // work to do.
    QTRY_VERIFY(client()->isConnected() && !m_plugin->isReacting());
    QVERIFY(!m_manager->needsAuthentication());
    QVERIFY(managerChanged.count() > 0);

    // Then the remote suggestions replace the bundled ones.
    QTRY_COMPARE(PalvaneAIPrompts::instance().categories(), QStringList({ "Remote" }));
    QCOMPARE(m_fake->requestsTo(PalvaneCloudFake::kSuggestionsPath).size(), 1);

    // The sign-in notifies several times, each one handled by the reaction
    // that ended above; the tool server saw one connect, and every one of its
    // requests carries the login's token.
    QVERIFY(!m_plugin->isReacting());
    QCOMPARE(m_fake->mcpConnectCount(), 1);
    const QList<QByteArray> bearers = mcpBearers();
    // Without this check an empty list would pass the loop below without comparing anything.
    QVERIFY(!bearers.isEmpty());
    for (const QByteArray &bearer : bearers)
        QCOMPARE(bearer, m_token.toUtf8());
}

void TestPalvaneAIPlugin::logoutDisconnects()
{
    QVERIFY(load());
    QVERIFY(signIn());
    QTRY_VERIFY(client()->isConnected() && !m_plugin->isReacting());
    QVERIFY(runTask(auth()->logout()));
    QTRY_VERIFY(!m_plugin->isReacting());
    QVERIFY(!client()->isConnected());
    QVERIFY(!client()->hasBearerToken());
    QVERIFY(m_manager->needsAuthentication());
}

void TestPalvaneAIPlugin::logoutDuringSlowConnect()
{
    QVERIFY(load());
    // Set after the load and before the sign-in, so the connect stays open long enough for the
    // logout to overtake it.
    m_fake->mcpDelayMs = 150;
    QVERIFY(signIn());
    QVERIFY(m_plugin->isReconnecting());

    // The logout lands while the connect is still waiting for the server
    // (which has its request: one the logout abandoned before it went out
    // would never reach it).
    QTRY_COMPARE(m_fake->mcpConnectCount(), 1);
    QVERIFY(runTask(auth()->logout()));
    // Still true after logout() has returned: the logout does not wait for the pending connect,
    // whose end has to notice that the login is gone.
    QVERIFY(m_plugin->isReconnecting());
    QTRY_VERIFY_WITH_TIMEOUT(!m_plugin->isReacting(), 5000);
    QVERIFY(!client()->isConnected());
    QVERIFY(!client()->hasBearerToken());
    // Still the first connect: the logout did not set off another attempt.
    QCOMPARE(m_fake->mcpConnectCount(), 1);
}

void TestPalvaneAIPlugin::newTokenDuringSlowConnect()
{
    PalvaneCloudFake::Account second;
    second.email = QStringLiteral("second@palvane.services");
    second.password = QStringLiteral("pw2");
    second.accessToken = QStringLiteral("token-second");
    // A group of its own, so the check on grpId() at the end can tell which account won.
    second.customer["grp_id"] = 3;
    m_fake->addAccount(second);

    QVERIFY(load());
    m_fake->mcpDelayMs = 150;
    QVERIFY(signIn());
    QVERIFY(m_plugin->isReconnecting());
    // Another account signs in before the first connect has ended.
    QVERIFY(signIn(second.email, second.password));
    QTRY_VERIFY_WITH_TIMEOUT(!m_plugin->isReacting(), 5000);

    QVERIFY(client()->isConnected());
    // One connect for the first token and one for the second; the newer token is not lost because
    // a connect was already running.
    QCOMPARE(m_fake->mcpConnectCount(), 2);
    QCOMPARE(mcpBearers().constLast(), QByteArray("token-second"));
    QCOMPARE(auth()->grpId(), 3);
}

void TestPalvaneAIPlugin::failedConnectKeepsLogin()
{
    QVERIFY(load());
    // Overrides the tool server's route after the load, so the sign-in itself still succeeds and
    // just the connect gets the 500.
    m_fake->route("POST", PalvaneCloudFake::kMcpPath, FakeReply::json("{}", 500));
    QVERIFY(signIn());
    QTRY_VERIFY(!m_plugin->isReacting());
    QVERIFY(auth()->isAuthenticated());
    QVERIFY(!client()->isConnected());
    // The notifications of the same sign-in, all handled by the reaction that
    // just ended, do not retry the same token.
    QCOMPARE(m_fake->mcpConnectCount(), 1);
    // Remote suggestions are not fetched after a connect that failed.
    QVERIFY(m_fake->requestsTo(PalvaneCloudFake::kSuggestionsPath).isEmpty());
}

void TestPalvaneAIPlugin::missingPromptAssetFailsTheLoad()
{
    // Holds both default texts but no suggestions file, the one asset without a fallback.
    QTemporaryDir dir;
    for (const char *name : { "system_prompt.txt", "warmup_prompt.txt" }) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("text");
    }
    // Has to come before load(), which reads the assets, and replaces the root set in init().
    PalvaneAIPrompts::setAssetRoot(dir.path());

    QVERIFY(!load());
    // The program goes on without the plug-in: no login is asked for.
    QVERIFY(!m_manager->activePlugin());
    QVERIFY(!m_manager->needsAuthentication());
    QVERIFY(!m_plugin->authProvider());
    QVERIFY(!PalvaneAIPrompts::hasInstance());
}

// The login card is a QWidget, so this test needs the full application object and not the guiless
// main.
QTEST_MAIN(TestPalvaneAIPlugin)
#include "tst_palvaneai_plugin.moc"
