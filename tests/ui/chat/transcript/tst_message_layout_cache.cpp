#include "ui/chat/cards/message_cards.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_layout_cache.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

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

QTEST_MAIN(TestMessageLayoutCache)
#include "tst_message_layout_cache.moc"
