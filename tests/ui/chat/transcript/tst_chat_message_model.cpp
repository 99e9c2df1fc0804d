#include "ui/chat/transcript/chat_message_model.h"

#include "common/history_shapes.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

const QDateTime kStart(QDate(2026, 3, 14), QTime(9, 0, 0));

ChatMessage msg(const char *id, ChatRole role, const QString &text, int second)
{
    ChatMessage m = ChatMessage::text(QString::fromLatin1(id), text, role);
    m.timestamp = kStart.addSecs(second);
    return m;
}

QStringList ids(const ChatMessageModel &model)
{
    QStringList list;
    for (int i = 0; i < model.rowCount(); ++i)
        list.append(model.data(model.index(i), ChatMessageModel::IdRole).toString());
    return list;
}

} // namespace

class TestChatMessageModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void smallestChangesNeverReset();
    void streamedChunkTouchesOnlyTheTail();
    void grownRowIsTakenOverAlone();
    void filterFollowsToolOutputSwitch();
    void neighbourTimes();
    void interleavedIdsArePlaced_data();
    void interleavedIdsArePlaced();
};

void TestChatMessageModel::smallestChangesNeverReset()
{
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    QList<ChatMessage> history { msg("u1", ChatRole::user, "hi", 0), msg("a1", ChatRole::assistant, "", 1) };
    model.setHistory(history);
    QCOMPARE(ids(model), (QStringList { "u1", "a1" }));

    // The placeholder is replaced by the answer under a new id.
    history[1] = msg("a2", ChatRole::assistant, "Hello!", 2);
    model.setHistory(history);
    QCOMPARE(ids(model), (QStringList { "u1", "a2" }));

    // Inserted in the middle, then two removed.
    history.insert(1, msg("t1", ChatRole::tool, "Called tool: x", 1));
    model.setHistory(history);
    QCOMPARE(ids(model), (QStringList { "u1", "t1", "a2" }));
    history.removeAt(0);
    history.removeAt(0);
    inserts.clear();
    model.setHistory(history);
    QCOMPARE(ids(model), (QStringList { "a2" }));
    QCOMPARE(inserts.size(), 0);

    // Reordered ids are one layout change, not a reset; an index a view
    // holds follows its row.
    history = { msg("x", ChatRole::user, "1", 0), msg("y", ChatRole::assistant, "2", 1), history[0] };
    model.setHistory(history);
    std::swap(history[0], history[2]);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    const QPersistentModelIndex x = model.index(0);
    model.setHistory(history);
    QCOMPARE(ids(model), (QStringList { "a2", "y", "x" }));
    QCOMPARE(layouts.size(), 1);
    QCOMPARE(x.row(), 2);
    QCOMPARE(x.data(ChatMessageModel::IdRole).toString(), QStringLiteral("x"));

    model.setHistory({});
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(resets.size(), 0);
    QVERIFY(removes.size() >= 2);
}

// The engine publishes a streamed chunk as the one grown message and its
// place in the history: only that row changes, and a stale place is ignored.
void TestChatMessageModel::grownRowIsTakenOverAlone()
{
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<ChatMessage> history { msg("u1", ChatRole::user, "hi", 0),
        msg("t1", ChatRole::tool, "Called tool: x", 1), msg("stream", ChatRole::assistant, "", 2) };
    model.setShowToolMessages(false);
    model.setHistory(history);
    QCOMPARE(ids(model), (QStringList { "u1", "stream" }));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);

    ChatMessage grown = history[2];
    grown.content = QStringLiteral("Hel");
    model.updateMessage(2, grown);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 1);
    // Named roles: views skip what a change cannot touch (the time line here).
    const auto roles = changes.first().at(2).value<QList<int>>();
    QVERIFY(roles.contains(ChatMessageModel::MessageRole));
    QVERIFY(roles.contains(Qt::DisplayRole));
    QVERIFY(!roles.contains(ChatMessageModel::TimestampTextRole));
    QCOMPARE(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("Hel"));
    QCOMPARE(inserts.size(), 0);

    // Another message at that place (the history moved on): nothing changes.
    changes.clear();
    ChatMessage other = msg("elsewhere", ChatRole::assistant, "x", 3);
    model.updateMessage(2, other);
    model.updateMessage(7, grown);
    QCOMPARE(changes.size(), 0);

    // The grown row survives the tool switch, which re-reads the history.
    model.setShowToolMessages(true);
    QCOMPARE(ids(model), (QStringList { "u1", "t1", "stream" }));
    QCOMPARE(model.data(model.index(2), Qt::DisplayRole).toString(), QStringLiteral("Hel"));
}

