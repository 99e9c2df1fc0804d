#include "common/build_slowdown.h"
#include "common/nothing_happens.h"
#include "common/png_fixture.h"
#include "common/transcript_rest.h"
#include "fakes/scripted_http_server.h"
#include "richtext/image_loader.h"
#include "richtext/markdown_document.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace {

ChatMessage msg(const char *id, ChatRole role, const QString &text)
{
    ChatMessage m = ChatMessage::text(QString::fromLatin1(id), text, role);
    m.timestamp = QDateTime(QDate(2026, 3, 14), QTime(9, 0, 0));
    return m;
}

const MessageLayoutBlock *find(const MessageLayout &layout, MessageLayoutBlock::Type type, int nth = 0)
{
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.type == type && nth-- == 0)
            return &b;
    }
    return nullptr;
}

const MessageLayoutBlock *findAction(const MessageLayout &layout, BubbleAction action)
{
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.action == action)
            return &b;
    }
    return nullptr;
}

// Every formula ready at once, as a red box.
class RedMath final : public MathImageSource
{
public:
    std::optional<QImage> image(const QString &, bool, const QColor &, int, qreal) override
    {
        QImage img(60, 24, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::red);
        return img;
    }
    bool failed(const QString &, bool) const override { return false; }
};

// A provider that records what reaches it.
class RecordingCard final : public MessageCardProvider
{
public:
    int heightForWidth(const MessageCard &, int, const CardContext &) const override { return 40; }
    void paint(QPainter *, const QRect &, const MessageCard &, const CardContext &) const override
    {
        ++paints;
    }
    bool mouseEvent(
        QMouseEvent *event, const QRect &, const MessageCard &card, const CardContext &context) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            clicks.append(context.message->id + QLatin1Char(':') + card.kind);
        return true;
    }
    mutable int paints = 0;
    QStringList clicks;
};

} // namespace

class TestMessageDelegate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void widthBreakpoints_data();
    void widthBreakpoints();
    void tableAnswerKeepsItsBubbleToItsContent();
    void dragSelectAndCopyPartOfABubble();
    void headerExpandsOnClickAndKeepsStateAcrossUpdates();
    void cardsGoThroughTheirProvider();
    void linksAndButtonsAreHitTested();
    void streamedUpdateLaysOutOnlyThatMessage();
    void answerThatNeedsTheScrollBarLaysOutNothingAgain();
    void grownMessageIsPlacedBeforeItsFrame();
    void longStreamingAnswerIsLaidOutLessOftenThanItChanges();
    void longStreamingAnswerIsLaidOutInPieces();
    void longAnswerArrivingWholeIsLaidOutInSlices();
    void movingIntoALongAnswerMakesOnlyThePartInView();
    void selectionSpansThePiecesOfALongAnswer();
    void selectionOverPiecesNotMadeYetCopiesTheirText();
    void streamedChunkRepaintsOnlyTheChangedEnd();
    void arrivingPictureLaysOutOnlyTheRowsShowingIt();
    void displayFormulaIsDrawnInsideItsBubble();
    void longCodeLineIsReadInsideItsBubble();
    void selectedCodeIsCopiedAsWritten();
    void bubblesShowNoSeamsAtFractionalScales_data();
    void bubblesShowNoSeamsAtFractionalScales();
    void answerTallerThan16BitsIsPaintedToItsLastLine();
    void grownRowMovesOnlyTheRowsBelowIt();
    void piecesSitWhereTheWholeTextPutsThem();
    void keyDuringScrollToEndTakesOver();
    void scrollStepMovesTheRowsInViewByTheStep();
    void replacedHistoryLeavesNothingOfTheOldRows_data();
    void replacedHistoryLeavesNothingOfTheOldRows();

private:
    QRect itemRect(int row) const { return m_view->visualRect(m_model->index(row)); }
    // Thirty short answers, shown at their end.
    QList<ChatMessage> showThirtyAtTheEnd()
    {
        QList<ChatMessage> history;
        for (int i = 0; i < 30; ++i)
            history.append(msg(
                QByteArray::number(i).constData(), ChatRole::assistant, QStringLiteral("Message %1").arg(i)));
        m_model->setHistory(history);
        m_view->scrollToBottom();
        waitForRestingFrame();
        return history;
    }
    bool shownRowsMeasured() const { return ::shownRowsMeasured(*m_view); }
    void waitForRestingFrame(std::source_location where = std::source_location::current())
    {
        ::waitForRestingFrame(*m_view, where);
    }
    ChatMessageModel *m_model = nullptr;
    TranscriptView *m_view = nullptr;
};

void TestMessageDelegate::init()
{
    m_model = new ChatMessageModel;
    m_view = new TranscriptView(m_model);
    m_view->messageDelegate()->setLayoutClock(readingClock());
    m_view->resize(800, 700);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
}

void TestMessageDelegate::cleanup()
{
    delete m_view;
    delete m_model;
}

void TestMessageDelegate::widthBreakpoints_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("avatarBeside");
    QTest::addColumn<double>("share");
    QTest::addRow("599 narrow") << 599 << false << 0.95;
    QTest::addRow("600 wide") << 600 << true << 0.75;
}

void TestMessageDelegate::widthBreakpoints()
{
    QFETCH(int, width);
    QFETCH(bool, avatarBeside);
    QFETCH(double, share);
    m_model->setHistory({ msg(
        "a", ChatRole::assistant, QString(2000, QLatin1Char('w')).replace(QLatin1Char('w'), "word ")) });
    const MessageLayout &layout = m_view->messageDelegate()->layoutFor(0, width);
    const MessageLayoutBlock *avatar = find(layout, MessageLayoutBlock::Type::Avatar);
    const MessageLayoutBlock *bubble = find(layout, MessageLayoutBlock::Type::Bubble);
    QVERIFY(avatar && bubble);
    // Beside: same row, bubble right of the avatar; above: bubble below it.
    QCOMPARE(bubble->rect.top() < avatar->rect.bottom(), avatarBeside);
    QCOMPARE(bubble->rect.width(), int(width * share));
}

// A short answer that opens with a table: the bubble is as wide as what
// it shows (the full-screen button included), and the table starts right
// under that button, without a band of nothing between them.
void TestMessageDelegate::tableAnswerKeepsItsBubbleToItsContent()
{
    m_model->setHistory({ msg("a", ChatRole::assistant,
        QStringLiteral("| Station | Temp |\n|---|---|\n| Graz | 12 |\n| Wien | 14 |")) });
    const int width = 1100;
    const MessageLayout &layout = m_view->messageDelegate()->layoutFor(0, width);
    const MessageLayoutBlock *bubble = find(layout, MessageLayoutBlock::Type::Bubble);
    const MessageLayoutBlock *table = find(layout, MessageLayoutBlock::Type::Document);
    const MessageLayoutBlock *fullScreen = findAction(layout, BubbleAction::fullScreen);
    QVERIFY(bubble && table && fullScreen);
    const int content = std::max(table->rect.width(), fullScreen->rect.width());
    QVERIFY2(bubble->rect.width() <= content + 48,
        qPrintable(
            QStringLiteral("bubble %1 px for %2 px of content").arg(bubble->rect.width()).arg(content)));
    // The button sits at the bubble's right edge, inside it.
    QVERIFY(bubble->rect.contains(fullScreen->rect));
    QVERIFY(bubble->rect.right() - fullScreen->rect.right() < 24);
    // The table's first row follows the button closely.
    const QTextDocument *doc = table->document.get();
    qreal firstText = -1;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text() == QLatin1String("Station")) {
            firstText = doc->documentLayout()->blockBoundingRect(b).top();
            break;
        }
    }
    QVERIFY(firstText >= 0);
    const int gap = int(table->rect.top() + firstText) - fullScreen->rect.bottom();
    QVERIFY2(gap <= 16, qPrintable(QStringLiteral("%1 px between the button and the table").arg(gap)));
}

