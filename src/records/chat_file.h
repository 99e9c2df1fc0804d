#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <stdexcept>

struct ChatMessage;

// A chat file that cannot be written or read; what() is the failure text.
class ChatFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The chat export file: a JSON array of message objects, two-space indented,
// UTF-8.
namespace ChatFile {

inline constexpr char ExportFailurePrefix[] = "Failed to export chat: ";
inline constexpr char ImportFailurePrefix[] = "Failed to import chat: ";

// The texts shown to the user for a failed export or import.
QString exportFailureText(const QString &failure);
QString importFailureText(const QString &failure);
// "Chat imported successfully", with how many entries were left out when some were.
QString importSuccessText(qsizetype skipped);

// "chat_export_" and the local time (ISO-8601, ":" as "-", without fraction), ".json".
QString proposedFileName(const QDateTime &now = QDateTime::currentDateTime());

// The items as the file's bytes: a two-space indented JSON array in UTF-8.
// Throws ChatFileError.
QByteArray encode(const QList<Json> &items);
// The messages' JSON forms as the file's bytes; pure work, for a worker: a
// long chat is megabytes. Throws ChatFileError.
QByteArray encodeMessages(const QList<ChatMessage> &messages);
// The elements of a file's bytes, which must be UTF-8 text holding a JSON
// array. Throws ChatFileError naming what is wrong.
QList<Json> decode(const QByteArray &bytes);

// Writes the items as a JSON array; the old file stays untouched on failure.
// Throws ChatFileError.
void write(const QString &path, const QList<Json> &items);
// Reads a file that must hold a JSON array and gives its elements as they are
// (the importer checks that each is an object). Throws ChatFileError.
QList<Json> read(const QString &path);

} // namespace ChatFile
