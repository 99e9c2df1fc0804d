#include "preview/web/safe_web_profile.h"
#include "preview/web_engine.h"

#include <QCoreApplication>
#include <QObject>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

// Exported by QtGui without a public header: the context the web engine
// shares its surfaces with.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

using namespace std::chrono_literals;

// How long a closing page may take to run its unload before it goes anyway.
constexpr auto kUnloadAllowance = 5s;
// What the engine still does for a page just deleted (its last requests
// handed to the network) goes through its profile's rule.
constexpr auto kProfileAfterPage = 1s;

// The web engine needs a global GL context to share with, which the
// application object makes at start only when asked to before it exists. The
// program starts without one (and without loading GL); it is made here, as
// the application object would have made it, the first time a page is needed.
void ensureSharedContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
}

class SafeWebView;

// Every page's life after its view: each runs its unload (what it sends as
// it hides and goes is still held to its profile's rule), then goes, then its
// profile: nothing one page kept in memory is there for another, and nothing
// is kept once its page has gone. Before the web engine ends with the
// application object, the pages still open or closing go, with their
// profiles: a page or profile the engine outlived could not be deleted.
class PageCloser final : public QObject
{
public:
    explicit PageCloser(QObject *parent);
    ~PageCloser() override { endAll(); }

    // A view's page and profile, counted from the page's start until the
    // profile has gone.
    void open(SafeWebView *view, QWebEngineProfile *profile);
    int held() const;
    // The view's page and profile, once the view has gone.
    void close(QWebEnginePage *page, QWebEngineProfile *profile);

private:
    void finish(QWebEnginePage *page, QWebEngineProfile *profile);
    void endAll();

    QList<QPointer<SafeWebView>> m_views;
    QList<QPointer<QWebEngineProfile>> m_profiles;
};

// A view of a page on a profile of its own.
class SafeWebView final : public QWebEngineView, public WebPage
{
public:
    SafeWebView(QWidget *parent, const QColor &background, QWebEngineProfile *profile, PageCloser *closer)
        : QWebEngineView(parent)
        , m_profile(profile)
        , m_closer(closer)
    {
        m_page = SafeWeb::makePage(profile, this);
        m_page->setBackgroundColor(background);
        setPage(m_page);
        if (closer)
            closer->open(this, profile);
        connect(this, &QWebEngineView::loadStarted, this, [this] {
            if (onLoadStarted)
                onLoadStarted();
        });
        connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (onLoadFinished)
                onLoadFinished(ok);
        });
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] {
            if (onProcessEnded)
                onProcessEnded();
        });
    }
    ~SafeWebView() override
    {
        onLoadStarted = {};
        onLoadFinished = {};
        onProcessEnded = {};
        if (!m_page)
            return;
        setPage(nullptr);
        if (m_closer) {
            m_closer->close(m_page, m_profile);
        } else {
            delete m_page;
            delete m_profile;
        }
    }

    // The engine is about to end: the page and its profile go now; the view
    // stays, empty, for whoever owns it.
    void endPage()
    {
        if (!m_page)
            return;
        setPage(nullptr);
        delete std::exchange(m_page, nullptr);
        delete m_profile.data();
    }

    QWidget *widget() override { return this; }
    void setHtml(const QString &html) override
    {
        if (m_page)
            QWebEngineView::setHtml(html);
    }
    void load(const QUrl &url) override
    {
        if (m_page)
            QWebEngineView::load(SafeWeb::throughProgram(url));
    }
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override
    {
        if (!m_page)
            return;
        m_page->runJavaScript(script, [done = std::move(done)](const QVariant &result) {
            if (done)
                done(result);
        });
    }

private:
    QWebEnginePage *m_page = nullptr;
    QPointer<QWebEngineProfile> m_profile;
    QPointer<PageCloser> m_closer;
};

QPointer<PageCloser> &theCloser()
{
    static QPointer<PageCloser> closer;
    return closer;
}

PageCloser::PageCloser(QObject *parent)
    : QObject(parent)
{
    theCloser() = this;
}

