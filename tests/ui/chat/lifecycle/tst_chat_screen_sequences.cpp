#include "common/chat_app_env.h"
#include "common/coro_test.h"
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"
#include "ui/chat/lifecycle/chat_screen_sequences.h"
#include "modelsetup/connection_state.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "desktop/language_service.h"
#include "llm/llm_service.h"
#include "plugins/auth_provider.h"
#include "plugins/plugin_manager.h"
#include "tools/multi_mcp_manager.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroSignal>

using namespace std::chrono_literals;

// Ends one wait of the manual clock.
class Waker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void wake();
};

// Time that moves only when the test says so: each wait of the sequences
// ends once the clock has been advanced past it.
class ManualClock : public QObject
{
    Q_OBJECT
public:
    qint64 now = 0;

    QCoro::Task<> delay(std::chrono::milliseconds ms)
    {
        auto *waker = new Waker(this);
        m_pending.append({ now + ms.count(), waker });
        co_await qCoro(waker, &Waker::wake);
    }
    void advance(qint64 ms)
    {
        const qint64 target = now + ms;
        // Waits started by a woken step are due later; step through them.
        for (;;) {
            qint64 next = target + 1;
            for (const Pending &p : std::as_const(m_pending))
                next = std::min(next, p.due);
            if (next > target)
                break;
            now = next;
            QList<Waker *> due;
            for (qsizetype i = m_pending.size() - 1; i >= 0; --i) {
                if (m_pending[i].due <= now) {
                    due.append(m_pending[i].waker);
                    m_pending.removeAt(i);
                }
            }
            for (Waker *w : due) {
                Q_EMIT w->wake();
                w->deleteLater();
            }
            QCoreApplication::processEvents();
        }
        now = target;
        QCoreApplication::processEvents();
    }
    qsizetype pending() const { return m_pending.size(); }

private:
    struct Pending {
        qint64 due;
        Waker *waker;
    };
    QList<Pending> m_pending;
};

// Stands for the model dialog: the test closes it.
class DialogGate : public QObject
{
    Q_OBJECT
public:
    int shown = 0;
    QList<qint64> shownAt;
Q_SIGNALS:
    void closed(ModelDialogOutcome outcome);
};

class TestChatScreenSequences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void signInSequence();
    void startWithoutPlugin();
    void toolServerWaitEndsAfterFiftyPolls();
    void workflowModelChoice_data();
    void workflowModelChoice();
    void logoutEndsTheLoginWhateverTheDialogDoes();
    void bannerStateLine_data();
    void bannerStateLine();

private:
    std::unique_ptr<PalvaneCloudFake> m_cloud;
    std::unique_ptr<ProviderFake> m_provider;
    ChatAppEnv m_env;
    std::unique_ptr<ChatScreenSequences> m_life;
    ManualClock m_clock;
    DialogGate m_gate;
    QList<std::pair<QString, qint64>> m_events;

    void makeApp(bool withPlugin)
    {
        QVERIFY(m_env.make(withPlugin ? std::make_shared<PalvaneAIPlugin>() : nullptr, m_provider.get()));
        m_life = std::make_unique<ChatScreenSequences>(*m_env.app);
        m_life->hooks.delay = [this](std::chrono::milliseconds ms) { return m_clock.delay(ms); };
        m_life->hooks.showModelDialog = [this]() -> QCoro::Task<ModelDialogOutcome> {
            ++m_gate.shown;
            m_gate.shownAt.append(m_clock.now);
            const ModelDialogOutcome outcome = co_await qCoro(&m_gate, &DialogGate::closed);
            co_return outcome;
        };
        m_life->hooks.showWelcome = [this] { m_events.append({ QStringLiteral("welcome"), m_clock.now }); };
        m_life->hooks.setFullScreen = [this](bool on) {
            m_events.append(
                { on ? QStringLiteral("fullscreen on") : QStringLiteral("fullscreen off"), m_clock.now });
        };
    }
    bool signIn()
    {
        QMap<QString, QString> credentials;
        credentials.insert(QStringLiteral("field1"), QStringLiteral("demo@palvane.online"));
        credentials.insert(QStringLiteral("field2"), QStringLiteral("secret"));
        const auto result = runTask(m_env.plugins->authProvider()->authenticate(credentials));
        return result && result->isSuccess;
    }
    int costRequests() const
    {
        return int(m_cloud->requestsTo("/palvaneapi/customer/getcustomerai/17").size());
    }
};

