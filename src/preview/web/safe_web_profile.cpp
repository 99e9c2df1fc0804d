#include "preview/web/safe_web_profile.h"

#include "preview/web/engine_switches.h"

#include <QBuffer>
#include <QFile>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

// A page's http and https requests go out under these schemes instead, which
// the program serves: the web engine's own network stack is left with nothing
// to connect to. The address keeps its host and path, so relative addresses
// and origins work as they would.
constexpr char kViaHttp[] = "dovrelai-http";
constexpr char kViaHttps[] = "dovrelai-https";

QString viaSchemeOf(const QString &scheme)
{
    return QString::fromLatin1(scheme == QLatin1String("https") ? kViaHttps : kViaHttp);
}

bool isViaScheme(const QString &scheme)
{
    return scheme == QLatin1String(kViaHttp) || scheme == QLatin1String(kViaHttps);
}

// Where a request is going, for a warning: no path, no query (a page may put
// what it read into them).
QString whereTo(const QUrl &url)
{
    if (url.host().isEmpty())
        return url.scheme() + QLatin1Char(':');
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

class PageRequestRule final : public QWebEngineUrlRequestInterceptor
{
public:
    PageRequestRule(
        std::shared_ptr<const WebNetwork> network, std::function<void(const QString &)> warn, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_network(std::move(network))
        , m_warn(std::move(warn))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        // A page's own text and what it made of it; the program's schemes
        // are served under its rule.
        if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")
            || scheme == QLatin1String("about") || isViaScheme(scheme))
            return;
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        // Only what a page loads, never what it sends: the program fetches
        // with GET alone.
        if (web && info.requestMethod() == "GET"
            && info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeWebSocket) {
            info.redirect(SafeWeb::throughProgram(url));
            return;
        }
        if (m_warn)
            m_warn(QStringLiteral("Blocked a page's %1 request to %2")
                       .arg(QString::fromLatin1(info.requestMethod()), whereTo(url)));
        info.block(true);
    }

private:
    std::shared_ptr<const WebNetwork> m_network;
    std::function<void(const QString &)> m_warn;
};

// Serves the program's schemes: each request is fetched by the program.
class FetchThroughProgram final : public QWebEngineUrlSchemeHandler
{
public:
    FetchThroughProgram(std::shared_ptr<const WebNetwork> network, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent)
        , m_network(std::move(network))
    {
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        if (job->requestMethod() != "GET" || !m_network->fetch) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        QUrl url = job->requestUrl();
        url.setScheme(
            url.scheme() == QLatin1String(kViaHttps) ? QStringLiteral("https") : QStringLiteral("http"));
        // The preview server's own pages are read from where it keeps them.
        if (const QString own = m_network->ownPageFile ? m_network->ownPageFile(url) : QString();
            !own.isEmpty()) {
            auto *page = new QFile(own, job);
            if (!page->open(QIODevice::ReadOnly)) {
                job->fail(QWebEngineUrlRequestJob::RequestFailed);
                return;
            }
            job->reply(QByteArrayLiteral("text/html"), page);
            return;
        }
        // The job goes when the page stops waiting for it.
        QPointer<QWebEngineUrlRequestJob> waiting(job);
        m_network->fetch(url, job, [waiting](const WebReply &reply) {
            if (!waiting)
                return;
            if (reply.failed) {
                waiting->fail(reply.refused ? QWebEngineUrlRequestJob::RequestDenied
                                            : QWebEngineUrlRequestJob::RequestFailed);
                return;
            }
            auto *body = new QBuffer(waiting);
            body->setData(reply.body);
            body->open(QIODevice::ReadOnly);
            waiting->reply(reply.contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream")
                                                       : reply.contentType,
                body);
        });
    }

private:
    std::shared_ptr<const WebNetwork> m_network;
};

} // namespace

namespace SafeWeb {

QUrl throughProgram(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return url;
    QUrl via = url;
    via.setScheme(viaSchemeOf(scheme));
    return via;
}

void registerSchemes()
{
    for (const char *name : { kViaHttp, kViaHttps }) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
        const bool secure = qstrcmp(name, kViaHttps) == 0;
        scheme.setDefaultPort(secure ? 443 : 80);
        // Fetched by pages' scripts too; an https page stays a secure one.
        QWebEngineUrlScheme::Flags flags = QWebEngineUrlScheme::CorsEnabled;
        if (secure)
            flags |= QWebEngineUrlScheme::SecureScheme;
        scheme.setFlags(flags);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

QStringList keepEngineOffTheNetwork()
{
    // The engine's own network stack resolves no name and no address, its
    // own loopback included, and peer connections send no UDP: whatever a
    // page sends or opens by the engine's own means, at any moment of its
    // life (a beacon as it closes, a favicon, a connection opened ahead, a
    // frame it makes), reaches nothing. What a page loads goes through the
    // program's schemes instead, which no switch touches. Put last, so that
    // the same switches given from outside cannot undo them, and written so
    // that nothing given from outside turns them into something else.
    const EngineSwitches::Rewritten flags
        = EngineSwitches::withSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
            { QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"), QStringLiteral("--no-proxy-server"),
                QStringLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp") });
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.value);
    return flags.notes;
}

QWebEngineProfile *makeProfile(
    QObject *parent, std::shared_ptr<const WebNetwork> network, std::function<void(const QString &)> warn)
{
    if (!network)
        network = std::make_shared<const WebNetwork>();
    // A profile without a storage name is off the record.
    auto *profile = new QWebEngineProfile(parent);
    profile->setUrlRequestInterceptor(new PageRequestRule(network, std::move(warn), profile));
    auto *handler = new FetchThroughProgram(network, profile);
    profile->installUrlSchemeHandler(kViaHttp, handler);
    profile->installUrlSchemeHandler(kViaHttps, handler);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    applySettings(profile->settings());
    return profile;
}

QWebEnginePage *makePage(QWebEngineProfile *profile, QObject *parent)
{
    return new QWebEnginePage(profile, parent);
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
