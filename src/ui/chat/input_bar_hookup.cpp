/*
 * Builds the input bar and its send path, adds the bar to the slot and returns guarded pointers to
 * both and to the two notifiers. A typed message goes from the bar through a shared slot to the
 * send path, and the chat service's changed signal flows back as the bar's enabled state and
 * status text. The bar is made first, since the path's hooks take it.
 */
#include "ui/chat/input_bar_hookup.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "desktop/language_service.h"
#include "ui/chat/chat_send_path.h"
#include "ui/chat/multimedia_input_widget.h"
#include "ui/widgets/observable_text.h"

#include <QBoxLayout>

#include <memory>

InputBarHookup installInputBar(QBoxLayout *slot, QWidget *screen, DovrelAIApp &app,
                               std::function<void()> onShowSkillText, std::function<void()> scrollToBottom)
{
    ChatService &chat = app.chatService();
    InputBarHookup hookup;
    hookup.promptNotifier = new TextNotifier(screen);
    hookup.prefillNotifier = new TextNotifier(screen);
    // The bar needs the send path and the send path the bar: met through this.
    auto pathSlot = std::make_shared<QPointer<ChatSendPath>>();
    const auto enabledNow = [&chat] {
        return chat.processingType() == ProcessingType::none && !chat.isInitializingSemanticFiltering();
    };
    const auto statusNow = [&chat]() -> std::optional<QString> {
        if (chat.isInitializingSemanticFiltering())
            return chat.semanticFilteringStatus();
        return std::nullopt;
    };
    auto *bar = new MultimediaInputWidget(
        [pathSlot](ChatMessage message) {
            // Empty until the send path exists and again once it is gone; a message sent then is
            // dropped.
            if (*pathSlot)
                (*pathSlot)->_handleSend(std::move(message));
        },
        chat, enabledNow(), statusNow(), hookup.promptNotifier, hookup.prefillNotifier, std::move(onShowSkillText),
        screen);
    LanguageService *language = &app.languageService();
    bar->setSpeechLanguage([language] { return language->currentLanguage(); });
    // With bar as the context the connection ends with it, so the lambda cannot run on a deleted
    // bar.
    QObject::connect(&chat, &ChatService::changed, bar, [bar, enabledNow, statusNow] {
        bar->setInputEnabled(enabledNow());
        bar->setStatusText(statusNow());
    });
    ChatSendPath::Hooks hooks = ChatSendPath::forChat(chat, screen, bar);
    hooks.scrollToBottom = std::move(scrollToBottom);
    auto *sendPath = new ChatSendPath(std::move(hooks), screen, bar);
    *pathSlot = sendPath;
    slot->addWidget(bar);
    hookup.bar = bar;
    hookup.sendPath = sendPath;
    return hookup;
}
