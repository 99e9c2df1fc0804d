// Windows and dialogs open inside the free area of their screen.
#include "common/nothing_happens.h"
#include "ui/widgets/window_fit.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

class TestWindowFit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { WindowFit::install(); }
    void fitted_data();
    void fitted();
    void dialogsOpenInsideTheScreen_data();
    void dialogsOpenInsideTheScreen();
    void aWindowThatGrowsStaysInside();
    void aWindowThatGrowsLaterMovesIn();
    void menusAreLeftAlone();
    void widgetsOnACanvasAreLeftAlone();
    void onlyTheProgramsOwnWindowsAreFitted_data();
    void onlyTheProgramsOwnWindowsAreFitted();
};

void TestWindowFit::fitted_data()
{
    QTest::addColumn<QRect>("client");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("expected");
    // An 800 x 600 screen with a 24 px panel at its top.
    const QMargins frame(1, 22, 1, 1);
    QTest::addRow("fits as it is") << QRect(100, 100, 500, 400) << frame << QSize()
                                   << QRect(100, 100, 500, 400);
    QTest::addRow("too tall: shrunk, title bar below the panel")
        << QRect(100, 40, 560, 640) << frame << QSize() << QRect(100, 46, 560, 553);
    QTest::addRow("too wide and too tall, as the main window opened")
        << QRect(0, 0, 1100, 760) << frame << QSize() << QRect(1, 46, 798, 553);
    QTest::addRow("beyond the right edge: moved in")
        << QRect(500, 100, 400, 300) << frame << QSize() << QRect(399, 100, 400, 300);
    QTest::addRow("above the panel: moved down")
        << QRect(100, 10, 400, 300) << frame << QSize() << QRect(100, 46, 400, 300);
    QTest::addRow("no frame known") << QRect(0, 0, 1100, 760) << QMargins() << QSize()
                                    << QRect(0, 24, 800, 576);
    QTest::addRow("a minimum larger than the screen: kept, title bar in view")
        << QRect(0, 0, 1000, 900) << frame << QSize(900, 700) << QRect(1, 46, 900, 700);
}

void TestWindowFit::fitted()
{
    QFETCH(QRect, client);
    QFETCH(QMargins, frame);
    QFETCH(QSize, minimum);
    QFETCH(QRect, expected);
    const QRect available(0, 24, 800, 576);
    QCOMPARE(WindowFit::fitted(client, frame, available, minimum), expected);
}

void TestWindowFit::dialogsOpenInsideTheScreen_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("withParent");
    QTest::addRow("larger than the screen, over a window") << QSize(1400, 1200) << true;
    QTest::addRow("taller than the screen, alone") << QSize(500, 1300) << false;
    QTest::addRow("small") << QSize(300, 200) << true;
}

void TestWindowFit::dialogsOpenInsideTheScreen()
{
    QFETCH(QSize, size);
    QFETCH(bool, withParent);
    QWidget window;
    window.resize(600, 400);
    if (withParent) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QDialog dialog(withParent ? &window : nullptr);
    auto *column = new QVBoxLayout(&dialog);
    column->addWidget(new QLabel(QStringLiteral("A dialog whose code asks for a fixed size")));
    dialog.resize(size);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect available = dialog.screen()->availableGeometry();
    QTRY_VERIFY2(available.contains(dialog.frameGeometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4")
                       .arg(dialog.frameGeometry().x())
                       .arg(dialog.frameGeometry().y())
                       .arg(dialog.frameGeometry().width())
                       .arg(dialog.frameGeometry().height())));
    if (size.width() <= available.width() && size.height() <= available.height() - 40)
        QCOMPARE(dialog.size(), size);
}

