#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QLockFile;
class QTcpServer;
class QTcpSocket;

// Serves HTML previews to the system's browser from 127.0.0.1 on a port the
// system picks. Only pages this process registered are served, under random
// names, from a private folder that is removed with the server (and, when the
// process was killed, by the next server to start). Pages are sent from disk
// a piece at a time as the client reads them. Requests whose
// Host is not this server's own address are refused, so pages of other
// origins cannot reach the previews through a name of their own (rebinding).
class HtmlPreviewServer final : public QObject
{
    Q_OBJECT
public:
    explicit HtmlPreviewServer(QObject *parent = nullptr);
    ~HtmlPreviewServer() override;

    // The process-wide server, made on first use and removed with the
    // application object.
    static HtmlPreviewServer &instance();
    // The process-wide server if one was made, else null.
    static HtmlPreviewServer *existing();

    // Binds on first use; a failed bind is tried again on the next call.
    // The port, or nothing (errorString() says why).
    std::optional<quint16> _ensurePreviewServerRunning();
    bool isListening() const;
    quint16 port() const { return m_port; }

    // Writes the page into the private folder under a new random name and
    // returns its address, or an empty URL when it could not be written or
    // the server could not start (errorString() says why).
    QUrl registerPage(const QString &html);
    // Removes every registered page (sign-out): their addresses answer 404.
    void forgetPages();
    // The file of the registered page at url (an address registerPage gave),
    // for a reader in this process; empty for any other address.
    QString pageFile(const QUrl &url) const;

    QString folderPath() const;
    QString errorString() const { return m_error; }

    // Bytes of a request head above which the request is dropped.
    static constexpr qsizetype MaxRequestHead = 16 * 1024;
    // Bytes of a page read from disk and queued for a client at a time.
    static constexpr qint64 SendChunk = 64 * 1024;

    // How long a client may take to send its request (tests shorten it).
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }

private:
    struct Answer {
        QByteArray head {};
        QString path {}; // the page to send after the head; empty for none
        qint64 size = 0;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    Answer answer(const QByteArray &head) const;
    bool hostAllowed(const QByteArray &host) const;
    void sendPage(QTcpSocket *socket, const Answer &answer);
    // Removes the folders of servers whose process is gone.
    void removeStaleFolders() const;

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QLockFile> m_folderLock; // held while the folder is in use
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QHash<QString, QString> m_pages; // served name -> file path
    QString m_error;
    std::chrono::milliseconds m_requestDeadline { 10000 };
    // How long a client that is being answered may take no bytes before it
    // is dropped.
    static constexpr std::chrono::milliseconds SendIdleLimit { 60000 };
};
