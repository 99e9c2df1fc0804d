#pragma once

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
