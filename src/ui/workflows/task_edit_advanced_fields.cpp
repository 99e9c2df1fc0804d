// The advanced fields of the LLM Override section.
#include "ui/workflows/task_edit_dialog.h"

#include "ui/workflows/task_edit_dialog_parts.h"
#include "llm/llm_service.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace TaskEditRules;
using namespace TaskEditParts;

QWidget *TaskEditDialog::buildAdvancedFields(SubagentState &agent, const ShownModel &shown)
{
    auto *fields = new QWidget;
    fields->setObjectName(QStringLiteral("advancedFields"));
    auto *grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    const bool custom = agent.llmSelection == QLatin1String("custom");
    const int index = selectedIndex();

    const auto numberField = [&](const char *name, const QString &text, const QString &hint,
                                 std::function<void(const QString &)> store) {
        QLineEdit *edit = lineEdit(QString::fromLatin1(name), text, nullptr);
        edit->setPlaceholderText(hint);
        edit->setReadOnly(!custom);
        if (custom)
            connect(edit, &QLineEdit::textEdited, this, std::move(store));
        return edit;
    };
    const bool o1 = shown.provider == LLMProvider::openai && shown.model.contains(QLatin1String("o1"));
    QLineEdit *temperature = numberField("temperatureField", QString::number(shown.temperature),
        QStringLiteral("0.0 - 2.0"), [this, index](const QString &text) {
            if (const auto value = parseTemperature(text))
                m_state->subagents[index].temperature = *value;
        });
    temperature->setToolTip(
        QStringLiteral("Controls response randomness and creativity. Lower values (0-0.5) make "
                       "output more focused and deterministic, higher values (1-2) make it more "
                       "creative and varied."));
    grid->addWidget(labelled(QStringLiteral("Temperature"), temperature, {},
                        o1 ? QStringLiteral("o1 models only support temperature=1")
                           : QStringLiteral("Controls randomness (0=focused, 2=creative)")),
        0, 0);
    QLineEdit *maxTokens = numberField("maxTokensField", QString::number(shown.maxTokens),
        QStringLiteral("100 - 100000"), [this, index](const QString &text) {
            if (const auto value = parseMaxTokens(text))
                m_state->subagents[index].maxTokens = *value;
        });
    maxTokens->setToolTip(
        QStringLiteral("Maximum number of tokens (words/pieces) the AI can generate in its response. "
                       "Higher values allow longer responses but may increase cost and latency."));
    grid->addWidget(
        labelled(QStringLiteral("Max Tokens"), maxTokens, {}, QStringLiteral("Maximum response length")), 0,
        1);
    QLineEdit *toolOutput = numberField(
        "toolOutputField", QString::number(agent.maxToolOutputChars), {}, [this, index](const QString &text) {
            if (const auto value = parseAnyInteger(text))
                m_state->subagents[index].maxToolOutputChars = *value;
        });
    grid->addWidget(labelled(QStringLiteral("Max Tool Output Size (chars)"), toolOutput, {},
                        QStringLiteral("Limit tool output size (0 = unlimited)")),
        1, 0);
    QLineEdit *warning = numberField("tokenWarningField", QString::number(agent.tokenWarningThreshold), {},
        [this, index](const QString &text) {
            if (const auto value = parseAnyInteger(text))
                m_state->subagents[index].tokenWarningThreshold = *value;
        });
    grid->addWidget(labelled(QStringLiteral("Token Warning Threshold"), warning, {},
                        QStringLiteral("Cleanup suggestion after this many tokens")),
        1, 1);
    const auto textField = [&](const char *name, QString SubagentState::*member, const QString &label,
                               const QString &help, int row, int column) {
        QLineEdit *edit = numberField(name, agent.*member, {},
            [this, index, member](const QString &text) { m_state->subagents[index].*member = text; });
        grid->addWidget(labelled(label, edit, {}, help), row, column);
    };
    textField("topKField", &SubagentState::topK, QStringLiteral("Top K"),
        QStringLiteral("Top-K tokens (1-100)"), 2, 0);
    textField("topPField", &SubagentState::topP, QStringLiteral("Top P"),
        QStringLiteral("Nucleus sampling (0.0-1.0)"), 2, 1);
    textField("seedField", &SubagentState::seed, QStringLiteral("Seed"),
        QStringLiteral("Random seed for reproducibility"), 3, 0);
    textField("repeatPenaltyField", &SubagentState::repeatPenalty, QStringLiteral("Repeat Penalty"),
        QStringLiteral("Penalty for repetition (>1.0)"), 3, 1);

    addModelFlagChecks(grid, 4, agent, fields);
    return fields;
}

