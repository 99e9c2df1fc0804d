#pragma once

#include "core/text_trim.h"

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <array>
#include <bitset>
#include <functional>
#include <utility>
#include <vector>

// The chat engine's patterns are written in ECMAScript syntax; the matcher is
// PCRE2. translate() maps what differs between the two:
//  - \s and \S use ECMAScript's white-space set (no-break and other Unicode
//    spaces, the byte-order mark), while \w, \d and \b stay ASCII;
//  - \uXXXX and \u{X...} escapes, which PCRE2 rejects;
//  - '.' without DotAll stops at all four ECMAScript line terminators;
//  - '$' is the end of the input ('^' and '$' at line terminators with
//    Multiline), not "end or before a final line break";
//  - the empty classes [] (never matches) and [^] (any character).
namespace EcmaRegex {

enum Flag : unsigned { NoFlags = 0, IgnoreCase = 1, DotAll = 2, Multiline = 4 };

// ECMAScript's \s set.
constexpr bool isSpace(char16_t c) { return TextTrim::isEcmaSpace(c); }

QString translate(QStringView source, unsigned flags);
QRegularExpression compile(QStringView source, unsigned flags = NoFlags);
// The same pattern anchored where the search starts (\G); matchAt runs it
// as compiled code, several times faster than anchoring a plain pattern.
QRegularExpression compileAnchored(QStringView source, unsigned flags = NoFlags);

// The matcher refuses text with an unpaired surrogate (a stream cut inside a
// pair) and would silently find nothing in it; such surrogates become U+FFFD.
// Returns the text unchanged when it is well formed.
QString wellFormed(const QString &text);
bool isWellFormed(QStringView text);

// Whether text holds `literal` (printable ASCII) as a caseless pattern finds
// it: letters in either case, and the two characters beyond ASCII that fold
// to one (U+212A to k, U+017F to s). Skips ahead by the literal's last
// character, so a text without it costs a fraction of one pass.
bool containsCaseless(QStringView text, QLatin1StringView literal);

// Several such literals (at most 64, each at least two characters) looked
// for in one pass: a text is read once however many there are.
class CaselessLiterals
{
public:
    explicit CaselessLiterals(const QList<QLatin1StringView> &literals);
    // Bit i is set when text holds literals[i], as containsCaseless finds it.
    quint64 presentIn(QStringView text) const;

private:
    QList<QByteArray> m_folded;
    // Literals by their first character, and the pairs of first characters
    // any of them starts with: most positions end at one bit test.
    std::array<QList<int>, 128> m_byFirst;
    std::bitset<128 * 128> m_pairs;
};

// Matching on well-formed text (see wellFormed) without the matcher's check
// of the whole subject on every call, which would make repeated calls
// quadratic on long texts.
QRegularExpressionMatch matchFrom(const QRegularExpression &re, QStringView text, qsizetype offset = 0);
QRegularExpressionMatch matchAt(const QRegularExpression &re, QStringView text, qsizetype offset);

// Every match replaced, left to right and without overlaps, as a global
// replace does. `with` sees each match.
QString replaceAll(const QString &text, const QRegularExpression &re,
    const std::function<QString(const QRegularExpressionMatch &)> &with);
QString removeAll(QString text, const QRegularExpression &re);
// The text without the given ranges ([from, to), in order and disjoint); done
// in place when the text is alone in its buffer (moved in by its owner).
QString removeRanges(QString text, const std::vector<std::pair<qsizetype, qsizetype>> &ranges);
// TextTrim::trimmed, in place when the text is alone in its buffer.
QString trimmed(QString text);

// Walks the matches of `full` in text order as a global search does, but
// tries `full` only where `head` matches (full must begin with head). After a
// failed attempt at a head found at `headStart`, `onFail` returns where to
// look for the next head, or -1 to stop: patterns that only search forward
// from their head can stop at the first failure instead of scanning the rest
// of the text once per head. `onMatch` returns false to stop.
void forEachHeadMatch(QStringView text, const QRegularExpression &head, const QRegularExpression &full,
    const std::function<bool(const QRegularExpressionMatch &)> &onMatch,
    const std::function<qsizetype(qsizetype headStart)> &onFail);

// Removes every match of a forward-only pattern (a head, then lazy searches
// for later parts): when the attempt at one head fails, none later can match.
// `onFail`, when given, says instead where to look next (as for
// forEachHeadMatch).
QString removeForwardChain(QString text, const QRegularExpression &head, const QRegularExpression &full,
    const std::function<qsizetype(qsizetype headStart)> &onFail = {});

} // namespace EcmaRegex
