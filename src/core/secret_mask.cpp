#include "core/secret_mask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

// The texts' forms make one automaton of byte steps (a Thompson-style NFA
// without loops): each character of a text is a choice between its forms,
// in order, each form a chain of steps that accept one byte (or either case
// of a hex digit). Searching runs it as a deterministic automaton whose
// states are ordered lists of steps, made lazily: the order keeps which
// match wins, so the first listed text and form win as a backtracking search
// would have it, and a step reached twice keeps its earlier, stronger place.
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
    std::vector<bool> isFirst;
    // Backwards: the steps that lead to each step, and (last) to a text's end.
    std::vector<std::int32_t> predBegin;
    std::vector<std::int32_t> preds;
    // The steps that accept each byte.
    std::vector<std::int32_t> byByteBegin;
    std::vector<std::int32_t> byByte;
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

// The flags of a state of the searching automaton.
constexpr char32_t Searching = 1; // a match may still begin at each next byte
constexpr char32_t MatchHere = 2; // a match ended with the byte that led here
// The flag of a state of the automaton that reads backwards.
constexpr char32_t HoldsFirst = 1; // a step that begins a text

constexpr std::uint32_t Special = 0x80000000u; // a state with a match, or with nothing left
constexpr std::uint32_t Unknown = 0xFFFFFFFFu;
// Searches kept for the next finds, one per thread that searched at once.
constexpr std::size_t IdleSearches = 4;

// States made as they are needed, each a key (its flags, then its steps),
// with the next state for each class of byte once it is known.
class StateTable
{
public:
    using Key = std::u32string;

    StateTable(int classes, std::size_t memory)
        : m_classes(std::size_t(classes))
        , m_bound(memory)
    {
    }

    std::uint32_t intern(const Key &key)
    {
        const auto [at, added] = m_ids.try_emplace(key, std::uint32_t(m_keys.size()));
        if (added) {
            m_keys.push_back(&at->first);
            m_next.resize(m_next.size() + m_classes, Unknown);
            m_memory += key.size() * sizeof(char32_t) + m_classes * sizeof(std::uint32_t) + 64;
        }
        return at->second;
    }
    const Key &key(std::uint32_t id) const { return *m_keys[id]; }
    std::uint32_t &next(std::uint32_t id, int cls) { return m_next[id * m_classes + std::size_t(cls)]; }
    bool full() const { return m_memory > m_bound; }
    void clear()
    {
        m_ids.clear();
        m_keys.clear();
        m_next.clear();
        m_memory = 0;
    }

private:
    std::size_t m_classes;
    std::size_t m_bound;
    std::unordered_map<Key, std::uint32_t> m_ids;
    std::vector<const Key *> m_keys;
    std::vector<std::uint32_t> m_next;
    std::size_t m_memory = 0;
};

} // namespace

// The deterministic automata, made as searches need them and kept for the
// next search with the same finder: one reads forwards and finds where the
// winning match ends, the other reads back from an end and finds where it
// began (or where something still under way began).
class SecretFinder::Search
{
public:
    Search(const Automaton &nfa, std::size_t stateMemory)
        : m_nfa(nfa)
        , m_forward(nfa.classCount, stateMemory)
        , m_back(nfa.classCount, stateMemory)
        , m_seen(nfa.steps.size(), 0)
    {
        addStart();
        m_backStarts.fill(Unknown);
    }

    static constexpr std::uint32_t Start = 0;

    std::uint32_t next(std::uint32_t state, uchar byte)
    {
        const int cls = m_nfa.classOf[byte];
        const std::uint32_t known = m_forward.next(state, cls);
        return known != Unknown ? known : make(state, cls);
    }
    std::uint32_t flags(std::uint32_t id) const { return std::uint32_t(m_forward.key(id).front()); }
    // Nothing left: no step, and no match may begin any more.
    bool over(std::uint32_t id) const { return m_forward.key(id).size() == 1 && !(flags(id) & Searching); }

