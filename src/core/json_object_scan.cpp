#include "core/json_object_scan.h"

#include "core/json_bounded.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace {

bool isSpace(char16_t c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// One past the closing quote of the string whose opening quote is at `at`, or
// -1 when it is not a well-formed JSON string. `escaped` tells whether it
// holds an escape; `reached` gets how far the string was read.
qsizetype stringEnd(QStringView t, qsizetype at, bool *escaped, qsizetype *reached)
{
    const qsizetype n = t.size();
    qsizetype i = at + 1;
    const auto fail = [&] {
        *reached = std::min(i, n);
        return qsizetype(-1);
    };
    for (; i < n; ++i) {
        const char16_t c = t[i].unicode();
        if (c == u'"')
            return i + 1;
        if (c < 0x20)
            return fail();
        if (c != u'\\')
            continue;
        *escaped = true;
        if (i + 1 >= n)
            return fail();
        switch (t[i + 1].unicode()) {
        case u'"':
        case u'\\':
        case u'/':
        case u'b':
        case u'f':
        case u'n':
        case u'r':
        case u't':
            ++i;
            break;
        case u'u':
            if (n - i < 6)
                return fail();
            for (qsizetype k = 2; k < 6; ++k) {
                if (!isHex(t[i + k].unicode()))
                    return fail();
            }
            i += 5;
            break;
        default:
            return fail();
        }
    }
    return fail();
}

// Whether a number that std::from_chars found out of range is too large (the
// reader refuses it) rather than too small (read as zero).
bool tooLarge(const std::string &number)
{
    qsizetype i = number[0] == '-' ? 1 : 0;
    const qsizetype n = qsizetype(number.size());
    qsizetype magnitude = 0; // the power of ten of the first digit that is not 0, plus one
    bool seen = false;
    while (i < n && isDigit(char16_t(number[i]))) {
        if (number[i] != '0' || seen) {
            seen = true;
            ++magnitude;
        }
        ++i;
    }
    if (i < n && number[i] == '.') {
        ++i;
        while (i < n && isDigit(char16_t(number[i]))) {
            if (!seen && number[i] != '0')
                seen = true;
            else if (!seen)
                --magnitude;
            ++i;
        }
    }
    qsizetype exponent = 0;
    if (i < n && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < n && number[i] == '-';
        if (i < n && (number[i] == '-' || number[i] == '+'))
            ++i;
        while (i < n) {
            exponent = std::min<qsizetype>(exponent * 10 + (number[i] - '0'), 1 << 20);
            ++i;
        }
        if (negative)
            exponent = -exponent;
    }
    return seen && magnitude + exponent > 0;
}

// One past the number that starts at `at`, or -1 when it is no JSON number or
// one too large for a double.
qsizetype numberEnd(QStringView t, qsizetype at)
{
    const qsizetype n = t.size();
    qsizetype i = at;
    if (t[i] == u'-')
        ++i;
    if (i >= n)
        return -1;
    if (t[i] == u'0') {
        ++i;
    } else if (isDigit(t[i].unicode())) {
        while (i < n && isDigit(t[i].unicode()))
            ++i;
    } else {
        return -1;
    }
    if (i < n && t[i] == u'.') {
        ++i;
        if (i >= n || !isDigit(t[i].unicode()))
            return -1;
        while (i < n && isDigit(t[i].unicode()))
            ++i;
    }
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        if (i >= n || !isDigit(t[i].unicode()))
            return -1;
        while (i < n && isDigit(t[i].unicode()))
            ++i;
    }
    std::string number;
    number.reserve(std::size_t(i - at));
    for (qsizetype k = at; k < i; ++k)
        number += char(t[k].unicode());
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range)
        return tooLarge(number) ? -1 : i;
    return ec == std::errc() && end == number.data() + number.size() ? i : -1;
}

} // namespace

JsonObjectScan::JsonObjectScan(QStringView text)
    : m_text(text)
{
}

QString JsonObjectScan::stringValue(QStringView quoted)
{
    const Json value = BoundedJson::parse(quoted);
    return value.is_string() ? JsonUtil::toQt(value.get_ref<const std::string &>()) : QString();
}

