#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

// An agent skill as the chat and the editors use it.
//
// An empty requiredTools means all tools. A skill that needs no tools at all
// says so in its own front matter ("tools: none"), so the choice survives the
// server and .md files without a placeholder tool name.
struct AgentSkill {
    // The name under which skills refer to the account's own tool server.
    static constexpr const char *DefaultTool = "palvanemcp";

    QString name;
    QString goal;
    QString content;
    QStringList requiredTools { QString::fromLatin1(DefaultTool) };
    std::optional<QString> sourcePath;

    static AgentSkill fromJson(const Json &object);
    Json toJson() const;

    // A skill read from the text of a skill file: the first heading names it,
    // a "Goal:" or "Description:" gives its goal.
    static AgentSkill parseMarkdown(const QString &text, const QString &sourcePath);

    // Whether the front matter of content holds the line "tools: none".
    static bool declaresNoTools(const QString &content);
    // content with that line added to its front matter, or removed from it.
    // A text without front matter is returned unchanged.
    static QString withNoToolsDeclaration(const QString &content, bool noTools);
    bool operator==(const AgentSkill &) const = default;
};
