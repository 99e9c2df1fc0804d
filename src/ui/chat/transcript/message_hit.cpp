#include "ui/chat/transcript/message_delegate.h"

#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate_internal.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>

using namespace message_delegate_internal;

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
            || (b.type == MessageLayoutBlock::Type::Label && b.action.isEmpty())
            || (b.type == MessageLayoutBlock::Type::Box && b.action.isEmpty()))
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
    const QPoint local = mouse->position().toPoint() - option.rect.topLeft();
    int blockIndex = -1;
    const MessageLayoutBlock *block = blockAt(layout, local, &blockIndex);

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
        m_pressedLink.clear();
        m_pressTimer.start();
        const bool hadSelection = hasSelection();
        m_selection = {};
        if (block && block->type == MessageLayoutBlock::Type::Document) {
            const QPointF inDoc = local - block->rect.topLeft();
            const int pos = block->document->documentLayout()->hitTest(inDoc, Qt::FuzzyHit);
            m_selection
                = Selection { message.id, blockIndex, std::max(0, pos), blockIndex, std::max(0, pos) };
            m_dragging = true;
            if (block->linksActive)
                m_pressedLink = block->document->documentLayout()->anchorAt(inDoc);
        }
        if (hadSelection)
            Q_EMIT repaintNeeded(-1);
        return block != nullptr;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        m_dragging = false;
        const bool sameBlock = m_pressedMessageId == message.id && m_pressedBlock == blockIndex && block;
        const qint64 held = m_pressTimer.isValid() ? m_pressTimer.elapsed() : 0;
        m_pressedMessageId.clear();
        if (!sameBlock)
            return false;
        if (block->type == MessageLayoutBlock::Type::Document) {
            if (hasSelection())
                return true;
            if (!m_pressedLink.isEmpty()) {
                const QPointF inDoc = local - block->rect.topLeft();
                if (block->document->documentLayout()->anchorAt(inDoc) == m_pressedLink)
                    Q_EMIT linkActivated(QUrl(m_pressedLink));
                return true;
            }
            if (block->action.isEmpty())
                return true;
        }
        const QString action = block->action;
        if (action.isEmpty())
            return false;
        if (action == ToggleHeaderAction) {
            if (held >= LongPressMs) {
                Q_EMIT actionTriggered(ToolCallDialogAction, message);
            } else {
                m_viewState.setValue(message.id, kToolCallExpanded,
                    !m_viewState.value(message.id, kToolCallExpanded, false).toBool());
                invalidate(message.id);
            }
            return true;
        }
        if (action == TogglePanelAction) {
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
    if (!m_dragging || m_selection.messageId.isEmpty() || !m_view)
        return;
    const int row = m_model->rowOfId(m_selection.messageId);
    if (row < 0)
        return;
    const QRect itemRect = m_view->visualRect(m_model->index(row));
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    if (m_selection.block < 0 || m_selection.block >= layout.blocks.size()
        || !layout.blocks[m_selection.block].document)
        return;
    const QPoint local = viewportPos - itemRect.topLeft();
    // The text under the pointer: above the anchor's text, the nearest one
    // starting above it; below, the last one starting above it (the pieces
    // of a long text stand one under the other).
    int target = m_selection.block;
    for (int i = 0; i < layout.blocks.size(); ++i) {
        const MessageLayoutBlock &b = layout.blocks[i];
        if (b.type != MessageLayoutBlock::Type::Document || !b.document || i == m_selection.block)
            continue;
        if (i > m_selection.block && b.rect.top() <= local.y())
            target = i;
        else if (i < m_selection.block && b.rect.bottom() >= local.y() && target == m_selection.block)
            target = i;
    }
    const MessageLayoutBlock &b = layout.blocks[target];
    const QPointF inDoc = QPointF(local - b.rect.topLeft());
    const int pos = b.document->documentLayout()->hitTest(inDoc, Qt::FuzzyHit);
    if (pos >= 0 && (pos != m_selection.position || target != m_selection.positionBlock)) {
        m_selection.position = pos;
        m_selection.positionBlock = target;
        Q_EMIT repaintNeeded(row);
    }
}

bool MessageDelegate::hasSelection() const
{
    return !m_selection.messageId.isEmpty()
        && (m_selection.anchor != m_selection.position || m_selection.block != m_selection.positionBlock);
}

std::pair<int, int> MessageDelegate::selectedRange(const MessageLayout &layout, int block) const
{
    const int first = std::min(m_selection.block, m_selection.positionBlock);
    const int last = std::max(m_selection.block, m_selection.positionBlock);
    if (block < first || block > last || block >= layout.blocks.size() || !layout.blocks[block].document)
        return { 0, 0 };
    if (first == last)
        return { std::min(m_selection.anchor, m_selection.position),
            std::max(m_selection.anchor, m_selection.position) };
    const int firstPos = m_selection.block == first ? m_selection.anchor : m_selection.position;
    const int lastPos = m_selection.block == last ? m_selection.anchor : m_selection.position;
    const int end = layout.blocks[block].document->characterCount() - 1;
    if (block == first)
        return { std::min(firstPos, end), end };
    if (block == last)
        return { 0, std::min(lastPos, end) };
    return { 0, end };
}

QString MessageDelegate::selectedText() const
{
    if (!hasSelection())
        return {};
    const int row = m_model->rowOfId(m_selection.messageId);
    if (row < 0)
        return {};
    const MessageLayout &layout = layoutFor(row, viewportWidth());
    QStringList parts;
    const int last = std::min<int>(
        std::max(m_selection.block, m_selection.positionBlock), int(layout.blocks.size()) - 1);
    for (int i = std::max(0, std::min(m_selection.block, m_selection.positionBlock)); i <= last; ++i) {
        const auto [from, to] = selectedRange(layout, i);
        if (!layout.blocks[i].document)
            continue;
        QTextCursor cursor(layout.blocks[i].document.get());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        parts.append(cursor.selectedText());
    }
    QString text = parts.join(QChar::ParagraphSeparator);
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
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
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}
