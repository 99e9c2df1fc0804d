/*
 * Reads members out of JSON values whose shape is not known beforehand, turns values into text,
 * and measures or cuts out objects without a full parse. The typed readers test the container and
 * then the member before converting, so a mismatch ends in a fallback, an empty optional or a
 * shared null rather than an exception. No state passes between calls except that constant null.
 */
#include "core/json.h"

// Reading and writing JSON text (parse, dump) are the bounded reader's and
// writer's, in json_bounded.cpp.

#include <vector>

namespace JsonUtil {

QString string(const Json &object, const char *key, const QString &fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> optionalBool(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

const Json &member(const Json &object, const char *key)
{
    // Static because a reference is returned: a local null would dangle. A found member is a
    // reference into object, so it lasts only as long as object does and stays unmodified.
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::optional<QString> textOrJson(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    // Null is sorted out here because text() would turn it into the word "null".
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return text(*it);
}

QString text(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return dumpString(value);
}

QString dumpString(const Json &value) { return QString::fromUtf8(dump(value)); }

qsizetype textSize(const Json &value)
{
    // A walk with its own stack: outside values can be nested deeper than
    // the thread's stack would take.
    qsizetype size = 0;
    std::vector<const Json *> todo { &value };
    while (!todo.empty()) {
        const Json *v = todo.back();
        todo.pop_back();
        if (v->is_string()) {
            // Counts UTF-8 bytes, so "é" adds 2; get_ref avoids copying the string.
            size += qsizetype(v->get_ref<const std::string &>().size());
        } else if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                size += qsizetype(it.key().size());
                todo.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const Json &item : *v)
                todo.push_back(&item);
        } else {
            // {"a":"bcd","n":12} gives 1 + 3 for the first member and 1 + 4 for the second, 9 in
            // all.
            size += 4;
        }
    }
    return size;
}

QString balancedObjectAt(QStringView text)
{
    if (text.isEmpty() || text.front() != QLatin1Char('{'))
        return {};
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            // Together with the loop's own step this passes the escaped character, so \" does not
            // end a string.
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = !inString;
            continue;
        }
        if (inString)
            continue;
        if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            // The first character raised depth to 1, so it cannot drop below zero. For {"a":"}"}
            // tail, the quoted brace is skipped and the first 9 characters are returned.
            if (--depth == 0)
                return text.first(i + 1).toString();
        }
    }
    return {};
}

} // namespace JsonUtil
