#pragma once

#include "records/chat_message.h"

#include <QList>
#include <QObject>
#include <QString>

// The attachments of the message being composed, in the order they were
// added. The pickers and the recording add to them, the strip shows them and
// removes them, a send takes them all. Every change notifies once.
class PendingAttachments : public QObject
{
    Q_OBJECT
public:
    explicit PendingAttachments(QObject *parent = nullptr);

    const QList<MessageAttachment> &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }

    void add(MessageAttachment attachment);
    // The first with this id and name; ids are times in milliseconds, which
    // two quick picks may share.
    void remove(const QString &id, const QString &name);
    void clear();
    // Those of a message that could not be sent, before any added since.
    void putBack(const QList<MessageAttachment> &attachments);

Q_SIGNALS:
    void changed();

private:
    QList<MessageAttachment> m_items;
};
