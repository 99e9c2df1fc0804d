#include "core/secret_finder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

// The texts' forms make one automaton of byte steps (a Thompson-style NFA
// without loops): each character of a text is a choice between its forms,
// in order, each form a chain of steps that accept one byte (or either case
// of a hex digit). Searching runs it as deterministic automata made lazily.
// A search from one place has for its state the set of its steps; the
// search from every place, the list of the searches from one place still
// under way, earliest first, so that what many of its states hold (the
// starts of every text's forms) is made and kept once. A search that goes on
// as an earlier one does is left out: whatever it would find, the earlier
// one finds from further back. So where the first of the searches that
// match at a byte began is where the longest match that ends there begins,
// and the bytes a match covers are read back only where they are not known
// from the state: each search carries whether it began before the end of
// the covered bytes (its match joins what is covered), and whether it began
// inside the last run of covered bytes (its match makes that run go on). A
// text that walks through the starts of the forms reaches about one state of
// each automaton per step, and each has room for several times that many:
// it is made once, then only read.
struct SecretFinder::Automaton {
    struct Step {
        uchar a; // the byte it accepts
        uchar b; // or this one
        // The next step (>= 0), or -1 - the choice that follows.
        std::int32_t next;
    };
    std::vector<Step> steps;
    // Each choice's first steps, in order; a choice with none is a text's end.
    std::vector<std::int32_t> choiceBegin { 0 };
    std::vector<std::int32_t> choiceSteps;
    std::vector<std::int32_t> firstSteps; // every text's first choice, in the texts' order
    std::vector<std::uint8_t> isFirst; // a byte each: read for every step made
    // Backwards: the steps that lead to each step, and (last) to a text's end.
    std::vector<std::int32_t> predBegin;
    std::vector<std::int32_t> preds;
    // The steps that accept each byte, and of them the texts' first steps.
    std::vector<std::int32_t> byByteBegin;
    std::vector<std::int32_t> byByte;
    std::vector<std::int32_t> firstByByteBegin;
    std::vector<std::int32_t> firstByByte;
    // Bytes that no step tells apart share a class.
    std::array<std::uint16_t, 256> classOf {};
    std::vector<uchar> classByte; // a byte of each class
    int classCount = 1;

    bool accepts(std::int32_t step, uchar byte) const
    {
        const Step &s = steps[std::size_t(step)];
        return s.a == byte || s.b == byte;
    }
    bool endsText(std::int32_t step) const
    {
        const std::int32_t next = steps[std::size_t(step)].next;
        if (next >= 0)
            return false;
        const std::size_t choice = std::size_t(-1 - next);
        return choiceBegin[choice] == choiceBegin[choice + 1];
    }

    void addText(const QString &text);
    void finish();
};

namespace {

using Pair = std::pair<uchar, uchar>;

Pair exact(uchar byte) { return { byte, byte }; }

Pair hexDigit(unsigned value)
{
    if (value < 10)
        return exact(uchar('0' + value));
    return { uchar('a' + value - 10), uchar('A' + value - 10) };
}

// The forms of one character, in the order they are tried: as UTF-8, each
// byte percent-encoded, "+" for a space, "\uXXXX" (a surrogate pair above the
// basic plane), a short JSON escape.
class Forms
{
public:
    Forms() = default;
    explicit Forms(char32_t point)
    {
        uchar utf8[4];
        int size = 1;
        if (point < 0x80) {
            utf8[0] = uchar(point);
        } else if (point < 0x800) {
            utf8[0] = uchar(0xC0 | (point >> 6));
            size = 2;
        } else if (point < 0x10000) {
            utf8[0] = uchar(0xE0 | (point >> 12));
            size = 3;
        } else {
            utf8[0] = uchar(0xF0 | (point >> 18));
            size = 4;
        }
        for (int i = 1; i < size; ++i)
            utf8[i] = uchar(0x80 | ((point >> (6 * (size - 1 - i))) & 0x3F));
        for (int i = 0; i < size; ++i)
            push(0, exact(utf8[i]));
        for (int i = 0; i < size; ++i) {
            push(1, exact('%'));
            push(1, hexDigit(utf8[i] >> 4));
            push(1, hexDigit(utf8[i] & 0xF));
        }
        m_count = 2;
        if (point == U' ')
            push(m_count++, exact('+'));
        if (point < 0x10000) {
            pushUnit(m_count, unsigned(point));
        } else {
            const unsigned v = unsigned(point) - 0x10000;
            pushUnit(m_count, 0xD800 + (v >> 10));
            pushUnit(m_count, 0xDC00 + (v & 0x3FF));
        }
        ++m_count;
        static const std::pair<char32_t, char> escapes[] = { { U'/', '/' }, { U'"', '"' }, { U'\\', '\\' },
            { U'\n', 'n' }, { U'\r', 'r' }, { U'\t', 't' }, { U'\b', 'b' }, { U'\f', 'f' } };
        for (const auto &[escaped, letter] : escapes) {
            if (escaped == point) {
                push(m_count, exact('\\'));
                push(m_count++, exact(uchar(letter)));
            }
        }
    }

