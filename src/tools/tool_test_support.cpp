/*
 * Prepares one tool's test run: example arguments come from its input schema, typed text becomes a
 * JSON object, and a result becomes plain text. The functions share no state. Schema trouble ends
 * quietly in "{}", while bad typed text throws std::invalid_argument.
 */
#include "tools/tool_test_support.h"

#include "core/json_bounded.h"

#include <QStringList>

#include <stdexcept>

namespace {

// The example for one property; nullopt leaves it out, and a throw gives up
// on the whole schema.
std::optional<Json> exampleFor(const std::string &name, const Json &schema)
{
    if (!schema.is_object())
        throw std::invalid_argument("property schema is not an object");
    const auto type = schema.find("type");
    if (type == schema.end())
        return std::nullopt;
    // JSON Schema also allows a list here, such as ["string", "null"]; that gives up on the whole
    // schema, not just on this property.
    if (!type->is_string())
        throw std::invalid_argument("type is not a single text");
    const std::string kind = type->get<std::string>();
    if (kind == "string")
        return Json("example_" + name);
    if (kind == "number" || kind == "integer")
        return Json(123);
    if (kind == "boolean")
        return Json(true);
    if (kind == "array")
        return Json::array({ "item1", "item2" });
    if (kind == "object")
        return Json::object();
    return std::nullopt;
}

} // namespace

QString ToolTestSupport::exampleArguments(const Json &inputSchema)
{
    const QString none = QStringLiteral("{}");
    if (!inputSchema.is_object())
        return none;
    const auto properties = inputSchema.find("properties");
    if (properties == inputSchema.end() || !properties->is_object())
        return none;
    Json example = Json::object();
    try {
        for (auto it = properties->begin(); it != properties->end(); ++it) {
            // A text property "city" becomes "city": "example_city"; one with a type not handled
            // above, such as "null", gives nullopt and adds no key.
            if (std::optional<Json> value = exampleFor(it.key(), it.value()))
                example[it.key()] = std::move(*value);
        }
    } catch (const std::invalid_argument &) {
        // What was collected so far is dropped, so the caller gets a full example or none.
        return none;
    }
    return QString::fromStdString(example.dump(2));
}

Json ToolTestSupport::parseArguments(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return Json::object();
    const Json value = BoundedJson::parse(QStringView(trimmed));
    // Tested before is_object(), which is false for a discarded value too and would give the less
    // exact message.
    if (value.is_discarded())
        throw std::invalid_argument("the arguments are not valid JSON");
    if (!value.is_object())
        throw std::invalid_argument("the arguments must be a JSON object");
    return value;
}

QString ToolTestSupport::resultText(const MCPToolResult &result)
{
    QStringList lines;
    for (const MCPContent &item : result.content)
        lines.append(item.text.value_or(QString()));
    return lines.join(QLatin1Char('\n'));
}