void TestMessageDelegate::dragSelectAndCopyPartOfABubble()
{
    m_model->setHistory({ msg("a", ChatRole::assistant, QStringLiteral("alpha beta gamma delta")) });
    waitForRestingFrame();
    const MessageLayout &layout = m_view->messageDelegate()->layoutFor(0, m_view->viewport()->width());
    const MessageLayoutBlock *text = find(layout, MessageLayoutBlock::Type::Document);
    QVERIFY(text);
    QAbstractTextDocumentLayout *docLayout = text->document->documentLayout();
    // From the start of "beta" to the end of "gamma", in viewport coordinates.
    auto pointAt = [&](int position) {
        QTextCursor c(text->document.get());
        c.setPosition(position);
        const QTextLine line = c.block().layout()->lineForTextPosition(position - c.block().position());
        const QPointF inDoc(
            line.cursorToX(position - c.block().position()) + 1, line.y() + line.height() / 2);
        Q_UNUSED(docLayout)
        return (inDoc + text->rect.topLeft() + itemRect(0).topLeft()).toPoint();
    };
    const QPoint from = pointAt(6) - QPoint(1, 0);
    const QPoint to = pointAt(16);
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(
        QEvent::MouseMove, to, m_view->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(m_view->viewport(), &move);
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(m_view->messageDelegate()->selectedText(), QStringLiteral("beta gamma"));
    QApplication::clipboard()->clear();
    QTest::keySequence(m_view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("beta gamma"));

    // A click elsewhere drops the selection; copy then leaves the clipboard alone.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(!m_view->messageDelegate()->hasSelection());
    QVERIFY(!m_view->copySelection());
}

void TestMessageDelegate::headerExpandsOnClickAndKeepsStateAcrossUpdates()
{
    ChatMessage tool = msg("t", ChatRole::tool, QStringLiteral("Called tool: get\nArguments: {\"a\": 1}"));
    tool.toolResult = MCPToolResult::text(QStringLiteral("ok"));
    ChatMessage single = msg("s", ChatRole::tool, QStringLiteral("Called tool: get Arguments: {}"));
    single.toolResult = MCPToolResult::text(QStringLiteral("ok"));
    m_model->setHistory({ tool, single });
    waitForRestingFrame();
    MessageDelegate *delegate = m_view->messageDelegate();
    const int width = m_view->viewport()->width();
    // The header's text: collapsed, the one-line form; expanded, the lines as written.
    auto headerText = [&] {
        return find(delegate->layoutFor(0, width), MessageLayoutBlock::Type::Document)
            ->document->blockCount();
    };
    QCOMPARE(headerText(), 1);
    const MessageLayoutBlock *header = findAction(delegate->layoutFor(0, width), BubbleAction::toggleHeader);
    QVERIFY(header);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, header->rect.center() + itemRect(0).topLeft());
    QCOMPARE(headerText(), 2);
    // The flag is kept by id when the message is published again, changed.
    tool.toolResult = MCPToolResult::text(QStringLiteral("ok, more"));
    m_model->setHistory({ tool, single });
    QCOMPARE(headerText(), 2);
    // A single-line header has no toggle.
    QVERIFY(!findAction(delegate->layoutFor(1, width), BubbleAction::toggleHeader));
}

void TestMessageDelegate::cardsGoThroughTheirProvider()
{
    auto card = std::make_shared<RecordingCard>();
    m_view->messageDelegate()->cards().setProvider(MessageCardKind::FileList, card);
    m_model->setHistory(
        { msg("f", ChatRole::assistant, QStringLiteral("Your files:\nfilelist://\n/a.csv\n```\n/b.csv")) });
    waitForRestingFrame();
    const QList<BodyPart> parts = m_view->messageDelegate()->planBody(m_model->messageAt(0));
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0].text, QStringLiteral("Your files:"));
    QCOMPARE(parts[1].card.payload.toStringList(), (QStringList { "/a.csv", "/b.csv" }));
    m_view->viewport()->repaint();
    QVERIFY(card->paints > 0);
    const MessageLayoutBlock *block = find(
        m_view->messageDelegate()->layoutFor(0, m_view->viewport()->width()), MessageLayoutBlock::Type::Card);
    QVERIFY(block);
    QCOMPARE(block->rect.height(), 40);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, block->rect.center() + itemRect(0).topLeft());
    QCOMPARE(card->clicks, QStringList { "f:fileList" });
}

void TestMessageDelegate::linksAndButtonsAreHitTested()
{
    ChatMessage reset = msg("r", ChatRole::system, QStringLiteral("Go to https://palvane.example/x now"));
    reset.actionType = QStringLiteral("reset");
    m_model->setHistory({ reset });
    waitForRestingFrame();
    MessageDelegate *delegate = m_view->messageDelegate();
    QSignalSpy actions(delegate, &MessageDelegate::actionTriggered);
    QSignalSpy links(delegate, &MessageDelegate::linkActivated);
    const MessageLayout &layout = delegate->layoutFor(0, m_view->viewport()->width());
    const MessageLayoutBlock *resetButton = findAction(layout, BubbleAction::reset);
    const MessageLayoutBlock *copy = findAction(layout, BubbleAction::copy);
    QVERIFY(resetButton && copy);
    QTest::mouseClick(
        m_view->viewport(), Qt::LeftButton, {}, resetButton->rect.center() + itemRect(0).topLeft());
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, copy->rect.center() + itemRect(0).topLeft());
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0][0].value<BubbleAction>(), BubbleAction::reset);
    QCOMPARE(actions[1][0].value<BubbleAction>(), BubbleAction::copy);

    // The bare address became a link; clicking it asks for that address.
    const MessageLayoutBlock *text
        = find(delegate->layoutFor(0, m_view->viewport()->width()), MessageLayoutBlock::Type::Document);
    QTextDocument *doc = text->document.get();
    const int at = doc->toPlainText().indexOf(QStringLiteral("Link"));
    QVERIFY(at > 0);
    QTextCursor cursor(doc);
    cursor.setPosition(at + 1);
    const QTextLine line = cursor.block().layout()->lineForTextPosition(at + 1 - cursor.block().position());
    const QPoint pos
        = (QPointF(line.cursorToX(at + 1 - cursor.block().position()), line.y() + line.height() / 2)
            + text->rect.topLeft() + itemRect(0).topLeft())
              .toPoint();
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, pos);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links[0][0].toUrl(), QUrl(QStringLiteral("https://palvane.example/x")));
}

void TestMessageDelegate::streamedUpdateLaysOutOnlyThatMessage()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    MessageDelegate *delegate = m_view->messageDelegate();
    const int before = delegate->layoutCount();
    // Not every message was laid out to show the end.
    QVERIFY2(before < 30, qPrintable(QString::number(before)));
    history.last().content += QStringLiteral(" and more");
    m_model->setHistory(history);
    m_view->viewport()->repaint();
    waitForRestingFrame();
    QCOMPARE(delegate->layoutCount(), before + 1);
}

// The first answer too long for the view brings the scroll bar: the rows
// keep their width (its room was kept), so none is laid out again for it.
void TestMessageDelegate::answerThatNeedsTheScrollBarLaysOutNothingAgain()
{
    QList<ChatMessage> history;
    for (int i = 0; i < 3; ++i)
        history.append(
            msg(QByteArray::number(i).constData(), ChatRole::assistant, QStringLiteral("Short %1").arg(i)));
    m_model->setHistory(history);
    waitForRestingFrame();
    const int width = m_view->viewport()->width();
    MessageDelegate *delegate = m_view->messageDelegate();
    const int before = delegate->layoutCount();
    QString longAnswer;
    for (int line = 0; line < 80; ++line)
        longAnswer += QStringLiteral("Line %1 of a long answer.\n\n").arg(line);
    history.last().content = longAnswer;
    m_model->setHistory(history);
    waitForRestingFrame();
    QVERIFY(m_view->verticalScrollBar()->maximum() > 0);
    // The scroll area shows its bar a moment after the range changed.
    QTRY_VERIFY(m_view->verticalScrollBar()->isVisible());
    waitForRestingFrame();
    QCOMPARE(m_view->viewport()->width(), width);
    // The grown answer only: the short rows keep their layouts.
    QCOMPARE(delegate->layoutCount(), before + 1);
}

