#include "preview/web/safe_web_profile.h"
#include "preview/web_engine.h"

#include <QCoreApplication>
#include <QObject>
#include <QOpenGLContext>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>
#include <utility>

// Exported by QtGui without a public header: the context the web engine
// shares its surfaces with.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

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

// A view of a page on a safe profile that outlives it.
class SafeWebView final : public QWebEngineView, public WebPage
{
public:
    SafeWebView(QWidget *parent, const QColor &background, QWebEngineProfile *profile)
        : QWebEngineView(parent)
    {
        m_page = SafeWeb::makePage(profile, this);
        m_page->setBackgroundColor(background);
        setPage(m_page);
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
        setPage(nullptr);
        delete m_page;
    }

    QWidget *widget() override { return this; }
    void setHtml(const QString &html) override { QWebEngineView::setHtml(html); }
    void load(const QUrl &url) override { QWebEngineView::load(SafeWeb::throughProgram(url)); }
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override
    {
        m_page->runJavaScript(script, [done = std::move(done)](const QVariant &result) {
            if (done)
                done(result);
        });
    }

private:
    QWebEnginePage *m_page = nullptr;
};

} // namespace

class DovrelAIWebEngineModule final : public QObject, public WebEngineModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID WebEngineModule_iid)
    Q_INTERFACES(WebEngineModule)
public:
    DovrelAIWebEngineModule()
    {
        SafeWeb::keepEngineOffTheNetwork();
        ensureSharedContext();
        SafeWeb::registerSchemes();
    }

    void setWarningSink(std::function<void(const QString &)> sink) override { m_warn = std::move(sink); }
    void setNetwork(WebNetwork network) override
    {
        m_network = std::make_shared<const WebNetwork>(std::move(network));
    }
    WebPage *createPage(QWidget *parent, const QColor &background) override
    {
        if (!m_profile)
            m_profile = SafeWeb::makeProfile(nullptr, m_network, m_warn);
        return new SafeWebView(parent, background, m_profile);
    }
    void startNewProfile() override
    {
        if (m_profile)
            m_retired.append(std::exchange(m_profile, nullptr));
    }

private:
    std::function<void(const QString &)> m_warn;
    // The profile of the pages made since the last startNewProfile(). A
    // page's requests may outlive it (a beacon as it closes), and the
    // profile's rule must hold for them: no profile is deleted while the
    // program runs (the web engine removes what is left of them when it
    // shuts down); the retired ones are only kept here.
    QWebEngineProfile *m_profile = nullptr;
    QList<QWebEngineProfile *> m_retired;
    // Shared with the pages made so far: they keep the one they were made with.
    std::shared_ptr<const WebNetwork> m_network = std::make_shared<const WebNetwork>();
};

#include "web_engine_module.moc"
