#pragma once

#include "common/stderr_capture.h"
#include "config/palvaneai_config.h"
#include "utils/platform/platform.h"
#include "utils/platform/preferences_store.h"
#include "utils/platform/secure_store.h"
#include "utils/platform/url_opener.h"

#include <memory>

// Fresh in-memory platform stores for one test; the pointers stay valid
// until the next install.
struct AccountTestEnv {
    MemoryPreferencesStore *prefs = nullptr;
    MemorySecureStore *secrets = nullptr;
    RecordingUrlOpener *opener = nullptr;

    void install()
    {
        auto p = std::make_unique<MemoryPreferencesStore>();
        auto s = std::make_unique<MemorySecureStore>();
        auto o = std::make_unique<RecordingUrlOpener>();
        prefs = p.get();
        secrets = s.get();
        opener = o.get();
        Platform::setPreferences(std::move(p));
        Platform::setSecureStore(std::move(s));
        Platform::setUrlOpener(std::move(o));
    }

    static void pointCloudAt(const QString &origin)
    {
        PalvaneAIConfig::clearOverrides();
        PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, origin);
    }
};
