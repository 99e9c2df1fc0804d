// The conversation state on its own: how a message finds its place beside the
// streaming placeholder, what each change announces and in which order, and
// which turn may still act once a newer one started or the user stopped it.
#include "chat/chat_state.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <functional>

namespace {

// Every announcement of the state, in order.
struct Recorder {
    QStringList events;

    explicit Recorder(ChatState &state)
    {
        QObject::connect(
            &state, &ChatState::messagesChanged, &state, [this](const QList<ChatMessage> &messages) {
                events << QStringLiteral("list:%1").arg(messages.size());
            });
        QObject::connect(&state, &ChatState::messageAdded, &state,
            [this](const ChatMessage &message) { events << QStringLiteral("added:") + message.content; });
        QObject::connect(
            &state, &ChatState::messageUpdated, &state, [this](qsizetype index, const ChatMessage &message) {
                events << QStringLiteral("updated:%1:").arg(index) + message.content;
            });
        QObject::connect(
            &state, &ChatState::changed, &state, [this] { events << QStringLiteral("changed"); });
    }
};

QStringList contents(const ChatState &state)
{
    QStringList texts;
    for (const ChatMessage &message : state.messages())
        texts << message.content;
    return texts;
}

using StateChange = std::function<void(ChatState &)>;

StepScope multiStepScope()
{
    StepScope scope;
    scope.multiStepMode = true;
    return scope;
}

} // namespace

Q_DECLARE_METATYPE(StateChange)