    int count() const { return m_count; }
    const Pair *form(int which) const { return m_forms[std::size_t(which)].data(); }
    int size(int which) const { return m_sizes[std::size_t(which)]; }

private:
    void push(int which, Pair pair) { m_forms[std::size_t(which)][m_sizes[std::size_t(which)]++] = pair; }
    void pushUnit(int which, unsigned unit)
    {
        push(which, exact('\\'));
        push(which, exact('u'));
        for (int shift = 12; shift >= 0; shift -= 4)
            push(which, hexDigit((unit >> shift) & 0xF));
    }

    std::array<std::array<Pair, 12>, 5> m_forms {};
    std::array<std::uint8_t, 5> m_sizes {};
    int m_count = 0;
};

// The flags of a state of a search from one place.
constexpr std::uint32_t MatchHere = 2; // a match ended with the byte that led here
constexpr std::uint32_t Starting = 4; // the texts' first steps take the next byte
// What a forward state knows of each search from one place it lists, beside
// the search's state: that it began before the end of the covered bytes,
// and that it began inside the last run of them.
constexpr std::uint32_t BeganCovered = 0x80000000u;
constexpr std::uint32_t BeganInLastRun = 0x40000000u;
constexpr std::uint32_t GroupMask = 0x3FFFFFFFu;
// The flag of a state of the automaton that reads backwards.
constexpr std::uint32_t HoldsFirst = 1; // a step that begins a text

// What a step to a state tells besides the state: a match (or, for a search
// from one place, nothing left: Special), or (searching forwards) the first
// search under way replaced by the one that begins with the byte or by one
// that began before it. Where the longest match that ended with the byte
// began: inside the last run of covered bytes, so that run goes on
// (RunGoesOn); before that run, so where must be read back (ReachesBack);
// or, with neither, at or after that run's end.
constexpr std::uint32_t Special = 0x80000000u;
constexpr std::uint32_t FirstIsNew = 0x40000000u;
constexpr std::uint32_t FirstIsOlder = 0x20000000u;
constexpr std::uint32_t RunGoesOn = 0x10000000u;
constexpr std::uint32_t ReachesBack = 0x08000000u;
constexpr std::uint32_t IdMask = 0x07FFFFFFu;
constexpr std::uint32_t Unknown = 0xFFFFFFFFu;
// Searches kept for the next finds, one per thread that searched at once.
constexpr std::size_t IdleSearches = 4;
// What the states a text can lead to take, per step of the texts' forms, with
// room to spare: a walk through every start of every form makes about one
// state of about 100 bytes per step.
constexpr std::size_t MemoryPerStep = 512;
constexpr std::size_t LeastMemory = std::size_t(1) << 20;

// States made as they are needed, each a key (its flags, then its steps) in
// one pool, found again by the key's hash, with the next state for each
// class of byte once it is known: a row of every class for the first states
// (the start and where its bytes lead, which most bytes of most texts visit),
// one table of the steps taken for the rest, so that a state costs what it
// was asked.
class StateTable
{
public:
    using Key = std::vector<std::uint32_t>;

    StateTable(int classes, std::size_t memory, Key start)
        : m_classes(std::uint32_t(classes))
        , m_bound(memory)
        , m_most(std::min<std::size_t>(std::size_t(1) << 24, (Unknown - 1) / m_classes))
        , m_start(std::move(start))
    {
        clear();
    }

    std::uint32_t intern(const Key &key)
    {
        const std::uint64_t hash = hashOf(key);
        if (2 * (count() + 1) > m_slots.size())
            growSlots();
        std::size_t at = slotOf(hash, m_slotBits);
        for (;; at = (at + 1) & (m_slots.size() - 1)) {
            const std::uint32_t id = m_slots[at];
            if (id == Unknown)
                break;
            if (m_hashes[id] == hash && std::equal(key.begin(), key.end(), this->key(id), this->key(id + 1)))
                return id;
        }
        const auto id = std::uint32_t(count());
        m_slots[at] = id;
        m_hashes.push_back(hash);
        m_pool.insert(m_pool.end(), key.begin(), key.end());
        m_begin.push_back(std::uint32_t(m_pool.size()));
        if (id < DenseRows)
            m_rows.resize(m_rows.size() + m_classes, Unknown);
        return id;
    }
    // A state's key runs from key(id) to key(id + 1).
    const std::uint32_t *key(std::uint32_t id) const { return m_pool.data() + m_begin[id]; }
    std::uint32_t flags(std::uint32_t id) const { return m_pool[m_begin[id]]; }
    bool hasSteps(std::uint32_t id) const { return m_begin[id + 1] - m_begin[id] > 1; }

