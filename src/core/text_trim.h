#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

// Trimming as the chat engine and the step formats mean it: every Unicode
// white-space character (line breaks included) and the byte-order mark.
// QString::trimmed() keeps the byte-order mark, which tool servers and pasted
// prompts sometimes carry.
namespace TextTrim {

// ECMAScript's white space and line terminators (the set of \s in its
// patterns), the byte-order mark included.
constexpr bool isEcmaSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The ECMAScript set and the next-line character U+0085.
constexpr bool isTrimSpace(char16_t c) { return isEcmaSpace(c) || c == 0x85; }

inline QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isTrimSpace(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin);
}

inline QStringView leftTrimmedView(QStringView text)
{
    qsizetype begin = 0;
    while (begin < text.size() && isTrimSpace(text[begin].unicode()))
        ++begin;
    return text.mid(begin);
}

inline QString trimmed(QStringView text) { return trimmedView(text).toString(); }

// The text itself, shared rather than copied, when there is nothing to trim:
// cleaning steps trim long answers many times over.
inline QString trimmed(const QString &text)
{
    const QStringView view = trimmedView(text);
    if (!text.isEmpty() && view.size() == text.size())
        return text;
    return view.toString();
}

// The same on UTF-8 text, so long JSON strings need no conversion.
namespace detail {

// Whether the code point that starts at `pos` is a trim space; its byte length
// goes to `length` (malformed bytes count one byte each and are no space).
inline bool utf8SpaceAt(std::string_view s, std::size_t pos, std::size_t *length)
{
    const auto c = static_cast<unsigned char>(s[pos]);
    const auto next = [&](std::size_t i) {
        return i < s.size() ? char16_t(static_cast<unsigned char>(s[i]) & 0x3F) : char16_t(0);
    };
    if (c < 0x80) {
        *length = 1;
        return isTrimSpace(c);
    }
    if ((c & 0xE0) == 0xC0) {
        *length = 2;
        return isTrimSpace(char16_t(((c & 0x1F) << 6) | next(pos + 1)));
    }
    if ((c & 0xF0) == 0xE0) {
        *length = 3;
        return isTrimSpace(char16_t(((c & 0x0F) << 12) | (next(pos + 1) << 6) | next(pos + 2)));
    }
    *length = (c & 0xF8) == 0xF0 ? 4 : 1;
    return false; // four-byte code points lie outside the set
}

} // namespace detail

inline std::string_view utf8RightTrimmed(std::string_view s)
{
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t lead = end - 1;
        while (lead > 0 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
            --lead;
        std::size_t length = 1;
        if (!detail::utf8SpaceAt(s, lead, &length))
            break;
        end = lead;
    }
    return s.substr(0, end);
}

inline std::string_view utf8Trimmed(std::string_view s)
{
    s = utf8RightTrimmed(s);
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t length = 1;
        if (!detail::utf8SpaceAt(s, begin, &length))
            break;
        begin += length;
    }
    return s.substr(begin);
}

} // namespace TextTrim