void TestChatMessageModel::streamedChunkTouchesOnlyTheTail()
{
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<ChatMessage> history;
    for (int i = 0; i < 200; ++i)
        history.append(msg(QByteArray::number(i).constData(), i % 2 ? ChatRole::assistant : ChatRole::user,
            QStringLiteral("message %1").arg(i), i));
    history.append(msg("stream", ChatRole::assistant, "", 300));
    model.setHistory(history);
    const quint64 before = model.revisionAt(100);
    const quint64 streamBefore = model.revisionAt(200);

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    // The engine republishes the whole list with one message grown.
    QList<ChatMessage> next = history;
    next.last().content = QStringLiteral("Hel");
    model.setHistory(next);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 200);
    QCOMPARE(changes.first().at(1).value<QModelIndex>().row(), 200);
    QCOMPARE(inserts.size(), 0);
    QVERIFY(model.revisionAt(200) > streamBefore);
    QCOMPARE(model.revisionAt(100), before);
    QCOMPARE(model.data(model.index(200), Qt::DisplayRole).toString(), QStringLiteral("Hel"));

    // The same publication again changes nothing.
    changes.clear();
    model.setHistory(next);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(model.unchangedPublications(), 1);
}

void TestChatMessageModel::filterFollowsToolOutputSwitch()
{
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ChatMessage tool = msg("t", ChatRole::tool, "Called tool: x\nArguments: {}", 1);
    tool.toolResult = MCPToolResult::text(QStringLiteral("ok"));
    ChatMessage system = msg("s", ChatRole::system, "prompt", 0);
    model.setHistory(
        { system, msg("u", ChatRole::user, "q", 0), tool, msg("a", ChatRole::assistant, "r", 2) });
    QCOMPARE(ids(model), (QStringList { "u", "t", "a" }));
    model.setShowToolMessages(false);
    QCOMPARE(ids(model), (QStringList { "u", "a" }));
    model.setShowToolMessages(true);
    QCOMPARE(ids(model), (QStringList { "u", "t", "a" }));
}

void TestChatMessageModel::neighbourTimes()
{
    ChatMessageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setHistory({ msg("a0", ChatRole::assistant, "welcome", 0), msg("u", ChatRole::user, "q", 10),
        msg("a", ChatRole::assistant, "r", 24) });
    // An answer before any prompt has no prompt time; the first row no previous time.
    QVERIFY(!model.previousMessageTime(0));
    QVERIFY(!model.lastUserMessageTime(0));
    QVERIFY(!model.lastUserMessageTime(1));
    QCOMPARE(*model.lastUserMessageTime(2), kStart.addSecs(10));
    QCOMPARE(model.data(model.index(2), ChatMessageModel::TimestampTextRole).toString(),
        QStringLiteral("14s- 09:00:24 (00:14)"));

    // Removing the prompt updates the neighbour's times, and its revision:
    // the bubble's timestamp line shows them.
    const quint64 revision = model.revisionAt(2);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.setHistory(
        { msg("a0", ChatRole::assistant, "welcome", 0), msg("a", ChatRole::assistant, "r", 24) });
    QVERIFY(!model.lastUserMessageTime(1));
    QCOMPARE(*model.previousMessageTime(1), kStart);
    QCOMPARE(changes.size(), 1);
    QVERIFY(model.revisionAt(1) > revision);
    QCOMPARE(model.data(model.index(1), ChatMessageModel::TimestampTextRole).toString(),
        QStringLiteral("24s- 09:00:24"));
}

// A history whose new and old ids alternate (a restored chat over the one on
// screen), or whose order turned round, is placed without a reset and with at
// most one layout change (not a move per row: a view lays out every row
// after each); that it takes one walk is measured in bench_transcript
// (BM_InterleavedPublication).
void TestChatMessageModel::interleavedIdsArePlaced_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("count");
    QTest::addRow("new between old") << QStringLiteral("inserted") << 40;
    QTest::addRow("every other gone") << QStringLiteral("removed") << 40;
    QTest::addRow("every other replaced") << QStringLiteral("swapped") << 40;
    QTest::addRow("reversed") << QStringLiteral("kept reversed") << 40;
    QTest::addRow("reversed, every other replaced") << QStringLiteral("swapped reversed") << 40;
    QTest::addRow("10,000 reversed") << QStringLiteral("kept reversed") << 10000;
}

void TestChatMessageModel::interleavedIdsArePlaced()
{
    QFETCH(QString, change);
    QFETCH(int, count);
    // What views see on the way is consistent, and the end is right.
    const Publications p = interleavedPublications(change, count);
    ChatMessageModel model;
    // The tester walks every row at each signal: on the small cases only.
    std::optional<QAbstractItemModelTester> tester;
    if (count <= 100)
        tester.emplace(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    model.setHistory(p.before);
    const QPersistentModelIndex first = model.index(0);
    model.setHistory(p.after);
    QStringList expected;
    for (const ChatMessage &m : p.after)
        expected.append(m.id);
    QCOMPARE(ids(model), expected);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(moves.size(), 0);
    QVERIFY(layouts.size() <= 1);
    // The first row, kept by every change, is where its id is now.
    QCOMPARE(first.row(), int(expected.indexOf(QStringLiteral("m0"))));
}

QTEST_GUILESS_MAIN(TestChatMessageModel)
#include "tst_chat_message_model.moc"