    // The next states of the start, by class.
    const std::uint32_t *startRow() const { return m_rows.data(); }

    std::uint32_t next(std::uint32_t id, int cls) const
    {
        if (id < DenseRows)
            return m_rows[id * m_classes + std::uint32_t(cls)];
        const std::uint32_t from = id * m_classes + std::uint32_t(cls);
        for (std::size_t at = slotOf(from, m_edgeBits);; at = (at + 1) & (m_edges.size() - 1)) {
            if (m_edges[at].from == from)
                return m_edges[at].to;
            if (m_edges[at].from == Unknown)
                return Unknown;
        }
    }
    void setNext(std::uint32_t id, int cls, std::uint32_t to)
    {
        if (id < DenseRows) {
            m_rows[id * m_classes + std::uint32_t(cls)] = to;
            return;
        }
        if (2 * (m_edgeCount + 1) > m_edges.size())
            growEdges();
        insertEdge({ id * m_classes + std::uint32_t(cls), to });
        ++m_edgeCount;
    }

    bool full() const { return memory() > m_bound || count() >= m_most; }
    std::size_t memory() const
    {
        return (m_pool.capacity() + m_begin.capacity() + m_slots.capacity() + m_rows.capacity())
            * sizeof(std::uint32_t)
            + m_hashes.capacity() * sizeof(std::uint64_t) + m_edges.capacity() * sizeof(Edge);
    }
    std::size_t count() const { return m_begin.size() - 1; }
    // How often the table started again.
    std::size_t cleared() const { return m_cleared; }
    // Drops every state but the start (0).
    void clear()
    {
        ++m_cleared;
        m_pool = {};
        m_begin = { 0 };
        m_hashes = {};
        m_rows = {};
        m_edges = std::vector<Edge>(16, Edge {});
        m_edgeBits = 4;
        m_edgeCount = 0;
        m_slots = std::vector<std::uint32_t>(16, Unknown);
        m_slotBits = 4;
        intern(m_start);
    }

private:
    static constexpr std::uint32_t DenseRows = 256;
    struct Edge {
        std::uint32_t from = Unknown; // state * classes + class
        std::uint32_t to = Unknown;
    };

    static std::uint64_t hashOf(const Key &key)
    {
        std::uint64_t hash = key.size();
        for (const std::uint32_t item : key) {
            hash = (hash ^ item) * 0x9E3779B97F4A7C15ull;
            hash ^= hash >> 29;
        }
        return hash;
    }
    static std::size_t slotOf(std::uint64_t hash, int bits)
    {
        return std::size_t((hash * 0xBF58476D1CE4E5B9ull) >> (64 - bits));
    }
    void growSlots()
    {
        m_slots.assign(m_slots.size() * 2, Unknown);
        ++m_slotBits;
        for (std::uint32_t id = 0; id < count(); ++id) {
            std::size_t at = slotOf(m_hashes[id], m_slotBits);
            while (m_slots[at] != Unknown)
                at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = id;
        }
    }
    void insertEdge(Edge edge)
    {
        std::size_t at = slotOf(edge.from, m_edgeBits);
        while (m_edges[at].from != Unknown)
            at = (at + 1) & (m_edges.size() - 1);
        m_edges[at] = edge;
    }
    void growEdges()
    {
        std::vector<Edge> old(m_edges.size() * 2, Edge {});
        old.swap(m_edges);
        ++m_edgeBits;
        for (const Edge &edge : old) {
            if (edge.from != Unknown)
                insertEdge(edge);
        }
    }

    std::uint32_t m_classes;
    std::size_t m_bound;
    std::size_t m_most; // ids times classes stay below Unknown
    Key m_start;
    std::vector<std::uint32_t> m_pool; // the keys, one after the other
    std::vector<std::uint32_t> m_begin; // where each key begins, and the end
    std::vector<std::uint64_t> m_hashes; // of each key
    std::vector<std::uint32_t> m_slots; // ids by hash
    int m_slotBits = 4;
    std::vector<std::uint32_t> m_rows; // the first states' next states
    std::vector<Edge> m_edges; // the others', by hash
    int m_edgeBits = 4;
    std::size_t m_edgeCount = 0;
    std::size_t m_cleared = 0;
};

} // namespace

// The deterministic automata, made as searches need them and kept for the
// next search with the same finder: the search from every place reads
// forwards and finds where the winning match ends, the search backwards
// reads back from an end and finds where a match, or what is still under
// way, began.
class SecretFinder::Search
{
public:
    Search(const Automaton &nfa, std::size_t stateMemory)
        : m_nfa(nfa)
        , m_forward(nfa.classCount, stateMemory, { 0 })
        , m_groups(nfa.classCount, stateMemory, { Starting })
        , m_back(nfa.classCount, stateMemory, { 0 })
        , m_seen(nfa.steps.size(), 0)
    {
        m_backEnds.fill(Unknown);
    }

