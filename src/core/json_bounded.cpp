#include "core/json_bounded.h"

#include "core/json_bounded_bytes.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace BoundedJson {

namespace {

using Bytes::hasStringSpecial;
using Bytes::utf8SequenceLength;

// Builds the document from parser events. Objects append their members at the
// end; a hash index of the keys is kept only for objects that grow past a few
// members, so small objects cost no more than the library's own builder.
class Builder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t &) { return put(Json(value)); }
    bool string(string_t &value) { return put(Json(std::move(value))); }
    bool binary(binary_t &) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name)
    {
        Frame &frame = m_stack.back();
        // The vector under ordered_map: its own operator[] looks keys up linearly.
        auto &members
            = static_cast<Json::object_t::Container &>(frame.container->get_ref<Json::object_t &>());
        constexpr std::size_t IndexFrom = 8;
        if (!frame.index && members.size() >= IndexFrom) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.index->emplace(members[i].first, i);
        }
        if (frame.index) {
            const auto [it, added] = frame.index->emplace(name, members.size());
            if (!added) {
                m_slot = &members[it->second].second;
                return true;
            }
        } else {
            for (auto &member : members) {
                if (member.first == name) {
                    m_slot = &member.second;
                    return true;
                }
            }
        }
        members.emplace_back(std::move(name), Json());
        m_slot = &members.back().second;
        return true;
    }

    template <class Exception> bool parse_error(std::size_t, const std::string &, const Exception &e)
    {
        error = e.what();
        return false;
    }

    std::string error;

