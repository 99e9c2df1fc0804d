#pragma once

#include <QEventLoop>

#include <QCoro/QCoroTask>

// Runs the event loop until task has ended.
inline void waitFor(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    task.then([&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}
