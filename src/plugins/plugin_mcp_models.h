#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

// A resource that a tool server offers. Shared by the plug-in side and the
// application side, so it lives outside the plug-in namespace.
struct MCPResource {
    QString uri;
    QString name;
    std::optional<QString> description;
    std::optional<QString> mimeType;

    // "uri" and "name" must be texts; "description" and "mimeType" optional
    // texts (null counts as absent). Throws std::invalid_argument otherwise.
    static MCPResource fromJson(const Json &object);
    // "uri", "name", then "description" and "mimeType" when present.
    Json toJson() const;

    bool operator==(const MCPResource &) const = default;
};

// The plug-in side's tool records. The application keeps its own records of
// the same names in the global namespace; its tool-server entry converts
// these into those.
namespace plugin {

struct MCPTool {
    QString name;
    std::optional<QString> description;
    Json inputSchema = Json::object();

    // "name" must be a text; "description" an optional text; "inputSchema" an
    // optional object (absent or null gives an empty object). Throws
    // std::invalid_argument on a field of the wrong type.
    static MCPTool fromJson(const Json &object);
    // Always all three keys; an absent description is written as null.
    Json toJson() const;

    bool operator==(const MCPTool &) const = default;
};

struct MCPContent {
    QString type;
    std::optional<QString> text;
    std::optional<QString> data; // base64 of binary content
    std::optional<QString> mimeType;

    // "type" must be a text; the others optional texts. Throws
    // std::invalid_argument on a field of the wrong type.
    static MCPContent fromJson(const Json &object);
    // "type", then "text", "data", "mimeType" when present.
    Json toJson() const;

    bool operator==(const MCPContent &) const = default;
};

struct MCPToolResult {
    bool isError = false;
    QList<MCPContent> content;

    // "content" optional array of content objects (absent: empty); "isError"
    // optional boolean (absent: false). Throws std::invalid_argument on a
    // field of the wrong type.
    static MCPToolResult fromJson(const Json &object);
    // "content", then "isError".
    Json toJson() const;

    bool operator==(const MCPToolResult &) const = default;
};

} // namespace plugin
