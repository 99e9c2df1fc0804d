#pragma once

#include "llm/llm_provider.h"
#include "llm/model_price.h"

#include <QString>

#include <optional>

// Prices of model calls: the live catalogue first, then the built-in tables.
class ModelPricingService
{
public:
    ModelPricingService() = delete;

    // Starts a background refresh of the catalogue when one is due and answers
    // from what is known now; never waits for the network.
    static std::optional<ModelPricing> getPricing(
        LLMProvider provider, const QString &model, const std::optional<QString> &baseUrl = std::nullopt);
    static std::optional<double> calculateCostUsd(LLMProvider provider, const QString &model,
        qint64 promptTokens, qint64 completionTokens, const std::optional<QString> &baseUrl = std::nullopt);
    static QString formatCostUsd(double cost);
    // The cost given in US dollars, shown in euros.
    static QString formatCostEur(double costUsd);

    static constexpr double UsdToEur = 0.92;

    // The built-in table entry for exactly this name (no prefix or case folding).
    static std::optional<ModelPricing> builtInPricing(
        LLMProvider provider, const QString &model, const std::optional<QString> &baseUrl);
};
