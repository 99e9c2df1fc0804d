#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

// Runs work on a worker thread and resumes the awaiting coroutine on its own
// thread with the value (or the exception) work gave. For pure work over
// outside data that can be megabytes (a tool result to filter), so it never
// holds the window; work must touch nothing the caller's thread uses.
template <typename Work> QCoro::Task<std::invoke_result_t<Work>> runAside(Work work)
{
    using Value = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Value>>();
    QFuture<Value> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Value>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    co_return co_await future;
}
