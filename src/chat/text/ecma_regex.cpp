/*
 * Runs regular expressions written in ECMAScript syntax on QRegularExpression, whose PCRE2 engine
 * reads some constructs differently. The source is first rewritten so that those constructs keep
 * their ECMAScript meaning, then wrapped in an expression that compiles when first used. The
 * matching helpers turn off Qt's check of the subject text, so text has to be well-formed UTF-16
 * before it reaches them; one function here tests for that and another repairs it. Replacing and
 * removing walk from match to match on the unchanged text, and removal collects ranges first and
 * cuts them in one pass. Two searches for fixed ASCII literals, ignoring case, work without any
 * expression.
 */
#include "chat/text/ecma_regex.h"

#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace EcmaRegex {

namespace {

// ECMAScript white space and line terminators, as the body of a class.
const QLatin1StringView kSpaceSet(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}");
// Its complement, also as the body of a class, so that [\s\S] keeps working.
const QLatin1StringView kNonSpaceSet(
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{FEFE}\\x{FF00}-\\x{10FFFF}");
// A class body without brackets, so that the users below can add their own brackets and negation.
const QLatin1StringView kLineTerminators("\\n\\r\\x{2028}\\x{2029}");

// Compares with ASCII ranges because QChar's own digit test also accepts digits of other scripts.
bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Reads a \u escape at source[i] == 'u'; returns its length after the
// backslash and sets hex, or 0 when it is not a valid escape.
qsizetype readUnicodeEscape(QStringView source, qsizetype i, QString &hex)
{
    if (i + 1 < source.size() && source[i + 1] == QLatin1Char('{')) {
        qsizetype j = i + 2;
        while (j < source.size() && isHex(source[j]))
            ++j;
        // Empty braces, a character that is not a hex digit and a missing closing brace all end
        // here.
        if (j == i + 2 || j >= source.size() || source[j] != QLatin1Char('}'))
            return 0;
        hex = source.mid(i + 2, j - i - 2).toString();
        // For u{1F600} the closing brace is at i + 7, so hex gets the five digits and the length
        // is 8, counting the 'u' and both braces.
        return j - i + 1;
    }
    if (i + 4 < source.size() && isHex(source[i + 1]) && isHex(source[i + 2]) && isHex(source[i + 3])
        && isHex(source[i + 4])) {
        hex = source.mid(i + 1, 4).toString();
        return 5;
    }
    return 0;
}

} // namespace

// Makes one pass over the source, tracking whether it is inside a character class, and copies
// whatever it does not rewrite. Of the flags only DotAll and Multiline change the text; IgnoreCase
// is left to the pattern options.
QString translate(QStringView source, unsigned flags)
{
    QString out;
    out.reserve(source.size() * 2);
    bool inClass = false;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source[i];
        // A backslash takes the next character with it, so an escaped bracket does not open or
        // close a class and an escaped dot or dollar sign is not rewritten. A lone backslash at
        // the end is copied as it is.
        if (c == QLatin1Char('\\') && i + 1 < source.size()) {
            const QChar e = source[i + 1];
            if (e == QLatin1Char('s') || e == QLatin1Char('S')) {
                const QLatin1StringView set = e == QLatin1Char('s') ? kSpaceSet : kNonSpaceSet;
                // Brackets cannot be nested here, so inside a class only the body is inserted.
                // That is why \S needs its complement spelled out as ranges.
                if (inClass)
                    out += set;
                else if (e == QLatin1Char('S'))
                    // The same set, negated: a class of the wide ranges costs the
                    // matcher milliseconds to compile without case.
                    out += QLatin1String("[^") + kSpaceSet + QLatin1Char(']');
                else
                    out += QLatin1Char('[') + set + QLatin1Char(']');
                ++i;
                continue;
            }
            if (e == QLatin1Char('u')) {
                QString hex;
                if (const qsizetype n = readUnicodeEscape(source, i + 1, hex)) {
                    out += QLatin1String("\\x{") + hex + QLatin1Char('}');
                    i += n;
                    continue;
                }
            }
            out += c;
            out += e;
            ++i;
            continue;
        }
        // Inside a class the dot, the dollar sign and the caret are ordinary characters, so the
        // rewrites further down must not see them.
        if (inClass) {
            if (c == QLatin1Char(']'))
                inClass = false;
            out += c;
            continue;
        }
        if (c == QLatin1Char('[')) {
            // ECMAScript closes a class at a ']' right after '[' or '[^'.
            const QStringView rest = source.mid(i);
            // PCRE2 would take that bracket as a member and read on for another one. An empty
            // ECMAScript class matches nothing, as does the empty negative lookahead written
            // instead.
            if (rest.startsWith(QLatin1String("[]"))) {
                out += QLatin1String("(?!)");
                i += 1;
                continue;
            }
            // Any character (a code point; the text is well formed), written
            // so that the matcher need not compile a class of every range.
            if (rest.startsWith(QLatin1String("[^]"))) {
                out += QLatin1String("(?s:.)");
                i += 2;
                continue;
            }
            if (rest.startsWith(QLatin1String("[\\s\\S]")) || rest.startsWith(QLatin1String("[\\S\\s]"))) {
                out += QLatin1String("(?s:.)");
                // The form has six characters: five are skipped here and the sixth by the loop.
                i += 5;
                continue;
            }
            inClass = true;
            out += c;
            if (rest.startsWith(QLatin1String("[^"))) {
                out += QLatin1Char('^');
                ++i;
            }
            continue;
        }
        // By default PCRE2's dot stops at fewer line terminators than ECMAScript's. With DotAll
        // the dot is copied and the matching pattern option makes it match everything.
        if (c == QLatin1Char('.') && !(flags & DotAll)) {
            out += QLatin1String("[^") + kLineTerminators + QLatin1Char(']');
            continue;
        }
        // PCRE2's plain dollar sign also matches before a final line break, which ECMAScript's
        // does not: without Multiline, a$ must not match "a" followed by a line feed.
        if (c == QLatin1Char('$')) {
            if (flags & Multiline)
                out += QLatin1String("(?=[") + kLineTerminators + QLatin1String("]|\\z)");
            else
                out += QLatin1String("\\z");
            continue;
        }
        // Without Multiline the caret is copied, since both dialects then mean the start of the
        // text.
        if (c == QLatin1Char('^') && (flags & Multiline)) {
            out += QLatin1String("(?:\\A|(?<=[") + kLineTerminators + QLatin1String("]))");
            continue;
        }
        out += c;
    }
    return out;
}

