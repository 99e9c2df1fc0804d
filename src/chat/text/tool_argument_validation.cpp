/*
 * Brings a tool call's arguments to the types its input schema declares, then checks them and
 * words the first failure for the model. Both halves walk the schema recursively and take a
 * value's type from _primarySchemaType, so they agree on what is expected. Coercion never reports
 * a value it cannot read: it leaves that value as it was, and _validateValueAgainstSchema then
 * finds the mismatch when the result is checked. For that reason coercion belongs before
 * validation. The functions keep no state; apart from log lines, results travel through return
 * values and the `changed` flag.
 */
#include "chat/text/tool_argument_validation.h"

#include "chat/text/text_tool_calls.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <cmath>

namespace ToolArguments {

namespace {

// Value equality that keeps integers and reals apart (3 and 3.0 differ), so
// that a real turned into an integer counts as a change.
bool sameValue(const Json &a, const Json &b)
{
    // Json's own == compares numbers by value across number types, so 3 == 3.0 holds there; this
    // test has to come first to tell them apart. Signed and unsigned integers both count as
    // integers and still compare by value.
    if (a.is_number_integer() != b.is_number_integer() || a.is_number_float() != b.is_number_float())
        return false;
    return a == b;
}

// The result points into `object` and is valid only as long as that object lives unchanged. Null
// covers three cases alike: `object` is no JSON object, the key is absent, or the member is not
// itself an object. A property schema written as plain `true` is therefore treated as having no
// schema.
const Json *objectMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return nullptr;
    return &*it;
}

// Names are wrapped as they are, without escaping: a and b become "a", "b". An empty list gives an
// empty text.
QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    return quoted.join(QStringLiteral(", "));
}

// The converted value; `fresh` is set when the result is a new list or map.
Json coerce(const Json &value, const Json &schema, bool &fresh)
{
    // Null passes through for every declared type, matching the validator, which accepts null as
    // well.
    if (value.is_null())
        return value;
    const std::optional<QString> type = _primarySchemaType(schema);
    if (!type)
        return value;
    // Stays empty when the value cannot be read as the declared type, or when the type is none of
    // the six handled here.
    std::optional<Json> converted;
    if (*type == QLatin1String("object")) {
        converted = _coerceObjectValue(value, schema);
        fresh = converted.has_value();
    } else if (*type == QLatin1String("array")) {
        converted = _coerceArrayValue(value, schema);
        fresh = converted.has_value();
    } else if (*type == QLatin1String("integer")) {
        converted = _coerceIntegerValue(value);
    } else if (*type == QLatin1String("number")) {
        converted = _coerceNumberValue(value);
    } else if (*type == QLatin1String("boolean")) {
        converted = _coerceBooleanValue(value);
    } else if (*type == QLatin1String("string")) {
        // Non-text values become their JSON text: 5 becomes "5" and true becomes "true". A value
        // that is already a text is not touched, so it does not count as a change.
        if (!value.is_string())
            converted = Json(JsonUtil::toStd(valueText(value)));
    }
    // A failed conversion falls back to the original value. "abc" for an integer parameter stays
    // "abc", and the validator can quote it in its message.
    return converted ? *converted : value;
}

// `path` names the value from the top-level parameter down, such as filter.ids[2]. With
// `withValue` the offending value is quoted too; the callers switch it off when an object or array
// was expected, so only the type found is named.
ValidationError typeError(
    const QString &path, const QString &expected, const QString &howToFix, const Json &value, bool withValue)
{
    QString why
        = QStringLiteral("Expected ") + expected + QStringLiteral(", but got ") + _describeValueType(value);
    if (withValue)
        why += QStringLiteral(" (value: \"") + valueText(value) + QStringLiteral("\")");
    return { QStringLiteral("Type validation failed for parameter \"") + path + QLatin1Char('"'), why,
        howToFix };
}

// Puts the tag on a line of its own ahead of the markdown. Note the argument order:
// _formatPrescriptiveError takes the remedy first, while ValidationError stores it last.
QString failure(const QString &tag, const ValidationError &error)
{
    return tag + QLatin1Char('\n')
        + _formatPrescriptiveError(error.howToFix, error.whatFailed, error.whyFailed);
}

} // namespace

QString valueText(const Json &value) { return JsonUtil::text(value); }