// Counts the viewport's paints and notes where a row is as each begins.
struct PaintCounter : QObject {
    PaintCounter(QAbstractItemView *v, int row)
        : view(v)
        , watched(v->model()->index(row, 0))
    {
        view->viewport()->installEventFilter(this);
    }
    QAbstractItemView *view;
    QModelIndex watched;
    QList<QRect> placedAtPaint;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            placedAtPaint.append(view->visualRect(watched));
        return false;
    }
};

void TestMessageDelegate::grownMessageIsPlacedBeforeItsFrame()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    PaintCounter counter(m_view, 29);
    const int heightBefore = m_view->visualRect(counter.watched).height();
    const int layoutsBefore = m_view->messageDelegate()->layoutCount();

    // Chunks that arrive together and wrap onto new lines: the row is laid
    // out once and placed before the frame, which is painted once.
    for (int chunk = 0; chunk < 10; ++chunk) {
        history.last().content += QStringLiteral(" and a longer continuation of the answer");
        m_model->setHistory(history);
    }
    QTRY_COMPARE(counter.placedAtPaint.size(), 1);
    // No second frame follows the first, whatever the view still waits for.
    runOutTimers(m_view);
    QCOMPARE(counter.placedAtPaint.size(), 1);
    QCOMPARE(m_view->messageDelegate()->layoutCount(), layoutsBefore + 1);
    const QRect placed = counter.placedAtPaint.first();
    QVERIFY(placed.height() > heightBefore);
    QCOMPARE(m_view->visualRect(counter.watched), placed);
    QCOMPARE(placed.bottom(), m_view->viewport()->rect().bottom());
    QVERIFY(m_view->isAtEnd());
}

void TestMessageDelegate::longStreamingAnswerIsLaidOutLessOftenThanItChanges()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    PaintCounter counter(m_view, 29);
    // Long enough that laying it out takes well over a frame's share on the
    // steady clock (a loaded machine only makes it longer), and one code
    // block, so it cannot be laid out in pieces.
    m_view->messageDelegate()->setLayoutClock({});
    QString answer = history.last().content;
    answer += QStringLiteral("\n\n```cpp\n");
    for (int part = 0; answer.size() < 40000; ++part)
        answer += QStringLiteral(
            "int part%1 = mean(a, b); // a line of code that wraps over the bubble's width\n\n")
                      .arg(part);
    history.last().content = answer;
    m_model->setHistory(history);
    QTRY_VERIFY(!counter.placedAtPaint.isEmpty());
    waitForRestingFrame();

    // Chunks arriving frame after frame: some frames show the layout before,
    // and the newest text is shown soon after the chunks stop.
    MessageDelegate *delegate = m_view->messageDelegate();
    const int layoutsBefore = delegate->layoutCount();
    for (int chunk = 0; chunk < 10; ++chunk) {
        answer += QStringLiteral(" chunk%1").arg(chunk);
        history.last().content = answer;
        m_model->setHistory(history);
        const qsizetype paints = counter.placedAtPaint.size();
        // The next frame, not the next 50 ms step of QTRY: chunks come at
        // the pace of frames.
        QVERIFY(QTest::qWaitFor([&] { return counter.placedAtPaint.size() > paints; }, 5000));
    }
    QVERIFY2(
        delegate->layoutCount() - layoutsBefore < 10, qPrintable(QString::number(delegate->layoutCount())));
    // The view lays out the newest text by itself once the chunks stop.
    QTRY_VERIFY_WITH_TIMEOUT(delegate->isLaidOut(29), 10000);
    const int layouts = delegate->layoutCount();
    const MessageLayoutBlock *text
        = find(delegate->layoutFor(29, m_view->viewport()->width()), MessageLayoutBlock::Type::Document);
    QCOMPARE(delegate->layoutCount(), layouts);
    // (The code's box is a frame of its own, with an empty line after it.)
    QVERIFY(text && text->document->toPlainText().trimmed().endsWith(QStringLiteral("chunk9")));
    QCOMPARE(counter.placedAtPaint.last().bottom(), m_view->viewport()->rect().bottom());
}

// A long answer streaming in: every chunk is laid out, the finished pieces
// keep their documents and only the open end is parsed again, also after a
// pause (it is never laid out again as one text).
void TestMessageDelegate::longStreamingAnswerIsLaidOutInPieces()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    PaintCounter counter(m_view, 29);
    QString answer = history.last().content;
    for (int part = 0; answer.size() < 40000; ++part)
        answer += QStringLiteral(
            "\n\nPart %1 of the **answer**, a paragraph that wraps over a few lines, with `code`:\n\n"
            "- a first point\n- a second point\n")
                      .arg(part);
    history.last().content = answer;
    m_model->setHistory(history);
    QTRY_VERIFY(!counter.placedAtPaint.isEmpty());
    waitForRestingFrame();

    MessageDelegate *delegate = m_view->messageDelegate();
    const int width = m_view->viewport()->width();
    auto documents = [&] {
        QList<std::shared_ptr<QTextDocument>> docs;
        for (const MessageLayoutBlock &b : delegate->layoutFor(29, width).blocks) {
            if (b.type == MessageLayoutBlock::Type::Document)
                docs.append(b.document);
        }
        return docs;
    };
    QTRY_COMPARE_WITH_TIMEOUT(delegate->layoutFor(29, width).pendingPieces, 0, 10000);
    QList<std::shared_ptr<QTextDocument>> before = documents();
    QVERIFY2(before.size() > 10, qPrintable(QString::number(before.size())));
    for (int chunk = 0; chunk < 6; ++chunk) {
        if (chunk == 3) {
            // A pause in the stream: nothing is laid out again meanwhile,
            // whatever the view waits for.
            const int layouts = delegate->layoutCount();
            runOutTimers(m_view);
            QCOMPARE(delegate->layoutCount(), layouts);
            QCOMPARE(documents(), before);
        }
        answer += QStringLiteral(" chunk%1").arg(chunk);
        history.last().content = answer;
        m_model->setHistory(history);
        const qsizetype paints = counter.placedAtPaint.size();
        QTRY_VERIFY(counter.placedAtPaint.size() > paints);
        QTRY_VERIFY(delegate->isLaidOut(29));
        const QList<std::shared_ptr<QTextDocument>> docs = documents();
        QVERIFY(docs.last()->toPlainText().endsWith(QStringLiteral("chunk%1").arg(chunk)));
        QCOMPARE(docs.size(), before.size());
        QVERIFY(docs.mid(0, docs.size() - 1) == before.mid(0, before.size() - 1)); // the same documents
        QVERIFY(docs.last() != before.last());
        before = docs;
    }
    QString shown;
    for (const auto &doc : before)
        shown += doc->toPlainText();
    QVERIFY(shown.contains(QStringLiteral("Part 1 of the answer")));
    QTRY_COMPARE(counter.placedAtPaint.last().bottom(), m_view->viewport()->rect().bottom());
}

