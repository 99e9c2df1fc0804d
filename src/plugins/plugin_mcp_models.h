#pragma once

#include "plugins/record_format_error.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// A resource that a tool server offers. Shared by the plug-in side and the
// application side, so it lives outside the plug-in namespace.
struct MCPResource {
    QString uri {};
    QString name {};
    std::optional<QString> description {};
    std::optional<QString> mimeType {};

    // "uri" and "name" must be texts; "description" and "mimeType" optional
    // texts (null counts as absent). Throws std::invalid_argument otherwise.
    static MCPResource fromJson(const Json &object);
    // "uri", "name", then "description" and "mimeType" when present.
    Json toJson() const;

    bool operator==(const MCPResource &) const = default;
};

// One content item of a tool result, as the server gives it. The tool
// servers, the plug-ins and the application share this one record, so no
// field is lost between them. Every field has a default, so an item names
// only the fields of its type.
struct MCPContent {
    QString type {}; // "text", "image", "resource", "resource_link", ...
    std::optional<QString> text {};
    std::optional<QString> data {}; // base64 of binary content
    std::optional<QString> mimeType {};
    // The address and labels of a resource: a "resource_link", or an embedded
    // "resource" (whose text or blob is kept in text or data).
    std::optional<QString> uri {};
    std::optional<QString> name {};
    std::optional<QString> description {};

    // The flat form: "type", "text", "data", "mimeType", "uri", "name",
    // "description", each when present.
    Json toJson() const;
    // Reads the flat form and the servers' nested form of an embedded
    // resource. Throws RecordFormatError when a field has the wrong type.
    static MCPContent fromJson(const Json &object);
    // The item as the model gets it: a resource brings its address along with
    // its text; a link, or a resource without text, becomes a line of text
    // that names it.
    MCPContent forModel() const;

    bool operator==(const MCPContent &) const = default;
};

// The result of one tool call; isError means the tool ran and reports a failure.
struct MCPToolResult {
    QList<MCPContent> content;
    bool isError = false;

    // "content", then "isError" (always).
    Json toJson() const;
    // Throws RecordFormatError when a field has the wrong type.
    static MCPToolResult fromJson(const Json &object);
    // A result of one text item.
    static MCPToolResult text(const QString &text, bool isError = false);
    // The text of the first item; empty when there is none.
    QString firstText() const;

    bool operator==(const MCPToolResult &) const = default;
};

// The plug-in side's tool record. The application keeps its own MCPTool in
// the global namespace (with an embedding, and another JSON form); its
// tool-server entry converts these into those. Contents and results are the
// shared records above.
namespace plugin {

struct MCPTool {
    QString name {};
    std::optional<QString> description {};
    Json inputSchema = Json::object();

    // "name" must be a text; "description" an optional text; "inputSchema" an
    // optional object (absent or null gives an empty object). Throws
    // std::invalid_argument on a field of the wrong type.
    static MCPTool fromJson(const Json &object);
    // Always all three keys; an absent description is written as null.
    Json toJson() const;

    bool operator==(const MCPTool &) const = default;
};

using MCPContent = ::MCPContent;
using MCPToolResult = ::MCPToolResult;

} // namespace plugin
