#pragma once

#include "records/chat_message.h"
#include "records/macro_field.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class ChatService;
class MultimediaInputWidget;

// The chat screen's send handler: fills in the prompt's macros, hands the
// message to the chat engine, reports the usage and scrolls to the end. A
// message that never reached the conversation (macro dialog cancelled, the
// engine refused it) goes back into the input bar, so nothing typed or
// attached is lost.
class ChatSendPath : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        // Hands the message to the engine; completes when the turn has ended.
        std::function<QCoro::Task<>(ChatMessage)> send;
        // The macro dialog: values by name, or none when cancelled.
        std::function<QCoro::Task<std::optional<MacroValues>>(QList<MacroField>, QString)> askMacros;
        // The account usage report after a turn.
        std::function<QCoro::Task<>()> usageReport;
        std::function<void()> scrollToBottom;
        // Puts an unsent message back into the input.
        std::function<void(const ChatMessage &)> restore;
        // Whether the conversation holds a message with this id.
        std::function<bool(const QString &)> reachedConversation;
    };

    // Snack bars are shown over screen, and only while it exists.
    ChatSendPath(Hooks hooks, QWidget *screen, QObject *parent = nullptr);

    // The hooks for the real engine, the macro dialog and the input bar.
    static Hooks forChat(ChatService &chat, QWidget *screen, MultimediaInputWidget *inputBar);

    QCoro::Task<> _handleSend(ChatMessage message);
    // The message with its macros replaced; none when the user cancelled.
    QCoro::Task<std::optional<ChatMessage>> _processMessageWithMacros(ChatMessage message);

private:
    Hooks m_hooks;
    QPointer<QWidget> m_screen;
};
