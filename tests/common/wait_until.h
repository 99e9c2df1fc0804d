#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <source_location>

// Runs the event loop until done() holds, asleep while no event comes:
// done() is asked again after each round of events, so what it reads must
// change through an event of this thread (a signal, a queued call, a timer,
// a socket, a child process's end). State another thread or a file changes
// without posting is seen only at the minute's line: have it post, or arm a
// timer of your own. A wait on the program's own work has no wall-clock
// limit, which a loaded machine can outlast: ctest's limit is its one guard,
// and every minute it says where it waits.
template <typename Done>
void waitUntil(Done &&done, std::source_location where = std::source_location::current())
{
    if (done())
        return;
    QElapsedTimer waited;
    waited.start();
    QTimer minute;
    minute.setInterval(60000);
    QObject::connect(&minute, &QTimer::timeout, [&waited, where] {
        qWarning("still waiting at %s:%u (%lld s)", where.file_name(), unsigned(where.line()),
            waited.elapsed() / 1000);
    });
    minute.start();
    // Sleeps until an event comes; the overload with a time never sleeps.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
