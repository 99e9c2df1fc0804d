#pragma once

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;
class WebPage;

// Makes PNG thumbnails of HTML texts, one page at a time, each in an
// off-screen web view of its own (from the web engine module, loaded on first
// need) that lives only until its screenshot attempt has ended. Thumbnails
// are kept per key (a message), so a card scrolled back into view shows the
// finished image at once. A sign-out ends the account's queued and loading
// thumbnails and forgets the made ones.
class HtmlThumbnailer final : public QObject
{
    Q_OBJECT
public:
    struct Thumbnail {
        bool isGenerating = true;
        QByteArray png; // set when made
        QImage image; // the decoded PNG, for painting
        QString errorText; // set when none could be made
    };

    static constexpr QSize ViewSize { 1024, 768 };
    // Pages bigger than this cannot be handed to the web view as text.
    static constexpr qsizetype MaxHtmlBytes = 2 * 1024 * 1024 - 64 * 1024;

    explicit HtmlThumbnailer(QObject *parent = nullptr);
    ~HtmlThumbnailer() override;

    // The process-wide maker, removed with the application object.
    static HtmlThumbnailer &instance();

    // The thumbnail for key: the cached one, or a new one queued for html.
    // thumbnailChanged(key) follows when it is made or has failed.
    Thumbnail request(const QString &key, const QString &html);
    std::optional<Thumbnail> thumbnail(const QString &key) const;

    bool hasWebView() const { return !m_view.isNull(); }

    // A page that has not finished loading by then fails.
    void setLoadTimeout(std::chrono::milliseconds timeout) { m_loadTimeout = timeout; }
    // Replaces the screenshot (tests make it return nothing).
    void setGrabber(std::function<QImage(QWidget *)> grabber) { m_grabber = std::move(grabber); }

Q_SIGNALS:
    void thumbnailChanged(const QString &key);
    // A new attempt began for key (not sent for cached thumbnails).
    void generationStarted(const QString &key);

private:
    struct Job {
        QString key;
        QString html;
    };

    void startNext();
    void onLoadFinished(quint64 attempt, bool ok);
    void capture(quint64 attempt, int triesLeft);
    void finish(const QByteArray &png, const QImage &image, const QString &errorText);
    void releaseView();
    void forgetAccount();
    void store(const QString &key, const Thumbnail &thumbnail);

    QCache<QString, Thumbnail> m_cache;
    QList<Job> m_queue;
    std::optional<Job> m_current;
    quint64 m_attempt = 0;
    QPointer<QWidget> m_view;
    WebPage *m_page = nullptr; // the view's page, gone with it
    QList<QPointer<QWidget>> m_retired; // released, deletion pending
    QTimer m_timeoutTimer;
    // Wait after loading before the screenshot.
    static constexpr std::chrono::milliseconds SettleDelay { 500 };
    std::chrono::milliseconds m_loadTimeout { 20000 };
    std::function<QImage(QWidget *)> m_grabber;
};