// A 200 KB answer arriving whole: the first frame shows its end laid out,
// the rest is laid out in slices between which the event loop runs, and in
// the end every piece is laid out.
void TestMessageDelegate::longAnswerArrivingWholeIsLaidOutInSlices()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    QString answer = history.last().content;
    for (int part = 0; answer.size() < 200 * 1024; ++part)
        answer += QStringLiteral(
            "\n\nPart %1 of the **answer**, a paragraph that wraps over a few lines, with `code`:\n\n"
            "| a | b |\n|---|---|\n| %1 | two |\n")
                      .arg(part);
    answer += QStringLiteral("\n\nThe last words.");
    MessageDelegate *delegate = m_view->messageDelegate();
    const int width = m_view->viewport()->width();
    // At each frame: whether the rows in view showed only laid-out text.
    struct FrameSpy : QObject {
        TestMessageDelegate *test = nullptr;
        QList<bool> complete;
        QList<bool> pendingInView;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() != QEvent::Paint)
                return false;
            TranscriptView *view = test->m_view;
            const MessageLayout &layout = view->messageDelegate()->layoutFor(29, view->viewport()->width());
            const QRect row = view->visualRect(view->model()->index(29, 0));
            bool pending = false;
            for (const MessageLayoutBlock &b : layout.blocks) {
                if (b.type == MessageLayoutBlock::Type::Pending
                    && b.rect.translated(row.topLeft()).intersects(view->viewport()->rect()))
                    pending = true;
            }
            complete.append(layout.pendingPieces == 0);
            pendingInView.append(pending);
            return false;
        }
    } frames;
    frames.test = this;
    // Ticks of a timer that runs whenever the event loop gets to it.
    int ticks = 0;
    int ticksWhileIncomplete = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] {
        ++ticks;
        if (delegate->isLaidOut(29) && delegate->layoutFor(29, width).pendingPieces > 0)
            ++ticksWhileIncomplete;
    });
    m_view->viewport()->installEventFilter(&frames);
    ticker.start();
    history.last().content = answer;
    m_model->setHistory(history);
    QTRY_VERIFY_WITH_TIMEOUT(
        delegate->isLaidOut(29) && delegate->layoutFor(29, width).pendingPieces == 0, 30000 * kBuildSlowdown);
    ticker.stop();
    QVERIFY(!frames.complete.isEmpty());
    QVERIFY2(!frames.complete.first(), "laid out whole before its first frame");
    QVERIFY2(ticksWhileIncomplete > 5, qPrintable(QString::number(ticksWhileIncomplete)));
    QVERIFY2(!frames.pendingInView.contains(true), "a frame showed a part not laid out");
    // The end in view, the last words laid out.
    waitForRestingFrame();
    QVERIFY(m_view->isAtEnd());
    const MessageLayout &layout = delegate->layoutFor(29, width);
    QCOMPARE(itemRect(29).height(), layout.size.height());
    const MessageLayoutBlock *last = nullptr;
    for (const MessageLayoutBlock &b : layout.blocks) {
        QVERIFY(b.type != MessageLayoutBlock::Type::Pending);
        last = b.type == MessageLayoutBlock::Type::Document ? &b : last;
    }
    QVERIFY(last && last->document->toPlainText().endsWith(QStringLiteral("The last words.")));

    // Everything laid out again, then the view moved into the middle of the
    // answer (as a glide to the end passes through it): the part in view is
    // made as the view gets there, before its frame.
    delegate->invalidateAll();
    waitForRestingFrame();
    QVERIFY(delegate->layoutFor(29, m_view->viewport()->width()).pendingPieces > 0);
    m_view->verticalScrollBar()->setValue(
        itemRect(29).top() + m_view->verticalScrollBar()->value() + itemRect(29).height() / 2);
    // The slices may still be running when the view gets there: the part in
    // view is made as they reach it.
    const auto unmadeInView = [&] {
        const MessageLayout &moved = delegate->layoutFor(29, m_view->viewport()->width());
        for (const MessageLayoutBlock &b : moved.blocks) {
            if (b.type == MessageLayoutBlock::Type::Pending
                && b.rect.translated(itemRect(29).topLeft()).intersects(m_view->viewport()->rect()))
                return true;
        }
        return false;
    };
    QTRY_VERIFY(!unmadeInView());
}

// The view moved into the middle of a long answer whose pieces are not made
// yet (a glide to the end passes through it): the part in view is made
// before the move returns, and no piece far from the view is made with it.
// Pieces made above the view would move what it shows, and the view would
// be laid out again pass after pass, holding the window.
void TestMessageDelegate::movingIntoALongAnswerMakesOnlyThePartInView()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    QString answer = history.last().content;
    // Headings, formulas, code and tables: pieces whose gaps are not all
    // half a line.
    for (int part = 0; answer.size() < 200 * 1024; ++part)
        answer += QStringLiteral("\n\n### Station %1\n\nThe mean is $\\bar{x}_{%1}$ and the spread "
                                 "$\\sigma$, both in degrees.\n\n$$T(t) = T_0 + A t$$\n\n"
                                 "| Day | Min |\n|---|---|\n| Mon | 4.%1 |\n\n"
                                 "```python\ndef mean(values):\n    return sum(values) / len(values)\n```\n")
                      .arg(part);
    static RedMath math; // outlives the view's last layout
    MessageDelegate *delegate = m_view->messageDelegate();
    delegate->setMathSource(&math);
    history.last().content = answer;
    m_model->setHistory(history);
    // Laid out at the end with one slice made, and no turn of the event loop
    // for the slices after it.
    m_view->doItemsLayout();
    const int width = m_view->viewport()->width();
    const int viewHeight = m_view->viewport()->height();
    const QList<MessageLayoutBlock> before = delegate->layoutFor(29, width).blocks;
    QVERIFY(delegate->layoutFor(29, width).pendingPieces > 100);

    QScrollBar *bar = m_view->verticalScrollBar();
    const int layouts = delegate->layoutCount();
    bar->setValue(bar->value() + itemRect(29).top() + itemRect(29).height() / 2);
    // Made once, or once more for pieces that came into view as the first
    // ones took their heights.
    QVERIFY2(delegate->layoutCount() - layouts <= 2,
        qPrintable(QString::number(delegate->layoutCount() - layouts)));
    const QRect row = itemRect(29);
    const MessageLayout &after = delegate->layoutFor(29, width);
    QCOMPARE(after.blocks.size(), before.size());
    // What the layout wants made: the view and a quarter of it around, and
    // the end of the row (it grows upwards from there).
    const QRect near = m_view->viewport()->rect().adjusted(0, -viewHeight / 4, 0, viewHeight / 4);
    const int endPart = row.bottom() - 2 * viewHeight;
    int madeInView = 0;
    for (qsizetype i = 0; i < after.blocks.size(); ++i) {
        const QRect shown = after.blocks[i].rect.translated(row.topLeft());
        QVERIFY2(after.blocks[i].type != MessageLayoutBlock::Type::Pending
                || !shown.intersects(m_view->viewport()->rect()),
            "a part in view is not made");
        if (before[i].type != MessageLayoutBlock::Type::Pending
            || after.blocks[i].type == MessageLayoutBlock::Type::Pending)
            continue;
        QVERIFY2(shown.intersects(near) || shown.bottom() >= endPart,
            qPrintable(QStringLiteral("piece %1 made at %2, the view is at 0..%3")
                           .arg(i)
                           .arg(shown.top())
                           .arg(viewHeight)));
        madeInView += shown.intersects(m_view->viewport()->rect()) ? 1 : 0;
    }
    QVERIFY(madeInView > 0);
}

// A drag from one piece of a long answer into a later one selects the text
// between, as in one text.
void TestMessageDelegate::selectionSpansThePiecesOfALongAnswer()
{
    QString answer;
    for (int part = 0; answer.size() < 3000; ++part)
        answer += QStringLiteral("Paragraph %1 of the answer.\n\n").arg(part);
    m_model->setHistory({ msg("long", ChatRole::assistant, answer.trimmed()) });
    waitForRestingFrame();
    MessageDelegate *delegate = m_view->messageDelegate();
    const MessageLayout &layout = delegate->layoutFor(0, m_view->viewport()->width());
    QList<const MessageLayoutBlock *> pieces;
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.type == MessageLayoutBlock::Type::Document)
            pieces.append(&b);
    }
    QVERIFY2(pieces.size() >= 3, qPrintable(QString::number(pieces.size())));
    // From "answer." of the first paragraph to "Paragraph" of the third piece's first one.
    auto pointAt = [&](const MessageLayoutBlock *piece, int position) {
        QTextCursor c(piece->document.get());
        c.setPosition(position);
        const QTextLine line = c.block().layout()->lineForTextPosition(position - c.block().position());
        const QPointF inDoc(line.cursorToX(position - c.block().position()) + 1,
            c.block().layout()->position().y() + line.y() + line.height() / 2);
        return (inDoc + piece->rect.topLeft() + itemRect(0).topLeft()).toPoint();
    };
    const QString firstText = pieces[0]->document->toPlainText();
    const QString thirdText = pieces[2]->document->toPlainText();
    const int from = int(firstText.indexOf(QStringLiteral("answer.")));
    const int to = int(QStringLiteral("Paragraph").size());
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, pointAt(pieces[0], from) - QPoint(1, 0));
    const QPoint end = pointAt(pieces[2], to);
    QMouseEvent move(
        QEvent::MouseMove, end, m_view->viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(m_view->viewport(), &move);
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, end);
    // As the paragraphs read in the answer, each on a line of its own.
    const qsizetype a = answer.indexOf(QStringLiteral("answer."));
    const qsizetype b = answer.indexOf(thirdText.section(QLatin1Char('\n'), 0, 0)) + to;
    QCOMPARE(
        delegate->selectedText(), answer.mid(a, b - a).replace(QStringLiteral("\n\n"), QStringLiteral("\n")));
    QVERIFY(delegate->selectedText().contains(pieces[1]->document->toPlainText()));
}

