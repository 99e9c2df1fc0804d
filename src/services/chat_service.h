#pragma once

#include "models/chat_message.h"
#include "services/chat_service_context.h"
#include "utils/json.h"

#include <QList>
#include <QObject>

// The chat engine. Holds the conversation and publishes every new version of
// the message list on messagesChanged.
class ChatService : public QObject
{
    Q_OBJECT
public:
    explicit ChatService(QObject *parent = nullptr);
    explicit ChatService(ChatServiceContext context, QObject *parent = nullptr);
    ~ChatService() override;

    const QList<ChatMessage> &messages() const { return m_messages; }
    const ChatServiceContext &context() const { return m_context; }

    // The JSON objects of all messages, in history order.
    QList<Json> exportChat() const;
    // Replaces the history with the readable messages of the list; a message
    // that cannot be read is logged and skipped. When an element is not a JSON
    // object the import fails (RecordFormatError) before anything changes, so
    // the previous chat stays in place and shown.
    void importChat(const QList<Json> &items);

Q_SIGNALS:
    // The whole message list after a change (the screens' message stream).
    void messagesChanged(const QList<ChatMessage> &messages);

private:
    ChatServiceContext m_context;
    QList<ChatMessage> m_messages;
};
