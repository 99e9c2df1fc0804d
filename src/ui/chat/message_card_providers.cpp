#include "ui/chat/message_cards.h"

// Every card provider and text splitter of the transcript, one line each.
// A kind without a provider is drawn as a labelled placeholder.
void registerMessageCards(MessageCardRegistry &registry, DovrelAIApp *app)
{
    Q_UNUSED(registry)
    Q_UNUSED(app)
}
