/*
 * Presents the visible part of a chat history as a flat list whose rows are indexes into that
 * history plus cached neighbour times and a revision number. A new history is filtered, then
 * compared with the current rows by id. If the ids stand in the same order, rows are updated in
 * place; otherwise rows are removed, reordered and inserted with the matching model signals. A
 * last pass recomputes the times each row takes from the rows before it. Replacing a single
 * message skips the filtering unless its row appears or disappears.
 */
#include "ui/chat/transcript/chat_message_model.h"

#include "content/message_text.h"
#include "content/message_visibility.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Equal by value; shared data settles most comparisons without reading text.
bool sameText(const QString &a, const QString &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

// Two absent results are equal, and an absent one never equals a present one. The cheap checks
// (flag, size, shared data) run before the contents are compared.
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

// The id is not compared because callers have already paired the messages by id. A difference in a
// field missing from this list would neither raise the revision nor reach the views.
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
    // During a reorder the rows are split between the two lists, so both count. Moving a row from
    // one to the other leaves the count unchanged and needs no signal.
    return parent.isValid() ? 0 : int(m_rows.size() + m_tail.size());
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = rowAt(index.row());
    const ChatMessage &message = messageOf(row);
    switch (role) {
    case Qt::DisplayRole:
        return message.content;
    case MessageRole:
        return QVariant::fromValue(message);
    case IdRole:
        return message.id;
    case RevisionRole:
        return row.revision;
    case ChatRoleRole:
        return int(message.role);
    case IsUserRole:
        return message.role == ChatRole::user;
    case PreviousMessageTimeRole:
        return row.previous;
    case LastUserMessageTimeRole:
        return row.lastUser;
    case TimestampTextRole:
        // Both times are cached in the row, so painting a timestamp does not search the history.
        return ChatContent::_formatTimestamp(message.timestamp, previousMessageTime(index.row()),
            lastUserMessageTime(index.row()), message.role == ChatRole::user);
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
    // m_tail holds the remaining rows in reverse. With 2 rows in m_rows and 3 in m_tail, row 2 is
    // m_tail[2] and row 4 is m_tail[0].
    return m_tail[m_tail.size() - 1 - (row - m_rows.size())];
}

int ChatMessageModel::rowOfId(const QString &id) const
{
    // Searches from the end, so a recent message is found quickly and a duplicated id yields its
    // last row. A hidden message has no row and gives -1.
    for (int i = rowCount() - 1; i >= 0; --i) {
        if (messageAt(i).id == id)
            return i;
    }
    return -1;
}

std::optional<QDateTime> ChatMessageModel::previousMessageTime(int row) const
{
    // An invalid QDateTime in the row stands for "no such message".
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
    // The rows not yet reached keep naming the previous history's messages
    // while views are told of the change.
    QList<ChatMessage> next = history; // history may be m_history itself
    m_previousHistory = std::exchange(m_history, std::move(next));
    // Rows stamped with this number index the new history; rows with an older stamp still hold an
    // index into the previous one.
    ++m_publication;
    QList<qsizetype> visible;
    visible.reserve(m_history.size());
    for (qsizetype at = 0; at < m_history.size(); ++at) {
        if (ChatContent::_isMessageVisible(m_history.at(at), m_showToolMessages))
            visible.append(at);
    }
    applyVisible(visible);
    // By now every remaining row has been restamped, even those whose content did not change, so
    // none still needs the old list.
    m_previousHistory = {};
}

void ChatMessageModel::updateMessage(qsizetype index, const ChatMessage &message)
{
    // A stale index, or one that now belongs to another message, is ignored.
    if (index < 0 || index >= m_history.size() || m_history.at(index).id != message.id)
        return;
    // The old content is kept because updateRow needs it for comparison after the history already
    // holds the new one.
    const ChatMessage was = std::exchange(m_history[index], message);
    const int row = rowOfId(message.id);
    const bool visible = ChatContent::_isMessageVisible(message, m_showToolMessages);
    if (row >= 0 && visible) {
        // The row count means "no row touched". With 10 rows the refresh then starts at row 9 and
        // ends there; had row 4 been touched, it would start at row 3.
        int firstTouched = int(m_rows.size());
        if (updateRow(row, was, index, firstTouched))
            refreshNeighbourTimes(std::max(0, firstTouched - 1));
        return;
    }
    // Hidden before and after: the stored history has changed, but there is nothing to tell the
    // views.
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

void ChatMessageModel::applyVisible(const QList<qsizetype> &visible)
{
    int firstTouched = int(m_rows.size());
    // A streamed chunk keeps every id in place: compare in one pass, no sets.
    bool sameOrder = visible.size() == m_rows.size();
    for (qsizetype i = 0; sameOrder && i < visible.size(); ++i)
        sameOrder = sameText(messageOf(m_rows[i]).id, m_history.at(visible[i]).id);
    bool changed = false;
    if (sameOrder) {
        // The |= does not short-circuit: updateRow must run for every row, since it also moves the
        // row to the new history.
        for (int pos = 0; pos < visible.size(); ++pos)
            changed |= updateRow(pos, messageOf(m_rows[pos]), visible[pos], firstTouched);
    } else {
        changed = reorder(visible, firstTouched);
    }
    if (!changed) {
        ++m_unchangedPublications;
        return;
    }
    refreshNeighbourTimes(std::max(0, firstTouched - 1));
}

bool ChatMessageModel::updateRow(int pos, const ChatMessage &was, qsizetype at, int &firstTouched)
{
    Row &row = m_rows[pos];
    const ChatMessage &message = m_history.at(at);
    const bool same = sameMessage(was, message);
    QList<int> roles { Qt::DisplayRole, MessageRole, RevisionRole };
    if (!same && was.role != message.role)
        roles << ChatRoleRole << IsUserRole;
    if (!same && (was.timestamp != message.timestamp || was.role != message.role)) {
        roles << TimestampTextRole;
        firstTouched = std::min(firstTouched, pos);
    }
    // Done before the early return, because an unchanged message may have another index in the new
    // history.
    row.at = at;
    row.publication = m_publication;
    if (same)
        return false;
    row.revision = m_nextRevision++;
    const QModelIndex changedAt = index(pos);
    Q_EMIT dataChanged(changedAt, changedAt, roles);
    return true;
}

bool ChatMessageModel::reorder(const QList<qsizetype> &visible, int &firstTouched)
{
    // Old rows matched to places by id, in order: the k-th row of an id takes
    // the k-th place of that id; a row without a place goes, a place without
    // a row is a new message. nextPlace chains the places of one id.
    const int oldCount = int(m_rows.size());
    // Stores place + 1, so the 0 that QHash creates for a new key means "none". For ids A, B, A
    // the backward walk leaves A at 1 and nextPlace[0] at 2: the first old A takes place 0, the
    // second place 2, and a third finds 0 and goes.
    QHash<QString, int> freePlace;
    freePlace.reserve(visible.size());
    std::vector<int> nextPlace(size_t(visible.size()), -1);
    for (int pos = int(visible.size()) - 1; pos >= 0; --pos) {
        int &first = freePlace[m_history.at(visible[pos]).id];
        nextPlace[size_t(pos)] = first == 0 ? -1 : first - 1;
        first = pos + 1; // 0: no place left
    }
    std::vector<int> placeOf(size_t(oldCount), -1);
    std::vector<bool> placeTaken(size_t(visible.size()), false);
    for (int r = 0; r < oldCount; ++r) {
        const auto it = freePlace.find(messageOf(m_rows[r]).id);
        if (it == freePlace.end() || it.value() == 0)
            continue;
        const int pos = it.value() - 1;
        placeOf[size_t(r)] = pos;
        placeTaken[size_t(pos)] = true;
        it.value() = nextPlace[size_t(pos)] + 1;
    }

    bool changed = false;
    // Rows that vanished go first, a run at a time. The rows not yet walked
    // wait in m_tail, so no step shifts the rest.
    takeAllIntoTail();
    std::vector<int> kept; // the places of the rows that stay, in their old order
    kept.reserve(size_t(oldCount));
    for (int r = 0; r < oldCount;) {
        if (placeOf[size_t(r)] >= 0) {
            kept.push_back(placeOf[size_t(r)]);
            // The next row in order is the last in m_tail, so taking it shifts nothing.
            m_rows.append(m_tail.takeLast());
            ++r;
            continue;
        }
        // With placeOf 0, -1, -1, 1 this makes one removal of rows 1 to 2.
        int gone = 1;
        while (r + gone < oldCount && placeOf[size_t(r + gone)] < 0)
            ++gone;
        firstTouched = std::min(firstTouched, int(m_rows.size()));
        dropFromTail(gone);
        changed = true;
        r += gone;
    }

    // Rows that changed order: one layout change, whatever the number of
    // rows that move (a move each would cost a pass over the rows each).
    if (!std::is_sorted(kept.begin(), kept.end())) {
        // Must come before the persistent indexes are read, so that views can store theirs first.
        // As an example, kept 2, 0, 5 gives newRow 1, 0, 2: the first two rows swap and the third
        // stays.
        Q_EMIT layoutAboutToBeChanged();
        std::vector<int> rowAtPlace(size_t(visible.size()), -1);
        for (size_t k = 0; k < kept.size(); ++k)
            rowAtPlace[size_t(kept[k])] = int(k);
        std::vector<int> newRow(kept.size());
        QList<Row> sorted;
        sorted.reserve(m_rows.size());
        for (const int k : rowAtPlace) {
            if (k < 0)
                continue;
            newRow[size_t(k)] = int(sorted.size());
            sorted.append(std::move(m_rows[k]));
        }
        // m_rows keeps its size although its rows have been moved out, so index() still accepts
        // every new row number here.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &at : from)
            to.append(index(newRow[size_t(at.row())]));
        m_rows = std::move(sorted);
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged();
        for (size_t k = 0; k < newRow.size(); ++k) {
            if (newRow[k] != int(k))
                firstTouched = std::min(firstTouched, std::min(newRow[k], int(k)));
        }
        changed = true;
    }

    // New messages go in, side by side as one run (a long history loaded at
    // once is one insertion); the rows that stay take their new content.
    takeAllIntoTail();
    // At the top of each pass m_rows holds exactly pos rows. The kept rows are in place order by
    // now, so the next one in m_tail belongs to the next taken place.
    for (int pos = 0; pos < visible.size(); ++pos) {
        if (placeTaken[size_t(pos)]) {
            m_rows.append(m_tail.takeLast());
            changed |= updateRow(pos, messageOf(m_rows[pos]), visible[pos], firstTouched);
            continue;
        }
        int end = pos + 1;
        while (end < visible.size() && !placeTaken[size_t(end)])
            ++end;
        beginInsertRows({}, pos, end - 1);
        // The two times stay empty here; refreshNeighbourTimes fills them once all rows are in.
        for (int k = pos; k < end; ++k)
            m_rows.append(Row { visible[k], m_publication, m_nextRevision++, {}, {} });
        endInsertRows();
        firstTouched = std::min(firstTouched, pos);
        changed = true;
        // The loop's own increment then steps to end: a run at places 3 to 5 sets pos to 5 and
        // continues at 6.
        pos = end - 1;
    }
    return changed;
}

void ChatMessageModel::takeAllIntoTail()
{
    // Expects m_tail to be empty, as it is whenever reorder has placed or dropped all its rows.
    m_tail.reserve(m_rows.size());
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
        m_tail.append(std::move(*it));
    m_rows.clear();
}

void ChatMessageModel::dropFromTail(int count)
{
    // The rows to drop directly follow those already in m_rows, and they sit at the end of the
    // reversed m_tail, so shrinking it removes exactly them.
    const int first = int(m_rows.size());
    beginRemoveRows({}, first, first + count - 1);
    m_tail.resize(m_tail.size() - count);
    endRemoveRows();
}

void ChatMessageModel::refreshNeighbourTimes(int fromRow)
{
    // Finds the latest user message before the starting row, so the walk need not begin at row 0.
    QDateTime lastUser;
    for (int i = fromRow - 1; i >= 0; --i) {
        if (messageOf(m_rows[i]).role == ChatRole::user) {
            lastUser = messageOf(m_rows[i]).timestamp;
            break;
        }
    }
    for (int i = fromRow; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        const QDateTime previous = i > 0 ? messageOf(m_rows[i - 1]).timestamp : QDateTime();
        const bool isUser = messageOf(row).role == ChatRole::user;
        // A user row has no last user time of its own. For a user message at 10:00, a reply at
        // 10:01 and a user message at 10:05, the reply gets 10:00 for both times, and the last row
        // gets 10:01 as previous and no user time.
        const QDateTime user = isUser ? QDateTime() : lastUser;
        if (row.previous != previous || row.lastUser != user) {
            row.previous = previous;
            row.lastUser = user;
            row.revision = m_nextRevision++; // the timestamp line shows them
            const QModelIndex at = index(i);
            Q_EMIT dataChanged(
                at, at, { PreviousMessageTimeRole, LastUserMessageTimeRole, TimestampTextRole });
        }
        // Set only after the row's own times are settled, so it counts for the rows below.
        if (isUser)
            lastUser = messageOf(row).timestamp;
    }
}
