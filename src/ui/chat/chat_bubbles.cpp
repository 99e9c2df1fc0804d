/*
 * Ties the transcript's message delegate to the services its bubbles use. The constructor makes
 * one picture loader and one formula typesetter, hands both to the delegate and routes their ready
 * signals to it. User actions come in through onAction, which copies, opens a text dialog or
 * starts a reset. Short confirmations leave as the notice signal, which the owner of this object
 * shows.
 */
#include "ui/chat/chat_bubbles.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "content/links.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "core/task_start.h"
#include "records/chat_message.h"
#include "richtext/image_loader.h"
#include "richtext/math_typesetter.h"
#include "ui/chat/cards/message_cards.h"
#include "ui/chat/cards/tool_output_dialog.h"
#include "ui/chat/dialogs/chat_dialogs.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>

ChatBubbles::ChatBubbles(DovrelAIApp &app, TranscriptView *transcript, QWidget *screen)
    : QObject(screen)
    , m_app(app)
    , m_screen(screen)
{
    MessageDelegate *delegate = transcript->messageDelegate();
    // One loader of web pictures for the markdown and the cards, one cache.
    m_images = new ImageLoader(screen);
    registerMessageCards(delegate->cards(), &m_app, m_images);
    m_math = new MathTypesetter({}, screen);
    delegate->setMathSource(m_math);
    connect(m_math, &MathTypesetter::formulasReady, delegate, &MessageDelegate::onFormulaReady);
    delegate->setImageSource(m_images);
    connect(m_images, &ImageLoader::imagesReady, delegate, &MessageDelegate::onImagesReady);
    connect(delegate, &MessageDelegate::actionTriggered, this, &ChatBubbles::onAction);
    // An empty link is dropped silently. Any other has to pass isLaunchableUrl before the
    // platform's opener gets it; a refused or failed link leaves a warning in the log and no
    // notice for the user.
    connect(delegate, &MessageDelegate::linkActivated, this, [](const QUrl &url) {
        if (url.isEmpty())
            return;
        appLogger().info(QStringLiteral("\U0001F517 Attempting to open URL: ") + url.toString());
        if (!ChatContent::isLaunchableUrl(url)) {
            appLogger().warning(QStringLiteral("\u26A0\uFE0F Cannot launch URL: ") + url.toString());
            return;
        }
        if (Platform::urlOpener().openUrl(url))
            appLogger().info(QStringLiteral("\u2705 Opened URL: ") + url.toString());
        else
            appLogger().warning(QStringLiteral("\u26A0\uFE0F Cannot launch URL: ") + url.toString());
    });
}

void ChatBubbles::warmUpMath() { m_math->warmUp(); }

// An action not listed here does nothing. The prompt's title counts with QString::size, which is
// in UTF-16 units: "Hi" gives 2 chars, and a single emoji outside the basic plane gives 2 as well.
void ChatBubbles::onAction(BubbleAction action, const ChatMessage &message)
{
    if (action == BubbleAction::copy)
        copyMessage(message);
    else if (action == BubbleAction::reset)
        resetConversation();
    else if (action == BubbleAction::showPrompt)
        showText(QStringLiteral("User Prompt (%1 chars)").arg(message.content.size()), message.content,
            { QStringLiteral("filled/person"), QStringLiteral("Copy Prompt"),
                QStringLiteral("Prompt copied to clipboard"), 1000, 0.92 });
    else if (action == BubbleAction::toolCallDialog)
        showText(QStringLiteral("Tool Call Details"), message.content,
            { QStringLiteral("filled/build"), QStringLiteral("Copy"),
                QStringLiteral("Tool call copied to clipboard"), 4000, 0.7 });
    else if (action == BubbleAction::fullScreen)
        _showFullScreenOutput(m_screen, message.content);
}

void ChatBubbles::copyMessage(const ChatMessage &message)
{
    const bool tool = message.role == ChatRole::tool;
    // A tool message gets a heading line in the clipboard, the other roles are copied as they are.
    QApplication::clipboard()->setText(
        tool ? QStringLiteral("Tool Message:\n") + message.content : message.content);
    // Roles other than user and tool fall through to the assistant wording.
    const QString who = message.role == ChatRole::user ? QStringLiteral("User message")
        : tool                                         ? QStringLiteral("Tool message")
                                                       : QStringLiteral("Assistant message");
    Q_EMIT notice(who + QStringLiteral(" copied to clipboard"), SnackBar::Kind::plain, 1000);
}

void ChatBubbles::showText(const QString &title, const QString &text, const TextDialogCopy &copying)
{
    // The braces fill the dialog's options by position, so this order has to follow the field
    // order of that struct.
    ChatDialogs::showTextDialog(m_screen,
        { copying.icon, title, text, copying.button, copying.confirmation, copying.ms, copying.widthShare });
}

void ChatBubbles::resetConversation()
{
    QPointer<ChatBubbles> self(this);
    // The pointer goes in as a coroutine parameter and not as a capture: parameters are copied
    // into the coroutine's frame, while captures live in the temporary lambda, which is gone once
    // this statement ends.
    startTask(
        [](QPointer<ChatBubbles> bubbles) -> QCoro::Task<> {
            co_await bubbles->m_app.chatService().resetConversation();
            // The screen, and this object as its child, can go while the reset is awaited.
            if (!bubbles)
                co_return;
            Q_EMIT bubbles->notice(
                QStringLiteral("Conversation reset successfully"), SnackBar::Kind::success, 2000);
        }(self),
        "Reset from bubble");
}
