/*
 * Turns mouse and tooltip events on a chat row into card input, link opening, text selection and
 * block actions. A position is made relative to the item, blockAt finds the block under it, and
 * the block's type and action decide what follows. A left press outside a card stores the message
 * id, block index, link and start time, and the matching release reads them to tell whether it was
 * a click. dragTo extends the selection that the press began, and selectedText later reads it
 * back. Rows are found again from the message id, so a selection does not depend on a stored row
 * number.
 */
#include "ui/chat/transcript/message_delegate.h"

#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate_internal.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolTip>

using namespace message_delegate_internal;

// Blocks with nothing to click are skipped rather than ending the search, so a plain label lying
// over a document lets the hit through to the document. Documents count even without an action,
// because their text can be selected. On a miss indexOut is left untouched, which is why callers
// set it to -1 first. The result points into the given layout and must not outlive it.
const MessageLayoutBlock *MessageDelegate::blockAt(
    const MessageLayout &layout, const QPoint &pos, int *indexOut) const
{
    // Topmost first: later blocks are drawn over earlier ones.
    for (int i = int(layout.blocks.size()) - 1; i >= 0; --i) {
        const MessageLayoutBlock &b = layout.blocks[i];
        if (!b.rect.contains(pos))
            continue;
        if (b.type == MessageLayoutBlock::Type::Bubble || b.type == MessageLayoutBlock::Type::Avatar
            || b.type == MessageLayoutBlock::Type::Pending
            || (b.type == MessageLayoutBlock::Type::Label && b.action == BubbleAction::none)
            || (b.type == MessageLayoutBlock::Type::Box && b.action == BubbleAction::none))
            continue;
        if (indexOut)
            *indexOut = i;
        return &b;
    }
    return nullptr;
}

bool MessageDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    Q_UNUSED(model)
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove
        && type != QEvent::MouseButtonDblClick)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const int row = index.row();
    const ChatMessage message = m_model->messageAt(row);
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    // The event carries viewport coordinates while block rects start at the item's corner: with
    // the item at (0, 300), a pointer at (40, 320) becomes (40, 20).
    const QPoint local = mouse->position().toPoint() - option.rect.topLeft();
    int blockIndex = -1;
    const MessageLayoutBlock *block = blockAt(layout, local, &blockIndex);

    // Cards get press, move, release and double click before any of the handling below. Their rect
    // is moved back to viewport coordinates to match the position inside the event.
    if (block && block->type == MessageLayoutBlock::Type::Card) {
        if (MessageCardProvider *p = m_cards.provider(block->card.kind)) {
            QRect rect = block->rect.translated(option.rect.topLeft());
            return p->mouseEvent(mouse, rect, block->card, cardContext(message));
        }
        return false;
    }

    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        m_pressedMessageId = message.id;
        m_pressedBlock = blockIndex;
        // Cleared on each press so that a link from an earlier press cannot be opened by this one.
        m_pressedLink.clear();
        m_pressTimer.start();
        const bool hadSelection = m_selection.press(message.id, layout, block ? blockIndex : -1, local);
        if (block && block->type == MessageLayoutBlock::Type::Document && block->linksActive)
            m_pressedLink = block->document->documentLayout()->anchorAt(local - block->rect.topLeft());
        if (hadSelection)
            Q_EMIT repaintNeeded(-1);
        return block != nullptr;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        m_selection.release();
        // The test for a block is needed because a press and release on empty space both give
        // index -1 and would compare equal.
        const bool sameBlock = m_pressedMessageId == message.id && m_pressedBlock == blockIndex && block;
        const qint64 held = m_pressTimer.isValid() ? m_pressTimer.elapsed() : 0;
        // Forgotten after one release. A double click brings no second press here, so its second
        // release finds no match for a message with an id and does not repeat the action.
        m_pressedMessageId.clear();
        if (!sameBlock)
            return false;
        // In a document a selection wins over a link, and a link over the block's action. The link
        // opens only if press and release hit the same address; sliding off it still uses up the
        // release.
        if (block->type == MessageLayoutBlock::Type::Document) {
            if (m_selection.hasSelection())
                return true;
            if (!m_pressedLink.isEmpty()) {
                const QPointF inDoc = local - block->rect.topLeft();
                if (block->document->documentLayout()->anchorAt(inDoc) == m_pressedLink)
                    Q_EMIT linkActivated(QUrl(m_pressedLink));
                return true;
            }
            if (block->action == BubbleAction::none)
                return true;
        }
        const BubbleAction action = block->action;
        if (action == BubbleAction::none)
            return false;
        if (action == BubbleAction::toggleHeader) {
            // A hold of exactly LongPressMs already counts as long and opens the dialog, leaving
            // the header as it was.
            if (held >= LongPressMs) {
                Q_EMIT actionTriggered(BubbleAction::toolCallDialog, message);
            } else {
                // An unset state reads as false, so the first click stores true.
                m_viewState.setValue(message.id, kToolCallExpanded,
                    !m_viewState.value(message.id, kToolCallExpanded, false).toBool());
                invalidate(message.id);
            }
            return true;
        }
        if (action == BubbleAction::togglePanel) {
            m_viewState.setValue(message.id, kToolPanelExpanded,
                !m_viewState.value(message.id, kToolPanelExpanded, false).toBool());
            invalidate(message.id);
            return true;
        }
        Q_EMIT actionTriggered(action, message);
        return true;
    }
    return false;
}

