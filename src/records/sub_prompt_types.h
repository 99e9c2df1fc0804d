#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// One step of a multi-step prompt: its instruction, which tools it may use and
// whether its tool loop ends after the first tool call.
class SubPromptStep
{
public:
    SubPromptStep() = default;
    explicit SubPromptStep(
        QString text, std::optional<QStringList> enabledTools = std::nullopt, bool stopAfterTool = false)
        : m_text(std::move(text))
        , m_enabledTools(std::move(enabledTools))
        , m_stopAfterTool(stopAfterTool)
    {
    }

    const QString &text() const { return m_text; }
    // nullopt: every tool; an empty list: no tools; else only the listed tools.
    const std::optional<QStringList> &enabledTools() const { return m_enabledTools; }
    bool stopAfterTool() const { return m_stopAfterTool; }

    // Older marker tag "[N<digit>]": 0 means no tools, any other digit all tools.
    static SubPromptStep _fromLegacyDigit(QString text, int digit, bool stopAfterTool);
    // Marker tag "[NT:a|b]": names split at "|", trimmed, empty names dropped.
    static SubPromptStep fromNamedTools(QString text, QStringView names, bool stopAfterTool);

    bool operator==(const SubPromptStep &) const = default;

private:
    QString m_text;
    std::optional<QStringList> m_enabledTools;
    bool m_stopAfterTool = false;
};

// A marker line of the step text format: "++#++", at most one tool tag
// ("[N<digit>]" or "[NT:names]"), optionally "[STOP]", alone on its line.
const QRegularExpression &subPromptSepRegex();

// Step text format (what the user writes). Reading never gives an empty list.
QList<SubPromptStep> parseSubPromptSteps(const QString &text);
QString serializeSubPromptSteps(const QList<SubPromptStep> &steps);

// Agent prompt format (how the task server stores an agent's prompt): segments
// "text@@TOOLS@@[a,b]@@TOOL_STOP@@" joined by "\n++#++\n". Reading never gives
// an empty list.
QList<SubPromptStep> decodeAgentPromptSteps(const QString &text);
QString encodeAgentPromptSteps(const QList<SubPromptStep> &steps);
// An agent prompt as a person reads it: the steps' texts without the tool
// tags, one blank line between steps (split at every "++#++").
QString agentPromptDisplayText(const QString &text);

// The text without "@@TOOLS@@", "@@TOOL_STOP@@" and "++#++", so that it can
// forge neither a segment break nor a tag.
QString sanitizeAgentPromptText(const QString &text);
