#pragma once

#include "llm/generation_request.h"

#include <QCoro/QCoroTask>

namespace ClaudeGeneration {

// One request on the snapshot's connection to Anthropic's messages API.
QCoro::Task<LLMResponse> _generateWithClaude(
    LLMGenerationSettings settings, QList<ChatMessage> messages, LLMGenerationOptions options);

} // namespace ClaudeGeneration
