#pragma once

#include "records/chat_message.h"

#include <QList>
#include <QString>

#include <functional>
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
// The icon of an attachment's tile: an audio or video attachment by its
// kind (a recorded clip is ".m4a"), any other by its name.
FileIcon tileIconFor(const MessageAttachment &attachment);
// A file's name on its tile, in at most two lines of `room` pixels, as
// width() measures a text: whole where it fits, broken after a "_", "-" or
// blank or before the extension's dot when one is near the first line's
// end; a name still too long keeps its start on the first line and, after
// "…", its end with the extension on the second. The lines are joined by a
// line break.
QString tileLabel(const QString &name, const std::function<int(const QString &)> &width, int room);

// Whether the send button can send: text that is not blank, or an attachment.
// A view of the text is trimmed, so a long text costs only its blank ends.
bool hasSomethingToSend(const QString &editorText, bool hasAttachments);

// The user message for the editor text and the pending attachments, or none
// when there is nothing to send (blank text and no attachment). id is the
// decimal text of nowMs.
std::optional<ChatMessage> buildUserMessage(
    const QString &editorText, const QList<MessageAttachment> &attachments, qint64 nowMs);

} // namespace InputMessage
