/*
 * Keeps one process-wide instance of each platform service and hands out references to it. A
 * getter builds the real implementation when its slot is empty, while a setter replaces whatever
 * the slot holds. Both work on the single Layers object behind layers().
 */
#include "core/platform/platform.h"

#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/standard_folders.h"
#include "core/platform/url_opener.h"

namespace {

struct Layers {
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<SecureStore> secureStore;
    std::unique_ptr<StandardFolders> folders;
    std::unique_ptr<UrlOpener> urlOpener;
};

Layers &layers()
{
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static Layers l;
    return l;
}

} // namespace

namespace Platform {

PreferencesStore &preferences()
{
    auto &l = layers();
    if (!l.preferences)
        l.preferences = std::make_unique<SettingsPreferencesStore>();
    return *l.preferences;
}

SecureStore &secureStore()
{
    auto &l = layers();
    if (!l.secureStore)
        l.secureStore = std::make_unique<KeychainSecureStore>();
    return *l.secureStore;
}

StandardFolders &folders()
{
    auto &l = layers();
    if (!l.folders)
        l.folders = std::make_unique<SystemStandardFolders>();
    return *l.folders;
}

UrlOpener &urlOpener()
{
    auto &l = layers();
    if (!l.urlOpener)
        l.urlOpener = std::make_unique<DesktopUrlOpener>();
    return *l.urlOpener;
}

// The former store is destroyed here, so references taken from preferences() earlier dangle.
// Passing null empties the slot, and the next preferences() builds the real store again.
void setPreferences(std::unique_ptr<PreferencesStore> store) { layers().preferences = std::move(store); }

void setSecureStore(std::unique_ptr<SecureStore> store) { layers().secureStore = std::move(store); }

void setFolders(std::unique_ptr<StandardFolders> folders) { layers().folders = std::move(folders); }

void setUrlOpener(std::unique_ptr<UrlOpener> opener) { layers().urlOpener = std::move(opener); }

} // namespace Platform
