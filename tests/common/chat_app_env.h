#pragma once

#include "app/dovrelai_app.h"
#include "common/coro_test.h"
#include "common/loopback_endpoints.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "desktop/language_service.h"
#include "fakes/provider_fake.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"

#include <memory>

// The app behind the chat screen in a test: the plug-in manager (with one
// plug-in loaded when given), the language service and the app, without the
// location fix; the model addresses on a ProviderFake when one is given.
class ChatAppEnv
{
public:
    std::unique_ptr<PluginManager> plugins;
    std::unique_ptr<LanguageService> language;
    std::unique_ptr<DovrelAIApp> app;

    // Empty preferences and credential store, as a fresh user has them.
    static void useMemoryStores()
    {
        Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
        Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    }

    bool make(std::shared_ptr<ProjectPlugin> plugin = {}, const ProviderFake *provider = nullptr)
    {
        plugins = std::make_unique<PluginManager>();
        if (plugin && !runTask(plugins->loadPlugin(std::move(plugin))).value_or(false))
            return false;
        language = std::make_unique<LanguageService>();
        app = std::make_unique<DovrelAIApp>(*plugins, *language);
        app->startLocationFix = false;
        if (provider)
            app->llmService().setEndpoints(loopbackEndpoints(*provider));
        return true;
    }

    // The app first, then what it was made with; the address overrides end too.
    void tearDown()
    {
        app.reset();
        if (plugins)
            plugins->dispose();
        plugins.reset();
        language.reset();
        PalvaneAIConfig::clearOverrides();
    }
};
