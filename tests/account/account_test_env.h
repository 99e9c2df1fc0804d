#pragma once

#include "config/palvaneai_config.h"
#include "utils/platform/platform.h"
#include "utils/platform/preferences_store.h"
#include "utils/platform/secure_store.h"
#include "utils/platform/url_opener.h"

#include <QTemporaryFile>

#include <cstdio>
#include <memory>

#include <unistd.h>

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

// Reads back what plain console lines wrote to stderr.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_file.open();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { stop(); }

    QString stop()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_text = QString::fromUtf8(m_file.readAll());
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};
