#include "ui/chat/cards/message_cards.h"

#include "app/dovrelai_app.h"
#include "ui/chat/cards/content_card_providers.h"
#include "ui/chat/cards/download_html_cards.h"

// Every card provider and text splitter of the transcript, one line each.
// A kind without a provider is drawn as a labelled placeholder.
void registerMessageCards(MessageCardRegistry &registry, DovrelAIApp *app, ImageLoader *networkImages)
{
    if (app)
        registerDownloadHtmlCards(registry, [app] { return &app->chatService(); });
    registerContentCards(registry, makeContentCardServices(app, networkImages));
}
