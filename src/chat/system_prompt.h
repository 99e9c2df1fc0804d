#pragma once

#include "plugins/project_prompts.h"
#include "records/agent_skill.h"
#include "records/chat_message.h"
#include "llm/llm_provider.h"
#include "core/platform/geolocation.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Everything the system prompt reads, taken by the chat engine at the moment of
// each model request; nothing is cached between two prompts.
struct SystemPromptInputs {
    // Of the active configuration (LLM 2's while it is active and complete).
    bool useSimplifiedPrompts = false;
    LLMProvider provider = LLMProvider::none;
    // The plug-in's prompt pack. Called only when the full prompt is built; an
    // empty function or an empty result means no plug-in is active. A plug-in
    // whose prompt pack never loaded throws, and that reaches the caller.
    std::function<std::optional<ProjectPrompts>()> pluginPrompts;
    std::optional<AgentSkill> activeSkill;
    std::optional<QString> warmupPrompt;
    std::optional<GeoPosition> cachedPosition;
    // True once a tool call ran in the current turn (the seen signatures are
    // not empty).
    bool toolCallsSeenThisTurn = false;
};

namespace SystemPrompt {

// The system prompt sent in front of every model request. Synchronous; only logs.
QString _buildSystemPrompt(const SystemPromptInputs &inputs);

// A coordinate with exactly five decimals ("48.10000", "-0.12760").
QString formatCoordinate(double degrees);

// The extra system message for providers without native tool calls.
QString locationMessageText(const GeoPosition &position);

// For a provider without native tool calls and a known position, puts the
// location message right after the context's first system message (at the
// front when it has none). Returns whether a message was added.
bool injectLocationMessage(
    QList<ChatMessage> &context, const std::optional<GeoPosition> &position, bool providerHasNativeTools);

} // namespace SystemPrompt
