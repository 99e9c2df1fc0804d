/*
 * Serves registered HTML pages over a small HTTP server on the loopback address. registerPage
 * starts the server when needed, writes the page into a private temporary folder and returns its
 * URL; m_pages maps served names to files, and a name missing from it gets a 404. A connection
 * passes through onNewConnection, onReadyRead, which waits for the whole request head, answer,
 * which chooses the reply, and sendPage, which streams the file; it carries one request and is
 * then closed. A lock file in the folder tells later servers whether the owning process still
 * runs.
 */
#include "preview/preview_server.h"

#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <algorithm>
#include <chrono>
#include <memory>

#include <unistd.h>

namespace {

const QString kFolderPrefix = QStringLiteral("dovrelai-preview-");
const QString kOwnerLock = QStringLiteral("owner.lock");

// Joins 128 random bits as 32 hex digits. Each word is padded to eight digits, so 0x2a becomes
// "0000002a"; unpadded, the words 1, 11 and 11, 1 would both read "111".
QString randomPageName()
{
    std::array<quint32, 4> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString hex;
    for (quint32 word : words)
        hex += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return QStringLiteral("preview_") + hex + QStringLiteral(".html");
}

// The same reply serves every refusal in answer, so a client cannot tell a wrong Host from an
// unknown name.
QByteArray notFoundHead()
{
    return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\n"
                             "Content-Length: 0\r\n"
                             "Connection: close\r\n\r\n");
}

} // namespace

HtmlPreviewServer::HtmlPreviewServer(QObject *parent)
    : QObject(parent)
{
}

HtmlPreviewServer::~HtmlPreviewServer()
{
    if (m_server)
        m_server->close();
    // The lock file lies inside the folder, so it is released before the folder is removed.
    m_folderLock.reset();
    // QTemporaryDir removes the folder and every preview in it.
    m_folder.reset();
}

namespace {
// Shared by instance and existing, so that existing can look without creating a server. The
// pointer turns null when the application object deletes the server.
QPointer<HtmlPreviewServer> &processServer()
{
    static QPointer<HtmlPreviewServer> server;
    return server;
}
} // namespace

HtmlPreviewServer &HtmlPreviewServer::instance()
{
    QPointer<HtmlPreviewServer> &server = processServer();
    if (!server)
        server = new HtmlPreviewServer(QCoreApplication::instance());
    return *server;
}

HtmlPreviewServer *HtmlPreviewServer::existing() { return processServer().data(); }

void HtmlPreviewServer::forgetPages()
{
    // Only the pages go; the folder, its lock and the listening port stay for the next
    // registerPage.
    for (const QString &path : std::as_const(m_pages))
        QFile::remove(path);
    m_pages.clear();
}

bool HtmlPreviewServer::isListening() const { return m_server && m_server->isListening(); }

QString HtmlPreviewServer::folderPath() const { return m_folder ? m_folder->path() : QString(); }

std::optional<quint16> HtmlPreviewServer::_ensurePreviewServerRunning()
{
    if (isListening())
        return m_port;
    // Made once and kept: when listen fails below, the next call reuses the folder and its lock
    // and retries only the port.
    if (!m_folder) {
        removeStaleFolders();
        auto folder = std::make_unique<QTemporaryDir>(
            Platform::folders().temporary() + QLatin1Char('/') + kFolderPrefix + QStringLiteral("XXXXXX"));
        if (!folder->isValid()) {
            m_error = QStringLiteral("Cannot create the preview folder: ") + folder->errorString();
            return std::nullopt;
        }
        QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The lock names this process: once it is gone, the next server
        // removes the folder.
        auto lock = std::make_unique<QLockFile>(folder->filePath(kOwnerLock));
        // With 0 the lock does not go stale by age, only when its process is gone. Qt's default of
        // 30 seconds would let another process take over the lock of a server that is still
        // running.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            appLogger().warning(QStringLiteral("Preview folder lock not taken: ") + folder->path());
        m_folderLock = std::move(lock);
        m_folder = std::move(folder);
    }
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        m_error = QStringLiteral("Cannot start the preview server: ") + server->errorString();
        delete server;
        return std::nullopt;
    }
    // Reached only when the old server, if there was one, no longer listens; it is replaced once
    // the new one has its port.
    delete m_server;
    m_server = server;
    m_port = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &HtmlPreviewServer::onNewConnection);
    appLogger().info(QStringLiteral("🌐 Preview server listening on 127.0.0.1:%1").arg(m_port));
    return m_port;
}