class TestChatState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An answer or a notice takes the placeholder's place; the user's and the
    // tools' messages go after it and leave it waiting for its stream.
    void messageBesidePlaceholder_data()
    {
        QTest::addColumn<ChatRole>("role");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("stillStreaming");
        QTest::addColumn<QStringList>("events");
        const QStringList replaced { "list:2", "added:new", "changed" };
        const QStringList appended { "list:3", "added:new", "changed" };
        QTest::addRow("assistant") << ChatRole::assistant << QStringList { "question", "new" } << false
                                   << replaced;
        QTest::addRow("system") << ChatRole::system << QStringList { "question", "new" } << false << replaced;
        QTest::addRow("user") << ChatRole::user << QStringList { "question", "", "new" } << true << appended;
        QTest::addRow("tool") << ChatRole::tool << QStringList { "question", "", "new" } << true << appended;
    }
    void messageBesidePlaceholder()
    {
        QFETCH(ChatRole, role);
        QFETCH(QStringList, after);
        QFETCH(bool, stillStreaming);
        QFETCH(QStringList, events);
        ChatState state;
        state.addMessage(ChatMessage::text(ChatState::newId(), QStringLiteral("question"), ChatRole::user));
        const QString placeholder = state.addPlaceholder();
        QCOMPARE(state.streamingMessageId(), std::optional<QString>(placeholder));

        Recorder recorder(state);
        state.addMessage(ChatMessage::text(ChatState::newId(), QStringLiteral("new"), role));
        QCOMPARE(contents(state), after);
        QCOMPARE(state.streamingMessageId().has_value(), stillStreaming);
        QCOMPARE(recorder.events, events);
    }

    // A chunk grows the placeholder where it stands and announces only that
    // row; once the placeholder is gone a late chunk changes nothing; a
    // released placeholder is no longer replaced by the next answer.
    void streamedChunks()
    {
        ChatState state;
        state.addMessage(ChatMessage::text(ChatState::newId(), QStringLiteral("question"), ChatRole::user));
        const QString placeholder = state.addPlaceholder();
        Recorder recorder(state);
        state.appendToMessage(placeholder, QStringLiteral("It is "));
        state.appendToMessage(placeholder, QStringLiteral("sunny"));
        QCOMPARE(recorder.events,
            (QStringList { "updated:1:It is ", "changed", "updated:1:It is sunny", "changed" }));

        state.releasePlaceholder(placeholder);
        state.addMessage(ChatMessage::text(ChatState::newId(), QStringLiteral("notice"), ChatRole::system));
        QCOMPARE(contents(state), (QStringList { "question", "It is sunny", "notice" }));

        recorder.events.clear();
        state.removeMessage(placeholder);
        state.appendToMessage(placeholder, QStringLiteral("late"));
        QCOMPARE(contents(state), (QStringList { "question", "notice" }));
        QCOMPARE(recorder.events, (QStringList { "list:2", "changed" }));
    }

    // Which turn may still add messages (alive) and which may still free the
    // engine (current), and what the end of a turn does for each.
    void endOfTurn_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("noticeShown");
        QTest::addColumn<bool>("freed");
        QTest::addRow("running") << "nothing" << true << true << true << true;
        QTest::addRow("stopped") << "stop" << false << true << false << true;
        QTest::addRow("a newer turn started") << "newer turn" << false << false << false << false;
    }
    void endOfTurn()
    {
        QFETCH(QString, after);
        QFETCH(bool, alive);
        QFETCH(bool, current);
        QFETCH(bool, noticeShown);
        QFETCH(bool, freed);
        ChatState state;
        const quint64 turn = state.startTurn(ProcessingType::llm);
        state.setSteps(multiStepScope());
        if (after == QLatin1String("stop")) {
            state.requestCancel();
        } else if (after == QLatin1String("newer turn")) {
            QCOMPARE(state.startTurn(ProcessingType::mcp), turn + 1);
            // A new turn never inherits the steps of the one it replaced.
            QVERIFY(!state.steps().multiStepMode);
            state.setSteps(multiStepScope());
        }
        QCOMPARE(state.turnAlive(turn), alive);
        QCOMPARE(state.turnCurrent(turn), current);

        state.endTurnWithNotice(turn,
            ChatState::FailureNotice { QStringLiteral("failed"), QStringLiteral("log") },
            ChatState::StepState::clear);
        QCOMPARE(contents(state).contains(QStringLiteral("failed")), noticeShown);
        QCOMPARE(state.isBusy(), !freed);
        QCOMPARE(state.steps().multiStepMode, !freed);
    }

    // A setter announces a change once, and a repeat that changes nothing
    // not at all.
    void setterNotifiesOnChange_data()
    {
        QTest::addColumn<StateChange>("prepare");
        QTest::addColumn<StateChange>("change");
        const StateChange nothing = [](ChatState &) {};
        const StateChange counted
            = [](ChatState &state) { state.accountUsage(LLMUsage { .totalTokens = 12 }, nullptr); };
        QTest::addRow("processing type")
            << nothing << StateChange([](ChatState &s) { s.setProcessingType(ProcessingType::mcp); });
        QTest::addRow("processing status") << nothing << StateChange([](ChatState &s) {
            s.setProcessingStatus(ProcessingType::llm, QStringLiteral("Thinking"));
        });
        QTest::addRow("conversation primed")
            << nothing << StateChange([](ChatState &s) { s.setConversationPrimed(true); });
        QTest::addRow("conversation no longer primed")
            << StateChange([](ChatState &s) { s.setConversationPrimed(true); })
            << StateChange([](ChatState &s) { s.setConversationPrimed(false); });
        QTest::addRow("cancel") << StateChange([](ChatState &s) { s.startTurn(ProcessingType::llm); })
                                << StateChange([](ChatState &s) { s.requestCancel(); });
        const StateChange multiStep = [](ChatState &s) { s.setSteps(multiStepScope()); };
        QTest::addRow("steps") << nothing << multiStep;
        QTest::addRow("steps cleared") << multiStep << StateChange([](ChatState &s) { s.clearSteps(); });
        QTest::addRow("usage totals cleared")
            << counted << StateChange([](ChatState &s) { s.clearUsageTotals(); });
        QTest::addRow("usage reset") << counted << StateChange([](ChatState &s) { s.resetUsage(); });
    }
    void setterNotifiesOnChange()
    {
        QFETCH(StateChange, prepare);
        QFETCH(StateChange, change);
        ChatState state;
        prepare(state);
        QSignalSpy changed(&state, &ChatState::changed);
        change(state);
        QCOMPARE(changed.size(), 1);
        change(state);
        QCOMPARE(changed.size(), 1);
    }

    // Several changes in one batch, nested or not, are one change, announced
    // when the outermost batch ends; a batch that changed nothing is silent.
    void batchNotifiesOnce()
    {
        ChatState state;
        QSignalSpy changed(&state, &ChatState::changed);
        {
            ChatState::Batch outer(state);
            state.startTurn(ProcessingType::llm);
            {
                ChatState::Batch inner(state);
                state.addMessage(ChatMessage::text(ChatState::newId(), QStringLiteral("hi"), ChatRole::user));
                state.setConversationPrimed(true);
            }
            state.setProcessingType(ProcessingType::none);
            QCOMPARE(changed.size(), 0);
        }
        QCOMPARE(changed.size(), 1);
        {
            ChatState::Batch unchanged(state);
            state.setProcessingType(ProcessingType::none);
            state.setConversationPrimed(true);
        }
        QCOMPARE(changed.size(), 1);
        state.setProcessingType(ProcessingType::mcp);
        QCOMPARE(changed.size(), 2);

        // A batch held across an await may outlive its state.
        auto *gone = new ChatState;
        ChatState::Batch late(*gone);
        gone->setConversationPrimed(true);
        delete gone;
    }
};

QTEST_GUILESS_MAIN(TestChatState)
#include "tst_chat_state.moc"
