#pragma once

#include <QDialog>

#include <optional>

class ChatService;
class LLMService;
class MultiMCPManager;
class QFrame;
class QVBoxLayout;

// The chat's figures: the tool servers, the conversation's counts and
// costs, and the actions Clear, Export and Import. The figures follow the
// chat while the dialog is open (an import from the dialog, an answer that
// arrives meanwhile). Below 600 pixels of window width it fills the window.
class StatisticsDialog : public QDialog
{
    Q_OBJECT
public:
    StatisticsDialog(ChatService &chat, MultiMCPManager &mcp, LLMService &llm,
        std::optional<double> monthlyAiCost, QWidget *parent);

    static constexpr int CompactBelow = 600;
    // The width of the cards' column, wide.
    static constexpr int CardsWidth = 500;

    // The value shown for a label of a card, or none.
    std::optional<QString> shownValue(const QString &card, const QString &label) const;
    // The account's cost of the month, as it becomes known.
    void setMonthlyAiCost(std::optional<double> cost);

private:
    // Shows the figures again when they may have changed; a burst of the
    // chat's notices (a streamed answer) costs one look at the chat.
    void scheduleRefresh(bool force);
    void refresh();

    struct Seen {
        qsizetype messages = -1;
        qint64 tokens = -1;
        double sessionCost = -1;
        std::optional<double> lastCost;
        bool operator==(const Seen &) const = default;
    };

    ChatService &m_chat;
    MultiMCPManager &m_mcp;
    LLMService &m_llm;
    std::optional<double> m_monthlyAiCost;
    QVBoxLayout *m_cards = nullptr;
    QList<QFrame *> m_figureCards;
    std::optional<Seen> m_seen;
    bool m_refreshDue = false;
    bool m_forceRefresh = false;
};
