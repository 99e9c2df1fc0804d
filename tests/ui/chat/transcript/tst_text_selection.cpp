#include "ui/chat/transcript/text_selection.h"

#include "richtext/markdown_document.h"

#include <QTest>

#include <memory>

namespace {

// Three texts one under the other (the pieces of a long answer), 40 px
// apart, with a button between the first two.
MessageLayout threePieces()
{
    MessageLayout layout;
    const QStringList texts { QStringLiteral("alpha beta"), QStringLiteral("gamma delta"),
        QStringLiteral("epsilon") };
    int y = 0;
    for (const QString &text : texts) {
        MessageLayoutBlock b;
        b.type = MessageLayoutBlock::Type::Document;
        b.document = std::make_shared<QTextDocument>(text);
        b.document->setTextWidth(300);
        b.rect = QRect(0, y, 300, 30);
        layout.blocks.append(b);
        if (layout.blocks.size() == 1) {
            MessageLayoutBlock button;
            button.type = MessageLayoutBlock::Type::Button;
            button.rect = QRect(0, 30, 40, 10);
            layout.blocks.append(button);
        }
        y += 40;
    }
    return layout;
}

// Every formula typeset, every picture loaded.
class Shown final : public MathImageSource, public MarkdownImageSource
{
public:
    std::optional<QImage> image(const QString &, bool, const QColor &, int, qreal) override
    {
        return picture();
    }
    bool failed(const QString &, bool) const override { return false; }
    std::optional<QImage> image(const QUrl &) override { return picture(); }
    bool failed(const QUrl &) const override { return false; }

private:
    static QImage picture()
    {
        QImage img(30, 14, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        return img;
    }
};

} // namespace

class TestTextSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selectsAcrossPieces_data();
    void selectsAcrossPieces();
    void pressOutsideTextSelectsNothing();
    void copiesPlainText_data();
    void copiesPlainText();
};

void TestTextSelection::selectsAcrossPieces_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QString>("text");
    // x 0 is a text's start, x 10000 its end.
    QTest::addRow("within one text") << 0 << QPoint(0, 5) << QPoint(10000, 5) << "alpha beta";
    QTest::addRow("down over all") << 0 << QPoint(0, 5) << QPoint(10000, 85)
                                   << "alpha beta\ngamma delta\nepsilon";
    QTest::addRow("up over all") << 3 << QPoint(10000, 85) << QPoint(0, 5)
                                 << "alpha beta\ngamma delta\nepsilon";
    QTest::addRow("down into the middle")
        << 2 << QPoint(0, 45) << QPoint(10000, 85) << "gamma delta\nepsilon";
    QTest::addRow("up from the middle")
        << 2 << QPoint(10000, 45) << QPoint(0, 5) << "alpha beta\ngamma delta";
    QTest::addRow("back to the anchor") << 0 << QPoint(0, 5) << QPoint(0, 5) << "";
}

void TestTextSelection::selectsAcrossPieces()
{
    QFETCH(int, block);
    QFETCH(QPoint, press);
    QFETCH(QPoint, drag);
    QFETCH(QString, text);
    const MessageLayout layout = threePieces();
    TextSelection selection;
    selection.press(QStringLiteral("m1"), layout, block, press);
    QVERIFY(selection.isDragging());
    QCOMPARE(selection.messageId(), QStringLiteral("m1"));
    selection.dragTo(layout, drag);
    selection.release();
    QCOMPARE(selection.text(layout), text);
    QCOMPARE(selection.hasSelection(), !text.isEmpty());
    // Later moves do not change it once the button is up.
    QVERIFY(!selection.dragTo(layout, QPoint(0, 45)));
    QCOMPARE(selection.text(layout), text);
    // A new press drops it, and says one was shown.
    QCOMPARE(selection.press(QStringLiteral("m2"), layout, 1, QPoint(5, 35)), !text.isEmpty());
    QVERIFY(!selection.hasSelection());
}

void TestTextSelection::pressOutsideTextSelectsNothing()
{
    const MessageLayout layout = threePieces();
    TextSelection selection;
    QVERIFY(!selection.press(QStringLiteral("m1"), layout, 1, QPoint(5, 35))); // the button
    QVERIFY(selection.messageId().isEmpty());
    QVERIFY(!selection.dragTo(layout, QPoint(10000, 85)));
    QCOMPARE(selection.range(layout, 0), std::make_pair(0, 0));
    QVERIFY(selection.text(layout).isEmpty());
}

void TestTextSelection::copiesPlainText_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("copied");
    QTest::addRow("formula") << "Inline $\\sqrt{2}$ here."
                             << "Inline $\\sqrt{2}$ here.";
    QTest::addRow("table") << "| Day | Rain |\n|---|---|\n| Mon | 3 mm |"
                           << "Day\tRain\nMon\t3 mm";
    QTest::addRow("picture, table and list")
        << "![Map](https://example.org/map.png)\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n- one\n- two"
        << "Map\nA\tB\n1\t2\none\ntwo";
}

// A whole answer selected with the mouse and copied: plain text a user can
// paste, not the document's internal marks.
void TestTextSelection::copiesPlainText()
{
    QFETCH(QString, markdown);
    QFETCH(QString, copied);
    Shown shown;
    RichTextStyle style;
    style.font = QFont(QStringLiteral("DejaVu Sans"), 10);
    style.monoFont = QFont(QStringLiteral("DejaVu Sans Mono"), 10);
    MessageLayout layout;
    MessageLayoutBlock b;
    b.type = MessageLayoutBlock::Type::Document;
    b.document
        = std::shared_ptr<QTextDocument>(buildMarkdownDocument(markdown, style, &shown, &shown).document);
    b.document->setTextWidth(400);
    b.rect = QRect(0, 0, 400, int(b.document->size().height()));
    layout.blocks.append(b);
    TextSelection selection;
    selection.press(QStringLiteral("m1"), layout, 0, QPoint(0, 1));
    selection.dragTo(layout, QPoint(10000, b.rect.bottom()));
    selection.release();
    QCOMPARE(selection.text(layout), copied);
}

QTEST_MAIN(TestTextSelection)
#include "tst_text_selection.moc"
