#include "llm/tool_conversion.h"

#include <mutex>

namespace {

const char *const kNoDescription = "No description provided";

Json cleanLevel(const Json &schema)
{
    Json copy = Json::object();
    for (auto it = schema.begin(); it != schema.end(); ++it)
        copy[it.key()] = it.value();

    if (copy.contains("enum") && copy["enum"].is_array())
        copy.erase("enum");

    if (copy.contains("type") && copy["type"].is_array()) {
        // A nullable type list names the real type after (or before) "null".
        QString chosen;
        for (const Json &entry : copy["type"]) {
            const QString name = JsonUtil::text(entry);
            if (name != QLatin1String("null")) {
                chosen = name;
                break;
            }
        }
        copy["type"] = chosen.isEmpty() ? std::string("string") : chosen.toStdString();
    }
    if (!copy.contains("type") || copy["type"].is_null()) {
        // A present null type keeps its place; a missing one is added last.
        if (copy.contains("properties") && copy["properties"].is_object())
            copy["type"] = "object";
        else if (copy.contains("items") && copy["items"].is_object())
            copy["type"] = "array";
        else
            copy["type"] = "string";
    }

    copy.erase("anyOf");

    if (copy.contains("properties") && copy["properties"].is_object()) {
        Json properties = Json::object();
        for (auto it = copy["properties"].begin(); it != copy["properties"].end(); ++it)
            properties[it.key()] = it.value().is_object() ? cleanLevel(it.value()) : it.value();
        copy["properties"] = std::move(properties);
    }
    if (copy.contains("items") && copy["items"].is_object())
        copy["items"] = cleanLevel(copy["items"]);
    return copy;
}

QString descriptionOf(const MCPTool &tool, const QString &fallback)
{
    return tool.description ? *tool.description : fallback;
}

Json functionTools(const QList<MCPTool> &tools, const QString &noDescription)
{
    Json list = Json::array();
    for (const MCPTool &tool : tools) {
        Json function = Json::object();
        function["name"] = tool.name.toStdString();
        function["description"] = descriptionOf(tool, noDescription).toStdString();
        function["parameters"] = ToolConversion::_sanitizeSchema(tool.inputSchema);
        list.push_back(Json { { "type", "function" }, { "function", std::move(function) } });
    }
    return list;
}

// The last list converted by one form and what it gave: every request of a
// turn declares the same tools, and their conversion grows with their schemas.
// The list is held, so the same buffer means the same tools.
class LastConversion
{
public:
    template <typename Convert> Json get(const QList<MCPTool> &tools, Convert convert)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_valid && tools.constData() == m_tools.constData() && tools.size() == m_tools.size())
                return m_result;
        }
        Json result = convert();
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tools = tools;
        m_result = result;
        m_valid = true;
        return result;
    }

private:
    std::mutex m_mutex;
    bool m_valid = false;
    QList<MCPTool> m_tools;
    Json m_result;
};

std::string geminiType(const Json &type)
{
    if (!type.is_string())
        throw GeminiSchemaError("schema \"type\" must be text, got " + type.dump());
    const QString lower = QString::fromStdString(type.get<std::string>()).toLower();
    static const char *const known[] = { "string", "number", "integer", "boolean", "array", "object" };
    for (const char *name : known) {
        if (lower == QLatin1String(name))
            return lower.toUpper().toStdString();
    }
    return "TYPE_UNSPECIFIED";
}

} // namespace

Json ToolConversion::_sanitizeSchema(const std::optional<Json> &schema)
{
    if (!schema || !schema->is_object())
        return Json { { "type", "object" }, { "properties", Json::object() } };
    return cleanLevel(*schema);
}

Json ToolConversion::_toGeminiSchema(const Json &schema)
{
    if (!schema.is_object())
        throw GeminiSchemaError("schema must be an object, got " + schema.dump());
    Json out = Json::object();
    if (schema.contains("type"))
        out["type"] = geminiType(schema["type"]);
    for (const char *key : { "format", "description" }) {
        if (!schema.contains(key) || schema[key].is_null())
            continue;
        if (!schema[key].is_string())
            throw GeminiSchemaError(std::string("schema \"") + key + "\" must be text");
        out[key] = schema[key];
    }
    if (schema.contains("nullable") && !schema["nullable"].is_null()) {
        if (!schema["nullable"].is_boolean())
            throw GeminiSchemaError("schema \"nullable\" must be a boolean");
        out["nullable"] = schema["nullable"];
    }
    if (schema.contains("enum") && !schema["enum"].is_null()) {
        const Json &values = schema["enum"];
        if (!values.is_array())
            throw GeminiSchemaError("schema \"enum\" must be a list");
        for (const Json &v : values) {
            if (!v.is_string())
                throw GeminiSchemaError("schema \"enum\" must hold text");
        }
        out["enum"] = values;
    }
    if (schema.contains("items") && !schema["items"].is_null())
        out["items"] = _toGeminiSchema(schema["items"]);
    if (schema.contains("properties") && !schema["properties"].is_null()) {
        const Json &props = schema["properties"];
        if (!props.is_object())
            throw GeminiSchemaError("schema \"properties\" must be an object");
        Json converted = Json::object();
        for (auto it = props.begin(); it != props.end(); ++it)
            converted[it.key()] = _toGeminiSchema(it.value());
        out["properties"] = std::move(converted);
    }
    if (schema.contains("required") && !schema["required"].is_null()) {
        const Json &required = schema["required"];
        if (!required.is_array())
            throw GeminiSchemaError("schema \"required\" must be a list");
        for (const Json &name : required) {
            if (!name.is_string())
                throw GeminiSchemaError("schema \"required\" must hold text");
        }
        out["required"] = required;
    }
    return out;
}

Json ToolConversion::toOpenAITools(const QList<MCPTool> &tools)
{
    static LastConversion last;
    return last.get(tools, [&] { return functionTools(tools, QString()); });
}

Json ToolConversion::toOllamaTools(const QList<MCPTool> &tools)
{
    static LastConversion last;
    return last.get(tools, [&] { return functionTools(tools, QString::fromLatin1(kNoDescription)); });
}

Json ToolConversion::toGeminiFunctions(const QList<MCPTool> &tools)
{
    if (tools.isEmpty())
        return Json::array();
    // A schema the record cannot read throws before anything is kept.
    static LastConversion last;
    return last.get(tools, [&] { return geminiFunctions(tools); });
}

Json ToolConversion::geminiFunctions(const QList<MCPTool> &tools)
{
    Json declarations = Json::array();
    for (const MCPTool &tool : tools) {
        Json declaration = Json::object();
        declaration["name"] = tool.name.toStdString();
        declaration["description"] = descriptionOf(tool, QString::fromLatin1(kNoDescription)).toStdString();
        declaration["parameters"] = _toGeminiSchema(_sanitizeSchema(tool.inputSchema));
        declarations.push_back(std::move(declaration));
    }
    return Json::array({ Json { { "functionDeclarations", std::move(declarations) } } });
}
