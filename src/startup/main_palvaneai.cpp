#include "core/platform/memory_reuse.h"
#include "startup/app_startup.h"

#include "core/task_start.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    Platform::keepFreedMemoryForReuse();
    // No shared GL contexts at start: the web engine is a module loaded when
    // an HTML preview is first shown, and the window starts without GL.
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Dovrel"));
    QApplication::setApplicationName(QStringLiteral("DovrelAI"));
    prepareToolkit();

    RunningApp running;
    startTask(startApplication(&running, {}), "Starting the application");
    const int code = app.exec();

    // The sessions on the tool servers are closed before the objects go; a
    // server that does not answer holds the exit up for a bounded time only.
    QTimer::singleShot(kShutdownBound, &app, &QCoreApplication::quit);
    startTask(
        shutdownApplication(&running), &app, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); },
        "Shutting down");
    app.exec();
    return code;
}