    // The first place at or after from whence the bytes up to end are the
    // forms of a text: all of it (toTextEnd), or its start, the last form
    // still under way at end. -1 for none.
    qsizetype earliestStart(QByteArrayView bytes, qsizetype from, qsizetype end, bool toTextEnd)
    {
        std::uint32_t state = backStart(toTextEnd, uchar(bytes[end - 1]));
        qsizetype earliest = -1;
        for (qsizetype j = end - 1;; --j) {
            const StateTable::Key &key = m_back.key(state);
            if (key.size() == 1)
                break;
            if (key.front() & HoldsFirst)
                earliest = j;
            if (j == from)
                break;
            const int cls = m_nfa.classOf[uchar(bytes[j - 1])];
            const std::uint32_t known = m_back.next(state, cls);
            state = known != Unknown ? known : makeBack(state, cls);
        }
        return earliest;
    }

private:
    void addStart()
    {
        StateTable::Key key(1, Searching);
        for (const std::int32_t step : m_nfa.firstSteps)
            key.push_back(char32_t(step));
        m_forward.intern(key);
    }

    void add(std::int32_t step)
    {
        if (m_seen[std::size_t(step)] == m_generation)
            return;
        m_seen[std::size_t(step)] = m_generation;
        m_key.push_back(char32_t(step));
    }

    void newGeneration()
    {
        if (++m_generation == 0) {
            std::fill(m_seen.begin(), m_seen.end(), 0);
            m_generation = 1;
        }
    }

    std::uint32_t make(std::uint32_t state, int cls)
    {
        const uchar byte = m_nfa.classByte[std::size_t(cls)];
        const StateTable::Key &from = m_forward.key(state);
        newGeneration();
        m_key.assign(1, U'\0');
        bool matched = false;
        for (std::size_t i = 1; i < from.size() && !matched; ++i) {
            const auto step = std::int32_t(from[i]);
            if (!m_nfa.accepts(step, byte))
                continue;
            const std::int32_t next = m_nfa.steps[std::size_t(step)].next;
            if (next >= 0) {
                add(next);
                continue;
            }
            const std::size_t choice = std::size_t(-1 - next);
            const std::int32_t begin = m_nfa.choiceBegin[choice];
            const std::int32_t end = m_nfa.choiceBegin[choice + 1];
            // The end of a text: what comes later in the order can no longer win.
            matched = begin == end;
            for (std::int32_t k = begin; k < end; ++k)
                add(m_nfa.choiceSteps[std::size_t(k)]);
        }
        const bool searching = (from.front() & Searching) && !matched;
        if (searching) {
            for (const std::int32_t step : m_nfa.firstSteps)
                add(step);
        }
        m_key[0] = (searching ? Searching : U'\0') | (matched ? MatchHere : U'\0');
        if (m_forward.full()) {
            m_forward.clear();
            addStart();
            return mark(m_forward.intern(m_key));
        }
        const std::uint32_t id = mark(m_forward.intern(m_key));
        m_forward.next(state, cls) = id;
        return id;
    }

    std::uint32_t mark(std::uint32_t id) const
    {
        return (flags(id) & MatchHere) || over(id) ? id | Special : id;
    }

    // Steps in any order as a state of the backward automaton.
    std::uint32_t internBack()
    {
        std::sort(m_key.begin() + 1, m_key.end());
        m_key[0] = std::any_of(m_key.begin() + 1, m_key.end(),
                       [this](char32_t step) { return m_nfa.isFirst[std::size_t(step)]; })
            ? HoldsFirst
            : U'\0';
        if (m_back.full()) {
            m_back.clear();
            m_backStarts.fill(Unknown);
        }
        return m_back.intern(m_key);
    }

