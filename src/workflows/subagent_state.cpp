/*
 * Derives an agent's routing mode from its editing fields and copies model settings into the
 * record.
 */
#include "workflows/subagent_state.h"

RoutingMode SubagentState::routingMode() const
{
    // The condition outranks a target: with both set, the mode is conditional.
    if (isConditional)
        return RoutingMode::conditional;
    if (matchTargetKey || sequentialChosen)
        return RoutingMode::sequential;
    return RoutingMode::none;
}

void SubagentState::takeModel(const ModelSettings &settings)
{
    provider = settings.provider;
    model = settings.model;
    // A missing key or address becomes empty text, replacing the previous value.
    apiKey = settings.apiKey.value_or(QString());
    host = settings.url.value_or(QString());
    temperature = settings.temperature;
    maxTokens = settings.maxTokens;
}
