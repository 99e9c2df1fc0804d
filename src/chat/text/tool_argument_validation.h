#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Tool arguments as models send them, brought to the types the tool declares,
// then checked against its input schema. The check's failure text is addressed
// to the model: what failed, why, and how to fix it.
namespace ToolArguments {

// An input schema that coercion cannot read ("properties" present but not an
// object). The tool loop records it as the call's error.
class ToolSchemaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The failed check of one value.
struct ValidationError {
    QString whatFailed;
    QString whyFailed;
    QString howToFix;
};

// The arguments with every value converted to its declared type where it can
// be read that way, keys in the same order. Returns the arguments unchanged
// (and `changed` false) when no value changed; a value of type object or array
// is always a fresh copy and counts as changed. Integers and reals stay apart:
// 3.0 for an integer parameter becomes 3 and counts as a change.
// Throws ToolSchemaError for an unreadable schema.
Json _coerceToolArgumentsToSchema(
    const QString &toolName, const Json &arguments, const MCPTool &tool, bool *changed = nullptr);

Json _coerceValueToSchema(const Json &value, const Json &propertySchema);
std::optional<Json> _coerceBooleanValue(const Json &value);
std::optional<Json> _coerceNumberValue(const Json &value);
std::optional<Json> _coerceIntegerValue(const Json &value);
std::optional<Json> _coerceArrayValue(const Json &value, const Json &propertySchema);
std::optional<Json> _coerceObjectValue(const Json &value, const Json &propertySchema);
QStringList _splitLooseArrayString(const QString &text);
std::optional<QString> _primarySchemaType(const Json &schema);

// Nothing when the arguments pass, else the tagged markdown failure text.
// `autoRecovery` is the active configuration's auto-recovery setting; it only
// picks the tag. A schema that cannot be read is logged and lets the call pass.
std::optional<QString> _validateToolParameters(
    const QString &toolName, const Json &arguments, const MCPTool &tool, bool autoRecovery);
std::optional<ValidationError> _validateValueAgainstSchema(
    const QString &path, const Json &value, const Json &propertySchema);
QString _formatPrescriptiveError(
    const QString &howToFix, const QString &whatFailed, const QString &whyFailed);
QString _describeValueType(const Json &value);

// A value as it is quoted in failure texts: a text as itself, anything else as
// compact JSON.
QString valueText(const Json &value);

// A tool call's argument map as tool messages and the screens show it:
// braces around "key: value" pairs, texts unquoted, lists in square brackets.
QString argumentText(const Json &arguments);

} // namespace ToolArguments
