#include "preview/web/safe_web_profile.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

namespace {

class LocalFileBlocker final : public QWebEngineUrlRequestInterceptor
{
public:
    LocalFileBlocker(std::function<void(const QString &)> warn, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_warn(std::move(warn))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme().toLower();
        if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc")) {
            if (m_warn)
                m_warn(QStringLiteral("Blocked a preview's request for a local address"));
            info.block(true);
        }
    }

private:
    std::function<void(const QString &)> m_warn;
};

} // namespace

namespace SafeWeb {

QWebEngineProfile *makeProfile(QObject *parent, std::function<void(const QString &)> warn)
{
    // A profile without a storage name is off the record.
    auto *profile = new QWebEngineProfile(parent);
    profile->setUrlRequestInterceptor(new LocalFileBlocker(std::move(warn), profile));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    applySettings(profile->settings());
    return profile;
}

void applySettings(QWebEngineSettings *settings)
{
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
}

} // namespace SafeWeb
