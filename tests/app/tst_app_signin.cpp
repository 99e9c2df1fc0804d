#include "account/account_test_env.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "account/palvaneai_prompts.h"
#include "app/dovrelai_app.h"
#include "app/palvane_account_usage.h"
#include "chat/chat_service.h"
#include "common/coro_test.h"
#include "common/loopback_endpoints.h"
#include "core/logger.h"
#include "desktop/language_service.h"
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"
#include "llm/llm_service.h"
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
    void signOutForgetsTheAccount();

private:
    // Signs in through the plug-in's login provider.
    static bool signIn(PalvaneAIAuthProvider *auth, const QString &email, const QString &password);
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

bool TestAppSignIn::signIn(PalvaneAIAuthProvider *auth, const QString &email, const QString &password)
{
    const QMap<QString, QString> credentials { { QStringLiteral("field1"), email },
        { QStringLiteral("field2"), password } };
    const std::optional<AuthResult> result = runTask(auth->authenticate(credentials));
    return result && result->isSuccess;
}

// Alice chats with the model her account manages, with a skill on and her
// month's cost shown; she signs out and Bob signs in at the same desk. Bob
// sees none of it, his first request carries none of her turns nor her
// account's key, and the configuration the user stored on this machine is
// the one in use again.
void TestAppSignIn::signOutForgetsTheAccount()
{
    m_cloud->account(QStringLiteral("demo@palvane.online"))->costMonth = 12.5;
    m_cloud->addCustomer(QStringLiteral("bob@palvane.online"), QStringLiteral("bobs-secret"), 23, 14);
    m_cloud->setPromptSuggestions(
        R"({"palvaneai":[{"language":"en","category":"Account","title":"Remote","prompt":"Remote prompt"}]})");
    ProviderFake provider;
    QVERIFY(provider.listen());

    DovrelAIApp app(*m_plugins, *m_language);
    app.startLocationFix = false;
    LLMService &llm = app.llmService();
    llm.setEndpoints(loopbackEndpoints(provider));
    // The user's own model, stored on this machine.
    QVERIFY(runTask(llm.connectProvider(LLMProvider::openaiCompatible,
        { .model = QStringLiteral("own-model"),
            .apiKey = QStringLiteral("own-key"),
            .url = provider.openAIBaseUrl() })));
    ChatService &chat = app.chatService();
    PalvaneAccountUsage &usage = app.accountUsage();

    auto *auth = qobject_cast<PalvaneAIAuthProvider *>(m_plugins->authProvider());
    QVERIFY(signIn(auth, QStringLiteral("demo@palvane.online"), QStringLiteral("secret")));
    const auto offersRemote = [] {
        for (const SuggestionCategory &category : PalvaneAIPrompts::instance().suggestionsByCategory) {
            for (const PromptSuggestion &suggestion : category.second) {
                if (suggestion.prompt == QLatin1String("Remote prompt"))
                    return true;
            }
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(offersRemote(), 10000);
    // The account's managed model, for this run only.
    QVERIFY(runTask(llm.connectProvider(LLMProvider::openai,
        { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("account-key"), .persist = false })));
    AgentSkill skill;
    skill.name = QStringLiteral("Rain report");
    skill.content = QStringLiteral("Report the rain.");
    chat.setActiveSkill(skill);
    provider.defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Hello! You are Alice."));
    QVERIFY(runTask(chat.sendMessage(QStringLiteral("hello there"))));
    QVERIFY(runTask(usage.loadMonthlyCost()));
    QCOMPARE(usage.monthlyAiCost(), std::optional<double>(12.5));
    QVERIFY(chat.cumulativeTokens() > 0);
    QCOMPARE(provider.requestsTo("/v1/chat/completions").last().bearer(), QByteArray("account-key"));

    const auto turns = [&chat] {
        QStringList shown;
        for (const ChatMessage &m : chat.messages()) {
            if (m.role == ChatRole::user || m.role == ChatRole::assistant)
                shown << m.content;
        }
        return shown;
    };
    QVERIFY(!turns().isEmpty());
    // The trace view shows the logger's history: Alice's answer is there.
    const auto traced = [](const QString &text) {
        for (const LogRecord &record : appLogger().history()) {
            if (record.message.contains(text))
                return true;
        }
        return false;
    };
    QVERIFY(traced(QStringLiteral("You are Alice")));
    QSignalSpy forgotten(&app, &DovrelAIApp::accountForgotten);

    QVERIFY(runTask(auth->logout()));
    QTRY_VERIFY_WITH_TIMEOUT(turns().isEmpty() && llm.currentModel() == QLatin1String("own-model"), 5000);
    QTRY_COMPARE(forgotten.size(), 1);
    QVERIFY(!traced(QStringLiteral("You are Alice")));
    QVERIFY(!traced(QStringLiteral("hello there")));
    QVERIFY(!chat.activeSkill());
    QCOMPARE(chat.cumulativeTokens(), 0);
    QVERIFY(!usage.monthlyAiCost());
    QVERIFY(!offersRemote());
    // The account's key is gone from memory; the user's own stays stored.
    QCOMPARE(llm.currentProvider(), LLMProvider::openaiCompatible);
    QVERIFY(!llm.llm1ApiKey(LLMProvider::openai));
    QCOMPARE(runTask(llm.getApiKeyForProvider(LLMProvider::openaiCompatible, false)).value_or(std::nullopt),
        std::optional<QString>(QStringLiteral("own-key")));

    QVERIFY(signIn(auth, QStringLiteral("bob@palvane.online"), QStringLiteral("bobs-secret")));
    provider.defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("You are Bob."));
    QVERIFY(runTask(chat.sendMessage(QStringLiteral("who am i"))));
    const RecordedRequest asked = provider.requestsTo("/v1/chat/completions").last();
    QCOMPARE(asked.bearer(), QByteArray("own-key"));
    const Json body = Json::parse(asked.body.toStdString());
    QStringList sent;
    for (const Json &message : body.at("messages")) {
        const std::string role = message.value("role", std::string());
        if (role != "system")
            sent << QString::fromStdString(role) + QLatin1Char(' ')
                    + QString::fromStdString(message.value("content", std::string()));
    }
    QVERIFY2(sent == QStringList { QStringLiteral("user who am i") },
        qPrintable(sent.join(QStringLiteral(" | "))));
    QVERIFY(!asked.body.contains("Report the rain."));
}

QTEST_GUILESS_MAIN(TestAppSignIn)
#include "tst_app_signin.moc"