QString _describeValueType(const Json &value)
{
    if (value.is_boolean())
        return QStringLiteral("boolean");
    // Has to precede the is_number() test, which is true for integers as well and would report 3
    // as "number".
    if (value.is_number_integer())
        return QStringLiteral("integer");
    if (value.is_number())
        return QStringLiteral("number");
    if (value.is_string())
        return QStringLiteral("string");
    if (value.is_array())
        return QStringLiteral("array");
    if (value.is_object())
        return QStringLiteral("object");
    return QString::fromLatin1(value.type_name());
}

// Picks one type to work with. An explicit "type" wins; in a list the first usable entry other
// than "null" counts, so ["null", "integer"] gives integer. Without a usable "type", an object
// under "properties" implies object and an object under "items" implies array. An empty result
// means the type is unknown, and neither coercion nor the type check then acts on the value.
std::optional<QString> _primarySchemaType(const Json &schema)
{
    if (!schema.is_object())
        return std::nullopt;
    if (const auto type = schema.find("type"); type != schema.end()) {
        if (type->is_string() && !type->get<std::string>().empty())
            return JsonUtil::toQt(type->get<std::string>());
        if (type->is_array()) {
            for (const Json &entry : *type) {
                if (entry.is_string() && !entry.get<std::string>().empty()
                    && entry.get<std::string>() != "null")
                    return JsonUtil::toQt(entry.get<std::string>());
            }
        }
    }
    if (objectMember(schema, "properties"))
        return QStringLiteral("object");
    if (objectMember(schema, "items"))
        return QStringLiteral("array");
    return std::nullopt;
}

std::optional<Json> _coerceBooleanValue(const Json &value)
{
    if (value.is_boolean())
        return value;
    // Only 1 and 0, also written 1.0 and 0.0, stand for truth values. Any other number, such as 2,
    // is refused and not read as true.
    if (value.is_number()) {
        const double n = value.get<double>();
        if (n == 1)
            return Json(true);
        if (n == 0)
            return Json(false);
        return std::nullopt;
    }
    if (value.is_string()) {
        // Trimming and lower-casing come first, so " Yes " matches "yes".
        const QString t = TextTrim::trimmed(JsonUtil::toQt(value.get<std::string>())).toLower();
        if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1")
            || t == QLatin1String("on"))
            return Json(true);
        if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0")
            || t == QLatin1String("off"))
            return Json(false);
    }
    return std::nullopt;
}

std::optional<Json> _coerceNumberValue(const Json &value)
{
    // An integer is a valid number and stays an integer: 3 is not turned into 3.0.
    if (value.is_number())
        return value;
    if (value.is_string())
        return ChatText::numberLiteral(TextTrim::trimmed(JsonUtil::toQt(value.get<std::string>())));
    return std::nullopt;
}

std::optional<Json> _coerceIntegerValue(const Json &value)
{
    if (value.is_number_integer())
        return value;
    if (value.is_number_float()) {
        // The upper bound is exclusive because the largest 64-bit integer, 9223372036854775807,
        // has no exact double; the nearest one is 9223372036854775808.0, already out of range.
        // Converting an out-of-range double to an integer is undefined behaviour, so the range and
        // isfinite tests must pass before the cast.
        const double n = value.get<double>();
        // Whole values inside the 64-bit range only.
        if (std::isfinite(n) && std::trunc(n) == n && n >= -9223372036854775808.0
            && n < 9223372036854775808.0)
            return Json(std::int64_t(n));
        return std::nullopt;
    }
    // The `true` asks for integer literals only, in contrast to the call in _coerceNumberValue.
    if (value.is_string())
        return ChatText::numberLiteral(TextTrim::trimmed(JsonUtil::toQt(value.get<std::string>())), true);
    return std::nullopt;
}

// Breaks a plain text into list entries: "a, b; c" gives a, b and c. If fewer than two non-empty
// parts result, the whole text is returned as the single entry. An empty text gives an empty list.
QStringList _splitLooseArrayString(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Equal to splitting at "\s*(?:,|\||;|\n)\s*" and trimming: separators are
    // never white space but for the line break, and empty parts are dropped.
    QStringList parts;
    qsizetype start = 0;
    // Runs one step past the last character, so the final part is closed at the end of the text
    // without needing a separator after it.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            const QChar c = text[i];
            if (c != QLatin1Char(',') && c != QLatin1Char('|') && c != QLatin1Char(';')
                && c != QLatin1Char('\n'))
                continue;
        }
        const QString part = TextTrim::trimmed(QStringView(text).mid(start, i - start));
        if (!part.isEmpty())
            parts.append(part);
        start = i + 1;
    }
    if (parts.size() > 1)
        return parts;
    return { text };
}

