/*
 * Tracks a selection as two ends, each a block index and a character position in that block's
 * document. press() sets both ends to one place, dragTo() moves the second, and range() turns them
 * into an ordered range per block for painting and copying. Since indexes are stored and not
 * pointers, the selection outlives a new layout as long as the blocks keep their order.
 */
#include "ui/chat/transcript/text_selection.h"

#include "richtext/markdown_document.h"

#include <QAbstractTextDocumentLayout>
#include <QStringList>
#include <QTextDocument>

#include <algorithm>

bool TextSelection::press(
    const QString &messageId, const MessageLayout &layout, int block, const QPoint &local)
{
    const bool hadSelection = hasSelection();
    // Both values are read before the reset below wipes them. A press beside the text clears the
    // selection but leaves the dragging flag as it was.
    const bool dragging = m_dragging;
    *this = {};
    m_dragging = dragging;
    if (block >= 0 && block < layout.blocks.size()) {
        const MessageLayoutBlock &b = layout.blocks[block];
        if (b.type == MessageLayoutBlock::Type::Document && b.document) {
            const QPointF inDoc = local - b.rect.topLeft();
            // hitTest() gives -1 when it finds no position; the selection then starts at 0.
            const int pos = std::max(0, b.document->documentLayout()->hitTest(inDoc, Qt::FuzzyHit));
            m_messageId = messageId;
            m_block = m_positionBlock = block;
            m_anchor = m_position = pos;
            m_dragging = true;
        }
    }
    return hadSelection;
}

bool TextSelection::dragTo(const MessageLayout &layout, const QPoint &local)
{
    if (!m_dragging || m_messageId.isEmpty())
        return false;
    if (m_block < 0 || m_block >= layout.blocks.size() || !layout.blocks[m_block].document)
        return false;
    // The text under the pointer: above the anchor's text, the nearest one
    // starting above it; below, the last one starting above it (the pieces
    // of a long text stand one under the other).
    int target = m_block;
    for (int i = 0; i < layout.blocks.size(); ++i) {
        const MessageLayoutBlock &b = layout.blocks[i];
        if (b.type != MessageLayoutBlock::Type::Document || !b.document || i == m_block)
            continue;
        // Going down the last match wins, going up the first one does, as target then no longer
        // equals m_block.
        if (i > m_block && b.rect.top() <= local.y())
            target = i;
        else if (i < m_block && b.rect.bottom() >= local.y() && target == m_block)
            target = i;
    }
    const MessageLayoutBlock &b = layout.blocks[target];
    const QPointF inDoc = QPointF(local - b.rect.topLeft());
    const int pos = b.document->documentLayout()->hitTest(inDoc, Qt::FuzzyHit);
    // No change is reported while the pointer stays on the same character, which spares the caller
    // a repaint.
    if (pos < 0 || (pos == m_position && target == m_positionBlock))
        return false;
    m_position = pos;
    m_positionBlock = target;
    return true;
}

bool TextSelection::hasSelection() const
{
    return !m_messageId.isEmpty() && (m_anchor != m_position || m_block != m_positionBlock);
}

std::pair<int, int> TextSelection::range(const MessageLayout &layout, int block) const
{
    const int first = std::min(m_block, m_positionBlock);
    const int last = std::max(m_block, m_positionBlock);
    if (block < first || block > last || block >= layout.blocks.size() || !layout.blocks[block].document)
        return { 0, 0 };
    if (first == last)
        return { std::min(m_anchor, m_position), std::max(m_anchor, m_position) };
    // The ends may be in reverse order. Dragged from position 3 in block 5 up to position 40 in
    // block 2, block 2 gives 40 to its end, blocks 3 and 4 are whole, and block 5 gives 0 to 3.
    const int firstPos = m_block == first ? m_anchor : m_position;
    const int lastPos = m_block == last ? m_anchor : m_position;
    // characterCount() includes the closing paragraph separator, so the last valid cursor position
    // is one less.
    const int end = layout.blocks[block].document->characterCount() - 1;
    if (block == first)
        return { std::min(firstPos, end), end };
    if (block == last)
        return { 0, std::min(lastPos, end) };
    return { 0, end };
}

bool TextSelection::spansUnmade(const MessageLayout &layout) const
{
    if (!hasSelection())
        return false;
    // A newer layout may have fewer blocks than the one the selection was made in.
    const int last = std::min<int>(std::max(m_block, m_positionBlock), int(layout.blocks.size()) - 1);
    for (int i = std::max(0, std::min(m_block, m_positionBlock)); i <= last; ++i) {
        if (layout.blocks[i].type == MessageLayoutBlock::Type::Pending)
            return true;
    }
    return false;
}

QString TextSelection::text(const MessageLayout &layout) const
{
    if (!hasSelection())
        return {};
    QString text;
    bool any = false;
    const int last = std::min<int>(std::max(m_block, m_positionBlock), int(layout.blocks.size()) - 1);
    for (int i = std::max(0, std::min(m_block, m_positionBlock)); i <= last; ++i) {
        const auto [from, to] = range(layout, i);
        // Blocks without a document add neither text nor a separator.
        if (!layout.blocks[i].document)
            continue;
        // A piece that goes on with its paragraph follows it directly.
        if (any)
            text += layout.blocks[i].continuesText.value_or(QStringLiteral("\n"));
        text += copiedText(layout.blocks[i].document.get(), from, to);
        any = true;
    }
    return text;
}
