/*
 * Turns chat messages, their attachments and their requested tool calls into JSON and back, and
 * formats and parses their timestamps. Reading goes through the RecordJson helpers, which throw on
 * bad input, so a fromJson call gives either a complete record or an exception; nested records use
 * their own fromJson, and a failure there ends the whole message. Enum values travel as names
 * through three tables indexed by the enum's number. A message keeps its time in two parts, a
 * QDateTime for milliseconds and an int for the leftover microseconds, which ChatTimestamp joins
 * and splits.
 */
#include "records/chat_message.h"

#include "plugins/record_json.h"
#include "core/json_number.h"

#include <QRegularExpression>

#include <array>
#include <chrono>

using namespace RecordJson;

namespace {

// The position in each table is the enum's number: ChatRole::tool is 3 and picks the fourth entry,
// "tool". Adding or moving an enum value in the header needs the same change here, or messages are
// written and read under the wrong name.
constexpr std::array<const char *, 4> RoleNames { "user", "assistant", "system", "tool" };
constexpr std::array<const char *, 6> MessageTypeNames { "text", "image", "file", "audio", "video",
    "download" };
constexpr std::array<const char *, 5> AttachmentTypeNames { "image", "file", "audio", "video", "html" };

// Compares with case, so "User" matches nothing, and casts the index of the match back to the
// enum. This is right only while the table has the enum's order.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<const char *, N> &names, const QString &name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// Reads a value name; a missing key, a non-text or an unknown name fails.
template <typename Enum, std::size_t N>
Enum requiredValue(const Json &object, const char *key, const std::array<const char *, N> &names)
{
    const QString name = requiredText(object, key);
    const std::optional<Enum> value = fromName<Enum>(names, name);
    if (!value)
        fail(QStringLiteral("unknown %1 %2").arg(quoted(key), QStringLiteral("\"%1\"").arg(name)));
    return *value;
}

// Keeps a missing array apart from an empty one: the first gives nullopt, the second an empty
// list, so writing the record again leaves the key out or writes [] as before. One element that
// its fromJson rejects throws and discards the list.
template <typename Record> std::optional<QList<Record>> optionalRecords(const Json &object, const char *key)
{
    const Json *items = optionalArray(object, key);
    if (!items)
        return std::nullopt;
    QList<Record> records;
    records.reserve(qsizetype(items->size()));
    for (const Json &item : *items)
        records.append(Record::fromJson(item));
    return records;
}

std::optional<MCPToolResult> optionalToolResult(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    return MCPToolResult::fromJson(*value);
}

template <typename Record> Json recordArray(const QList<Record> &records)
{
    Json items = Json::array();
    for (const Record &record : records)
        items.push_back(record.toJson());
    return items;
}

} // namespace

// at() checks the index, so a number cast to the enum from outside its range throws
// std::out_of_range instead of reading past the table.
QString valueName(ChatRole role) { return QLatin1String(RoleNames.at(std::size_t(role))); }

QString valueName(MessageType type) { return QLatin1String(MessageTypeNames.at(std::size_t(type))); }

QString valueName(AttachmentType type) { return QLatin1String(AttachmentTypeNames.at(std::size_t(type))); }

std::optional<ChatRole> chatRoleFromName(const QString &name) { return fromName<ChatRole>(RoleNames, name); }

std::optional<MessageType> messageTypeFromName(const QString &name)
{
    return fromName<MessageType>(MessageTypeNames, name);
}

std::optional<AttachmentType> attachmentTypeFromName(const QString &name)
{
    return fromName<AttachmentType>(AttachmentTypeNames, name);
}

// ---------------------------------------------------------------------------

Json MessageAttachment::toJson() const
{
    Json json = Json::object();
    json["id"] = fromText(id);
    json["type"] = fromText(valueName(type));
    json["path"] = fromText(path);
    json["name"] = fromText(name);
    // Absent fields leave no key behind, so a size of 0 is written while an unknown size is not.
    if (size)
        json["size"] = *size;
    putText(json, "mimeType", mimeType);
    putText(json, "thumbnail", thumbnail);
    return json;
}

