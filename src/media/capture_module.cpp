#include "media/capture_module.h"

#include "core/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPluginLoader>

namespace {

struct Loaded {
    CaptureModule *module = nullptr;
    QString error;
    bool tried = false;
};

Loaded &loaded()
{
    static Loaded state;
    return state;
}

// Beside the program, in its plugins folder, then where the build put it.
QStringList candidates()
{
    const QString name = QStringLiteral(DOVRELAI_CAPTURE_MODULE);
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList paths { QDir(appDir).filePath(name),
        QDir(appDir).filePath(QStringLiteral("plugins/") + name) };
#ifdef DOVRELAI_CAPTURE_BUILD_DIR
    paths << QDir(QStringLiteral(DOVRELAI_CAPTURE_BUILD_DIR)).filePath(name);
#endif
    return paths;
}

} // namespace

namespace Capture {

CaptureModule *module(QString *error)
{
    Loaded &state = loaded();
    if (!state.tried) {
        state.tried = true;
        QStringList failures;
        for (const QString &path : candidates()) {
            if (!QFile::exists(path))
                continue;
            // Kept loaded for the rest of the run: the multimedia stack keeps
            // threads and the recogniser its decoder.
            auto *loader = new QPluginLoader(path, QCoreApplication::instance());
            loader->setLoadHints(QLibrary::PreventUnloadHint);
            if (auto *m = qobject_cast<CaptureModule *>(loader->instance())) {
                state.module = m;
                appLogger().info(QStringLiteral("Capture devices loaded for recording, speech and photos"));
                break;
            }
            failures << loader->errorString();
        }
        if (!state.module) {
            state.error = failures.isEmpty() ? QStringLiteral("the capture module is not installed")
                                             : failures.join(QStringLiteral("; "));
            appLogger().error(QStringLiteral("Capture devices unavailable: ") + state.error);
        }
    }
    if (!state.module && error)
        *error = state.error;
    return state.module;
}

bool isLoaded() { return loaded().module != nullptr; }

} // namespace Capture
