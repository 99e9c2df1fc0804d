/*
 * Keeps the conversation and turns it into JSON objects and back. An import checks the type of
 * each element, builds a new list aside, then swaps it in and publishes it with messagesChanged.
 */
#include "services/chat_service.h"

#include "models/record_json.h"
#include "utils/logger.h"

ChatService::ChatService(QObject *parent)
    : QObject(parent)
{
}

ChatService::ChatService(ChatServiceContext context, QObject *parent)
    : ChatService(parent)
{
    m_context = std::move(context);
}

ChatService::~ChatService() = default;

QList<Json> ChatService::exportChat() const
{
    QList<Json> items;
    items.reserve(m_messages.size());
    for (const ChatMessage &message : m_messages)
        items.append(message.toJson());
    return items;
}

void ChatService::importChat(const QList<Json> &items)
{
    // Check the whole file before touching the history: a broken file must not
    // cost the user the chat on screen.
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The index in the error text counts from zero.
        if (!items.at(i).is_object())
            RecordJson::fail(QStringLiteral("element %1 of the chat is not a JSON object, got %2")
                                 .arg(i)
                                 .arg(RecordJson::typeName(items.at(i))));
    }

    QList<ChatMessage> imported;
    imported.reserve(items.size());
    for (const Json &item : items) {
        // The try sits inside the loop, so an unreadable message costs only itself: three items
        // with a bad second one give two messages.
        try {
            imported.append(ChatMessage::fromJson(item));
        } catch (const std::exception &e) {
            appLogger().error(QStringLiteral("Error importing message: ") + QString::fromUtf8(e.what()));
        }
    }
    m_messages = std::move(imported);
    Q_EMIT messagesChanged(m_messages);
}
