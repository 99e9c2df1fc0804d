#pragma once

#include <cstddef>
#include <cstdint>

// Byte tests shared by the bounded reader and writer.
namespace BoundedJson::Bytes {

// Length of the UTF-8 sequence at p (lead byte >= 0x80), 0 when it is not
// well formed: no overlong forms, no surrogates, nothing above U+10FFFF.
inline int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const auto in
        = [&](std::ptrdiff_t i, unsigned lo, unsigned hi) { return end - p > i && p[i] >= lo && p[i] <= hi; };
    const unsigned c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return in(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0)
        return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED)
        return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0)
        return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4)
        return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// How many bytes at p (lead byte >= 0x80, not a well-formed sequence) make
// one U+FFFD: the longest start of a well-formed sequence there, at least
// one byte (the "maximal subpart" replacement of the Unicode standard).
inline int illFormedLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned c = p[0];
    unsigned low = 0x80;
    unsigned high = 0xBF;
    int trail = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        trail = 1;
    } else if (c == 0xE0) {
        trail = 2;
        low = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        trail = 2;
    } else if (c == 0xED) {
        trail = 2;
        high = 0x9F;
    } else if (c == 0xF0) {
        trail = 3;
        low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        trail = 3;
    } else if (c == 0xF4) {
        trail = 3;
        high = 0x8F;
    }
    int length = 1;
    for (int i = 1; i <= trail && end - p > i; ++i) {
        const unsigned b = p[i];
        if (b < (i == 1 ? low : 0x80u) || b > (i == 1 ? high : 0xBFu))
            break;
        ++length;
    }
    return length;
}

// U+FFFD in UTF-8.
inline constexpr char Replacement[] = "\xEF\xBF\xBD";

// Whether any of the eight bytes is a quote, a backslash, a control
// character or not ASCII: those end the plain run of a string.
inline bool hasStringSpecial(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below20 = (w - ones * 0x20) & ~w & highs;
    return ((w & highs) | below20 | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\'))) != 0;
}

} // namespace BoundedJson::Bytes
