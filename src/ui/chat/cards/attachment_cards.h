#pragma once

#include "records/chat_message.h"
#include "ui/chat/cards/content_cards.h"

#include <QPointer>

#include <QCoro/QCoroTask>

// The bodies of image, file, audio and video messages, and their actions.
namespace AttachmentCards {

// The body of the message's type, drawn from its first attachment.
// relayout runs when an image from the web arrived.
CardLayout layoutAttachmentMessage(const ChatMessage &message, int width, const CardStyle &style,
    ContentCardServices &services, std::function<void()> relayout = {});
// The image card of one attachment (also beside HTML answers).
CardLayout layoutImageAttachment(const MessageAttachment &attachment, int width, const CardStyle &style,
    ContentCardServices &services, std::function<void()> relayout = {});

bool runAction(const CardAction &action, const ChatMessage &message, QWidget *view);
// Same, for a single attachment.
bool runAttachmentAction(const CardAction &action, const MessageAttachment &attachment, QWidget *view);

QCoro::Task<> _exportImage(QPointer<QWidget> view, MessageAttachment attachment);
QCoro::Task<> _downloadAttachment(QPointer<QWidget> view, MessageAttachment attachment);

enum class OpenOutcome { nothing, opened, refused, failed };
// Opens an attachment with the default application. In-memory bytes (a
// recording) go to a private temporary file first; programs and scripts are
// never run. Failures are logged and shown.
OpenOutcome _openFile(const std::optional<MessageAttachment> &attachment, QWidget *view);

// The private folder that attachments opened from memory are written to,
// made on first use; removed on exit or by forgetOpenedAttachments().
QString privateOpenFolder();
// Removes the opened attachments (sign-out): the next account finds none.
void forgetOpenedAttachments();

} // namespace AttachmentCards
