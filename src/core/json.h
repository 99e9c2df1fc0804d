#pragma once

#include <QString>
#include <QStringView>

#include <optional>

#include <nlohmann/json.hpp>

// Every JSON that is stored or sent keeps its key order and keeps integers
// apart from reals, which Qt's JSON types do not.
using Json = nlohmann::ordered_json;

namespace JsonUtil {

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString toQt(const std::string &s) { return QString::fromStdString(s); }

// Text of a string member, or the fallback when absent or not a string.
QString string(const Json &object, const char *key, const QString &fallback = {});
// Text of a string member; none when absent or not a string.
std::optional<QString> optionalString(const Json &object, const char *key);
// A boolean member; none when absent or of another type. Fields from outside
// are read so: a value of an unexpected type counts as absent, it never throws.
std::optional<bool> optionalBool(const Json &object, const char *key);
// A member as it is, or null when absent or when the value is not an object:
// for reading nested fields from outside with the readers above.
const Json &member(const Json &object, const char *key);
// A value as text: strings as they are, other values as compact JSON.
QString text(const Json &value);
// A member as text: strings as they are, other values as compact JSON; a
// missing or null member gives none.
std::optional<QString> textOrJson(const Json &object, const char *key);
// Parses text; returns a discarded value (is_discarded()) on malformed input
// or nesting deeper than 512 levels. Linear in the text.
Json parse(const QByteArray &text);
Json parse(const QString &text);
// Compact UTF-8 text of a value.
QByteArray dump(const Json &value);
// The characters of a value's texts and keys (numbers and the like count a
// few each), without writing it out.
qsizetype textSize(const Json &value);
QString dumpString(const Json &value);
// The object text the text starts with: from its '{' to the '}' that closes
// it, braces counted outside double-quoted strings and a backslash skipping
// the next character. Empty when the text does not start with '{' or the
// braces never balance. Finds where an object ends in prose, without
// checking that it is valid JSON.
QString balancedObjectAt(QStringView text);

} // namespace JsonUtil
