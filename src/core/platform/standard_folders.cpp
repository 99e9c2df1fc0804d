/*
 * Looks up the user's folders through Qt.
 */
#include "core/platform/standard_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace {

std::optional<QString> writable(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    // Qt gives an empty path when it cannot determine the location; nullopt keeps callers from
    // joining a file name onto it and ending up at the root.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace

std::optional<QString> SystemStandardFolders::documents() const
{
    return writable(QStandardPaths::DocumentsLocation);
}

std::optional<QString> SystemStandardFolders::downloads() const
{
    return writable(QStandardPaths::DownloadLocation);
}

QString SystemStandardFolders::temporary() const { return QDir::tempPath(); }
