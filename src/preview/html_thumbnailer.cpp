/*
 * Turns HTML text into PNG thumbnails by loading it in a hidden web view and grabbing the widget.
 * A request with no cached result is queued; startNext takes one job, onLoadFinished lets the page
 * settle, capture grabs and encodes it, and finish stores the result, signals it and schedules the
 * next start. m_current marks the job in progress, and m_attempt numbers it so that delayed
 * callbacks can tell when their job has ended. Failures are cached like pictures, with an error
 * text in place of the image.
 */
#include "preview/html_thumbnailer.h"

#include "content/html_content.h"
#include "core/account_generation.h"
#include "core/logger.h"
#include "preview/web_engine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QWidget>

namespace {

// Cache cost unit: one KiB of pixels and PNG.
constexpr int kCacheKiB = 96 * 1024;
// Thumbnails are painted at most this wide; the PNG keeps the full size.
constexpr int kPaintWidth = 720;
// Tries left to see a first frame when the screenshot is still one colour.
constexpr int kBlankRetries = 15;
constexpr std::chrono::milliseconds kBlankRetryDelay { 100 };

// True when the sampled pixels are all one colour: nothing drawn yet.
bool looksBlank(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Spreads a 16 by 16 grid over the whole image, edges included: at a width of 1024, x
            // = 1 samples column 68 and x = 15 samples column 1023. The image must not be null,
            // which capture checks first.
            if (image.pixel(x * (image.width() - 1) / 15, y * (image.height() - 1) / 15) != first)
                return false;
        }
    }
    return true;
}

// In KiB, to match kCacheKiB. A 100 KiB PNG with a 720 by 540 image of four bytes a pixel costs 1
// + 1618 = 1619, so about 60 of these fit. The added 1 gives a failed entry, which has no bytes, a
// cost too.
int costOf(const HtmlThumbnailer::Thumbnail &thumbnail)
{
    return 1 + int((thumbnail.png.size() + thumbnail.image.sizeInBytes()) / 1024);
}

} // namespace

HtmlThumbnailer::HtmlThumbnailer(QObject *parent)
    : QObject(parent)
    , m_cache(kCacheKiB)
{
    m_timeoutTimer.setSingleShot(true);
    // The timer runs from startNext until finish or forgetAccount stops it, so the settling wait
    // and the retries for a blank frame count against the same limit.
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] {
        appLogger().error(QStringLiteral("❌ WebView error: the page did not finish loading in time"));
        finish({}, {}, QStringLiteral("Preview generation failed"));
    });
    connect(
        &AccountGeneration::instance(), &AccountGeneration::ending, this, &HtmlThumbnailer::forgetAccount);
}

HtmlThumbnailer::~HtmlThumbnailer()
{
    // Deleted directly, because a deleteLater may find no event loop left to run it. Views that
    // are already gone read as null here, and deleting null does nothing.
    delete m_view.data();
    for (const QPointer<QWidget> &view : std::as_const(m_retired))
        delete view.data();
}

HtmlThumbnailer &HtmlThumbnailer::instance()
{
    static QPointer<HtmlThumbnailer> maker;
    if (!maker) {
        maker = new HtmlThumbnailer(QCoreApplication::instance());
        // The web engine must be gone before the application object.
        connect(qApp, &QCoreApplication::aboutToQuit, maker.data(), [] { delete maker.data(); });
    }
    return *maker;
}

HtmlThumbnailer::Thumbnail HtmlThumbnailer::request(const QString &key, const QString &html)
{
    if (const Thumbnail *cached = m_cache.object(key))
        return *cached;
    // A key that is loading or queued gets no second job; the HTML given first is the one
    // rendered.
    const bool pending = (m_current && m_current->key == key)
        || std::any_of(m_queue.cbegin(), m_queue.cend(), [&key](const Job &job) { return job.key == key; });
    if (!pending) {
        appLogger().info(QStringLiteral("🖼️ Generating HTML thumbnail..."));
        m_queue.append(Job { key, html });
        // Queued, so the caller has its "generating" answer before generationStarted is sent. Two
        // requests in a row post two calls, and the second returns at once while the first job is
        // still current.
        QMetaObject::invokeMethod(this, &HtmlThumbnailer::startNext, Qt::QueuedConnection);
    }
    return Thumbnail {};
}

std::optional<HtmlThumbnailer::Thumbnail> HtmlThumbnailer::thumbnail(const QString &key) const
{
    if (const Thumbnail *cached = m_cache.object(key))
        return *cached;
    return std::nullopt;
}