// The model's flags: the agent's own when it has its own model, else those
// of LLM 1 or LLM 2, shown and not changeable.
void TaskEditDialog::addModelFlagChecks(
    QGridLayout *grid, int row, const SubagentState &agent, QWidget *fields)
{
    const ModelSettings llm1 = m_services.llm->llm1Settings();
    const ModelSettings &llm2 = m_services.llm->llm2Settings();
    const bool custom = agent.llmSelection == QLatin1String("custom");
    const int index = selectedIndex();
    struct Flag {
        const char *name;
        const char *title;
        const char *subtitle;
        bool SubagentState::*member;
        bool llm1;
        bool llm2;
    };
    const Flag flags[] = {
        { "slmCheck", "Small Language Model (SLM)",
            "Use a shorter, directive system prompt that forces immediate tool calls. Recommended for "
            "local/small "
            "models (Ollama, Phi, Mistral-small, etc.).",
            &SubagentState::useSimplifiedPrompts, llm1.useSimplifiedPrompts, llm2.useSimplifiedPrompts },
        { "multimodalCheck", "Multi-Modal Model",
            "Enable multi-modal capabilities (vision, audio, etc.) if supported by the model.",
            &SubagentState::isMultiModal, llm1.isMultiModal, llm2.isMultiModal },
        { "thinkingCheck", "Thinking / Reasoning",
            "Enable reasoning tokens / hide internal reasoning (<think>...</think>) in responses for cleaner "
            "output.",
            &SubagentState::enableThinking, llm1.enableThinking, llm2.enableThinking },
        { "nativeToolCallCheck", "Native Tool Call",
            "Use provider native tool calling API instead of prompt-based tool formatting.",
            &SubagentState::useNativeToolCall, llm1.useNativeToolCall, llm2.useNativeToolCall },
        { "safeToolCallCheck", "Safe Tool Call",
            "Validate and sanitize tool call arguments and schemas before invocation.",
            &SubagentState::useSafeToolCall, llm1.useSafeToolCall, llm2.useSafeToolCall },
        { "autoRecoveryCheck", "Tool Parameter Auto-Recovery",
            "Automatically repair missing or malformed tool arguments based on function schema.",
            &SubagentState::enableToolParameterAutoRecovery, llm1.enableToolParameterAutoRecovery,
            llm2.enableToolParameterAutoRecovery },
    };
    for (const Flag &flag : flags) {
        auto *check = new QCheckBox(QString::fromUtf8(flag.title), fields);
        check->setObjectName(QString::fromLatin1(flag.name));
        const bool value = custom                         ? agent.*(flag.member)
            : agent.llmSelection == QLatin1String("llm2") ? flag.llm2
                                                          : flag.llm1;
        check->setChecked(value);
        check->setEnabled(custom);
        bool SubagentState::*member = flag.member;
        connect(check, &QCheckBox::toggled, this,
            [this, index, member](bool on) { m_state->subagents[index].*member = on; });
        auto *block = new QWidget(fields);
        auto *blockCol = new QVBoxLayout(block);
        blockCol->setContentsMargins(0, 0, 0, 0);
        blockCol->setSpacing(0);
        blockCol->addWidget(check);
        QLabel *sub = muted(QString::fromUtf8(flag.subtitle), block);
        sub->setContentsMargins(24, 0, 0, 4);
        blockCol->addWidget(sub);
        grid->addWidget(block, row++, 0, 1, 2);
    }
}
