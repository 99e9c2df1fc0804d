#include "ui/widgets/notice_views.h"
#include "ui/widgets/snack_bar.h"

#include <QTest>
#include <QWidget>

#include <functional>

using Show = std::function<void(QWidget *, const QString &)>;
Q_DECLARE_METATYPE(Show)

class TestSnackBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aNewOneReplacesTheLast_data();
    void aNewOneReplacesTheLast();
};

void TestSnackBar::aNewOneReplacesTheLast_data()
{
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
    for (SnackBar *bar : window.findChildren<SnackBar *>()) {
        if (bar->isVisible())
            shown << bar;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first()->text(), QStringLiteral("second"));
    QCOMPARE(SnackBar::current(&window), shown.first());
    // At the foot of the window, centred.
    QCOMPARE(shown.first()->geometry().bottom(), window.height() - 16 - 1);
    QCOMPARE(shown.first()->geometry().center().x(), window.rect().center().x());
}

QTEST_MAIN(TestSnackBar)
#include "tst_snack_bar.moc"
