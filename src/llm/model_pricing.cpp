#include "llm/model_pricing.h"

#include "llm/live_pricing_service.h"
#include "llm/provider_backend.h"

#include <cmath>

namespace {

QString formatCost(double cost, const QString &symbol)
{
    if (cost < 0.000001)
        return QStringLiteral("< ") + symbol + QStringLiteral("0.000001");
    return symbol + QString::number(cost, 'f', cost < 0.001 ? 6 : 4);
}

} // namespace

QString ModelPricing::listText(bool withContext) const
{
    const QString context = withContext ? formattedContextWindow() : QString();
    const QString prices = QLatin1Char('$') + QString::number(inputPerMillion, 'f', 2)
        + QStringLiteral(" / $") + QString::number(outputPerMillion, 'f', 2);
    return context.isEmpty() ? prices : QLatin1Char('[') + context + QStringLiteral("] ") + prices;
}

QString ModelPricing::formattedContextWindow() const
{
    if (!contextLength || *contextLength <= 0)
        return {};
    const qint64 n = *contextLength;
    if (n >= 1000000) {
        if (n % 1000000 == 0)
            return QString::number(n / 1000000) + QLatin1Char('M');
        return QString::number(double(n) / 1000000.0, 'f', 1) + QLatin1Char('M');
    }
    if (n < 1000)
        return QString::number(n);
    if (n % 1000 == 0)
        return QString::number(n / 1000) + QLatin1Char('k');
    return QString::number(std::llround(double(n) / 1000.0)) + QLatin1Char('k');
}

std::optional<ModelPricing> ModelPricingService::_builtInPricing(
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
    return _builtInPricing(provider, model, baseUrl);
}

std::optional<double> ModelPricingService::calculateCostUsd(LLMProvider provider, const QString &model,
    qint64 promptTokens, qint64 completionTokens, const std::optional<QString> &baseUrl)
{
    const auto price = getPricing(provider, model, baseUrl);
    if (!price)
        return std::nullopt;
    return double(promptTokens) / 1000000.0 * price->inputPerMillion
        + double(completionTokens) / 1000000.0 * price->outputPerMillion;
}

QString ModelPricingService::formatCostUsd(double cost) { return formatCost(cost, QStringLiteral("$")); }

QString ModelPricingService::formatCostEur(double costUsd)
{
    return formatCost(costUsd * UsdToEur, QStringLiteral("€"));
}
