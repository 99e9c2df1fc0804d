/*
 * Keeps row heights next to a tree of their partial sums. Changes to the list of rows edit the
 * heights and rebuild the tree; setHeight() instead adds the difference to the sums that contain
 * the row. Entry i sums as many rows ending at row i - 1 as the lowest set bit of i, which i & (~i
 * + 1) yields.
 */
#include "ui/chat/transcript/row_offsets.h"

#include <algorithm>

void RowOffsets::reset(std::vector<int> heights)
{
    m_heights = std::move(heights);
    rebuild();
}

void RowOffsets::insert(int row, const std::vector<int> &heights)
{
    row = std::clamp(row, 0, count());
    m_heights.insert(m_heights.begin() + row, heights.begin(), heights.end());
    rebuild();
}

void RowOffsets::remove(int row, int n)
{
    row = std::clamp(row, 0, count());
    // Needs the clamped row, or the upper bound could be negative.
    n = std::clamp(n, 0, count() - row);
    m_heights.erase(m_heights.begin() + row, m_heights.begin() + row + n);
    rebuild();
}

void RowOffsets::rebuild()
{
    const size_t n = m_heights.size();
    m_tree.assign(n + 1, 0);
    m_total = 0;
    for (size_t i = 1; i <= n; ++i) {
        m_tree[i] += m_heights[i - 1];
        m_total += m_heights[i - 1];
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
    m_step = 1;
    while (m_step * 2 <= int(n))
        m_step *= 2;
}

int RowOffsets::setHeight(int row, int height)
{
    const int delta = height - m_heights[size_t(row)];
    if (delta == 0)
        return 0;
    m_heights[size_t(row)] = height;
    m_total += delta;
    for (size_t i = size_t(row) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
    return delta;
}

qint64 RowOffsets::top(int row) const
{
    qint64 sum = 0;
    for (size_t i = size_t(std::clamp(row, 0, count())); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

int RowOffsets::rowAt(qint64 y) const
{
    if (y < 0 || y >= m_total)
        return -1;
    // The most rows whose heights sum to at most y: the row after them covers y.
    size_t pos = 0;
    qint64 rest = y;
    // With heights 10, 20, 30 and y = 35, step 2 takes the sum 30 and leaves 5; step 1 finds 30 >
    // 5, so the answer is row 2. Rows of height 0 are passed over.
    for (size_t step = size_t(m_step); step > 0; step /= 2) {
        const size_t next = pos + step;
        if (next < m_tree.size() && m_tree[next] <= rest) {
            pos = next;
            rest -= m_tree[next];
        }
    }
    return int(pos);
}
