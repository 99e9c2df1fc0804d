/*
 * Loads pictures in stages: an address waits in a queue, is downloaded, is decoded on a second
 * thread and ends in the cache or in the table of failures. The first call of image() for an
 * address starts this, and later calls read the outcome once imagesReady has announced it. The
 * tables and counters have no lock and belong to the loader's own thread; the worker gets its data
 * through queued signals. The account generation travels with each load, so that a result from
 * before a sign-out can be told apart and dropped.
 */
#include "richtext/image_loader.h"
#include "core/operations.h"

#include "core/account_generation.h"
#include "core/task_start.h"

#include "core/http_client.h"
#include "core/logger.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QThread>
#include <QTimer>

// Decodes downloaded pictures on its own thread.
class ImageDecodeWorker : public QObject
{
    Q_OBJECT
public:
    explicit ImageDecodeWorker(ImageLoader::Limits limits)
        : m_limits(limits)
    {
    }

    // Runs on the decoding thread, as the connection to it is queued. The address and the
    // generation go back unchanged, since the loader needs them to file the result.
    void decode(const QUrl &url, const QByteArray &bytes, quint64 generation)
    {
        const ImageLoader::Decoded result = ImageLoader::decode(bytes, m_limits);
        Q_EMIT decoded(url, result.image, result.error, generation);
    }

Q_SIGNALS:
    void decoded(const QUrl &url, const QImage &image, const QString &error, quint64 generation);

private:
    // A copy of its own, so that decoding reads no member of the loader.
    ImageLoader::Limits m_limits;
};

ImageLoader::ImageLoader(QObject *parent)
    : ImageLoader(Limits {}, parent)
{
}

// The cache counts in KiB, which keeps its int cost small: the default 64 MiB become 65536. The
// minimum of 1 covers limits below one KiB.
ImageLoader::ImageLoader(Limits limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_images(int(std::max<qint64>(1, limits.cacheBytes / 1024)))
{
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("ImageDecode"));
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // The finished signal disposes of it instead.
    m_worker = new ImageDecodeWorker(limits);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &ImageLoader::decodeRequested, m_worker, &ImageDecodeWorker::decode, Qt::QueuedConnection);
    connect(m_worker, &ImageDecodeWorker::decoded, this, &ImageLoader::onDecoded, Qt::QueuedConnection);
    m_thread->start(QThread::LowPriority);

    // Pictures arriving together cost one relayout.
    m_readyTimer = new QTimer(this);
    m_readyTimer->setSingleShot(true);
    m_readyTimer->setInterval(30);
    connect(m_readyTimer, &QTimer::timeout, this, [this] {
        // The list is emptied before the signal goes out, so addresses that finish during the
        // slots go into a new batch.
        const QList<QUrl> ready = std::exchange(m_ready, {});
        if (!ready.isEmpty())
            Q_EMIT imagesReady(ready);
    });
    connect(&AccountGeneration::instance(), &AccountGeneration::ending, this,
        &ImageLoader::forgetPicturesOfEndedAccount);
}

void ImageLoader::forgetPicturesOfEndedAccount()
{
    // The pictures came with the account's answers. Loads still under way
    // are no longer counted: what they bring is dropped.
    m_images.clear();
    m_failed.clear();
    m_inFlight.clear();
    m_queue.clear();
    m_ready.clear();
    m_active = 0;
}

ImageLoader::~ImageLoader()
{
    // Ends the event loop and waits for a decode in progress; a QThread must not be destroyed
    // while it runs.
    m_thread->quit();
    m_thread->wait();
}

QString ImageLoader::keyOf(const QUrl &url) { return url.toString(QUrl::FullyEncoded); }

bool ImageLoader::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// Callers may ask again at each repaint: an address that failed or is under way starts no second
// load. A picture that the cache has evicted is in neither table, so asking for it loads it again.
std::optional<QImage> ImageLoader::image(const QUrl &url)
{
    const QString key = keyOf(url);
    if (const QImage *cached = m_images.object(key))
        return *cached;
    if (m_failed.contains(key) || m_inFlight.contains(key))
        return std::nullopt;
    if (!isFetchable(url)) {
        // This failure is known at once and is not announced through imagesReady.
        m_failed.insert(key, QStringLiteral("only http and https pictures are loaded"));
        return std::nullopt;
    }
    m_inFlight.insert(key);
    m_queue.push_back(url);
    startNext();
    return std::nullopt;
}

bool ImageLoader::failed(const QUrl &url) const
{
    // An address that cannot be fetched counts as failed even if image() was never asked for it.
    return m_failed.contains(keyOf(url)) || (!isFetchable(url));
}

QString ImageLoader::failureReason(const QUrl &url) const
{
    if (!isFetchable(url))
        return QStringLiteral("only http and https pictures are loaded");
    return m_failed.value(keyOf(url));
}

