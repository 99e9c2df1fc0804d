#pragma once

#include "core/json.h"

#include <QString>

// Texts of the shapes that were quadratic in the steps reading them, made
// at any size: tests read small ones for what comes out, benchmarks time
// them at two sizes.

// Runs of 1, 2, ... count backticks, each followed by a hundred words.
inline QString backtickRuns(int count)
{
    const QString filler = QStringLiteral("word ").repeated(100);
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QString(i, QLatin1Char('`')) + filler;
    return text;
}

// Addresses ending in 1, 2, ... count closing brackets, each followed by a
// hundred words; every tenth is written once more in brackets.
inline QString bracketedAddresses(int count)
{
    const QString filler = QStringLiteral("word ").repeated(100);
    QString text;
    for (int i = 1; i <= count; ++i) {
        const QString url = QStringLiteral("http://e.x/%1/").arg(i) + QString(i, QLatin1Char(']'));
        text += url + QLatin1Char(' ') + filler;
        if (i % 10 == 0)
            text += QLatin1Char('[') + url + QStringLiteral("] ");
    }
    return text;
}

// An answer holding one object with `keys` members all named `key`.
inline QString manyKeysInOneObject(const QString &key, int keys)
{
    QString text = QStringLiteral("Here it is: {");
    for (int i = 0; i < keys; ++i)
        text += QStringLiteral("\"%1\": \"value %2\", ").arg(key).arg(i);
    return text + QStringLiteral("\"x\": 1}");
}

// Objects holding a "name" key nested `levels` deep, each the next one's
// "child": `{"name":"node","child":` repeated, then `inner` and the closing
// braces.
inline QString nestedNameObjects(int levels, const QString &inner = QStringLiteral("null"))
{
    return QStringLiteral("{\"name\":\"node\",\"child\":").repeated(levels) + inner
        + QString(levels, QLatin1Char('}'));
}

// Calls nested `levels` deep, each the next one's arguments:
// `{"name":"get_weather","arguments":` repeated, then {} and the closing braces.
inline QString nestedCalls(int levels)
{
    return QStringLiteral("{\"name\":\"get_weather\",\"arguments\":").repeated(levels) + QStringLiteral("{}")
        + QString(levels, QLatin1Char('}'));
}

// How deep the calls read from nestedCalls go: the levels of "arguments"
// down to the innermost {}.
inline int nestedCallsDepth(const Json &arguments)
{
    int depth = 0;
    for (const Json *at = &arguments; at->is_object(); at = &(*at)["arguments"]) {
        ++depth;
        if (at->empty())
            break;
    }
    return depth;
}
