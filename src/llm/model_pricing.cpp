#include "llm/model_pricing.h"

#include "llm/live_pricing_service.h"

#include <QHash>

#include <cmath>

namespace {

using Table = QHash<QString, ModelPricing>;

ModelPricing p(double in, double out, qint64 context) { return ModelPricing { in, out, context }; }

const Table &geminiTable()
{
    static const Table table {
        { QStringLiteral("gemini-2.5-flash"), p(0.15, 0.6, 1048576) },
        { QStringLiteral("gemini-2.5-flash-lite"), p(0.075, 0.3, 1048576) },
        { QStringLiteral("gemini-2.5-pro"), p(1.25, 10.0, 2097152) },
        { QStringLiteral("gemini-3-flash"), p(0.15, 0.6, 1048576) },
        { QStringLiteral("gemini-3-pro"), p(1.25, 10.0, 2097152) },
        { QStringLiteral("gemini-3-pro-image"), p(1.25, 10.0, 2097152) },
        { QStringLiteral("gemini-3.0-pro"), p(1.25, 10.0, 2097152) },
        { QStringLiteral("gemini-2.0-flash"), p(0.1, 0.4, 1048576) },
        { QStringLiteral("gemini-1.5-flash"), p(0.075, 0.3, 1048576) },
        { QStringLiteral("gemini-1.5-pro"), p(1.25, 5.0, 2097152) },
    };
    return table;
}

const Table &openAITable()
{
    static const Table table {
        { QStringLiteral("gpt-4o"), p(2.5, 10.0, 128000) },
        { QStringLiteral("gpt-4o-mini"), p(0.15, 0.6, 128000) },
        { QStringLiteral("gpt-4-turbo"), p(10.0, 30.0, 128000) },
        { QStringLiteral("gpt-4"), p(30.0, 60.0, 8192) },
        { QStringLiteral("gpt-3.5-turbo"), p(0.5, 1.5, 16385) },
        { QStringLiteral("o1-preview"), p(15.0, 60.0, 128000) },
        { QStringLiteral("o1-mini"), p(3.0, 12.0, 128000) },
        { QStringLiteral("o3-mini"), p(1.1, 4.4, 200000) },
        { QStringLiteral("o3"), p(10.0, 40.0, 200000) },
    };
    return table;
}

const Table &claudeTable()
{
    static const Table table {
        { QStringLiteral("claude-3-5-sonnet-20241022"), p(3.0, 15.0, 200000) },
        { QStringLiteral("claude-3-5-haiku-20241022"), p(0.8, 4.0, 200000) },
        { QStringLiteral("claude-3-opus-20240229"), p(15.0, 75.0, 200000) },
        { QStringLiteral("claude-3-sonnet-20240229"), p(3.0, 15.0, 200000) },
        { QStringLiteral("claude-3-haiku-20240307"), p(0.25, 1.25, 200000) },
        { QStringLiteral("claude-opus-4"), p(15.0, 75.0, 200000) },
        { QStringLiteral("claude-sonnet-4"), p(3.0, 15.0, 200000) },
        { QStringLiteral("claude-haiku-4"), p(0.8, 4.0, 200000) },
    };
    return table;
}

const Table &mistralTable()
{
    static const Table table {
        { QStringLiteral("mistral-large-latest"), p(2.0, 6.0, 128000) },
        { QStringLiteral("mistral-large-2411"), p(2.0, 6.0, 128000) },
        { QStringLiteral("mistral-medium-latest"), p(0.4, 2.0, 32768) },
        { QStringLiteral("mistral-small-latest"), p(0.1, 0.3, 128000) },
        { QStringLiteral("mistral-small-2503"), p(0.1, 0.3, 128000) },
        { QStringLiteral("codestral-latest"), p(0.3, 0.9, 256000) },
        { QStringLiteral("codestral-2501"), p(0.3, 0.9, 256000) },
        { QStringLiteral("mistral-nemo"), p(0.15, 0.15, 128000) },
        { QStringLiteral("open-mistral-7b"), p(0.25, 0.25, 32768) },
        { QStringLiteral("open-mixtral-8x7b"), p(0.7, 0.7, 32768) },
        { QStringLiteral("open-mixtral-8x22b"), p(2.0, 6.0, 65536) },
        { QStringLiteral("mistral-embed"), p(0.1, 0.0, 8192) },
        { QStringLiteral("pixtral-large-latest"), p(2.0, 6.0, 128000) },
        { QStringLiteral("pixtral-12b-2409"), p(0.15, 0.15, 128000) },
    };
    return table;
}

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

bool ModelPricingService::_isMistralModel(const QString &model)
{
    const QString lower = model.toLower();
    for (const char *prefix : { "mistral", "open-mistral", "open-mixtral", "codestral", "pixtral" }) {
        if (lower.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool ModelPricingService::_isMistralUrl(const std::optional<QString> &baseUrl)
{
    return baseUrl && baseUrl->toLower().contains(QLatin1String("api.mistral.ai"));
}

std::optional<ModelPricing> ModelPricingService::_builtInPricing(
    LLMProvider provider, const QString &model, const std::optional<QString> &baseUrl)
{
    const Table *table = nullptr;
    switch (provider) {
    case LLMProvider::gemini:
        table = &geminiTable();
        break;
    case LLMProvider::openai:
        table = &openAITable();
        break;
    case LLMProvider::claude:
        table = &claudeTable();
        break;
    case LLMProvider::mistral:
        table = &mistralTable();
        break;
    case LLMProvider::openaiCompatible:
        if (_isMistralUrl(baseUrl) || _isMistralModel(model))
            table = &mistralTable();
        break;
    case LLMProvider::ollama:
    case LLMProvider::none:
        break;
    }
    if (!table)
        return std::nullopt;
    const auto it = table->constFind(model);
    if (it == table->constEnd())
        return std::nullopt;
    return *it;
}

std::optional<ModelPricing> ModelPricingService::getPricing(
    LLMProvider provider, const QString &model, const std::optional<QString> &baseUrl)
{
    LivePricingService::refreshIfStale();
    if (provider != LLMProvider::ollama && provider != LLMProvider::none) {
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