// The view moved into the middle of a long answer before the slices made
// the pieces above it, and a drag from a piece in view up into the first
// one: the pieces between are not made yet, and the text copied is still all
// the text between the two ends, theirs included.
void TestMessageDelegate::selectionOverPiecesNotMadeYetCopiesTheirText()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    QString answer = history.last().content;
    answer.clear();
    for (int part = 0; answer.size() < 200 * 1024; ++part)
        answer += QStringLiteral("Paragraph %1 of the answer.\n\n").arg(part);
    answer = answer.trimmed();
    MessageDelegate *delegate = m_view->messageDelegate();
    history.last().content = answer;
    m_model->setHistory(history);
    // Laid out at the end with one slice made, and no turn of the event loop
    // for the slices after it; then the view moves into the middle.
    m_view->doItemsLayout();
    const int width = m_view->viewport()->width();
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(bar->value() + itemRect(29).top() + itemRect(29).height() / 2);
    const MessageLayout &layout = delegate->layoutFor(29, width);
    const QRect row = itemRect(29);
    int first = -1;
    int unmade = -1;
    int inView = -1;
    for (int i = 0; i < layout.blocks.size() && inView < 0; ++i) {
        const MessageLayoutBlock &b = layout.blocks[i];
        if (b.type == MessageLayoutBlock::Type::Document && first < 0)
            first = i;
        else if (b.type == MessageLayoutBlock::Type::Pending && first >= 0 && unmade < 0)
            unmade = i;
        else if (b.type == MessageLayoutBlock::Type::Document && unmade >= 0
            && m_view->viewport()->rect().contains(b.rect.translated(row.topLeft()).center()))
            inView = i;
    }
    QVERIFY2(first >= 0 && unmade > first && inView > unmade,
        qPrintable(QStringLiteral("made %1, not made %2, in view %3").arg(first).arg(unmade).arg(inView)));
    // The paragraph each end stands in: the first piece's first one, the
    // start of the first one of the piece in view.
    const auto paragraphOf
        = [&](int block) { return layout.blocks[block].document->toPlainText().section(u' ', 1, 1).toInt(); };
    const int from = paragraphOf(first);
    const int to = paragraphOf(inView);
    const auto pointAt = [&](int block, int position) {
        const MessageLayoutBlock &piece = layout.blocks[block];
        QTextCursor c(piece.document.get());
        c.setPosition(position);
        const QTextLine line = c.block().layout()->lineForTextPosition(position - c.block().position());
        const QPointF inDoc(line.cursorToX(position - c.block().position()) + 1,
            c.block().layout()->position().y() + line.y() + line.height() / 2);
        return (inDoc + piece.rect.topLeft() + row.topLeft()).toPoint();
    };
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, pointAt(inView, 0) - QPoint(1, 0));
    const QPoint end = pointAt(first, 0) - QPoint(1, 0);
    QMouseEvent move(
        QEvent::MouseMove, end, m_view->viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(m_view->viewport(), &move);
    QStringList expected;
    for (int paragraph = from; paragraph < to; ++paragraph)
        expected << QStringLiteral("Paragraph %1 of the answer.").arg(paragraph);
    const QStringList copied = delegate->selectedText().split(u'\n');
    QCOMPARE(copied.size(), expected.size() + 1); // and the empty start of the piece in view
    QCOMPARE(copied.mid(0, expected.size()), expected);
}

// A chunk that changes only the end of a long answer on screen, not its
// height, paints only that end again, with the new text: its last line, not
// the whole open end (a list it cannot be cut in).
void TestMessageDelegate::streamedChunkRepaintsOnlyTheChangedEnd()
{
    QList<ChatMessage> history = showThirtyAtTheEnd();
    QString answer = history.last().content;
    for (int part = 0; answer.size() < 6000; ++part)
        answer += QStringLiteral(
            "\n\nPart %1 of the answer, a paragraph that wraps over a few lines of the bubble.")
                      .arg(part);
    answer += QStringLiteral("\n\n");
    for (int item = 0; item < 15; ++item)
        answer += QStringLiteral("- Item %1 of a list\n").arg(item);
    answer += QStringLiteral("- The last words: a");
    history.last().content = answer;
    m_model->setHistory(history);
    MessageDelegate *delegate = m_view->messageDelegate();
    QTRY_VERIFY(delegate->isLaidOut(29));

    struct AreaSpy : QObject {
        QList<QRect> areas;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                areas.append(static_cast<QPaintEvent *>(event)->rect());
            return false;
        }
    } spy;
    m_view->viewport()->installEventFilter(&spy);
    const int viewportHeight = m_view->viewport()->height();
    // The same length each time, so the height stays; a pause between
    // chunks lets a first heavy layout catch up.
    for (const char16_t last : { u'b', u'c', u'd' }) {
        waitForRestingFrame();
        spy.areas.clear();
        answer.back() = QChar(last);
        history.last().content = answer;
        m_model->setHistory(history);
        QTRY_VERIFY(!spy.areas.isEmpty() && delegate->isLaidOut(29));
        QTRY_VERIFY(shownRowsMeasured());
    }
    QVERIFY(!spy.areas.isEmpty());
    const int lines = 4 * QFontMetrics(m_view->font()).lineSpacing();
    for (const QRect &area : std::as_const(spy.areas))
        QVERIFY2(area.top() > 0 && area.height() < viewportHeight && area.height() < lines,
            qPrintable(QStringLiteral("%1 %2").arg(area.top()).arg(area.height())));
    const MessageLayout &layout = delegate->layoutFor(29, m_view->viewport()->width());
    const MessageLayoutBlock *text = nullptr;
    for (const MessageLayoutBlock &b : layout.blocks)
        text = b.type == MessageLayoutBlock::Type::Document ? &b : text;
    QVERIFY(text && text->document->toPlainText().endsWith(QStringLiteral("The last words: d")));
    QVERIFY2(text->rect.height() > lines, "the open end is no taller than the area painted");
}

void TestMessageDelegate::arrivingPictureLaysOutOnlyTheRowsShowingIt()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    const QByteArray bytes = filledPng(QSize(400, 300), Qt::darkGreen);
    // The picture comes only once the rows are laid out with its alt text.
    server.route("GET", "/chart.png", [bytes](const RecordedRequest &) {
        FakeReply reply = FakeReply::text(bytes, 200, "image/png");
        reply.delayMs = 200;
        return reply;
    });

    ImageLoader::Limits loopback; // the fake server is on loopback
    loopback.addressCheck = {};
    ImageLoader loader(loopback);
    MessageDelegate *delegate = m_view->messageDelegate();
    delegate->setImageSource(&loader);
    connect(&loader, &ImageLoader::imagesReady, delegate, &MessageDelegate::onImagesReady);
    const QString chart = server.url(QStringLiteral("/chart.png")).toString();
    m_model->setHistory({ msg("q", ChatRole::user, QStringLiteral("Show the chart")),
        msg("a", ChatRole::assistant, QStringLiteral("Here: ![Mean per day](%1)").arg(chart)),
        msg("b", ChatRole::assistant, QStringLiteral("Secret: ![hosts](file:///etc/hosts)")),
        msg("c", ChatRole::assistant, QStringLiteral("No picture here.")) });
    m_view->viewport()->repaint();
    waitForRestingFrame();
    auto documentOf = [&](int row) {
        const MessageLayoutBlock *doc
            = find(delegate->layoutFor(row, m_view->viewport()->width()), MessageLayoutBlock::Type::Document);
        return doc ? doc->document : nullptr;
    };
    QVERIFY(documentOf(1));
    QVERIFY(documentOf(1)->toPlainText().contains(QStringLiteral("Mean per day")));
    const int heightBefore = itemRect(1).height();
    const int before = delegate->layoutCount();

    QSignalSpy ready(&loader, &ImageLoader::imagesReady);
    QVERIFY(ready.wait(10000));
    m_view->viewport()->repaint();
    waitForRestingFrame();
    // Only the answer with the picture was laid out again.
    QCOMPARE(delegate->layoutCount(), before + 1);
    const std::shared_ptr<QTextDocument> doc = documentOf(1);
    QVERIFY(!doc->toPlainText().contains(QStringLiteral("Mean per day")));
    int images = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            images += it.fragment().charFormat().isImageFormat() ? 1 : 0;
    }
    QCOMPARE(images, 1);
    // The row grew to hold it.
    QTRY_VERIFY(itemRect(1).height() > heightBefore + 150);
    // The refused picture shows its alt text and was never asked for.
    QVERIFY(documentOf(2)->toPlainText().contains(QStringLiteral("hosts")));
    QCOMPARE(server.requests().size(), 1);
}

