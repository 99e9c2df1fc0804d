#pragma once

#include "llm/llm_provider.h"

#include <QString>

#include <optional>

// The price of a model in US dollars per million tokens, and its context window.
struct ModelPricing {
    double inputPerMillion = 0.0;
    double outputPerMillion = 0.0;
    std::optional<qint64> contextLength;

    // "1M", "2.1M", "128k", "512"; empty without a positive length.
    QString formattedContextWindow() const;
    // A model list's price: "$2.50 / $10.00" (US dollars per million tokens),
    // led by "[128k] " when asked for and the context length is known.
    QString listText(bool withContext) const;

    bool operator==(const ModelPricing &) const = default;
};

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
    static std::optional<ModelPricing> _builtInPricing(
        LLMProvider provider, const QString &model, const std::optional<QString> &baseUrl);
};
