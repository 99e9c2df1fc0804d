/*
 * Decides whether a message is shown in the chat. The role alone settles user and assistant
 * messages, and system messages need an action type or a cancelled-task notice. A tool message
 * passes through a chain of tests, the last of which asks _hasFileLikeContent about the items of
 * its result until one matches.
 */
#include "content/message_visibility.h"

namespace ChatContent {

bool _hasFileLikeContent(const MCPContent &item)
{
    if (item.type == QLatin1String("image"))
        return true;
    const QString mime = item.mimeType.value_or(QString());
    if (mime.startsWith(QLatin1String("image/")))
        return true;
    if (item.type == QLatin1String("file") || item.type == QLatin1String("document")
        || item.type == QLatin1String("attachment"))
        return true;
    // Compared as stored: "application/PDF" is not a match.
    for (const char *part : { "spreadsheet", "excel", "pdf", "word" }) {
        if (mime.contains(QLatin1String(part)))
            return true;
    }
    // Text that describes a file: both names and at least one of the three further words must
    // appear, in upper or lower case, so "fileName", "mimeType" and "status" together match.
    if (item.type == QLatin1String("text") && item.text) {
        const QString lower = item.text->toLower();
        return lower.contains(QLatin1String("filename")) && lower.contains(QLatin1String("mimetype"))
            && (lower.contains(QLatin1String("encoding"))
                || lower.contains(QLatin1String("ready_for_download"))
                || lower.contains(QLatin1String("status")));
    }
    return false;
}

bool _isMessageVisible(const ChatMessage &message, bool showToolMessages)
{
    switch (message.role) {
    case ChatRole::system:
        return message.actionType.has_value() || isTaskCancelledNotice(message);
    case ChatRole::user:
    case ChatRole::assistant:
        return true;
    case ChatRole::tool:
        break;
    }
    if (showToolMessages)
        return true;
    // These words count anywhere in the content, even in "0 errors", and are looked for before the
    // result is, so a failure without a result still shows.
    const QString lower = message.content.toLower();
    if (lower.contains(QLatin1String("error")) || lower.contains(QLatin1String("failed"))
        || lower.contains(QLatin1String("exception")))
        return true;
    if (!message.toolResult)
        return false;
    for (const MCPContent &item : message.toolResult->content) {
        if (_hasFileLikeContent(item))
            return true;
    }
    return false;
}

} // namespace ChatContent
