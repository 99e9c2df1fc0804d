#include "preview/web_engine.h"

#include "core/logger.h"
#include "core/module_loader.h"

namespace {

OnDemandModule<WebEngineModule> &loaded()
{
#ifdef DOVRELAI_WEBENGINE_BUILD_DIR
    const QString buildDir = QStringLiteral(DOVRELAI_WEBENGINE_BUILD_DIR);
#else
    const QString buildDir;
#endif
    // Kept loaded for the rest of the run: the web engine cannot be unloaded.
    static OnDemandModule<WebEngineModule> state({ QStringLiteral(DOVRELAI_WEBENGINE_MODULE), buildDir,
        QStringLiteral("the web engine module is not installed") });
    return state;
}

} // namespace

namespace WebEngine {

WebEngineModule *module(QString *error)
{
    return loaded().get(error, [](WebEngineModule *loadedModule, const QString &) {
        if (!loadedModule)
            return;
        loadedModule->setWarningSink([](const QString &text) { appLogger().warning(text); });
        appLogger().info(QStringLiteral("Web engine loaded for HTML previews"));
    });
}

bool isLoaded() { return loaded().isLoaded(); }

} // namespace WebEngine
