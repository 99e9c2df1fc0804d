#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

// An agent skill as the chat and the editors use it.
struct AgentSkill {
    QString name;
    QString goal;
    QString content;
    QStringList requiredTools{QStringLiteral("palvanemcp")};
    std::optional<QString> sourcePath;

    static AgentSkill fromJson(const Json &object);
    Json toJson() const;
};