QUrl HtmlPreviewServer::registerPage(const QString &html)
{
    if (!_ensurePreviewServerRunning())
        return {};
    const QString name = randomPageName();
    const QString path = m_folder->filePath(name);
    QFile file(path);
    // NewOnly: never write into a file someone else put there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_error = QStringLiteral("Cannot write the preview file: ") + file.errorString();
        return {};
    }
    // Narrowed to the owner before the content is written.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray bytes = html.toUtf8();
    // A short write, as on a full disk, removes the file, and the name enters m_pages only after a
    // complete write. The UTF-8 bytes match the charset that answer declares.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        m_error = QStringLiteral("Cannot write the preview file: ") + file.errorString();
        file.close();
        file.remove();
        return {};
    }
    file.close();
    m_pages.insert(name, path);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + name);
    return url;
}

QString HtmlPreviewServer::pageFile(const QUrl &url) const
{
    if (!isListening() || url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1")
        || url.port() != m_port || !url.path().startsWith(QLatin1Char('/')))
        return {};
    // Drops the leading slash: "/preview_ab.html" looks up "preview_ab.html". An unknown name
    // yields an empty path, which is no file, so the result is empty.
    const QString path = m_pages.value(url.path().mid(1));
    return QFileInfo(path).isFile() ? path : QString();
}

void HtmlPreviewServer::removeStaleFolders() const
{
    const QDir temporary(Platform::folders().temporary());
    const QFileInfoList candidates = temporary.entryInfoList(
        { kFolderPrefix + QLatin1Char('*') }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &candidate : candidates) {
        // Only this user's own folders that carry an owner lock: a folder
        // still being set up has none yet.
        if (candidate.isSymLink() || candidate.ownerId() != uint(getuid()))
            continue;
        const QString lockPath = QDir(candidate.filePath()).filePath(kOwnerLock);
        if (!QFileInfo::exists(lockPath))
            continue;
        QLockFile owner(lockPath);
        owner.setStaleLockTime(0); // stale only when its process is gone
        // Succeeds only when the owning process is gone, and the lock is then held while the
        // folder is removed.
        if (!owner.tryLock(0))
            continue;
        if (QDir(candidate.filePath()).removeRecursively())
            appLogger().info(
                QStringLiteral("Removed the preview folder of an ended process: ") + candidate.filePath());
    }
}

void HtmlPreviewServer::onNewConnection()
{
    // Takes every waiting connection, as several may have queued up by the time this slot runs.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its request does not keep the socket.
        auto *deadline = new QTimer(socket);
        deadline->setObjectName(QStringLiteral("requestDeadline"));
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(m_requestDeadline);
    }
}

void HtmlPreviewServer::onReadyRead(QTcpSocket *socket)
{
    // One request per connection: whatever follows the first head is read and thrown away.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // Peeking leaves a partial head in the socket for the next readyRead. The limit of 16384 + 4 =
    // 16388 bytes leaves room for the blank line after a head of exactly 16384 bytes.
    const QByteArray buffered = socket->peek(MaxRequestHead + 4);
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffered.size() > MaxRequestHead) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray head = socket->read(end + 4);
    socket->setProperty("answered", true);
    // The request is in: from here on only a client that stops reading is cut.
    if (auto *deadline = socket->findChild<QTimer *>(QStringLiteral("requestDeadline")))
        deadline->stop();
    sendPage(socket, answer(head));
}

