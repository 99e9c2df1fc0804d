/*
 * Checks the tray service's menu, startup toggle and close behaviour where no system tray exists.
 * Both tests use the one WindowsTrayService::instance(), so what the first sets up is still there
 * for the second, and each hands over its own window. The window and the launch-at-login object
 * are set before init(), which the tests run to its end with runTask().
 */
#include "common/coro_test.h"
#include "desktop/windows_tray_service.h"
#include "core/platform/launch_at_login.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

class TestTrayService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menuAndStartupToggle();
    void closeQuitsWithoutAShownTrayIcon();
};

void TestTrayService::menuAndStartupToggle()
{
    QWidget window;
    auto &tray = WindowsTrayService::instance();
    auto launch = std::make_unique<MemoryLaunchAtLogin>();
    // Ownership moves to the service below; this pointer is how the test still sees the flag the
    // service changes.
    MemoryLaunchAtLogin *raw = launch.get();
    // Set before init(), so that the startup entry is expected to begin checked.
    raw->enabled = true;
    tray.setWindow(&window);
    tray.setLaunchAtLogin(std::move(launch));
    QVERIFY(runTask(tray.init()));
    QCOMPARE(window.windowTitle(), QStringLiteral("PalvaneAI"));
    // The program's own icon from the start, though the window has none yet.
    QVERIFY(window.windowIcon().isNull());
    QVERIFY(!tray.trayIcon()->icon().pixmap(32).isNull());
    QMenu *firstMenu = tray.menu();
    QVERIFY(runTask(tray.init())); // once per process
    QCOMPARE(tray.menu(), firstMenu);

    auto labels = [&] {
        QStringList out;
        for (QAction *a : tray.menu()->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    QCOMPARE(
        labels(), (QStringList { "PalvaneAI", "-", "Öffnen", "-", "Autostart beim Login", "-", "Beenden" }));
    QVERIFY(!tray.menu()->actions().first()->isEnabled());
    // Separators count as actions: title 0, separator 1, "Öffnen" 2, separator 3, autostart 4.
    QVERIFY(tray.menu()->actions().at(4)->isChecked());

    QCOMPARE(tray._toggleStartup(), false);
    QVERIFY(!raw->enabled);
    QVERIFY(!tray.menu()->actions().at(4)->isChecked());
    QCOMPARE(tray.menu()->actions().first()->text(), QStringLiteral("PalvaneAI"));

    tray.onTrayMenuItemClick(QStringLiteral("show"));
    QVERIFY(window.isVisible());
}

void TestTrayService::closeQuitsWithoutAShownTrayIcon()
{
    // Offscreen there is no system tray: closing must really close, or the
    // user could never quit.
    QWidget window;
    WindowsTrayService::instance().setWindow(&window);
    // With the filter installed, close() below passes through the service's own decision.
    window.installEventFilter(&WindowsTrayService::instance());
    window.show();
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!WindowsTrayService::instance().closeHidesToTray());
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestTrayService)
#include "tst_tray_service.moc"
