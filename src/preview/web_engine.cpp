#include "preview/web_engine.h"

#include "core/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPluginLoader>

namespace {

struct Loaded {
    WebEngineModule *module = nullptr;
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
    const QString name = QStringLiteral(DOVRELAI_WEBENGINE_MODULE);
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList paths { QDir(appDir).filePath(name),
        QDir(appDir).filePath(QStringLiteral("plugins/") + name) };
#ifdef DOVRELAI_WEBENGINE_BUILD_DIR
    paths << QDir(QStringLiteral(DOVRELAI_WEBENGINE_BUILD_DIR)).filePath(name);
#endif
    return paths;
}

} // namespace

namespace WebEngine {

WebEngineModule *module(QString *error)
{
    Loaded &state = loaded();
    if (!state.tried) {
        state.tried = true;
        QStringList failures;
        for (const QString &path : candidates()) {
            if (!QFile::exists(path))
                continue;
            // Kept loaded for the rest of the run: the web engine cannot be unloaded.
            auto *loader = new QPluginLoader(path, QCoreApplication::instance());
            loader->setLoadHints(QLibrary::PreventUnloadHint);
            if (auto *m = qobject_cast<WebEngineModule *>(loader->instance())) {
                state.module = m;
                m->setWarningSink([](const QString &text) { appLogger().warning(text); });
                appLogger().info(QStringLiteral("Web engine loaded for HTML previews"));
                break;
            }
            failures << loader->errorString();
        }
        if (!state.module)
            state.error = failures.isEmpty() ? QStringLiteral("the web engine module is not installed")
                                             : failures.join(QStringLiteral("; "));
    }
    if (!state.module && error)
        *error = state.error;
    return state.module;
}

bool isLoaded() { return loaded().module != nullptr; }

} // namespace WebEngine
