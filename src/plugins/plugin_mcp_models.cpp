/*
 * Converts resources, tools, content items and tool results between C++ records and JSON, and
 * rewrites resource contents as text for the model. Resources and tools are read with the local
 * helpers, which throw std::invalid_argument, while contents and results use the RecordJson
 * readers, which throw RecordFormatError. The two exceptions share only std::exception as a base,
 * so a caller that reads both kinds must handle both. Embedded resources are read from a nested
 * object but written back flat.
 */
#include "plugins/plugin_mcp_models.h"

#include "plugins/record_json.h"

#include <stdexcept>
#include <string>

namespace {

// Puts the record name in front of the message: "MCPTool", "name" and "a text" give MCPTool:
// "name" must be a text.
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
    // Absent, null and non-text values fail with the same message; an empty text passes.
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
    // isKind is one of Json's own type tests, such as &Json::is_object, applied to the member
    // found.
    if (!((*it).*isKind)())
        fail(record, key, expected);
    // Points into object, so the result is valid only while object lives and is not changed.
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
    // An absent value writes no key, which optionalText reads back as absent.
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
    if (const Json *schema = optionalMember(object, "inputSchema", record, &Json::is_object, "an object"))
        t.inputSchema = *schema;
    return t;
}

Json MCPTool::toJson() const
{
    Json j = Json::object();
    j["name"] = JsonUtil::toStd(name);
    // The null reads back as an absent description, because optionalMember treats both alike.
    j["description"] = description ? Json(JsonUtil::toStd(*description)) : Json(nullptr);
    // The field can hold a JSON value of another kind, for instance null; that is written as an
    // empty object so that fromJson accepts it again.
    j["inputSchema"] = inputSchema.is_object() ? inputSchema : Json::object();
    return j;
}

} // namespace plugin

// Shared content records, read with the application's record readers.

Json MCPContent::toJson() const
{
    // An embedded resource is written with its address and contents at the top level. fromJson
    // reads that form too, since it looks for the nested object only as an addition.
    Json json = Json::object();
    json["type"] = RecordJson::fromText(type);
    RecordJson::putText(json, "text", text);
    RecordJson::putText(json, "data", data);
    RecordJson::putText(json, "mimeType", mimeType);
    RecordJson::putText(json, "uri", uri);
    RecordJson::putText(json, "name", name);
    RecordJson::putText(json, "description", description);
    return json;
}

MCPContent MCPContent::fromJson(const Json &object)
{
    RecordJson::requireObject(object, "A content item");
    MCPContent content;
    content.type = RecordJson::requiredText(object, "type");
    content.text = RecordJson::optionalText(object, "text");
    content.data = RecordJson::optionalText(object, "data");
    content.mimeType = RecordJson::optionalText(object, "mimeType");
    content.uri = RecordJson::optionalText(object, "uri");
    content.name = RecordJson::optionalText(object, "name");
    content.description = RecordJson::optionalText(object, "description");
    // An embedded resource nests its address and contents; a blob is base64.
    if (const auto nested = object.find("resource"); nested != object.end() && nested->is_object()) {
        content.uri = RecordJson::optionalText(*nested, "uri");
        // Text, blob and MIME type replace the outer values only when the nested object gives
        // them. For example, a "resource" holding uri "doc:a" and text "Hi" ends with these two in
        // uri and text, and data stays absent.
        if (const std::optional<QString> text = RecordJson::optionalText(*nested, "text"))
            content.text = text;
        if (const std::optional<QString> blob = RecordJson::optionalText(*nested, "blob"))
            content.data = blob;
        if (const std::optional<QString> mime = RecordJson::optionalText(*nested, "mimeType"))
            content.mimeType = mime;
    }
    return content;
}

MCPContent MCPContent::forModel() const
{
    // Items without an address, such as plain texts and images, pass unchanged.
    if (!uri)
        return *this;
    // The blank belongs to the label, so a missing name leaves "Resource <doc:a>" without a double
    // space.
    const QString label = name && !name->isEmpty() ? *name + QLatin1Char(' ') : QString();
    const QString about
        = description && !description->isEmpty() ? QStringLiteral(": ") + *description : QString();
    // Readable contents keep their type and other fields; only the text gains a heading line. Name
    // "Plan", uri "doc:a", description "Draft" and text "Hi" give "Resource Plan <doc:a>: Draft",
    // a line break, then "Hi".
    if (text && !text->isEmpty() && type != QLatin1String("resource_link")) {
        MCPContent out = *this;
        out.text = QStringLiteral("Resource ") + label + QLatin1Char('<') + *uri + QStringLiteral(">") + about
            + QLatin1Char('\n') + *text;
        return out;
    }
    // A link, or contents the model cannot read (a blob): its address as text.
    MCPContent out;
    // Starts from an empty item, so the base64 data is left out and the MIME type survives only
    // inside the line. A link named "Plan" to "doc:a" of type text/plain becomes "Resource link:
    // Plan <doc:a> (text/plain)".
    out.type = QStringLiteral("text");
    out.text = (type == QLatin1String("resource_link") ? QStringLiteral("Resource link: ")
                                                       : QStringLiteral("Resource "))
        + label + QLatin1Char('<') + *uri + QLatin1Char('>') + about
        + (mimeType ? QStringLiteral(" (") + *mimeType + QLatin1Char(')') : QString());
    // With the address still set, a second forModel() would put another heading before this line,
    // so convert an item only once.
    out.uri = uri;
    return out;
}

MCPToolResult MCPToolResult::text(const QString &text, bool isError)
{
    MCPToolResult result;
    MCPContent item;
    item.type = QStringLiteral("text");
    item.text = text;
    result.content.append(item);
    result.isError = isError;
    return result;
}

QString MCPToolResult::firstText() const
{
    // Only the first item counts: an image without text in front gives an empty string even when a
    // text item follows.
    return content.isEmpty() ? QString() : content.first().text.value_or(QString());
}

Json MCPToolResult::toJson() const
{
    Json items = Json::array();
    for (const MCPContent &item : content)
        items.push_back(item.toJson());
    Json json = Json::object();
    json["content"] = std::move(items);
    json["isError"] = isError;
    return json;
}

MCPToolResult MCPToolResult::fromJson(const Json &object)
{
    RecordJson::requireObject(object, "A tool result");
    MCPToolResult result;
    if (const Json *items = RecordJson::optionalArray(object, "content")) {
        // One malformed item throws out of the loop, so a result is read whole or not at all.
        for (const Json &item : *items)
            result.content.append(MCPContent::fromJson(item));
    }
    // A result that does not mention isError counts as a success.
    result.isError = RecordJson::optionalBool(object, "isError").value_or(false);
    return result;
}
