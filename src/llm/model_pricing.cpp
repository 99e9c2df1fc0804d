/*
 * Finds the price of a model and turns token counts into a cost text. A lookup first gives the
 * live catalogue a chance to refresh, asks it for providers marked pricedLive, and otherwise falls
 * back to the provider backend's built-in price. The cost calculation builds on that lookup, and
 * the dollar and euro texts share one formatter.
 */
#include "llm/model_pricing.h"

#include "llm/live_pricing_service.h"
#include "llm/provider_backend.h"

#include <cmath>

namespace {

QString formatCost(double cost, const QString &symbol)
{
    // A cost of zero ends here too and shows as "< $0.000001".
    if (cost < 0.000001)
        return QStringLiteral("< ") + symbol + QStringLiteral("0.000001");
    // Small costs get more decimals so that they do not round to nothing: 0.00004 shows as
    // "$0.000040", 0.0123 as "$0.0123".
    return symbol + QString::number(cost, 'f', cost < 0.001 ? 6 : 4);
}

} // namespace

std::optional<ModelPricing> ModelPricingService::builtInPricing(
    LLMProvider provider, const QString &model, const std::optional<QString> &baseUrl)
{
    return LLMProviders::backend(provider).builtInPrice(model, baseUrl);
}

std::optional<ModelPricing> ModelPricingService::getPricing(
    LLMProvider provider, const QString &model, const std::optional<QString> &baseUrl)
{
    LivePricingService::refreshIfStale();
    if (LLMProviders::info(provider).pricedLive) {
        if (auto live = LivePricingService::lookup(model, LivePricingService::_openRouterPrefix(provider)))
            return live;
    }
    return builtInPricing(provider, model, baseUrl);
}

std::optional<double> ModelPricingService::calculateCostUsd(LLMProvider provider, const QString &model,
    qint64 promptTokens, qint64 completionTokens, const std::optional<QString> &baseUrl)
{
    const auto price = getPricing(provider, model, baseUrl);
    if (!price)
        return std::nullopt;
    // At $2.50 and $10.00 per million, 2000 prompt and 500 completion tokens cost 0.005 + 0.005 =
    // 0.01.
    return double(promptTokens) / 1000000.0 * price->inputPerMillion
        + double(completionTokens) / 1000000.0 * price->outputPerMillion;
}

QString ModelPricingService::formatCostUsd(double cost) { return formatCost(cost, QStringLiteral("$")); }

QString ModelPricingService::formatCostEur(double costUsd)
{
    return formatCost(costUsd * UsdToEur, QStringLiteral("€"));
}
