#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QString>

// The pieces of testing one tool by hand, apart from its dialog.
namespace ToolTestSupport {

// Example arguments for a tool's input schema, as two-space indented JSON:
// "example_<name>" for texts, 123 for numbers, true, ["item1", "item2"], {}.
// Properties without a type are left out; "{}" when the schema has no
// properties or any part of it has an unexpected shape.
QString exampleArguments(const Json &inputSchema);
// The argument object typed by the user: blank text is an empty object.
// Throws std::invalid_argument for text that is not a JSON object.
Json parseArguments(const QString &text);
// The text of every content item, one per line (items without text give
// empty lines).
QString resultText(const MCPToolResult &result);

} // namespace ToolTestSupport
