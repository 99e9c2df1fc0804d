#pragma once

#include "ui/chat/cards/content_cards.h"
#include "ui/chat/cards/message_cards.h"

#include <memory>

class DovrelAIApp;

// The transcript's cards for tool results, file lists, attachments and
// images found in HTML, registered under their kinds; and the splitter that
// turns a markdown file list into a list card.
void registerContentCards(MessageCardRegistry &registry, std::shared_ptr<ContentCardServices> services);

// Services wired to the application: downloads of listed files go to its
// chat engine.
std::shared_ptr<ContentCardServices> makeContentCardServices(DovrelAIApp *app, ImageLoader *networkImages);
