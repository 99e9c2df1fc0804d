#pragma once

#include "records/chat_message.h"

#include <QList>
#include <QString>

// Two publications of a history one after the other.
struct Publications {
    QList<ChatMessage> before;
    QList<ChatMessage> after;
};

// `count` ids in `before`, changed as `change` says: new ids between the old
// ones ("inserted"), every other one gone ("removed"), or both ("swapped").
inline Publications interleavedPublications(const QString &change, int count)
{
    Publications p;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        const ChatMessage m = ChatMessage::text(id, id, ChatRole::assistant);
        p.before.append(m);
        const bool odd = i % 2 == 1;
        if (change == QLatin1String("inserted") || !odd)
            p.after.append(m);
        if (change == QLatin1String("inserted") || (change == QLatin1String("swapped") && odd))
            p.after.append(ChatMessage::text(id + QLatin1String("n"), id, ChatRole::assistant));
    }
    return p;
}
