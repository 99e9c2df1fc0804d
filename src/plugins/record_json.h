#pragma once

// Field readers shared by the record types' fromJson. Absent and null count as
// "not given"; a present value of the wrong type throws RecordFormatError.

#include "plugins/record_format_error.h"
#include "core/json.h"

#include <QString>

#include <optional>
#include <string>

namespace RecordJson {

inline QString quoted(const char *key) { return QStringLiteral("\"%1\"").arg(QLatin1String(key)); }

[[noreturn]] inline void fail(const QString &message) { throw RecordFormatError(message.toStdString()); }

inline QString typeName(const Json &value) { return QString::fromLatin1(value.type_name()); }

inline void requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        fail(QStringLiteral("%1 must be a JSON object, got %2").arg(QLatin1String(what), typeName(value)));
}

// The member, or nullptr when absent or null.
inline const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

inline QString requiredText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        fail(QStringLiteral("%1 is missing").arg(quoted(key)));
    if (!it->is_string())
        fail(QStringLiteral("%1 must be a text, got %2").arg(quoted(key), typeName(*it)));
    return QString::fromStdString(it->get<std::string>());
}

inline std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        fail(QStringLiteral("%1 must be a text, got %2").arg(quoted(key), typeName(*value)));
    return QString::fromStdString(value->get<std::string>());
}

inline std::optional<bool> optionalBool(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        fail(QStringLiteral("%1 must be a boolean, got %2").arg(quoted(key), typeName(*value)));
    return value->get<bool>();
}

// The array member, or nullptr when absent or null.
inline const Json *optionalArray(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (value && !value->is_array())
        fail(QStringLiteral("%1 must be an array, got %2").arg(quoted(key), typeName(*value)));
    return value;
}

// The object member, or nullptr when absent or null.
inline const Json *optionalObject(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (value && !value->is_object())
        fail(QStringLiteral("%1 must be an object, got %2").arg(quoted(key), typeName(*value)));
    return value;
}

inline Json fromText(const QString &text) { return Json(text.toStdString()); }

// Writes the text only when it is given.
inline void putText(Json &object, const char *key, const std::optional<QString> &text)
{
    if (text)
        object[key] = fromText(*text);
}

} // namespace RecordJson