MessageAttachment MessageAttachment::fromJson(const Json &object)
{
    requireObject(object, "An attachment");
    MessageAttachment attachment;
    attachment.id = requiredText(object, "id");
    attachment.type = requiredValue<AttachmentType>(object, "type", AttachmentTypeNames);
    attachment.path = requiredText(object, "path");
    attachment.name = requiredText(object, "name");
    if (const Json *size = member(object, "size")) {
        // The type test comes first so that 12.0 or "12" fails instead of being converted;
        // integer() then gives nothing when it cannot supply a qint64. Both cases end in the same
        // failure below.
        const std::optional<qint64> bytes
            = size->is_number_integer() ? JsonUtil::integer<qint64>(*size) : std::nullopt;
        if (!bytes)
            fail(QStringLiteral("\"size\" must be an integer, got %1").arg(typeName(*size)));
        attachment.size = *bytes;
    }
    attachment.mimeType = optionalText(object, "mimeType");
    attachment.thumbnail = optionalText(object, "thumbnail");
    return attachment;
}

Json ToolCallRecord::toJson() const
{
    Json json = Json::object();
    json["id"] = fromText(id);
    json["name"] = fromText(name);
    json["arguments"] = arguments;
    return json;
}

ToolCallRecord ToolCallRecord::fromJson(const Json &object)
{
    requireObject(object, "A tool call");
    ToolCallRecord call;
    call.id = requiredText(object, "id");
    call.name = requiredText(object, "name");
    // Without the key, the member's default stays in place, an empty object, which toJson then
    // writes out.
    if (const Json *arguments = optionalObject(object, "arguments"))
        call.arguments = *arguments;
    return call;
}

// ---------------------------------------------------------------------------

QString taskCancelledNotice()
{
    return QStringLiteral("⏹️ **Task Cancelled**\n\nProcessing was stopped by user.");
}

// Recognises the notice by its role and its exact text, as the message has no marker of its own.
// Changing the wording of the notice means that messages saved with the old wording no longer
// match.
bool isTaskCancelledNotice(const ChatMessage &message)
{
    return message.role == ChatRole::system && message.content == taskCancelledNotice();
}

ChatMessage ChatMessage::text(QString id, QString content, ChatRole role, bool processAsMultiStep)
{
    using namespace std::chrono;
    // The clock is read once and split, so both parts belong to the same instant: 1700000000123456
    // microseconds become 1700000000123 ms for the QDateTime and 456 for timestampMicros. Two
    // readings could fall in different milliseconds.
    const qint64 nowMicros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    ChatMessage message;
    message.id = std::move(id);
    message.content = std::move(content);
    message.role = role;
    message.timestamp = QDateTime::fromMSecsSinceEpoch(nowMicros / 1000, Qt::LocalTime);
    message.timestampMicros = int(nowMicros % 1000);
    message.processAsMultiStep = processAsMultiStep;
    return message;
}

Json ChatMessage::toJson() const
{
    Json json = Json::object();
    json["id"] = fromText(id);
    json["content"] = fromText(content);
    json["role"] = fromText(valueName(role));
    json["timestamp"] = fromText(ChatTimestamp::format(timestamp, timestampMicros));
    json["type"] = fromText(valueName(type));
    // A list that is present but empty is still written, as [], so that reading it back gives an
    // equal message.
    if (availableTools)
        json["availableTools"] = recordArray(*availableTools);
    if (toolResult)
        json["toolResult"] = toolResult->toJson();
    if (filteredToolResult)
        json["filteredToolResult"] = filteredToolResult->toJson();
    if (attachments)
        json["attachments"] = recordArray(*attachments);
    putText(json, "lastCalledToolName", lastCalledToolName);
    json["processAsMultiStep"] = processAsMultiStep;
    putText(json, "actionType", actionType);
    putText(json, "skillName", skillName);
    if (pendingToolCalls)
        json["pendingToolCalls"] = recordArray(*pendingToolCalls);
    return json;
}

ChatMessage ChatMessage::fromJson(const Json &object)
{
    requireObject(object, "A message");
    ChatMessage message;
    message.id = requiredText(object, "id");
    message.content = requiredText(object, "content");
    const QString timestamp = requiredText(object, "timestamp");
    // Parsing fills both time fields of the message together; the text itself is kept aside for
    // the failure message.
    if (!ChatTimestamp::parse(timestamp, &message.timestamp, &message.timestampMicros))
        fail(QStringLiteral("\"timestamp\" is no ISO-8601 date and time: \"%1\"").arg(timestamp));
    message.role = requiredValue<ChatRole>(object, "role", RoleNames);
    // A message without "type" stays a text message, but a "type" that is present must be a known
    // name.
    if (member(object, "type"))
        message.type = requiredValue<MessageType>(object, "type", MessageTypeNames);
    message.availableTools = optionalRecords<MCPTool>(object, "availableTools");
    message.attachments = optionalRecords<MessageAttachment>(object, "attachments");
    message.pendingToolCalls = optionalRecords<ToolCallRecord>(object, "pendingToolCalls");
    message.toolResult = optionalToolResult(object, "toolResult");
    message.filteredToolResult = optionalToolResult(object, "filteredToolResult");
    message.lastCalledToolName = optionalText(object, "lastCalledToolName");
    message.actionType = optionalText(object, "actionType");
    message.skillName = optionalText(object, "skillName");
    message.processAsMultiStep = optionalBool(object, "processAsMultiStep").value_or(false);
    return message;
}

