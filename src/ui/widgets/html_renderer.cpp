#include "ui/widgets/html_renderer.h"

#include "content/html_content.h"
#include "core/logger.h"
#include "preview/html_thumbnailer.h"
#include "preview/preview_server.h"
#include "preview/safe_web_profile.h"

#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

HtmlRenderer::HtmlRenderer(const QString &html, QWidget *parent)
    : QWidget(parent)
{
    m_profile = SafeWeb::makeProfile(this);
    m_view = new QWebEngineView(this);
    auto *page = new QWebEnginePage(m_profile, m_view);
    page->setBackgroundColor(Qt::transparent);
    m_view->setPage(page);
    m_view->setZoomFactor(1.0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_loadingLayer = new QWidget(this);
    m_loadingLayer->setAutoFillBackground(true);
    QPalette white = m_loadingLayer->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_loadingLayer->setPalette(white);
    auto *layerLayout = new QVBoxLayout(m_loadingLayer);
    auto *spinner = new QProgressBar(m_loadingLayer);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    layerLayout->addStretch();
    layerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    layerLayout->addStretch();

    connect(m_view, &QWebEngineView::loadStarted, this, [this] { setLoading(true); });
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            appLogger().info(QStringLiteral("🌐 WebView loaded HTML content"));
        else
            appLogger().error(QStringLiteral("🌐 WebView error: the page failed to load"));
        setLoading(false);
    });

    const QString document = HtmlContent::_wrapHtmlContent(html);
    if (document.toUtf8().size() <= HtmlThumbnailer::MaxHtmlBytes) {
        m_view->setHtml(document);
    } else {
        // Too large to hand over as text: the page comes from the loopback
        // preview server instead.
        const QUrl url = HtmlPreviewServer::instance().registerPage(document);
        if (url.isValid()) {
            m_view->load(url);
        } else {
            appLogger().error(QStringLiteral("🌐 WebView error: ") + HtmlPreviewServer::instance().errorString());
            setLoading(false);
        }
    }
}

HtmlRenderer::~HtmlRenderer()
{
    // The page goes before its profile.
    delete m_view;
    m_view = nullptr;
}

void HtmlRenderer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_loadingLayer->setGeometry(rect());
}

void HtmlRenderer::setLoading(bool loading)
{
    m_loadingLayer->setVisible(loading);
    if (loading)
        m_loadingLayer->raise();
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT loadingChanged(loading);
}