const JsonObjectScan::Object *JsonObjectScan::objectAt(qsizetype open)
{
    if (open < 0 || open >= m_text.size() || m_text[open] != u'{')
        return nullptr;
    auto at = m_at.find(open);
    if (at == m_at.end()) {
        m_read += readFrom(open);
        at = m_at.find(open);
    }
    if (at == m_at.end() || m_objects[std::size_t(at->second)].close < 0)
        return nullptr;
    return &m_objects[std::size_t(at->second)];
}

int JsonObjectScan::objectRecord(qsizetype open)
{
    const int index = int(m_objects.size());
    m_objects.emplace_back();
    m_objects.back().open = open;
    m_at.emplace(open, index);
    return index;
}

// One reading from a '{': the containers open around the character read,
// what the innermost expects next, and how far the reading went.
class JsonObjectScan::Reading
{
public:
    Reading(JsonObjectScan &scan, qsizetype start)
        : m_scan(scan)
        , m_t(scan.m_text)
        , m_start(start)
        , m_i(start)
        , m_reached(start)
    {
    }

    // Reads to the end of the value at the start, or to where the text stops
    // being well formed, and gives how many characters it read.
    qsizetype run();

private:
    struct Frame {
        bool object = false;
        int record = -1; // objects: its entry in m_objects
        int deepest = 0; // depth of the deepest value inside
        Member Object::*slot = nullptr; // the member whose value comes next, when it is one of those kept
        qsizetype from = 0;
    };
    enum class Expect { Value, AfterValue, Key };

    // Each reads from the character c at m_i, not a blank, and returns false
    // where the text stops being well formed (fail() notes where).
    bool readValue(char16_t c);
    bool openContainer(bool object);
    bool readAfterValue(char16_t c);
    bool readKey(char16_t c);
    bool fail(qsizetype at)
    {
        m_failedAt = at;
        return false;
    }

    // A value of the innermost container is complete.
    void complete(Kind kind, int depth, qsizetype from, qsizetype to);
    // The innermost container closes at `at`.
    void close(qsizetype at);
    qsizetype skipSpace(qsizetype i) const
    {
        while (i < m_t.size() && isSpace(m_t[i].unicode()))
            ++i;
        return i;
    }
    // Characters read up to `to`, less those of objects stepped over.
    qsizetype readUpTo(qsizetype to) const { return to - m_start - m_skipped; }

    JsonObjectScan &m_scan;
    const QStringView m_t;
    const qsizetype m_start;
    std::vector<Frame> m_stack;
    Expect m_expect = Expect::Value;
    bool m_done = false;
    qsizetype m_i;
    qsizetype m_reached; // how far a string that failed was read
    qsizetype m_skipped = 0; // characters of objects read before, stepped over
    qsizetype m_failedAt = 0;
};

qsizetype JsonObjectScan::Reading::run()
{
    while (!m_done) {
        m_i = skipSpace(m_i);
        if (m_i >= m_t.size())
            return readUpTo(m_i);
        const char16_t c = m_t[m_i].unicode();
        bool ok = false;
        switch (m_expect) {
        case Expect::Value:
            ok = readValue(c);
            break;
        case Expect::AfterValue:
            ok = readAfterValue(c);
            break;
        case Expect::Key:
            ok = readKey(c);
            break;
        }
        if (!ok)
            return readUpTo(m_failedAt);
    }
    return readUpTo(m_i);
}

bool JsonObjectScan::Reading::readValue(char16_t c)
{
    if (c == u'{' || c == u'[')
        return openContainer(c == u'{');
    if (c == u'"') {
        bool escaped = false;
        const qsizetype end = stringEnd(m_t, m_i, &escaped, &m_reached);
        if (end < 0)
            return fail(m_reached);
        complete(end - m_i == 2 ? Kind::EmptyString : Kind::String, 0, m_i, end);
        m_i = end;
        return true;
    }
    if (c == u't' || c == u'f' || c == u'n') {
        const QLatin1StringView word = c == u't' ? QLatin1StringView("true")
            : c == u'f'                          ? QLatin1StringView("false")
                                                 : QLatin1StringView("null");
        if (!m_t.mid(m_i).startsWith(word))
            return fail(m_i);
        complete(c == u'n' ? Kind::Null : Kind::Other, 0, m_i, m_i + word.size());
        m_i += word.size();
        return true;
    }
    const qsizetype end = c == u'-' || isDigit(c) ? numberEnd(m_t, m_i) : -1;
    if (end < 0)
        return fail(m_i);
    complete(Kind::Other, 0, m_i, end);
    m_i = end;
    return true;
}

