#pragma once

#include "plugins/plugin_mcp_models.h"
#include "core/json.h"
#include "common/json_compare.h"
#include "common/task_outcome.h"

#include <QString>

#include <optional>
#include <source_location>

// Runs a task to its end; the outcome holds its value or the failure's text.
template <typename T>
Outcome<T> await(QCoro::Task<T> task, std::source_location where = std::source_location::current())
{
    return settle(std::move(task), where);
}

inline QString firstText(const plugin::MCPToolResult &result)
{
    return result.content.isEmpty() ? QString() : result.content.first().text.value_or(QString());
}

// A text of the value with sorted keys, for replies whose key order is the server's.
inline QString sortedJson(const Json &value)
{
    return QString::fromStdString(nlohmann::json::parse(value.dump()).dump());
}
