#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

// Test-only: runs the event loop until the task finishes (or the limit passes)
// and returns its value; nullopt on time-out or exception. Nested loops are
// fine in tests, not in the program.
template <typename T> std::optional<T> runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    struct State {
        std::optional<T> result;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    task.then(
        [state](T value) {
            state->result = std::move(value);
            state->done = true;
        },
        [state](const std::exception &) { state->done = true; });
    QElapsedTimer timer;
    timer.start();
    while (!state->done && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return state->result;
}

inline bool runTask(QCoro::Task<> task, int timeoutMs = 10000)
{
    auto done = std::make_shared<int>(0); // 0 running, 1 finished, 2 threw
    task.then([done]() { *done = 1; }, [done](const std::exception &) { *done = 2; });
    QElapsedTimer timer;
    timer.start();
    while (*done == 0 && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return *done == 1;
}

// Lets the clock run for at least ms: only where time passing is the input
// (a hold's limit). A check that something does NOT happen uses
// common/nothing_happens.h; anything awaited is waited for by its condition.
inline void spinEventLoop(int ms) { QTest::qWait(ms); }

// A QVERIFY for coroutine test helpers, which cannot use QVERIFY's plain return.
#define CO_VERIFY(cond)                                                                                      \
    do {                                                                                                     \
        if (!QTest::qVerify(static_cast<bool>(cond), #cond, "", __FILE__, __LINE__))                         \
            co_return;                                                                                       \
    } while (false)
