#pragma once

// Small pieces shared by the provider paths of a generation.

#include "records/mcp_models.h"
#include "llm/llm_shared_steps.h"
#include "core/json.h"
#include "core/json_number.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace GenerationShared {

// A count member of an object; 0 when absent, not a whole number, out of
// range or negative.
inline int count(const Json &object, const char *key)
{
    return std::max(0, JsonUtil::integer<int>(object, key).value_or(0));
}

// The converted conversation behind a system message that describes the
// tools: the retry request of models that refuse native tool declarations.
inline Json withToolsPrompt(const QList<MCPTool> &tools, const QString &rules, const Json &converted)
{
    Json messages = Json::array();
    messages.push_back(Json { { "role", "system" },
        { "content", JsonUtil::toStd(LlmSharedSteps::_buildToolsPrompt(tools, rules)) } });
    for (const Json &message : converted)
        messages.push_back(message);
    return messages;
}

} // namespace GenerationShared