    static constexpr std::uint32_t Start = 0; // of each forward automaton

    std::uint32_t next(std::uint32_t state, uchar byte)
    {
        const int cls = m_nfa.classOf[byte];
        const std::uint32_t known = m_forward.next(state, cls);
        return known != Unknown ? known : advance(state, cls);
    }
    // Skips from at on the bytes that lead from the start back to it (most
    // bytes of most texts), so that none waits for the one before it; the
    // state the first other byte leads to, or Unknown at the end.
    std::uint32_t skipFromStart(const uchar *bytes, qsizetype &at, qsizetype end)
    {
        const std::uint32_t *row = m_forward.startRow();
        const std::uint16_t *classOf = m_nfa.classOf.data();
        const uchar *byte = bytes + at;
        const uchar *const last = bytes + end;
        // A loop of its own, a few instructions for each byte.
        while (byte != last && row[classOf[*byte]] == Start)
            ++byte;
        at = byte - bytes;
        if (byte == last)
            return Unknown;
        const int cls = classOf[*byte];
        return row[cls] != Unknown ? row[cls] : advance(Start, cls);
    }
    bool underWay(std::uint32_t id) const { return m_forward.hasSteps(id); }

    // The first place at or after from whence the bytes up to end are the
    // forms of a whole text. -1 for none.
    qsizetype matchStart(QByteArrayView bytes, qsizetype from, qsizetype end)
    {
        const uchar byte = uchar(bytes[end - 1]);
        if (m_backEnds[byte] == Unknown) {
            m_key.assign(1, 0);
            const std::size_t textEnd = m_nfa.steps.size();
            for (std::int32_t k = m_nfa.predBegin[textEnd]; k < m_nfa.predBegin[textEnd + 1]; ++k) {
                if (m_nfa.accepts(m_nfa.preds[std::size_t(k)], byte))
                    m_key.push_back(std::uint32_t(m_nfa.preds[std::size_t(k)]));
            }
            const std::uint32_t id = internBack();
            m_backEnds[byte] = id;
        }
        return readBack(bytes, from, end, m_backEnds[byte]);
    }

    // Where the earliest match still under way in the forward state at end
    // began (at or after from): where the steps of its first search from one
    // place lead back to a text's first step. -1 for none.
    qsizetype earliestUnderWay(QByteArrayView bytes, qsizetype from, qsizetype end, std::uint32_t state)
    {
        if (!m_forward.hasSteps(state))
            return -1;
        const std::uint32_t first = m_forward.key(state)[1] & GroupMask;
        // Its steps as a state of the backward automaton, which leads to the
        // steps that took the byte before them.
        if (m_groupsCleared != m_groups.cleared() || m_backCleared != m_back.cleared()) {
            m_backOfGroup.clear();
            m_groupsCleared = m_groups.cleared();
            m_backCleared = m_back.cleared();
        }
        if (m_backOfGroup.size() <= first)
            m_backOfGroup.resize(std::size_t(first) + 1, Unknown);
        if (m_backOfGroup[first] == Unknown) {
            m_key.assign(m_groups.key(first), m_groups.key(first + 1));
            const std::uint32_t id = internBack();
            if (m_backCleared != m_back.cleared()) {
                m_backOfGroup.assign(std::size_t(first) + 1, Unknown);
                m_backCleared = m_back.cleared();
            }
            m_backOfGroup[first] = id;
        }
        const std::uint32_t steps = m_backOfGroup[first];
        const int cls = m_nfa.classOf[uchar(bytes[end - 1])];
        const std::uint32_t known = m_back.next(steps, cls);
        return readBack(bytes, from, end, known != Unknown ? known : makeBack(steps, cls));
    }

private:
    void add(std::int32_t step)
    {
        if (m_seen[std::size_t(step)] == m_generation)
            return;
        m_seen[std::size_t(step)] = m_generation;
        m_key.push_back(std::uint32_t(step));
    }

    void newGeneration()
    {
        if (++m_generation == 0) {
            std::fill(m_seen.begin(), m_seen.end(), 0);
            m_generation = 1;
        }
    }

