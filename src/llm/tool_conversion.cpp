/*
 * Turns lists of MCP tools into the JSON declarations of three request forms. Each input schema is
 * first cleaned level by level into a copy; the Gemini form then reads that copy field by field
 * into a narrower schema and throws where a value has the wrong kind. A finished declaration is
 * measured as compact text and goes into the list only if the budget for that conversion takes it.
 * The result is remembered per form behind a mutex, so asking again with the same list skips the
 * cleaning, measuring and logging.
 */
#include "llm/tool_conversion.h"

#include "core/json_bounded.h"
#include "core/logger.h"

#include <QStringList>

#include <mutex>

namespace {

// Stands in for a missing description in the Ollama and Gemini forms; the OpenAI form sends empty
// text instead.
const char *const kNoDescription = "No description provided";

// Members are appended straight to the object's list: its own insert looks
// for the key first, which makes an object of n members cost n² (a schema
// of 100,000 properties took minutes). The keys come from one object, so
// they are distinct already.
void append(Json &object, const std::string &key, Json value)
{
    object.get_ref<Json::object_t &>().emplace_back(key, std::move(value));
}

// Settles on one type name for a level. `type` is the level's own "type" value, or a null Json
// when it has none, and then the members decide. ["null", "integer"] gives "integer"; an empty
// list or ["null"] gives "string", whatever else the level holds.
std::string chosenType(const Json &schema, const Json &type)
{
    if (type.is_array()) {
        // A nullable type list names the real type after (or before) "null".
        for (const Json &entry : type) {
            const QString name = JsonUtil::text(entry);
            if (name != QLatin1String("null"))
                return name.toStdString();
        }
        return "string";
    }
    // Properties are asked first, so a level with both properties and items counts as an object.
    const auto properties = schema.find("properties");
    if (properties != schema.end() && properties->is_object())
        return "object";
    const auto items = schema.find("items");
    if (items != schema.end() && items->is_object())
        return "array";
    return "string";
}

// One pass over the level's members, each copied once: the nested levels
// are cleaned where they sit instead of being copied and cleaned again.
Json cleanLevel(const Json &schema)
{
    Json copy = Json::object();
    // One more than the source has, for the "type" that may be added at the end.
    copy.get_ref<Json::object_t &>().reserve(schema.size() + 1);
    bool typed = false;
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const std::string &key = it.key();
        const Json &value = it.value();
        // The alternatives of "anyOf" are dropped, not merged: a level holding nothing else comes
        // out as type "string". An "enum" that is not a list stays, and the Gemini form later
        // refuses it unless it is null.
        if (key == "anyOf" || (key == "enum" && value.is_array()))
            continue;
        if (key == "type") {
            // A present null type keeps its place; a missing one is added last.
            typed = true;
            append(copy, key, value.is_array() || value.is_null() ? Json(chosenType(schema, value)) : value);
        } else if (key == "properties" && value.is_object()) {
            Json properties = Json::object();
            properties.get_ref<Json::object_t &>().reserve(value.size());
            // These keys are parameter names, not schema keywords, so a parameter called "enum" or
            // "anyOf" survives. A property that is not an object is copied as it stands.
            for (auto p = value.begin(); p != value.end(); ++p)
                append(properties, p.key(), p.value().is_object() ? cleanLevel(p.value()) : p.value());
            append(copy, key, std::move(properties));
        } else if (key == "items" && value.is_object()) {
            append(copy, key, cleanLevel(value));
        } else {
            // Schemas nested under other keywords land here and are copied uncleaned, as is an
            // "items" that is a list.
            append(copy, key, value);
        }
    }
    if (!typed)
        append(copy, "type", chosenType(schema, Json()));
    return copy;
}

QString descriptionOf(const MCPTool &tool, const QString &fallback)
{
    return tool.description ? *tool.description : fallback;
}

// Shared by the OpenAI and Ollama forms, which differ only in the text given for a tool without a
// description.
Json functionTools(const QList<MCPTool> &tools, const QString &noDescription)
{
    Json list = Json::array();
    ToolDeclarationBudget budget;
    for (const MCPTool &tool : tools) {
        Json function = Json::object();
        function["name"] = tool.name.toStdString();
        function["description"] = descriptionOf(tool, noDescription).toStdString();
        function["parameters"] = ToolConversion::_sanitizeSchema(tool.inputSchema);
        Json declaration { { "type", "function" }, { "function", std::move(function) } };
        // The whole declaration is measured, name and wrapping included, and before the move below
        // empties it.
        if (budget.take(tool.name, qsizetype(BoundedJson::compactText(declaration).size())))
            list.push_back(std::move(declaration));
    }
    return list;
}

