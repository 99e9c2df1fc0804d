/*
 * Loads an HTML text into an embedded web page and covers it with a busy layer until the load
 * ends. The page reports start and finish through two callbacks, which switch the layer on and
 * off. When the web engine is missing, a message takes the place of the view and the layer is
 * taken away at once. Small documents are passed directly, larger ones through the local preview
 * server.
 */
#include "ui/widgets/html_renderer.h"

#include "content/html_content.h"
#include "core/logger.h"
#include "preview/html_thumbnailer.h"
#include "preview/preview_server.h"
#include "preview/web_engine.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

HtmlRenderer::HtmlRenderer(const QString &html, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QString error;
    if (WebEngineModule *web = WebEngine::module(&error)) {
        // Opaque, in the colour of what holds it: a transparent page is never
        // drawn on a display without a compositing GPU (a virtual or remote
        // desktop), and the view fills its place, so it looks the same.
        m_page = web->createPage(this, palette().color(QPalette::Window));
        m_view = m_page->widget();
        layout->addWidget(m_view);
    } else {
        appLogger().error(QStringLiteral("🌐 WebView error: ") + error);
        auto *missing = new QLabel(QStringLiteral("The HTML preview is not available: ") + error, this);
        missing->setWordWrap(true);
        missing->setAlignment(Qt::AlignCenter);
        layout->addWidget(missing);
    }

    // The layer is in no layout, so that it can lie over the view; resizeEvent() gives it its
    // place.
    m_loadingLayer = new QWidget(this);
    m_loadingLayer->setAutoFillBackground(true);
    QPalette white = m_loadingLayer->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_loadingLayer->setPalette(white);
    auto *layerLayout = new QVBoxLayout(m_loadingLayer);
    auto *spinner = new QProgressBar(m_loadingLayer);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    layerLayout->addStretch();
    layerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    layerLayout->addStretch();

    if (!m_page) {
        setLoading(false);
        return;
    }
    // The callbacks are set before anything is loaded, so the first start and finish are not
    // missed.
    m_page->onLoadStarted = [this] { setLoading(true); };
    m_page->onLoadFinished = [this](bool ok) {
        if (ok)
            appLogger().info(QStringLiteral("🌐 WebView loaded HTML content"));
        else
            appLogger().error(QStringLiteral("🌐 WebView error: the page failed to load"));
        setLoading(false);
    };

    const QString document = HtmlContent::_wrapHtmlContent(html);
    // The limit counts UTF-8 bytes, not characters: an "ä" counts as two.
    if (document.toUtf8().size() <= HtmlThumbnailer::MaxHtmlBytes) {
        m_page->setHtml(document);
    } else {
        // Too large to hand over as text: the page comes from the loopback
        // preview server instead.
        const QUrl url = HtmlPreviewServer::instance().registerPage(document);
        if (url.isValid()) {
            m_page->load(url);
        } else {
            appLogger().error(
                QStringLiteral("🌐 WebView error: ") + HtmlPreviewServer::instance().errorString());
            // No load was started, so no callback would ever remove the layer.
            setLoading(false);
        }
    }
}

// The callbacks are emptied first, because the deletion of the view could otherwise call back into
// an object that is being destroyed. The view is deleted here rather than left to the base class,
// which removes children only after this class's members are gone.
HtmlRenderer::~HtmlRenderer()
{
    if (m_page) {
        m_page->onLoadStarted = {};
        m_page->onLoadFinished = {};
    }
    delete m_view;
    m_view = nullptr;
    m_page = nullptr;
}

void HtmlRenderer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_loadingLayer->setGeometry(rect());
}

// The visibility is set before the comparison, because m_isLoading starts out true and a first
// setLoading(true) would otherwise return without raising the layer above the view.
void HtmlRenderer::setLoading(bool loading)
{
    m_loadingLayer->setVisible(loading);
    if (loading)
        m_loadingLayer->raise();
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
}
