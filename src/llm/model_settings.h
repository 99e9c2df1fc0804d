#pragma once

#include "llm/llm_provider.h"
#include "records/llm_records.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <variant>

// The limits and behaviour flags of a model configuration, alike in the
// stored settings and in a form that edits them.
struct ModelParameters {
    double temperature = 0.2;
    int maxTokens = 32768;
    int maxToolOutputChars = 2560000;
    int tokenWarningThreshold = 1500000;
    bool useSimplifiedPrompts = false;
    bool hideThinkBlocks = false;
    bool isMultiModal = true;
    bool enableThinking = true;
    bool useNativeToolCall = true;
    bool useSafeToolCall = false;
    bool enableToolParameterAutoRecovery = true;

    bool operator==(const ModelParameters &) const = default;
};

// One stored setting: the member of Owner that holds it and its stored
// names. None is secret (only keys ending in "_api_key" are).
template <typename Owner, typename... Types> struct SettingRow {
    using Member = std::variant<Types Owner::*...>;
    Member member;
    // In the preferences "llm_" + name (LLM 1, or both) and "llm2_" + name (LLM 2).
    const char *name;
    // LLM 1's key where it is not "llm_" + name.
    const char *llm1Key = nullptr;
    // The name in an agent's stored model extras; none for a setting the
    // agent keeps elsewhere.
    const char *agentName = nullptr;

    // Its preferences key for LLM 1 or LLM 2.
    QString key(bool llm2) const
    {
        if (!llm2 && llm1Key)
            return QLatin1String(llm1Key);
        return (llm2 ? QLatin1String("llm2_") : QLatin1String("llm_")) + QLatin1String(name);
    }
};

// The row of a member in rows; null for a member without one.
template <typename Row, std::size_t N, typename Owner, typename T>
const Row *settingRow(const std::array<Row, N> &rows, T Owner::*member)
{
    for (const Row &row : rows) {
        const auto *held = std::get_if<T Owner::*>(&row.member);
        if (held && *held == member)
            return &row;
    }
    return nullptr;
}

// A parameter of a model configuration; its default is the member's initial value.
using ModelParameterRow = SettingRow<ModelParameters, double, int, bool>;

// Every parameter, in the order an agent's extras store them.
inline constexpr std::array<ModelParameterRow, 11> kModelParameterRows = { {
    { &ModelParameters::temperature, "temperature" },
    { &ModelParameters::maxTokens, "max_tokens" },
    { &ModelParameters::maxToolOutputChars, "max_tool_output_chars", nullptr, "max_tool_output_chars" },
    { &ModelParameters::tokenWarningThreshold, "token_warning_threshold", nullptr,
        "token_warning_threshold" },
    { &ModelParameters::useSimplifiedPrompts, "use_simplified_prompts", nullptr, "use_simplified_prompts" },
    { &ModelParameters::hideThinkBlocks, "hide_think_blocks", nullptr, "hide_think_blocks" },
    { &ModelParameters::isMultiModal, "is_multi_modal", nullptr, "is_multimodal" },
    { &ModelParameters::enableThinking, "enable_thinking", nullptr, "enable_thinking" },
    { &ModelParameters::useNativeToolCall, "use_native_tool_call", "use_native_tool_call",
        "use_native_tool_call" },
    { &ModelParameters::useSafeToolCall, "use_safe_tool_call", nullptr, "use_safe_tool_call" },
    { &ModelParameters::enableToolParameterAutoRecovery, "enable_tool_param_recovery", nullptr,
        "enable_tool_parameter_auto_recovery" },
} };

template <typename T> const ModelParameterRow *modelParameterRow(T ModelParameters::*member)
{
    return settingRow(kModelParameterRows, member);
}

// The flags a model form shows, in its order.
inline constexpr std::array<bool ModelParameters::*, 6> kModelFormFlags
    = { &ModelParameters::useSimplifiedPrompts, &ModelParameters::isMultiModal,
          &ModelParameters::enableThinking, &ModelParameters::useNativeToolCall,
          &ModelParameters::useSafeToolCall, &ModelParameters::enableToolParameterAutoRecovery };

// One model configuration: which model, how to reach it, the request
// parameters and the behaviour flags. LLM 1, LLM 2 and a workflow agent's
// own model each hold one; an empty key or address means the provider's own.
struct ModelSettings : ModelParameters {
    LLMProvider provider = LLMProvider::none;
    QString model;
    std::optional<QString> apiKey;
    std::optional<QString> url;
    std::optional<int> topK;
    std::optional<double> topP;
    std::optional<int> seed;
    std::optional<double> repeatPenalty;

    bool operator==(const ModelSettings &) const = default;
};

// The secondary configuration is a model configuration like any other.
using Llm2Config = ModelSettings;

// An optional sampling value of a model configuration: unset unless stored,
// and removed from the preferences when unset.
using SamplingRow = SettingRow<ModelSettings, std::optional<int>, std::optional<double>>;

inline constexpr std::array<SamplingRow, 4> kSamplingRows = { {
    { &ModelSettings::topK, "top_k" },
    { &ModelSettings::topP, "top_p" },
    { &ModelSettings::seed, "seed" },
    { &ModelSettings::repeatPenalty, "repeat_penalty" },
} };

// The settings LLM 1 and LLM 2 share, stored under LLM 1's keys.
struct SharedModelSettings {
    // Whether a second stage filters the tools; unset lets LLM 1's size decide.
    std::optional<bool> enable2ndStageToolFiltering;
    // Which configuration runs the model-based tool filtering.
    LLMSlot toolFilteringLlmSource = LLMSlot::llm1;

    bool operator==(const SharedModelSettings &) const = default;
};

using SharedSettingRow = SettingRow<SharedModelSettings, std::optional<bool>, LLMSlot>;

inline constexpr std::array<SharedSettingRow, 2> kSharedSettingRows = { {
    { &SharedModelSettings::enable2ndStageToolFiltering, "enable_2nd_stage_tool_filtering" },
    { &SharedModelSettings::toolFilteringLlmSource, "tool_filtering_source" },
} };

// A model configuration as a form edits it: the sampling values as typed,
// parsed only when the form is saved. The key and address are the owner's:
// the model dialog keeps one per provider, an agent one of each.
struct ModelFormValues : ModelParameters {
    LLMProvider provider = LLMProvider::gemini;
    QString model;
    bool showAdvanced = false;
    QString topK;
    QString topP;
    QString seed;
    QString repeatPenalty;

    // Takes the parameters and flags of settings (not its provider, model,
    // key or address); an unset sampling value shows as an empty text.
    void showParameters(const ModelSettings &settings);
    // The settings the form stands for, without key and address: the model
    // trimmed, a sampling text that does not read as a number left unset.
    ModelSettings settings() const;

    static std::optional<int> parseOptionalInt(const QString &text);
    static std::optional<double> parseOptionalDouble(const QString &text);
    // A sampling number as the form shows it.
    static QString numberText(double value);
    bool operator==(const ModelFormValues &) const = default;
};

// Whether a model's name suggests it reads pictures (a list shows an eye
// beside it): "vision", "vl", "image", "4o", "gemini" or "claude-3" in it.
bool looksMultimodal(const QString &model);

// A model name typed into a form, added to its model list and made the
// model; false (nothing changed) for an empty name or one already listed.
bool addCustomModel(QStringList &models, QString &model, const QString &name);
