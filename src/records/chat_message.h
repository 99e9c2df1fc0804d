#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// Value names are written to JSON as they are spelled here.
enum class ChatRole { user, assistant, system, tool };
enum class MessageType { text, image, file, audio, video, download };
enum class AttachmentType { image, file, audio, video, html };

QString valueName(ChatRole role);
QString valueName(MessageType type);
QString valueName(AttachmentType type);
std::optional<ChatRole> chatRoleFromName(const QString &name);
std::optional<MessageType> messageTypeFromName(const QString &name);
std::optional<AttachmentType> attachmentTypeFromName(const QString &name);

// A file attached to a user message.
struct MessageAttachment {
    QString id {};
    AttachmentType type = AttachmentType::file;
    QString path {}; // the file name when no path is known
    QString name {};
    std::optional<qint64> size {};
    std::optional<QString> mimeType {};
    std::optional<QString> thumbnail {};
    std::optional<QByteArray> bytes {}; // in memory only, never written to JSON

    // "id", "type", "path", "name", then "size", "mimeType", "thumbnail" when present.
    Json toJson() const;
    // Throws RecordFormatError; the bytes stay absent.
    static MessageAttachment fromJson(const Json &object);

    bool operator==(const MessageAttachment &) const = default;
};

// A tool call requested by an assistant message.
struct ToolCallRecord {
    QString id;
    QString name;
    Json arguments = Json::object();

    // Always "id", "name", "arguments".
    Json toJson() const;
    // A missing "arguments" reads as an empty object.
    static ToolCallRecord fromJson(const Json &object);

    bool operator==(const ToolCallRecord &) const = default;
};

// One message of the conversation. Messages are not changed once made: a
// changed message is a new one with the same id. Made with designated
// initialisers; id, content, role and timestamp are required.
// Every field has a default, so a message can be written with designated
// initialisers that name only what it sets.
struct ChatMessage {
    QString id {};
    QString content {};
    ChatRole role = ChatRole::user;
    // Local time, or UTC for times read with a zone designator.
    QDateTime timestamp {};
    // Microseconds beyond timestamp's milliseconds (0-999). QDateTime stops at
    // milliseconds; keeping the rest lets a read message be written back as it came.
    int timestampMicros = 0;
    std::optional<QList<MCPTool>> availableTools {};
    std::optional<MCPToolResult> toolResult {};
    std::optional<QList<MessageAttachment>> attachments {};
    MessageType type = MessageType::text;
    std::optional<QString> lastCalledToolName {};
    bool processAsMultiStep = false;
    std::optional<QString> actionType {}; // "reset" asks the view for a reset button
    std::optional<QString> skillName {};
    std::optional<QList<ToolCallRecord>> pendingToolCalls {};
    std::optional<MCPToolResult> filteredToolResult {}; // the tool result as the model sees it

    // A text message stamped with the current local time.
    static ChatMessage text(QString id, QString content, ChatRole role, bool processAsMultiStep = false);

    // Keys in a fixed order; optional keys only when present.
    Json toJson() const;
    // Throws RecordFormatError (unknown role or type, a required field missing
    // or not a text, a field of the wrong type).
    static ChatMessage fromJson(const Json &object);

    bool operator==(const ChatMessage &) const = default;
};

Q_DECLARE_METATYPE(ChatMessage)

// The system message a stop leaves where the answer was; unlike the engine's
// other system messages, the transcript shows it.
QString taskCancelledNotice();
bool isTaskCancelledNotice(const ChatMessage &message);

namespace ChatTimestamp {
// ISO-8601: YYYY-MM-DDTHH:MM:SS.mmm, then three microsecond digits when not
// zero, then "Z" for a UTC time; local times carry no zone designator.
QString format(const QDateTime &time, int micros = 0);
// Reads ISO-8601 date-times (date alone, "T" or space, optional seconds and
// fraction, "Z" or a "+hh:mm" offset). With a zone designator the result is a
// UTC time, without one a local time. Returns false on malformed text.
bool parse(const QString &text, QDateTime *time, int *micros);
} // namespace ChatTimestamp
