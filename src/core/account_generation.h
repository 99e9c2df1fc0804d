#pragma once

#include <QObject>

#include <optional>

// Which sign-in the program's work belongs to. A sign-out ends the generation
// before anything of the account is cleared: the work of the account stops
// where it is (ending()), its requests still under way are abandoned and a
// request made under it is no longer sent (the HTTP helper), and a line a
// worker logged for it is dropped (the logger). Whatever such work brings
// back later checks the generation it started under and is dropped: nothing
// of one account is logged, shown, stored or sent while the next one is
// signed in.
class AccountGeneration final : public QObject
{
    Q_OBJECT
public:
    static AccountGeneration &instance();

    // The generation now; any thread.
    static quint64 current();
    static bool isCurrent(quint64 generation) { return generation == current(); }
    // The generation of the work on this thread: a worker's job runs under
    // the one of the work that handed it over (runAside), anything else under
    // current().
    static quint64 ofThisThread();

    // The sign-out: the next generation starts, then the ended one's work
    // stops and its requests are abandoned. On the event loop's thread.
    static void end();

    // While it lives, the work on this thread belongs to generation.
    class WorkScope
    {
    public:
        explicit WorkScope(quint64 generation);
        ~WorkScope();
        Q_DISABLE_COPY_MOVE(WorkScope)

    private:
        std::optional<quint64> m_outer;
    };

Q_SIGNALS:
    // The work of the ended generation stops, and shows nothing more.
    void ending(quint64 generation);
    // After ending(): what is still under way of it is abandoned.
    void ended(quint64 generation);

private:
    AccountGeneration() = default;
};
