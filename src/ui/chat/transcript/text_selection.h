#pragma once

#include "ui/chat/transcript/message_layout.h"

#include <QPoint>
#include <QString>

#include <utility>

// The text selected in one bubble: from an anchor in one of its texts to a
// position in the same or another (the pieces of a long text). Positions
// are found in the bubble's layout, given from its top left.
class TextSelection
{
public:
    // A press starts a selection on a text block and drops any other; true
    // when a selection was shown before.
    bool press(const QString &messageId, const MessageLayout &layout, int block, const QPoint &local);
    void release() { m_dragging = false; }
    // Moves the end to the text under local; true when the selection changed.
    bool dragTo(const MessageLayout &layout, const QPoint &local);

    bool isDragging() const { return m_dragging; }
    bool hasSelection() const;
    // The bubble the selection is in; empty when none.
    const QString &messageId() const { return m_messageId; }
    // The selected range of one text block of the bubble; empty when none.
    std::pair<int, int> range(const MessageLayout &layout, int block) const;
    // The selected text as a user pastes it (copiedText), pieces joined by
    // line breaks.
    QString text(const MessageLayout &layout) const;
    // Whether a piece of text not made yet lies within the selection: its
    // text is then left out of text() until it is made.
    bool spansUnmade(const MessageLayout &layout) const;

private:
    QString m_messageId;
    int m_block = -1;
    int m_anchor = 0;
    int m_positionBlock = -1;
    int m_position = 0;
    bool m_dragging = false;
};
