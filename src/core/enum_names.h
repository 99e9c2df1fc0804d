#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

// One value of an enum and the name it is stored under. An enum's stored
// names are one table of these, read both ways by the helpers below.
template <typename E> struct EnumName {
    E value;
    const char *name;
};

// The name of value in table; null for a value the table lacks.
template <typename E, std::size_t N>
constexpr const char *enumNameText(const EnumName<E> (&table)[N], E value)
{
    for (const EnumName<E> &row : table) {
        if (row.value == value)
            return row.name;
    }
    return nullptr;
}

// The name of value in table; empty for a value the table lacks.
template <typename E, std::size_t N> QString enumName(const EnumName<E> (&table)[N], E value)
{
    const char *name = enumNameText(table, value);
    return name ? QString::fromLatin1(name) : QString();
}

// The value stored under name; none for a name the table does not know.
template <typename E, std::size_t N>
std::optional<E> enumFromName(const EnumName<E> (&table)[N], QStringView name)
{
    for (const EnumName<E> &row : table) {
        if (name == QLatin1String(row.name))
            return row.value;
    }
    return std::nullopt;
}
