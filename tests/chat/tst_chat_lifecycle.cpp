// The chat engine's state and lifecycle: priming after tool and configuration
// changes (the debounces run out on the test's word), resets, stop while idle, statistics and
// the retries of a round on UNEXPECTED_TOOL_CALL.
#include "chat_test_env.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

class TestChatLifecycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatEnv> env;

    int systemMessages() const { return int(env->messagesWith(ChatRole::system).size()); }

private Q_SLOTS:
    void cleanup() { env.reset(); }

    // The debounces are an hour long and are made to run out by the test:
    // time passes without a wait, and a loaded machine changes nothing.
    QTimer *debounce(const char *name) const
    {
        return env->chat->findChild<QTimer *>(QString::fromLatin1(name));
    }
    static void runOut(QTimer *timer) { timer->start(0); }

    // Each tool-list change starts the debounce again; it primes once, when
    // the debounce after the last change runs out; later changes add nothing.
    void toolChangesPrimeOnceAfterTheLastOne()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(true, ChatService::Delays { 1h, 1h, 10ms }));
        QTimer *timer = debounce("toolsChangedDebounce");
        QVERIFY(timer);
        for (int i = 0; i < 3; ++i) {
            // Most of the hour gone: a change must start it afresh.
            if (timer->isActive())
                timer->start(50s);
            Q_EMIT env->manager->changed();
            QVERIFY(timer->isActive());
            QVERIFY2(timer->remainingTime() > 3500000, qPrintable(QString::number(timer->remainingTime())));
            QCoreApplication::processEvents();
            QCOMPARE(systemMessages(), 0);
        }
        runOut(timer);
        QTRY_COMPARE(systemMessages(), 1);
        QVERIFY(env->chat->isConversationPrimed());
        const ChatMessage primed = env->chat->messages().first();
        QVERIFY(primed.content.startsWith(env->systemPrompt));
        QVERIFY(primed.availableTools && primed.availableTools->size() == 3);

        // Primed: further changes start nothing.
        Q_EMIT env->manager->changed();
        QVERIFY(!timer->isActive());
        QCOMPARE(systemMessages(), 1);
    }

    void toolChangesWithoutAModelDoNotPrime()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(false, ChatService::Delays { 1h, 1h, 10ms }));
        Q_EMIT env->manager->changed();
        QTimer *timer = debounce("toolsChangedDebounce");
        QVERIFY(timer && !timer->isActive());
        QCOMPARE(systemMessages(), 0);
        QVERIFY(!env->chat->isConversationPrimed());
    }

    // Unconfigured to configured primes once the configuration debounce runs out.
    void configuringTheModelPrimes()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(false, ChatService::Delays { 1h, 1h, 10ms }));
        QTimer *timer = debounce("providerChangedDebounce");
        QVERIFY(timer && !timer->isActive());
        QVERIFY(runTask(env->llm->connectProvider(LLMProvider::openaiCompatible,
            { .model = QStringLiteral("gpt-4o"), .url = env->provider.openAIBaseUrl(), .persist = false })));
        QVERIFY(timer->isActive());
        QCOMPARE(systemMessages(), 0);
        runOut(timer);
        QTRY_COMPARE(systemMessages(), 1);
        QVERIFY(env->chat->isConversationPrimed());
    }

    void resetsAndStatistics()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp());
        const Json fresh = env->chat->getChatStats();
        QCOMPARE(QString::fromStdString(fresh.dump()),
            QStringLiteral("{\"totalMessages\":0,\"userMessages\":0,\"assistantMessages\":0,\"toolCalls\":0,"
                           "\"cumulativeTokens\":0,\"cumulativeCostUsd\":0.0,\"lastRequestCostUsd\":null,"
                           "\"availableTools\":3,\"mcpConnected\":true,\"llmConfigured\":true}"));

        // Stop while idle adds nothing.
        env->chat->stopProcessing();
        QCOMPARE(env->chat->messages().size(), 0);

        env->answer(QStringLiteral("Hi there."));
        QVERIFY(runTask(env->chat->sendMessage(QStringLiteral("Hello"))));
        QCOMPARE(env->chat->getChatStats()["assistantMessages"].get<int>(), 1);
        QVERIFY(env->chat->cumulativeTokens() > 0);

        QSignalSpy published(env->chat.get(), &ChatService::messagesChanged);
        QSignalSpy resets(env->chat.get(), &ChatService::conversationReset);
        QVERIFY(runTask(env->chat->resetConversation()));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(env->chat->messages().size(), 1);
        QCOMPARE(env->chat->messages().first().role, ChatRole::system);
        QVERIFY(env->chat->isConversationPrimed());
        QCOMPARE(published.last().at(0).value<QList<ChatMessage>>(), env->chat->messages());
        QCOMPARE(env->chat->cumulativeTokens(), 0);
        QVERIFY(!env->chat->lastRequestCostUsd());

        // Showing tool messages again is no change.
        QSignalSpy changes(env->chat.get(), &ChatService::changed);
        env->chat->setShowToolMessages(true);
        QCOMPARE(changes.size(), 0);
    }

    // sendMessage retries a round twice on UNEXPECTED_TOOL_CALL, pausing in
    // between; known by the failure's code, not by what its text quotes.
    void unexpectedToolCallIsRetriedTwice_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("attempts");
        QTest::addRow("the provider's code") << QStringLiteral("UNEXPECTED_TOOL_CALL") << 3;
        QTest::addRow("only quoted in the text") << QStringLiteral("invalid_request_error") << 1;
    }

    void unexpectedToolCallIsRetriedTwice()
    {
        QFETCH(QString, code);
        QFETCH(int, attempts);
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(true, ChatService::Delays { 5000ms, 5000ms, 80ms }));
        env->provider.defaultOutcome = ProviderFake::Outcome::error(400,
            ProviderFake::openAIError(QStringLiteral("Request failed: UNEXPECTED_TOOL_CALL"),
                QStringLiteral("invalid_request_error"), code));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runTask(env->chat->sendMessage(QStringLiteral("Hello"))));
        QVERIFY2(clock.elapsed() >= 80 * (attempts - 1), qPrintable(QString::number(clock.elapsed())));

        int made = 0;
        for (const Json &body : env->chatBodies())
            made += body.contains("tools") ? 1 : 0; // each attempt starts with the tools
        QCOMPARE(made, attempts);
        const ChatMessage last = env->chat->messages().last();
        QCOMPARE(last.role, ChatRole::assistant);
        QVERIFY2(last.content.startsWith(QStringLiteral("AI Error: ")), qPrintable(last.content));
        QVERIFY(last.content.contains(QStringLiteral("UNEXPECTED_TOOL_CALL")));
        QCOMPARE(env->messagesWith(ChatRole::user).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatLifecycle)
#include "tst_chat_lifecycle.moc"
