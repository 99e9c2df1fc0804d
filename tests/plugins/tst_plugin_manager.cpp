/*
 * Drives PluginManager through loading, replacing, unloading and disposing plug-ins, with a
 * scripted plug-in standing in for a real one. A test sets delays, exceptions or a refusal on a
 * TestPlugin, hands it to the manager through runTask or StartedTask, then checks the result, the
 * call counters, the shared event log and the number of changed signals. Login changes travel from
 * the fake auth provider's changed signal to the manager's own. A spy counts from where it is
 * built, so moving one across a load or unload alters the expected number.
 */
#include "plugins/auth_provider.h"
#include "plugins/mcp_provider.h"
#include "plugins/project_plugin.h"
#include "plugins/plugin_manager.h"
#include "common/coro_test.h"
#include "common/stderr_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <QCoro/QCoroTimer>

namespace {

class TestAuthProvider final : public AuthProvider
{
public:
    bool isAuthenticated() const override { return m_authenticated; }
    bool isLoading() const override { return false; }
    std::optional<QString> errorCode() const override { return std::nullopt; }
    QCoro::Task<AuthResult> authenticate(QMap<QString, QString> credentials) override
    {
        // A missing "field2" reads as an empty string and fails like a wrong one; "field1" plays
        // no part. The signal goes out on failure too, since setAuthenticated is called either
        // way.
        setAuthenticated(credentials.value(QStringLiteral("field2")) == QStringLiteral("secret"));
        co_return m_authenticated ? AuthResult::success()
                                  : AuthResult::failure(QStringLiteral("invalid_credentials"));
    }
    QCoro::Task<> logout() override
    {
        setAuthenticated(false);
        co_return;
    }
    QCoro::Task<> loadSavedCredentials() override { co_return; }

    // Emits without comparing the old and new state, so setting the same value twice gives two
    // signals. The spy counts below rely on one emission per call.
    void setAuthenticated(bool on)
    {
        m_authenticated = on;
        Q_EMIT changed();
    }

private:
    bool m_authenticated = false;
};

using EventLog = std::shared_ptr<QStringList>;

// Records each lifecycle call as "<name>.<step>" in a log shared by all plug-ins.
class TestPlugin final : public ProjectPlugin
{
public:
    TestPlugin(QString name, EventLog log)
        : m_name(std::move(name))
        , m_log(std::move(log))
    {
    }

    // Set these switches before the plug-in goes to loadPlugin: a QCoro task starts running when
    // it is called, not when it is awaited.
    bool prerequisitesMet = true;
    std::chrono::milliseconds validateDelay { 0 };
    std::chrono::milliseconds initializeDelay { 0 };
    // An empty text means the step does not throw; otherwise the text becomes the message of a
    // std::runtime_error.
    QString validateThrows;
    QString initializeThrows;
    QString disposeThrows;
    int initializeCalls = 0;
    int disposeCalls = 0;

    QString id() const override { return QStringLiteral("com.test.") + m_name; }

    QCoro::Task<bool> validatePrerequisites() override
    {
        // Logged before the delay and the throw, so the log shows that a step began even if it
        // never completed.
        m_log->append(m_name + QStringLiteral(".validate"));
        // With a zero delay the coroutine does not suspend here, and the step finishes within the
        // call.
        if (validateDelay.count() > 0)
            co_await QCoro::sleepFor(validateDelay);
        if (!validateThrows.isEmpty())
            throw std::runtime_error(validateThrows.toStdString());
        co_return prerequisitesMet;
    }

    QCoro::Task<> initialize() override
    {
        // Counted on entry, so 0 proves that the step was never reached, while a run that throws
        // still counts.
        ++initializeCalls;
        m_log->append(m_name + QStringLiteral(".initialize"));
        if (initializeDelay.count() > 0)
            co_await QCoro::sleepFor(initializeDelay);
        if (!initializeThrows.isEmpty())
            throw std::runtime_error(initializeThrows.toStdString());
        // Created last, so an initialize that throws leaves authProvider() null. A second run
        // would destroy the earlier provider and with it any pointer already handed out.
        m_auth = std::make_unique<TestAuthProvider>();
    }

