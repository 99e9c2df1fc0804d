/*
 * Takes a message from the input bar to the chat, asking for the values of its macros on the way.
 * _handleSend() leads: it has _processMessageWithMacros() fill in the macros, hands the result to
 * the send hook, and then reports usage and scrolls. What it needs from outside comes through the
 * hooks, which forChat() sets up for a real chat. A message that is cancelled, or that fails
 * before it reaches the conversation, goes back to the input bar so that the user's text is not
 * lost.
 */
#include "ui/chat/input/chat_send_path.h"

#include "chat/chat_service.h"
#include "content/prompt_macros.h"
#include "core/logger.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/widgets/macro_input_dialog.h"
#include "ui/widgets/snack_bar.h"

#include <QDateTime>

#include <exception>

ChatSendPath::ChatSendPath(Hooks hooks, QWidget *screen, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_screen(screen)
{
}

// The hooks hold guarded pointers, so they may be called after the chat or the input bar has gone.
// scrollToBottom is left unset here; _handleSend() skips it if nobody sets it.
ChatSendPath::Hooks ChatSendPath::forChat(ChatService &chat, QWidget *screen, MultimediaInputWidget *inputBar)
{
    QPointer<ChatService> engine(&chat);
    QPointer<QWidget> view(screen);
    QPointer<MultimediaInputWidget> bar(inputBar);
    Hooks hooks;
    hooks.send = [engine](ChatMessage message) -> QCoro::Task<> {
        // The exception surfaces at the co_await in _handleSend(), which reports it and gives the
        // message back.
        if (!engine)
            throw std::runtime_error("The chat is closed");
        co_await engine->sendChatMessage(std::move(message));
    };
    hooks.askMacros = [view](QList<MacroField> fields, QString content) {
        return MacroInputDialog::ask(view, std::move(fields), std::move(content));
    };
    hooks.usageReport = []() -> QCoro::Task<> { co_return; };
    hooks.restore = [bar](const ChatMessage &message) {
        if (bar)
            bar->restoreMessage(message);
    };
    hooks.reachedConversation = [engine](const QString &id) {
        // With the chat gone the answer is no, so the message is offered to the input bar again.
        if (!engine)
            return false;
        const QList<ChatMessage> &messages = engine->messages();
        return std::any_of(
            messages.cbegin(), messages.cend(), [&](const ChatMessage &m) { return m.id == id; });
    };
    return hooks;
}

// Returns the message unchanged if it has no macros, a filled-in copy if the user entered values,
// and nothing if the user cancelled.
QCoro::Task<std::optional<ChatMessage>> ChatSendPath::_processMessageWithMacros(ChatMessage message)
{
    const QList<MacroField> fields = PromptMacros::extractMacros(message.content);
    QStringList names;
    for (const MacroField &field : fields)
        names.append(field.name);
    // The names and the content go in through one arg() call, so a text such as %3 inside a name
    // is not taken for a marker.
    appLogger().info(QStringLiteral("🔤 Macros found: %1 (%2) in \"%3\"")
                         .arg(fields.size())
                         .arg(names.join(QStringLiteral(", ")), message.content.left(100)));
    if (fields.isEmpty())
        co_return message;

    const std::optional<MacroValues> values = co_await m_hooks.askMacros(fields, message.content);
    if (!values) {
        appLogger().info(QStringLiteral("🔤 Macro input cancelled by the user"));
        co_return std::nullopt;
    }
    QStringList entered;
    for (const auto &[name, value] : *values)
        entered.append(name + u'=' + value);
    appLogger().info(QStringLiteral("🔤 Macro values: ") + entered.join(QStringLiteral(", ")));
    // Attachments and the message kind stay: the user's picture or file must
    // not vanish because the prompt held a macro.
    ChatMessage replaced = message;
    replaced.content = PromptMacros::replaceMacros(message.content, *values);
    // The copy gets the time after the dialog was answered. Its id stays the same, which lets
    // _handleSend() look for it under the original's id.
    replaced.timestamp = QDateTime::currentDateTime();
    replaced.timestampMicros = 0;
    appLogger().info(QStringLiteral("🔤 Prompt after macros: ") + replaced.content.left(100));
    co_return replaced;
}

QCoro::Task<> ChatSendPath::_handleSend(ChatMessage message)
{
    QPointer<ChatSendPath> self(this);
    // Kept because the message is moved away below; restoring gives back the text with its macros,
    // not the filled-in one.
    const ChatMessage original = message;
    bool handedOver = false;
    try {
        const std::optional<ChatMessage> processed = co_await _processMessageWithMacros(std::move(message));
        if (!self)
            co_return;
        if (!processed) {
            if (m_hooks.restore)
                m_hooks.restore(original);
            co_return;
        }
        // Set before the send, since the chat may take the message in and fail only afterwards.
        handedOver = true;
        co_await m_hooks.send(*processed);
        if (!self)
            co_return;
        if (m_hooks.usageReport)
            co_await m_hooks.usageReport();
        if (!self)
            co_return;
        if (m_hooks.scrollToBottom)
            m_hooks.scrollToBottom();
    } catch (...) {
        // Failures of the usage report and the scrolling land here too, not only those of the
        // send.
        const QString cause = failureText(std::current_exception());
        if (!self)
            co_return;
        appLogger().error(QStringLiteral("Error sending message: ") + cause);
        // If the message already stands in the conversation, putting it back in the input bar
        // would invite sending it twice. A failure before the hand-over, or no reachedConversation
        // hook, counts as not reached.
        const bool reached
            = handedOver && m_hooks.reachedConversation && m_hooks.reachedConversation(original.id);
        if (!reached && m_hooks.restore)
            m_hooks.restore(original);
        if (m_screen)
            SnackBar::show(
                m_screen, QStringLiteral("Error sending message: ") + cause, SnackBar::Kind::failure);
    }
}
