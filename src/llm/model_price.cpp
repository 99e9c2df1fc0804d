/*
 * Formats a model's prices and its context length as short text for a model list, with the length
 * given in millions or thousands.
 */
#include "llm/model_price.h"

#include <cmath>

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
        // One decimal is kept: 2097152 becomes "2.1M", 1048576 becomes "1.0M".
        return QString::number(double(n) / 1000000.0, 'f', 1) + QLatin1Char('M');
    }
    if (n < 1000)
        return QString::number(n);
    if (n % 1000 == 0)
        return QString::number(n / 1000) + QLatin1Char('k');
    // Rounded to the nearest thousand, counted in steps of 1000 and not 1024: 131072 becomes
    // "131k".
    return QString::number(std::llround(double(n) / 1000.0)) + QLatin1Char('k');
}
