#pragma once

#include "common/wait_until.h"

#include <QTest>

#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <variant>

#include <QCoro/QCoroTask>

// A task a test starts before it waits for it. However the test function
// ends (a check that fails returns at once), the task runs to its end in the
// destructor, before what it refers to goes: declare it after those, and
// let go first what would hold it (a guard declared after it).
// There is no wall-clock limit: a task that never ends is stopped with its
// program by ctest's limit, and the program says which wait it was in.
template <typename T = void> class StartedTask
{
public:
    explicit StartedTask(QCoro::Task<T> task, std::source_location where = std::source_location::current())
        : m_task(std::move(task))
        , m_where(where)
    {
        m_task.then(
            [state = m_state](auto &&...value) {
                if constexpr (sizeof...(value) > 0)
                    state->result.emplace(std::forward<decltype(value)>(value)...);
                state->done = Done::finished;
            },
            [state = m_state](const std::exception &) { state->done = Done::threw; });
    }
    ~StartedTask() { wait(); }
    StartedTask(const StartedTask &) = delete;
    StartedTask &operator=(const StartedTask &) = delete;

    bool isDone() const { return m_state->done != Done::running; }

    // Runs the event loop until the task ends: its value, or nullopt when it
    // threw (for a task of no value: whether it did not throw).
    auto finish()
    {
        wait();
        if constexpr (std::is_void_v<T>)
            return m_state->done == Done::finished;
        else
            return std::move(m_state->result);
    }

private:
    enum class Done { running, finished, threw };
    struct Value {
        std::optional<T> result;
    };
    struct State : std::conditional_t<std::is_void_v<T>, std::monostate, Value> {
        Done done = Done::running;
    };

    void wait()
    {
        waitUntil([&] { return m_state->done != Done::running; }, m_where);
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
    // Awaited by the chain then() made: it stays here until the task ends.
    QCoro::Task<T> m_task;
    std::source_location m_where;
};

// Test-only: runs the event loop until the task ends and returns its value;
// nullopt when it threw (for a task of no value: whether it did not throw).
// Nested loops are fine in tests, not in the program.
template <typename T>
auto runTask(QCoro::Task<T> task, std::source_location where = std::source_location::current())
{
    return StartedTask<T>(std::move(task), where).finish();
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
