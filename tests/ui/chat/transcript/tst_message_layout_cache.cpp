#include "common/transcript_rest.h"
#include "ui/chat/cards/message_cards.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_layout_cache.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace {

ChatMessage answer(const QString &text)
{
    return ChatMessage::text(QStringLiteral("a1"), text, ChatRole::assistant);
}

// A cache over one answer, with a maker that makes layouts of a height the
// test sets and cards whose look the test sets.
struct Fixture {
    ChatMessageModel model;
    MessageViewState viewState;
    MessageLayoutCache cache { &model, nullptr, viewState };
    int height = 70;
    QString cardLook = QStringLiteral("idle");

    Fixture()
    {
        cache.setMaker(
            [this](const ChatMessage &, int, int width, const LayoutWanted &) {
                MessageLayout layout;
                layout.size = QSize(width, height);
                layout.stateKey = cardLook;
                return layout;
            },
            [this](const MessageLayout &, const ChatMessage &) { return cardLook; });
        model.setHistory({ answer(QStringLiteral("Hello")) });
    }
};

// A cache over answers laid out as one plain document each (its size is what
// the cache counts).
struct DocumentFixture {
    ChatMessageModel model;
    MessageViewState viewState;
    MessageLayoutCache cache { &model, nullptr, viewState };

    DocumentFixture()
    {
        cache.setClock(readingClock());
        cache.setMaker(
            [](const ChatMessage &message, int, int width, const LayoutWanted &) {
                MessageLayout layout;
                MessageLayoutBlock block;
                block.type = MessageLayoutBlock::Type::Document;
                block.document = std::make_shared<QTextDocument>();
                block.document->setPlainText(message.content);
                block.document->setTextWidth(width);
                block.rect = QRect(QPoint(), block.document->size().toSize());
                layout.blocks.append(block);
                layout.size = block.rect.size();
                return layout;
            },
            [](const MessageLayout &, const ChatMessage &) { return QString(); });
    }
};

QString longText(int index, int chars)
{
    QString text;
    for (int line = 1; text.size() < chars; ++line)
        text += QStringLiteral("Answer %1, line %2, with words enough to fill a part of a row.\n\n")
                    .arg(index)
                    .arg(line);
    text.truncate(chars);
    return text;
}

enum class Change { Nothing, Width, Revision, ViewState, Colors, CardLook, Invalidated };

} // namespace

Q_DECLARE_METATYPE(Change)

class TestMessageLayoutCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void remakesWhenWhatItWasMadeForChanges_data();
    void remakesWhenWhatItWasMadeForChanges();
    void tellsTheViewWhatChanged();
    void longChatStaysWithinTheBudget();
    void answerGrownInPartsKeepsOneLayout();
};

void TestMessageLayoutCache::remakesWhenWhatItWasMadeForChanges_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("made");
    QTest::addRow("nothing") << Change::Nothing << 0;
    QTest::addRow("other width") << Change::Width << 1;
    QTest::addRow("new revision") << Change::Revision << 1;
    QTest::addRow("view state") << Change::ViewState << 1;
    QTest::addRow("colours") << Change::Colors << 1;
    QTest::addRow("a card's look") << Change::CardLook << 1;
    QTest::addRow("invalidated") << Change::Invalidated << 1;
}

void TestMessageLayoutCache::remakesWhenWhatItWasMadeForChanges()
{
    QFETCH(Change, change);
    QFETCH(int, made);
    Fixture f;
    int width = f.cache.viewportWidth(); // no view: a default width
    f.cache.layoutFor(0, width);
    QVERIFY(f.cache.isLaidOut(0));
    const int before = f.cache.layoutCount();
    QCOMPARE(before, 1);
    switch (change) {
    case Change::Nothing:
        break;
    case Change::Width:
        width += 120;
        break;
    case Change::Revision:
        f.model.updateMessage(0, answer(QStringLiteral("Hello there")));
        break;
    case Change::ViewState:
        QVERIFY(f.viewState.setValue(QStringLiteral("a1"), QStringLiteral("open"), true));
        break;
    case Change::Colors:
        f.cache.colorsChanged();
        break;
    case Change::CardLook:
        f.cardLook = QStringLiteral("loading");
        break;
    case Change::Invalidated:
        f.cache.invalidate(QStringLiteral("a1"));
        break;
    }
    const MessageLayout &layout = f.cache.layoutFor(0, width);
    QCOMPARE(layout.size.width(), width);
    QCOMPARE(f.cache.layoutCount() - before, made);
    // Asked again with nothing changed, it is the same layout.
    QCOMPARE(&f.cache.layoutFor(0, width), &layout);
    QCOMPARE(f.cache.layoutCount() - before, made);
}

