#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

class ChatService;
class LLMService;
class PluginManager;

// The rules of the account's usage report, apart from the calls.
namespace AccountUsageRules {

// None stays none, a number is taken as it is, anything else is read from
// its text; none when that fails.
std::optional<double> parseDouble(const Json &value);
// The token price text: input and output price per million tokens, 4
// decimals each, in euros when the account's currency is EUR.
QString tokenPriceText(double inputPerMillionUsd, double outputPerMillionUsd, const QString &currency);
// The output price per million tokens a price text names (its second part,
// or its only one); 0 when it holds no number.
double outputPricePerMillion(const QString &priceText);
// tokens at the price per million, rounded to 8 decimals.
double calculatedPrice(qint64 tokens, double pricePerMillion);

} // namespace AccountUsageRules

// The account's AI usage in the PalvaneAI edition: the month's cost as the
// account service last gave it, and the usage report after each prompt
// answered by LLM 1. Calls fail silently into the log: usage never gets in
// the way of a chat.
class PalvaneAccountUsage : public QObject
{
    Q_OBJECT
public:
    PalvaneAccountUsage(
        PluginManager &plugins, LLMService &llm, ChatService &chat, QObject *parent = nullptr);

    // The month's AI cost in euros, once known.
    std::optional<double> monthlyAiCost() const { return m_monthlyAiCost; }
    // True when the active plug-in is the PalvaneAI account plug-in.
    bool isPalvanePlugin() const;

    // Loads the month's cost. Never throws.
    QCoro::Task<> loadMonthlyCost();
    // Reports the tokens since the last reset with their price. Never throws.
    QCoro::Task<> reportUsage();
    // After a sign-out: no month's cost until the next account's is loaded.
    void forget();

Q_SIGNALS:
    void changed();

private:
    void setMonthlyAiCost(double cost);

    PluginManager &m_plugins;
    LLMService &m_llm;
    ChatService &m_chat;
    std::optional<double> m_monthlyAiCost;
};
