// The statistics dialog's figures from a chat engine with a fixture history.
#include "app/chat_statistics.h"
#include "chat/chat_test_env.h"

#include <QTest>

namespace {

// Builds one history entry in the shape importChat() takes. The timestamp and type are the same
// for each entry, so only the id, role and content tell messages apart.
Json message(const char *id, const char *role, const char *content)
{
    return Json { { "id", id }, { "content", content }, { "role", role },
        { "timestamp", "2025-01-31T14:05:09.000" }, { "type", "text" } };
}

} // namespace

// Each test builds its own ChatEnv, so no history or cost carries over from one test to the next.
// Rows are looked up by label, and a row that was left out gives an empty optional, which differs
// from a row showing 0.
class TestChatStatistics : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void figuresOfAFixtureHistory()
    {
        ChatEnv env;
        QVERIFY(env.setUp());
        // Two user messages, one assistant, one tool and one system message. The system note has
        // no row of its own in the checks below and shows up only in the total: 2 + 1 + 1 + 1 = 5.
        env.chat->importChat({ message("1", "user", "hi"), message("2", "assistant", "hello"),
            message("3", "tool", "Called tool: get_time\nArguments: {}"), message("4", "user", "more"),
            message("5", "system", "note") });
        const QList<StatisticsCard> cards = chatStatisticsCards(*env.chat, *env.manager, *env.llm, 12.5);
        // The size check returns from the test on failure, so the indexing below cannot run past
        // the list.
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0].title, QStringLiteral("Server Status"));
        QCOMPARE(
            cards[0].value(QStringLiteral("Scripted")), std::optional<QString>(QStringLiteral("Connected")));
        // The scripted client declares two tools itself, so the expected 3 is more than that
        // client's own list. Adding a tool to its constructor changes this figure.
        QCOMPARE(
            cards[0].value(QStringLiteral("Available Tools")), std::optional<QString>(QStringLiteral("3")));
        QCOMPARE(cards[0].value(QStringLiteral("Available Resources")),
            std::optional<QString>(QStringLiteral("0")));
        const StatisticsCard &chat = cards[1];
        QCOMPARE(chat.value(QStringLiteral("Provider")),
            std::optional<QString>(QStringLiteral("OpenAI Compatible")));
        QCOMPARE(chat.value(QStringLiteral("Model")), std::optional<QString>(QStringLiteral("gpt-4o")));
        QCOMPARE(chat.value(QStringLiteral("Total Messages")), std::optional<QString>(QStringLiteral("5")));
        QCOMPARE(chat.value(QStringLiteral("User Messages")), std::optional<QString>(QStringLiteral("2")));
        QCOMPARE(
            chat.value(QStringLiteral("Assistant Messages")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(chat.value(QStringLiteral("Tool Calls")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(
            chat.value(QStringLiteral("Cumulative Tokens")), std::optional<QString>(QStringLiteral("0")));
        QVERIFY(!chat.value(QStringLiteral("Session Cost (est.)"))); // nothing spent yet
        QVERIFY(!chat.value(QStringLiteral("Last Request Cost")));
        // The month's cost arrives in euros and is not converted again.
        QCOMPARE(chat.value(QStringLiteral("Monthly AI Cost (server)")),
            std::optional<QString>(QStringLiteral("€12.5000")));
    }

    void costsAfterAPricedAnswer()
    {
        ChatEnv env;
        QVERIFY(env.setUp());
        // Prices have to be loaded before the message is sent, since the cost rows checked below
        // need a price for the model.
        QVERIFY(runTask(LivePricingService::forceRefresh()).value_or(false));
        // The answer is queued first, because sendMessage() makes its request to the provider fake
        // while runTask() waits for it.
        env.answer(QStringLiteral("Priced answer"));
        QVERIFY(runTask(env.chat->sendMessage(QStringLiteral("hi"))));
        // No monthly figure is passed this time, so the monthly row must be missing rather than
        // show zero.
        const StatisticsCard chat = chatStatisticsCards(*env.chat, *env.manager, *env.llm, std::nullopt)[1];
        QVERIFY(
            chat.value(QStringLiteral("Cumulative Tokens")) != std::optional<QString>(QStringLiteral("0")));
        QVERIFY(chat.value(QStringLiteral("Last Request Cost")));
        QVERIFY(chat.value(QStringLiteral("Session Cost (est.)")));
        QVERIFY(!chat.value(QStringLiteral("Monthly AI Cost (server)")));
    }

    void noModelNoProviderRow()
    {
        ChatEnv env;
        // With false, setUp() skips connecting a provider but still builds the manager and the
        // engine, so the card exists and lacks just these rows.
        QVERIFY(env.setUp(false));
        const StatisticsCard chat = chatStatisticsCards(*env.chat, *env.manager, *env.llm, std::nullopt)[1];
        QVERIFY(!chat.value(QStringLiteral("Provider")));
        QVERIFY(!chat.value(QStringLiteral("Model")));
    }
};

QTEST_GUILESS_MAIN(TestChatStatistics)
#include "tst_chat_statistics.moc"
