#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class ChatService;
class LLMService;
class MultiMCPManager;

// The figures of the statistics dialog, read once when it opens.
struct StatisticsCard {
    QString title;
    QList<std::pair<QString, QString>> rows;

    // The value of the row with that label, or none.
    std::optional<QString> value(const QString &label) const;
};

// "Server Status" and "Chat Statistics", in this order.
QList<StatisticsCard> chatStatisticsCards(
    ChatService &chat, MultiMCPManager &mcp, LLMService &llm, std::optional<double> monthlyAiCost);
