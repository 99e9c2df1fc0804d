#include "startup/app_startup.h"

#include "account/palvaneai_plugin.h"
#include "plugins/plugin_manager.h"
#include "core/palvaneai_config.h"
#include "app/dovrelai_app.h"
#include "ui/app_shell.h"
#include "desktop/language_service.h"
#include "desktop/windows_tray_service.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "ui/widgets/app_style.h"
#include "ui/widgets/keyboard_use.h"
#include "ui/widgets/window_fit.h"

#include <QApplication>

void prepareToolkit()
{
    QApplication::setStyle(new AppStyle);
    WindowFit::install();
    KeyboardUse::install();
}

RunningApp::RunningApp() = default;

RunningApp::~RunningApp()
{
    // The window's screens read the services: close it first.
    window.reset();
    app.reset();
    if (pluginManager)
        pluginManager->dispose();
    pluginManager.reset();
    languageService.reset();
}

QCoro::Task<> startApplication(RunningApp *running, StartupOptions options)
{
    const std::weak_ptr<bool> alive = running->alive;
    // 1. The window toolkit is ready (QApplication exists); the window is made.
    running->window = std::make_unique<AppShell>();
    running->steps << QStringLiteral("toolkit");

    // 2. Tray: close-to-tray, title, icon and menu, launch at login.
    WindowsTrayService::instance().setWindow(running->window.get());
    co_await WindowsTrayService::instance().init();
    if (alive.expired())
        co_return;
    running->steps << QStringLiteral("tray");

    // 3. Every HTTP client from here on comes from the override.
    MyHttpOverrides::install();
    running->steps << QStringLiteral("http");

    // 4. Debug log file.
    co_await initializeFileLogging();
    if (alive.expired())
        co_return;
    running->steps << QStringLiteral("logging");

    // 5. UI language.
    running->languageService = std::make_unique<LanguageService>();
    co_await running->languageService->initialize();
    if (alive.expired())
        co_return;
    running->steps << QStringLiteral("language");

    // The cloud origin is a setting with the edition's default.
    const QString origin = Platform::preferences().string(QString::fromLatin1(kCloudOriginKey));
    if (!origin.isEmpty()) {
        if (PalvaneAIConfig::isAcceptableOrigin(origin)) {
            PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, origin);
        } else {
            appLogger().warning(
                QStringLiteral("Ignoring the stored cloud origin \"%1\": only https (or http on "
                               "this computer) is accepted; using %2")
                    .arg(origin, PalvaneAIConfig::defaultValue(PalvaneAIConfig::Endpoint::CloudOrigin)));
        }
    }

    // 6. Plug-in manager and the account plug-in; a failed load leaves the
    // program without login and account tool server.
    running->pluginManager = std::make_unique<PluginManager>();
    std::shared_ptr<ProjectPlugin> plugin
        = options.makePlugin ? options.makePlugin() : std::make_shared<PalvaneAIPlugin>();
    if (plugin)
        co_await running->pluginManager->loadPlugin(plugin);
    if (alive.expired())
        co_return;
    running->steps << QStringLiteral("plugin");

    // 7. The root object and the shell.
    running->app = std::make_unique<DovrelAIApp>(*running->pluginManager, *running->languageService);
    running->app->startLocationFix = options.startLocationFix;
    running->window->start(*running->app);
    if (options.showWindow)
        running->window->show();
    running->steps << QStringLiteral("app");
}

QCoro::Task<> shutdownApplication(RunningApp *running)
{
    const std::weak_ptr<bool> alive = running->alive;
    if (running->app)
        co_await running->app->shutdown();
    if (alive.expired())
        co_return;
    if (running->pluginManager)
        running->pluginManager->dispose();
}
