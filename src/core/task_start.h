#pragma once

#include "core/logger.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

// Starting a task nobody awaits: the task runs on, and a failure that escapes
// it is written to the log instead of vanishing with the dropped task.
namespace TaskStart::detail {

void logEscapedFailure(const QString &what, const std::exception_ptr &failure);

template <typename T> QCoro::Task<> awaitAndLog(QCoro::Task<T> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logEscapedFailure(what, std::current_exception());
    }
}

template <typename T, typename Callback>
QCoro::Task<> awaitAndHandOver(QCoro::Task<T> task, QPointer<QObject> context, Callback onDone, QString what)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            if (context)
                onDone();
        } else {
            T result = co_await std::move(task);
            if (context)
                onDone(std::move(result));
        }
    } catch (...) {
        logEscapedFailure(what, std::current_exception());
    }
}

} // namespace TaskStart::detail

// Lets the task run to its end; `what` names it in the log line of a failure.
template <typename T> void startTask(QCoro::Task<T> &&task, const char *what)
{
    // The wrapper handles every failure itself, so its own task may be dropped.
    (void)TaskStart::detail::awaitAndLog(std::move(task), QString::fromUtf8(what));
}

// As above, and hands the result to `onDone` while `context` still lives.
template <typename T, typename Callback>
void startTask(QCoro::Task<T> &&task, QObject *context, Callback onDone, const char *what)
{
    (void)TaskStart::detail::awaitAndHandOver(
        std::move(task), QPointer<QObject>(context), std::move(onDone), QString::fromUtf8(what));
}
