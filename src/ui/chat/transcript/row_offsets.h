#pragma once

#include <QtGlobal>

#include <vector>

// The heights of a list of rows and where each row starts. Changing one
// row's height moves every row below it without touching them (a Fenwick
// tree of the heights): setting a height, a row's top and the row at a
// position each take O(log n). Inserting or removing rows rebuilds the tree
// in O(n); they come once per message, heights once per chunk or frame.
class RowOffsets
{
public:
    int count() const { return int(m_heights.size()); }
    void reset(std::vector<int> heights);
    void insert(int row, const std::vector<int> &heights);
    void remove(int row, int count);
    int height(int row) const { return m_heights[size_t(row)]; }
    // Returns how much the row grew (negative when it shrank).
    int setHeight(int row, int height);
    // Where the row starts: the sum of the heights above it; count() gives
    // the total.
    qint64 top(int row) const;
    qint64 total() const { return m_total; }
    // The row covering y, or -1 when y is above the first row or below the last.
    int rowAt(qint64 y) const;

private:
    void rebuild();

    std::vector<int> m_heights;
    std::vector<qint64> m_tree; // 1-based partial sums
    qint64 m_total = 0;
    int m_step = 1; // the highest power of two not above count()
};