namespace {

// Multiline is not passed on as an option, because translate has already written its meaning into
// the pattern.
QRegularExpression compiled(const QString &pattern, unsigned flags)
{
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (flags & IgnoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    if (flags & DotAll)
        options |= QRegularExpression::DotMatchesEverythingOption;
    // Compiled at its first use (under the expression's own lock, so shared
    // copies may match from any thread): a process compiles only the
    // patterns its texts reach.
    return QRegularExpression(pattern, options);
}

} // namespace

QRegularExpression compile(QStringView source, unsigned flags)
{
    return compiled(translate(source, flags), flags);
}

QRegularExpression compileAnchored(QStringView source, unsigned flags)
{
    // \G holds the match to the offset where the search starts. The group keeps every alternative
    // under it: without it, a|b would anchor only a. It does not capture, so group numbers stay
    // the same. matchAt recognises these patterns by their first two characters.
    return compiled(QLatin1String("\\G(?:") + translate(source, flags) + QLatin1Char(')'), flags);
}

bool isWellFormed(QStringView text)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    // Four code units at a time while none is a surrogate (0xD800-0xDFFF).
    constexpr std::uint64_t lanes = 0x0001000100010001ULL;
    // The top bit of each 16-bit lane, where the test for a zero lane leaves its mark.
    constexpr std::uint64_t highs = 0x8000800080008000ULL;
    while (end - p >= 4) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, because the text need not be aligned for
        // a 64-bit read.
        std::memcpy(&w, p, sizeof w);
        // The mask keeps the top five bits of each unit. For 0xDE00 that gives 0xD800 and the
        // exclusive or makes it 0; for 'A' (0x0041) the lane becomes 0xD800.
        const std::uint64_t x = (w & (lanes * 0xF800)) ^ (lanes * 0xD800); // a zero lane is a surrogate
        // Subtracting one from a zero lane borrows and sets its top bit. A borrow can disturb a
        // higher lane only when a lower one really was zero, so the yes or no answer is exact. The
        // slower loop then handles everything from this block on.
        if (((x - lanes) & ~x & highs) != 0)
            break;
        p += 4;
    }
    for (; p != end; ++p) {
        if ((*p & 0xF800) != 0xD800)
            continue; // no surrogate
        // A high surrogate followed by a low one is stepped over as a pair. A high one without its
        // partner, or a low one met first, makes the text ill-formed.
        if (*p <= 0xDBFF && p + 1 != end && (p[1] & 0xFC00) == 0xDC00) {
            ++p;
            continue;
        }
        return false;
    }
    return true;
}

