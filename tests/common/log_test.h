#pragma once

#include "utils/logger.h"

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
