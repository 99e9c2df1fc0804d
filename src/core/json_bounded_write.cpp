// Writing: the compact text of a value as the library's own writer gives it,
// and the measures and number forms that writing shares.
#include "core/json_bounded.h"

#include "core/json_bounded_bytes.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace BoundedJson {

namespace {

using Bytes::hasStringSpecial;
using Bytes::utf8SequenceLength;

// Appends s as the library's writer does (ensure_ascii off): quote, backslash
// and control characters escaped, everything else copied. False when s is
// not well-formed UTF-8, which the library's replacement rules then handle.
bool appendEscaped(std::string &out, const std::string &s)
{
    // `run` marks the first byte not yet copied. Plain bytes only move `p`; they reach `out` in
    // one append when an escape or the end of the string comes.
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *const end = p + s.size();
    const auto *run = p;
    out += '"';
    while (p != end) {
        if (end - p >= 8) {
            std::uint64_t w;
            // memcpy because `p` may sit at any alignment. The byte order of `w` does not matter,
            // since the test only asks whether some byte in it is special.
            std::memcpy(&w, p, 8);
            if (!hasStringSpecial(w)) {
                p += 8;
                continue;
            }
        }
        // Blocks with a special byte, and the last seven bytes or fewer, go one character at a
        // time; the block test is tried again after each one.
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const int length = utf8SequenceLength(p, end);
            // The opening quote and earlier runs may already be in `out`, so a caller that gets
            // false must drop the whole text.
            if (length == 0)
                return false;
            p += length;
            continue;
        }
        // Copies what is pending before the escape, so that the output keeps its order.
        out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escape[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF] };
            out.append(escape, sizeof escape);
            break;
        }
        }
        // The escaped byte is already written in its new form, so the next run starts after it.
        run = ++p;
    }
    out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
    out += '"';
    return true;
}

// Appends the value depth first, in the order the containers hold their members. `depth` counts
// the containers around it. False stops the whole walk at once and leaves `out` half written.
bool appendCompact(std::string &out, const Json &value, int depth)
{
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        return true;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        appendNumber(out, value);
        return true;
    case Json::value_t::string:
        return appendEscaped(out, value.get_ref<const std::string &>());
    case Json::value_t::array: {
        // The outermost container has depth 0, so 512 nested ones are written and a 513th is
        // refused, even an empty one. Scalars inside the 512th still pass.
        if (depth >= MaxNesting)
            return false;
        out += '[';
        bool first = true;
        for (const Json &item : value.get_ref<const Json::array_t &>()) {
            if (!first)
                out += ',';
            first = false;
            if (!appendCompact(out, item, depth + 1))
                return false;
        }
        out += ']';
        return true;
    }
    case Json::value_t::object: {
        if (depth >= MaxNesting)
            return false;
        out += '{';
        bool first = true;
        for (const auto &member : value.get_ref<const Json::object_t &>()) {
            if (!first)
                out += ',';
            first = false;
            if (!appendEscaped(out, member.first))
                return false;
            out += ':';
            if (!appendCompact(out, member.second, depth + 1))
                return false;
        }
        out += '}';
        return true;
    }
    default:
        return false; // binary and discarded values: the library's own forms
    }
}

} // namespace

std::string compactText(const Json &value, std::size_t sizeHint)
{
    std::string out;
    out.reserve(sizeHint);
    if (appendCompact(out, value, 0))
        return out;
    // The partial text in `out` is abandoned and the library writes the value again from the
    // start; its replace handler turns ill-formed UTF-8 into U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

qsizetype utf16Length(std::string_view utf8)
{
    // A lead or ASCII byte starts one code point; four-byte sequences (lead
    // byte F0 and above) need a surrogate pair. Runs of ASCII go eight at a time.
    qsizetype units = 0;
    const char *p = utf8.data();
    const char *const end = p + utf8.size();
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w & highs) == 0) {
            units += 8;
            p += 8;
            continue;
        }
        // Each byte is counted on its own, so a sequence may straddle two blocks. C3 A9 gives 1 +
        // 0 units, F0 9F 98 80 gives 2 + 0 + 0 + 0.
        for (int i = 0; i < 8; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
        }
        p += 8;
    }
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    }
    return units;
}

void appendNumber(std::string &out, const Json &value)
{
    // A 64-bit integer needs at most 20 characters, so the conversions below cannot run out of
    // room and their error code is not looked at.
    char buffer[64];
    char *end = buffer;
    // Must come before the integer test, which is true for unsigned numbers as well:
    // 18446744073709551615 read as signed would be written as -1.
    if (value.is_number_unsigned()) {
        end = std::to_chars(buffer, buffer + sizeof buffer, value.get<Json::number_unsigned_t>()).ptr;
    } else if (value.is_number_integer()) {
        end = std::to_chars(buffer, buffer + sizeof buffer, value.get<Json::number_integer_t>()).ptr;
    } else {
        const double x = value.get<Json::number_float_t>();
        // JSON has no form for infinity or NaN, and the library's to_chars requires a finite
        // number.
        if (!std::isfinite(x)) {
            out += "null";
            return;
        }
        // The library's own routine rather than std::to_chars, which would write 1.0 as "1"; this
        // one keeps "1.0", so the number is read back as a real.
        end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
    }
    // Nothing terminates the text in `buffer`; its length comes from `end` alone.
    out.append(buffer, std::size_t(end - buffer));
}

} // namespace BoundedJson
