#pragma once

#include "core/public_address.h"
#include "richtext/markdown_document.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>

class QThread;
class QTimer;
class ImageDecodeWorker;

// Pictures named in model answers, fetched over http or https only: never
// from local files or other schemes written by the model, and only from
// public addresses (the resolved address is checked and is the one connected
// to, redirects included). The download is
// capped in bytes; the picture's size is read from its header before it is
// decoded, and a picture too large is refused rather than decoded. Decoding
// runs on a thread of its own, never on the GUI thread. Pictures are kept by
// address; a refused or failed address is remembered and not asked again.
// A sign-out forgets them all, and what was still loading is dropped.
class ImageLoader : public QObject, public MarkdownImageSource
{
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = 8 * 1024 * 1024;
        // Refused when either side or the area is larger (as the header says).
        int maxSide = 8192;
        qint64 maxPixels = 24 * 1000 * 1000;
        // Accepted pictures larger than this are decoded scaled down to it.
        int maxDecodedSide = 2048;
        std::chrono::milliseconds timeout { 20000 };
        int maxParallel = 4;
        qint64 cacheBytes = 64 * 1024 * 1024;
        // Asked before every hop (redirects too): a refusal refuses the
        // address, and a pinned address is where the hop connects. Pictures
        // nobody chose come only from the public internet; a test against a
        // loopback server puts its own check here, or none.
        std::function<QCoro::Task<HopVerdict>(QUrl)> addressCheck = &PublicAddress::check;
    };

    struct Decoded {
        QImage image;
        QString error; // empty when image is usable
    };

    explicit ImageLoader(QObject *parent = nullptr);
    explicit ImageLoader(Limits limits, QObject *parent = nullptr);
    ~ImageLoader() override;

    // nullopt while loading (the load is started on first ask) and for good
    // once failed() is true.
    std::optional<QImage> image(const QUrl &url) override;
    bool failed(const QUrl &url) const override;
    // Why an address is not shown; empty while loading or when loaded.
    QString failureReason(const QUrl &url) const;

    // Only http and https addresses with a host are fetched.
    static bool isFetchable(const QUrl &url);
    // Reads the picture's header first and refuses one over the limits; runs
    // on the decoding thread, exposed for tests.
    static Decoded decode(const QByteArray &bytes, const Limits &limits);

    const Limits &limits() const { return m_limits; }
    int requestCount() const { return m_requestCount; }

Q_SIGNALS:
    // Pictures asked for earlier are ready or failed for good; batched.
    void imagesReady(const QList<QUrl> &urls);
    // To the worker, with the account generation the picture was asked under.
    void decodeRequested(const QUrl &url, const QByteArray &bytes, quint64 generation);

private:
    static QString keyOf(const QUrl &url);
    void startNext();
    void fetch(const QUrl &url);
    void onDownloaded(const QUrl &url, const QByteArray &bytes, const QString &error, quint64 generation);
    void onDecoded(const QUrl &url, const QImage &image, const QString &error, quint64 generation);
    void finish(const QUrl &url);
    void forgetPicturesOfEndedAccount();

    Limits m_limits;
    QThread *m_thread = nullptr;
    ImageDecodeWorker *m_worker = nullptr;
    QTimer *m_readyTimer = nullptr;
    QCache<QString, QImage> m_images; // by address, cost in KiB
    QHash<QString, QString> m_failed; // address -> reason
    QSet<QString> m_inFlight; // queued, downloading or decoding
    std::deque<QUrl> m_queue;
    int m_active = 0; // downloads running
    QList<QUrl> m_ready; // not yet announced
    int m_requestCount = 0;
};
