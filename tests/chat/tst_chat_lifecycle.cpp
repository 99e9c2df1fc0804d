// The chat engine's state and lifecycle: priming after tool and configuration
// changes (with shortened delays), resets, stop while idle, statistics and
// the retries of a round on UNEXPECTED_TOOL_CALL.
#include "chat_test_env.h"

#include <QElapsedTimer>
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

    // Three tool-list changes 60 ms apart prime once, one debounce after the
    // third. The debounce is long beside the gaps, so a loaded machine that
    // stretches them does not fire it early (a coarse timer may fire 5 %
    // early: hence the lower bound).
    void toolChangesPrimeOnceAfterTheLastOne()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(true, ChatService::Delays { 1500ms, 100ms, 10ms }));
        QElapsedTimer clock;
        for (int i = 0; i < 3; ++i) {
            Q_EMIT env->manager->changed();
            clock.start();
            QTest::qWait(60);
        }
        QCOMPARE(systemMessages(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(systemMessages(), 1, 6000);
        QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(env->chat->isConversationPrimed());
        const ChatMessage primed = env->chat->messages().first();
        QVERIFY(primed.content.startsWith(env->systemPrompt));
        QVERIFY(primed.availableTools && primed.availableTools->size() == 3);

        // Primed: further changes add nothing.
        Q_EMIT env->manager->changed();
        QTest::qWait(300);
        QCOMPARE(systemMessages(), 1);
    }

    void toolChangesWithoutAModelDoNotPrime()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(false, ChatService::Delays { 50ms, 50ms, 10ms }));
        Q_EMIT env->manager->changed();
        QTest::qWait(200);
        QCOMPARE(systemMessages(), 0);
        QVERIFY(!env->chat->isConversationPrimed());
    }

    // Unconfigured to configured primes one configuration debounce later.
    void configuringTheModelPrimes()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(false, ChatService::Delays { 5000ms, 150ms, 10ms }));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runTask(env->llm->initializeOpenAICompatible(
            std::nullopt, env->provider.openAIBaseUrl(), QStringLiteral("gpt-4o"), false)));
        QCOMPARE(systemMessages(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(systemMessages(), 1, 2000);
        QVERIFY2(clock.elapsed() >= 140, qPrintable(QString::number(clock.elapsed())));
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

    // sendMessage retries a round twice on UNEXPECTED_TOOL_CALL, pausing in between.
    void unexpectedToolCallIsRetriedTwice()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(true, ChatService::Delays { 5000ms, 5000ms, 80ms }));
        env->provider.defaultOutcome = ProviderFake::Outcome::error(400,
            ProviderFake::openAIError(
                QStringLiteral("UNEXPECTED_TOOL_CALL"), QStringLiteral("invalid_request_error"), {}));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runTask(env->chat->sendMessage(QStringLiteral("Hello"))));
        QVERIFY2(clock.elapsed() >= 160, qPrintable(QString::number(clock.elapsed())));

        int attempts = 0;
        for (const Json &body : env->chatBodies())
            attempts += body.contains("tools") ? 1 : 0; // each attempt starts with the tools
        QCOMPARE(attempts, 3);
        const ChatMessage last = env->chat->messages().last();
        QCOMPARE(last.role, ChatRole::assistant);
        QVERIFY2(last.content.startsWith(QStringLiteral("AI Error: ")), qPrintable(last.content));
        QVERIFY(last.content.contains(QStringLiteral("UNEXPECTED_TOOL_CALL")));
        QCOMPARE(env->messagesWith(ChatRole::user).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatLifecycle)
#include "tst_chat_lifecycle.moc"
