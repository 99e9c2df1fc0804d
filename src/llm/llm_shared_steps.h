#pragma once

#include "records/chat_message.h"
#include "records/mcp_models.h"

#include <QList>
#include <QString>

#include <optional>

// Text steps that every provider path shares and that need no connection.
class LLMSharedSteps
{
public:
    LLMSharedSteps() = delete;

    // Rows of a table-like tool result that a model gets to see.
    static constexpr int TablePreviewLines = 12;
    // Longer inline data counts as binary and is not shown to a model.
    static constexpr int BinaryDataLimit = 5000;

    // The system text for models without native tool declarations. The caller
    // passes ToolUsageRules::getAllInstructions(), which is read asynchronously.
    static QString _buildToolsPrompt(const QList<MCPTool> &tools, const QString &toolUsageRules);

    // The single user text of the fall-back request for small models: a short
    // preamble, the tools with their parameters, then the conversation.
    static QString _buildSimplifiedPrompt(
        const QList<ChatMessage> &messages, const std::optional<QList<MCPTool>> &tools = std::nullopt);

    // The text that stands for one message in a provider request: tool
    // messages become their (shortened) result text with an instruction line.
    static QString _truncateLargeToolResults(const ChatMessage &message);
};
