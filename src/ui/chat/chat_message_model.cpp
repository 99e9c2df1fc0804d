/*
 * Keeps the full message history and, beside it, the rows that are visible now, and turns each
 * newly published history into the smallest row changes it can. setHistory filters, applyVisible
 * picks between an in-place comparison and reorder, and updateRow replaces a row only when its
 * message differs. refreshNeighbourTimes then runs last, because a row's timestamp line depends on
 * the rows before it. updateMessage is the short way for one message and falls back to setHistory
 * when a row has to appear or go.
 */
#include "ui/chat/chat_message_model.h"

#include "content/message_text.h"
#include "content/message_visibility.h"

#include <QHash>
#include <QSet>

namespace {

// Equal by value; shared data settles most comparisons without reading text.
bool sameText(const QString &a, const QString &b)
{
    // Copies of a QString share one buffer, so the same address and length settle it; otherwise
    // the text is compared.
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

// Two missing results are equal, a missing and a present one are not. The cheap checks come first,
// so long content is compared only when flag and length agree and the data is not shared.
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

// The id is left out because callers have already matched it. A ChatMessage field that is not
// compared here does not refresh its row when it alone changes.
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
    // A flat list: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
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

// Searches from the end, so recent messages are found quickly and, with duplicate ids, the last
// row wins. Returns -1 when the id has no row, which includes messages that are filtered out.
int ChatMessageModel::rowOfId(const QString &id) const
{
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (m_rows[i].message.id == id)
            return i;
    }
    return -1;
}

// An invalid time stands for "none", as in the first row. The row number is not checked, so
// callers pass one that exists.
std::optional<QDateTime> ChatMessageModel::previousMessageTime(int row) const
{
    const QDateTime &t = m_rows[row].previous;
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

std::optional<QDateTime> ChatMessageModel::lastUserMessageTime(int row) const
{
    const QDateTime &t = m_rows[row].lastUser;
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

void ChatMessageModel::setHistory(const QList<ChatMessage> &history)
{
    // The unfiltered list is kept so that setShowToolMessages can filter it again. The pointers
    // collected below point into it and hold only while it stays unchanged.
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

// The index counts the full history, not the rows: with one hidden message at index 1, history
// index 2 is row 1. An index that is out of range or now holds another id is ignored.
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
    // Hidden before and after: the stored history is up to date and no row is concerned.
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
        // The |= is deliberate: it calls updateRow for every row, where a short-circuiting ||
        // would stop at the first change.
        for (int pos = 0; pos < visible.size(); ++pos)
            changed |= updateRow(pos, *visible[pos], firstTouched);
    } else {
        changed = reorder(visible, firstTouched);
    }
    if (!changed) {
        ++m_unchangedPublications;
        return;
    }
    // firstTouched still equals the row count when no time, role or position changed, so a
    // streamed text change rechecks just the last row: with 10 rows it starts at 9. A new
    // timestamp in row 4 starts at 3 and runs to the end.
    refreshNeighbourTimes(std::max(0, firstTouched - 1));
}

bool ChatMessageModel::updateRow(int pos, const ChatMessage &message, int &firstTouched)
{
    Row &row = m_rows[pos];
    if (sameMessage(row.message, message))
        return false;
    // Later rows show times taken from this one, so a new timestamp or role reaches beyond the
    // row; new text does not.
    if (row.message.timestamp != message.timestamp || row.message.role != message.role)
        firstTouched = std::min(firstTouched, pos);
    row.message = message;
    // One counter serves all rows, so a changed row gets a number not handed out before.
    row.revision = m_nextRevision++;
    const QModelIndex at = index(pos);
    Q_EMIT dataChanged(at, at);
    return true;
}

// Brings the rows to the wanted order in three steps: remove, walk, trim. Rows A B C D with A D E
// wanted: B and C go as one run, A and D are then in place, and E is inserted at 2. Each change of
// m_rows sits between its begin and end call, as attached views require.
bool ChatMessageModel::reorder(const QList<const ChatMessage *> &visible, int &firstTouched)
{
    bool changed = false;
    // Vanished ids first, in contiguous runs from the end.
    QSet<QString> wanted;
    wanted.reserve(visible.size());
    for (const ChatMessage *m : visible)
        wanted.insert(m->id);
    // Going from the end keeps the indexes still to be visited valid after a removal.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (wanted.contains(m_rows[i].message.id)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !wanted.contains(m_rows[first - 1].message.id))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        changed = true;
        firstTouched = std::min(firstTouched, first);
        i = first - 1;
    }

    // Walk the wanted order: keep, update, move or insert.
    for (int pos = 0; pos < visible.size(); ++pos) {
        const ChatMessage &message = *visible[pos];
        if (pos < m_rows.size() && m_rows[pos].message.id == message.id) {
            changed |= updateRow(pos, message, firstTouched);
            continue;
        }
        int found = -1;
        // Rows before pos are already final, so the search starts behind it. Rows A B C with C A B
        // wanted take a single move, C from 2 to 0; A and B then match.
        for (int j = pos + 1; j < m_rows.size(); ++j) {
            if (m_rows[j].message.id == message.id) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, pos);
            m_rows.move(found, pos);
            endMoveRows();
            updateRow(pos, message, firstTouched);
        } else {
            // New ids side by side go in as one run: a long history loaded
            // at once is one insertion, not one per message.
            QSet<QString> present;
            for (const Row &row : std::as_const(m_rows))
                present.insert(row.message.id);
            // The run ends at the first id that already has a row, since that one has to be moved
            // or kept instead.
            int end = pos + 1;
            while (end < visible.size() && !present.contains(visible[end]->id))
                ++end;
            beginInsertRows({}, pos, end - 1);
            // The two times start out empty; refreshNeighbourTimes fills them in afterwards.
            for (int k = pos; k < end; ++k)
                m_rows.insert(k, Row { *visible[k], m_nextRevision++, {}, {} });
            endInsertRows();
            pos = end - 1;
        }
        changed = true;
        firstTouched = std::min(firstTouched, pos);
    }
    // Anything left past the wanted list is gone (duplicate ids).
    if (m_rows.size() > visible.size()) {
        beginRemoveRows({}, int(visible.size()), int(m_rows.size()) - 1);
        m_rows.resize(visible.size());
        endRemoveRows();
        changed = true;
    }
    return changed;
}

void ChatMessageModel::refreshNeighbourTimes(int fromRow)
{
    QDateTime lastUser;
    // Finds the user message that still counts at fromRow, since the loop below sees only later
    // rows.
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
        // A user row carries no last-user time of its own. For user 10:00, assistant 10:01,
        // assistant 10:03, the third row gets previous 10:01 and last user 10:00.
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
