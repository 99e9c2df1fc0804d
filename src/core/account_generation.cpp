/*
 * Keeps one process-wide counter and a per-thread override of it. A sign-out raises the counter
 * first and then signals the old number twice, while a WorkScope makes ofThisThread() answer with
 * the number its work started under.
 */
#include "core/account_generation.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {

std::atomic<quint64> &generationNow()
{
    static std::atomic<quint64> generation { 0 };
    return generation;
}

thread_local std::optional<quint64> workGeneration;

} // namespace

AccountGeneration &AccountGeneration::instance()
{
    // Never destroyed: requests and services hold connections to it until the end.
    static AccountGeneration *generation = [] {
        auto *made = new AccountGeneration;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *generation;
}

quint64 AccountGeneration::current() { return generationNow().load(); }

quint64 AccountGeneration::ofThisThread() { return workGeneration.value_or(current()); }

void AccountGeneration::end()
{
    AccountGeneration &self = instance();
    // fetch_add returns the value before the increment, so with the counter at 4 both signals
    // carry 4 while current() already gives 5.
    const quint64 ended = generationNow().fetch_add(1);
    Q_EMIT self.ending(ended);
    Q_EMIT self.ended(ended);
}

AccountGeneration::WorkScope::WorkScope(quint64 generation)
    : m_outer(workGeneration)
{
    workGeneration = generation;
}

AccountGeneration::WorkScope::~WorkScope() { workGeneration = m_outer; }
