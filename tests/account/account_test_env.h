/*
 * Replaces the platform's preferences, credential store and URL opener with in-memory ones, and
 * directs the cloud address to a test server. Call install() before creating an object that reads
 * the stores.
 */
#pragma once

#include "common/stderr_capture.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/url_opener.h"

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
        // Taken before the moves below, which hand ownership to Platform and leave the local
        // pointers empty.
        prefs = p.get();
        secrets = s.get();
        opener = o.get();
        Platform::setPreferences(std::move(p));
        Platform::setSecureStore(std::move(s));
        Platform::setUrlOpener(std::move(o));
    }

    static void pointCloudAt(const QString &origin)
    {
        // Drops overrides left by an earlier test, so that the cloud origin is the only one in
        // force.
        PalvaneAIConfig::clearOverrides();
        PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, origin);
    }
};
