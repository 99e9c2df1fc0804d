/*
 * Plays an HTTP/1.1 server on the event loop, with replies scripted down to their timing and
 * broken framing. Bytes from each socket gather in m_buffers until takeRequest can cut a whole
 * request off the front; dispatch logs it and picks a queued reply or the newest matching route,
 * and sendReply writes the result. An entry in m_buffers marks a connection as live, so
 * onReadyRead looks it up again after anything that may run a test's code. Delayed and streamed
 * replies go on from timers after sendReply has returned.
 */
#include "fakes/scripted_http_server.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// A status outside the list still gets a word: 418 goes out as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Parses one complete request from the front of buffer; returns false when
// more bytes are needed. On success the request's bytes are removed.
bool takeRequest(QByteArray &buffer, RecordedRequest &out)
{
    // Nothing is removed from buffer until the whole request is there, so each false below leaves
    // the bytes in place and the next read parses from the front again.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QByteArray head = buffer.left(headEnd);
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    RecordedRequest r;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2)
        return false;
    r.method = requestLine.at(0);
    r.target = requestLine.at(1);
    const qsizetype q = r.target.indexOf('?');
    r.path = q < 0 ? r.target : r.target.left(q);
    r.query = q < 0 ? QByteArray() : r.target.mid(q + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        r.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    qsizetype pos = headEnd + 4;
    if (r.header("transfer-encoding").toLower().contains("chunked")) {
        QByteArray body;
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and may carry an extension after a semicolon: "1a;x=1" means
            // 26 bytes.
            const qsizetype size
                = buffer.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            pos = lineEnd + 2;
            if (size == 0) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return false;
                pos = trailerEnd + 2;
                break;
            }
            // The two extra bytes are the line end behind the chunk's data; without them the next
            // size line would be looked for in the wrong place.
            if (buffer.size() < pos + size + 2)
                return false;
            body.append(buffer.mid(pos, size));
            pos += size + 2;
        }
        r.body = body;
    } else {
        // Without a Content-Length the empty value converts to 0, so a plain GET is complete at
        // the end of its head.
        const qsizetype length = r.header("content-length").toLongLong();
        if (buffer.size() < pos + length)
            return false;
        r.body = buffer.mid(pos, length);
        pos += length;
    }
    // Bytes past pos belong to the next request on this connection and stay in the buffer.
    r.raw = buffer.left(pos);
    buffer.remove(0, pos);
    out = r;
    return true;
}

} // namespace

// Gives the first match when a name is repeated. A missing header and one sent empty both give an
// empty value; hasHeader tells them apart.
QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::bearer() const
{
    const QByteArray value = header("Authorization");
    return value.startsWith("Bearer ") ? value.mid(7) : QByteArray();
}

FakeReply FakeReply::json(const QByteArray &body, int status)
{
    return text(body, status, "application/json");
}

FakeReply FakeReply::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    FakeReply r;
    r.status = status;
    r.body = body;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", contentType));
    return r;
}

// With gapMs 5, three events fall due 5, 10 and 15 ms after the head. An empty list leaves chunks
// empty, and sendReply then sends Content-Length: 0 instead of a chunked body.
FakeReply FakeReply::sse(const QList<QByteArray> &events, int gapMs, int status)
{
    FakeReply r;
    r.status = status;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/event-stream"));
    r.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-cache"));
    for (const QByteArray &e : events)
        r.chunks.append({ gapMs, e });
    return r;
}

FakeReply FakeReply::ndjson(const QList<QByteArray> &lines, int gapMs, int status)
{
    FakeReply r;
    r.status = status;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/x-ndjson"));
    for (const QByteArray &l : lines)
        r.chunks.append({ gapMs, l.endsWith('\n') ? l : l + '\n' });
    return r;
}

