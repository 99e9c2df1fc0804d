#pragma once

#include "records/agent_skill.h"
#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A skill as the task server stores it. The server writes snake_case keys;
// older records carry camelCase ones for the text and the tools.
struct SkillDef {
    QString id;
    QString name;
    QString goal;
    QString description;
    // The whole skill text: front matter and instructions.
    QString skillDef;
    QStringList toolNames;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Throws RecordFormatError when "id" or "name" is not a text, when the
    // tool list is not a list, or when a time is not an ISO 8601 text.
    static SkillDef fromJson(const Json &object);
    // The eight snake_case keys; times in UTC with the suffix "Z".
    Json toJson() const;
    // Same id and creation time, update time now.
    SkillDef copyWith(QString newDescription, QString newGoal, QString newName, QString newSkillDef,
        QStringList newToolNames) const;

    AgentSkill toAgentSkill() const;
    // A new record for the server: a fresh id, no description, both times now.
    static SkillDef fromAgentSkill(const AgentSkill &skill);

    // Checks the front matter of a skill text: the message of the first
    // failing rule, or none when the text is acceptable.
    static std::optional<QString> validateAgentskillsFormat(const QString &text);

    // The .md file name a skill is exported under: characters other than
    // letters, digits, "_", "-" and blanks become "_".
    static QString exportFileName(const QString &name);
    // The name of a skill imported from a .md file: the first unindented
    // "name:" line of the text (one quote removed at each end), else the
    // file name without ".md".
    static QString importedName(const QString &fileName, const QString &text);

    // Largest skill file that is imported. A skill is instructions of a few
    // pages; every screen that shows or saves one reads the whole text on the
    // window's thread, so a file of megabytes would freeze the window.
    static constexpr qsizetype MaxImportBytes = 512 * 1024;
    // Why a file of that many bytes is not imported, or none.
    static std::optional<QString> importRefusal(const QString &fileName, qsizetype bytes);
};

// ISO 8601 in UTC to the millisecond with the suffix "Z".
QString skillTimeText(const QDateTime &time);