    // The steps that took the last byte on a way to a text's end, or on any
    // way still under way after it.
    std::uint32_t backStart(bool toTextEnd, uchar byte)
    {
        std::uint32_t &known = m_backStarts[(toTextEnd ? 256 : 0) + byte];
        if (known != Unknown)
            return known;
        m_key.assign(1, U'\0');
        if (toTextEnd) {
            const std::size_t end = m_nfa.steps.size();
            for (std::int32_t k = m_nfa.predBegin[end]; k < m_nfa.predBegin[end + 1]; ++k) {
                if (m_nfa.accepts(m_nfa.preds[std::size_t(k)], byte))
                    m_key.push_back(char32_t(m_nfa.preds[std::size_t(k)]));
            }
        } else {
            for (std::int32_t k = m_nfa.byByteBegin[byte]; k < m_nfa.byByteBegin[std::size_t(byte) + 1];
                 ++k) {
                if (!m_nfa.endsText(m_nfa.byByte[std::size_t(k)]))
                    m_key.push_back(char32_t(m_nfa.byByte[std::size_t(k)]));
            }
        }
        const std::uint32_t id = internBack();
        m_backStarts[(toTextEnd ? 256 : 0) + byte] = id;
        return id;
    }

    // The steps that took the byte before, on a way to one of state's.
    std::uint32_t makeBack(std::uint32_t state, int cls)
    {
        const uchar byte = m_nfa.classByte[std::size_t(cls)];
        const StateTable::Key &from = m_back.key(state);
        newGeneration();
        m_key.assign(1, U'\0');
        for (std::size_t i = 1; i < from.size(); ++i) {
            const std::size_t step = from[i];
            for (std::int32_t k = m_nfa.predBegin[step]; k < m_nfa.predBegin[step + 1]; ++k) {
                if (m_nfa.accepts(m_nfa.preds[std::size_t(k)], byte))
                    add(m_nfa.preds[std::size_t(k)]);
            }
        }
        const bool wasFull = m_back.full();
        const std::uint32_t id = internBack();
        if (!wasFull)
            m_back.next(state, cls) = id;
        return id;
    }

    const Automaton &m_nfa;
    StateTable m_forward;
    StateTable m_back;
    std::array<std::uint32_t, 512> m_backStarts {}; // by the last byte, for each way
    StateTable::Key m_key;
    std::vector<std::uint32_t> m_seen;
    std::uint32_t m_generation = 0;
};

