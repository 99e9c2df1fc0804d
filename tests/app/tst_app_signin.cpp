#include "account/account_test_env.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "account/palvaneai_prompts.h"
#include "app/dovrelai_app.h"
#include "common/coro_test.h"
#include "desktop/language_service.h"
#include "fakes/palvane_cloud_fake.h"
#include "plugins/plugin_manager.h"
#include "workflows/orvix_service.h"

#include <QSignalSpy>
#include <QTest>

// The task-server client follows the account: every screen that reads or
// writes tasks (also the chat's Load Workflow and Save as workflow) sees
// the signed-in customer's group without opening the workflow list first.
class TestAppSignIn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void groupFollowsSignInAndSignOut();

private:
    AccountTestEnv m_env;
    std::unique_ptr<PalvaneCloudFake> m_cloud;
    std::unique_ptr<PluginManager> m_plugins;
    std::unique_ptr<LanguageService> m_language;
};

void TestAppSignIn::init()
{
    m_env.install();
    m_cloud = std::make_unique<PalvaneCloudFake>();
    QVERIFY(m_cloud->listen());
    m_cloud->addDemoAccount(); // group 12
    AccountTestEnv::pointCloudAt(m_cloud->baseUrl());
    PalvaneAIPrompts::setAssetRoot(QString::fromLatin1(PalvaneAIPrompts::kDefaultAssetRoot));
    PalvaneAIPrompts::reset();
    m_plugins = std::make_unique<PluginManager>();
    m_language = std::make_unique<LanguageService>();
    QVERIFY(runTask(m_plugins->loadPlugin(std::make_shared<PalvaneAIPlugin>())).value_or(false));
}

void TestAppSignIn::cleanup()
{
    m_language.reset();
    m_plugins.reset();
    m_cloud.reset();
}

void TestAppSignIn::groupFollowsSignInAndSignOut()
{
    DovrelAIApp app(*m_plugins, *m_language);
    OrvixService &orvix = app.orvixService();
    QVERIFY(!orvix.grpId());
    QSignalSpy changed(&orvix, &OrvixService::changed);

    auto *auth = qobject_cast<PalvaneAIAuthProvider *>(m_plugins->authProvider());
    QVERIFY(auth);
    const QMap<QString, QString> credentials { { QStringLiteral("field1"),
                                                   QStringLiteral("demo@palvane.online") },
        { QStringLiteral("field2"), QStringLiteral("secret") } };
    const std::optional<AuthResult> signedIn = runTask(auth->authenticate(credentials));
    QVERIFY(signedIn && signedIn->isSuccess);
    QCOMPARE(orvix.grpId(), std::optional<qint64>(12));
    // One notification for the change, not one per login-state change.
    QCOMPARE(changed.size(), 1);

    // A client made after the sign-in starts with the group.
    DovrelAIApp later(*m_plugins, *m_language);
    QCOMPARE(later.orvixService().grpId(), std::optional<qint64>(12));

    QVERIFY(runTask(auth->logout()));
    QVERIFY(!orvix.grpId());
    QVERIFY(!later.orvixService().grpId());
}

QTEST_GUILESS_MAIN(TestAppSignIn)
#include "tst_app_signin.moc"
