/*
 * Checks that a window shows one snack bar at a time and where it places it. The first test shows
 * two in a row through different entry points and expects only the second to be visible, centred
 * at the foot. The second test puts a line edit at the foot and expects the notice above it, or
 * above the whole panel when that is marked with keepClear(), but not above a read-only field.
 */
#include "ui/widgets/notice_views.h"
#include "ui/widgets/snack_bar.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

using Show = std::function<void(QWidget *, const QString &)>;
// Lets a Show be stored in a test data column and be read back by QFETCH.
Q_DECLARE_METATYPE(Show)

class TestSnackBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aNewOneReplacesTheLast_data();
    void aNewOneReplacesTheLast();
    void staysAboveWhatIsTypedAtTheFoot_data();
    void staysAboveWhatIsTypedAtTheFoot();
};

void TestSnackBar::aNewOneReplacesTheLast_data()
{
    // Two ways to the same kind of bar: the helper function and the class itself. Mixing them
    // shows that they share what is current in a window.
    const Show notice = [](QWidget *w, const QString &text) { showSnackBar(w, text); };
    const Show bar
        = [](QWidget *w, const QString &text) { SnackBar::show(w, text, SnackBar::Kind::failure); };
    QTest::addColumn<Show>("first");
    QTest::addColumn<Show>("second");
    QTest::addRow("notice after notice") << notice << notice;
    QTest::addRow("notice after bar") << bar << notice;
    QTest::addRow("bar after notice") << notice << bar;
}

void TestSnackBar::aNewOneReplacesTheLast()
{
    QFETCH(Show, first);
    QFETCH(Show, second);
    QWidget window;
    window.resize(600, 300);
    window.show();
    first(&window, QStringLiteral("first"));
    second(&window, QStringLiteral("second"));
    QList<SnackBar *> shown;
    // A replaced bar may still exist as a hidden child, so only visible ones are counted.
    for (SnackBar *bar : window.findChildren<SnackBar *>()) {
        if (bar->isVisible())
            shown << bar;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first()->text(), QStringLiteral("second"));
    QCOMPARE(SnackBar::current(&window), shown.first());
    // At the foot of the window, centred.
    QCOMPARE(shown.first()->geometry().bottom(), window.height() - 16 - 1);
    // QRect::center() works on the inclusive right edge: a window 600 wide gives (0 + 599) / 2 =
    // 299.
    QCOMPARE(shown.first()->geometry().center().x(), window.rect().center().x());
}

void TestSnackBar::staysAboveWhatIsTypedAtTheFoot_data()
{
    QTest::addColumn<bool>("panel"); // the field sits in a panel marked to keep clear
    QTest::addColumn<bool>("readOnly");
    QTest::addRow("message field") << false << false;
    QTest::addRow("input bar holding the field") << true << false;
    QTest::addRow("read-only text at the foot") << false << true;
}

void TestSnackBar::staysAboveWhatIsTypedAtTheFoot()
{
    QFETCH(bool, panel);
    QFETCH(bool, readOnly);
    QWidget window;
    window.resize(600, 400);
    auto *column = new QVBoxLayout(&window);
    // The stretch pushes the bar down to the foot, the place the notice would otherwise take.
    column->addStretch(1);
    auto *bar = new QWidget;
    auto *barColumn = new QVBoxLayout(bar);
    barColumn->addSpacing(30); // the bar's tool row, above its field
    auto *field = new QLineEdit;
    field->setReadOnly(readOnly);
    barColumn->addWidget(field);
    column->addWidget(bar);
    if (panel)
        SnackBar::keepClear(bar);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SnackBar *notice
        = SnackBar::show(&window, QStringLiteral("Assistant message copied"), SnackBar::Kind::plain);
    const QRect over = notice->geometry();
    // The field's own geometry is relative to the bar, so it is mapped to the window to be
    // comparable with the notice's.
    const QRect typed(field->mapTo(&window, QPoint(0, 0)), field->size());
    const QRect whole(bar->mapTo(&window, QPoint(0, 0)), bar->size());
    if (readOnly) {
        // QRect::bottom() is the last row inside, hence the extra 1: in a window 400 high, 16 free
        // rows put it at 383.
        QCOMPARE(over.bottom(), window.height() - 16 - 1);
        return;
    }
    QVERIFY2(!over.intersects(panel ? whole : typed),
        qPrintable(QStringLiteral("notice %1,%2 %3x%4")
                       .arg(over.x())
                       .arg(over.y())
                       .arg(over.width())
                       .arg(over.height())));
    // Eight rows stay free between the two: with a top at 350 the notice ends at 341, leaving 342
    // to 349.
    QCOMPARE(over.bottom(), (panel ? whole : typed).top() - 8 - 1);
    // Still above it when the window grows.
    window.resize(700, 500);
    // Retried, as the notice may follow the new layout only after further events; the field's
    // position is read anew on each attempt.
    QTRY_VERIFY(!notice->geometry().intersects(QRect(field->mapTo(&window, QPoint(0, 0)), field->size())));
}

QTEST_MAIN(TestSnackBar)
#include "tst_snack_bar.moc"
