#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Where texts show in bytes, in every form a server echoes them: as sent,
// percent-encoded (hex digits in either case, a space as "+"), JSON-escaped
// ("\/", "\"", "\\", "\uXXXX" in either case), or a mix of these, character
// by character. Every byte that some form of some text covers counts, where
// the forms overlap too; each run of such bytes is one place. One pass over
// the bytes finds every form of every text (an automaton made as the bytes
// need it), so the time grows with the bytes alone, whatever they hold.
class SecretFinder : public std::enable_shared_from_this<SecretFinder>
{
    class Search;

public:
    struct Range {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Range &) const = default;
    };

    // What a search over bytes that arrive in pieces keeps between them, so
    // that it reads each byte once: where it stands, where the earliest
    // match still under way began, and the covered bytes not yet settled.
    // For one finder only.
    class Progress
    {
    public:
        Progress();
        ~Progress();
        Progress(Progress &&) noexcept;
        Progress &operator=(Progress &&) noexcept;

        // The caller no longer gives the first count bytes (at most up to
        // where the last find said the bytes are settled).
        void drop(qsizetype count);

    private:
        friend class SecretFinder;
        void restartAt(qsizetype at);
        void giveBack();

        static constexpr qsizetype NothingCovered = std::numeric_limits<qsizetype>::min() / 2;

        // The automata it borrowed, given back to their finder when it is done.
        std::unique_ptr<Search> m_search;
        std::weak_ptr<const SecretFinder> m_owner;
        std::uint32_t m_state = 0;
        qsizetype m_read = 0; // what the search has read
        qsizetype m_given = 0; // up to where the places were given
        qsizetype m_coveredEnd = NothingCovered; // where the last match found ended
        qsizetype m_firstStart = -1; // where the earliest match still under way began
        std::vector<Range> m_runs; // covered bytes from m_given on
    };

    // stateMemory bounds each automaton a search makes; past it its states
    // are dropped and made again as needed. By default it grows with the
    // texts' forms: several times what a text that walks through every start
    // of every form makes (about a state per step of the forms), so that
    // states are made once and then only read.
    explicit SecretFinder(const QStringList &texts, std::optional<std::size_t> stateMemory = std::nullopt);
    ~SecretFinder();
    SecretFinder(const SecretFinder &) = delete;
    SecretFinder &operator=(const SecretFinder &) = delete;

    // The places, left to right, apart and not touching. With more, the bytes
    // may go on: settled tells the first place from which what follows could
    // still change what is found (the end when there is none), and only what
    // lies before it is given; a place that goes on past it is given up to
    // there, and its rest by a later call.
    std::vector<Range> find(QByteArrayView bytes, bool more = false, qsizetype *settled = nullptr) const;
    // The same, going on from where progress stands: bytes are the bytes of
    // the earlier calls (but for what progress was told to drop) followed by
    // the new ones, and only the new ones are read. After a call without
    // more, progress starts again at the end, as new.
    std::vector<Range> find(QByteArrayView bytes, bool more, qsizetype *settled, Progress &progress) const;

private:
    struct Automaton;
    std::unique_ptr<Search> borrow() const;
    void giveBack(std::unique_ptr<Search> search) const;

    std::unique_ptr<const Automaton> m_automaton;
    std::size_t m_stateMemory;
    // What earlier searches made of the automaton, for the next ones.
    mutable std::mutex m_idleLock;
    mutable std::vector<std::unique_ptr<Search>> m_idle;
};