void SecretFinder::Automaton::addText(const QString &text)
{
    const std::u32string points = text.toStdU32String();
    if (points.empty())
        return;
    bool firstPoint = true;
    for (const char32_t point : points) {
        // This character's forms all lead to the next choice.
        const std::int32_t following = -1 - std::int32_t(choiceBegin.size());
        const Forms forms(point);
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
    isFirst.assign(count, false);
    for (const std::int32_t step : firstSteps)
        isFirst[std::size_t(step)] = true;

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

SecretFinder::SecretFinder(const QStringList &texts, std::size_t stateMemory)
    : m_stateMemory(stateMemory)
{
    auto automaton = std::make_unique<Automaton>();
    for (const QString &text : texts)
        automaton->addText(text);
    automaton->finish();
    m_automaton = std::move(automaton);
}

SecretFinder::~SecretFinder() = default;

std::vector<SecretFinder::Range> SecretFinder::find(QByteArrayView bytes, bool more, qsizetype *settled) const
{
    const Automaton &nfa = *m_automaton;
    std::vector<Range> found;
    const qsizetype size = bytes.size();
    if (settled)
        *settled = size;
    if (nfa.firstSteps.empty())
        return found;
    std::unique_ptr<Search> borrowed;
    {
        const std::lock_guard<std::mutex> lock(m_idleLock);
        if (!m_idle.empty()) {
            borrowed = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!borrowed)
        borrowed = std::make_unique<Search>(nfa, m_stateMemory);
    Search &search = *borrowed;
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype pos = 0;
    while (pos < size) {
        // From pos on: the end of the match that wins, once no stronger one may still come.
        std::uint32_t state = Search::Start;
        qsizetype matchEnd = -1;
        bool over = false;
        qsizetype i = pos;
        while (i < size) {
            const std::uint32_t next = search.next(state, data[i++]);
            if (!(next & Special)) {
                state = next;
                continue;
            }
            state = next & ~Special;
            if (search.flags(state) & MatchHere)
                matchEnd = i;
            if (search.over(state)) {
                over = true;
                break;
            }
        }
        if (matchEnd >= 0 && (over || !more)) {
            found.push_back({ search.earliestStart(bytes, pos, matchEnd, true), matchEnd });
            pos = matchEnd;
            continue;
        }
        // The end of the bytes: with more to come, what is still under way
        // waits from where it began.
        if (more && settled && state != Search::Start) {
            const qsizetype start = search.earliestStart(bytes, pos, size, false);
            if (start >= 0)
                *settled = start;
        }
        break;
    }
    const std::lock_guard<std::mutex> lock(m_idleLock);
    if (m_idle.size() < IdleSearches)
        m_idle.push_back(std::move(borrowed));
    return found;
}

namespace {

// Bytes masked as the found ranges say, up to end.
QByteArray maskedRanges(QByteArrayView bytes, const std::vector<SecretFinder::Range> &ranges, qsizetype end)
{
    QByteArray out;
    out.reserve(end);
    qsizetype at = 0;
    for (const SecretFinder::Range &range : ranges) {
        out.append(bytes.sliced(at, range.start - at));
        out.append("***");
        at = range.end;
    }
    out.append(bytes.sliced(at, end - at));
    return out;
}

// The base64 and base64url forms of a secret that a server may echo: the
// secret encoded alone and after "Bearer " (an Authorization header quoted
// whole), with and without its padding, and, for a secret inside a longer
// encoded text, the characters that the secret's own bits decide at each of
// the three byte alignments. Forms shorter than eight characters are left
// out: they would match unrelated encoded data (a picture) by chance.
QStringList encodedForms(const QString &secret)
{
    constexpr qsizetype Shortest = 8;
    const QByteArray utf8 = secret.toUtf8();
    QStringList forms;
    const auto keep = [&forms](const QByteArray &form) {
        if (form.size() >= Shortest)
            forms << QString::fromLatin1(form);
    };
    for (const QByteArray::Base64Options alphabet :
        { QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding }) {
        for (const QByteArray &prefix : { QByteArray(), QByteArray("Bearer ") }) {
            const QByteArray whole = prefix + utf8;
            keep(whole.toBase64(alphabet));
            keep(whole.toBase64(alphabet | QByteArray::OmitTrailingEquals));
        }
        for (qsizetype shift = 0; shift < 3; ++shift) {
            const QByteArray encoded
                = (QByteArray(shift, '\0') + utf8).toBase64(alphabet | QByteArray::OmitTrailingEquals);
            // Each character holds six bits: the first ones hold bits of the
            // bytes before the secret, the last one may hold bits of the byte after it.
            const qsizetype first = shift == 0 ? 0 : shift + 1;
            const qsizetype end = 8 * (shift + utf8.size()) / 6;
            keep(encoded.mid(first, end - first));
        }
    }
    forms.removeDuplicates();
    return forms;
}

} // namespace

SecretMask::SecretMask(const QStringList &secrets)
{
    std::vector<std::u32string> texts;
    const auto add = [&texts](const QString &text) {
        std::u32string points = text.toStdU32String();
        if (std::find(texts.begin(), texts.end(), points) == texts.end())
            texts.push_back(std::move(points));
    };
    for (const QString &secret : secrets) {
        if (secret.size() < 4)
            continue;
        add(secret);
        for (const QString &form : encodedForms(secret))
            add(form);
    }
    if (texts.empty())
        return;
    // Longest first: a secret that holds another is masked whole.
    std::stable_sort(
        texts.begin(), texts.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
    QStringList ordered;
    for (const std::u32string &text : texts)
        ordered << QString::fromStdU32String(text);
    m_finder = std::make_shared<const SecretFinder>(ordered);
}

std::vector<SecretFinder::Range> SecretMask::find(QByteArrayView bytes) const
{
    return m_finder ? m_finder->find(bytes) : std::vector<SecretFinder::Range>();
}

QByteArray SecretMask::run(const SecretFinder &finder, QByteArrayView bytes, bool more, qsizetype *consumed)
{
    const std::vector<SecretFinder::Range> ranges = finder.find(bytes, more, consumed);
    return maskedRanges(bytes, ranges, *consumed);
}

QByteArray SecretMask::masked(QByteArrayView bytes) const
{
    if (!m_finder)
        return bytes.toByteArray();
    qsizetype consumed = 0;
    return run(*m_finder, bytes, false, &consumed);
}

QString SecretMask::masked(const QString &text) const
{
    if (!m_finder)
        return text;
    const QByteArray utf8 = text.toUtf8();
    const std::vector<SecretFinder::Range> ranges = m_finder->find(utf8);
    if (ranges.empty())
        return text;
    return QString::fromUtf8(maskedRanges(utf8, ranges, utf8.size()));
}

QByteArray SecretMask::Stream::feed(QByteArrayView piece)
{
    if (!m_finder)
        return piece.toByteArray();
    m_held.append(piece);
    qsizetype consumed = 0;
    QByteArray out = run(*m_finder, m_held, true, &consumed);
    m_held.remove(0, consumed);
    return out;
}

QByteArray SecretMask::Stream::finish()
{
    if (!m_finder)
        return {};
    qsizetype consumed = 0;
    QByteArray out = run(*m_finder, m_held, false, &consumed);
    m_held.clear();
    return out;
}

MaskedJoin::MaskedJoin(const SecretMask &mask)
    : m_masks(!mask.isEmpty())
    , m_stream(mask)
{
}

// A piece of text ends on a whole character, and what the stream holds back
// starts on one (where a form of a secret may begin): what comes out is
// whole characters.
QString MaskedJoin::feed(const QString &piece)
{
    if (!m_masks)
        return piece;
    return QString::fromUtf8(m_stream.feed(QByteArrayView(piece.toUtf8())));
}

QString MaskedJoin::finish()
{
    if (!m_masks)
        return {};
    return QString::fromUtf8(m_stream.finish());
}

QStringList MaskedJoin::masked(const SecretMask &mask, const QStringList &pieces)
{
    if (mask.isEmpty() || pieces.isEmpty())
        return pieces;
    QByteArray joined;
    std::vector<qsizetype> starts; // each piece's first byte in joined
    starts.reserve(std::size_t(pieces.size()) + 1);
    for (const QString &piece : pieces) {
        starts.push_back(joined.size());
        joined += piece.toUtf8();
    }
    starts.push_back(joined.size());
    const std::vector<SecretFinder::Range> ranges = mask.find(joined);
    if (ranges.empty())
        return pieces;
    QStringList out = pieces;
    auto range = ranges.begin();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const qsizetype begin = starts[std::size_t(i)];
        const qsizetype end = starts[std::size_t(i) + 1];
        // Ranges that ended before this piece are done with.
        while (range != ranges.end() && range->end <= begin)
            ++range;
        if (range == ranges.end() || range->start >= end)
            continue; // nothing masked here: the piece stays as it came
        QByteArray text;
        qsizetype at = begin;
        for (auto r = range; r != ranges.end() && r->start < end; ++r) {
            if (r->start >= at) {
                text.append(QByteArrayView(joined).sliced(at, r->start - at));
                text.append("***");
            }
            at = std::min(r->end, end);
        }
        text.append(QByteArrayView(joined).sliced(at, end - at));
        out[i] = QString::fromUtf8(text);
    }
    return out;
}