void TestChatScreenSequences::initTestCase() { appLogger().setConsoleOutput(false); }

void TestChatScreenSequences::init()
{
    ChatAppEnv::useMemoryStores();
    m_cloud = std::make_unique<PalvaneCloudFake>();
    QVERIFY(m_cloud->listen());
    PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, m_cloud->baseUrl());
    m_provider = std::make_unique<ProviderFake>();
    QVERIFY(m_provider->listen());
    m_events.clear();
    m_gate.shown = 0;
    m_gate.shownAt.clear();
    m_clock.now = 0;
}

void TestChatScreenSequences::cleanup()
{
    m_life.reset();
    m_env.tearDown();
}

void TestChatScreenSequences::signInSequence()
{
    makeApp(true);
    m_cloud->addDemoAccount();
    m_life->start();
    // The tool servers may or may not come up; the start-up goes on after the polls.
    m_clock.advance(5000);
    QVERIFY(m_life->hasCheckedLLMSetup());
    QCOMPARE(m_gate.shown, 0); // a sign-in is needed first
    QCOMPARE(costRequests(), 0);

    QVERIFY(signIn());
    const qint64 t0 = m_clock.now;
    m_clock.advance(499);
    QCOMPARE(costRequests(), 0);
    m_clock.advance(1);
    QTRY_COMPARE(costRequests(), 1);
    QCOMPARE(m_gate.shown, 0);
    m_clock.advance(499);
    QCOMPARE(m_gate.shown, 0);
    m_clock.advance(1);
    QCOMPARE(m_gate.shown, 1);
    QCOMPARE(m_gate.shownAt.first(), t0 + 1000);

    // A model is configured and the dialog saved: the welcome 300 ms later.
    QVERIFY(runTask(m_env.app->llmService().connectProvider(LLMProvider::ollama,
        { .model = QStringLiteral("llama3.1:latest"), .url = m_provider->ollamaBaseUrl() })));
    const qint64 saved = m_clock.now;
    Q_EMIT m_gate.closed(ModelDialogOutcome::saved);
    m_clock.advance(0);
    m_clock.advance(299);
    QVERIFY(!m_events.contains({ QStringLiteral("welcome"), saved + 299 }));
    m_clock.advance(1);
    QVERIFY(m_events.contains({ QStringLiteral("welcome"), saved + 300 }));
    QVERIFY(m_events.contains({ QStringLiteral("fullscreen on"), t0 + 1000 }));
    QVERIFY(m_events.contains({ QStringLiteral("fullscreen off"), saved }));

    // Sign out and in again: the dialog again, the welcome never again.
    QVERIFY(runTask(m_env.plugins->authProvider()->logout()));
    QVERIFY(signIn());
    m_clock.advance(1000);
    QCOMPARE(m_gate.shown, 2);
    QTRY_COMPARE(costRequests(), 2);
    Q_EMIT m_gate.closed(ModelDialogOutcome::saved);
    m_clock.advance(1000);
    int welcomes = 0;
    for (const auto &e : std::as_const(m_events))
        welcomes += e.first == QLatin1String("welcome");
    QCOMPARE(welcomes, 1);
}