private:
    struct Frame {
        Json *container = nullptr;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    Json *place(Json value)
    {
        if (m_stack.empty()) {
            root = std::move(value);
            return &root;
        }
        Json *container = m_stack.back().container;
        if (container->is_array()) {
            auto &items = container->get_ref<Json::array_t &>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json container)
    {
        if (int(m_stack.size()) >= MaxNesting)
            return false;
        Json *placed = place(std::move(container));
        m_stack.push_back(Frame { placed, nullptr });
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    std::vector<Frame> m_stack;
    Json *m_slot = nullptr;
};

// The common case read without the library's lexer, which copies every byte
// into a token buffer and converts numbers through the C locale functions.
// It accepts only what the library parser accepts and builds the same value;
// whatever it cannot read (malformed text, too deep, numbers beyond double
// range) is handed to the library path, which then decides and reports.
using Index = std::unordered_map<std::string, std::size_t>;

// An open container. Its items wait on the shared scratch stacks from `base`
// on and move into it, allocated once at their final size, when it closes;
// the library's builder grows every container step by step.
struct Frame {
    bool object = false;
    std::size_t base = 0;
    std::size_t slot = 0; // the member whose value comes next
    std::unique_ptr<Index> index;
};

// The reader's stacks, kept per thread so that decoding many small documents
// (one per streamed event) allocates nothing for them.
struct Scratch {
    std::vector<Frame> stack;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    bool inUse = false;

    void release()
    {
        stack.clear();
        items.clear();
        members.clear();
        // A huge document's stacks are not kept for the rest of the thread.
        constexpr std::size_t Keep = 4096;
        if (items.capacity() > Keep)
            std::vector<Json>().swap(items);
        if (members.capacity() > Keep)
            std::vector<std::pair<std::string, Json>>().swap(members);
        inUse = false;
    }
};

class FastReader
{
public:
    FastReader(const char *begin, const char *end, Scratch &scratch)
        : m_p(reinterpret_cast<const unsigned char *>(begin))
        , m_end(reinterpret_cast<const unsigned char *>(end))
        , m_stack(scratch.stack)
        , m_items(scratch.items)
        , m_members(scratch.members)
    {
    }

    bool read(Json &root);
    // After read() failed: whether the text is surely no JSON (a raw control
    // character inside a string, which the library refuses too), rather than
    // something this reader leaves to the library.
    bool surelyInvalid() const { return m_surelyInvalid; }
    // After read() failed: whether it stopped at a container nested deeper
    // than MaxNesting, which the library refuses at the same place.
    bool tooDeep() const { return m_tooDeep; }

private:
    static bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    void skipSpace()
    {
        while (m_p != m_end && isSpace(*m_p))
            ++m_p;
    }

    bool literal(const char *word, std::size_t length)
    {
        if (std::size_t(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            return false;
        m_p += length;
        return true;
    }

    bool readString(std::string &out);
    bool readEscape(std::string &out);
    int hex4();
    bool readNumber(Json &target);
    bool readKey();
    void place(Json &&value, Json &root);
    Json close();

    const unsigned char *m_p;
    const unsigned char *m_end;
    std::vector<Frame> &m_stack;
    std::vector<Json> &m_items;
    std::vector<std::pair<std::string, Json>> &m_members;
    bool m_surelyInvalid = false;
    bool m_tooDeep = false;
};

// The four hex digits at p as a number, or -1.
int hexAt(const unsigned char *p, const unsigned char *end)
{
    if (end - p < 4)
        return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = p[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool isHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

int FastReader::hex4()
{
    const int value = hexAt(m_p, m_end);
    if (value >= 0)
        m_p += 4;
    return value;
}

// At the character after a backslash.
bool FastReader::readEscape(std::string &out)
{
    if (m_p == m_end)
        return false;
    switch (*m_p++) {
    case '"':
        out += '"';
        return true;
    case '\\':
        out += '\\';
        return true;
    case '/':
        out += '/';
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    int codePoint = hex4();
    if (codePoint < 0)
        return false;
    // A surrogate without its other half stands for no character: it is
    // read as U+FFFD, and an escape after a lone high half is read on its own.
    if (isLowSurrogate(codePoint)) {
        codePoint = 0xFFFD;
    } else if (isHighSurrogate(codePoint)) {
        const bool escape = m_end - m_p >= 2 && m_p[0] == '\\' && m_p[1] == 'u';
        const int low = escape ? hexAt(m_p + 2, m_end) : -1;
        if (isLowSurrogate(low)) {
            m_p += 6;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        } else {
            codePoint = 0xFFFD;
        }
    }
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
    return true;
}

// At the opening quote.
bool FastReader::readString(std::string &out)
{
    ++m_p;
    const unsigned char *run = m_p;
    for (;;) {
        while (m_end - m_p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, m_p, 8);
            if (hasStringSpecial(w))
                break;
            m_p += 8;
        }
        while (m_p != m_end && *m_p >= 0x20 && *m_p < 0x80 && *m_p != '"' && *m_p != '\\')
            ++m_p;
        if (m_p == m_end)
            return false;
        const unsigned char c = *m_p;
        if (c == '"') {
            out.append(reinterpret_cast<const char *>(run), std::size_t(m_p - run));
            ++m_p;
            return true;
        }
        if (c >= 0x80) {
            const int length = utf8SequenceLength(m_p, m_end);
            if (length > 0) {
                m_p += length;
                continue;
            }
            // Bytes that are no UTF-8 stand as U+FFFD; the text goes on.
            out.append(reinterpret_cast<const char *>(run), std::size_t(m_p - run));
            out.append(Bytes::Replacement, 3);
            m_p += Bytes::illFormedLength(m_p, m_end);
            run = m_p;
            continue;
        }
        if (c < 0x20) {
            m_surelyInvalid = true;
            return false;
        }
        out.append(reinterpret_cast<const char *>(run), std::size_t(m_p - run));
        ++m_p;
        if (!readEscape(out))
            return false;
        run = m_p;
    }
}

bool FastReader::readNumber(Json &target)
{
    const unsigned char *start = m_p;
    const bool negative = *m_p == '-';
    if (negative)
        ++m_p;
    if (m_p == m_end)
        return false;
    if (*m_p == '0') {
        ++m_p;
    } else if (*m_p >= '1' && *m_p <= '9') {
        while (m_p != m_end && isDigit(*m_p))
            ++m_p;
    } else {
        return false;
    }
    bool integer = true;
    if (m_p != m_end && *m_p == '.') {
        ++m_p;
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        while (m_p != m_end && isDigit(*m_p))
            ++m_p;
        integer = false;
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
        ++m_p;
        if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
            ++m_p;
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        while (m_p != m_end && isDigit(*m_p))
            ++m_p;
        integer = false;
    }
    const char *first = reinterpret_cast<const char *>(start);
    const char *last = reinterpret_cast<const char *>(m_p);
    if (integer) {
        // As the library does: an integer out of range is read as a real.
        if (negative) {
            Json::number_integer_t value = 0;
            const auto [end, ec] = std::from_chars(first, last, value);
            if (ec == std::errc() && end == last) {
                target = value;
                return true;
            }
        } else {
            Json::number_unsigned_t value = 0;
            const auto [end, ec] = std::from_chars(first, last, value);
            if (ec == std::errc() && end == last) {
                target = value;
                return true;
            }
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // Out of range either way (overflow the library refuses, underflow it
    // reads through strtod): left to the library.
    if (ec != std::errc() || end != last || !std::isfinite(value))
        return false;
    target = value;
    return true;
}

// At the opening quote of a member name. Same rule as the builder below:
// a repeated name keeps its first position and takes the last value.
bool FastReader::readKey()
{
    Frame &frame = m_stack.back();
    m_members.emplace_back();
    if (!readString(m_members.back().first))
        return false;
    const std::size_t at = m_members.size() - 1;
    const std::string &name = m_members[at].first;
    constexpr std::size_t IndexFrom = 8;
    if (!frame.index && at - frame.base >= IndexFrom) {
        frame.index = std::make_unique<Index>();
        for (std::size_t i = frame.base; i < at; ++i)
            frame.index->emplace(m_members[i].first, i);
    }
    frame.slot = at;
    if (frame.index) {
        const auto [it, added] = frame.index->emplace(name, at);
        if (!added) {
            frame.slot = it->second;
            m_members.pop_back();
        }
    } else {
        for (std::size_t i = frame.base; i < at; ++i) {
            if (m_members[i].first == name) {
                frame.slot = i;
                m_members.pop_back();
                break;
            }
        }
    }
    return true;
}

void FastReader::place(Json &&value, Json &root)
{
    if (m_stack.empty())
        root = std::move(value);
    else if (m_stack.back().object)
        m_members[m_stack.back().slot].second = std::move(value);
    else
        m_items.push_back(std::move(value));
}

// The innermost open container, built from its waiting items.
Json FastReader::close()
{
    const Frame &frame = m_stack.back();
    Json container;
    if (frame.object) {
        container = Json::object();
        auto &members = static_cast<Json::object_t::Container &>(container.get_ref<Json::object_t &>());
        members.reserve(m_members.size() - frame.base);
        for (std::size_t i = frame.base; i < m_members.size(); ++i)
            members.emplace_back(std::move(m_members[i].first), std::move(m_members[i].second));
        m_members.resize(frame.base);
    } else {
        container = Json::array();
        auto &items = container.get_ref<Json::array_t &>();
        items.reserve(m_items.size() - frame.base);
        for (std::size_t i = frame.base; i < m_items.size(); ++i)
            items.push_back(std::move(m_items[i]));
        m_items.resize(frame.base);
    }
    m_stack.pop_back();
    return container;
}

bool FastReader::read(Json &root)
{
    if (m_p != m_end && *m_p == 0xEF) {
        if (m_end - m_p < 3 || m_p[1] != 0xBB || m_p[2] != 0xBF)
            return false;
        m_p += 3;
    }
    enum class Expect { Value, AfterValue, Key } expect = Expect::Value;
    for (;;) {
        skipSpace();
        if (m_p == m_end)
            return expect == Expect::AfterValue && m_stack.empty();
        switch (expect) {
        case Expect::Value: {
            expect = Expect::AfterValue;
            switch (*m_p) {
            case '{':
            case '[': {
                if (int(m_stack.size()) >= MaxNesting) {
                    m_tooDeep = true;
                    return false;
                }
                const bool object = *m_p == '{';
                ++m_p;
                m_stack.push_back(Frame { object, object ? m_members.size() : m_items.size(), 0, nullptr });
                skipSpace();
                if (m_p != m_end && *m_p == (object ? '}' : ']')) {
                    ++m_p;
                    place(close(), root);
                } else {
                    expect = object ? Expect::Key : Expect::Value;
                }
                break;
            }
            case '"': {
                std::string text;
                if (!readString(text))
                    return false;
                place(Json(std::move(text)), root);
                break;
            }
            case 't':
                if (!literal("true", 4))
                    return false;
                place(Json(true), root);
                break;
            case 'f':
                if (!literal("false", 5))
                    return false;
                place(Json(false), root);
                break;
            case 'n':
                if (!literal("null", 4))
                    return false;
                place(Json(nullptr), root);
                break;
            default: {
                Json number;
                if (!readNumber(number))
                    return false;
                place(std::move(number), root);
                break;
            }
            }
            break;
        }
        case Expect::AfterValue: {
            if (m_stack.empty())
                return false; // more than one value
            const bool object = m_stack.back().object;
            if (*m_p == ',') {
                ++m_p;
                expect = object ? Expect::Key : Expect::Value;
            } else if (*m_p == (object ? '}' : ']')) {
                ++m_p;
                place(close(), root);
            } else {
                return false;
            }
            break;
        }
        case Expect::Key: {
            if (*m_p != '"' || !readKey())
                return false;
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            expect = Expect::Value;
            break;
        }
        }
    }
}

QString tooDeepText() { return QStringLiteral("the JSON text nests deeper than %1 levels").arg(MaxNesting); }

} // namespace

std::optional<QByteArray> repairedText(QByteArrayView utf8)
{
    const auto *const begin = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *const end = begin + utf8.size();
    QByteArray out;
    const unsigned char *copied = begin; // bytes before this are in out
    const auto replace = [&](const unsigned char *from, const unsigned char *to, QByteArrayView with) {
        if (out.isEmpty())
            out.reserve(utf8.size() + 16);
        out.append(reinterpret_cast<const char *>(copied), from - copied);
        out.append(with);
        copied = to;
    };
    for (const unsigned char *p = begin; p != end;) {
        if (*p == '\\') {
            // An escape is skipped whole: an escaped backslash before "uD800"
            // leaves that text as it is.
            if (end - p < 2 || p[1] != 'u') {
                p += end - p < 2 || p[1] >= 0x80 ? 1 : 2;
                continue;
            }
            const int unit = hexAt(p + 2, end);
            if (unit < 0) {
                p += 2;
                continue;
            }
            const bool pair = isHighSurrogate(unit) && end - p >= 12 && p[6] == '\\' && p[7] == 'u'
                && isLowSurrogate(hexAt(p + 8, end));
            if (pair) {
                p += 12;
            } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                replace(p, p + 6, "\\uFFFD");
                p += 6;
            } else {
                p += 6;
            }
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (const int length = utf8SequenceLength(p, end)) {
            p += length;
            continue;
        }
        const unsigned char *const next = p + Bytes::illFormedLength(p, end);
        replace(p, next, QByteArrayView(Bytes::Replacement, 3));
        p = next;
    }
    if (copied == begin)
        return std::nullopt;
    out.append(reinterpret_cast<const char *>(copied), end - copied);
    return out;
}

Json parseLibrary(QByteArrayView utf8, QString *error)
{
    Builder builder;
    const char *begin = utf8.data();
    const char *end = begin + utf8.size();
    bool ok = false;
    try {
        ok = Json::sax_parse(begin, end, &builder, Json::input_format_t::json, true);
    } catch (const std::exception &e) {
        ok = false;
        builder.error = e.what();
    }
    if (!ok) {
        if (error) {
            *error = builder.error.empty() ? tooDeepText() : QString::fromStdString(builder.error);
        }
        return Json(Json::value_t::discarded);
    }
    return std::move(builder.root);
}

Json parse(QByteArrayView utf8) { return parse(utf8, nullptr); }

Json parse(QByteArrayView utf8, QString *error)
{
    Json root;
    thread_local Scratch shared;
    Scratch own;
    Scratch &scratch = shared.inUse ? own : shared;
    scratch.inUse = true;
    FastReader reader(utf8.data(), utf8.data() + utf8.size(), scratch);
    const bool read = reader.read(root);
    scratch.release();
    if (read)
        return root;
    // Too deep is final: the library would read the same levels again to
    // stop at the same place.
    if (reader.tooDeep()) {
        if (error)
            *error = tooDeepText();
        return Json(Json::value_t::discarded);
    }
    // Without an error text to give, a text that is surely no JSON needs no
    // second reading by the library.
    if (!error && reader.surelyInvalid())
        return Json(Json::value_t::discarded);
    // The library refuses what is no UTF-8; it reads the text as this
    // reader does.
    const std::optional<QByteArray> repaired = repairedText(utf8);
    return parseLibrary(repaired ? QByteArrayView(*repaired) : utf8, error);
}

Json parse(QStringView text) { return parse(QByteArrayView(text.toUtf8())); }

Json parse(QStringView text, QString *error) { return parse(QByteArrayView(text.toUtf8()), error); }

} // namespace BoundedJson

// JsonUtil's reading and writing of text is this reader's and writer's.
namespace JsonUtil {

Json parse(const QByteArray &text)
{
    // Linear in the text and depth-bounded: replies and tool results come from
    // outside and can be megabytes of objects with many members.
    return BoundedJson::parse(QByteArrayView(text));
}

Json parse(const QString &text)
{
    // A text that cannot start a JSON value (after an optional byte-order
    // mark and white space) is refused without converting it: tool results
    // of megabytes are asked whether they are JSON.
    qsizetype i = !text.isEmpty() && text.front() == QChar(0xFEFF) ? 1 : 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            ++i;
            continue;
        }
        if (c == u'{' || c == u'[' || c == u'"' || c == u'-' || (c >= u'0' && c <= u'9') || c == u't'
            || c == u'f' || c == u'n')
            return parse(text.toUtf8());
        break;
    }
    return Json(Json::value_t::discarded);
}

QByteArray dump(const Json &value)
{
    const std::string s = BoundedJson::compactText(value);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace JsonUtil