void MessageDelegate::dragTo(const QPoint &viewportPos)
{
    if (!m_selection.isDragging() || m_selection.messageId().isEmpty() || !m_view)
        return;
    const int row = m_model->rowOfId(m_selection.messageId());
    if (row < 0)
        return;
    // The pointer may be outside the item during a drag: with the item's top at 500, a pointer at
    // y 480 is passed on as -20.
    const QRect itemRect = m_view->visualRect(m_model->index(row));
    if (m_selection.dragTo(layoutFor(row, viewportWidth()), viewportPos - itemRect.topLeft()))
        Q_EMIT repaintNeeded(row);
}

bool MessageDelegate::hasSelection() const { return m_selection.hasSelection(); }

QString MessageDelegate::selectedText() const
{
    if (!m_selection.hasSelection())
        return {};
    const int row = m_model->rowOfId(m_selection.messageId());
    if (row < 0)
        return {};
    // Read once so that the check for unmade pieces and the text itself use layouts of the same
    // width.
    const int width = viewportWidth();
    // A drag over a long answer can pass pieces the view has not made yet
    // (they are made in slices): they are made now, so the text copied is
    // all the text between the two ends.
    if (m_selection.spansUnmade(layoutFor(row, width)))
        return m_selection.text(m_layouts->layoutWhole(row, width));
    return m_selection.text(layoutFor(row, width));
}

bool MessageDelegate::helpEvent(
    QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const int row = index.row();
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    const QPoint local = event->pos() - option.rect.topLeft();
    int blockIndex = -1;
    const MessageLayoutBlock *block = blockAt(layout, local, &blockIndex);
    QString tip;
    if (block) {
        // Over a document with active links the tip is the address under the pointer, and the
        // block's own toolTip is not used.
        if (block->type == MessageLayoutBlock::Type::Document && block->linksActive)
            tip = block->document->documentLayout()->anchorAt(local - block->rect.topLeft());
        else if (block->type == MessageLayoutBlock::Type::Card) {
            if (MessageCardProvider *p = m_cards.provider(block->card.kind))
                tip = p->toolTip(event->pos(), block->rect.translated(option.rect.topLeft()), block->card,
                    cardContext(m_model->messageAt(row)));
        } else {
            tip = block->toolTip;
        }
    }
    // No block, no link under the pointer or a card without a provider all end here, and a tip
    // still showing from another spot is taken down.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}
