#include "preview/web/safe_web_profile.h"
#include "preview/web_engine.h"

#include <QCoreApplication>
#include <QObject>
#include <QOpenGLContext>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>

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

// A view with its own safe profile; the page goes before the profile.
class SafeWebView final : public QWebEngineView, public WebPage
{
public:
    SafeWebView(QWidget *parent, const QColor &background, std::shared_ptr<const WebNetwork> network,
        std::function<void(const QString &)> warn)
        : QWebEngineView(parent)
    {
        m_profile = SafeWeb::makeProfile(nullptr, std::move(network), std::move(warn));
        m_page = SafeWeb::makePage(m_profile, this);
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
        delete m_profile;
    }

    QWidget *widget() override { return this; }
    void setHtml(const QString &html) override { QWebEngineView::setHtml(html); }
    void load(const QUrl &url) override { QWebEngineView::load(url); }
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override
    {
        m_page->runJavaScript(script, [done = std::move(done)](const QVariant &result) {
            if (done)
                done(result);
        });
    }

private:
    QWebEngineProfile *m_profile = nullptr;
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
        return new SafeWebView(parent, background, m_network, m_warn);
    }

private:
    std::function<void(const QString &)> m_warn;
    // Shared with the pages made so far: they keep the one they were made with.
    std::shared_ptr<const WebNetwork> m_network = std::make_shared<const WebNetwork>();
};

#include "web_engine_module.moc"
