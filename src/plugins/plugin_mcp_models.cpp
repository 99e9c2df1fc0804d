#include "plugins/plugin_mcp_models.h"

#include <stdexcept>
#include <string>

namespace {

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
    if (it == object.end() || !it->is_string())
        fail(record, key, "a text");
    return JsonUtil::toQt(it->get<std::string>());
}

// The member, or nullptr when absent or null (both mean "not given"); a
// member of another kind fails.
const Json *optionalMember(const Json &object, const char *key, const std::string &record,
                           bool (Json::*isKind)() const noexcept, const char *expected)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (!((*it).*isKind)())
        fail(record, key, expected);
    return &*it;
}

std::optional<QString> optionalText(const Json &object, const char *key, const std::string &record)
{
    const Json *value = optionalMember(object, key, record, &Json::is_string, "a text");
    if (!value)
        return std::nullopt;
    return JsonUtil::toQt(value->get<std::string>());
}

void putOptional(Json &object, const char *key, const std::optional<QString> &value)
{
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
    if (const Json *schema =
            optionalMember(object, "inputSchema", record, &Json::is_object, "an object"))
        t.inputSchema = *schema;
    return t;
}

Json MCPTool::toJson() const
{
    Json j = Json::object();
    j["name"] = JsonUtil::toStd(name);
    j["description"] = description ? Json(JsonUtil::toStd(*description)) : Json(nullptr);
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
    if (const Json *items = optionalMember(object, "content", record, &Json::is_array, "an array")) {
        for (const Json &item : *items)
            r.content.append(MCPContent::fromJson(item));
    }
    if (const Json *flag = optionalMember(object, "isError", record, &Json::is_boolean, "a boolean"))
        r.isError = flag->get<bool>();
    return r;
}

Json MCPToolResult::toJson() const
{
    Json items = Json::array();
    for (const MCPContent &c : content)
        items.push_back(c.toJson());
    Json j = Json::object();
    j["content"] = std::move(items);
    j["isError"] = isError;
    return j;
}

} // namespace plugin
