#pragma once

#include "common/coro_test.h"

#include <QString>

#include <exception>
#include <optional>
#include <source_location>
#include <type_traits>

#include <QCoro/QCoroTask>

// A task's value or its failure text, for tests that check what a coroutine
// threw (runTask only says that it threw).
template <typename T> struct Outcome {
    bool finished = false;
    std::optional<T> value;
    QString error;
    bool threw = false;
    bool ok() const { return finished && error.isEmpty(); }
};

template <> struct Outcome<void> {
    bool finished = false;
    QString error;
    bool threw = false;
    bool ok() const { return finished && error.isEmpty(); }
};

template <typename T> QCoro::Task<Outcome<T>> catching(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value = co_await std::move(task);
    } catch (const std::exception &e) {
        outcome.threw = true;
        outcome.error = QString::fromUtf8(e.what());
    }
    outcome.finished = true;
    co_return outcome;
}

// Runs the task to its end.
template <typename T>
Outcome<T> settle(QCoro::Task<T> task, std::source_location where = std::source_location::current())
{
    std::optional<Outcome<T>> outcome = runTask(catching(std::move(task)), where);
    if (!outcome) {
        // catching() hands on only what is no std::exception.
        Outcome<T> unknown;
        unknown.threw = true;
        unknown.error = QStringLiteral("<threw something other than an exception>");
        return unknown;
    }
    return *outcome;
}