    // The state of the search from one place after state takes a byte of
    // class cls: its steps that accept the byte lead on, and at its start
    // the texts' first steps that do; one that ends a text is a match, and
    // the others go on, as a longer text may still end further on. Full, the
    // table starts again (mayClear) or waits for the caller to.
    std::uint32_t make(StateTable &table, std::uint32_t state, int cls, bool mayClear)
    {
        const uchar byte = m_nfa.classByte[std::size_t(cls)];
        newGeneration();
        m_key.assign(1, 0);
        bool matched = false;
        const auto take = [this, &matched](std::int32_t step) {
            const std::int32_t next = m_nfa.steps[std::size_t(step)].next;
            if (next >= 0) {
                add(next);
                return;
            }
            const std::size_t choice = std::size_t(-1 - next);
            const std::int32_t begin = m_nfa.choiceBegin[choice];
            const std::int32_t end = m_nfa.choiceBegin[choice + 1];
            matched = matched || begin == end;
            for (std::int32_t k = begin; k < end; ++k)
                add(m_nfa.choiceSteps[std::size_t(k)]);
        };
        for (const std::uint32_t *step = table.key(state) + 1; step != table.key(state + 1); ++step) {
            if (m_nfa.accepts(std::int32_t(*step), byte))
                take(std::int32_t(*step));
        }
        if (table.flags(state) & Starting) {
            for (std::int32_t k = m_nfa.firstByByteBegin[byte];
                 k < m_nfa.firstByByteBegin[std::size_t(byte) + 1]; ++k)
                take(m_nfa.firstByByte[std::size_t(k)]);
        }
        m_key[0] = matched ? MatchHere : 0;
        if (mayClear && table.full()) {
            table.clear();
            return markGroup(table, table.intern(m_key));
        }
        const std::uint32_t id = markGroup(table, table.intern(m_key));
        table.setNext(state, cls, id);
        return id;
    }

    static std::uint32_t markGroup(const StateTable &table, std::uint32_t id)
    {
        return (table.flags(id) & MatchHere) || !table.hasSteps(id) ? id | Special : id;
    }

    // The forward state after state takes a byte of class cls: each search
    // from one place goes on, in order, and one from the next place begins.
    // One that goes on as an earlier one does is left out: it could only find
    // what that one finds, which began further back. The first search that
    // matches tells where the match began against what is covered; after it
    // every search listed began within what is covered, and those from it on
    // within the last run. A search begun after the match knows nothing, so
    // that the states after a match soon are those before it.
    std::uint32_t advance(std::uint32_t state, int cls)
    {
        if (m_groups.full())
            state = keepOnly(state);
        m_next.assign(1, 0);
        std::uint32_t match = 0;
        bool matched = false;
        std::size_t fromMatch = 0; // the first search listed that began where the match did or later
        const auto goOn = [&](std::uint32_t entry) {
            const std::uint32_t group = entry & GroupMask;
            const std::uint32_t known = m_groups.next(group, cls);
            const std::uint32_t id = (known != Unknown ? known : make(m_groups, group, cls, false)) & IdMask;
            if (!matched && (m_groups.flags(id) & MatchHere)) {
                matched = true;
                fromMatch = m_next.size();
                match = Special
                    | ((entry & BeganInLastRun)      ? RunGoesOn
                            : (entry & BeganCovered) ? ReachesBack
                                                     : 0);
            }
            if (!m_groups.hasSteps(id))
                return;
            for (std::size_t k = 1; k < m_next.size(); ++k) {
                if ((m_next[k] & GroupMask) == id)
                    return;
            }
            m_next.push_back(id | (entry & ~GroupMask));
        };
        const std::uint32_t *groups = m_forward.key(state) + 1;
        const std::uint32_t *groupsEnd = m_forward.key(state + 1);
        bool firstGoesOn = true;
        for (const std::uint32_t *group = groups; group != groupsEnd; ++group) {
            goOn(*group);
            if (group == groups)
                firstGoesOn = m_next.size() == 2;
        }
        const std::size_t older = m_next.size();
        goOn(Start);
        if (matched) {
            for (std::size_t k = 1; k < m_next.size(); ++k) {
                if (k >= fromMatch)
                    m_next[k] |= BeganCovered | BeganInLastRun;
                else if (match & RunGoesOn)
                    m_next[k] |= BeganCovered;
                else
                    m_next[k] = (m_next[k] & GroupMask) | BeganCovered;
            }
        }
        std::uint32_t moved = 0;
        if (m_next.size() > 1 && (groups == groupsEnd || !firstGoesOn))
            moved = older == 1 ? FirstIsNew : FirstIsOlder;
        if (m_forward.full()) {
            m_forward.clear();
            return m_forward.intern(m_next) | match | moved;
        }
        const std::uint32_t id = m_forward.intern(m_next) | match | moved;
        m_forward.setNext(state, cls, id);
        return id;
    }

    // With no room left for the searches from one place, all forward states
    // go but state, made again from its searches' steps.
    std::uint32_t keepOnly(std::uint32_t state)
    {
        std::vector<std::pair<StateTable::Key, std::uint32_t>> groups;
        for (const std::uint32_t *entry = m_forward.key(state) + 1; entry != m_forward.key(state + 1);
             ++entry) {
            const std::uint32_t group = *entry & GroupMask;
            groups.emplace_back(
                StateTable::Key(m_groups.key(group), m_groups.key(group + 1)), *entry & ~GroupMask);
        }
        StateTable::Key kept(1, m_forward.flags(state));
        m_groups.clear();
        m_forward.clear();
        for (const auto &[group, began] : groups)
            kept.push_back(m_groups.intern(group) | began);
        return m_forward.intern(kept);
    }