// A list is taken as it is, a text is read as a JSON array or else split at separators, and any
// other type gives no result. With integer items, "1,2,3" first becomes three texts and then [1,
// 2, 3].
std::optional<Json> _coerceArrayValue(const Json &value, const Json &propertySchema)
{
    std::optional<Json> list;
    if (value.is_array()) {
        list = value;
    } else if (value.is_string()) {
        const QString t = TextTrim::trimmed(JsonUtil::toQt(value.get<std::string>()));
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            const Json decoded = JsonUtil::parse(t);
            if (!decoded.is_discarded() && decoded.is_array())
                list = decoded;
        }
        // Reached for a text without surrounding brackets and also for a bracketed one that does
        // not decode to an array. A text that is blank after trimming ends up as an empty list.
        if (!list) {
            list = Json::array();
            for (const QString &part : _splitLooseArrayString(t))
                list->push_back(JsonUtil::toStd(part));
        }
    } else {
        return std::nullopt;
    }
    // Elements are coerced one by one through the same rules, so nested lists and objects are
    // handled too. An element that cannot be converted stays in place, and positions do not shift.
    if (const Json *items = objectMember(propertySchema, "items")) {
        for (Json &element : *list)
            element = _coerceValueToSchema(element, *items);
    }
    return list;
}

// Unlike lists, objects have no loose reading: a text must be a complete JSON object in braces,
// otherwise there is no result and the caller keeps the text.
std::optional<Json> _coerceObjectValue(const Json &value, const Json &propertySchema)
{
    std::optional<Json> map;
    if (value.is_object()) {
        map = value;
    } else if (value.is_string()) {
        const QString t = TextTrim::trimmed(JsonUtil::toQt(value.get<std::string>()));
        if (t.startsWith(QLatin1Char('{')) && t.endsWith(QLatin1Char('}'))) {
            const Json decoded = JsonUtil::parse(t);
            if (!decoded.is_discarded() && decoded.is_object())
                map = decoded;
        }
    }
    if (!map)
        return std::nullopt;
    if (const Json *properties = objectMember(propertySchema, "properties")) {
        // Only values are overwritten while iterating, never keys added or removed, so the
        // iterator stays valid. Members the schema does not describe are kept as they are, and
        // missing ones are not filled in.
        for (auto it = map->begin(); it != map->end(); ++it) {
            if (const Json *schema = objectMember(*properties, it.key().c_str()))
                it.value() = _coerceValueToSchema(it.value(), *schema);
        }
    }
    return map;
}

Json _coerceValueToSchema(const Json &value, const Json &propertySchema)
{
    // `fresh` matters only at the top level. Here the surrounding list or object has already been
    // rebuilt and counts as changed.
    bool fresh = false;
    return coerce(value, propertySchema, fresh);
}

Json _coerceToolArgumentsToSchema(
    const QString &toolName, const Json &arguments, const MCPTool &tool, bool *changed)
{
    // Set before the first return or throw, so the caller's flag is defined on every path.
    if (changed)
        *changed = false;
    if (!tool.inputSchema || !tool.inputSchema->is_object() || !arguments.is_object())
        return arguments;
    const auto properties = tool.inputSchema->find("properties");
    // A missing or null "properties" simply means there is nothing to convert by; only a present
    // value of another type is an error.
    if (properties == tool.inputSchema->end() || properties->is_null())
        return arguments;
    if (!properties->is_object())
        throw ToolSchemaError("The input schema of tool \"" + JsonUtil::toStd(toolName)
            + "\" has \"properties\" that is not an object");

    // Made on the first change only. The loop reads `arguments` and writes to the copy, so writing
    // cannot disturb the iteration, and since each key written already exists, the key order is
    // kept.
    std::optional<Json> copy;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const Json *schema = objectMember(*properties, it.key().c_str());
        if (!schema)
            continue;
        bool fresh = false;
        Json converted = coerce(it.value(), *schema, fresh);
        // `fresh` overrides the comparison, so an object or array that was read successfully is
        // written back even if it is equal to the original.
        if (!fresh && sameValue(converted, it.value()))
            continue;
        if (!copy)
            copy = arguments;
        (*copy)[it.key()] = std::move(converted);
    }
    if (!copy)
        return arguments;
    appLogger().info(
        QStringLiteral("🔧 Coerced tool arguments to schema for \"") + toolName + QLatin1Char('"'));
    if (changed)
        *changed = true;
    return *copy;
}