void ImageLoader::startNext()
{
    // With the default of 4 and six addresses queued, four start and two wait until onDownloaded
    // frees a place. A limit of 0 or less counts as 1, or the queue would never move.
    while (m_active < std::max(1, m_limits.maxParallel) && !m_queue.empty()) {
        const QUrl url = m_queue.front();
        m_queue.pop_front();
        ++m_active;
        fetch(url);
    }
}

void ImageLoader::fetch(const QUrl &url)
{
    ++m_requestCount;
    HttpRequest request;
    request.operation = Operation::Picture;
    request.url = url;
    request.timeout = m_limits.timeout;
    request.maxBodyBytes = m_limits.maxBytes;
    request.header("Accept", "image/*");
    request.hopCheck = m_limits.addressCheck;
    // Read now, because the request is moved away below.
    const quint64 generation = request.generation;
    QPointer<ImageLoader> self(this);
    startTask(Http::send(std::move(request)).then([self, url, generation](const HttpResponse &response) {
        // The loader may be gone by now. An answer from an ended account must also stop here: the
        // sign-out set m_active to 0, and onDownloaded would take it below that.
        if (!self || !AccountGeneration::isCurrent(generation))
            return;
        QString error;
        if (response.tooLarge)
            error = QStringLiteral("larger than %1 bytes").arg(self->m_limits.maxBytes);
        else if (!response.answered())
            error = response.transportError.isEmpty() ? QStringLiteral("no answer") : response.transportError;
        else if (!response.isSuccess())
            error = QStringLiteral("HTTP %1").arg(response.status);
        self->onDownloaded(url, response.body, error, generation);
    }),
        "Load picture");
}

void ImageLoader::onDownloaded(
    const QUrl &url, const QByteArray &bytes, const QString &error, quint64 generation)
{
    // The place is freed before decoding, so the next download need not wait for it. The address
    // stays in m_inFlight until finish().
    --m_active;
    startNext();
    if (!error.isEmpty()) {
        m_failed.insert(keyOf(url), error);
        appLogger().info(QStringLiteral("Picture not loaded: %1 (%2)").arg(Http::redactUrl(url), error));
        finish(url);
        return;
    }
    Q_EMIT decodeRequested(url, bytes, generation);
}

void ImageLoader::onDecoded(const QUrl &url, const QImage &image, const QString &error, quint64 generation)
{
    // Checked again, as the account may have ended during the decode; the old picture would
    // otherwise enter the emptied cache.
    if (!AccountGeneration::isCurrent(generation))
        return;
    const QString key = keyOf(url);
    if (!error.isEmpty() || image.isNull()) {
        m_failed.insert(key, error.isEmpty() ? QStringLiteral("not a picture") : error);
        appLogger().info(
            QStringLiteral("Picture not shown: %1 (%2)").arg(Http::redactUrl(url), m_failed.value(key)));
    } else {
        // The cache owns the new QImage. At four bytes a pixel, 2048 x 2048 costs 16384 KiB, a
        // quarter of the default cache.
        m_images.insert(key, new QImage(image), int(std::max<qint64>(1, image.sizeInBytes() / 1024)));
    }
    finish(url);
}

// Called after the outcome is stored, so whoever hears imagesReady finds it. Each call restarts
// the timer, and the batch goes out 30 ms after the last arrival.
void ImageLoader::finish(const QUrl &url)
{
    m_inFlight.remove(keyOf(url));
    m_ready.append(url);
    m_readyTimer->start();
}

ImageLoader::Decoded ImageLoader::decode(const QByteArray &bytes, const Limits &limits)
{
    Decoded result;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Turns the picture as its metadata says when it is read. The size below is the one before
    // turning, which does no harm as the limits treat both sides alike.
    reader.setAutoTransform(true);
    // The header tells the size: decide before any pixel is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        result.error
            = reader.canRead() ? QStringLiteral("picture without a size") : QStringLiteral("not a picture");
        return result;
    }
    // The area is a limit of its own: 8000 x 4000 passes both sides but has 32 million pixels,
    // over the default 24 million. The product is computed in 64 bits so that it cannot overflow
    // an int.
    if (size.width() > limits.maxSide || size.height() > limits.maxSide
        || qint64(size.width()) * size.height() > limits.maxPixels) {
        result.error = QStringLiteral("picture too large (%1 x %2)").arg(size.width()).arg(size.height());
        return result;
    }
    // Scales during the read and keeps the proportions: 4096 x 1024 becomes 2048 x 512.
    if (std::max(size.width(), size.height()) > limits.maxDecodedSide)
        reader.setScaledSize(size.scaled(limits.maxDecodedSide, limits.maxDecodedSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    // Whatever the header claimed, never keep more than the cap.
    if (std::max(image.width(), image.height()) > limits.maxDecodedSide)
        image = image.scaled(
            limits.maxDecodedSide, limits.maxDecodedSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    result.image = std::move(image);
    return result;
}

#include "image_loader.moc"
