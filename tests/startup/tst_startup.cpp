#include "common/nothing_happens.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_prompts.h"
#include "account/palvaneai_plugin.h"
#include "plugins/auth_provider.h"
#include "plugins/mcp_provider.h"
#include "plugins/project_plugin.h"
#include "plugins/plugin_manager.h"
#include "startup/app_startup.h"
#include "common/coro_test.h"
#include "common/memory_platform.h"
#include "core/palvaneai_config.h"
#include "app/dovrelai_app.h"
#include "fakes/palvane_cloud_fake.h"
#include "media/capture_module.h"
#include "media/image_picker.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "fakes/scripted_http_server.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "chat/chat_service.h"
#include "desktop/language_service.h"
#include "desktop/windows_tray_service.h"
#include "llm/llm_service.h"
#include "desktop/location_service.h"
#include "tools/multi_mcp_manager.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/standard_folders.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// A plug-in that cannot run here: start-up must go on without it.
class RefusingPlugin final : public ProjectPlugin
{
public:
    QString id() const override { return QStringLiteral("test.refusing"); }
    QCoro::Task<bool> validatePrerequisites() override { co_return false; }
    QCoro::Task<> initialize() override { co_return; }
    AuthProvider *authProvider() const override { return nullptr; }
    bool needsAuthentication() const override { return true; }
    QWidget *buildLoginWidget(std::function<void(bool)>) override { return nullptr; }
    QList<MCPProvider *> mcpProviders() const override { return {}; }
    AppBranding branding() const override { return {}; }
    QCoro::Task<> reloadPromptsForModel(QString, bool) override { co_return; }
    QCoro::Task<> reloadPromptsForLanguage(QString) override { co_return; }
    void dispose() override { }
};

// A credential store that takes its time, so start-up is caught half-way.
class SlowSecureStore final : public SecureStore
{
public:
    QCoro::Task<SecureStoreResult> read(QString) override { return answer(); }
    QCoro::Task<SecureStoreResult> write(QString, QString) override { return answer(); }
    QCoro::Task<SecureStoreResult> remove(QString) override { return answer(); }

private:
    static QCoro::Task<SecureStoreResult> answer()
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        SecureStoreResult result;
        result.status = SecureStoreResult::Status::NotFound;
        co_return result;
    }
};

// Whether a library whose file name starts with `name` is mapped into this process.
bool mapped(const QByteArray &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && line.mid(slash + 1).startsWith(name))
            return true;
    }
    return false;
}

// The libraries that only recording, speech and the camera need.
const QList<QByteArray> kCaptureLibraries { "libQt6Multimedia", "libpocketsphinx", "libsphinxbase",
    "libpulse" };

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void stepsRunInOrderWithoutPlugin();
    void missingPromptAssetStartsWithoutLogin();
    void accountPluginShowsLoginCard();
    void containerOrderAndOneChatService();
    void signInThroughTheCardConnectsOnceAndLogoutDisconnects();
    void captureDevicesLoadOnFirstUse();
    void destroyedHalfWayThroughStartUp();
    void destroyedWhileRequestsRun();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScriptedHttpServer> m_cloud;
};

void TestStartup::init()
{
    appLogger().setConsoleOutput(false);
    useMemoryPlatform(m_dir.path());
    // Every cloud endpoint on loopback; nothing answers but 404s.
    m_cloud = std::make_unique<ScriptedHttpServer>();
    QVERIFY(m_cloud->listen());
    PalvaneAIConfig::clearOverrides();
    Platform::preferences().setValue(QString::fromLatin1(kCloudOriginKey), m_cloud->baseUrl());
}

void TestStartup::cleanup()
{
    FileLogObserver::instance().close();
    PalvaneAIPrompts::setAssetRoot(QString::fromLatin1(PalvaneAIPrompts::kDefaultAssetRoot));
    PalvaneAIPrompts::reset();
    PalvaneAIConfig::clearOverrides();
}

