/*
 * Converts MCP records between JSON and typed values. Each fromJson first requires an object, then
 * reads its fields through the shared helpers; a field of the wrong type ends the whole conversion
 * with std::invalid_argument. Keys that are not read are dropped, so a round trip keeps only the
 * known fields.
 */
#include "ai_chat_core/models/plugin_mcp_models.h"

#include <stdexcept>
#include <string>

namespace {

// Builds the message from record and key, as in: MCPTool: "name" must be a text. Being noreturn,
// it lets callers use the iterator right after their check.
[[noreturn]] void fail(const std::string &record, const char *key, const char *expected)
{
    throw std::invalid_argument(record + ": \"" + key + "\" must be " + expected);
}

void requireObject(const Json &value, const std::string &record)
{
    if (!value.is_object())
        throw std::invalid_argument(record + ": expected a JSON object");
}

QString requiredText(const Json &object, const char *key, const std::string &record)
{
    const auto it = object.find(key);
    // The end test comes first, since an end iterator must not be dereferenced. An empty text
    // passes; null does not.
    if (it == object.end() || !it->is_string())
        fail(record, key, "a text");
    return JsonUtil::toQt(it->get<std::string>());
}

// Absent and null both mean "not given".
std::optional<QString> optionalText(const Json &object, const char *key, const std::string &record)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        fail(record, key, "a text");
    return JsonUtil::toQt(it->get<std::string>());
}

void putOptional(Json &object, const char *key, const std::optional<QString> &value)
{
    // Without a value the key is left out instead of written as null; an empty text is still
    // written.
    if (value)
        object[key] = JsonUtil::toStd(*value);
}

} // namespace

MCPResource MCPResource::fromJson(const Json &object)
{
    static const std::string record = "MCPResource";
    requireObject(object, record);
    MCPResource r;
    r.uri = requiredText(object, "uri", record);
    r.name = requiredText(object, "name", record);
    r.description = optionalText(object, "description", record);
    r.mimeType = optionalText(object, "mimeType", record);
    return r;
}

Json MCPResource::toJson() const
{
    Json j = Json::object();
    j["uri"] = JsonUtil::toStd(uri);
    j["name"] = JsonUtil::toStd(name);
    putOptional(j, "description", description);
    putOptional(j, "mimeType", mimeType);
    return j;
}

namespace plugin {

MCPTool MCPTool::fromJson(const Json &object)
{
    static const std::string record = "MCPTool";
    requireObject(object, record);
    MCPTool t;
    t.name = requiredText(object, "name", record);
    t.description = optionalText(object, "description", record);
    const auto it = object.find("inputSchema");
    if (it != object.end() && !it->is_null()) {
        if (!it->is_object())
            fail(record, "inputSchema", "an object");
        // The schema is taken over as it stands, with no look inside. When absent or null, the
        // member keeps its default.
        t.inputSchema = *it;
    }
    return t;
}

Json MCPTool::toJson() const
{
    Json j = Json::object();
    j["name"] = JsonUtil::toStd(name);
    // Unlike putOptional, this keeps the key and writes null, which fromJson reads back as no
    // description.
    j["description"] = description ? Json(JsonUtil::toStd(*description)) : Json(nullptr);
    // Any schema that is not an object goes out as {}, so the written record passes the object
    // check in fromJson.
    j["inputSchema"] = inputSchema.is_object() ? inputSchema : Json::object();
    return j;
}

MCPContent MCPContent::fromJson(const Json &object)
{
    static const std::string record = "MCPContent";
    requireObject(object, record);
    MCPContent c;
    c.type = requiredText(object, "type", record);
    c.text = optionalText(object, "text", record);
    c.data = optionalText(object, "data", record);
    c.mimeType = optionalText(object, "mimeType", record);
    return c;
}

Json MCPContent::toJson() const
{
    Json j = Json::object();
    j["type"] = JsonUtil::toStd(type);
    putOptional(j, "text", text);
    putOptional(j, "data", data);
    putOptional(j, "mimeType", mimeType);
    return j;
}

MCPToolResult MCPToolResult::fromJson(const Json &object)
{
    static const std::string record = "MCPToolResult";
    requireObject(object, record);
    MCPToolResult r;
    // Missing or null content leaves the list empty. One bad item throws out of the loop, so no
    // partial result is returned.
    if (const auto it = object.find("content"); it != object.end() && !it->is_null()) {
        if (!it->is_array())
            fail(record, "content", "an array");
        for (const Json &item : *it)
            r.content.append(MCPContent::fromJson(item));
    }
    if (const auto it = object.find("isError"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean())
            fail(record, "isError", "a boolean");
        r.isError = it->get<bool>();
    }
    return r;
}

Json MCPToolResult::toJson() const
{
    Json items = Json::array();
    for (const MCPContent &c : content)
        items.push_back(c.toJson());
    Json j = Json::object();
    // An empty content list is still written, as [], so the key is there in every result.
    j["content"] = std::move(items);
    j["isError"] = isError;
    return j;
}

} // namespace plugin
