#pragma once

#include <QDialog>

#include <optional>

class ChatService;
class LLMService;
class MultiMCPManager;

// The chat's figures, read once when the dialog opens: the tool servers,
// the conversation's counts and costs, and the actions Clear, Export and
// Import. Below 600 pixels of window width it fills the window.
class StatisticsDialog : public QDialog
{
    Q_OBJECT
public:
    StatisticsDialog(ChatService &chat, MultiMCPManager &mcp, LLMService &llm,
        std::optional<double> monthlyAiCost, QWidget *parent);

    static constexpr int CompactBelow = 600;

    // The value shown for a label of a card, or none.
    std::optional<QString> shownValue(const QString &card, const QString &label) const;

private:
    ChatService &m_chat;
};
