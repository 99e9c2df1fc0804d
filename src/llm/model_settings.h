#pragma once

#include "llm/llm_provider.h"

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

// One stored parameter of a model configuration: the member that holds it
// and its stored names. Its default is the member's initial value; none is
// secret (only keys ending in "_api_key" are).
struct ModelParameterRow {
    using Member = std::variant<double ModelParameters::*, int ModelParameters::*, bool ModelParameters::*>;
    Member member;
    // In the preferences "llm_" + name (LLM 1) and "llm2_" + name (LLM 2).
    const char *name;
    // LLM 1's key where it is not "llm_" + name.
    const char *llm1Key = nullptr;
    // The name in an agent's stored model extras; none for a parameter the
    // agent keeps elsewhere.
    const char *agentName = nullptr;

    // Its preferences key for LLM 1 or LLM 2.
    QString key(bool llm2) const;
};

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

// The row of a member; null for a member without one.
template <typename T> const ModelParameterRow *modelParameterRow(T ModelParameters::*member)
{
    for (const ModelParameterRow &row : kModelParameterRows) {
        const auto *held = std::get_if<T ModelParameters::*>(&row.member);
        if (held && *held == member)
            return &row;
    }
    return nullptr;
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
