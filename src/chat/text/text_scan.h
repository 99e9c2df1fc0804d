#pragma once

#include "core/json.h"

#include <QHash>
#include <QList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

// Scanners behind the text tool-call parser. Each answers many queries on one
// text in linear time overall, where calling the plain operation once per
// query would rescan the rest of the text each time.
namespace ChatText::Scan {

// For every '{' of a text: where _extractBalancedJson would end if started
// there. A scan from a brace treats a double quote as a string boundary and a
// backslash as an escape of the next character; the escapes after the start
// and the quote parity relative to it are the same for every start, so one
// pass over the text and a next-smaller table answer each start in O(1).
class BalancedJsonIndex
{
public:
    explicit BalancedJsonIndex(QStringView text);
    // Index of the closing brace for a scan starting at `open` (text[open] must
    // be '{'), or -1 when the object never closes.
    qsizetype closeOf(qsizetype open) const;

private:
    struct Sequence {
        std::vector<qsizetype> positions; // unescaped braces of one quote parity
        std::vector<int> after; // running depth after each brace
        std::vector<int> nextLower; // first later index with a lower depth, or -1
    };
    std::vector<unsigned char> m_parity; // quote parity before each position
    Sequence m_sequences[2];
};

// _extractBalancedParens with memory: one scan records the closing
// parenthesis of every '(' it passes outside strings, so later starts that
// scan would pass are answered without scanning again.
class BalancedParensMemo
{
public:
    explicit BalancedParensMemo(QStringView text)
        : m_text(text)
    {
    }
    // Index of the matching ')' for the '(' at `open`, or -1.
    qsizetype closeOf(qsizetype open);

private:
    QStringView m_text;
    QHash<qsizetype, qsizetype> m_known;
};

// Inline key-value pairs anywhere in a text (the last step of loose
// parameters): a key of letters, digits and underscores, optional white space,
// ':' or '=', optional white space and a value: a double- or single-quoted text
// with backslash escapes, a bracketed text without an inner ']', a braced text
// without an inner '}', a number, or a word. Returns each key with the
// untrimmed value text, in order.
QList<std::pair<QStringView, QStringView>> inlinePairs(QStringView text);

// The same search as a pattern, to check the scanner against.
QStringView inlinePairsPattern();

} // namespace ChatText::Scan
