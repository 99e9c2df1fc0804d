#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

// Starts work on a worker thread of the global pool; the future gives the
// value work gave, or rethrows the exception it threw as it was. A plain
// function, not a coroutine: the callable is moved to the worker at once and
// never lives in a coroutine frame.
template <typename Work> QFuture<std::invoke_result_t<std::decay_t<Work>>> runOnWorker(Work &&work)
{
    using Value = std::invoke_result_t<std::decay_t<Work>>;
    auto promise = std::make_shared<QPromise<Value>>();
    QFuture<Value> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::forward<Work>(work)]() mutable {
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
    return future;
}