// ---------------------------------------------------------------------------

namespace ChatTimestamp {

QString format(const QDateTime &time, int micros)
{
    // Any time that is not plain local time, fixed offsets and named zones included, is converted
    // to UTC and gets the "Z". 10:00 at +02:00 is written as 08:00 with "Z": the same instant,
    // though the offset is lost.
    const bool utc = time.timeSpec() != Qt::LocalTime;
    const QDateTime t = utc ? time.toUTC() : time;
    const QDate date = t.date();
    const QTime clock = t.time();
    const int year = date.year();
    QString text;
    // Years outside four digits get a sign and six digits, as in "+012024" for 12024, so that the
    // year can be told from the month after it. The pattern in parse() accepts this form too.
    if (year >= 0 && year <= 9999)
        text = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    else
        text = (year < 0 ? QStringLiteral("-") : QStringLiteral("+"))
            + QStringLiteral("%1").arg(qAbs(year), 6, 10, QLatin1Char('0'));
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    text += QLatin1Char('-') + two(date.month()) + QLatin1Char('-') + two(date.day()) + QLatin1Char('T')
        + two(clock.hour()) + QLatin1Char(':') + two(clock.minute()) + QLatin1Char(':') + two(clock.second())
        + QLatin1Char('.') + QStringLiteral("%1").arg(clock.msec(), 3, 10, QLatin1Char('0'));
    // Padding to three digits is what gives the value its place: 45 microseconds after 123 ms must
    // read ".123045", as ".12345" would mean 123 ms and 450 microseconds.
    if (micros > 0 && micros < 1000)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    if (utc)
        text += QLatin1Char('Z');
    return text;
}

bool parse(const QString &text, QDateTime *time, int *micros)
{
    // Groups 1 to 3 hold the date, 4 to 6 the time, 7 the fraction, 8 the whole zone designator,
    // and 9 to 11 the offset's sign, hours and minutes. The code below uses these numbers, so a
    // new capturing group shifts them. Separators may be missing: for "20240501" the year first
    // takes six digits, then gives back two so that month and day can match. A zone is accepted
    // only after a time. Being static, the pattern is built once.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
                       R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    int fractionMicros = 0;
    // Padding on the right turns the digits into microseconds: ".5" becomes 500000, giving 500 ms
    // and 0 left over, and ".1234567" becomes 123456, giving 123 ms and 456.
    if (m.hasCaptured(7)) {
        // Digits beyond microseconds are dropped.
        const QString digits = m.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
        fractionMicros = digits.toInt();
    }
    const QTime clock(m.hasCaptured(4) ? number(4) : 0, m.hasCaptured(5) ? number(5) : 0,
        m.hasCaptured(6) ? number(6) : 0, fractionMicros / 1000);
    // The pattern checks digits, not ranges, so month 13, 30 February or hour 25 is turned away
    // here.
    if (!date.isValid() || !clock.isValid())
        return false;

    QDateTime result;
    if (m.hasCaptured(8)) {
        result = QDateTime(date, clock, Qt::UTC);
        if (m.hasCaptured(9)) {
            // The offset is what local clocks are ahead of UTC, so it is subtracted: 10:00+02:00
            // moves back 7200 seconds to 08:00 UTC, and 10:00-05:30 moves forward to 15:30.
            // addSecs also carries the date over midnight.
            const int offsetMinutes = number(10) * 60 + (m.hasCaptured(11) ? number(11) : 0);
            const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
            result = result.addSecs(-qint64(sign) * offsetMinutes * 60);
        }
    } else {
        result = QDateTime(date, clock, Qt::LocalTime);
    }
    // The outputs are written after the last check, so a failed parse leaves the caller's values
    // as they were.
    if (!result.isValid())
        return false;
    *time = result;
    *micros = fractionMicros % 1000;
    return true;
}

} // namespace ChatTimestamp
