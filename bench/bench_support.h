#pragma once

#include "chat/chat_service_context.h"

#include <QEventLoop>

#include <QCoro/QCoroTask>

// Runs the event loop until task has ended.
inline void waitFor(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    task.then([&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

// What the chat engine is given in the benchmarks: the model and tool
// services, a fixed system prompt, no warm-up, no prompt reload.
inline ChatServiceContext benchChatContext(LLMService *llm, MultiMCPManager *mcp)
{
    ChatServiceContext context;
    context.llmService = llm;
    context.mcpManager = mcp;
    context.getPluginPrompts = []() -> std::optional<ProjectPrompts> {
        ProjectPrompts prompts;
        prompts.systemPrompt = QStringLiteral("You are the assistant.");
        return prompts;
    };
    context.getWarmupPrompt = []() -> std::optional<QString> { return std::nullopt; };
    context.reloadPromptsForModel = [](QString, bool) -> QCoro::Task<> { co_return; };
    return context;
}
