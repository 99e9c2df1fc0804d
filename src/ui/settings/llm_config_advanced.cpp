// The advanced section of the model configuration dialog's tabs.
#include "ui/settings/llm_config_dialog.h"

#include "ui/widgets/model_params_form.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <array>

namespace {

// Temperature, the token limits and the tool output cap; the model keeps
// only what its accept rules take.
std::array<ModelParamsForm::NumberField, 4> limitFields(LlmTabValues &v, bool isLlm2)
{
    LlmTabValues *values = &v;
    const auto field
        = [](const QString &label, const QString &noteText, const QString &placeholder,
              const QString &tooltip, const QString &value, std::function<void(const QString &)> edited) {
              return ModelParamsForm::NumberField { QStringLiteral("number_") + label, label, noteText,
                  placeholder, tooltip, value, std::move(edited) };
          };
    return {
        field(QStringLiteral("Temperature"),
            isLlm2 ? QString() : LlmConfigModel::temperatureNote(v.provider, v.model),
            QStringLiteral("0.0 - 2.0"),
            isLlm2 ? QStringLiteral("Controls response randomness. 0=deterministic, 2=creative.")
                   : QStringLiteral(
                       "Controls response randomness and creativity. Lower values (0-0.5) make output "
                       "more focused and deterministic, higher values (1-2) make it more creative and "
                       "varied."),
            QString::number(v.temperature),
            [values, isLlm2](const QString &t) {
                if (const auto a = LlmConfigModel::acceptTemperature(t, isLlm2))
                    values->temperature = *a;
            }),
        field(QStringLiteral("Max Tokens"),
            isLlm2 ? QString() : QStringLiteral("Maximum response length (0 = default/max)"),
            QStringLiteral("0 or 100 - 100000"),
            isLlm2 ? QStringLiteral("Maximum tokens the model may generate (0 = default/max).")
                   : QStringLiteral(
                       "Maximum number of tokens (words/pieces) the AI can generate in its response. "
                       "Higher values allow longer responses but may increase cost and latency. (0 = "
                       "default/max)"),
            QString::number(v.maxTokens),
            [values](const QString &t) {
                if (const auto a = LlmConfigModel::acceptNonNegative(t))
                    values->maxTokens = *a;
            }),
        field(QStringLiteral("Max Tool Output Size (chars)"),
            QStringLiteral("Limit tool output size (0 = unlimited)"), QStringLiteral("10000 - 10000000"),
            isLlm2 ? QStringLiteral(
                "Maximum characters allowed in tool output before sending to LLM. Set to 0 for "
                "unlimited.")
                   : QStringLiteral(
                       "Maximum characters allowed in tool output before sending to LLM. Prevents large "
                       "tool results (like massive data lists) from consuming tokens and slowing down "
                       "processing. Set to 0 for unlimited."),
            QString::number(v.maxToolOutputChars),
            [values](const QString &t) {
                if (const auto a = LlmConfigModel::acceptNonNegative(t))
                    values->maxToolOutputChars = *a;
            }),
        field(QStringLiteral("Token Warning Threshold"),
            QStringLiteral("Cleanup suggestion after this many tokens"), QStringLiteral("10000 - 5000000"),
            isLlm2 ? QStringLiteral("Number of tokens to use before showing cleanup suggestion.")
                   : QStringLiteral(
                       "Number of tokens to use before showing cleanup suggestion. Lower values = more "
                       "frequent cleanup suggestions."),
            QString::number(v.tokenWarningThreshold),
            [values](const QString &t) {
                if (const auto a = LlmConfigModel::acceptPositive(t))
                    values->tokenWarningThreshold = *a;
            }),
    };
}

// Top K, Top P, seed and repeat penalty, kept as typed (empty: the
// provider's own).
std::array<ModelParamsForm::SamplingField, 4> samplingFields(LlmTabValues &v)
{
    const auto field = [](const QString &label, const QString &info, QString *value) {
        return ModelParamsForm::SamplingField { label, {}, info, label, *value,
            [value](const QString &t) { *value = t; } };
    };
    return {
        field(QStringLiteral("Top K"),
            QStringLiteral("Limits vocabulary to the top-K tokens at each step. Lower = more deterministic. "
                           "Range: 1–100."),
            &v.topK),
        field(QStringLiteral("Top P"),
            QStringLiteral("Nucleus sampling: only tokens whose cumulative probability ≤ Top P are "
                           "considered. Range: 0–1."),
            &v.topP),
        field(QStringLiteral("Seed"),
            QStringLiteral(
                "Random seed for reproducible outputs. Leave empty for non-deterministic sampling."),
            &v.seed),
        field(QStringLiteral("Repeat Penalty"),
            QStringLiteral("Penalises recently used tokens to reduce repetition. Range: 0.0–2.0. Default: "
                           "1.0 (no penalty)."),
            &v.repeatPenalty),
    };
}

} // namespace

void LLMConfigDialog::addAdvanced(QVBoxLayout *layout, bool isLlm2)
{
    LlmTabValues &v = m_model->tab(isLlm2);
    ModelParamsForm::Spec spec;
    spec.numbers = limitFields(v, isLlm2);
    spec.sampling = samplingFields(v);
    bool *const flags[] = { &v.useSimplifiedPrompts, &v.isMultiModal, &v.enableThinking, &v.useNativeToolCall,
        &v.useSafeToolCall, &v.enableToolParameterAutoRecovery };
    for (int i = 0; i < ModelParamsForm::FlagCount; ++i) {
        bool *flag = flags[i];
        spec.flags[i] = { *flag, [flag](bool on) { *flag = on; } };
    }
    spec.showInfo = [this](const QString &title, const QString &text) { showParamInfo(title, text); };
    auto *form = new ModelParamsForm(std::move(spec));
    form->setObjectName(QStringLiteral("modelParams"));
    // The sampling fields show the model's text again when it changes.
    QString *const sampled[] = { &v.topK, &v.topP, &v.seed, &v.repeatPenalty };
    for (int i = 0; i < ModelParamsForm::SamplingCount; ++i)
        m_bound.append({ form->samplingEdit(i), sampled[i] });
    layout->addWidget(form);
}