// Well-formed text comes back as the same shared string. Otherwise each lone surrogate is replaced
// one for one, so length and positions stay valid: 0xD83D followed by 'A' becomes U+FFFD followed
// by 'A'.
QString wellFormed(const QString &text)
{
    if (isWellFormed(text))
        return text;
    QString out = text;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = out[i].unicode();
        if (c < 0xD800 || c > 0xDFFF)
            continue;
        if (c <= 0xDBFF && i + 1 < n && out[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

namespace {

// A character as the caseless literals compare it: ASCII letters in lower
// case, the two characters beyond ASCII that fold into it; 0 for any other
// character beyond ASCII (no literal holds one).
inline char16_t foldForLiteral(char16_t c)
{
    if (c < 128)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    // The Kelvin sign folds to k and, below, the long s folds to s, as in Unicode case folding.
    if (c == 0x212A)
        return u'k';
    if (c == 0x017F)
        return u's';
    return 0;
}

} // namespace

// A Horspool search: the window is compared from its end, and its last character decides how far
// it moves. The literal must be ASCII, since the skip table has 128 entries.
bool containsCaseless(QStringView text, QLatin1StringView literal)
{
    const qsizetype m = literal.size();
    const qsizetype n = text.size();
    if (m == 0)
        return true;
    if (n < m)
        return false;
    QVarLengthArray<char16_t, 64> pattern(m);
    for (qsizetype j = 0; j < m; ++j)
        pattern[j] = foldForLiteral(literal[j].unicode());
    std::array<qsizetype, 128> skip;
    skip.fill(m);
    // The literal's last character is left out, which keeps each skip at 1 or more. For "tool", t
    // gives 3, the second o overwrites 2 with 1, and l keeps the full length of 4.
    for (qsizetype j = 0; j + 1 < m; ++j)
        skip[pattern[j] & 0x7F] = m - 1 - j;
    const char16_t *data = text.utf16();
    for (qsizetype at = 0; at + m <= n;) {
        const char16_t last = foldForLiteral(data[at + m - 1]);
        if (last == pattern[m - 1]) {
            // The last character is already known to match. For a literal of one character j
            // starts at -1, which counts as found.
            qsizetype j = m - 2;
            while (j >= 0 && foldForLiteral(data[at + j]) == pattern[j])
                --j;
            if (j < 0)
                return true;
        }
        // A character beyond ASCII with no fold arrives as 0, which no literal holds, so the
        // window moves past it by the whole length.
        at += last < 128 ? skip[last] : m;
    }
    return false;
}

// Builds two indexes over the folded literals: a set of their first two characters, which rejects
// most positions with one test, and a list of literals for each first character. A literal's place
// in the list is its bit in the result of presentIn.
CaselessLiterals::CaselessLiterals(const QList<QLatin1StringView> &literals)
{
    // The result has one bit for each literal in a 64-bit number, hence the limit.
    Q_ASSERT(literals.size() <= 64);
    for (const QLatin1StringView literal : literals) {
        Q_ASSERT(literal.size() >= 2);
        QByteArray folded;
        for (const char c : literal)
            folded.append(char(foldForLiteral(char16_t(uchar(c)))));
        const int index = int(m_folded.size());
        m_folded.append(folded);
        m_byFirst[uchar(folded[0])].append(index);
        // Each first character owns 128 slots: "th" sets 116 * 128 + 104 = 14952.
        m_pairs.set(uchar(folded[0]) * 128 + uchar(folded[1]));
    }
}

quint64 CaselessLiterals::presentIn(QStringView text) const
{
    // Shifting a 64-bit value by 64 is undefined in C++, so a full set is written separately.
    const quint64 all = m_folded.size() == 64 ? ~quint64(0) : (quint64(1) << m_folded.size()) - 1;
    quint64 found = 0;
    const char16_t *data = text.utf16();
    const qsizetype n = text.size();
    char16_t next = n > 0 ? foldForLiteral(data[0]) : 0;
    for (qsizetype at = 0; at + 1 < n; ++at) {
        const char16_t c = next;
        // Carried over to the next position, so this outer loop folds each character once.
        next = foldForLiteral(data[at + 1]);
        if (c == 0 || !m_pairs.test(c * 128 + next))
            continue;
        for (const int index : m_byFirst[c]) {
            const QByteArray &literal = m_folded[index];
            // Skips literals already found and those that would run past the end of the text,
            // which also keeps the reads below in range.
            if ((found >> index) & 1 || at + literal.size() > n)
                continue;
            qsizetype j = 2;
            while (j < literal.size() && foldForLiteral(data[at + j]) == char16_t(uchar(literal[j])))
                ++j;
            // The pair test may have passed because of another literal with the same first
            // character, so this literal's second character is still compared here.
            if (j == literal.size() && foldForLiteral(data[at + 1]) == char16_t(uchar(literal[1]))) {
                found |= quint64(1) << index;
                if (found == all)
                    return found;
            }
        }
    }
    return found;
}

// The whole text is passed with an offset, not a slice, so lookbehinds see what comes before and
// captured positions count from the start of the text. The match refers to the caller's
// characters, which must outlive it.
QRegularExpressionMatch matchFrom(const QRegularExpression &re, QStringView text, qsizetype offset)
{
    return re.match(
        text, offset, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
}

QRegularExpressionMatch matchAt(const QRegularExpression &re, QStringView text, qsizetype offset)
{
    // The anchoring option at match time makes PCRE2 leave its compiled
    // (JIT) code for the interpreter; a pattern anchored by \G keeps it.
    if (re.pattern().startsWith(QLatin1String("\\G")))
        return matchFrom(re, text, offset);
    // A pattern without a leading \G gets its anchor here, so both kinds match at exactly this
    // offset or not at all.
    return re.match(text, offset, QRegularExpression::NormalMatch,
        QRegularExpression::AnchorAtOffsetMatchOption
            | QRegularExpression::DontCheckSubjectStringMatchOption);
}

namespace {

// Past an empty match the search moves one character on, never into a pair.
qsizetype stepOver(QStringView text, qsizetype pos)
{
    if (pos + 1 < text.size() && text[pos].isHighSurrogate() && text[pos + 1].isLowSurrogate())
        return pos + 2;
    // At the end of the text this gives size + 1, which ends the loops of the callers.
    return pos + 1;
}

} // namespace

// Inserts what the callback returns as it is, without expanding group references, and does not
// search it again.
QString replaceAll(const QString &text, const QRegularExpression &re,
    const std::function<QString(const QRegularExpressionMatch &)> &with)
{
    QString out;
    qsizetype copied = 0;
    qsizetype pos = 0;
    // The end position is included, so a pattern that matches empty there is still found.
    while (pos <= text.size()) {
        const QRegularExpressionMatch m = matchFrom(re, text, pos);
        if (!m.hasMatch())
            break;
        if (out.isNull())
            out.reserve(text.size());
        // The copy runs from the last match's end, not from pos, so a character stepped over after
        // an empty match is kept. Replacing the empty pattern in "ab" with "-" gives "-a-b-".
        out += QStringView(text).mid(copied, m.capturedStart() - copied);
        out += with(m);
        copied = m.capturedEnd();
        pos = m.capturedLength() == 0 ? stepOver(text, m.capturedEnd()) : m.capturedEnd();
    }
    if (copied == 0 && out.isNull())
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString removeAll(QString text, const QRegularExpression &re)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype pos = 0;
    while (pos <= text.size()) {
        const QRegularExpressionMatch m = matchFrom(re, text, pos);
        if (!m.hasMatch())
            break;
        // An empty match removes nothing, but the search still has to move past it.
        if (m.capturedLength() > 0)
            ranges.emplace_back(m.capturedStart(), m.capturedEnd());
        pos = m.capturedLength() == 0 ? stepOver(text, m.capturedEnd()) : m.capturedEnd();
    }
    return removeRanges(std::move(text), ranges);
}

// The ranges must be in ascending order, must not overlap and must lie within the text; both ways
// of cutting depend on it.
QString removeRanges(QString text, const std::vector<std::pair<qsizetype, qsizetype>> &ranges)
{
    if (ranges.empty())
        return text;
    qsizetype removed = 0;
    for (const auto &[from, to] : ranges)
        removed += to - from;
    if (text.isDetached()) {
        // Alone in its buffer: the kept parts move down in place, with no new
        // buffer of the text's size to allocate and fault in.
        char16_t *data = reinterpret_cast<char16_t *>(text.data());
        qsizetype write = ranges.front().first;
        // Each pass keeps the part between one range and the next. For "abcdef" without 1-2 and
        // 4-5, write starts at 1, "cd" moves there, "f" goes to 3, and the text is cut to "acdf".
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const qsizetype keepFrom = ranges[i].second;
            const qsizetype keepTo = i + 1 < ranges.size() ? ranges[i + 1].first : text.size();
            if (keepTo > keepFrom)
                std::memmove(
                    data + write, data + keepFrom, std::size_t(keepTo - keepFrom) * sizeof(char16_t));
            write += keepTo - keepFrom;
        }
        text.truncate(write);
        return text;
    }
    const QStringView view(text);
    QString out;
    // The buffer is shared with another string, so the kept parts go to a new one, reserved at its
    // final size.
    out.reserve(text.size() - removed);
    qsizetype copied = 0;
    for (const auto &[from, to] : ranges) {
        out += view.mid(copied, from - copied);
        copied = to;
    }
    out += view.mid(copied);
    return out;
}

QString trimmed(QString text)
{
    const QStringView view = TextTrim::trimmedView(text);
    if (view.size() == text.size())
        return text;
    if (!text.isDetached())
        return view.toString();
    // The end is cut and the start dropped without moving the rest.
    const qsizetype begin = view.data() - text.constData();
    // The end goes first because begin counts from the original start. For two spaces, "ab" and a
    // space, the text is cut to 4 characters and then loses its first 2.
    text.truncate(begin + view.size());
    text.remove(0, begin);
    return text;
}

// The head pattern finds candidates and the full pattern is tried only at those places, so the
// head must match wherever a full match can start. Returning false from onMatch ends the walk.
void forEachHeadMatch(QStringView text, const QRegularExpression &head, const QRegularExpression &full,
    const std::function<bool(const QRegularExpressionMatch &)> &onMatch,
    const std::function<qsizetype(qsizetype headStart)> &onFail)
{
    qsizetype pos = 0;
    while (pos >= 0 && pos <= text.size()) {
        const QRegularExpressionMatch h = matchFrom(head, text, pos);
        if (!h.hasMatch())
            return;
        const qsizetype start = h.capturedStart();
        const QRegularExpressionMatch m = matchAt(full, text, start);
        if (!m.hasMatch()) {
            // The callback chooses where the search resumes, and a negative value ends it. A
            // position at or before the head's start would find the same head again without end.
            pos = onFail(start);
            continue;
        }
        if (!onMatch(m))
            return;
        pos = m.capturedLength() == 0 ? stepOver(text, m.capturedEnd()) : m.capturedEnd();
    }
}

QString removeForwardChain(QString text, const QRegularExpression &head, const QRegularExpression &full,
    const std::function<qsizetype(qsizetype headStart)> &onFail)
{
    // Without an onFail callback the first head that has no full match ends the search: earlier
    // matches are still removed and the rest stays. With an opening bracket as head and a
    // bracketed part as full pattern, "(1)x(2" becomes "x(2".
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    forEachHeadMatch(
        text, head, full,
        [&](const QRegularExpressionMatch &m) {
            if (m.capturedLength() > 0)
                ranges.emplace_back(m.capturedStart(), m.capturedEnd());
            return true;
        },
        onFail ? onFail : [](qsizetype) { return qsizetype(-1); });
    return removeRanges(std::move(text), ranges);
}

} // namespace EcmaRegex
