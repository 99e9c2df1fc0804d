#pragma once

#include <memory>

class PreferencesStore;
class SecureStore;
class StandardFolders;
class UrlOpener;

// The platform layers the services use. Each starts as the real
// implementation on first use; tests install doubles before creating services.
namespace Platform {

PreferencesStore &preferences();
SecureStore &secureStore();
StandardFolders &folders();
UrlOpener &urlOpener();

void setPreferences(std::unique_ptr<PreferencesStore> store);
void setSecureStore(std::unique_ptr<SecureStore> store);
void setFolders(std::unique_ptr<StandardFolders> folders);
void setUrlOpener(std::unique_ptr<UrlOpener> opener);

} // namespace Platform
