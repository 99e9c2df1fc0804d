#pragma once

#include "plugins/project_prompts.h"

#include <QString>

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