void HtmlThumbnailer::startNext()
{
    if (m_current || m_queue.isEmpty())
        return;
    m_current = m_queue.takeFirst();
    // finish raises the number as well: the first job runs as 1, its end makes it 2, and the next
    // job runs as 3. A callback holding 1 therefore matches neither the gap nor the next job.
    ++m_attempt;
    Q_EMIT generationStarted(m_current->key);

    const QString wrapped = HtmlContent::_wrapHtmlForThumbnail(m_current->html);
    // Measured in UTF-8 bytes after wrapping, so the wrapper counts towards the limit of 2,031,616
    // bytes. No view exists yet, and finish copes with that.
    if (wrapped.toUtf8().size() > MaxHtmlBytes) {
        appLogger().error(
            QStringLiteral("❌ Thumbnail generation error: the page is too large (%1 characters)")
                .arg(wrapped.size()));
        finish({}, {}, QStringLiteral("Could not generate preview"));
        return;
    }
    QString error;
    WebEngineModule *web = WebEngine::module(&error);
    if (!web) {
        appLogger().error(QStringLiteral("❌ WebView error: ") + error);
        finish({}, {}, QStringLiteral("Preview generation failed"));
        return;
    }
    WebPage *page = web->createPage(nullptr, Qt::white);
    QWidget *view = page->widget();
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(ViewSize);
    view->show();
    page->onLoadFinished = [this, attempt = m_attempt](bool ok) { onLoadFinished(attempt, ok); };
    // Carries no attempt number: it relies on releaseView clearing the callback before the next
    // page is made.
    page->onProcessEnded = [this] {
        if (!m_current)
            return;
        appLogger().error(QStringLiteral("❌ WebView error: the page's process ended"));
        finish({}, {}, QStringLiteral("Preview generation failed"));
    };
    m_view = view;
    m_page = page;
    // View, page, callbacks and timer are all in place before setHtml, so a callback made from
    // inside it would already find the state that finish tears down.
    m_timeoutTimer.start(m_loadTimeout);
    m_page->setHtml(wrapped);
}

void HtmlThumbnailer::onLoadFinished(quint64 attempt, bool ok)
{
    if (!m_current || attempt != m_attempt)
        return;
    if (!ok) {
        appLogger().error(QStringLiteral("❌ WebView error: the page failed to load"));
        finish({}, {}, QStringLiteral("Preview generation failed"));
        return;
    }
    QTimer::singleShot(SettleDelay, this, [this, attempt] { capture(attempt, kBlankRetries); });
}

void HtmlThumbnailer::capture(quint64 attempt, int triesLeft)
{
    if (!m_current || attempt != m_attempt || !m_view)
        return;
    const QImage image = m_grabber ? m_grabber(m_view) : m_view->grab().toImage();
    if (image.isNull()) {
        appLogger().error(QStringLiteral("❌ Screenshot capture failed: no image"));
        finish({}, {}, QStringLiteral("Failed to capture preview"));
        return;
    }
    // The first frame can come a little after the load: wait for it a while,
    // then take what there is (a page may well be one colour).
    if (triesLeft > 0 && looksBlank(image)) {
        // Up to 15 retries 100 ms apart, about 1.5 seconds; the sixteenth grab is kept even if it
        // is one colour.
        QTimer::singleShot(
            kBlankRetryDelay, this, [this, attempt, triesLeft] { capture(attempt, triesLeft - 1); });
        return;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG", 80) || png.isEmpty()) {
        appLogger().error(QStringLiteral("❌ Screenshot capture failed: the image could not be encoded"));
        finish({}, {}, QStringLiteral("Failed to capture preview"));
        return;
    }
    appLogger().info(QStringLiteral("✅ HTML thumbnail generated (%1 bytes)").arg(png.size()));
    // Keeps the proportions: a 1024 by 768 grab is painted from a 720 by 540 copy.
    const QImage painted
        = image.width() > kPaintWidth ? image.scaledToWidth(kPaintWidth, Qt::SmoothTransformation) : image;
    finish(png, painted, QString());
}

void HtmlThumbnailer::finish(const QByteArray &png, const QImage &image, const QString &errorText)
{
    if (!m_current)
        return;
    m_timeoutTimer.stop();
    // Copied before the reset destroys the job. The result is stored before the signal goes out,
    // so a slot that asks for the key again gets the finished entry and not a new job.
    const QString key = m_current->key;
    m_current.reset();
    ++m_attempt; // late signals of this attempt are ignored
    store(key, Thumbnail { false, png, image, errorText });
    Q_EMIT thumbnailChanged(key);
    // The view goes with its attempt: the next page finds nothing of this one.
    releaseView();
    if (!m_queue.isEmpty())
        QMetaObject::invokeMethod(this, &HtmlThumbnailer::startNext, Qt::QueuedConnection);
}

void HtmlThumbnailer::releaseView()
{
    if (!m_view)
        return;
    QWidget *view = m_view.data();
    // Cleared first, so the page cannot call back into this object while it waits for deletion.
    // The pointer kept in m_retired lets the destructor delete a view whose deferred deletion has
    // not run.
    m_page->onLoadFinished = {};
    m_page->onProcessEnded = {};
    m_view.clear();
    m_page = nullptr;
    // Often called from the view's own signal.
    view->deleteLater();
    m_retired.append(view);
    m_retired.removeIf([](const QPointer<QWidget> &gone) { return gone.isNull(); });
}

void HtmlThumbnailer::forgetAccount()
{
    // Nothing of the signed-out account's pages goes on loading or is shown
    // to the next one.
    m_queue.clear();
    // The dropped job stores nothing and sends no thumbnailChanged. Raising the attempt number
    // turns its pending settle or retry timer into a no-op.
    if (m_current) {
        m_timeoutTimer.stop();
        m_current.reset();
        ++m_attempt;
    }
    releaseView();
    m_cache.clear();
}

void HtmlThumbnailer::store(const QString &key, const Thumbnail &thumbnail)
{
    auto *entry = new Thumbnail(thumbnail);
    // The cache owns the entry from here on, replaces an older one under the same key, and may
    // evict others to stay within its limit.
    m_cache.insert(key, entry, costOf(*entry));
}
