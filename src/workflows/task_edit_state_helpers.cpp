/*
 * Reads stored JSON leniently and tidies text for the editor state: a member that is absent or of
 * another type gives a fixed answer or the caller's fallback instead of an error.
 */
#include "workflows/task_edit_state_helpers.h"

#include "core/json_number.h"

#include <algorithm>

namespace TaskEditStateHelpers {

QString textOfNumber(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return JsonUtil::dumpString(value);
}

bool trueMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool notFalseMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    // Only a stored boolean false gives false; null or the text "false" still counts as true.
    return !(it != object.end() && it->is_boolean() && !it->get<bool>());
}

int intMember(const Json &object, const char *name, int fallback)
{
    const auto it = object.find(name);
    // A fractional number such as 3.5 gives the fallback, as does an integer that yields no int
    // value below.
    if (it == object.end() || !it->is_number_integer())
        return fallback;
    return JsonUtil::integer<int>(*it).value_or(fallback);
}

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void sortCaseless(QStringList &list)
{
    std::sort(list.begin(), list.end(),
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

} // namespace TaskEditStateHelpers