// dispatch still logs the request, then writes nothing.
FakeReply FakeReply::never()
{
    FakeReply r;
    r.hang = true;
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

// Has to happen before the members go: m_buffers is destroyed before m_server, whose sockets could
// otherwise still report to a handler that uses the map.
ScriptedHttpServer::~ScriptedHttpServer() { dropConnections(); }

bool ScriptedHttpServer::listen() { return listen(QHostAddress(QHostAddress::LocalHost)); }

// Port 0 lets the system choose a free port, so port() and baseUrl() are of use only once this has
// returned true.
bool ScriptedHttpServer::listen(const QHostAddress &address) { return m_server.listen(address, 0); }

quint16 ScriptedHttpServer::port() const { return m_server.serverPort(); }

QString ScriptedHttpServer::baseUrl() const
{
    const QHostAddress address = m_server.serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

QUrl ScriptedHttpServer::url(const QString &path) const { return QUrl(baseUrl() + path); }

void ScriptedHttpServer::route(const QByteArray &method, const QByteArray &path, FakeHandler handler)
{
    // Later routes win, so a test can override a default.
    m_routes.prepend({ method, path, std::move(handler) });
}

void ScriptedHttpServer::route(const QByteArray &method, const QByteArray &path, const FakeReply &reply)
{
    // Each request gets its own copy of the reply, but a mailbox in it is a shared pointer and so
    // common to all the copies.
    route(method, path, [reply](const RecordedRequest &) { return reply; });
}

void ScriptedHttpServer::enqueue(const FakeReply &reply) { m_queue.append(reply); }

// Unused queued replies go too; the request log stays.
void ScriptedHttpServer::clearRoutes()
{
    m_routes.clear();
    m_queue.clear();
}

QList<RecordedRequest> ScriptedHttpServer::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void ScriptedHttpServer::dropConnections()
{
    // The map is emptied and the signals are cut before abort(), which would otherwise run the
    // disconnected handler in the middle of this loop. deleteLater keeps the sockets valid for
    // callers further up the stack, such as onReadyRead when a slot of its signals calls this.
    const auto sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket *s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    const QByteArray read = socket->readAll();
    const bool starts = it->isEmpty() && !read.isEmpty();
    it->append(read);
    if (starts) {
        Q_EMIT requestStarted(read.left(256));
        // A slot may have called dropConnections, which removes the entry and leaves the old
        // iterator dangling.
        it = m_buffers.find(socket);
        if (it == m_buffers.end())
            return;
    }
    RecordedRequest request;
    // One read can complete several requests, and dispatch runs slots and handlers that may drop
    // the connection, hence the new lookup after each.
    while (takeRequest(*it, request)) {
        dispatch(socket, request);
        it = m_buffers.find(socket);
        if (it == m_buffers.end())
            return;
    }
}

void ScriptedHttpServer::dispatch(QTcpSocket *socket, const RecordedRequest &request)
{
    // Logged before the signal, so a slot finds the request in requests(). The reply is chosen
    // after it, so a slot can still queue the answer to this very request.
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    FakeReply reply;
    if (!m_queue.isEmpty()) {
        reply = m_queue.takeFirst();
    } else {
        bool found = false;
        for (const Route &route : std::as_const(m_routes)) {
            const bool methodOk = route.method == "*" || route.method == request.method;
            const bool pathOk = route.path.endsWith('*') ? request.path.startsWith(route.path.chopped(1))
                                                         : route.path == request.path;
            if (methodOk && pathOk) {
                reply = route.handler(request);
                found = true;
                break;
            }
        }
        if (!found)
            reply = FakeReply::json(R"({"error":"not found"})", 404);
    }
    if (reply.hang)
        return;
    if (reply.delayMs > 0) {
        // The client may leave during the delay; the guard is null once the socket is deleted, and
        // nothing is sent.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
            if (guard)
                sendReply(guard, reply);
        });
        return;
    }
    sendReply(socket, reply);
}

void ScriptedHttpServer::writeEndless(QTcpSocket *socket, std::function<QByteArray(qint64)> next)
{
    constexpr qint64 Ahead = 256 * 1024;
    auto count = std::make_shared<qint64>(0);
    QPointer<QTcpSocket> guard(socket);
    // Runs once directly, then whenever the socket has passed bytes on, and refills its queue to
    // about 256 KiB. The count is shared because connect() keeps its own copy of the closure, and
    // both copies must continue one numbering.
    const auto fill = [guard, next = std::move(next), count] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        while (guard->bytesToWrite() < Ahead && *count >= 0) {
            const QByteArray data = next((*count)++);
            // An empty piece ends the body; the count then becomes -1, which stops later
            // bytesWritten signals from asking for more.
            if (data.isEmpty()) {
                guard->write("0\r\n\r\n");
                *count = -1;
                return;
            }
            guard->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, this, fill);
    fill();
}

void ScriptedHttpServer::deliverMail(QTcpSocket *socket, std::shared_ptr<QList<QByteArray>> mailbox)
{
    // The timer is the socket's child and ends with it, so the closure can hold a plain pointer.
    // Every 10 ms it sends all that waits in the mailbox, in order; what lies behind an empty
    // piece stays unsent.
    auto timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, timer, mailbox] {
        while (!mailbox->isEmpty()) {
            const QByteArray piece = mailbox->takeFirst();
            if (piece.isEmpty()) {
                socket->write("0\r\n\r\n");
                timer->stop();
                return;
            }
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        }
    });
    timer->start(10);
}

