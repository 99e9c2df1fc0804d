#pragma once

#include "records/chat_message.h"

#include <QList>
#include <QString>

#include <optional>

// Rules of the chat input bar that need no widget: how a composed prompt
// becomes a user message, which attachments are refused, how a tile is named.
namespace InputMessage {

inline const QString StepMarker = QStringLiteral("++#++");

// Multi-step only when the text holds the step marker and nothing is attached.
bool isMultiStep(const QString &text, bool hasAttachments);
// The message kind follows the first attachment; an HTML attachment is a file.
MessageType messageTypeFor(AttachmentType firstAttachment);
// image/, audio/ and video/ MIME types by their prefix; everything else,
// also an unknown type, is a file.
AttachmentType attachmentTypeForMime(const std::optional<QString> &mimeType);
// The MIME type by the file name's extension; none when the name says nothing.
std::optional<QString> mimeTypeForName(const QString &pathOrName);

// Office documents are refused, but only when a MIME type was found.
bool isRefusedOfficeDocument(const QString &name, const std::optional<QString> &mimeType);
// The body of the "Unsupported File Type" dialog.
QString officeRefusalText(const QString &name);

enum class FileIcon { pdf, document, table, text, archive, image, audio, video, generic };
FileIcon fileIconFor(const QString &name);
// A name longer than 10 characters shows its first 7 and "...".
QString tileLabel(const QString &name);

// The user message for the editor text and the pending attachments, or none
// when there is nothing to send (blank text and no attachment). id is the
// decimal text of nowMs.
std::optional<ChatMessage> buildUserMessage(
    const QString &editorText, const QList<MessageAttachment> &attachments, qint64 nowMs);

} // namespace InputMessage