void TestWindowFit::aWindowThatGrowsStaysInside()
{
    QDialog dialog;
    dialog.resize(300, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect available = dialog.screen()->availableGeometry();
    dialog.resize(available.width() + 300, available.height() + 300);
    QTRY_VERIFY(dialog.frameGeometry().width() <= available.width());
    QTRY_VERIFY(dialog.frameGeometry().height() <= available.height());
}

// Long after it was placed, a dialog grows (a run's log, a generated
// skill): it moves up rather than end below the screen.
void TestWindowFit::aWindowThatGrowsLaterMovesIn()
{
    // Placed and left alone: its placing time is over as soon as it shows.
    WindowFit::setPlacingTimeForTesting(0);
    const auto restore = qScopeGuard([] { WindowFit::setPlacingTimeForTesting(WindowFit::PlacingMs); });
    QDialog dialog;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    dialog.resize(300, 200);
    dialog.move(available.left() + 50, available.bottom() - 260);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    runQueued();
    QVERIFY(available.contains(dialog.frameGeometry()));
    dialog.resize(300, 400);
    QTRY_VERIFY2(available.contains(dialog.frameGeometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4")
                       .arg(dialog.frameGeometry().x())
                       .arg(dialog.frameGeometry().y())
                       .arg(dialog.frameGeometry().width())
                       .arg(dialog.frameGeometry().height())));
    QCOMPARE(dialog.height(), 400);
}

void TestWindowFit::menusAreLeftAlone()
{
    QMenu menu;
    for (int i = 0; i < 60; ++i)
        menu.addAction(QStringLiteral("Entry %1").arg(i));
    const QSize asked(500, 2000);
    menu.setFixedSize(asked);
    menu.popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QCOMPARE(menu.size(), asked);
}

// A card on a canvas (the visual builder's) is a window of its own to the
// toolkit, placed in the canvas's coordinates: far down a long graph it
// lies outside the screen, and moved "into" it, it would cover the cards
// above it.
void TestWindowFit::widgetsOnACanvasAreLeftAlone()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.resize(400, 300);
    auto *card = new QLabel(QStringLiteral("Agent"));
    card->setFixedSize(230, 215);
    QGraphicsProxyWidget *proxy = scene.addWidget(card);
    const QPointF at(250, available.bottom() + 200);
    proxy->setPos(at);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    card->setFixedSize(230, 220); // grows, as a card rebuilt may
    runQueued();
    QCOMPARE(proxy->pos(), at);
    QCOMPARE(card->geometry().topLeft(), at.toPoint());
}

void TestWindowFit::onlyTheProgramsOwnWindowsAreFitted_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fitted");
    QTest::addRow("dialog") << QStringLiteral("dialog") << true;
    QTest::addRow("window named as the program's") << QStringLiteral("own") << true;
    // As the toolkit makes the tray icon's window: a frameless window of its
    // own that the tray reparents into its socket.
    QTest::addRow("foreign window, the tray icon's kind") << QStringLiteral("foreign") << false;
    QTest::addRow("plain window nobody named") << QStringLiteral("plain") << false;
}

// A window lying beyond the screen is moved in only when it is the program's
// own; a foreign window keeps the place it was given.
void TestWindowFit::onlyTheProgramsOwnWindowsAreFitted()
{
    QFETCH(QString, kind);
    QFETCH(bool, fitted);
    std::unique_ptr<QWidget> w;
    if (kind == QLatin1String("dialog")) {
        w = std::make_unique<QDialog>();
    } else if (kind == QLatin1String("foreign")) {
        w = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        w->setObjectName(QStringLiteral("QSystemTrayIconSys"));
    } else {
        w = std::make_unique<QWidget>();
        if (kind == QLatin1String("own"))
            WindowFit::own(w.get());
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint beyond(available.right() + 500, available.bottom() + 300);
    w->setFixedSize(22, 22);
    w->move(beyond);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()) || !fitted);
    if (fitted) {
        QTRY_VERIFY(available.contains(w->geometry()));
    } else {
        // Shown, and a grown window is fitted at once: neither moves it.
        QCoreApplication::processEvents();
        w->setFixedSize(24, 24);
        QCoreApplication::processEvents();
        QCOMPARE(w->pos(), beyond);
    }
}

QTEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
