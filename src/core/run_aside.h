#pragma once

#include "core/account_generation.h"
#include "core/json.h"
#include "core/platform/worker_thread.h"

#include <QByteArray>
#include <QFuture>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <type_traits>
#include <utility>

// Starts work on a worker thread; co_await the future it gives to resume on
// the awaiting coroutine's thread with the value (or the exception) work
// gave. For pure work over outside data that can be megabytes (a tool result
// to filter), so it never holds the window; work must touch nothing the
// caller's thread uses. A plain function, not a coroutine: the callable is
// moved to the worker at once and never lives in a coroutine frame. The work
// runs under the caller's account generation: a line it logs after that
// account signed out is dropped.
// Works runAside() started in this process: a test sees from it that work
// over megabytes left the window's thread.
std::atomic<quint64> &asideWorksStarted();

template <typename Work> QFuture<std::invoke_result_t<std::decay_t<Work>>> runAside(Work &&work)
{
    ++asideWorksStarted();
    const quint64 generation = AccountGeneration::ofThisThread();
    return runOnWorker([generation, work = std::forward<Work>(work)]() mutable {
        const AccountGeneration::WorkScope scope(generation);
        return work();
    });
}

// A value whose texts and keys reach this many characters is written out (or
// made from records) on a worker: a request that carries a tool result can
// be megabytes.
inline constexpr qsizetype WriteAsideFrom = 256 * 1024;

// A value as bytes; one of WriteAsideFrom characters or more is written on a
// worker. A plain function: the value is moved to the worker at once.
QFuture<QByteArray> dumpAside(Json value);