void TestMessageDelegate::displayFormulaIsDrawnInsideItsBubble()
{
    // A short answer in a wide window: the bubble is narrower than the wrap
    // width, and the centred formula must still fall inside what is drawn.
    RedMath math;
    MessageDelegate *delegate = m_view->messageDelegate();
    delegate->setMathSource(&math);
    m_view->resize(1200, 600);
    m_model->setHistory(
        { msg("a", ChatRole::assistant, QStringLiteral("Area:\n\n$$\\int_0^1 x^2 dx=\\frac13$$")) });
    const MessageLayout layout = delegate->layoutFor(0, m_view->viewport()->width());
    const MessageLayoutBlock *doc = find(layout, MessageLayoutBlock::Type::Document);
    QVERIFY(doc);
    QImage drawn(doc->rect.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::white);
    QPainter painter(&drawn);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = QRectF(QPointF(0, 0), QSizeF(doc->rect.size()));
    painter.setClipRect(ctx.clip);
    doc->document->documentLayout()->draw(&painter, ctx);
    painter.end();
    int red = 0;
    int left = drawn.width();
    int right = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixelColor(x, y) == QColor(Qt::red)) {
                ++red;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    QCOMPARE(red, 60 * 24);
    // Centred in the bubble.
    QVERIFY2(std::abs(left - (drawn.width() - 1 - right)) <= 2,
        qPrintable(QStringLiteral("%1 %2 %3").arg(left).arg(right).arg(drawn.width())));
    delegate->setMathSource(nullptr);
}

// At 800 x 600 a code line far wider than the bubble is read whole inside
// it: its last character lies within the bubble (the transcript does not
// scroll sideways), and a copy of the block gives the line as written. The
// line is not the block's first (which was laid out apart from the others).
void TestMessageDelegate::longCodeLineIsReadInsideItsBubble()
{
    m_view->resize(800, 600);
    const QString line
        = QStringLiteral("const route = planRoute(start, finish, { avoid: [tolls, ferries], prefer: scenic, "
                         "stops: [bakery, market, museum], via: a narrow road });");
    m_model->setHistory({ msg("a", ChatRole::assistant,
        QStringLiteral("Here is the call:\n\n```js\nconst start = home;\n") + line
            + QStringLiteral("\nshow(route);\n```\n")) });
    waitForRestingFrame();
    const MessageLayout &layout = m_view->messageDelegate()->layoutFor(0, m_view->viewport()->width());
    const MessageLayoutBlock *bubble = find(layout, MessageLayoutBlock::Type::Bubble);
    QVERIFY(bubble);
    const MessageLayoutBlock *text = nullptr;
    QTextBlock code;
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.type != MessageLayoutBlock::Type::Document)
            continue;
        for (QTextBlock block = b.document->begin(); block.isValid(); block = block.next()) {
            if (block.text() == line) {
                text = &b;
                code = block;
            }
        }
    }
    QVERIFY(text && code.isValid());
    const QTextLayout *rows = code.layout();
    const QTextLine last = rows->lineForTextPosition(int(line.size()) - 1);
    const QRectF rect = text->document->documentLayout()->blockBoundingRect(code);
    const qreal end = text->rect.left() + rect.left() + last.cursorToX(int(line.size()));
    QVERIFY2(end <= bubble->rect.right() + 1,
        qPrintable(QStringLiteral("the line's last character ends at x %1, the bubble at %2")
                       .arg(end)
                       .arg(bubble->rect.right() + 1)));
    QVERIFY2(end <= text->rect.right() + 1,
        qPrintable(QStringLiteral("the line's last character ends at x %1, its text at %2")
                       .arg(end)
                       .arg(text->rect.right() + 1)));

    const QTextBlock after = code.next();
    QCOMPARE(copiedText(text->document.get(), code.position(), after.position() + after.length() - 1),
        line + QStringLiteral("\nshow(route);"));
}

// A block of code with tabs (a Makefile's recipe, values apart by tabs) and
// a line too wide for the bubble, selected with the mouse from its first
// character to its last and copied: the clipboard holds the code as
// written, its tabs included, the wide line whole (no mark, no break where
// it wraps). Tabs in the indent stand where four spaces would.
void TestMessageDelegate::selectedCodeIsCopiedAsWritten()
{
    m_view->resize(800, 600);
    const QString code = QStringLiteral(
        "build: deps\n\tgo build -o station ./cmd/station\t# the binary\n  \t@echo done\n"
        "\tgo vet ./... && go test -run 'TestStationReadings|TestStationAlerts|TestStationHistory' "
        "-count=1 -timeout 120s ./internal/readings/...\nMon\t3 mm\t12 km/h\n    indented by spaces");
    m_model->setHistory({ msg("a", ChatRole::assistant,
        QStringLiteral("The recipe:\n\n```make\n") + code + QStringLiteral("\n```\n\nRun make.")) });
    waitForRestingFrame();
    const MessageLayout &layout = m_view->messageDelegate()->layoutFor(0, m_view->viewport()->width());
    const MessageLayoutBlock *text = nullptr;
    QTextBlock first;
    QTextBlock last;
    for (const MessageLayoutBlock &b : layout.blocks) {
        if (b.type != MessageLayoutBlock::Type::Document)
            continue;
        for (QTextBlock block = b.document->begin(); block.isValid(); block = block.next()) {
            if (block.text().startsWith(QStringLiteral("build:"))) {
                text = &b;
                first = block;
            } else if (block.text().endsWith(QStringLiteral("indented by spaces"))) {
                last = block;
            }
        }
    }
    QVERIFY(text && first.isValid() && last.isValid());
    // The wide line wraps in the bubble.
    QTextBlock wide = first;
    while (wide.isValid() && !wide.text().contains(QStringLiteral("go vet")))
        wide = wide.next();
    QVERIFY(wide.isValid());
    QVERIFY2(wide.layout()->lineCount() > 1, qPrintable(QString::number(wide.layout()->lineCount())));
    // The tab-indented recipe line starts where the line indented by four
    // spaces does.
    const auto wordStart = [](const QTextBlock &block) {
        const QString line = block.text();
        int at = 0;
        while (at < line.size() && (line[at] == QLatin1Char(' ') || line[at] == QLatin1Char('\t')))
            ++at;
        return block.layout()->lineAt(0).cursorToX(at);
    };
    QCOMPARE(wordStart(first.next()), wordStart(last));

    const auto pointAt = [&](const QTextBlock &block, int at) {
        const QTextLine line = block.layout()->lineForTextPosition(at);
        const QRectF rect = text->document->documentLayout()->blockBoundingRect(block);
        const QPointF inDoc(rect.left() + line.cursorToX(at), rect.top() + line.y() + line.height() / 2);
        return (inDoc + text->rect.topLeft() + itemRect(0).topLeft()).toPoint();
    };
    const QPoint from = pointAt(first, 0) - QPoint(1, 0);
    const QPoint to = pointAt(last, last.length() - 1) + QPoint(2, 0);
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(
        QEvent::MouseMove, to, m_view->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(m_view->viewport(), &move);
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, to);
    QApplication::clipboard()->clear();
    QTest::keySequence(m_view, QKeySequence::Copy);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied == code,
        qPrintable(QStringLiteral("%1 characters copied for %2 written, %3 tabs for %4:\n%5")
                       .arg(copied.size())
                       .arg(code.size())
                       .arg(copied.count(QLatin1Char('\t')))
                       .arg(code.count(QLatin1Char('\t')))
                       .arg(copied)));
}

