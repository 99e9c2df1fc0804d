/*
 * Collects the state of the tool servers and the chat's figures into two cards of ready-made text.
 * Everything is read from the services during the call, so the cards do not change afterwards. The
 * two helpers treat a missing figure differently: count() shows it as 0, while number() lets the
 * caller leave the row out.
 */
#include "app/chat_statistics.h"

#include "chat/chat_service.h"
#include "llm/llm_provider.h"
#include "llm/llm_service.h"
#include "llm/model_pricing.h"
#include "tools/multi_mcp_manager.h"

namespace {

// A fraction is cut off, so 12.7 gives "12"; a missing or non-numeric entry gives "0".
QString count(const Json &stats, const char *key)
{
    const auto it = stats.find(key);
    if (it == stats.end() || !it->is_number())
        return QStringLiteral("0");
    return QString::number(it->get<qint64>());
}

// Keeps "no figure" apart from a figure of 0, which count() cannot do.
std::optional<double> number(const Json &stats, const char *key)
{
    const auto it = stats.find(key);
    if (it == stats.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

} // namespace

std::optional<QString> StatisticsCard::value(const QString &label) const
{
    // With duplicate labels the first row wins.
    for (const auto &row : rows) {
        if (row.first == label)
            return row.second;
    }
    return std::nullopt;
}

// monthlyAiCost is in euros, while formatCostEur takes dollars, so it is divided by the rate
// first: at a rate of 0.9, 9 euros go in as 10 dollars.
QList<StatisticsCard> chatStatisticsCards(
    ChatService &chat, MultiMCPManager &mcp, LLMService &llm, std::optional<double> monthlyAiCost)
{
    StatisticsCard servers { QStringLiteral("Server Status"), {} };
    for (const MCPClientDef &client : mcp.clients())
        servers.rows.append({ client.name(),
            client.isConnected() ? QStringLiteral("Connected") : QStringLiteral("Disconnected") });
    servers.rows.append(
        { QStringLiteral("Available Tools"), QString::number(mcp.allAvailableTools().size()) });
    servers.rows.append(
        { QStringLiteral("Available Resources"), QString::number(mcp.allAvailableResources().size()) });

    const Json stats = chat.getChatStats();
    StatisticsCard figures { QStringLiteral("Chat Statistics"), {} };
    // With neither model set up, the card starts directly with the message counts.
    if (llm.isConfigured() || llm.activeIsLlm2()) {
        if (llm.activeIsLlm2()) {
            // One copy serves both rows, so provider and model belong together. Without a
            // configuration they read "LLM 2" and an empty text.
            const std::optional<Llm2Config> second = llm.llm2Config();
            figures.rows.append({ QStringLiteral("Provider"),
                second ? LLMProviders::shownName(second->provider) : QStringLiteral("LLM 2") });
            figures.rows.append({ QStringLiteral("Model"), second ? second->model : QString() });
        } else {
            figures.rows.append({ QStringLiteral("Provider"), LLMProviders::shownName(llm.llm1Provider()) });
            figures.rows.append({ QStringLiteral("Model"), llm.llm1Model() });
        }
    }
    figures.rows.append({ QStringLiteral("Total Messages"), count(stats, "totalMessages") });
    figures.rows.append({ QStringLiteral("User Messages"), count(stats, "userMessages") });
    figures.rows.append({ QStringLiteral("Assistant Messages"), count(stats, "assistantMessages") });
    figures.rows.append({ QStringLiteral("Tool Calls"), count(stats, "toolCalls") });
    figures.rows.append({ QStringLiteral("Cumulative Tokens"), count(stats, "cumulativeTokens") });
    if (const std::optional<double> last = number(stats, "lastRequestCostUsd"))
        figures.rows.append(
            { QStringLiteral("Last Request Cost"), ModelPricingService::formatCostEur(*last) });
    // A missing session cost counts as 0, and 0 gets no row; the last request's cost is shown even
    // when it is 0.
    const double session = number(stats, "cumulativeCostUsd").value_or(0.0);
    if (session > 0)
        figures.rows.append(
            { QStringLiteral("Session Cost (est.)"), ModelPricingService::formatCostEur(session) });
    // The account service reports the month in euros already: shown in the
    // same form as the other costs, without converting it a second time.
    if (monthlyAiCost)
        figures.rows.append({ QStringLiteral("Monthly AI Cost (server)"),
            ModelPricingService::formatCostEur(*monthlyAiCost / ModelPricingService::UsdToEur) });
    return { servers, figures };
}
