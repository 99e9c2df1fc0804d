// Runs under Xvfb with a real tray host (trayer); see tray_host_test.sh.
#include "common/coro_test.h"
#include "core/platform/launch_at_login.h"
#include "desktop/windows_tray_service.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

QAction *entry(const QString &key)
{
    for (QAction *action : WindowsTrayService::instance().menu()->actions())
        if (action->data().toString() == key)
            return action;
    return nullptr;
}

// The program's own start: the tray, then "Beenden" from its menu.
int quitThroughTheMenu(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    WindowsTrayService::instance().setWindow(&window);
    WindowsTrayService::instance().setLaunchAtLogin(std::make_unique<MemoryLaunchAtLogin>());
    runTask(WindowsTrayService::instance().init());
    QTimer::singleShot(300, [] {
        // Closing only hides while the tray is shown; "Beenden" must quit.
        QWidget *w = QApplication::topLevelWidgets().value(0);
        if (w)
            w->close();
        entry(QStringLiteral("quit"))->trigger();
    });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    return app.exec();
}

} // namespace

class TestTrayHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void trayOnARealHost();
    void quitEndsTheProgram();
};

void TestTrayHost::trayOnARealHost()
{
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    // No icon on the window or the application: the tray shows the
    // program's own from the start, not whatever the window has by then.
    QVERIFY(QApplication::windowIcon().isNull());
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto launch = std::make_unique<SystemLaunchAtLogin>();
    auto &tray = WindowsTrayService::instance();
    tray.setWindow(&window);
    tray.setLaunchAtLogin(std::move(launch));
    // No icon file is shipped beside the test: the compiled-in icon stands in.
    QVERIFY(!QFile::exists(WindowsTrayService::iconPath()));
    QVERIFY(runTask(tray.init()));
    QVERIFY(tray.trayIcon()->isVisible());
    QVERIFY(!tray.trayIcon()->icon().pixmap(32).isNull());
    QCOMPARE(
        tray.trayIcon()->icon().pixmap(32).toImage(), WindowsTrayService::appIcon().pixmap(32).toImage());
    QVERIFY(tray.closeHidesToTray());
    QTRY_VERIFY_WITH_TIMEOUT(
        tray.trayIcon()->geometry().isValid() && !tray.trayIcon()->geometry().isEmpty(), 5000);

    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    entry(QStringLiteral("show"))->trigger();
    QTRY_VERIFY(window.isVisible());

    const QString autostart
        = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/PalvaneAI.desktop");
    QVERIFY(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(QDir::tempPath()));
    QVERIFY(!QFile::exists(autostart));
    entry(QStringLiteral("startup"))->trigger();
    QTRY_VERIFY(QFile::exists(autostart));
    QVERIFY(entry(QStringLiteral("startup"))->isChecked());
    QFile file(autostart);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(QCoreApplication::applicationFilePath().toUtf8()));
    entry(QStringLiteral("startup"))->trigger();
    QTRY_VERIFY(!QFile::exists(autostart));
    QVERIFY(!entry(QStringLiteral("startup"))->isChecked());

    // A tray entry with nothing to click: closing quits rather than hiding
    // the window beyond reach.
    tray.trayIcon()->setIcon(QIcon());
    QVERIFY(!tray.closeHidesToTray());
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
}

void TestTrayHost::quitEndsTheProgram()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--quit-through-the-menu") });
    QVERIFY(child.waitForFinished(15000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--quit-through-the-menu") == 0)
        return quitThroughTheMenu(1, argv);
    QApplication app(argc, argv);
    TestTrayHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray_host.moc"
