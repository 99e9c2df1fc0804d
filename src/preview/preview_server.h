#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

// Serves HTML previews to the system's browser from 127.0.0.1 on a port the
// system picks. Only pages this process registered are served, under random
// names, from a private folder that is removed with the server. Requests whose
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

    // Binds on first use; a failed bind is tried again on the next call.
    // The port, or nothing (errorString() says why).
    std::optional<quint16> _ensurePreviewServerRunning();
    bool isListening() const;
    quint16 port() const { return m_port; }

    // Writes the page into the private folder under a new random name and
    // returns its address, or an empty URL when it could not be written or
    // the server could not start (errorString() says why).
    QUrl registerPage(const QString &html);

    QString folderPath() const;
    QString errorString() const { return m_error; }

    // Bytes of a request head above which the request is dropped.
    static constexpr qsizetype MaxRequestHead = 16 * 1024;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    QByteArray answer(const QByteArray &head) const;
    bool hostAllowed(const QByteArray &host) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QHash<QString, QString> m_pages; // served name -> file path
    QString m_error;
};