void TestMessageDelegate::answerTallerThan16BitsIsPaintedToItsLastLine()
{
    // A 200 KB answer of some 2,100 lines: far taller than 32767 px.
    QString answer;
    for (int line = 1; answer.size() < 200 * 1024; ++line)
        answer += QStringLiteral(
            "Line %1 of the long answer, with words enough to fill a good part of the row.\n\n")
                      .arg(line);
    answer += QStringLiteral("WWWW The last line WWWW");
    m_model->setHistory({ msg("long", ChatRole::assistant, answer) });
    MessageDelegate *delegate = m_view->messageDelegate();
    // (At the width the view has once its scroll bar came.)
    QTRY_VERIFY_WITH_TIMEOUT(
        delegate->isLaidOut(0) && delegate->layoutFor(0, m_view->viewport()->width()).pendingPieces == 0,
        20000 * kBuildSlowdown);
    const int width = m_view->viewport()->width();
    const int height = delegate->layoutFor(0, width).size.height();
    QVERIFY2(height > 40000, qPrintable(QString::number(height)));
    // The row is as tall as its layout, so its lower part is painted and hit.
    QTRY_COMPARE(itemRect(0).height(), height);

    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    waitForRestingFrame();
    // The last text block (a long answer is laid out in pieces).
    const MessageLayout &layout = delegate->layoutFor(0, width);
    const MessageLayoutBlock *text = nullptr;
    for (const MessageLayoutBlock &b : layout.blocks)
        text = b.type == MessageLayoutBlock::Type::Document ? &b : text;
    QVERIFY(text);
    const QTextBlock last = text->document->lastBlock();
    const QTextLine line = last.layout()->lineAt(last.layout()->lineCount() - 1);
    const int lineTop = itemRect(0).top() + text->rect.top() + int(last.layout()->position().y() + line.y());
    QVERIFY2(lineTop > 0 && lineTop + line.height() < m_view->viewport()->height(),
        qPrintable(QString::number(lineTop)));
    QCOMPARE(m_view->indexAt(QPoint(text->rect.center().x(), lineTop)), m_model->index(0));
    const QImage shown = m_view->viewport()->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const QColor background
        = shown.pixelColor(int((text->rect.left() - 4) * ratio), int((lineTop + 2) * ratio));
    int ink = 0;
    for (int y = lineTop; y < lineTop + int(line.height()); ++y) {
        for (int x = text->rect.left(); x < text->rect.left() + int(line.naturalTextWidth()); ++x) {
            const QColor c = shown.pixelColor(int(x * ratio), int(y * ratio));
            ink += std::abs(qGray(c.rgb()) - qGray(background.rgb())) > 60 ? 1 : 0;
        }
    }
    QVERIFY2(ink > 40, qPrintable(QStringLiteral("%1 text pixels on the last line").arg(ink)));
}

// Rows placed one after the other, each as tall as the delegate says.
static void checkPlacement(TranscriptView *view, ChatMessageModel *model)
{
    QStyleOptionViewItem option;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QRect rect = view->visualRect(model->index(row));
        QCOMPARE(rect.height(), view->messageDelegate()->sizeHint(option, model->index(row)).height());
        if (row > 0)
            QCOMPARE(rect.top(), view->visualRect(model->index(row - 1)).bottom() + 1);
    }
}

// A row that grows moves the rows below it and nothing else; when it is
// above the rows in view, those stay where they are on screen.
void TestMessageDelegate::grownRowMovesOnlyTheRowsBelowIt()
{
    QList<ChatMessage> history;
    for (int i = 0; i < 300; ++i)
        history.append(msg(QByteArray::number(i).constData(), i % 3 ? ChatRole::assistant : ChatRole::user,
            QStringLiteral("Message %1 with a few words").arg(i)));
    m_model->setHistory(history);
    m_view->scrollTo(m_model->index(150), QAbstractItemView::PositionAtTop);
    waitForRestingFrame();
    QVERIFY(!m_view->isAtEnd());
    auto rects = [&] {
        QList<QRect> list;
        for (int row = 0; row < m_model->rowCount(); ++row)
            list.append(itemRect(row));
        return list;
    };
    const int top = m_view->indexAt(QPoint(m_view->viewport()->width() / 2, 0)).row();
    QVERIFY(top > 100 && top < 200);
    checkPlacement(m_view, m_model);

    // Above the rows in view.
    QList<QRect> before = rects();
    const int above = top - 5;
    history[above].content += QStringLiteral("\n\nA second paragraph.\n\nAnd a third one.");
    m_model->setHistory(history);
    QTRY_VERIFY(itemRect(above).height() > before[above].height());
    const int grown = itemRect(above).height() - before[above].height();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (row <= above) // moved up with the grown row's top
            QCOMPARE(itemRect(row).top(), before[row].top() - grown);
        else // where they were on screen
            QCOMPARE(itemRect(row), before[row]);
    }
    checkPlacement(m_view, m_model);

    // In view: the rows above it stay, the rows below move down.
    before = rects();
    const int inView
        = m_view->indexAt(QPoint(m_view->viewport()->width() / 2, m_view->viewport()->height() / 3)).row();
    history[inView].content += QStringLiteral("\n\nMore words\n\nand more lines\n\nand one more.");
    m_model->setHistory(history);
    QTRY_VERIFY(itemRect(inView).height() > before[inView].height());
    const int grownInView = itemRect(inView).height() - before[inView].height();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (row <= inView)
            QCOMPARE(itemRect(row).top(), before[row].top());
        else
            QCOMPARE(itemRect(row).top(), before[row].top() + grownInView);
    }
    checkPlacement(m_view, m_model);
    QCOMPARE(m_view->indexAt(itemRect(inView).center()), m_model->index(inView));
    QCOMPARE(m_view->indexAt(itemRect(inView + 1).topLeft()), m_model->index(inView + 1));
}

// A scroll step moves what is on screen by the step; the rows coming into
// view are laid out before the frame that shows them, and their real
// heights replacing the estimates push nothing in view.
void TestMessageDelegate::scrollStepMovesTheRowsInViewByTheStep()
{
    QList<ChatMessage> history;
    for (int i = 0; i < 400; ++i)
        history.append(msg(QByteArray::number(i).constData(), ChatRole::assistant,
            QStringLiteral("Answer %1, a paragraph long enough to wrap over two lines of the bubble "
                           "when the window is as wide as this one.")
                .arg(i)));
    m_model->setHistory(history);
    m_view->scrollToBottom();
    waitForRestingFrame();
    QVERIFY(m_view->isAtEnd());

    struct DrawSpy : QObject {
        QList<QRect> placed; // where the watched rows were at each paint
        QList<QModelIndex> watched;
        QAbstractItemView *view = nullptr;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                for (const QModelIndex &index : std::as_const(watched))
                    placed.append(view->visualRect(index));
            }
            return false;
        }
    } spy;
    spy.view = m_view;
    m_view->viewport()->installEventFilter(&spy);
    MessageDelegate *delegate = m_view->messageDelegate();
    QScrollBar *bar = m_view->verticalScrollBar();
    for (int step = 0; step < 20; ++step) {
        const int layouts = delegate->layoutCount();
        const int topRow = m_view->indexAt(QPoint(10, 0)).row();
        spy.watched = { m_model->index(topRow + 2) };
        spy.placed.clear();
        const QRect shown = itemRect(topRow + 2);
        bar->setValue(bar->value() - 120);
        QTRY_VERIFY(!spy.placed.isEmpty());
        waitForRestingFrame();
        // A row that was in view moved by the step and stayed there up to
        // the frame at rest: the rows laid out above it as they came in did
        // not push it.
        QCOMPARE(spy.placed.first(), shown.translated(0, 120));
        QCOMPARE(spy.placed.last(), spy.placed.first());
        // Only the rows that came into view were laid out.
        QVERIFY2(delegate->layoutCount() - layouts <= 3,
            qPrintable(QString::number(delegate->layoutCount() - layouts)));
    }
    checkPlacement(m_view, m_model);
}