    // Reads back from the state of the byte before end; the earliest place
    // where a step that begins a text took its byte.
    qsizetype readBack(QByteArrayView bytes, qsizetype from, qsizetype end, std::uint32_t state)
    {
        qsizetype earliest = -1;
        for (qsizetype j = end - 1;; --j) {
            if (!m_back.hasSteps(state))
                break;
            if (m_back.flags(state) & HoldsFirst)
                earliest = j;
            if (j == from)
                break;
            const int cls = m_nfa.classOf[uchar(bytes[j - 1])];
            const std::uint32_t known = m_back.next(state, cls);
            state = known != Unknown ? known : makeBack(state, cls);
        }
        return earliest;
    }

    // Steps in any order as a state of the backward automaton.
    std::uint32_t internBack()
    {
        std::sort(m_key.begin() + 1, m_key.end());
        m_key[0] = std::any_of(m_key.begin() + 1, m_key.end(),
                       [this](std::uint32_t step) { return m_nfa.isFirst[step]; })
            ? HoldsFirst
            : 0;
        if (m_back.full()) {
            m_back.clear();
            m_backEnds.fill(Unknown);
        }
        return m_back.intern(m_key);
    }

    // The steps that took the byte before, on a way to one of state's.
    std::uint32_t makeBack(std::uint32_t state, int cls)
    {
        const uchar byte = m_nfa.classByte[std::size_t(cls)];
        newGeneration();
        m_key.assign(1, 0);
        for (const std::uint32_t *step = m_back.key(state) + 1; step != m_back.key(state + 1); ++step) {
            for (std::int32_t k = m_nfa.predBegin[*step]; k < m_nfa.predBegin[*step + 1]; ++k) {
                if (m_nfa.accepts(m_nfa.preds[std::size_t(k)], byte))
                    add(m_nfa.preds[std::size_t(k)]);
            }
        }
        const bool wasFull = m_back.full();
        const std::uint32_t id = internBack();
        if (!wasFull)
            m_back.setNext(state, cls, id);
        return id;
    }

    const Automaton &m_nfa;
    StateTable m_forward; // keys: flags, then the searches from one place (m_groups)
    StateTable m_groups; // keys: flags, then steps
    StateTable m_back; // keys: flags, then steps
    std::array<std::uint32_t, 256> m_backEnds {}; // by the last byte of a match
    // Each search from one place as a state of the backward automaton, while
    // neither table has started again since.
    std::vector<std::uint32_t> m_backOfGroup;
    std::size_t m_groupsCleared = 0;
    std::size_t m_backCleared = 0;
    StateTable::Key m_key;
    StateTable::Key m_next;
    std::vector<std::uint32_t> m_seen;
    std::uint32_t m_generation = 0;
};

void SecretFinder::Automaton::addText(const QString &text)
{
    // The forms of ASCII, which encoded texts are made of, made once.
    static const std::array<Forms, 128> ascii = [] {
        std::array<Forms, 128> forms;
        for (char32_t c = 0; c < 128; ++c)
            forms[c] = Forms(c);
        return forms;
    }();
    const std::u32string points = text.toStdU32String();
    if (points.empty())
        return;
    bool firstPoint = true;
    for (const char32_t point : points) {
        // This character's forms all lead to the next choice.
        const std::int32_t following = -1 - std::int32_t(choiceBegin.size());
        std::optional<Forms> own;
        if (point >= 128)
            own.emplace(point);
        const Forms &forms = own ? *own : ascii[point];
        for (int which = 0; which < forms.count(); ++which) {
            const auto first = std::int32_t(steps.size());
            const Pair *form = forms.form(which);
            for (int i = 0; i < forms.size(which); ++i) {
                const bool last = i + 1 == forms.size(which);
                steps.push_back(
                    { form[i].first, form[i].second, last ? following : std::int32_t(steps.size()) + 1 });
            }
            choiceSteps.push_back(first);
            if (firstPoint)
                firstSteps.push_back(first);
        }
        choiceBegin.push_back(std::int32_t(choiceSteps.size()));
        firstPoint = false;
    }
    // The text's end: a choice with no steps.
    choiceBegin.push_back(std::int32_t(choiceSteps.size()));
}

