#pragma once

#include "plugins/project_prompts.h"
#include "records/agent_skill.h"
#include "records/chat_message.h"
#include "records/mcp_models.h"
#include "llm/llm_provider.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class LLMService;
class LocationService;
class MultiMCPManager;

// What the chat service is built with: its services and three callbacks into
// the active plug-in, which look at the plug-in each time they are called.
struct ChatServiceContext {
    LLMService *llmService = nullptr;
    LocationService *locationService = nullptr;
    MultiMCPManager *mcpManager = nullptr;
    // Throws when the plug-in's prompt store was never initialised.
    std::function<std::optional<ProjectPrompts>()> getPluginPrompts;
    std::function<std::optional<QString>()> getWarmupPrompt;
    std::function<QCoro::Task<>(QString model, bool simplified)> reloadPromptsForModel;
};

// The engine's delays; tests shorten them.
struct ChatDelays {
    std::chrono::milliseconds toolsChangedDebounce { 1000 };
    std::chrono::milliseconds providerChangedDebounce { 500 };
    std::chrono::milliseconds unexpectedToolCallRetry { 500 };
};

// What the parts of the chat engine (turns, model rounds, tool loop, steps,
// direct actions) ask of the engine that owns them: the tools, the system
// prompt and the user's settings, which the engine keeps.
class ChatEngineHost
{
public:
    // The tools of every connected server.
    virtual QList<MCPTool> allTools() const = 0;
    virtual bool _providerSupportsNativeTools(LLMProvider provider) const = 0;
    virtual QString _buildSystemPrompt() const = 0;
    // A system prompt that joins the history and can open a step's context.
    virtual ChatMessage newSystemPromptMessage() = 0;
    virtual QCoro::Task<> softResetConversation() = 0;
    virtual bool showToolMessages() const = 0;
    virtual bool autoResetAfterPrompt() const = 0;
    virtual const std::optional<AgentSkill> &activeSkill() const = 0;

protected:
    ~ChatEngineHost() = default;
};