void TestMessageDelegate::replacedHistoryLeavesNothingOfTheOldRows_data()
{
    QTest::addColumn<int>("oldRows");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<int>("newRows");
    // Cleared: only the hidden system prompt is left.
    QTest::addRow("cleared, most of the view filled") << 7 << false << 0;
    QTest::addRow("cleared, scrolled to the end") << 30 << true << 0;
    QTest::addRow("cleared, one screen and a bit") << 10 << true << 0;
    // Imported: other messages take the old ones' place.
    QTest::addRow("imported over most of the view") << 7 << false << 1;
    QTest::addRow("imported, scrolled to the end") << 30 << true << 2;
}

// The view shows the history it is given, pixel for pixel as a view opened
// on it afresh: rows that went leave nothing of theirs on screen.
void TestMessageDelegate::replacedHistoryLeavesNothingOfTheOldRows()
{
    QFETCH(int, oldRows);
    QFETCH(bool, atEnd);
    QFETCH(int, newRows);
    QList<ChatMessage> history;
    for (int i = 0; i < oldRows; ++i)
        history.append(msg(QByteArray::number(i).constData(), i % 2 ? ChatRole::assistant : ChatRole::user,
            QStringLiteral("Old message %1 with a few words on it").arg(i)));
    m_model->setHistory(history);
    if (atEnd)
        m_view->scrollToBottom();
    waitForRestingFrame();
    QVERIFY(m_view->verticalScrollBar()->maximum() > 0 || !atEnd);

    QList<ChatMessage> replaced { ChatMessage::text(
        QStringLiteral("sys"), QStringLiteral("prompt"), ChatRole::system) };
    for (int i = 0; i < newRows; ++i)
        replaced.append(msg(QByteArray("new") + QByteArray::number(i), ChatRole::assistant,
            QStringLiteral("Imported answer %1").arg(i)));
    m_model->setHistory(replaced);
    QCOMPARE(m_model->rowCount(), newRows);
    waitForRestingFrame();
    const QImage shown = m_view->viewport()->grab().toImage();

    ChatMessageModel freshModel;
    freshModel.setHistory(replaced);
    TranscriptView fresh(&freshModel);
    fresh.resize(m_view->size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    ::waitForRestingFrame(fresh);
    const QImage expected = fresh.viewport()->grab().toImage();
    QCOMPARE(shown.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            differing += shown.pixel(x, y) != expected.pixel(x, y);
    }
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels still show old rows").arg(differing)));
}

// The user scrolls while the view glides to the end: the user's move wins.
void TestMessageDelegate::keyDuringScrollToEndTakesOver()
{
    showThirtyAtTheEnd();
    m_view->verticalScrollBar()->setValue(0);
    QTRY_COMPARE(m_view->verticalScrollBar()->value(), 0);
    m_view->scrollToEnd();
    QTRY_VERIFY(m_view->verticalScrollBar()->value() > 0);
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_Home);
    QCOMPARE(m_view->verticalScrollBar()->value(), 0);
    // The glide's time passes without pulling the view back.
    runOutTimers(m_view);
    QCOMPARE(m_view->verticalScrollBar()->value(), 0);
    // A page down moves by a page, and End goes to the end and follows it.
    QTest::keyClick(m_view, Qt::Key_PageDown);
    QCOMPARE(m_view->verticalScrollBar()->value(), m_view->viewport()->height());
    QTest::keyClick(m_view, Qt::Key_End);
    QVERIFY(m_view->isAtEnd());
}

// A long answer laid out in pieces: its paragraphs sit where the same text
// laid out as one document puts them (a text that defines a link reference
// is never cut, as the reference reaches across pieces).
void TestMessageDelegate::piecesSitWhereTheWholeTextPutsThem()
{
    QString answer = QStringLiteral("Start");
    for (int part = 0; answer.size() < 5000; ++part)
        answer += QStringLiteral(
            "\n\nPart %1 of the **answer**, a paragraph that wraps over a few lines, with "
            "`code`:\n\n- a first point\n- a second point\n\n# Heading %1\n\nText after it.")
                      .arg(part);
    m_model->setHistory({ msg("pieces", ChatRole::assistant, answer),
        msg("whole", ChatRole::assistant, answer + QStringLiteral("\n\n[unused]: #top\n")) });
    MessageDelegate *delegate = m_view->messageDelegate();
    struct Placed {
        int documents = 0;
        int pending = 0;
        int height = 0;
        QMap<QString, int> tops; // paragraph -> its top in the row
    };
    auto placed = [&](int row) {
        Placed p;
        const MessageLayout &layout = delegate->layoutFor(row, m_view->viewport()->width());
        p.height = layout.size.height();
        p.pending = layout.pendingPieces;
        for (const MessageLayoutBlock &b : layout.blocks) {
            if (b.type != MessageLayoutBlock::Type::Document)
                continue;
            ++p.documents;
            for (QTextBlock t = b.document->begin(); t.isValid(); t = t.next())
                p.tops.insert(
                    t.text(), b.rect.top() + int(b.document->documentLayout()->blockBoundingRect(t).top()));
        }
        return p;
    };
    QTRY_COMPARE(placed(0).pending, 0);
    const Placed pieces = placed(0);
    QVERIFY2(pieces.documents > 3, qPrintable(QString::number(pieces.documents)));
    const Placed whole = placed(1);
    QCOMPARE(whole.documents, 1);
    int compared = 0;
    for (auto it = whole.tops.cbegin(); it != whole.tops.cend(); ++it) {
        if (!it.key().startsWith(QLatin1String("Heading")) && !it.key().startsWith(QLatin1String("Part")))
            continue;
        QCOMPARE(pieces.tops.value(it.key(), -1), it.value());
        ++compared;
    }
    QVERIFY(compared > 10);
    QCOMPARE(pieces.height, whole.height);
}

void TestMessageDelegate::bubblesShowNoSeamsAtFractionalScales_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("offset");
    for (const ChatRole role : { ChatRole::user, ChatRole::assistant }) {
        for (const qreal ratio : { 1.0, 1.25, 1.5, 2.0 }) {
            for (const int offset : { 0, 1 }) {
                QTest::addRow(
                    "%s at %g from %d", role == ChatRole::user ? "question" : "answer", ratio, offset)
                    << int(role) << ratio << offset;
            }
        }
    }
}

// A bubble's fill is even from corner to corner: at 125 % or 150 % the parts
// it was filled in met on half pixels and showed as thin lines across it.
void TestMessageDelegate::bubblesShowNoSeamsAtFractionalScales()
{
    QFETCH(int, role);
    QFETCH(qreal, ratio);
    QFETCH(int, offset);
    m_model->setHistory({ msg("m", ChatRole(role), QStringLiteral("Hallo, a short line")) });
    MessageDelegate *delegate = m_view->messageDelegate();
    const MessageLayout &layout = delegate->layoutFor(0, m_view->viewport()->width());
    const MessageLayoutBlock *bubble = find(layout, MessageLayoutBlock::Type::Bubble);
    QVERIFY(bubble && bubble->radius > 4);

    QImage drawn((layout.size + QSize(offset, 0)) * ratio, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::white);
    {
        QPainter painter(&drawn);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(offset, 0), layout.size);
        delegate->paint(&painter, option, m_model->index(0));
    }
    // Two pixels below the top edge, across both places where the rounded
    // corners meet the straight part: every pixel is the same colour.
    const QRect b = bubble->rect.translated(offset, 0);
    const int y = int((b.top() + 2) * ratio);
    const QColor expected = drawn.pixelColor(int(b.center().x() * ratio), y);
    for (int x = int((b.left() + bubble->radius - 3) * ratio);
         x <= int((b.right() - bubble->radius + 3) * ratio); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        const int off = std::abs(c.red() - expected.red()) + std::abs(c.green() - expected.green())
            + std::abs(c.blue() - expected.blue());
        QVERIFY2(off <= 6,
            qPrintable(
                QStringLiteral("pixel %1 is %2, the fill is %3").arg(x).arg(c.name(), expected.name())));
    }
}

QTEST_MAIN(TestMessageDelegate)
#include "tst_message_delegate.moc"