// An object read before is stepped over with what was found then; a new
// container is pushed (and closed at once when empty).
bool JsonObjectScan::Reading::openContainer(bool object)
{
    if (object) {
        if (const auto known = m_scan.m_at.find(m_i); known != m_scan.m_at.end()) {
            const Object &read = m_scan.m_objects[std::size_t(known->second)];
            if (read.close < 0)
                return fail(m_i); // it failed on its own, so it fails here
            const qsizetype end = read.close + 1;
            complete(Kind::Object, read.depth, m_i, end);
            m_skipped += end - m_i;
            m_i = end;
            return true;
        }
    }
    Frame frame;
    frame.object = object;
    frame.record = object ? m_scan.objectRecord(m_i) : -1;
    frame.from = m_i;
    m_stack.push_back(frame);
    m_i = skipSpace(m_i + 1);
    if (m_i < m_t.size() && m_t[m_i] == (object ? u'}' : u']')) {
        close(m_i);
        ++m_i;
    } else {
        m_expect = object ? Expect::Key : Expect::Value;
    }
    return true;
}

bool JsonObjectScan::Reading::readAfterValue(char16_t c)
{
    const bool object = m_stack.back().object;
    if (c == u',') {
        m_expect = object ? Expect::Key : Expect::Value;
        ++m_i;
    } else if (c == (object ? u'}' : u']')) {
        close(m_i);
        ++m_i;
    } else {
        return fail(m_i);
    }
    return true;
}

// A member name, noted among the object's keys; the value of one of the
// members kept is noted once it is read.
bool JsonObjectScan::Reading::readKey(char16_t c)
{
    if (c != u'"')
        return fail(m_i);
    bool escaped = false;
    const qsizetype end = stringEnd(m_t, m_i, &escaped, &m_reached);
    if (end < 0)
        return fail(m_reached);
    Frame &frame = m_stack.back();
    Object &object = m_scan.m_objects[std::size_t(frame.record)];
    object.keys.emplace_back(m_i, end);
    const QStringView quoted = m_t.mid(m_i, end - m_i);
    const QString decoded = escaped ? stringValue(quoted) : QString();
    const QStringView key = escaped ? QStringView(decoded) : quoted.mid(1, quoted.size() - 2);
    frame.slot = nullptr;
    if (key == u"name")
        frame.slot = &Object::name;
    else if (key == u"arguments")
        frame.slot = &Object::arguments;
    else if (key == u"parameters")
        frame.slot = &Object::parameters;
    else if (key == u"tool_call")
        frame.slot = &Object::toolCall;
    m_i = skipSpace(end);
    if (m_i >= m_t.size() || m_t[m_i] != u':')
        return fail(m_i);
    ++m_i;
    m_expect = Expect::Value;
    return true;
}

void JsonObjectScan::Reading::complete(Kind kind, int depth, qsizetype from, qsizetype to)
{
    m_expect = Expect::AfterValue;
    if (m_stack.empty()) {
        m_done = true;
        return;
    }
    Frame &frame = m_stack.back();
    frame.deepest = std::max(frame.deepest, depth);
    if (frame.slot) {
        // Through the index: the list of objects grows while values are read.
        m_scan.m_objects[std::size_t(frame.record)].*frame.slot = Member { kind, from, to };
        frame.slot = nullptr;
    }
}

void JsonObjectScan::Reading::close(qsizetype at)
{
    const Frame frame = m_stack.back();
    m_stack.pop_back();
    const int depth = frame.deepest + 1;
    if (frame.object) {
        Object &object = m_scan.m_objects[std::size_t(frame.record)];
        object.close = at;
        object.depth = depth;
    }
    complete(frame.object ? Kind::Object : Kind::Other, depth, frame.from, at + 1);
}

// Reads the value at `start` (a '{') as BoundedJson would, noting every object
// it holds, and gives how many characters it read. A failure leaves the objects
// still open without an end; an object read before is stepped over with what
// was found then.
qsizetype JsonObjectScan::readFrom(qsizetype start) { return Reading(*this, start).run(); }