    AuthProvider *authProvider() const override { return m_auth.get(); }
    TestAuthProvider *testAuth() const { return m_auth.get(); }
    // Before initialize there is no provider yet, which counts as login needed.
    bool needsAuthentication() const override { return !m_auth || !m_auth->isAuthenticated(); }
    QWidget *buildLoginWidget(std::function<void(bool)>) override { return nullptr; }
    QList<MCPProvider *> mcpProviders() const override { return {}; }
    AppBranding branding() const override
    {
        return { m_name.toUpper(), QStringLiteral("tagline"), QStringLiteral("footer"),
            QStringLiteral("assets/logo.png"), QStringLiteral("1.0.0") };
    }
    QCoro::Task<> reloadPromptsForModel(QString, bool) override { co_return; }
    QCoro::Task<> reloadPromptsForLanguage(QString) override { co_return; }

    void dispose() override
    {
        // Counted and logged before the throw, so a failing dispose still shows up as one call.
        ++disposeCalls;
        m_log->append(m_name + QStringLiteral(".dispose"));
        if (!disposeThrows.isEmpty())
            throw std::runtime_error(disposeThrows.toStdString());
    }

private:
    QString m_name;
    EventLog m_log;
    // Kept after dispose so tests can still emit on it.
    std::unique_ptr<TestAuthProvider> m_auth;
};

} // namespace

class TestPluginManager : public QObject
{
    Q_OBJECT

private:
    EventLog m_log;

