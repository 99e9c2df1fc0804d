// The advanced section of the model configuration dialog's tabs.
#include "ui/settings/llm_config_dialog.h"

#include "ui/widgets/model_params_form.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <array>

namespace {

// Temperature, the token limits and the tool output cap; the model keeps
// only what its accept rules take.
std::array<ModelParamsForm::NumberField, 4> limitFields(
    const LLMTabValues &v, bool isLlm2, const std::function<void(std::function<void(LLMTabValues &)>)> &take)
{
    // Makes one number field from its texts and its present value. The first member is derived
    // from the label, "number_Temperature" for the first field, so a changed label changes that
    // string too.
    const auto field
        = [](const QString &label, const QString &noteText, const QString &placeholder,
              const QString &tooltip, const QString &value, std::function<void(const QString &)> edited) {
              return ModelParamsForm::NumberField { QStringLiteral("number_") + label, label, noteText,
                  placeholder, tooltip, value, std::move(edited) };
          };
    // The array is filled in the order the calls stand here. Each callback copies `take` (and
    // `isLlm2` where it needs it), because it runs on later edits, long after this function has
    // returned. The `v` inside a callback is the record handed over by `take`, not the parameter,
    // which is read here only for the starting texts.
    return {
        field(QStringLiteral("Temperature"),
            isLlm2 ? QString() : LLMConfigModel::temperatureNote(v.provider, v.model),
            QStringLiteral("0.0 - 2.0"),
            isLlm2 ? QStringLiteral("Controls response randomness. 0=deterministic, 2=creative.")
                   : QStringLiteral(
                       "Controls response randomness and creativity. Lower values (0-0.5) make output "
                       "more focused and deterministic, higher values (1-2) make it more creative and "
                       "varied."),
            QString::number(v.temperature),
            [take, isLlm2](const QString &t) {
                // A text the rule refuses gives an empty optional: `take` is not called and the
                // model keeps the last accepted number. The edit borrows `a` by reference, so it
                // has to run before `take` returns.
                if (const auto a = LLMConfigModel::acceptTemperature(t, isLlm2))
                    take([&](LLMTabValues &v) { v.temperature = *a; });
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
            [take](const QString &t) {
                // Zero has a meaning of its own here (default/max), so the rule used is the one
                // for non-negative numbers.
                if (const auto a = LLMConfigModel::acceptNonNegative(t))
                    take([&](LLMTabValues &v) { v.maxTokens = *a; });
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
            [take](const QString &t) {
                // As with the token limit, 0 is a real entry, here for unlimited output.
                if (const auto a = LLMConfigModel::acceptNonNegative(t))
                    take([&](LLMTabValues &v) { v.maxToolOutputChars = *a; });
            }),
        field(QStringLiteral("Token Warning Threshold"),
            QStringLiteral("Cleanup suggestion after this many tokens"), QStringLiteral("10000 - 5000000"),
            isLlm2 ? QStringLiteral("Number of tokens to use before showing cleanup suggestion.")
                   : QStringLiteral(
                       "Number of tokens to use before showing cleanup suggestion. Lower values = more "
                       "frequent cleanup suggestions."),
            QString::number(v.tokenWarningThreshold),
            [take](const QString &t) {
                // Zero has no special meaning for the threshold, hence the rule for positive
                // numbers instead of the one above.
                if (const auto a = LLMConfigModel::acceptPositive(t))
                    take([&](LLMTabValues &v) { v.tokenWarningThreshold = *a; });
            }),
    };
}

// Top K, Top P, seed and repeat penalty, kept as typed (empty: the
// provider's own).
std::array<ModelParamsForm::SamplingField, 4> samplingFields(
    const LLMTabValues &v, const std::function<void(std::function<void(LLMTabValues &)>)> &take)
{
    // One helper serves all four fields through a pointer to the member: it reads the starting
    // text now and writes the same member on later edits. It may borrow `v` and `take` only
    // because it is called before this function ends; the inner callback lives on and copies what
    // it needs. The text is stored unchecked, so an emptied field stores an empty string.
    const auto field = [&v, &take](const QString &label, const QString &info, QString LLMTabValues::*value) {
        return ModelParamsForm::SamplingField { label, {}, info, label, v.*value,
            [take, value](const QString &t) { take([&](LLMTabValues &edited) { edited.*value = t; }); } };
    };
    // The order counts: addAdvanced() binds the sampling fields by index, 0 for Top K, 1 for Top
    // P, 2 for the seed and 3 for the repeat penalty. A field moved here must move in `sampled`
    // there too, or refresh() would write one value into the field of another.
    return {
        field(QStringLiteral("Top K"),
            QStringLiteral("Limits vocabulary to the top-K tokens at each step. Lower = more deterministic. "
                           "Range: 1–100."),
            &LLMTabValues::topK),
        field(QStringLiteral("Top P"),
            QStringLiteral("Nucleus sampling: only tokens whose cumulative probability ≤ Top P are "
                           "considered. Range: 0–1."),
            &LLMTabValues::topP),
        field(QStringLiteral("Seed"),
            QStringLiteral(
                "Random seed for reproducible outputs. Leave empty for non-deterministic sampling."),
            &LLMTabValues::seed),
        field(QStringLiteral("Repeat Penalty"),
            QStringLiteral("Penalises recently used tokens to reduce repetition. Range: 0.0–2.0. Default: "
                           "1.0 (no penalty)."),
            &LLMTabValues::repeatPenalty),
    };
}

} // namespace

// Translates the tab's values into a form description with callbacks, lets the form build itself
// from it and binds the sampling fields afterwards. It runs again at every rebuild of a tab that
// calls it, so the form starts from the model's current values each time.
void LLMConfigDialog::addAdvanced(QVBoxLayout *layout, bool isLlm2)
{
    const LLMTabValues &v = m_model->tab(isLlm2);
    // A closed section adds no widgets at all. showAdvanced is part of structureKey(), so opening
    // it leads to a rebuild that passes here again.
    if (!v.showAdvanced)
        return;
    // `isLlm2` is copied, so an edit reaches the tab this form was built for. Going through
    // takeTyped() keeps the form from being built anew under the user's cursor.
    const auto take = [this, isLlm2](std::function<void(LLMTabValues &)> edit) { takeTyped(isLlm2, edit); };
    ModelParamsForm::Spec spec;
    spec.numbers = limitFields(v, isLlm2, take);
    spec.sampling = samplingFields(v, take);
    // The loop below indexes the member list by the form's flag number. With different sizes it
    // would read past the list or leave a flag out, so the build stops instead.
    static_assert(kModelFormFlags.size() == ModelParamsForm::FlagCount);
    for (int i = 0; i < ModelParamsForm::FlagCount; ++i) {
        // A local copy of the member pointer, so that each callback keeps its own flag and does
        // not depend on the loop counter.
        bool ModelParameters::*flag = kModelFormFlags[i];
        spec.flags[i]
            = { v.*flag, [take, flag](bool on) { take([&](LLMTabValues &edited) { edited.*flag = on; }); } };
    }
    spec.showInfo = [this](const QString &title, const QString &text) { showParamInfo(title, text); };
    // Made without a parent; it gets one through the layout it is added to below.
    auto *form = new ModelParamsForm(std::move(spec));
    form->setObjectName(QStringLiteral("modelParams"));
    // The sampling fields show the model's text again when it changes.
    QString LLMTabValues::*const sampled[]
        = { &LLMTabValues::topK, &LLMTabValues::topP, &LLMTabValues::seed, &LLMTabValues::repeatPenalty };
    // Only the sampling fields are bound. The numbers and flags are not, so a change made to them
    // elsewhere shows up at the next rebuild.
    for (int i = 0; i < ModelParamsForm::SamplingCount; ++i)
        bind(form->samplingEdit(i), isLlm2, sampled[i]);
    layout->addWidget(form);
}