void SecretFinder::Automaton::finish()
{
    const std::size_t count = steps.size();
    isFirst.assign(count, 0);
    for (const std::int32_t step : firstSteps)
        isFirst[std::size_t(step)] = 1;

    // Where each step leads, for the way back.
    const auto eachLink = [this](auto &&link) {
        for (std::size_t step = 0; step < steps.size(); ++step) {
            const std::int32_t next = steps[step].next;
            if (next >= 0) {
                link(std::size_t(next), std::int32_t(step));
                continue;
            }
            const std::size_t choice = std::size_t(-1 - next);
            if (choiceBegin[choice] == choiceBegin[choice + 1])
                link(steps.size(), std::int32_t(step));
            for (std::int32_t k = choiceBegin[choice]; k < choiceBegin[choice + 1]; ++k)
                link(std::size_t(choiceSteps[std::size_t(k)]), std::int32_t(step));
        }
    };
    predBegin.assign(count + 3, 0);
    eachLink([this](std::size_t to, std::int32_t) { ++predBegin[to + 2]; });
    for (std::size_t i = 2; i < predBegin.size(); ++i)
        predBegin[i] += predBegin[i - 1];
    preds.resize(std::size_t(predBegin.back()));
    eachLink([this](std::size_t to, std::int32_t from) { preds[std::size_t(predBegin[to + 1]++)] = from; });
    predBegin.pop_back();

    byByteBegin.assign(258, 0);
    const auto eachByte = [this](auto &&take) {
        for (std::size_t step = 0; step < steps.size(); ++step) {
            take(steps[step].a, std::int32_t(step));
            if (steps[step].b != steps[step].a)
                take(steps[step].b, std::int32_t(step));
        }
    };
    eachByte([this](uchar byte, std::int32_t) { ++byByteBegin[std::size_t(byte) + 2]; });
    for (std::size_t i = 2; i < byByteBegin.size(); ++i)
        byByteBegin[i] += byByteBegin[i - 1];
    byByte.resize(std::size_t(byByteBegin.back()));
    eachByte([this](uchar byte, std::int32_t step) { byByte[std::size_t(byByteBegin[byte + 1]++)] = step; });
    byByteBegin.pop_back();
    // In the order of the steps, which is the order of the texts and their forms.
    firstByByteBegin.assign(257, 0);
    for (std::size_t byte = 0; byte < 256; ++byte) {
        for (std::int32_t k = byByteBegin[byte]; k < byByteBegin[byte + 1]; ++k) {
            if (isFirst[std::size_t(byByte[std::size_t(k)])])
                firstByByte.push_back(byByte[std::size_t(k)]);
        }
        firstByByteBegin[byte + 1] = std::int32_t(firstByByte.size());
    }

    // Each byte that some step accepts is a class of its own; the rest share class 0.
    classByte.assign(1, 0);
    for (int byte = 0; byte < 256; ++byte) {
        if (byByteBegin[std::size_t(byte)] == byByteBegin[std::size_t(byte) + 1]) {
            classByte[0] = uchar(byte);
        } else {
            classOf[std::size_t(byte)] = std::uint16_t(classByte.size());
            classByte.push_back(uchar(byte));
        }
    }
    classCount = int(classByte.size());
}

SecretFinder::SecretFinder(const QStringList &texts, std::optional<std::size_t> stateMemory)
{
    auto automaton = std::make_unique<Automaton>();
    for (const QString &text : texts)
        automaton->addText(text);
    automaton->finish();
    m_stateMemory = stateMemory.value_or(std::max(LeastMemory, MemoryPerStep * automaton->steps.size()));
    m_automaton = std::move(automaton);
}

SecretFinder::~SecretFinder() = default;

SecretFinder::Progress::Progress() = default;
SecretFinder::Progress::~Progress() { giveBack(); }
SecretFinder::Progress::Progress(Progress &&) noexcept = default;

SecretFinder::Progress &SecretFinder::Progress::operator=(Progress &&other) noexcept
{
    if (this != &other) {
        giveBack();
        m_search = std::move(other.m_search);
        m_owner = std::move(other.m_owner);
        m_state = other.m_state;
        m_read = other.m_read;
        m_given = other.m_given;
        m_coveredEnd = other.m_coveredEnd;
        m_firstStart = other.m_firstStart;
        m_runs = std::move(other.m_runs);
    }
    return *this;
}

void SecretFinder::Progress::giveBack()
{
    if (!m_search)
        return;
    if (const std::shared_ptr<const SecretFinder> owner = m_owner.lock())
        owner->giveBack(std::move(m_search));
    m_search.reset();
}

void SecretFinder::Progress::restartAt(qsizetype at)
{
    m_state = Search::Start;
    m_read = at;
    m_given = at;
    m_coveredEnd = NothingCovered;
    m_firstStart = -1;
    m_runs.clear();
}

void SecretFinder::Progress::drop(qsizetype count)
{
    m_read -= count;
    m_given -= count;
    if (m_coveredEnd != NothingCovered)
        m_coveredEnd -= count;
    if (m_firstStart >= 0)
        m_firstStart -= count;
    for (Range &run : m_runs) {
        run.start -= count;
        run.end -= count;
    }
}

std::unique_ptr<SecretFinder::Search> SecretFinder::borrow() const
{
    {
        const std::lock_guard<std::mutex> lock(m_idleLock);
        if (!m_idle.empty()) {
            std::unique_ptr<Search> search = std::move(m_idle.back());
            m_idle.pop_back();
            return search;
        }
    }
    return std::make_unique<Search>(*m_automaton, m_stateMemory);
}

