#include "core/balanced_json_index.h"

#include <algorithm>

BalancedJsonIndex::BalancedJsonIndex(QStringView text)
{
    const qsizetype n = text.size();
    m_parity.resize(size_t(n) + 1);
    unsigned char parity = 0;
    qsizetype backslashes = 0; // length of the backslash run just before i
    for (qsizetype i = 0; i < n; ++i) {
        m_parity[size_t(i)] = parity;
        const char16_t c = text[i].unicode();
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        const bool escaped = backslashes % 2 == 1;
        backslashes = 0;
        if (escaped)
            continue;
        if (c == u'"') {
            parity ^= 1;
        } else if (c == u'{' || c == u'}') {
            Sequence &seq = m_sequences[parity];
            const int before = seq.after.empty() ? 0 : seq.after.back();
            seq.positions.push_back(i);
            seq.after.push_back(before + (c == u'{' ? 1 : -1));
        }
    }
    m_parity[size_t(n)] = parity;

    for (Sequence &seq : m_sequences) {
        seq.nextLower.assign(seq.after.size(), -1);
        std::vector<int> stack;
        for (int j = int(seq.after.size()) - 1; j >= 0; --j) {
            while (!stack.empty() && seq.after[size_t(stack.back())] >= seq.after[size_t(j)])
                stack.pop_back();
            seq.nextLower[size_t(j)] = stack.empty() ? -1 : stack.back();
            stack.push_back(j);
        }
    }
}

qsizetype BalancedJsonIndex::closeOf(qsizetype open) const
{
    if (open < 0 || size_t(open) + 1 >= m_parity.size())
        return -1;
    // Braces count for this start when they lie outside strings as seen from
    // it: same quote parity as the start itself.
    const Sequence &seq = m_sequences[m_parity[size_t(open)]];
    const auto first = std::upper_bound(seq.positions.begin(), seq.positions.end(), open);
    int j = int(first - seq.positions.begin());
    const int base = j > 0 ? seq.after[size_t(j) - 1] : 0;
    // Depth relative to the start is 1 + after[j] - base; it closes at the
    // first brace where after[] drops below base. Depth moves in steps of one,
    // so this takes at most two jumps.
    while (j >= 0 && size_t(j) < seq.after.size() && seq.after[size_t(j)] >= base)
        j = seq.nextLower[size_t(j)];
    if (j < 0 || size_t(j) >= seq.after.size())
        return -1;
    return seq.positions[size_t(j)];
}
