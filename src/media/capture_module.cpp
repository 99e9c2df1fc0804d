#include "media/capture_module.h"

#include "core/logger.h"
#include "core/module_loader.h"

namespace {

OnDemandModule<CaptureModule> &loaded()
{
#ifdef DOVRELAI_CAPTURE_BUILD_DIR
    const QString buildDir = QStringLiteral(DOVRELAI_CAPTURE_BUILD_DIR);
#else
    const QString buildDir;
#endif
    // Kept loaded for the rest of the run: the multimedia stack keeps threads
    // and the recogniser its decoder.
    static OnDemandModule<CaptureModule> state({ QStringLiteral(DOVRELAI_CAPTURE_MODULE), buildDir,
        QStringLiteral("the capture module is not installed") });
    return state;
}

} // namespace

namespace Capture {

CaptureModule *module(QString *error)
{
    return loaded().get(error, [](CaptureModule *loadedModule, const QString &failure) {
        if (loadedModule)
            appLogger().info(QStringLiteral("Capture devices loaded for recording, speech and photos"));
        else
            appLogger().error(QStringLiteral("Capture devices unavailable: ") + failure);
    });
}

bool isLoaded() { return loaded().isLoaded(); }

} // namespace Capture