void HtmlPreviewServer::sendPage(QTcpSocket *socket, const Answer &answer)
{
    socket->write(answer.head);
    // A 404 or a HEAD request has no body. disconnectFromHost still sends the queued head before
    // closing.
    if (answer.path.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    auto *file = new QFile(answer.path, socket);
    if (!file->open(QIODevice::ReadOnly)) {
        // The head with its Content-Length is already queued, so the connection is cut and not
        // ended like a complete reply.
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    const QString name = QFileInfo(answer.path).fileName();
    const qint64 size = answer.size;
    // Shared, because connect copies the lambdas: with a plain counter, the feed called here, the
    // connected copy and the idle timer would each hold their own count.
    auto remaining = std::make_shared<qint64>(size);
    connect(idle, &QTimer::timeout, socket, [socket, name, size, remaining] {
        // Bytes read from the file but still queued do not count as sent: for a page of 200000
        // bytes with 68928 unread and 65536 queued, the log says 65536.
        appLogger().warning(QStringLiteral("Preview client stopped reading %1: cut after %2 of %3 bytes")
                                .arg(name)
                                .arg(size - *remaining - socket->bytesToWrite())
                                .arg(size));
        socket->abort();
        socket->deleteLater();
    });
    // Tops the socket's queue up to a chunk from the file; the whole page is
    // never held in memory, however many clients ask for it.
    const auto feed = [socket, file, idle, remaining] {
        // Restarted each time the socket reports written bytes, so a slow client may take as long
        // as it likes provided it keeps reading.
        idle->start(SendIdleLimit);
        while (*remaining > 0 && socket->bytesToWrite() < SendChunk) {
            // A page of 150000 bytes is read in pieces of at most 65536, 65536 and 18928 bytes.
            const QByteArray piece = file->read(std::min(SendChunk, *remaining));
            if (piece.isEmpty()) {
                // The file shrank under us: the client must not take a cut
                // page for a whole one.
                appLogger().warning(QStringLiteral("Preview file ended early: ") + file->fileName());
                socket->abort();
                socket->deleteLater();
                return;
            }
            *remaining -= piece.size();
            socket->write(piece);
        }
        // Waits for the queue to empty as well, so the idle limit also covers the last piece. An
        // empty page ends here once its head has been written.
        if (*remaining == 0 && socket->bytesToWrite() == 0) {
            idle->stop();
            socket->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    feed();
}

bool HtmlPreviewServer::hostAllowed(const QByteArray &host) const
{
    const QByteArray port = QByteArray::number(m_port);
    const QByteArray lower = host.trimmed().toLower();
    return lower == "127.0.0.1:" + port || lower == "localhost:" + port;
}

HtmlPreviewServer::Answer HtmlPreviewServer::answer(const QByteArray &head) const
{
    const QList<QByteArray> lines = head.split('\n');
    // Expects exactly three parts, as in "GET /preview_ab.html HTTP/1.1"; trimming removes the
    // carriage return that splitting at the line feed leaves behind.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3)
        return { notFoundHead() };
    std::optional<QByteArray> host;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host") {
            if (host) // two Host headers: ambiguous, refused
                return { notFoundHead() };
            host = line.mid(colon + 1);
        }
    }
    if (!host || !hostAllowed(*host)) {
        appLogger().warning(QStringLiteral("Preview request refused: wrong or missing Host header"));
        return { notFoundHead() };
    }

    QByteArray target = requestLine.at(1);
    // The query plays no part in the lookup: "/preview_ab.html?x=1" finds "preview_ab.html".
    const qsizetype query = target.indexOf('?');
    if (query >= 0)
        target.truncate(query);
    if (!target.startsWith('/'))
        return { notFoundHead() };
    // Only names handed out by registerPage are served; the name is never
    // joined to a folder, so ".." or a planted file has nothing to match.
    const QString name = QString::fromLatin1(target.mid(1));
    const auto it = m_pages.constFind(name);
    if (it == m_pages.constEnd())
        return { notFoundHead() };
    const QFileInfo file(it.value());
    if (!file.isFile() || !file.isReadable())
        return { notFoundHead() };
    const bool isHead = requestLine.at(0) == "HEAD";
    Answer page;
    // sendPage sends exactly this many bytes, so the body agrees with Content-Length even if the
    // file grows meanwhile. HEAD gets the same size but no path, and so no body.
    page.size = file.size();
    if (!isHead)
        page.path = it.value();
    page.head = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                  "Content-Type: text/html; charset=utf-8\r\n"
                                  "Cache-Control: no-store\r\n"
                                  "X-Content-Type-Options: nosniff\r\n"
                                  "Referrer-Policy: no-referrer\r\n"
                                  "Connection: close\r\n"
                                  "Content-Length: ")
        + QByteArray::number(page.size) + "\r\n\r\n";
    return page;
}
