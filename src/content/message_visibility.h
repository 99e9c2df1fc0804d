#pragma once

#include "records/chat_message.h"
#include "records/mcp_models.h"

// Which messages of the history the transcript shows.
namespace ChatContent {

// True for an item that carries or describes a file: an image, a file-like
// type or MIME type, or a text that reads like a file record.
bool _hasFileLikeContent(const MCPContent &item);

// System messages only with an action or as the notice of a stop, user and
// assistant always, tool
// messages while tool output is shown, and otherwise only when they report a
// failure or carry a file.
bool _isMessageVisible(const ChatMessage &message, bool showToolMessages);

} // namespace ChatContent