// The last list converted by one form and what it gave: every request of a
// turn declares the same tools, and their conversion grows with their schemas.
// The list is held, so the same buffer means the same tools.
class LastConversion
{
public:
    // The lock is released while converting, so a slow conversion does not hold up other callers;
    // two threads may then both convert, and the later one is kept. If `convert` throws, the
    // earlier list and result stay paired.
    template <typename Convert> Json get(const QList<MCPTool> &tools, Convert convert)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Without m_valid, an empty list could match the untouched m_tools and be answered
            // with a null Json instead of an empty array.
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

// Matches without regard to case: "String" and "string" both give "STRING". Text outside the six
// names, such as "null", gives "TYPE_UNSPECIFIED", while a value that is not text throws.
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

// A refusal does not close the budget. With 1,000,000 bytes taken of 1,048,576, a tool of 100,000
// is left out, yet a later one of 40,000 still fits. Only accepted tools add to the count and the
// bytes.
bool ToolDeclarationBudget::take(const QString &toolName, qsizetype bytes)
{
    if (m_count >= ToolConversion::MaxDeclaredTools
        || m_bytes + bytes > ToolConversion::MaxDeclarationBytes) {
        m_leftOut << toolName;
        return false;
    }
    ++m_count;
    m_bytes += bytes;
    return true;
}

// Runs when the converting function returns, so one conversion gives at most one warning.
ToolDeclarationBudget::~ToolDeclarationBudget()
{
    if (m_leftOut.isEmpty())
        return;
    // With 25 tools left out, the message counts 25, lists the first 20 and ends in an ellipsis.
    // The names are filled in last, so a "%1" within a tool name is not taken for a placeholder.
    const QStringList named = m_leftOut.mid(0, 20);
    appLogger().warning(
        QStringLiteral("⚠️ %1 tool(s) left out of the model request: its declarations hold at "
                       "most %2 tools and %3 KiB (%4)")
            .arg(m_leftOut.size())
            .arg(ToolConversion::MaxDeclaredTools)
            .arg(ToolConversion::MaxDeclarationBytes / 1024)
            .arg(named.join(QStringLiteral(", "))
                + (m_leftOut.size() > named.size() ? QStringLiteral(", …") : QString())));
}

// A missing schema, or one that is not an object, becomes an object without properties, so a
// declaration has its "parameters" either way.
Json ToolConversion::_sanitizeSchema(const std::optional<Json> &schema)
{
    if (!schema || !schema->is_object())
        return Json { { "type", "object" }, { "properties", Json::object() } };
    return cleanLevel(*schema);
}

// Copies only the fields named here and recurses through "items" and "properties"; others, such as
// "default", are lost. A null field counts as absent, except "type", where null throws. One bad
// level ends the conversion of the whole tool list, not just of its tool.
Json ToolConversion::toGeminiSchema(const Json &schema)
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
    // Cleaning has already removed "enum" lists from the levels reached here, so a list is seen
    // only when a schema is passed in uncleaned.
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
    // An "items" that is a list is refused by the object check at the top of the nested call.
    if (schema.contains("items") && !schema["items"].is_null())
        out["items"] = toGeminiSchema(schema["items"]);
    if (schema.contains("properties") && !schema["properties"].is_null()) {
        const Json &props = schema["properties"];
        if (!props.is_object())
            throw GeminiSchemaError("schema \"properties\" must be an object");
        Json converted = Json::object();
        converted.get_ref<Json::object_t &>().reserve(props.size());
        for (auto it = props.begin(); it != props.end(); ++it)
            append(converted, it.key(), toGeminiSchema(it.value()));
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
    // Each form needs its own record: the lookup compares only the tool list, so a shared one
    // would hand one form's result to another.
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
    // Without this, no tools would still give one entry with an empty "functionDeclarations" list.
    if (tools.isEmpty())
        return Json::array();
    // A schema the record cannot read throws before anything is kept.
    static LastConversion last;
    return last.get(tools, [&] { return geminiFunctions(tools); });
}

Json ToolConversion::geminiFunctions(const QList<MCPTool> &tools)
{
    Json declarations = Json::array();
    ToolDeclarationBudget budget;
    for (const MCPTool &tool : tools) {
        Json declaration = Json::object();
        declaration["name"] = tool.name.toStdString();
        declaration["description"] = descriptionOf(tool, QString::fromLatin1(kNoDescription)).toStdString();
        declaration["parameters"] = toGeminiSchema(_sanitizeSchema(tool.inputSchema));
        // The size counted is that of the converted schema, after the unsupported fields are gone.
        if (budget.take(tool.name, qsizetype(BoundedJson::compactText(declaration).size())))
            declarations.push_back(std::move(declaration));
    }
    return Json::array({ Json { { "functionDeclarations", std::move(declarations) } } });
}
