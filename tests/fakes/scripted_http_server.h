#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QTcpSocket;

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path with query, as sent
    QByteArray path; // without query
    QByteArray query;
    QList<std::pair<QByteArray, QByteArray>> headers; // names as sent
    QByteArray body; // de-chunked
    QByteArray raw; // head and body bytes as received

    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The token of an "Authorization: Bearer" header, empty without one.
    QByteArray bearer() const;
};

// What the server answers to one request.
struct FakeReply {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers {};
    QByteArray body {};
    // When set, the body is sent as these pieces with Transfer-Encoding
    // chunked, each after its delay in ms (server-sent events, NDJSON); the
    // delays add up from when the head was sent.
    QList<std::pair<int, QByteArray>> chunks {};
    // When set, called with a piece's index right after it was written.
    std::function<void(qsizetype index)> chunkWritten {};
    // When set, asked with a piece's index before it is written: false holds
    // it (asked again shortly), so a test can let a stream go on only once
    // the client has shown what came so far.
    std::function<bool(qsizetype index)> mayWrite {};
    int delayMs = 0; // before the head is sent
    bool hang = false; // never answer (the connection stays open)
    bool closeAfterHead = false; // send the head, then drop the connection
    // After the last of the chunks, drop the connection instead of ending
    // the body: a stream cut off in the middle.
    bool dropAfterChunks = false;
    // After the last of the chunks, neither end the body nor drop the
    // connection: a server that stops sending in the middle of an answer.
    bool holdAfterChunks = false;
    // When set, written after the head as it is, and the connection closed:
    // the head then has only the headers given, so a test writes its own
    // framing (a Content-Length shorter than the body, broken chunk sizes).
    QByteArray wire {};
    // When set, after the chunks the body goes on: piece n is endless(n),
    // written as fast as the client takes it (not faster, so the server holds
    // little), until the client goes away or a piece is empty (the end).
    std::function<QByteArray(qint64 n)> endless {};
    // With holdAfterChunks: pieces put here later are sent as they come (an
    // empty one ends the body), so a test can answer on a stream it holds.
    std::shared_ptr<QList<QByteArray>> mailbox {};
    // When set, the head goes out one byte every dripHeadMs (a server that
    // keeps a connection alive without ever answering); the body never follows.
    int dripHeadMs = 0;

    static FakeReply json(const QByteArray &body, int status = 200);
    static FakeReply text(
        const QByteArray &body, int status = 200, const QByteArray &contentType = "text/plain");
    // A text/event-stream; each element is one event's raw text ("data: …\n\n").
    static FakeReply sse(const QList<QByteArray> &events, int gapMs = 0, int status = 200);
    static FakeReply ndjson(const QList<QByteArray> &lines, int gapMs = 0, int status = 200);
    static FakeReply never();
    FakeReply &withHeader(QByteArray name, QByteArray value)
    {
        headers.append({ std::move(name), std::move(value) });
        return *this;
    }
};

using FakeHandler = std::function<FakeReply(const RecordedRequest &)>;

// Scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port. Tests add
// routes (method + path), or queue replies that are used once each in order.
// Every request is logged. Unrouted requests get 404.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedHttpServer(QObject *parent = nullptr);
    ~ScriptedHttpServer() override;

    bool listen();
    // On another loopback address (127.0.0.2, say): url() and baseUrl() name it.
    bool listen(const QHostAddress &address);
    quint16 port() const;
    QUrl url(const QString &path = {}) const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // "*" as method matches any method; a path ending in "*" matches a prefix.
    void route(const QByteArray &method, const QByteArray &path, FakeHandler handler);
    void route(const QByteArray &method, const QByteArray &path, const FakeReply &reply);
    // Queued replies take precedence over routes, first in first out.
    void enqueue(const FakeReply &reply);
    void clearRoutes();

    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }
    // Closes every open connection (stops hanging replies).
    void dropConnections();

Q_SIGNALS:
    // The first bytes of a request came (on a connection with nothing of a
    // request waiting): firstBytes is what the read gave, its head's start.
    void requestStarted(const QByteArray &firstBytes);
    void requestReceived(const RecordedRequest &request);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, const RecordedRequest &request);
    void sendReply(QTcpSocket *socket, const FakeReply &reply);
    void writeEndless(QTcpSocket *socket, std::function<QByteArray(qint64)> next);
    void deliverMail(QTcpSocket *socket, std::shared_ptr<QList<QByteArray>> mailbox);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    struct Route {
        QByteArray method;
        QByteArray path;
        FakeHandler handler;
    };
    QList<Route> m_routes;
    QList<FakeReply> m_queue;
    QList<RecordedRequest> m_requests;
};
