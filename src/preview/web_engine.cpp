/*
 * Connects the web engine module, loaded on first need, to the rest of the program. The state in
 * loaded() is shared by module() and isLoaded(), and the callback that module() passes along gives
 * the module its log and its network. That network answers a page from the preview server's files
 * or through PageFetch.
 */
#include "preview/web_engine.h"

#include "core/logger.h"
#include "core/module_loader.h"
#include "core/task_start.h"
#include "preview/page_fetch.h"
#include "preview/preview_server.h"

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

// The preview server's own pages, at the address it hands out.
QString previewServerPage(const QUrl &url)
{
    // Empty without a server; the module then takes the address for an outside one and passes it
    // to fetch.
    const HtmlPreviewServer *server = HtmlPreviewServer::existing();
    return server ? server->pageFile(url) : QString();
}

WebNetwork pageNetwork()
{
    WebNetwork network;
    network.ownPageFile = &previewServerPage;
    network.fetch = [](const QUrl &url, QObject *context, std::function<void(const WebReply &)> done) {
        startTask(
            PageFetch::fetch(url), context,
            [done = std::move(done)](const PageFetch::Resource &resource) {
                WebReply reply;
                // The error text alone decides failure. refused is read only for a failed reply,
                // where it turns RequestFailed into RequestDenied.
                reply.failed = !resource.error.isEmpty();
                reply.refused = resource.refused;
                reply.contentType = resource.contentType;
                reply.body = resource.body;
                done(reply);
            },
            "Fetching for a page");
    };
    return network;
}

} // namespace

namespace WebEngine {

WebEngineModule *module(QString *error)
{
    return loaded().get(error, [](WebEngineModule *loadedModule, const QString &) {
        if (!loadedModule)
            return;
        loadedModule->setWarningSink([](const QString &text) { appLogger().warning(text); });
        // Needed before createPage: a page keeps the network it was made with, and one without
        // fetch has its requests denied.
        loadedModule->setNetwork(pageNetwork());
        appLogger().info(QStringLiteral("Web engine loaded for HTML previews"));
    });
}

bool isLoaded() { return loaded().isLoaded(); }

} // namespace WebEngine
