#pragma once

#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/standard_folders.h"

#include <memory>

// The platform as a fresh user's, in memory: empty preferences, an empty
// credential store, documents and temporary files in folder.
inline void useMemoryPlatform(const QString &folder)
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    auto folders = std::make_unique<FixedStandardFolders>();
    folders->documentsPath = folder;
    folders->temporaryPath = folder;
    Platform::setFolders(std::move(folders));
}

// Empty preferences of their own, for a test that reads back what was stored.
inline MemoryPreferencesStore *freshPreferences()
{
    auto store = std::make_unique<MemoryPreferencesStore>();
    MemoryPreferencesStore *raw = store.get();
    Platform::setPreferences(std::move(store));
    return raw;
}
