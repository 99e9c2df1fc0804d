/*
 * Loads a Qt plugin by file name and returns its root object, trying the application's directory,
 * its plugins folder, then an optional build directory until the caller accepts a root.
 */
#include "core/module_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QStringList>

namespace ModuleLoader {

QObject *load(const Location &where, const std::function<bool(QObject *)> &accepts, QString *error)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList paths { QDir(appDir).filePath(where.fileName),
        QDir(appDir).filePath(QStringLiteral("plugins/") + where.fileName) };
    if (!where.buildDir.isEmpty())
        paths << QDir(where.buildDir).filePath(where.fileName);
    QStringList failures;
    for (const QString &path : std::as_const(paths)) {
        if (!QFile::exists(path))
            continue;
        auto *loader = new QPluginLoader(path, QCoreApplication::instance());
        // Set before instance(), which loads the library; the returned root's code has to stay
        // mapped.
        loader->setLoadHints(QLibrary::PreventUnloadHint);
        if (QObject *root = loader->instance(); root && accepts(root))
            return root;
        failures << loader->errorString();
    }
    // The missing text is given only when no candidate file existed; on success the caller's
    // string stays untouched.
    if (error)
        *error = failures.isEmpty() ? where.missingText : failures.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace ModuleLoader
