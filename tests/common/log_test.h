#pragma once

#include "core/logger.h"

#include <QString>

#include <optional>

// Whether some record of the application logger holds the text (at the level,
// when one is given).
inline bool logged(const QString &text, std::optional<LogLevel> level = std::nullopt)
{
    for (const LogRecord &record : appLogger().history()) {
        if (record.message.contains(text) && (!level || record.level == *level))
            return true;
    }
    return false;
}

// Whether some record of the application logger starts with the prefix.
inline bool loggedWithPrefix(const QString &prefix)
{
    for (const LogRecord &record : appLogger().history()) {
        if (record.message.startsWith(prefix))
            return true;
    }
    return false;
}

// Index of the first record holding the text, -1 when none.
inline int logIndex(const QString &text)
{
    const auto &history = appLogger().history();
    for (int i = 0; i < history.size(); ++i) {
        if (history.at(i).message.contains(text))
            return i;
    }
    return -1;
}
