#pragma once

#include "core/enum_names.h"
#include "core/json.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <limits>
#include <optional>

// One of the two configured models: the primary one or the second one.
enum class LLMSlot { llm1, llm2 };

inline constexpr EnumName<LLMSlot> kLlmSlotNames[] = { { LLMSlot::llm1, "llm1" }, { LLMSlot::llm2, "llm2" } };

// The stored name: "llm1" or "llm2".
inline QString llmSlotName(LLMSlot slot) { return enumName(kLlmSlotNames, slot); }

inline std::optional<LLMSlot> llmSlotFromName(QStringView name) { return enumFromName(kLlmSlotNames, name); }

// One tool call requested by a model. Calls read from answer text, and native
// calls of the local-model server, carry no id.
struct LLMToolCall {
    std::optional<QString> id;
    QString name;
    Json arguments = Json::object(); // an empty object when the model gave none

    bool operator==(const LLMToolCall &) const = default;
};

// Token counts of one request; 0 where the provider gives no count.
struct LLMUsage {
    int promptTokens = 0;
    int completionTokens = 0;
    int totalTokens = 0;

    bool operator==(const LLMUsage &) const = default;

    // Counts from a server: a negative one counts as none, and their sum
    // stops at the largest int instead of overflowing.
    static LLMUsage of(qint64 prompt, qint64 completion)
    {
        const auto count
            = [](qint64 n) { return int(std::clamp<qint64>(n, 0, std::numeric_limits<int>::max())); };
        const int p = count(prompt);
        const int c = count(completion);
        return LLMUsage { p, c, count(qint64(p) + qint64(c)) };
    }
};

// The result of one generation.
struct LLMResponse {
    QString content; // empty when the model wrote nothing
    QList<LLMToolCall> toolCalls;
    LLMUsage usage;
    QString finishReason = QStringLiteral("stop");

    bool operator==(const LLMResponse &) const = default;
};

Q_DECLARE_METATYPE(LLMToolCall)
Q_DECLARE_METATYPE(LLMResponse)
