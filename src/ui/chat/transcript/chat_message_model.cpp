#include "ui/chat/transcript/chat_message_model.h"

#include "content/message_text.h"
#include "content/message_visibility.h"

#include <QHash>
#include <QSet>

namespace {

// Equal by value; shared data settles most comparisons without reading text.
bool sameText(const QString &a, const QString &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

bool sameResult(const std::optional<MCPToolResult> &a, const std::optional<MCPToolResult> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->isError != b->isError || a->content.size() != b->content.size())
        return false;
    if (a->content.constData() == b->content.constData())
        return true;
    return a->content == b->content;
}

bool sameMessage(const ChatMessage &a, const ChatMessage &b)
{
    return a.type == b.type && a.role == b.role && a.timestamp == b.timestamp
        && sameText(a.content, b.content) && a.actionType == b.actionType && a.skillName == b.skillName
        && sameResult(a.toolResult, b.toolResult) && a.attachments == b.attachments;
}

} // namespace

ChatMessageModel::ChatMessageModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size() + m_tail.size());
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.message.content;
    case MessageRole:
        return QVariant::fromValue(row.message);
    case IdRole:
        return row.message.id;
    case RevisionRole:
        return row.revision;
    case ChatRoleRole:
        return int(row.message.role);
    case IsUserRole:
        return row.message.role == ChatRole::user;
    case PreviousMessageTimeRole:
        return row.previous;
    case LastUserMessageTimeRole:
        return row.lastUser;
    case TimestampTextRole:
        return ChatContent::_formatTimestamp(row.message.timestamp, previousMessageTime(index.row()),
            lastUserMessageTime(index.row()), row.message.role == ChatRole::user);
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(MessageRole, "message");
    names.insert(IdRole, "messageId");
    names.insert(RevisionRole, "revision");
    names.insert(ChatRoleRole, "chatRole");
    names.insert(IsUserRole, "isUser");
    names.insert(PreviousMessageTimeRole, "previousMessageTime");
    names.insert(LastUserMessageTimeRole, "lastUserMessageTime");
    names.insert(TimestampTextRole, "timestampText");
    return names;
}

const ChatMessageModel::Row &ChatMessageModel::rowAt(int row) const
{
    if (row < m_rows.size())
        return m_rows[row];
    return m_tail[m_tail.size() - 1 - (row - m_rows.size())];
}

int ChatMessageModel::rowOfId(const QString &id) const
{
    for (int i = rowCount() - 1; i >= 0; --i) {
        if (rowAt(i).message.id == id)
            return i;
    }
    return -1;
}

