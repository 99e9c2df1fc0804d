/*
 * Converts skills between the server's JSON, AgentSkill and .md files, and checks skill texts.
 * Reading accepts two spellings for the text and the tool list, while writing uses snake_case
 * alone, so an older record changes its keys once it is read and written back. Times are held in
 * local time and turned into UTC on output. Malformed JSON fields end the conversion through
 * RecordJson, whereas the format and size checks return a message for the caller to show.
 */
#include "records/skill_def.h"

#include "plugins/record_json.h"
#include "core/platform/safe_file_name.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

namespace {

QStringList toolList(const Json &object)
{
    // The camelCase key is consulted only if nothing is found under the snake_case one, so
    // "tool_names" wins in a record with both.
    const Json *tools = RecordJson::member(object, "tool_names");
    if (!tools)
        tools = RecordJson::member(object, "toolNames");
    if (!tools)
        return {};
    if (!tools->is_array())
        RecordJson::fail(
            QStringLiteral("\"tool_names\" must be an array, got %1").arg(RecordJson::typeName(*tools)));
    QStringList names;
    for (const Json &tool : *tools)
        names.append(JsonUtil::text(tool));
    return names;
}

QString skillText(const Json &object)
{
    // Same precedence as in toolList; with neither key the text is empty and the record is still
    // accepted.
    if (const auto text = RecordJson::optionalText(object, "skill_def"))
        return *text;
    return RecordJson::optionalText(object, "skillDef").value_or(QString());
}

QDateTime timeOf(const Json &object, const char *key)
{
    const std::optional<QString> text = RecordJson::optionalText(object, key);
    // A missing time becomes the moment of reading, but a time that is present and unreadable is
    // an error.
    if (!text)
        return QDateTime::currentDateTime();
    const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!time.isValid())
        RecordJson::fail(
            QStringLiteral("%1 is not an ISO 8601 time: %2").arg(RecordJson::quoted(key), *text));
    return time.toLocalTime();
}

} // namespace

QString skillTimeText(const QDateTime &time)
{
    // The "Z" is appended as plain text and converts nothing, so toUTC() has to come first: 14:00
    // at UTC+2 is written as 12:00:00.000Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

SkillDef SkillDef::fromJson(const Json &object)
{
    RecordJson::requireObject(object, "a skill");
    SkillDef skill;
    skill.id = RecordJson::requiredText(object, "id");
    skill.name = RecordJson::requiredText(object, "name");
    skill.goal = RecordJson::optionalText(object, "goal").value_or(QString());
    skill.description = RecordJson::optionalText(object, "description").value_or(QString());
    skill.skillDef = skillText(object);
    skill.toolNames = toolList(object);
    skill.createdAt = timeOf(object, "created_at");
    skill.updatedAt = timeOf(object, "updated_at");
    return skill;
}

Json SkillDef::toJson() const
{
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["goal"] = goal.toStdString();
    j["description"] = description.toStdString();
    j["skill_def"] = skillDef.toStdString();
    // Starting from an array keeps "tool_names" a list even when the skill has no tools, as
    // toolList requires on reading.
    Json tools = Json::array();
    for (const QString &tool : toolNames)
        tools.push_back(tool.toStdString());
    j["tool_names"] = std::move(tools);
    j["created_at"] = skillTimeText(createdAt).toStdString();
    j["updated_at"] = skillTimeText(updatedAt).toStdString();
    return j;
}

SkillDef SkillDef::copyWith(QString newDescription, QString newGoal, QString newName, QString newSkillDef,
    QStringList newToolNames) const
{
    // Copying first carries over id and createdAt. All five arguments then overwrite their fields,
    // so an empty one clears the field; callers pass the current value for whatever should stay.
    SkillDef copy = *this;
    copy.description = std::move(newDescription);
    copy.goal = std::move(newGoal);
    copy.name = std::move(newName);
    copy.skillDef = std::move(newSkillDef);
    copy.toolNames = std::move(newToolNames);
    copy.updatedAt = QDateTime::currentDateTime();
    return copy;
}

AgentSkill SkillDef::toAgentSkill() const
{
    // The id, description and times are not carried over, so going back through fromAgentSkill
    // yields a new record, not this one.
    AgentSkill skill;
    skill.name = name;
    skill.goal = goal;
    skill.content = skillDef;
    skill.requiredTools = toolNames;
    return skill;
}

SkillDef SkillDef::fromAgentSkill(const AgentSkill &skill)
{
    SkillDef def;
    def.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    def.name = skill.name;
    def.goal = skill.goal;
    def.skillDef = skill.content;
    def.toolNames = skill.requiredTools;
    def.createdAt = QDateTime::currentDateTime();
    // Copied rather than read from the clock again, so both times of a new record are equal.
    def.updatedAt = def.createdAt;
    return def;
}

std::optional<QString> SkillDef::validateAgentskillsFormat(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Skill content cannot be empty.");
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Trimming lets the delimiter match in files with CRLF line ends, where each line keeps its
    // "\r" after the split.
    if (lines.first().trimmed() != QLatin1String("---"))
        return QStringLiteral("Skill must start with YAML front matter (---).");
    qsizetype closing = -1;
    // Starts after the opening line, which would otherwise be taken for the closing one.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed() == QLatin1String("---")) {
            closing = i;
            break;
        }
    }
    if (closing < 0)
        return QStringLiteral("Skill YAML front matter must have a closing --- line.");
    if (!lines.mid(1, closing - 1).join(QLatin1Char('\n')).contains(QLatin1String("name:")))
        return QStringLiteral("Skill YAML front matter must contain a \"name\" field.");
    return std::nullopt;
}

QString SkillDef::exportFileName(const QString &name)
{
    // Each unsafe character is replaced by its own underscore, so "C++ notes" becomes "C__ notes"
    // before ".md" is added.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_\\- ]"));
    QString safe = name;
    safe.replace(unsafe, QStringLiteral("_"));
    // A name of thousands of characters is more than a file system takes.
    return SafeFileName::of(safe + QStringLiteral(".md"), QStringLiteral("skill.md"));
}

std::optional<QString> SkillDef::importRefusal(const QString &fileName, qsizetype bytes)
{
    // The limit itself is still accepted.
    if (bytes <= MaxImportBytes)
        return std::nullopt;
    // The size is rounded up so that it never reads as equal to the limit: 524289 bytes show as
    // 513 KB against 512 KB.
    return QStringLiteral("%1 is too large (%2 KB); skill files up to %3 KB can be imported")
        .arg(fileName)
        .arg((bytes + 1023) / 1024)
        .arg(MaxImportBytes / 1024);
}

QString SkillDef::importedName(const QString &fileName, const QString &text)
{
    static const QRegularExpression nameLine(
        QStringLiteral("^name:\\s*(.+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = nameLine.match(text);
    if (match.hasMatch()) {
        QString name = match.captured(1).trimmed();
        const auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
        if (!name.isEmpty() && isQuote(name.front()))
            name.remove(0, 1);
        // Emptiness is tested again because the name may have been a single quote character,
        // already removed above; back() needs at least one character.
        if (!name.isEmpty() && isQuote(name.back()))
            name.chop(1);
        return name;
    }
    QString name = fileName;
    if (name.endsWith(QLatin1String(".md")))
        name.chop(3);
    return name;
}
