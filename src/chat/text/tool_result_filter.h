#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// What of a tool result a model may see. Binary items are dropped, file
// payloads become short notices (the user already sees the file), and long
// file lists are cut; the tool message keeps the result as received.
//
// Every step runs in time linear in the text: results can be megabytes of
// JSON or base64.
namespace ToolResultFilter {

// Tool-loop filter: the kept items with their transformed texts, no data, and
// the error flag of the result. `arguments` is the tool call's argument map.
MCPToolResult filterToolResultForLLM(const MCPToolResult &result, const Json &arguments);

// Follow-up filter of a direct tool action: the kept texts joined by line breaks.
QString filterDirectFollowUpText(const MCPToolResult &result, const Json &arguments);

// The same text and, when it is one JSON document that the filter decoded on
// the way, that document: the token optimiser need not decode it again.
struct FollowUpText {
    QString text;
    std::optional<Json> decoded; // BoundedJson::parse(text), when known
};
FollowUpText filterDirectFollowUp(const MCPToolResult &result, const Json &arguments);

// File output and raw base64: the text or its replacement notice.
QString _stripFileOutputContent(const QString &text, const Json &arguments);

// A copy of the object with long base64 texts replaced at any depth of nested
// objects (lists are not searched), or nullopt when nothing was replaced.
std::optional<Json> _stripBase64FieldsFromJson(const Json &object);

// The text with markdown links to base64 data URLs replaced by their link text.
QString _stripEmbeddedBase64(const QString &text);

// Whether the item's text is a JSON list of file paths, and its length.
std::pair<bool, int> _checkFileList(const MCPContent &item);

// The item, or a new item whose file list is cut to its first 500 entries.
MCPContent _filterFileListForLLM(const MCPContent &item);

// Trimmed text of only base64 characters and line breaks, at least 200 of them.
bool isBase64Text(QStringView text);

// The patterns, compiled once. The scanners above implement the first and the
// third without backtracking; the compiled forms define them and serve tests.
const QRegularExpression &_embeddedBase64Pattern();
const QRegularExpression &_extensionPattern();
const QRegularExpression &base64TextPattern();

} // namespace ToolResultFilter