std::optional<QDateTime> ChatMessageModel::previousMessageTime(int row) const
{
    const QDateTime &t = rowAt(row).previous;
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

std::optional<QDateTime> ChatMessageModel::lastUserMessageTime(int row) const
{
    const QDateTime &t = rowAt(row).lastUser;
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

void ChatMessageModel::setHistory(const QList<ChatMessage> &history)
{
    m_history = history;
    // Pointers, not copies: a long history is published whole.
    QList<const ChatMessage *> visible;
    visible.reserve(m_history.size());
    for (const ChatMessage &message : std::as_const(m_history)) {
        if (ChatContent::_isMessageVisible(message, m_showToolMessages))
            visible.append(&message);
    }
    applyVisible(visible);
}

void ChatMessageModel::updateMessage(qsizetype index, const ChatMessage &message)
{
    if (index < 0 || index >= m_history.size() || m_history.at(index).id != message.id)
        return;
    m_history[index] = message;
    const int row = rowOfId(message.id);
    const bool visible = ChatContent::_isMessageVisible(message, m_showToolMessages);
    if (row >= 0 && visible) {
        int firstTouched = int(m_rows.size());
        if (updateRow(row, m_history.at(index), firstTouched))
            refreshNeighbourTimes(std::max(0, firstTouched - 1));
        return;
    }
    if (row < 0 && !visible)
        return;
    // The row appears or goes: the general path places it.
    setHistory(QList<ChatMessage>(m_history));
}

void ChatMessageModel::setShowToolMessages(bool show)
{
    if (show == m_showToolMessages)
        return;
    m_showToolMessages = show;
    setHistory(m_history);
}

void ChatMessageModel::applyVisible(const QList<const ChatMessage *> &visible)
{
    int firstTouched = int(m_rows.size());
    // A streamed chunk keeps every id in place: compare in one pass, no sets.
    bool sameOrder = visible.size() == m_rows.size();
    for (qsizetype i = 0; sameOrder && i < visible.size(); ++i)
        sameOrder = sameText(m_rows[i].message.id, visible[i]->id);
    bool changed = false;
    if (sameOrder) {
        for (int pos = 0; pos < visible.size(); ++pos)
            changed |= updateRow(pos, *visible[pos], firstTouched);
    } else {
        changed = reorder(visible, firstTouched);
    }
    if (!changed) {
        ++m_unchangedPublications;
        return;
    }
    refreshNeighbourTimes(std::max(0, firstTouched - 1));
}

bool ChatMessageModel::updateRow(int pos, const ChatMessage &message, int &firstTouched)
{
    Row &row = m_rows[pos];
    if (sameMessage(row.message, message))
        return false;
    QList<int> roles { Qt::DisplayRole, MessageRole, RevisionRole };
    if (row.message.role != message.role)
        roles << ChatRoleRole << IsUserRole;
    if (row.message.timestamp != message.timestamp || row.message.role != message.role) {
        roles << TimestampTextRole;
        firstTouched = std::min(firstTouched, pos);
    }
    row.message = message;
    row.revision = m_nextRevision++;
    const QModelIndex at = index(pos);
    Q_EMIT dataChanged(at, at, roles);
    return true;
}

bool ChatMessageModel::reorder(const QList<const ChatMessage *> &visible, int &firstTouched)
{
    // Where each id is wanted (its first place) and how many rows of each id
    // still wait in the tail.
    QHash<QString, int> wantedAt;
    wantedAt.reserve(visible.size());
    for (int pos = 0; pos < visible.size(); ++pos)
        wantedAt.insert(visible[pos]->id, pos);
    QHash<QString, int> waiting;
    waiting.reserve(m_rows.size());
    m_tail.reserve(m_rows.size());
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) {
        ++waiting[it->message.id];
        m_tail.append(std::move(*it));
    }
    m_rows.clear();
    const auto leaveTail = [&](const QString &id) {
        if (--waiting[id] == 0)
            waiting.remove(id);
    };
    const auto unwanted = [&](const Row &row, int pos) {
        const auto it = wantedAt.constFind(row.message.id);
        return it == wantedAt.constEnd() || it.value() < pos; // gone, or a duplicate
    };

    bool changed = false;
    for (int pos = 0; pos < visible.size(); ++pos) {
        // Rows that vanished, in one run each.
        int gone = 0;
        while (gone < m_tail.size() && unwanted(m_tail[m_tail.size() - 1 - gone], pos))
            ++gone;
        if (gone > 0) {
            for (int k = 0; k < gone; ++k)
                leaveTail(m_tail[m_tail.size() - 1 - k].message.id);
            dropFromTail(gone);
            changed = true;
            firstTouched = std::min(firstTouched, pos);
        }

        const ChatMessage &message = *visible[pos];
        if (!m_tail.isEmpty() && m_tail.constLast().message.id == message.id) {
            leaveTail(message.id);
            m_rows.append(m_tail.takeLast());
            changed |= updateRow(pos, message, firstTouched);
            continue;
        }
        if (waiting.contains(message.id)) {
            // Further down: moved up (rare, so the search may walk the tail).
            qsizetype at = m_tail.size() - 1;
            while (m_tail[at].message.id != message.id)
                --at;
            const int from = int(m_rows.size() + (m_tail.size() - 1 - at));
            beginMoveRows({}, from, from, {}, pos);
            leaveTail(message.id);
            m_rows.append(m_tail.takeAt(at));
            endMoveRows();
            updateRow(pos, message, firstTouched);
        } else {
            // New ids side by side go in as one run: a long history loaded
            // at once is one insertion, not one per message.
            int end = pos + 1;
            while (end < visible.size() && !waiting.contains(visible[end]->id))
                ++end;
            beginInsertRows({}, pos, end - 1);
            for (int k = pos; k < end; ++k)
                m_rows.append(Row { *visible[k], m_nextRevision++, {}, {} });
            endInsertRows();
            pos = end - 1;
        }
        changed = true;
        firstTouched = std::min(firstTouched, pos);
    }
    // Anything left in the tail is gone (vanished ids at the end, duplicates).
    if (!m_tail.isEmpty()) {
        dropFromTail(int(m_tail.size()));
        changed = true;
        firstTouched = std::min(firstTouched, int(m_rows.size()));
    }
    return changed;
}

void ChatMessageModel::dropFromTail(int count)
{
    const int first = int(m_rows.size());
    beginRemoveRows({}, first, first + count - 1);
    m_tail.resize(m_tail.size() - count);
    endRemoveRows();
}

void ChatMessageModel::refreshNeighbourTimes(int fromRow)
{
    QDateTime lastUser;
    for (int i = fromRow - 1; i >= 0; --i) {
        if (m_rows[i].message.role == ChatRole::user) {
            lastUser = m_rows[i].message.timestamp;
            break;
        }
    }
    for (int i = fromRow; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        const QDateTime previous = i > 0 ? m_rows[i - 1].message.timestamp : QDateTime();
        const bool isUser = row.message.role == ChatRole::user;
        const QDateTime user = isUser ? QDateTime() : lastUser;
        if (row.previous != previous || row.lastUser != user) {
            row.previous = previous;
            row.lastUser = user;
            row.revision = m_nextRevision++; // the timestamp line shows them
            const QModelIndex at = index(i);
            Q_EMIT dataChanged(
                at, at, { PreviousMessageTimeRole, LastUserMessageTimeRole, TimestampTextRole });
        }
        if (isUser)
            lastUser = row.message.timestamp;
    }
}