void TestChatScreenSequences::startWithoutPlugin()
{
    makeApp(false);
    m_life->start();
    m_clock.advance(5000); // the tool-server wait ends at the latest here
    const qint64 afterWait = m_clock.now;
    m_clock.advance(500);
    QCOMPARE(m_gate.shown, 1);
    QVERIFY(m_gate.shownAt.first() <= afterWait + 500);
    // Closed with Close: no welcome, even with a model configured.
    QVERIFY(runTask(m_env.app->llmService().connectProvider(LLMProvider::ollama,
        { .model = QStringLiteral("llama3.1:latest"), .url = m_provider->ollamaBaseUrl() })));
    Q_EMIT m_gate.closed(ModelDialogOutcome::closed);
    m_clock.advance(1000);
    for (const auto &e : std::as_const(m_events))
        QVERIFY(e.first != QLatin1String("welcome"));
    QVERIFY(!m_life->hasShownWelcome());
    QCOMPARE(costRequests(), 0);
}

void TestChatScreenSequences::toolServerWaitEndsAfterFiftyPolls()
{
    // Every cloud request hangs: no tool server ever comes up.
    m_cloud->route("*", "/*", FakeReply::never());
    makeApp(false);
    auto wait = m_life->_ensureMCPInitialized();
    m_clock.advance(4900);
    QVERIFY(!wait.isReady());
    m_clock.advance(100);
    QVERIFY(wait.isReady());
    QVERIFY(!m_env.app->multiMcpManager().isInitialized());
}

void TestChatScreenSequences::workflowModelChoice_data()
{
    QTest::addColumn<bool>("useLlm2");
    QTest::addColumn<bool>("llm2Stored");
    QTest::addColumn<QString>("provider"); // "-" for none
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("host"); // "fake" for the provider fake
    QTest::addColumn<bool>("activeIsLlm2");
    QTest::addColumn<LLMProvider>("llm1Provider");
    QTest::addColumn<QString>("llm1Model");

    QTest::addRow("LLM 2") << true << true << "claude"
                           << ""
                           << ""
                           << "" << true << LLMProvider::openai << "gpt-4o";
    QTest::addRow("LLM 2 missing, own provider") << true << false << "claude"
                                                 << "claude-sonnet-4"
                                                 << ""
                                                 << "" << false << LLMProvider::claude << "claude-sonnet-4";
    QTest::addRow("LLM 2 missing, no provider") << true << false << "-"
                                                << ""
                                                << ""
                                                << "" << false << LLMProvider::openai << "gpt-4o";
    QTest::addRow("unknown name is a compatible server")
        << false << false << "openai_comp"
        << ""
        << ""
        << "fake" << false << LLMProvider::openaiCompatible << "Qwen/Qwen3.8-Max";
    QTest::addRow("gemini without any key connects nothing")
        << false << false << "gemini"
        << "gemini-2.5-pro"
        << ""
        << "" << false << LLMProvider::openai << "gpt-4o";
    QTest::addRow("ollama without host uses the local default")
        << false << false << "ollama"
        << "qwen2.5:7b"
        << ""
        << "" << false << LLMProvider::ollama << "qwen2.5:7b";
    QTest::addRow("workflow's own key") << false << false << "mistral"
                                        << "mistral-small-latest"
                                        << "wf-key"
                                        << "" << false << LLMProvider::mistral << "mistral-small-latest";
}