void PageCloser::open(SafeWebView *view, QWebEngineProfile *profile)
{
    // Routines at the application object's end run last added first: this
    // one, added once the engine has started, runs before the engine's own.
    static const bool endsBeforeTheEngine = [] {
        qAddPostRoutine([] {
            if (PageCloser *closer = theCloser())
                closer->endAll();
        });
        return true;
    }();
    Q_UNUSED(endsBeforeTheEngine);
    m_views.removeIf([](const QPointer<SafeWebView> &gone) { return gone.isNull(); });
    m_views.append(view);
    m_profiles.removeIf([](const QPointer<QWebEngineProfile> &gone) { return gone.isNull(); });
    m_profiles.append(profile);
}

int PageCloser::held() const
{
    return int(std::count_if(m_profiles.cbegin(), m_profiles.cend(),
        [](const QPointer<QWebEngineProfile> &profile) { return !profile.isNull(); }));
}

void PageCloser::close(QWebEnginePage *page, QWebEngineProfile *profile)
{
    page->setParent(this);
    if (profile)
        profile->setParent(this);
    if (page->renderProcessPid() == 0) {
        finish(page, profile);
        return;
    }
    QPointer<QWebEnginePage> closing(page);
    QPointer<QWebEngineProfile> itsProfile(profile);
    connect(page, &QWebEnginePage::loadFinished, this, [this, closing, itsProfile] {
        if (closing)
            finish(closing, itsProfile);
    });
    QTimer::singleShot(kUnloadAllowance, this, [this, closing, itsProfile] {
        if (closing)
            finish(closing, itsProfile);
    });
    // Hidden, then away to an empty document: the page's visibilitychange,
    // pagehide and unload run while its profile's rule holds.
    page->setVisible(false);
    page->setUrl(QUrl(QStringLiteral("about:blank")));
}

void PageCloser::finish(QWebEnginePage *page, QWebEngineProfile *profile)
{
    page->disconnect(this);
    delete page;
    QPointer<QWebEngineProfile> going(profile);
    QTimer::singleShot(kProfileAfterPage, this, [going] { delete going.data(); });
}

void PageCloser::endAll()
{
    for (const QPointer<SafeWebView> &view : std::exchange(m_views, {})) {
        if (view)
            view->endPage();
    }
    qDeleteAll(findChildren<QWebEnginePage *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<QWebEngineProfile *>(Qt::FindDirectChildrenOnly));
}

} // namespace

class DovrelAIWebEngineModule final : public QObject, public WebEngineModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID WebEngineModule_iid)
    Q_INTERFACES(WebEngineModule)
public:
    DovrelAIWebEngineModule()
    {
        m_switchNotes = SafeWeb::keepEngineOffTheNetwork();
        ensureSharedContext();
        SafeWeb::registerSchemes();
        m_closer = new PageCloser(QCoreApplication::instance());
    }

    void setWarningSink(std::function<void(const QString &)> sink) override
    {
        m_warn = std::move(sink);
        if (m_warn) {
            for (const QString &note : std::exchange(m_switchNotes, {}))
                m_warn(QStringLiteral("The web engine's switches from QTWEBENGINE_CHROMIUM_FLAGS: ") + note);
        }
    }
    void setNetwork(WebNetwork network) override
    {
        m_network = std::make_shared<const WebNetwork>(std::move(network));
    }
    WebPage *createPage(QWidget *parent, const QColor &background) override
    {
        return new SafeWebView(
            parent, background, SafeWeb::makeProfile(nullptr, m_network, m_warn), m_closer);
    }
    int profilesHeld() const override { return m_closer ? m_closer->held() : 0; }

private:
    std::function<void(const QString &)> m_warn;
    QStringList m_switchNotes;
    // Shared with the pages made so far: they keep the one they were made with.
    std::shared_ptr<const WebNetwork> m_network = std::make_shared<const WebNetwork>();
    QPointer<PageCloser> m_closer;
};

#include "web_engine_module.moc"
