/*
 * Converts skills between JSON, skill file text and AgentSkill, and reads or edits the "tools:
 * none" line kept inside a skill's content. Both functions for that line rely on frontMatterEnd,
 * which accepts front matter only when the very first line is "---". parseMarkdown leaves
 * requiredTools at its default, so a declaration in the text has to be asked for with
 * declaresNoTools.
 */
#include "records/agent_skill.h"

#include <QRegularExpression>

namespace {

bool isDelimiter(const QString &line) { return line.trimmed() == QLatin1String("---"); }

// The whole line must match, in any case and spacing: "Tools : NONE" counts, "tools: none, other"
// does not. A carriage return left by splitting at line feeds is taken as trailing space.
bool isNoToolsLine(const QString &line)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*tools\\s*:\\s*none\\s*$"), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(line).hasMatch();
}

// Index of the closing delimiter of the front matter, or -1.
qsizetype frontMatterEnd(const QStringList &lines)
{
    if (lines.isEmpty() || !isDelimiter(lines.first()))
        return -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (isDelimiter(lines[i]))
            return i;
    }
    return -1;
}

} // namespace

AgentSkill AgentSkill::fromJson(const Json &object)
{
    AgentSkill skill;
    skill.name = JsonUtil::string(object, "name");
    skill.goal = JsonUtil::string(object, "goal");
    skill.content = JsonUtil::string(object, "content");
    if (object.is_object() && object.contains("requiredTools") && object["requiredTools"].is_array()) {
        // Drops the default tool first, so that an empty array stays empty, which means all tools.
        // A missing or non-array value keeps the default.
        skill.requiredTools.clear();
        for (const Json &tool : object["requiredTools"])
            skill.requiredTools.append(JsonUtil::text(tool));
    }
    if (object.is_object() && object.contains("sourcePath") && object["sourcePath"].is_string())
        skill.sourcePath = JsonUtil::toQt(object["sourcePath"].get<std::string>());
    return skill;
}

Json AgentSkill::toJson() const
{
    Json j = Json::object();
    j["name"] = name.toStdString();
    j["goal"] = goal.toStdString();
    j["content"] = content.toStdString();
    Json tools = Json::array();
    for (const QString &t : requiredTools)
        tools.push_back(t.toStdString());
    j["requiredTools"] = tools;
    // An unset path becomes null, which fromJson reads back as unset because it accepts only a
    // string.
    j["sourcePath"] = sourcePath ? Json(sourcePath->toStdString()) : Json(nullptr);
    return j;
}

AgentSkill AgentSkill::parseMarkdown(const QString &text, const QString &sourcePath)
{
    static const QRegularExpression heading(
        QStringLiteral("^#\\s*(.+)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression goalLine(QStringLiteral("(?:Goal|Description):\\s*(.+)$"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    AgentSkill skill;
    const QRegularExpressionMatch name = heading.match(text);
    skill.name = name.hasMatch() ? name.captured(1).trimmed() : QStringLiteral("Custom Skill");
    const QRegularExpressionMatch goal = goalLine.match(text);
    skill.goal = goal.hasMatch() ? goal.captured(1).trimmed() : QString();
    // Front matter stays in the content, and trimming blank lines before it puts its "---" first,
    // where frontMatterEnd looks.
    skill.content = text.trimmed();
    skill.sourcePath = sourcePath;
    return skill;
}

bool AgentSkill::declaresNoTools(const QString &content)
{
    const QStringList lines = content.split(QLatin1Char('\n'));
    const qsizetype end = frontMatterEnd(lines);
    // Without front matter end is -1 and the loop never runs.
    for (qsizetype i = 1; i < end; ++i) {
        if (isNoToolsLine(lines[i]))
            return true;
    }
    return false;
}

QString AgentSkill::withNoToolsDeclaration(const QString &content, bool noTools)
{
    QStringList lines = content.split(QLatin1Char('\n'));
    qsizetype end = frontMatterEnd(lines);
    if (end < 0)
        return content;
    // Backwards, so a removal does not shift lines still to be checked; end moves along to stay on
    // the closing delimiter.
    for (qsizetype i = end - 1; i >= 1; --i) {
        if (isNoToolsLine(lines[i])) {
            lines.removeAt(i);
            --end;
        }
    }
    // Earlier declarations are gone by now, so there is never a second one. With "---", "tools:
    // none", "name: a", "---", end drops from 3 to 2 and the line goes in at 2, just before the
    // closing delimiter.
    if (noTools)
        lines.insert(end, QStringLiteral("tools: none"));
    return lines.join(QLatin1Char('\n'));
}
