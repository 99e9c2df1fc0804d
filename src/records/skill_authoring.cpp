/*
 * Builds the prompt that asks a model for a skill text, tidies the answer or explains an empty
 * one, and tracks which tools the user has ticked. The tool choice has three states, which a
 * stored tool list alone cannot keep: all tools and no tools both become an empty list. So
 * savedTools and savedContent belong together and take the same choice, and choiceOf needs both
 * stored values to restore it.
 */
#include "records/skill_authoring.h"

#include "records/agent_skill.h"

QString SkillAuthoring::generationPrompt(
    const QString &name, const QString &goal, const SkillToolChoice &tools)
{
    QStringList lines {
        QStringLiteral("=== YOUR TASK ==="),
        QStringLiteral("You are an expert agent skill architect for PalvaneAI / OstrelAI."),
        QStringLiteral("Generate a comprehensive reusable agent skill in markdown format."),
        QStringLiteral("Required tools:"),
    };
    if (!tools)
        lines << QStringLiteral("- All available MCP tools enabled");
    else if (tools->isEmpty())
        lines << QStringLiteral("- No MCP tools enabled");
    else
        for (const QString &tool : *tools)
            lines << QStringLiteral("- ") + tool;
    // Since + binds tighter than <<, the name is joined into a single rule line here; it appears
    // again in the sample front matter.
    lines << QString() << QStringLiteral("Goal to implement: ") + goal << QString()
          << QStringLiteral("Rules:")
          << QStringLiteral("- Produce a modular, step-by-step skill execution procedure.")
          << QStringLiteral(
                 "- You MUST start the file with the YAML delimiter --- on the first line. Do NOT output any "
                 "markdown title, intro text, or brackets like \"---)\" before this. The frontmatter block "
                 "must contain \"name: ")
            + name
            + QStringLiteral(
                "\", \"description\", \"version\", and \"author\", then close with --- on its own "
                "line. For example:")
          << QStringLiteral("---") << QStringLiteral("name: ") + name
          << QStringLiteral("description: skill description here") << QStringLiteral("version: 1.0.0")
          << QStringLiteral("author: PalvaneAI / OstrelAI") << QStringLiteral("---") << QString()
          << QStringLiteral(
                 "- Include explicit guidance for tool calls, data processing, error handling, and output "
                 "formatting.")
          << QStringLiteral("- Do NOT output conversational filler; return the skill text directly.");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString SkillAuthoring::fixGeneratedSkill(const QString &answer)
{
    QString text = answer.trimmed();
    // Swaps four characters for three, which leaves the rest of the line for the next check.
    if (text.startsWith(QLatin1String("---)")) || text.startsWith(QLatin1String("---(")))
        text.replace(0, 4, QStringLiteral("---"));
    QStringList lines = text.split(QLatin1Char('\n'));
    const QString first = lines.first().trimmed();
    // Anything after the dashes on the first line is dropped, so "--- My title" becomes "---". A
    // first line without leading dashes stays as it is.
    if (first.startsWith(QLatin1String("---")) && first != QLatin1String("---")) {
        lines.first() = QStringLiteral("---");
        text = lines.join(QLatin1Char('\n'));
    }
    return text;
}

QString SkillAuthoring::emptyAnswerText(qsizetype toolCalls, const QString &finishReason)
{
    QString text = QStringLiteral("the model's answer held no text");
    if (toolCalls > 0)
        text += QStringLiteral(", only %1 tool call(s)").arg(toolCalls);
    // With 2 calls and the reason "length" the text ends in ", only 2 tool call(s) (finish reason:
    // length)".
    if (!finishReason.isEmpty() && finishReason != QLatin1String("stop"))
        text += QStringLiteral(" (finish reason: %1)").arg(finishReason);
    return text;
}

QString SkillAuthoring::nameFromGoal(const QString &goal)
{
    return QStringLiteral("Skill - ") + goal.left(25);
}

bool SkillAuthoring::mentionsEmailTools(const QString &text)
{
    // The markers are lower case, so "SMTP_Tool" matches as well; a marker inside a longer word
    // also counts.
    const QString lower = text.toLower();
    for (const char *marker : { "email_tool", "send_email", "smtp_tool", "email_service" }) {
        if (lower.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

SkillToolChoice SkillAuthoring::toggled(
    const SkillToolChoice &choice, const QStringList &allNames, const QString &name, bool on)
{
    // No choice means everything is ticked, so it is spelled out before the change. With a, b and
    // c offered, unticking b leaves a, c; ticking it again gives a, c, b, which covers the offer
    // and becomes none.
    QStringList chosen = choice ? *choice : allNames;
    chosen.removeDuplicates();
    if (on && !chosen.contains(name))
        chosen.append(name);
    if (!on)
        chosen.removeAll(name);
    // With nothing offered the result stays a list; otherwise the loop below, having no name to
    // test, would report all tools.
    QStringList distinct = allNames;
    distinct.removeDuplicates();
    // A name offered by two servers counts twice in the total, so "every name
    // ticked" is judged on distinct names.
    bool all = !distinct.isEmpty();
    for (const QString &offered : distinct)
        all = all && chosen.contains(offered);
    if (all)
        return std::nullopt;
    return chosen;
}

int SkillAuthoring::chosenCount(const SkillToolChoice &choice, int total)
{
    return choice ? int(choice->size()) : total;
}

bool SkillAuthoring::isTicked(const SkillToolChoice &choice, const QString &name)
{
    return !choice || choice->contains(name);
}

SkillToolChoice SkillAuthoring::choiceOf(const QStringList &requiredTools, const QString &content)
{
    if (!requiredTools.isEmpty())
        return requiredTools;
    // An empty stored list fits two choices, so the declaration in the text decides.
    if (AgentSkill::declaresNoTools(content))
        return QStringList {};
    return std::nullopt;
}

QStringList SkillAuthoring::savedTools(const SkillToolChoice &choice)
{
    return choice ? *choice : QStringList {};
}

QString SkillAuthoring::savedContent(const SkillToolChoice &choice, const QString &content)
{
    // The flag is true only for an empty list, not for an absent choice, which means all tools.
    return AgentSkill::withNoToolsDeclaration(content, choice && choice->isEmpty());
}
