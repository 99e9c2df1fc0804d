#pragma once

#include "records/chat_message.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>

#include <optional>

// The shown part of the engine's history as a list model. The engine
// publishes the whole history on every change of its shape; setHistory()
// turns each publication into the smallest change by message id: inserted
// rows for new messages, dataChanged() for a changed one, removed rows for
// vanished ids, one layout change (persistent indexes follow their rows) when
// ids change order. It never resets for one message.
// A streamed answer grows one row, which updateMessage() takes over alone.
//
// Comparing is cheap: unchanged messages share their text with the previous
// publication, so a pointer comparison settles most of them. A row names its
// message by its place in the published history instead of holding a copy,
// so a long history costs its rows little. Each row keeps a revision that
// grows whenever the message or its timestamp line changes; caches key on it.
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        MessageRole = Qt::UserRole + 1, // the ChatMessage (QVariant)
        IdRole, // QString
        RevisionRole, // quint64, grows on every change of the message or its times
        ChatRoleRole, // int (ChatRole)
        IsUserRole, // bool
        PreviousMessageTimeRole, // QDateTime of the row above; invalid for the first row
        LastUserMessageTimeRole, // QDateTime of the nearest user row above; invalid for user rows
        TimestampTextRole, // the bubble's timestamp line
    };
    Q_ENUM(Roles)

    explicit ChatMessageModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The whole history as published; filtered by _isMessageVisible.
    void setHistory(const QList<ChatMessage> &history);
    // One message of the history changed in place (the streamed answer):
    // index is its place in the history as last published. Ignored when the
    // history there holds another message.
    void updateMessage(qsizetype index, const ChatMessage &message);
    void setShowToolMessages(bool show);
    bool showToolMessages() const { return m_showToolMessages; }

    const ChatMessage &messageAt(int row) const { return messageOf(rowAt(row)); }
    quint64 revisionAt(int row) const { return rowAt(row).revision; }
    int rowOfId(const QString &id) const;
    std::optional<QDateTime> previousMessageTime(int row) const;
    std::optional<QDateTime> lastUserMessageTime(int row) const;

    // Publications since construction that changed nothing (for checks).
    int unchangedPublications() const { return m_unchangedPublications; }

private:
    struct Row {
        // The message's place in the history of the publication named.
        qsizetype at = 0;
        quint64 publication = 0;
        quint64 revision = 0;
        QDateTime previous;
        QDateTime lastUser;
    };
    // A row's message: in the history being published, or, while a
    // publication is applied, in the one before it for a row not yet reached.
    const ChatMessage &messageOf(const Row &row) const
    {
        return row.publication == m_publication ? m_history.at(row.at) : m_previousHistory.at(row.at);
    }
    // The visible messages, by their place in m_history.
    void applyVisible(const QList<qsizetype> &visible);
    // Names the history's message at in its row, and tells views if it
    // differs from was, the message the row showed; lowers firstTouched when
    // its time or role changed. True when it changed.
    bool updateRow(int pos, const ChatMessage &was, qsizetype at, int &firstTouched);
    // Removes rows, reorders them and inserts rows until they follow
    // visible, each in one walk over the rows: removals and insertions go a
    // run at a time while the rows not yet placed wait in m_tail, so no step
    // shifts the rest; rows that changed order are one layout change.
    bool reorder(const QList<qsizetype> &visible, int &firstTouched);
    // Moves every row into m_tail (last one first) for a walk.
    void takeAllIntoTail();
    // Takes rows from the front of m_tail, telling views they go.
    void dropFromTail(int count);
    const Row &rowAt(int row) const;
    // Recomputes the two neighbour times; signals rows whose times changed.
    void refreshNeighbourTimes(int fromRow);

    QList<Row> m_rows;
    // While reorder() runs: the old rows not yet placed, last one first. The
    // rows the views see are m_rows followed by m_tail read backwards.
    QList<Row> m_tail;
    QList<ChatMessage> m_history;
    // The history before the one being applied, kept until every row names
    // the new one.
    QList<ChatMessage> m_previousHistory;
    quint64 m_publication = 1;
    bool m_showToolMessages = true;
    quint64 m_nextRevision = 1;
    int m_unchangedPublications = 0;
};