void TestChatScreenSequences::workflowModelChoice()
{
    QFETCH(bool, useLlm2);
    QFETCH(bool, llm2Stored);
    QFETCH(QString, provider);
    QFETCH(QString, model);
    QFETCH(QString, apiKey);
    QFETCH(QString, host);
    QFETCH(bool, activeIsLlm2);
    QFETCH(LLMProvider, llm1Provider);
    QFETCH(QString, llm1Model);
    makeApp(false);
    LLMService &llm = m_env.app->llmService();
    // The stored set-up: a Claude key from earlier, then OpenAI as LLM 1.
    QVERIFY(runTask(llm.connectProvider(LLMProvider::claude,
        { .model = QStringLiteral("claude-3-5-haiku-20241022"),
            .apiKey = QStringLiteral("sk-ant-stored") })));
    QVERIFY(runTask(llm.connectProvider(
        LLMProvider::openai, { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("sk-stored") })));
    if (llm2Stored) {
        Llm2Config c;
        c.provider = LLMProvider::ollama;
        c.model = QStringLiteral("qwen2.5:7b");
        c.url = m_provider->ollamaBaseUrl();
        QVERIFY(runTask(llm.saveLlm2Config(c)));
    }

    QSignalSpy prefill(m_life.get(), &ChatScreenSequences::prefillRequested);
    WorkflowLoadResult r;
    r.prompt = QStringLiteral("Step one\n++#++\nStep two");
    r.name = QStringLiteral("Daily report");
    r.useLlm2 = useLlm2;
    if (provider != QLatin1String("-"))
        r.provider = provider;
    if (!model.isEmpty())
        r.model = model;
    if (!apiKey.isEmpty())
        r.apiKey = apiKey;
    if (host == QLatin1String("fake"))
        r.host = m_provider->openAIBaseUrl();
    QVERIFY(runTask(m_life->_applyWorkflowResult(r)));
    QCOMPARE(prefill.size(), 1);
    QCOMPARE(prefill.first().first().toString(), r.prompt);
    QVERIFY(llm.lockedForWorkflowTest());
    QCOMPARE(m_life->workflowTestResult()->name, QStringLiteral("Daily report"));
    QCOMPARE(llm.activeIsLlm2(), activeIsLlm2);
    QCOMPARE(llm.llm1Provider(), llm1Provider);
    QCOMPARE(llm.llm1Model(), llm1Model);
    if (provider == QLatin1String("claude") && !activeIsLlm2)
        QCOMPARE(llm.llm1ApiKey(LLMProvider::claude).value_or(QString()), QStringLiteral("sk-ant-stored"));

    // Leaving the test mode brings the stored model back, unlocked.
    QVERIFY(runTask(m_life->leaveWorkflowTest()));
    QVERIFY(!llm.lockedForWorkflowTest());
    QVERIFY(!m_life->workflowTestResult());
    QCOMPARE(llm.llm1Provider(), LLMProvider::openai);
    QCOMPARE(llm.llm1Model(), QStringLiteral("gpt-4o"));
    QCOMPARE(prefill.last().first().toString(), QString());
}

void TestChatScreenSequences::logoutEndsTheLoginWhateverTheDialogDoes()
{
    makeApp(true);
    m_cloud->addDemoAccount();
    m_cloud->mcpDelayMs = 200; // a slow tool server
    QVERIFY(signIn());
    QVERIFY(!m_env.plugins->needsAuthentication());
    // Nothing waits for the dialog: the logout is one task that runs to its end.
    QVERIFY(runTask(m_life->logout()));
    QVERIFY(m_env.plugins->needsAuthentication());
    QVERIFY(!m_env.app->multiMcpManager().hasAnyConnection());
}

void TestChatScreenSequences::bannerStateLine_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("line");
    QTest::addRow("both") << true << true << "";
    QTest::addRow("no model") << true << false << "LLM service not configured";
    QTest::addRow("no server") << false << true
                               << "MCP server not connected to cloud.example/palvanemcpserver/mcp";
    QTest::addRow("neither") << false << false << "MCP server not connected and LLM not configured";
}

void TestChatScreenSequences::bannerStateLine()
{
    QFETCH(bool, connected);
    QFETCH(bool, configured);
    QFETCH(QString, line);
    PalvaneAIConfig::setOverride(
        PalvaneAIConfig::Endpoint::AccountMCP, QStringLiteral("https://cloud.example/palvanemcpserver/mcp"));
    QCOMPARE(
        ConnectionState::stateLine(connected, configured, ConnectionState::accountServerAddress()), line);
}

QTEST_MAIN(TestChatScreenSequences)
#include "tst_chat_screen_sequences.moc"
