#pragma once

#include <QStringView>

#include <vector>

// For every '{' of a text: where JsonUtil::balancedObjectAt would end if
// started there. A scan from a brace treats a double quote as a string boundary and a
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