QString _formatPrescriptiveError(const QString &howToFix, const QString &whatFailed, const QString &whyFailed)
{
    return QStringLiteral("### Tool Call Validation Failure\n- **What failed**: ") + whatFailed
        + QStringLiteral("\n- **Why it failed**: ") + whyFailed + QStringLiteral("\n- **How to fix it**: ")
        + howToFix + QLatin1Char('\n');
}

// Returns the first failure found, going depth first, or nothing if the value fits. The path grows
// on the way down by ".key" for members and "[0]" for elements. Null is accepted at every depth.
std::optional<ValidationError> _validateValueAgainstSchema(
    const QString &path, const Json &value, const Json &propertySchema)
{
    if (value.is_null())
        return std::nullopt;
    // An unknown type becomes an empty text, which matches no branch, so only the enum check below
    // applies.
    const QString type = _primarySchemaType(propertySchema).value_or(QString());
    if (type == QLatin1String("object")) {
        if (!value.is_object())
            return typeError(path, QStringLiteral("an object"),
                QStringLiteral("Please provide a valid JSON object map for \"") + path
                    + QStringLiteral("\" and try again."),
                value, false);
        if (const Json *properties = objectMember(propertySchema, "properties")) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                const Json *schema = objectMember(*properties, it.key().c_str());
                // Nested members the schema does not describe are accepted, in contrast to
                // top-level names, which _validateToolParameters rejects.
                if (!schema)
                    continue;
                if (auto error = _validateValueAgainstSchema(
                        path + QLatin1Char('.') + JsonUtil::toQt(it.key()), it.value(), *schema))
                    return error;
            }
        }
    } else if (type == QLatin1String("array")) {
        if (!value.is_array())
            return typeError(path, QStringLiteral("an array"),
                QStringLiteral("Please wrap the items in a JSON array list for \"") + path
                    + QStringLiteral("\" and try again."),
                value, false);
        if (const Json *items = objectMember(propertySchema, "items")) {
            for (size_t i = 0; i < value.size(); ++i) {
                if (auto error = _validateValueAgainstSchema(
                        path + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'), value[i], *items))
                    return error;
            }
        }
    } else if (type == QLatin1String("integer")) {
        // A real fails here even when it is whole; _coerceIntegerValue is what turns 3.0 into 3.
        if (!value.is_number_integer())
            return typeError(path, QStringLiteral("an integer"),
                QStringLiteral("Convert the value of \"") + path
                    + QStringLiteral("\" to a whole number integer (e.g. 42) and try "
                                     "again."),
                value, true);
    } else if (type == QLatin1String("number")) {
        // Integers pass as well, since is_number() covers both kinds.
        if (!value.is_number())
            return typeError(path, QStringLiteral("a number/float"),
                QStringLiteral("Provide a valid numeric value for \"") + path
                    + QStringLiteral("\" (e.g. 3.14) and try again."),
                value, true);
    } else if (type == QLatin1String("boolean")) {
        if (!value.is_boolean())
            return typeError(path, QStringLiteral("a boolean"),
                QStringLiteral("Provide either true or false (without quotes) for \"") + path
                    + QStringLiteral("\" and try again."),
                value, true);
    } else if (type == QLatin1String("string")) {
        if (!value.is_string())
            return typeError(path, QStringLiteral("a string"),
                QStringLiteral("Provide a valid text string (e.g. \"example\") for \"") + path
                    + QStringLiteral("\" and try again."),
                value, true);
    }

    // Reached only after the type check has passed, and it applies to every type, lists and
    // objects included, which are compared whole. An empty "enum" restricts nothing.
    const auto options = propertySchema.is_object() ? propertySchema.find("enum") : propertySchema.end();
    if (propertySchema.is_object() && options != propertySchema.end() && options->is_array()
        && !options->empty()) {
        // JSON-schema equality: 1 and 1.0 are the same option.
        for (const Json &option : *options) {
            if (option == value)
                return std::nullopt;
        }
        QStringList allowed;
        for (const Json &option : *options)
            allowed.append(valueText(option));
        return ValidationError { QStringLiteral("Constraint validation failed for parameter \"") + path
                + QLatin1Char('"'),
            QStringLiteral("Received value \"") + valueText(value)
                + QStringLiteral("\" which is not in the allowed list of options."),
            QStringLiteral("Choose one of the following valid options for \"") + path + QStringLiteral("\": ")
                + allowed.join(QStringLiteral(", ")) };
    }
    return std::nullopt;
}

// Checks in three stages: unknown names, missing required names, then the values. The first stage
// that fails decides the message, so the model hears of missing parameters only once its names are
// right.
std::optional<QString> _validateToolParameters(
    const QString &toolName, const Json &arguments, const MCPTool &tool, bool autoRecovery)
{
    if (!tool.inputSchema || !tool.inputSchema->is_object())
        return std::nullopt;
    try {
        const Json &schema = *tool.inputSchema;
        const auto properties = schema.find("properties");
        if (properties == schema.end() || properties->is_null())
            return std::nullopt;
        // Caught by the handler at the end of this function, so it is logged and the call passes.
        // The similar error in _coerceToolArgumentsToSchema does reach the caller.
        if (!properties->is_object())
            throw ToolSchemaError("\"properties\" is not an object");
        const QString tag
            = autoRecovery ? QStringLiteral("[RECOVERABLE]") : QStringLiteral("[UNRECOVERABLE]");
        // Arguments that are no object, such as null or a list, count as an empty set, so each
        // required parameter is then reported as missing.
        const Json args = arguments.is_object() ? arguments : Json::object();

        QStringList invalid;
        for (auto it = args.begin(); it != args.end(); ++it) {
            if (!properties->contains(it.key()))
                invalid.append(JsonUtil::toQt(it.key()));
        }
        if (!invalid.isEmpty()) {
            QStringList known;
            for (auto it = properties->begin(); it != properties->end(); ++it)
                known.append(JsonUtil::toQt(it.key()));
            return failure(tag,
                { QStringLiteral("Invalid parameter names used for tool \"") + toolName + QLatin1Char('"'),
                    QStringLiteral("The parameter(s) ") + quotedList(invalid)
                        + QStringLiteral(" do not exist in the tool's schema."),
                    QStringLiteral("Remove these invalid parameters and only use parameters defined "
                                   "in the schema: ")
                        + quotedList(known) + QLatin1Char('.') });
        }

        QStringList missing;
        const auto required = schema.find("required");
        if (required != schema.end() && !required->is_null()) {
            if (!required->is_array())
                throw ToolSchemaError("\"required\" is not a list");
            for (const Json &name : *required) {
                if (!name.is_string())
                    throw ToolSchemaError("\"required\" holds a value that is not a text");
                const std::string key = name.get<std::string>();
                // The account tool-server client fills in the group id itself.
                if (key == "grpId" || key == "grp_id")
                    continue;
                // Only the presence of the key counts. A required parameter sent as null is not
                // missing, and the value check accepts null too.
                if (!args.contains(key))
                    missing.append(JsonUtil::toQt(key));
            }
        }
        if (!missing.isEmpty())
            return failure(tag,
                { QStringLiteral("Missing required parameters for tool \"") + toolName + QLatin1Char('"'),
                    QStringLiteral("The following required parameter(s) were not supplied: ")
                        + quotedList(missing) + QLatin1Char('.'),
                    QStringLiteral("Add the missing required parameters with valid values to your "
                                   "request and try again.") });

        for (auto it = args.begin(); it != args.end(); ++it) {
            const Json *propertySchema = objectMember(*properties, it.key().c_str());
            if (!propertySchema)
                continue;
            if (auto error
                = _validateValueAgainstSchema(JsonUtil::toQt(it.key()), it.value(), *propertySchema))
                return failure(tag, *error);
        }
        return std::nullopt;
    } catch (const std::exception &e) {
        // Takes in the schema errors thrown above as well as errors of the JSON library, so
        // nothing derived from std::exception leaves this function.
        appLogger().warning(QStringLiteral("Error validating parameters for ") + toolName
            + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Recurses through objects and lists; {"a": 1, "b": ["x", "y"]} is shown as {a: 1, b: [x, y]}.
// With the quotes gone, the text 1 and the number 1 look alike, so the output is for display and
// cannot be read back as JSON.
QString argumentText(const Json &value)
{
    if (value.is_object()) {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + argumentText(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList parts;
        for (const Json &item : value)
            parts << argumentText(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace ToolArguments