void TestStartup::stepsRunInOrderWithoutPlugin()
{
    RunningApp running;
    StartupOptions options;
    options.makePlugin = [] { return std::make_shared<RefusingPlugin>(); };
    options.showWindow = false;
    options.startLocationFix = false;
    QVERIFY(runTask(startApplication(&running, options)));
    QCOMPARE(
        running.steps, (QStringList { "toolkit", "tray", "http", "logging", "language", "plugin", "app" }));
    QCOMPARE(running.window->windowTitle(), QStringLiteral("PalvaneAI"));
    // The tray (step 2, before the window's own icon) has the program's icon.
    QVERIFY(!WindowsTrayService::instance().trayIcon()->icon().pixmap(32).isNull());
    QVERIFY(!running.pluginManager->activePlugin());
    QVERIFY(!running.pluginManager->needsAuthentication());
    QVERIFY(!running.window->chatScreen()->isShowingLogin());
    // The log file got its session header during start-up.
    QFile log(m_dir.filePath(QStringLiteral("dovrelai_debug.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readLine().startsWith("=== Log session started at "));
    QCOMPARE(PalvaneAIConfig::cloudOrigin(), m_cloud->baseUrl());
}

void TestStartup::missingPromptAssetStartsWithoutLogin()
{
    PalvaneAIPrompts::setAssetRoot(m_dir.filePath(QStringLiteral("no-such-assets")));
    RunningApp running;
    StartupOptions options;
    options.showWindow = false;
    options.startLocationFix = false;
    QVERIFY(runTask(startApplication(&running, options)));
    QCOMPARE(running.steps.last(), QStringLiteral("app"));
    QVERIFY(!running.pluginManager->activePlugin());
    QVERIFY(!running.window->chatScreen()->isShowingLogin());
    // Without the plug-in there is no account tool server.
    QCOMPARE(running.app->multiMcpManager().clients().size(), 3);
}

void TestStartup::accountPluginShowsLoginCard()
{
    Platform::preferences().setValue(
        QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), QStringLiteral("anna@example.online"));
    RunningApp running;
    StartupOptions options;
    options.showWindow = false;
    options.startLocationFix = false;
    QVERIFY(runTask(startApplication(&running, options)));
    QVERIFY(running.pluginManager->activePlugin());
    QVERIFY(running.pluginManager->needsAuthentication());
    QVERIFY(running.window->chatScreen()->isShowingLogin());
    QWidget *card = running.window->chatScreen()->loginCard();
    QVERIFY(card);
    const auto edits = card->findChildren<QLineEdit *>();
    QVERIFY(!edits.isEmpty());
    QTRY_COMPARE(edits.first()->text(), QStringLiteral("anna@example.online"));
    QCOMPARE(running.app->multiMcpManager().clients().first().id(), QStringLiteral("palvane"));
    QCOMPARE(running.app->multiMcpManager().clients().size(), 4);
}

void TestStartup::containerOrderAndOneChatService()
{
    PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, m_cloud->baseUrl());
    PluginManager plugins;
    LanguageService language;
    DovrelAIApp app(plugins, language);
    app.startLocationFix = false;
    ChatService &chat = app.chatService();
    QCOMPARE(app.creationOrder(),
        (QStringList { "GeneratePdfMCPService", "GeocodeMCPService", "EmbeddingMCPClient", "MultiMCPManager",
            "LLMService", "LocationService", "ChatService" }));
    QStringList ids;
    for (const MCPClientDef &def : app.multiMcpManager().clients())
        ids << def.id();
    QCOMPARE(ids, (QStringList { "generatepdf", "geocode", "embedding" }));
    Q_EMIT app.multiMcpManager().changed();
    Q_EMIT app.locationService().changed();
    Q_EMIT plugins.changed();
    QCOMPARE(&app.chatService(), &chat);
    QVERIFY(!chat.context().getPluginPrompts());
    QVERIFY(!chat.context().getWarmupPrompt());
    // The tool servers start connecting right after the manager is made,
    // the embedding server first.
    QTRY_VERIFY(!m_cloud->requests().isEmpty());
    QVERIFY2(
        m_cloud->requests().first().path.contains("embeddingmcpserver"), m_cloud->requests().first().path);
}

void TestStartup::signInThroughTheCardConnectsOnceAndLogoutDisconnects()
{
    PalvaneCloudFake cloud;
    QVERIFY(cloud.listen());
    cloud.addDemoAccount();
    cloud.setPromptSuggestions(R"({"en":[{"category":"Weather","prompts":["Remote hint"]}]})");
    cloud.mcpDelayMs = 300; // a slow connect, so the logout lands during one
    Platform::preferences().setValue(QString::fromLatin1(kCloudOriginKey), cloud.baseUrl());
    Platform::preferences().setValue(
        QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), QStringLiteral("demo@palvane.online"));

    RunningApp running;
    StartupOptions options;
    options.showWindow = false;
    options.startLocationFix = false;
    QVERIFY(runTask(startApplication(&running, options)));
    ChatScreen *screen = running.window->chatScreen();
    QVERIFY(screen->isShowingLogin());
    auto *email = screen->loginCard()->findChild<QLineEdit *>(QStringLiteral("emailField"));
    auto *password = screen->loginCard()->findChild<QLineEdit *>(QStringLiteral("passwordField"));
    auto *signIn = screen->loginCard()->findChild<QPushButton *>(QStringLiteral("signInButton"));
    QVERIFY(email && password && signIn);
    QTRY_COMPARE(email->text(), QStringLiteral("demo@palvane.online"));
    auto *plugin = static_cast<PalvaneAIPlugin *>(running.pluginManager->activePlugin());
    MCPProvider *account = plugin->mcpProviders().first();

    // First sign-in, and a logout while its tool-server connect is still slow
    // under way: the client must end up disconnected.
    password->setText(QStringLiteral("secret"));
    QTest::mouseClick(signIn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isShowingLogin(), 5000);
    // The chat's first show makes the tool-server manager, whose start-up
    // connects the account server too (keeping the login's token): two
    // connects under way.
    QTRY_VERIFY_WITH_TIMEOUT(cloud.mcpConnectCount() == 2, 5000);
    QVERIFY(!account->isConnected());
    int connectsAtLogout = 0;
    {
        // The connects under way end with the account; nothing asks the
        // tool server again.
        const SentRequests sent;
        QVERIFY(runTask(plugin->authProvider()->logout()));
        QTRY_VERIFY(screen->isShowingLogin());
        runQueued();
        QCOMPARE(sent.count(QStringLiteral("POST"), QString::fromLatin1(PalvaneCloudFake::kMcpPath)), 0);
        QVERIFY(!account->isConnected());
        connectsAtLogout = cloud.mcpConnectCount();
    }

    // Second sign-in through a fresh card: connected once more, with the
    // login's bearer on every request, and the remote suggestions loaded.
    email = screen->loginCard()->findChild<QLineEdit *>(QStringLiteral("emailField"));
    password = screen->loginCard()->findChild<QLineEdit *>(QStringLiteral("passwordField"));
    signIn = screen->loginCard()->findChild<QPushButton *>(QStringLiteral("signInButton"));
    QVERIFY(email && password && signIn);
    email->setText(QStringLiteral("demo@palvane.online"));
    password->setText(QStringLiteral("secret"));
    QTest::mouseClick(signIn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isShowingLogin(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(account->isConnected(), 5000);
    // The tool server's connection follows the account's: waited for, as a
    // slow machine sees the account connected before the server is asked.
    QTRY_COMPARE_WITH_TIMEOUT(cloud.mcpConnectCount(), connectsAtLogout + 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!cloud.requestsTo(PalvaneCloudFake::kSuggestionsPath).isEmpty(), 5000);
    const QList<RecordedRequest> mcp = cloud.mcpRequests();
    for (const RecordedRequest &r : mcp)
        QVERIFY2(!r.bearer().isEmpty(), r.method + " " + r.target + " " + r.body.left(200));

    // The debug log got the session header and never the password or token.
    QFile log(m_dir.filePath(QStringLiteral("dovrelai_debug.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    QVERIFY(logText.startsWith("=== Log session started at "));
    QVERIFY(!logText.contains("secret"));
    QVERIFY(!logText.contains(mcp.first().bearer()));
}

// The login card and the signed-in chat with its input bar come up without
// the capture devices; the first question about the camera loads them.
void TestStartup::captureDevicesLoadOnFirstUse()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the process's mappings from /proc");
#endif
    QVERIFY(!Capture::isLoaded());
    PalvaneCloudFake cloud;
    QVERIFY(cloud.listen());
    cloud.addDemoAccount();
    Platform::preferences().setValue(QString::fromLatin1(kCloudOriginKey), cloud.baseUrl());
    RunningApp running;
    StartupOptions options;
    options.showWindow = false;
    options.startLocationFix = false;
    QVERIFY(runTask(startApplication(&running, options)));
    ChatScreen *screen = running.window->chatScreen();
    QVERIFY(screen->isShowingLogin());
    for (const QByteArray &library : kCaptureLibraries)
        QVERIFY2(!mapped(library), library);

    screen->loginCard()
        ->findChild<QLineEdit *>(QStringLiteral("emailField"))
        ->setText(u"demo@palvane.online"_qs);
    screen->loginCard()->findChild<QLineEdit *>(QStringLiteral("passwordField"))->setText(u"secret"_qs);
    QTest::mouseClick(
        screen->loginCard()->findChild<QPushButton *>(QStringLiteral("signInButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isShowingLogin(), 5000);
    QVERIFY(screen->input().bar);
    QVERIFY(!Capture::isLoaded());
    for (const QByteArray &library : kCaptureLibraries)
        QVERIFY2(!mapped(library), library);

    ImagePicker::instance().hasCamera();
    QVERIFY(Capture::isLoaded());
    QVERIFY(mapped("libQt6Multimedia"));
    QVERIFY(mapped("libpocketsphinx"));
}

void TestStartup::destroyedHalfWayThroughStartUp()
{
    Platform::setSecureStore(std::make_unique<SlowSecureStore>());
    auto running = std::make_unique<RunningApp>();
    StartupOptions options;
    options.showWindow = false;
    options.startLocationFix = false;
    auto finished = std::make_shared<bool>(false);
    startApplication(running.get(), options).then([finished] { *finished = true; });
    // The plug-in is loading: its saved credentials are still being read.
    QTRY_VERIFY(running->steps.contains(QStringLiteral("language")));
    QVERIFY(!running->steps.contains(QStringLiteral("plugin")));
    running.reset();
    QTRY_VERIFY(*finished);
}

void TestStartup::destroyedWhileRequestsRun()
{
    // Every cloud request hangs: sign-in, tool servers, model.
    m_cloud->route("*", "/*", FakeReply::never());
    auto running = std::make_unique<RunningApp>();
    StartupOptions options;
    options.showWindow = false;
    options.startLocationFix = false;
    QVERIFY(runTask(startApplication(running.get(), options)));
    auto *plugin = static_cast<PalvaneAIPlugin *>(running->pluginManager->activePlugin());
    QVERIFY(plugin);
    DovrelAIApp &app = *running->app;
    // Making the chat engine makes the tool-server manager, which starts connecting.
    ChatService &chat = app.chatService();
    QVERIFY(runTask(app.llmService().connectProvider(LLMProvider::openaiCompatible,
        { .model = QStringLiteral("gpt-4o"),
            .url = m_cloud->baseUrl() + QStringLiteral("/v1"),
            .persist = false })));
    QMap<QString, QString> credentials;
    credentials.insert(QStringLiteral("field1"), QStringLiteral("anna@example.online"));
    credentials.insert(QStringLiteral("field2"), QStringLiteral("pw"));
    credentials.insert(QStringLiteral("rememberMe"), QStringLiteral("true"));
    auto signIn = std::make_shared<std::optional<AuthResult>>();
    plugin->authProvider()->authenticate(credentials).then([signIn](AuthResult r) { *signIn = r; });
    chat.sendMessage(QStringLiteral("Hello"));
    auto arrived = [this](const char *part) {
        for (const RecordedRequest &r : m_cloud->requests()) {
            if (r.path.contains(part))
                return true;
        }
        return false;
    };
    QTRY_VERIFY(arrived("customerLoginMCP"));
    QTRY_VERIFY(arrived("embeddingmcpserver"));
    QTRY_VERIFY(arrived("chat/completions"));

    running.reset();
    // The hanging requests now end (a dropped request is sent again and gets
    // a 404), with nobody left to hear their answers.
    m_cloud->clearRoutes();
    m_cloud->dropConnections();
    // The sign-in ended as a failure instead of touching the gone provider.
    QTRY_VERIFY(signIn->has_value());
    QVERIFY(!(*signIn)->isSuccess);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
