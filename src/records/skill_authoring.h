#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The rules of writing a skill in the wizard, apart from its widgets.
//
// A tool choice is std::optional<QStringList>: none means all tools, an empty
// list means no tools, otherwise the chosen names in the order they were ticked.
using SkillToolChoice = std::optional<QStringList>;

namespace SkillAuthoring {

// The system prompt that asks the model for a skill text.
QString generationPrompt(const QString &name, const QString &goal, const SkillToolChoice &tools);
// Repairs the opening delimiter a model tends to garble ("---)", "---(",
// "---- ", "--- title").
QString fixGeneratedSkill(const QString &answer);
// What an answer without skill text held, for the user: tool calls instead
// of text, an unusual finish reason.
QString emptyAnswerText(qsizetype toolCalls, const QString &finishReason);
// The name a generated skill gets when the name field is empty.
QString nameFromGoal(const QString &goal);
// Skill files that drive e-mail tools do not fit this program.
bool mentionsEmailTools(const QString &text);

// The choice after ticking (on) or unticking a tool: all tools again once
// every offered name is ticked. allNames may repeat a name offered twice.
SkillToolChoice toggled(
    const SkillToolChoice &choice, const QStringList &allNames, const QString &name, bool on);
// How many of total are chosen.
int chosenCount(const SkillToolChoice &choice, int total);
bool isTicked(const SkillToolChoice &choice, const QString &name);

// The choice a stored skill opens with: its tools, or all tools for an
// empty list unless its text declares that it needs none.
SkillToolChoice choiceOf(const QStringList &requiredTools, const QString &content);
// The tool list and text a choice is saved as (see AgentSkill).
QStringList savedTools(const SkillToolChoice &choice);
QString savedContent(const SkillToolChoice &choice, const QString &content);

} // namespace SkillAuthoring
