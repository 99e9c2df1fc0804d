#pragma once

#include "records/llm_records.h"
#include "records/mcp_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>

// Stage 2 of the tool selection: asks a configured model which of the
// stage-1 candidates the request needs. Stateless.
class LLMToolSelector
{
public:
    // One short completion (one user message, no tools, at most 120 tokens,
    // temperature 0) from the given model. The chat engine wires it to
    // LLMService.generateFastCompletion.
    using Completion = std::function<QCoro::Task<QString>(QString prompt, LLMSlot source)>;

    static constexpr std::chrono::milliseconds DefaultTimeout { 3500 };
    static constexpr int MaxDescriptionLength = 120;
    static constexpr int MaxQueryLength = 600;

    // The candidates the model names, in its order. Falls back to all
    // candidates on a failure, a time-out, a blank reply or a reply naming
    // none of them; a reply with no readable name at all gives no tools.
    static QCoro::Task<QList<MCPTool>> filterTools(QList<MCPTool> candidates, Completion complete,
        LLMSlot source, QString query, std::chrono::milliseconds timeout = DefaultTimeout);

    static QString buildPrompt(const QList<MCPTool> &candidates, const QString &query);
    static QStringList _extractToolNames(const QString &reply);
};