void SecretFinder::giveBack(std::unique_ptr<Search> search) const
{
    const std::lock_guard<std::mutex> lock(m_idleLock);
    if (m_idle.size() < IdleSearches)
        m_idle.push_back(std::move(search));
}

std::vector<SecretFinder::Range> SecretFinder::find(QByteArrayView bytes, bool more, qsizetype *settled) const
{
    if (m_automaton->firstSteps.empty()) {
        if (settled)
            *settled = bytes.size();
        return {};
    }
    // Given back here also when no shared pointer holds this finder.
    Progress progress;
    progress.m_search = borrow();
    std::vector<Range> found = find(bytes, more, settled, progress);
    giveBack(std::move(progress.m_search));
    return found;
}

std::vector<SecretFinder::Range> SecretFinder::find(
    QByteArrayView bytes, bool more, qsizetype *settled, Progress &progress) const
{
    std::vector<Range> found;
    const qsizetype size = bytes.size();
    if (settled)
        *settled = size;
    if (m_automaton->firstSteps.empty())
        return found;
    if (!progress.m_search) {
        progress.m_search = borrow();
        progress.m_owner = weak_from_this();
    }
    Search &search = *progress.m_search;
    Progress &p = progress;
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    // Where the first search under way began, when known; else the least it can be.
    qsizetype firstStart = p.m_firstStart;
    qsizetype firstAfter = p.m_given;
    std::vector<Range> &runs = p.m_runs;
    // A match ended at end: what it covers joins the runs. Only a match that
    // began after the last run or before it is read back: after it, over
    // bytes no match covered yet; before it, as far as the match reaches.
    const auto cover = [&](std::uint32_t match, qsizetype end) {
        if (match & RunGoesOn) {
            if (!runs.empty())
                runs.back().end = end;
            else
                runs.push_back({ p.m_coveredEnd, end });
        } else {
            const bool back = (match & ReachesBack) != 0;
            const qsizetype from = back ? p.m_given : std::max(p.m_given, p.m_coveredEnd);
            qsizetype start = search.matchStart(bytes, from, end);
            Q_ASSERT(start >= from);
            // A run begun where the last one ended goes on from it.
            while (!runs.empty() && runs.back().end >= start) {
                start = std::min(start, runs.back().start);
                runs.pop_back();
            }
            runs.push_back({ start, end });
        }
        p.m_coveredEnd = end;
    };
    // Reads from m_read to the end; with more, also keeps where the first
    // search under way began.
    const auto scan = [&](auto keepFirst) {
        const uchar *const at = data;
        std::uint32_t state = p.m_state;
        qsizetype i = p.m_read;
        while (i < size) {
            std::uint32_t next;
            if (state == Search::Start) {
                next = search.skipFromStart(at, i, size);
                if (i == size)
                    break;
                if constexpr (decltype(keepFirst)::value)
                    firstStart = i;
                ++i;
            } else {
                next = search.next(state, at[i++]);
            }
            state = next & IdMask;
            if (!(next & (decltype(keepFirst)::value ? Special | FirstIsNew | FirstIsOlder : Special)))
                continue;
            if constexpr (decltype(keepFirst)::value) {
                if (next & FirstIsNew) {
                    firstStart = i - 1;
                } else if (next & FirstIsOlder) {
                    if (firstStart >= 0)
                        firstAfter = firstStart + 1;
                    firstStart = -1;
                }
                if (!(next & Special))
                    continue;
            }
            cover(next, i);
        }
        p.m_state = state;
        p.m_read = i;
    };
    if (more)
        scan(std::true_type());
    else
        scan(std::false_type());
    // The bytes before the first search under way are settled: no match to
    // come covers them. What is still under way waits from where it began,
    // read back from here when the scan could not tell.
    qsizetype until = size;
    p.m_firstStart = -1;
    if (more && search.underWay(p.m_state)) {
        if (firstStart < 0)
            firstStart = search.earliestUnderWay(bytes, std::max(firstAfter, p.m_given), size, p.m_state);
        p.m_firstStart = firstStart;
        if (firstStart >= 0)
            until = firstStart;
    }
    // The runs are given up to there; one that goes on past it is given again
    // from there on, as it grows.
    std::size_t kept = 0;
    for (const Range &run : runs) {
        if (run.start < until)
            found.push_back({ run.start, std::min(run.end, until) });
        if (run.end > until)
            runs[kept++] = { std::max(run.start, until), run.end };
    }
    runs.resize(kept);
    p.m_given = until;
    if (settled)
        *settled = until;
    if (!more) {
        // Done: what the automata hold goes back to the finder for the next search.
        p.restartAt(size);
        if (!p.m_owner.expired())
            p.giveBack();
    }
    return found;
}
