/*
 * Builds the price texts of the model configuration dialog. For the box, a price is looked up by
 * provider, model and address, the age of the live data is worded against the caller's clock, and
 * both are laid out as one text that is then split into lines. Menu entries use the same lookup
 * but the price's own list text. Nothing is stored here, and a locally run provider or a missing
 * price gives an empty result.
 */
#include "modelsetup/llm_config_model.h"

#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"

#include <QLocale>

#include <cmath>
#include <exception>

namespace LLMPriceText {

QString source(bool hasLiveData, const std::optional<QDateTime> &lastFetch, const QDateTime &now)
{
    if (!hasLiveData)
        return QStringLiteral("static");
    if (!lastFetch)
        return QStringLiteral("live");
    // A fetch time later than now counts as zero seconds, so the age is never negative. The
    // divisions below round down: 3599 seconds gives 59m, 172799 gives 1d.
    const qint64 seconds = std::max<qint64>(0, lastFetch->secsTo(now));
    if (seconds < 60)
        return QStringLiteral("live · just now");
    if (seconds < 3600)
        return QStringLiteral("live · %1m ago").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("live · %1h ago").arg(seconds / 3600);
    return QStringLiteral("live · %1d ago").arg(seconds / 86400);
}

QString boxLines(const ModelPricing &price, const QString &src, bool isLlm2)
{
    QString first = QStringLiteral("Price / 1M tokens  (") + src + QLatin1Char(')');
    if (isLlm2) {
        const QString context = price.formattedContextWindow();
        if (!context.isEmpty())
            first += QStringLiteral(" · Context: ") + context;
    } else if (price.contextLength && *price.contextLength > 0) {
        // Rounds to the nearest thousand: 131072 shows as 131k, and a length below 500 as 0k.
        first += QStringLiteral(" · Context: %1k").arg(qRound64(double(*price.contextLength) / 1000.0));
    }
    const auto two = [](double v) { return QString::number(v, 'f', 2); };
    // box() splits this text at its two line breaks, so another one here or in src would add a
    // line to the box.
    return first + QLatin1Char('\n') + QStringLiteral("Input:   $") + two(price.inputPerMillion)
        + QStringLiteral("  /  €") + two(price.inputPerMillion * ModelPricingService::UsdToEur)
        + QLatin1Char('\n') + QStringLiteral("Output: $") + two(price.outputPerMillion)
        + QStringLiteral("  /  €") + two(price.outputPerMillion * ModelPricingService::UsdToEur);
}

std::optional<QStringList> box(
    LLMProvider provider, const QString &model, const QString &baseUrl, bool isLlm2, const QDateTime &now)
{
    if (LLMProviders::info(provider).runsLocally)
        return std::nullopt;
    const std::optional<ModelPricing> price = ModelPricingService::getPricing(provider, model, baseUrl);
    if (!price)
        return std::nullopt;
    return boxLines(
        *price, source(LivePricingService::hasLiveData(), LivePricingService::lastFetch(), now), isLlm2)
        .split(QLatin1Char('\n'));
}

QString menuPrice(LLMProvider provider, const QString &model, const QString &baseUrl, bool isLlm2)
{
    if (LLMProviders::info(provider).runsLocally)
        return {};
    const std::optional<ModelPricing> price = ModelPricingService::getPricing(provider, model, baseUrl);
    if (!price)
        return {};
    return price->listText(isLlm2);
}

QString providerLabel(LLMProvider provider, bool llm2Tab)
{
    // LLM 2 is the small or local model: its tab says where a local one runs.
    const LLMProviderInfo &row = LLMProviders::info(provider);
    // A row without an LLM 2 label falls back to the general one.
    return llm2Tab && !row.llm2Label.isEmpty() ? row.llm2Label : row.label;
}

} // namespace LLMPriceText