void TestMessageLayoutCache::tellsTheViewWhatChanged()
{
    Fixture f;
    const int width = f.cache.viewportWidth();
    QSignalSpy repaints(&f.cache, &MessageLayoutCache::repaintNeeded);
    QSignalSpy sizes(&f.cache, &MessageLayoutCache::sizeChanged);
    QSignalSpy all(&f.cache, &MessageLayoutCache::allSizesChanged);

    // Not laid out: an estimate, and asking for it makes no layout.
    const int estimate = f.cache.heightOf(0, width);
    QVERIFY(estimate > 0);
    QCOMPARE(f.cache.layoutCount(), 0);
    QVERIFY(!f.cache.isLaidOut(0));

    // Drawn with a height the view was not told: it measures the row again.
    f.cache.drawn(0, f.cache.layoutFor(0, width));
    QTRY_COMPARE(sizes.count(), 1);
    QCOMPARE(sizes.takeFirst().at(0).toInt(), 0);
    QCOMPARE(f.cache.heightOf(0, width), 70);
    // Told the height it draws at: nothing to measure.
    f.cache.drawn(0, f.cache.layoutFor(0, width));
    QCoreApplication::processEvents();
    QCOMPARE(sizes.count(), 0);

    // A new version not laid out yet keeps the last real height, not an
    // estimate, so the rows below do not jump.
    f.height = 90;
    f.model.updateMessage(0, answer(QStringLiteral("Hello there")));
    QCOMPARE(f.cache.heightOf(0, width), 70);
    QCOMPARE(f.cache.layoutFor(0, width).size.height(), 90);
    QCOMPARE(f.cache.heightOf(0, width), 90);

    // Dropped: drawn again now and measured before the next frame.
    f.cache.invalidate(QStringLiteral("a1"));
    QCOMPARE(repaints.count(), 1);
    QCOMPARE(repaints.takeFirst().at(0).toInt(), 0);
    QVERIFY(!f.cache.isLaidOut(0));
    QTRY_COMPARE(sizes.count(), 1);
    QCOMPARE(sizes.takeFirst().at(0).toInt(), 0);

    // New colours: every row.
    f.cache.colorsChanged();
    QCOMPARE(all.count(), 1);
    QCOMPARE(repaints.count(), 1);
    QCOMPARE(repaints.takeFirst().at(0).toInt(), -1);
    QVERIFY(!f.cache.isLaidOut(0));
}

// A long chat of long answers: what the layouts hold stays within their
// budget however many are laid out, and a layout let go for room is made
// again, the same, when its row is asked for (scrolled back to).
void TestMessageLayoutCache::longChatStaysWithinTheBudget()
{
    DocumentFixture f;
    constexpr qsizetype Budget = qsizetype(2) << 20;
    f.cache.setBudget(Budget, Budget);
    QList<ChatMessage> history;
    for (int i = 0; i < 24; ++i)
        history << ChatMessage::text(QStringLiteral("a%1").arg(i), longText(i, 20000), ChatRole::assistant);
    f.model.setHistory(history);
    const int width = f.cache.viewportWidth();
    QList<int> heights;
    for (int row = 0; row < history.size(); ++row) {
        heights << f.cache.layoutFor(row, width).size.height();
        QVERIFY2(f.cache.layoutBytes() <= Budget, qPrintable(QString::number(f.cache.layoutBytes())));
    }
    const qsizetype one = MessageLayoutCache::bytesOf(f.cache.layoutFor(23, width));
    QVERIFY2(one * 24 > 4 * Budget, "the answers would fit whole: the budget is not tested");
    QVERIFY(!f.cache.isLaidOut(0));
    QVERIFY(f.cache.isLaidOut(23));
    const int made = f.cache.layoutCount();
    const MessageLayout &again = f.cache.layoutFor(0, width);
    QCOMPARE(f.cache.layoutCount(), made + 1);
    QCOMPARE(again.blocks.first().document->toPlainText(), history.first().content);
    QCOMPARE(again.size.height(), heights.first());
    QVERIFY(f.cache.isLaidOut(0));
    QVERIFY(f.cache.layoutBytes() <= Budget);
}

// An answer that arrives in parts is laid out for each, but only its newest
// layout is kept: the parts shown before hold nothing.
void TestMessageLayoutCache::answerGrownInPartsKeepsOneLayout()
{
    DocumentFixture f;
    f.model.setHistory({ answer(QString()) });
    const int width = f.cache.viewportWidth();
    const QString text = longText(0, 20000);
    for (int part = 1; part <= 20; ++part) {
        f.model.updateMessage(0, answer(text.left(part * 1000)));
        // (A heavy answer may show its last layout a while: still one.)
        const MessageLayout &layout = f.cache.layoutFor(0, width);
        QCOMPARE(f.cache.layoutBytes(), MessageLayoutCache::bytesOf(layout));
    }
    QVERIFY(f.cache.layoutCount() > 1);
    // Another width is another layout, kept beside it.
    const qsizetype narrow = f.cache.layoutBytes();
    const qsizetype wide = MessageLayoutCache::bytesOf(f.cache.layoutFor(0, width + 100));
    QCOMPARE(f.cache.layoutBytes(), narrow + wide);
}

QTEST_MAIN(TestMessageLayoutCache)
#include "tst_message_layout_cache.moc"
