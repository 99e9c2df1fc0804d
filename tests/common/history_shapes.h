#pragma once

#include "records/chat_message.h"

#include <QList>
#include <QString>

#include <algorithm>

// Two publications of a history one after the other.
struct Publications {
    QList<ChatMessage> before;
    QList<ChatMessage> after;
};

// `count` ids in `before`, changed as `change` says: new ids between the old
// ones ("inserted"), every other one gone ("removed"), both ("swapped"), or
// none ("kept"); with " reversed" after it, `after` is in reverse order
// (every row moves).
inline Publications interleavedPublications(const QString &change, int count)
{
    const bool reversed = change.endsWith(QLatin1String(" reversed"));
    const QString kind = reversed ? change.chopped(9) : change;
    Publications p;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        const ChatMessage m = ChatMessage::text(id, id, ChatRole::assistant);
        p.before.append(m);
        const bool odd = i % 2 == 1;
        const bool goes = odd && (kind == QLatin1String("removed") || kind == QLatin1String("swapped"));
        if (!goes)
            p.after.append(m);
        if (kind == QLatin1String("inserted") || (kind == QLatin1String("swapped") && odd))
            p.after.append(ChatMessage::text(id + QLatin1String("n"), id, ChatRole::assistant));
    }
    if (reversed)
        std::reverse(p.after.begin(), p.after.end());
    return p;
}
