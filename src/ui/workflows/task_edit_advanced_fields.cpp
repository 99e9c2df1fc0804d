// The advanced fields of the LLM Override section.
#include "ui/workflows/task_edit_llm_section.h"

#include "llm/llm_service.h"
#include "ui/widgets/model_params_form.h"
#include "workflows/task_edit_rules.h"

#include <array>

using namespace TaskEditRules;

namespace {

// The table and the form's flag slots are walked side by side by index, so their lengths must
// agree; a flag added to one alone stops the build here. Only the count is checked, so the order
// has to be kept by hand.
static_assert(kModelFormFlags.size() == ModelParamsForm::FlagCount);

// LLM 1's or LLM 2's model flags as the model service keeps them, in the
// form's order.
std::array<bool, ModelParamsForm::FlagCount> storedFlags(const LLMService &llm, bool llm2)
{
    // One copy of the settings serves the whole loop, so the flags all come from the same moment.
    const ModelSettings m = llm2 ? llm.llm2Settings() : llm.llm1Settings();
    std::array<bool, ModelParamsForm::FlagCount> flags {};
    // Each table entry is a pointer to a bool member, and writing to the same index is what keeps
    // the form's order.
    for (int i = 0; i < ModelParamsForm::FlagCount; ++i)
        flags[i] = m.*kModelFormFlags[i];
    return flags;
}

} // namespace

// Only an agent with its own model can change these; with LLM 1 or LLM 2
// they show that model's values.
QWidget *TaskEditLLMSection::buildAdvancedFields(const SubagentState &agent, const ShownModel &shown)
{
    // Decides both whether the form can be edited and where the flags further down are read from.
    const bool custom = agent.llmSelection == TaskLLMSource::Own;
    // The callbacks run long after this function has returned, so they hold a copy of the key and
    // never the agent reference.
    const QString key = agent.localKey;

    ModelParamsForm::Spec spec;
    spec.look = ModelParamsForm::Look::Compact;
    spec.readOnly = !custom;
    // Temperature and max tokens start from the model shown, which may be LLM 1 or LLM 2; the tool
    // output and token warning limits start from the agent itself, whichever model it uses.
    spec.numbers = {
        ModelParamsForm::NumberField { QStringLiteral("temperatureField"), QStringLiteral("Temperature"),
            LLMProviders::temperatureNote(shown.provider, shown.model), QStringLiteral("0.0 - 2.0"),
            QStringLiteral("Controls response randomness and creativity. Lower values (0-0.5) make "
                           "output more focused and deterministic, higher values (1-2) make it more "
                           "creative and varied."),
            QString::number(shown.temperature),
            [this, key](const QString &text) {
                // Text that gives no value writes nothing, so the state keeps the last number that
                // parsed while the user is still typing. The other number fields follow the same
                // rule.
                if (const auto value = parseTemperature(text))
                    state().setAgentField(key, &SubagentState::temperature, *value);
            } },
        ModelParamsForm::NumberField { QStringLiteral("maxTokensField"), QStringLiteral("Max Tokens"),
            QStringLiteral("Maximum response length"), QStringLiteral("100 - 100000"),
            QStringLiteral("Maximum number of tokens (words/pieces) the AI can generate in its response. "
                           "Higher values allow longer responses but may increase cost and latency."),
            QString::number(shown.maxTokens),
            [this, key](const QString &text) {
                if (const auto value = parseMaxTokens(text))
                    state().setAgentField(key, &SubagentState::maxTokens, *value);
            } },
        ModelParamsForm::NumberField { QStringLiteral("toolOutputField"),
            QStringLiteral("Max Tool Output Size (chars)"),
            QStringLiteral("Limit tool output size (0 = unlimited)"), {}, {},
            QString::number(agent.maxToolOutputChars),
            [this, key](const QString &text) {
                if (const auto value = parseAnyInteger(text))
                    state().setAgentField(key, &SubagentState::maxToolOutputChars, *value);
            } },
        ModelParamsForm::NumberField { QStringLiteral("tokenWarningField"),
            QStringLiteral("Token Warning Threshold"),
            QStringLiteral("Cleanup suggestion after this many tokens"), {}, {},
            QString::number(agent.tokenWarningThreshold),
            [this, key](const QString &text) {
                if (const auto value = parseAnyInteger(text))
                    state().setAgentField(key, &SubagentState::tokenWarningThreshold, *value);
            } },
    };
    // Kept as typed: empty is the provider's own.
    const auto textField = [&](QString SubagentState::*member, const QString &label, const QString &help) {
        // The inner callback copies the member pointer, since this lambda's parameters are gone by
        // the time the user types.
        return ModelParamsForm::SamplingField { label, help, {}, {}, agent.*member,
            [this, key, member](const QString &text) { state().setAgentField(key, member, text); } };
    };
    spec.sampling = {
        textField(&SubagentState::topK, QStringLiteral("Top K"), QStringLiteral("Top-K tokens (1-100)")),
        textField(
            &SubagentState::topP, QStringLiteral("Top P"), QStringLiteral("Nucleus sampling (0.0-1.0)")),
        textField(
            &SubagentState::seed, QStringLiteral("Seed"), QStringLiteral("Random seed for reproducibility")),
        textField(&SubagentState::repeatPenalty, QStringLiteral("Repeat Penalty"),
            QStringLiteral("Penalty for repetition (>1.0)")),
    };
    // With its own model the agent's flags are read directly, so the array is left all false and
    // the service isn't asked. Otherwise LLM2 picks the second model's settings and the remaining
    // choice falls to the first's.
    const std::array<bool, ModelParamsForm::FlagCount> stored = custom
        ? std::array<bool, ModelParamsForm::FlagCount> {}
        : storedFlags(*m_context.services.llm, agent.llmSelection == TaskLLMSource::LLM2);
    for (int i = 0; i < ModelParamsForm::FlagCount; ++i) {
        // A local copy lets the callback capture the member itself instead of the loop index. The
        // callbacks don't test for an own model; within this function only the read-only setting
        // stands between a shared model's flags and an edit.
        bool ModelParameters::*member = kModelFormFlags[i];
        spec.flags[i] = { custom ? agent.*member : stored[i],
            [this, key, member](bool on) { state().setAgentField(key, member, on); } };
    }

    // The form takes over the spec, which must not be used afterwards, and has no parent yet, so
    // the caller has to place it in a widget tree.
    auto *form = new ModelParamsForm(std::move(spec));
    form->setObjectName(QStringLiteral("advancedFields"));
    return form;
}
