// The shots' layout check finds what a user would see squashed or cut.
#include "shot_layout_check.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

class TestShotLayoutCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void faults_data();
    void faults();
};

void TestShotLayoutCheck::faults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault"); // empty: none expected
    QTest::addRow("healthy page") << "healthy"
                                  << "";
    QTest::addRow("cut label") << "cutLabel"
                               << "label QWidget/narrowLabel";
    QTest::addRow("squashed scroll area") << "squashedScroll"
                                          << "scroll area QWidget/QWidget/cardScroll";
    QTest::addRow("page below its minimum") << "squashedPage"
                                            << "QWidget/QWidget/page is";
}

void TestShotLayoutCheck::faults()
{
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    QWidget window;
    window.resize(800, 600);
    auto *layout = new QVBoxLayout(&window);
    if (kind == QLatin1String("healthy")) {
        layout->addWidget(new QLabel(QStringLiteral("A label with room for its text")));
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto *content = new QLabel(QStringLiteral("Content"));
        content->setMinimumHeight(300);
        scroll->setWidget(content);
        layout->addWidget(scroll, 1);
    } else if (kind == QLatin1String("cutLabel")) {
        auto *label = new QLabel(QStringLiteral("A label far longer than the width it is given"));
        label->setObjectName(QStringLiteral("narrowLabel"));
        label->setFixedWidth(40);
        layout->addWidget(label);
        layout->addStretch(1);
    } else if (kind == QLatin1String("squashedScroll")) {
        // A card centred at its scroll box's hint: the old sign-in gate.
        auto *holder = new QWidget;
        auto *centre = new QVBoxLayout(holder);
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("cardScroll"));
        scroll->setWidgetResizable(true);
        auto *content = new QWidget;
        content->setMinimumSize(300, 450);
        scroll->setWidget(content);
        scroll->setMaximumSize(50, 60);
        centre->addWidget(scroll, 0, Qt::AlignCenter);
        layout->addWidget(holder);
    } else {
        // A page placed by hand, without a layout to give it its minimum.
        auto *parent = new QWidget;
        auto *page = new QWidget(parent);
        page->setObjectName(QStringLiteral("page"));
        auto *column = new QVBoxLayout(page);
        auto *content = new QWidget;
        content->setMinimumSize(200, 300);
        column->addWidget(content);
        page->setGeometry(0, 0, 200, 60);
        layout->addWidget(parent);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList found = layoutFaults(&window);
    if (fault.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    } else {
        QVERIFY2(found.size() >= 1, "no fault found");
        QVERIFY2(found.first().startsWith(fault), qPrintable(found.join(QLatin1Char('\n'))));
    }
}

QTEST_MAIN(TestShotLayoutCheck)
#include "tst_shot_layout_check.moc"
