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

// Reads the value at `start` (a '{') as BoundedJson would, noting every object
// it holds, and gives how many characters it read. A failure leaves the objects
// still open without an end; an object read before is stepped over with what
// was found then.
qsizetype JsonObjectScan::readFrom(qsizetype start)
{
    const QStringView t = m_text;
    const qsizetype n = t.size();
    struct Frame {
        bool object = false;
        int record = -1; // objects: its entry in m_objects
        int deepest = 0; // depth of the deepest value inside
        Member Object::*slot = nullptr; // the member whose value comes next, when it is one of those kept
        qsizetype from = 0;
    };
    std::vector<Frame> stack;
    enum class Expect { Value, AfterValue, Key } expect = Expect::Value;
    bool done = false;

    // A value of the innermost container is complete.
    const auto complete = [&](Kind kind, int depth, qsizetype from, qsizetype to) {
        expect = Expect::AfterValue;
        if (stack.empty()) {
            done = true;
            return;
        }
        Frame &frame = stack.back();
        frame.deepest = std::max(frame.deepest, depth);
        if (frame.slot) {
            // Through the index: the list of objects grows while values are read.
            m_objects[std::size_t(frame.record)].*frame.slot = Member { kind, from, to };
            frame.slot = nullptr;
        }
    };
    const auto close = [&](qsizetype at) {
        const Frame frame = stack.back();
        stack.pop_back();
        const int depth = frame.deepest + 1;
        if (frame.object) {
            Object &object = m_objects[std::size_t(frame.record)];
            object.close = at;
            object.depth = depth;
        }
        complete(frame.object ? Kind::Object : Kind::Other, depth, frame.from, at + 1);
    };
    const auto skipSpace = [&](qsizetype i) {
        while (i < n && isSpace(t[i].unicode()))
            ++i;
        return i;
    };

    qsizetype i = start;
    qsizetype reached = start; // how far a string that failed was read
    qsizetype skipped = 0; // characters of objects read before, stepped over
    while (!done) {
        i = skipSpace(i);
        if (i >= n)
            return i - start - skipped;
        const char16_t c = t[i].unicode();
        switch (expect) {
        case Expect::Value:
            if (c == u'{' || c == u'[') {
                const bool object = c == u'{';
                if (object) {
                    if (const auto known = m_at.find(i); known != m_at.end()) {
                        const Object &read = m_objects[std::size_t(known->second)];
                        if (read.close < 0)
                            return i - start - skipped; // it failed on its own, so it fails here
                        const qsizetype end = read.close + 1;
                        complete(Kind::Object, read.depth, i, end);
                        skipped += end - i;
                        i = end;
                        break;
                    }
                }
                Frame frame;
                frame.object = object;
                frame.record = object ? objectRecord(i) : -1;
                frame.from = i;
                stack.push_back(frame);
                i = skipSpace(i + 1);
                if (i < n && t[i] == (object ? u'}' : u']')) {
                    close(i);
                    ++i;
                } else {
                    expect = object ? Expect::Key : Expect::Value;
                }
            } else if (c == u'"') {
                bool escaped = false;
                const qsizetype end = stringEnd(t, i, &escaped, &reached);
                if (end < 0)
                    return reached - start - skipped;
                complete(end - i == 2 ? Kind::EmptyString : Kind::String, 0, i, end);
                i = end;
            } else if (c == u't' || c == u'f' || c == u'n') {
                const QLatin1StringView word = c == u't' ? QLatin1StringView("true")
                    : c == u'f'                          ? QLatin1StringView("false")
                                                         : QLatin1StringView("null");
                if (!t.mid(i).startsWith(word))
                    return i - start - skipped;
                complete(c == u'n' ? Kind::Null : Kind::Other, 0, i, i + word.size());
                i += word.size();
            } else {
                const qsizetype end = c == u'-' || isDigit(c) ? numberEnd(t, i) : -1;
                if (end < 0)
                    return i - start - skipped;
                complete(Kind::Other, 0, i, end);
                i = end;
            }
            break;
        case Expect::AfterValue: {
            const bool object = stack.back().object;
            if (c == u',') {
                expect = object ? Expect::Key : Expect::Value;
                ++i;
            } else if (c == (object ? u'}' : u']')) {
                close(i);
                ++i;
            } else {
                return i - start - skipped;
            }
            break;
        }
        case Expect::Key: {
            if (c != u'"')
                return i - start - skipped;
            bool escaped = false;
            const qsizetype end = stringEnd(t, i, &escaped, &reached);
            if (end < 0)
                return reached - start - skipped;
            Frame &frame = stack.back();
            Object &object = m_objects[std::size_t(frame.record)];
            object.keys.emplace_back(i, end);
            const QStringView quoted = t.mid(i, end - i);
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
            i = skipSpace(end);
            if (i >= n || t[i] != u':')
                return i - start - skipped;
            ++i;
            expect = Expect::Value;
            break;
        }
        }
    }
    return i - start - skipped;
}