    std::shared_ptr<TestPlugin> makePlugin(const QString &name)
    {
        return std::make_shared<TestPlugin>(name, m_log);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so order checks start from
    // an empty log. It must come before makePlugin, which copies the pointer into the plug-in.
    void init() { m_log = std::make_shared<QStringList>(); }

    void withoutPluginNothingIsActive()
    {
        PluginManager manager;
        QVERIFY(!manager.activePlugin());
        QVERIFY(!manager.needsAuthentication());
        // Caught by hand because the message is compared as well; QVERIFY_THROWS_EXCEPTION checks
        // the type alone.
        try {
            manager.branding();
            QFAIL("branding() without a plug-in did not fail");
        } catch (const std::logic_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No plugin loaded"));
        }
        QVERIFY_THROWS_EXCEPTION(std::logic_error, manager.authProvider());

        // Unloading nothing changes nothing.
        QSignalSpy spy(&manager, &PluginManager::changed);
        QVERIFY(runTask(manager.unloadPlugin()));
        QCOMPARE(spy.count(), 0);
    }

    void loadedPluginPassesLoginChangesOn()
    {
        PluginManager manager;
        QSignalSpy spy(&manager, &PluginManager::changed);
        auto plugin = makePlugin(QStringLiteral("a"));

        StderrCapture console;
        // Compared with an optional holding true, so a result without a value fails as well as a
        // false one.
        QCOMPARE(runTask(manager.loadPlugin(plugin)), std::optional<bool>(true));
        QVERIFY(console.stop().contains(QStringLiteral("Plugin loaded: com.test.a")));

        QCOMPARE(manager.activePlugin(), plugin.get());
        QCOMPARE(spy.count(), 2); // on start and once loaded
        QCOMPARE(manager.authProvider(), plugin->authProvider());
        QCOMPARE(manager.branding().appName, QStringLiteral("A"));
        QVERIFY(manager.needsAuthentication());

        // The right "field2" makes the fake emit once, which the manager passes on: 2 signals from
        // the load plus 1 gives 3, and the logout below makes 4.
        QCOMPARE(
            runTask(plugin->testAuth()->authenticate({ { QStringLiteral("field1"), QStringLiteral("a@b.c") },
                        { QStringLiteral("field2"), QStringLiteral("secret") } }))
                ->isSuccess,
            true);
        QCOMPARE(spy.count(), 3);
        QVERIFY(!manager.needsAuthentication());

        QVERIFY(runTask(plugin->testAuth()->logout()));
        QCOMPARE(spy.count(), 4);
        QVERIFY(manager.needsAuthentication());
    }

    void rejectedPrerequisitesKeepActivePlugin()
    {
        PluginManager manager;
        auto first = makePlugin(QStringLiteral("a"));
        QVERIFY(*runTask(manager.loadPlugin(first)));

        auto second = makePlugin(QStringLiteral("b"));
        second->prerequisitesMet = false;
        // Built after the first load, so the two signals of that load are not in the count.
        QSignalSpy spy(&manager, &PluginManager::changed);
        QCOMPARE(runTask(manager.loadPlugin(second)), std::optional<bool>(false));

        QCOMPARE(second->initializeCalls, 0);
        QCOMPARE(first->disposeCalls, 0);
        QCOMPARE(manager.activePlugin(), first.get());
        // The refused attempt signals twice although the active plug-in stays the same, so a
        // changed signal alone does not mean that the plug-in was swapped.
        QCOMPARE(spy.count(), 2);
    }

    void secondPluginReplacesFirst()
    {
        PluginManager manager;
        auto first = makePlugin(QStringLiteral("a"));
        auto second = makePlugin(QStringLiteral("b"));
        QVERIFY(*runTask(manager.loadPlugin(first)));

        StderrCapture console;
        QVERIFY(*runTask(manager.loadPlugin(second)));
        QVERIFY(console.stop().contains(QStringLiteral("Plugin unloaded: com.test.a")));

        // The newcomer is validated while the old plug-in still runs, and the old one is disposed
        // before the newcomer initializes. A refusal therefore costs nothing, and the two are not
        // initialized at the same time.
        QCOMPARE(
            *m_log, QStringList({ "a.validate", "a.initialize", "b.validate", "a.dispose", "b.initialize" }));
        QCOMPARE(manager.activePlugin(), second.get());

        // The first plug-in's login no longer reaches the manager.
        QSignalSpy spy(&manager, &PluginManager::changed);
        first->testAuth()->setAuthenticated(true);
        QCOMPARE(spy.count(), 0);
        // Still true after the first plug-in logged in, because the manager asks the second one,
        // which has not.
        QVERIFY(manager.needsAuthentication());
        second->testAuth()->setAuthenticated(true);
        QCOMPARE(spy.count(), 1);
    }

    void failedLoad_data()
    {
        QTest::addColumn<bool>("inValidate");
        QTest::addRow("validatePrerequisites throws") << true;
        QTest::addRow("initialize throws") << false;
    }

    // The two rows fail on either side of the point where the old plug-in is given up: a throw in
    // validatePrerequisites leaves it active, a throw in initialize leaves nothing active.
    void failedLoad()
    {
        QFETCH(bool, inValidate);
        PluginManager manager;
        auto first = makePlugin(QStringLiteral("a"));
        QVERIFY(*runTask(manager.loadPlugin(first)));

        auto broken = makePlugin(QStringLiteral("b"));
        (inValidate ? broken->validateThrows : broken->initializeThrows) = QStringLiteral("boom");
        QSignalSpy spy(&manager, &PluginManager::changed);
        StderrCapture console;
        // The exception does not come out of the task; the caller sees false, and the message goes
        // to stderr.
        QCOMPARE(runTask(manager.loadPlugin(broken)), std::optional<bool>(false));
        QVERIFY(console.stop().contains(QStringLiteral("Error loading plugin: boom")));

        QVERIFY(manager.activePlugin() != broken.get());
        // A lower bound, because the initialize row also passes through the unload of the first
        // plug-in while the validate row does not.
        QVERIFY(spy.count() >= 2);
        if (inValidate) {
            QCOMPARE(manager.activePlugin(), first.get());
            QCOMPARE(first->disposeCalls, 0);
        } else {
            // The old plug-in was unloaded before the new one's initialize failed.
            QVERIFY(!manager.activePlugin());
            QCOMPARE(first->disposeCalls, 1);
            // With nothing active the answer is false, as in a new manager, so false does not
            // imply that somebody is logged in.
            QVERIFY(!manager.needsAuthentication());
        }
    }

    void unloadDisposesAndUnsubscribes()
    {
        PluginManager manager;
        auto plugin = makePlugin(QStringLiteral("a"));
        QVERIFY(*runTask(manager.loadPlugin(plugin)));

        QSignalSpy spy(&manager, &PluginManager::changed);
        QVERIFY(runTask(manager.unloadPlugin()));
        QCOMPARE(plugin->disposeCalls, 1);
        QVERIFY(!manager.activePlugin());
        QCOMPARE(spy.count(), 1);

        // The provider outlives dispose, so this emission is real; the count stays at 1 because
        // the manager has stopped listening.
        plugin->testAuth()->setAuthenticated(true);
        QCOMPARE(spy.count(), 1);
    }

    void failingDisposeStillUnloads()
    {
        PluginManager manager;
        auto plugin = makePlugin(QStringLiteral("a"));
        // Affects dispose alone, so the load below still succeeds.
        plugin->disposeThrows = QStringLiteral("stuck");
        QVERIFY(*runTask(manager.loadPlugin(plugin)));

        QSignalSpy spy(&manager, &PluginManager::changed);
        StderrCapture console;
        QVERIFY(runTask(manager.unloadPlugin()));
        // Kept in a variable because two checks read the same captured text: the error must be
        // there and the usual success line must not.
        const QString lines = console.stop();
        QVERIFY(lines.contains(QStringLiteral("Error unloading plugin: stuck")));
        QVERIFY(!lines.contains(QStringLiteral("Plugin unloaded")));
        QVERIFY(!manager.activePlugin());
        QCOMPARE(spy.count(), 1);
    }

    void disposeEndsTheManager()
    {
        PluginManager manager;
        auto plugin = makePlugin(QStringLiteral("a"));
        QVERIFY(*runTask(manager.loadPlugin(plugin)));

        QSignalSpy spy(&manager, &PluginManager::changed);
        // A plain call rather than a task, so its effects can be checked on the next line without
        // running anything.
        manager.dispose();
        QCOMPARE(plugin->disposeCalls, 1);
        QVERIFY(!manager.activePlugin());
        plugin->testAuth()->setAuthenticated(true);

        auto late = makePlugin(QStringLiteral("b"));
        QCOMPARE(runTask(manager.loadPlugin(late)), std::optional<bool>(false));
        QCOMPARE(late->initializeCalls, 0);
        // Covers the dispose, the login change and the refused load together. An ordinary unload
        // would have given 1 signal and an ordinary load 2, so a disposed manager stays silent.
        QCOMPARE(spy.count(), 0);
    }

    // Two loads in flight: the later finisher wins and the other plug-in is
    // disposed rather than left running unseen.
    void overlappingLoadsLeaveOnePluginActive()
    {
        PluginManager manager;
        auto slow = makePlugin(QStringLiteral("slow"));
        slow->initializeDelay = std::chrono::milliseconds(60);
        auto fast = makePlugin(QStringLiteral("fast"));
        fast->initializeDelay = std::chrono::milliseconds(5);

        // Both loads must be under way before either is finished; runTask would complete the first
        // before the second began. The fast one is ready after about 5 ms and becomes active, then
        // the slow one at about 60 ms takes its place.
        StartedTask slowLoad(manager.loadPlugin(slow));
        StartedTask fastLoad(manager.loadPlugin(fast));
        // True although this plug-in is replaced later: the result tells how its own load ended,
        // not whether it is still active.
        QCOMPARE(fastLoad.finish(), std::optional<bool>(true));
        QCOMPARE(slowLoad.finish(), std::optional<bool>(true));

        QCOMPARE(manager.activePlugin(), slow.get());
        QCOMPARE(fast->disposeCalls, 1);
        QCOMPARE(slow->disposeCalls, 0);

        QSignalSpy spy(&manager, &PluginManager::changed);
        fast->testAuth()->setAuthenticated(true);
        QCOMPARE(spy.count(), 0);
        slow->testAuth()->setAuthenticated(true);
        QCOMPARE(spy.count(), 1);
    }

    void managerGoneDuringInitialize()
    {
        auto manager = std::make_unique<PluginManager>();
        auto plugin = makePlugin(QStringLiteral("a"));
        plugin->initializeDelay = std::chrono::milliseconds(20);

        // The load is already running here and waits in the 20 ms delay when the manager is
        // destroyed, so the rest of it must do without the manager.
        auto load = manager->loadPlugin(plugin);
        manager.reset();
        QCOMPARE(runTask(std::move(load)), std::optional<bool>(false));
        // Nobody would dispose it later, so the load released it.
        QCOMPARE(plugin->disposeCalls, 1);
    }
};

// Runs on a QCoreApplication, which gives the sleeps their event loop but allows no widgets; the
// fake's buildLoginWidget returns null accordingly.
QTEST_GUILESS_MAIN(TestPluginManager)
#include "tst_plugin_manager.moc"