// The special cases are tested in a fixed order and the first one that applies decides: wire,
// dripHeadMs, closeAfterHead, a plain body, then the chunks.
void ScriptedHttpServer::sendReply(QTcpSocket *socket, const FakeReply &reply)
{
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasType = false;
    for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        hasType = hasType || name.compare("content-type", Qt::CaseInsensitive) == 0;
    }
    const bool chunked = !reply.chunks.isEmpty() || bool(reply.endless);
    // Tested before a framing header is added, since wire brings its own. disconnectFromHost lets
    // the queued bytes go out before it closes.
    if (!reply.wire.isEmpty()) {
        socket->write(head + "\r\n" + reply.wire);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "\r\n";
    if (reply.dripHeadMs > 0) {
        auto timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, head, sent] {
            if (*sent >= head.size()) {
                timer->stop();
                return;
            }
            socket->write(head.mid((*sent)++, 1));
        });
        timer->start(reply.dripHeadMs);
        return;
    }
    socket->write(head);
    if (reply.closeAfterHead) {
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (!chunked) {
        socket->write(reply.body);
        return;
    }
    // Send the pieces one after another, each when its delays added up have
    // passed since the head went out: paced against the start, so a late
    // timer under load does not push every later piece back.
    QPointer<QTcpSocket> guard(socket);
    // This and the values below are copies because the steps run from timers, when the caller's
    // reply may be gone.
    auto pieces = std::make_shared<QList<std::pair<int, QByteArray>>>(reply.chunks);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto due = std::make_shared<qint64>(0); // ms after the start
    auto sent = std::make_shared<qsizetype>(0);
    // The step knows itself only weakly; the pending timer's closure is what
    // keeps it alive, so a client that gives up early leaves nothing behind.
    auto first = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> self = first;
    const auto endless = reply.endless;
    const bool dropAfterChunks = reply.dropAfterChunks;
    const bool holdAfterChunks = reply.holdAfterChunks;
    const auto mailbox = reply.mailbox;
    const auto chunkWritten = reply.chunkWritten;
    const auto mayWrite = reply.mayWrite;
    *first = [this, guard, pieces, self, endless, dropAfterChunks, holdAfterChunks, mailbox, started, due,
                 sent, chunkWritten, mayWrite] {
        const std::shared_ptr<std::function<void()>> step = self.lock();
        if (!guard || !step)
            return;
        // The ending is chosen here: endless wins over a drop, and a drop over a hold. A held
        // stream gets no closing chunk and goes on only if there is a mailbox.
        if (pieces->isEmpty()) {
            if (endless)
                writeEndless(guard, endless);
            else if (dropAfterChunks)
                guard->disconnectFromHost();
            else if (!holdAfterChunks)
                guard->write("0\r\n\r\n");
            else if (mailbox)
                deliverMail(guard, mailbox);
            return;
        }
        // Delays of 5, 5 and 5 make the pieces due at 5, 10 and 15 ms. If the second goes out at
        // 13, the third waits 2 ms, not 5; once a piece is overdue the wait is 0.
        const auto [delay, data] = pieces->takeFirst();
        *due += delay;
        // The closure knows itself only weakly, as a strong reference would be a cycle that is
        // never freed. It holds step strongly, and the pending timer holds the closure, so the
        // chain lives from piece to piece.
        auto send = std::make_shared<std::function<void()>>();
        *send = [this, guard, data, step, sent, chunkWritten, mayWrite, again = std::weak_ptr(send)] {
            if (!guard)
                return;
            // A held piece is asked about again every 5 ms. The clock runs on meanwhile, so pieces
            // that fell due during the hold follow without their gaps.
            if (mayWrite && !mayWrite(*sent)) {
                if (const auto retry = again.lock())
                    QTimer::singleShot(5, this, [retry] { (*retry)(); });
                return;
            }
            // A chunk of size 0 would end the body, so an empty piece writes nothing; it still
            // takes an index and is reported to chunkWritten.
            if (!data.isEmpty())
                guard->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            guard->flush();
            const qsizetype index = (*sent)++;
            if (chunkWritten)
                chunkWritten(index);
            (*step)();
        };
        // Always through the event loop: long streams must not recurse.
        QTimer::singleShot(int(std::max<qint64>(0, *due - started->elapsed())), Qt::PreciseTimer, this,
            [send] { (*send)(); });
    };
    (*first)();
    Q_UNUSED(hasType);
}
