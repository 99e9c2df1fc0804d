#include "core/http_client.h"

#include "core/content_decoder.h"
#include "core/logger.h"
#include "core/secret_mask.h"

#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUrlQuery>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace {

constexpr qint64 ReadAhead = 256 * 1024;

struct TestScale {
    qint64 cap = 1;
    qint64 time = 1;
    std::function<bool(const HttpRequest &)> timeScaled {};
};

TestScale &testScale()
{
    static TestScale scale;
    return scale;
}

std::function<void(const HttpRequest &)> &operationObserver()
{
    static std::function<void(const HttpRequest &)> observer;
    return observer;
}

QNetworkAccessManager *sharedClient()
{
    // One client for the helper's requests, made through the override.
    static QPointer<QNetworkAccessManager> client;
    if (!client)
        client = MyHttpOverrides::createHttpClient();
    return client;
}

// Qt objects of an exchange go through the event loop: a reply or timer may
// be the sender whose signal ended the exchange.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

// The first verdict given is the one: the check's, or the deadline's none.
void giveVerdict(QPromise<std::optional<HopVerdict>> &promise, std::optional<HopVerdict> verdict)
{
    if (promise.future().isFinished())
        return;
    promise.addResult(std::move(verdict));
    promise.finish();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString originOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

struct Exchange {
    HttpRequest request; // the hop under way
    QStringList secrets;
    SecretMask mask;
    std::optional<SecretMask::Stream> maskStream;
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    std::unique_ptr<QTimer, DeleteLater> deadline;
    qint64 maxBodyBytes = 0; // zero: no cap
    bool timedOut = false;
    bool tooLarge = false;
    bool refused = false;
    QString failure; // why it was refused
    std::optional<HttpRequest> redirect; // the hop to go on with
    QList<QUrl> visited;
    // Of the hop under way: its head was looked at; it is the answer; the
    // body bytes read as they came on the wire; how often the toolkit sent it.
    bool headSeen = false;
    bool isAnswer = false;
    qint64 wireBytes = 0;
    int sends = 0;
    // The toolkit sent the hop again after part of its answer was read.
    bool sentTwice = false;
    std::unique_ptr<ContentDecoder> decoder;
    // What goes to the caller.
    std::function<void(const QByteArray &)> onData;
    std::function<void(const HttpResponse &head)> onHead;
    bool headHandedOn = false;
    QByteArray body;
    // Whether the answer is complete before the server ends it.
    std::function<bool()> complete;
    bool stopped = false;
    // The verdict of the hop's check while it is awaited: the deadline or a
    // sign-out ends the wait with none.
    std::shared_ptr<QPromise<std::optional<HopVerdict>>> checking;
    // The account it was made under signed out; the watch that says so.
    bool abandoned = false;
    QMetaObject::Connection abandonWatch;

    Exchange(const HttpRequest &r)
        : request(r)
        , secrets(Http::secretsOf(r))
        , mask(r.maskBody ? maskedInBody(r, secrets) : QStringList())
    {
        maskStream.emplace(mask);
    }
    ~Exchange() { QObject::disconnect(abandonWatch); }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    static QStringList maskedInBody(const HttpRequest &r, QStringList all)
    {
        if (r.bodySecretsComeBack) {
            for (const QString &secret : r.bodySecrets)
                all.removeAll(secret);
        }
        return all;
    }
};

// Status and headers of a reply as far as they have arrived.
HttpResponse headOf(QNetworkReply *reply)
{
    HttpResponse head;
    head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        head.headers.append({ pair.first, pair.second });
    return head;
}

void refuse(Exchange &ex, QString why)
{
    ex.refused = true;
    ex.failure = std::move(why);
    if (ex.reply)
        ex.reply->abort();
}

// Whatever the exchange would still bring belongs to an account that is gone.
void abandon(Exchange &ex)
{
    ex.abandoned = true;
    refuse(ex, QStringLiteral("Request abandoned: the account it was made for signed out"));
    if (ex.checking)
        giveVerdict(*ex.checking, std::nullopt);
}

// The next hop of a redirect, or a refusal that says why it goes no further.
void redirectFrom(Exchange &ex, int status, const QByteArray &location)
{
    const HttpRequest &from = ex.request;
    const QUrl target = from.url.resolved(QUrl::fromEncoded(location));
    // Another origin only for a request that carries nothing of its own (no
    // credential, no body, no header beyond the safe ones: a header the helper
    // does not know may hold a token), never to a less safe scheme, never to
    // anything but a web address (file:, ftp:, data:).
    const bool downgrade = from.url.scheme().toLower() == QLatin1String("https")
        && target.scheme().toLower() != QLatin1String("https");
    const bool carriesNothing = ex.secrets.isEmpty() && from.body.isEmpty()
        && std::all_of(from.headers.begin(), from.headers.end(),
            [](const std::pair<QByteArray, QByteArray> &h) { return Http::isSafeHeader(h.first); });
    if (!isWebAddress(target) || downgrade || (!carriesNothing && !sameOrigin(from.url, target))) {
        refuse(ex, QStringLiteral("Redirect to another server refused: ") + originOf(target));
        return;
    }
    if (ex.visited.contains(target)) {
        refuse(
            ex, QStringLiteral("Too many redirects: %1 leads back to itself").arg(Http::redactUrl(target)));
        return;
    }
    if (ex.visited.size() > Http::MaxRedirects) {
        refuse(ex, QStringLiteral("Too many redirects: more than %1").arg(Http::MaxRedirects));
        return;
    }
    HttpRequest next = from;
    next.url = target;
    const QByteArray method = from.method.toUpper();
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        next.method = "GET";
        next.body.clear();
        next.headers.removeIf([](const std::pair<QByteArray, QByteArray> &h) {
            return h.first.compare("content-type", Qt::CaseInsensitive) == 0
                || h.first.compare("content-encoding", Qt::CaseInsensitive) == 0;
        });
    }
    ex.redirect = std::move(next);
}

// The head of the hop under way: a redirect ends the hop, anything else is
// the answer whose body follows.
void lookAtHead(Exchange &ex)
{
    QNetworkReply *reply = ex.reply.get();
    if (ex.headSeen || !reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    ex.headSeen = true;
    const QByteArray location = reply->rawHeader("Location");
    if (isRedirect(status.toInt()) && !location.isEmpty()) {
        redirectFrom(ex, status.toInt(), location);
        if (ex.redirect)
            reply->abort();
        return;
    }
    ex.isAnswer = true;
    ex.decoder = std::make_unique<ContentDecoder>(reply->rawHeader("Content-Encoding"));
    if (!ex.decoder->error().isEmpty())
        refuse(ex, QStringLiteral("The reply could not be decoded: ") + ex.decoder->error());
}

void handOn(Exchange &ex, const QByteArray &piece)
{
    if (piece.isEmpty())
        return;
    if (!ex.headHandedOn) {
        ex.headHandedOn = true;
        if (ex.onHead)
            ex.onHead(headOf(ex.reply.get()));
    }
    if (ex.request.keepBody) {
        // A body that grows large gets the room of the cap at once: doubling
        // its buffer on the way would hold the old and the new copy together.
        // Untouched pages of the reserve cost no memory.
        constexpr qsizetype Large = 1024 * 1024;
        const qsizetype size = ex.body.size() + piece.size();
        if (size > Large && ex.maxBodyBytes > 0 && ex.body.capacity() < ex.maxBodyBytes)
            ex.body.reserve(qsizetype(ex.maxBodyBytes));
        ex.body.append(piece);
    }
    if (ex.onData)
        ex.onData(piece);
}

// Reads what arrived of the answer: decoded within the cap, masked, handed on.
void readBody(Exchange &ex)
{
    lookAtHead(ex);
    QNetworkReply *reply = ex.reply.get();
    if (!reply || !ex.isAnswer || ex.tooLarge || ex.timedOut || ex.refused || ex.stopped || ex.sentTwice
        || !reply->isOpen())
        return;
    const QByteArray raw = reply->readAll();
    if (raw.isEmpty())
        return;
    ex.wireBytes += raw.size();
    const qint64 room = ex.maxBodyBytes > 0 ? ex.maxBodyBytes : std::numeric_limits<qint64>::max();
    const ContentDecoder::Result result = ex.decoder->decode(
        raw, [&ex](const QByteArray &decoded) { handOn(ex, ex.maskStream->feed(decoded)); }, room);
    if (result == ContentDecoder::Result::failed) {
        refuse(ex, QStringLiteral("The reply could not be decoded: ") + ex.decoder->error());
        return;
    }
    if (result == ContentDecoder::Result::tooLarge) {
        // Counted at every arrival: a fast server sends far more than the
        // cap between two progress reports of Qt.
        ex.tooLarge = true;
        reply->abort();
        return;
    }
    if (ex.complete && ex.complete()) {
        // The rest is not waited for: a server may keep a stream open.
        ex.stopped = true;
        reply->abort();
    }
}

// The Host header of a request to url: its name, and its port unless the
// scheme's own.
QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

// A request that connects to pinned instead of looking the name up again;
// the server and the certificate check still see the name.
QNetworkRequest pinnedRequest(const QUrl &url, const QHostAddress &pinned)
{
    if (pinned.isNull() || QHostAddress(url.host()).isEqual(pinned))
        return QNetworkRequest(url);
    QUrl direct = url;
    const QString address = pinned.toString();
    direct.setHost(pinned.protocol() == QAbstractSocket::IPv6Protocol
            ? QLatin1Char('[') + address + QLatin1Char(']')
            : address);
    QNetworkRequest r(direct);
    r.setRawHeader("Host", hostHeader(url));
    // The certificate is checked against the name, and the name goes out in
    // the handshake's server name too.
    if (url.scheme().toLower() == QLatin1String("https"))
        r.setPeerVerifyName(url.host());
    // HTTP/2 names the server by the request's address and drops a Host header.
    r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return r;
}

void startHop(const std::shared_ptr<Exchange> &ex, const QHostAddress &pinned)
{
    const HttpRequest &request = ex->request;
    QNetworkRequest r = pinnedRequest(request.url, pinned);
    bool acceptEncoding = false;
    for (const auto &[name, value] : request.headers) {
        r.setRawHeader(name, value);
        acceptEncoding = acceptEncoding || name.compare("accept-encoding", Qt::CaseInsensitive) == 0;
    }
    // Asked for here, Qt leaves the decoding to us, where the cap holds.
    if (!acceptEncoding)
        r.setRawHeader("Accept-Encoding", "gzip, deflate");
    // The deadline timer ends requests; Qt's own timer only measures silence.
    r.setTransferTimeout(0);
    // Redirects are followed by the exchange, each hop a reply of its own.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkAccessManager *client = sharedClient();
    const QByteArray method = request.method.toUpper();
    QNetworkReply *reply = nullptr;
    if (method == "GET")
        reply = client->get(r);
    else if (method == "HEAD")
        reply = client->head(r);
    else if (method == "DELETE" && request.body.isEmpty())
        reply = client->deleteResource(r);
    else
        reply = client->sendCustomRequest(r, method, request.body);
    ex->reply.reset(reply);
    ex->headSeen = false;
    ex->isAnswer = false;
    ex->wireBytes = 0;
    ex->sends = 0;
    ex->decoder.reset();
    std::weak_ptr<Exchange> weak = ex;
    // The toolkit sends a request again by itself when its connection closes
    // early. Once part of the first answer was read, the second one's bytes
    // would follow them as if one body: the hop ends as broken off instead.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [weak, reply] {
        auto e = weak.lock();
        if (!e || ++e->sends < 2 || (!e->headSeen && e->wireBytes == 0))
            return;
        e->sentTwice = true;
        reply->abort();
    });
    // Back-pressure: the network thread reads no further ahead than this, so
    // a server faster than the reader waits in its socket instead of queuing
    // without bound here. Qt hands the limit to its network thread only once
    // the request has been passed there (a queued start), so it is set in a
    // call queued behind that start, and again at the head.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(ReadAhead); }, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak, reply] {
        reply->setReadBufferSize(ReadAhead);
        if (auto e = weak.lock())
            lookAtHead(*e);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
        if (auto e = weak.lock())
            readBody(*e);
    });
}

std::shared_ptr<Exchange> open(const HttpRequest &request)
{
    // Every request names what it is for: the client sweeps count their
    // rows by it, so a request without a name is one they cannot see.
    if (request.operation.isEmpty())
        appLogger().error(
            QStringLiteral("HTTP request without an operation name: ") + Http::describe(request));
    auto ex = std::make_shared<Exchange>(request);
    // Made for an account that has signed out since: it goes nowhere.
    if (!AccountGeneration::isCurrent(request.generation)) {
        abandon(*ex);
        return ex;
    }
    std::weak_ptr<Exchange> watched = ex;
    AccountGeneration &generation = AccountGeneration::instance();
    ex->abandonWatch
        = QObject::connect(&generation, &AccountGeneration::ended, &generation, [watched](quint64) {
              auto e = watched.lock();
              if (e && !AccountGeneration::isCurrent(e->request.generation))
                  abandon(*e);
          });
    if (const auto &observer = operationObserver())
        observer(request);
    const TestScale &scale = testScale();
    ex->maxBodyBytes = request.maxBodyBytes > 0 ? std::max<qint64>(1, request.maxBodyBytes / scale.cap) : 0;
    ex->visited.append(request.url);
    if (request.timeout.count() > 0) {
        ex->deadline.reset(new QTimer);
        ex->deadline->setSingleShot(true);
        std::weak_ptr<Exchange> weak = ex;
        QObject::connect(ex->deadline.get(), &QTimer::timeout, ex->deadline.get(), [weak] {
            if (auto e = weak.lock()) {
                e->timedOut = true;
                if (e->reply)
                    e->reply->abort();
                if (e->checking)
                    giveVerdict(*e->checking, std::nullopt);
            }
        });
        const qint64 divisor = !scale.timeScaled || scale.timeScaled(request) ? scale.time : 1;
        ex->deadline->start(std::max<qint64>(1, request.timeout.count() / divisor));
    }
    return ex;
}

// A failure below HTTP (the socket, the framing), as opposed to an error
// status that Qt reports as an error too.
bool brokeOff(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

// Why a body broke off, in the program's words: the toolkit's text is in
// the language of its installed translation, which does not belong inside
// an English sentence.
QString brokeOffCause(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("the connection timed out");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("the request was cancelled");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("the secure connection failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("the network went away");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("the server broke the HTTP protocol");
    default:
        return error >= QNetworkReply::ProxyConnectionRefusedError
                && error < QNetworkReply::ContentAccessDenied
            ? QStringLiteral("the proxy failed")
            : QStringLiteral("network error %1").arg(int(error));
    }
}

// Whether the answer's body is shorter or longer than its Content-Length
// said: the toolkit may take a connection that closed early for the end of a
// body. A chunked body is checked by the toolkit itself.
bool notItsStatedLength(const Exchange &ex)
{
    QNetworkReply *reply = ex.reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!ex.isAnswer || ex.request.method.toUpper() == "HEAD" || status < 200 || status == 204
        || status == 304 || reply->hasRawHeader("Transfer-Encoding"))
        return false;
    bool ok = false;
    const qint64 stated = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && stated >= 0 && stated != ex.wireBytes;
}

HttpResponse finish(Exchange &ex)
{
    QNetworkReply *reply = ex.reply.get();
    if (!ex.tooLarge && !ex.timedOut && !ex.refused && !ex.stopped && !ex.sentTwice && ex.decoder
        && ex.isAnswer && reply->error() == QNetworkReply::NoError
        && ex.decoder->finish() == ContentDecoder::Result::failed)
        refuse(ex, QStringLiteral("The reply could not be decoded: ") + ex.decoder->error());
    handOn(ex, ex.maskStream->finish());
    HttpResponse response = headOf(reply);
    ex.body.squeeze();
    response.body = std::move(ex.body);
    response.networkError = ex.stopped ? QNetworkReply::NoError : reply->error();
    response.timedOut = ex.timedOut;
    response.tooLarge = ex.tooLarge;
    response.refused = ex.refused;
    response.abandoned = ex.abandoned;
    response.sentSecrets = ex.secrets;
    // What arrived before the cap or the deadline stays in the body: a reader
    // of a whole reply keeps it as a cut answer.
    if (ex.tooLarge) {
        response.status = 0;
        response.transportError = QStringLiteral("Reply too large: more than %1 MiB")
                                      .arg(double(ex.maxBodyBytes) / (1024 * 1024), 0, 'g', 4);
    } else if (ex.timedOut) {
        response.status = 0;
        response.transportError = QStringLiteral("Request timed out");
    } else if (ex.refused) {
        response.status = 0;
        response.transportError = ex.failure;
    } else if (ex.stopped) {
        // Complete in the caller's eyes; the connection was closed by us.
    } else if (ex.sentTwice) {
        response.networkError = QNetworkReply::RemoteHostClosedError;
        response.transportError
            = QStringLiteral("The reply broke off: the connection closed and the request went out again");
    } else if (response.status == 0 && reply->error() != QNetworkReply::NoError) {
        // No HTTP answer at all: connection refused, DNS, TLS.
        response.transportError = reply->errorString();
    } else if (brokeOff(reply->error())) {
        // The head came but the body did not arrive whole: what arrived is no
        // complete answer, whatever the status said.
        response.transportError = QStringLiteral("The reply broke off: ") + brokeOffCause(reply->error());
    } else if (notItsStatedLength(ex)) {
        response.networkError = QNetworkReply::RemoteHostClosedError;
        response.transportError = QStringLiteral("The reply broke off: %1 bytes of the %2 its head announced")
                                      .arg(ex.wireBytes)
                                      .arg(QString::fromLatin1(reply->rawHeader("Content-Length").trimmed()));
    }
    // Qt's texts may name the address, and with it a credential in the query.
    response.transportError = response.masked(response.transportError);
    if (ex.deadline)
        ex.deadline->stop();
    return response;
}

// A line break in a header would end it and start another of the value's
// choosing (a token from a server's answer, say): such a request is not sent.
std::optional<HttpResponse> refusedHeader(const HttpRequest &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')) {
            HttpResponse response;
            response.refused = true;
            response.sentSecrets = Http::secretsOf(request);
            response.transportError = QStringLiteral("Request not sent: the header %1 holds a line break")
                                          .arg(QString::fromLatin1(name));
            return response;
        }
    }
    return std::nullopt;
}

// The end of an exchange before a hop was sent: its check refused it, the
// deadline passed while it ran, or its account signed out.
HttpResponse unsentHop(Exchange &ex, const QString &refusal)
{
    if (ex.deadline)
        ex.deadline->stop();
    HttpResponse response;
    response.sentSecrets = ex.secrets;
    response.timedOut = ex.timedOut;
    response.refused = !ex.timedOut;
    response.abandoned = ex.abandoned;
    response.transportError = response.masked(ex.timedOut ? QStringLiteral("Request timed out") : refusal);
    return response;
}

// Runs a hop's check to its end and hands its verdict on, unless the
// deadline ended the wait for it first.
QCoro::Task<> runHopCheck(
    QCoro::Task<HopVerdict> check, std::shared_ptr<QPromise<std::optional<HopVerdict>>> to)
{
    std::optional<HopVerdict> verdict;
    try {
        verdict = co_await std::move(check);
    } catch (const std::exception &failure) {
        verdict
            = HopVerdict { QStringLiteral("The address check failed: ") + QString::fromUtf8(failure.what()) };
    } catch (...) {
        verdict = HopVerdict { QStringLiteral("The address check failed") };
    }
    giveVerdict(*to, std::move(verdict));
}

// The hop's check, ended by the exchange's deadline as a hop is: a look-up
// that never answers must not hold the request past it. None when the
// deadline came first.
QCoro::Task<std::optional<HopVerdict>> hopCheckWithinDeadline(std::shared_ptr<Exchange> ex)
{
    auto verdict = std::make_shared<QPromise<std::optional<HopVerdict>>>();
    QFuture<std::optional<HopVerdict>> answered = verdict->future();
    verdict->start();
    ex->checking = verdict;
    // Not awaited here: a look-up that hangs is left to end by itself.
    (void)runHopCheck(ex->request.hopCheck(ex->request.url), verdict);
    const std::optional<HopVerdict> said = co_await answered;
    ex->checking.reset();
    co_return said;
}

// One exchange: hop after hop until an answer, a refusal, the cap or the deadline.
QCoro::Task<HttpResponse> run(std::shared_ptr<Exchange> ex)
{
    if (ex->abandoned)
        co_return unsentHop(*ex, ex->failure);
    if (std::optional<HttpResponse> refused = refusedHeader(ex->request))
        co_return std::move(*refused);
    for (;;) {
        QHostAddress pinned;
        if (ex->request.hopCheck) {
            const std::optional<HopVerdict> verdict = co_await hopCheckWithinDeadline(ex);
            if (ex->abandoned)
                co_return unsentHop(*ex, ex->failure);
            if (!verdict || !verdict->refusal.isEmpty() || ex->timedOut)
                co_return unsentHop(*ex, verdict ? verdict->refusal : QString());
            pinned = verdict->pinned;
        }
        startHop(ex, pinned);
        QNetworkReply *reply = ex->reply.get();
        if (!reply->isFinished())
            co_await qCoro(reply).waitForFinished();
        // What the last readyRead did not take.
        readBody(*ex);
        if (!ex->redirect || ex->timedOut || ex->refused)
            break;
        ex->request = std::move(*ex->redirect);
        ex->redirect.reset();
        ex->visited.append(ex->request.url);
    }
    co_return finish(*ex);
}

} // namespace

// Qt keeps no process-wide client to replace: every client is made by
// createHttpClient, so installing switches nothing on.
void MyHttpOverrides::install() { }

QNetworkAccessManager *MyHttpOverrides::createHttpClient(QObject *parent)
{
    // Certificates are verified by Qt's defaults; nothing here relaxes them.
    auto *client = new QNetworkAccessManager(parent);
    client->setAutoDeleteReplies(false);
    return client;
}

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

QString HttpResponse::masked(QString text) const { return Http::maskSecrets(std::move(text), sentSecrets); }

Json HttpResponse::masked(const Json &value) const
{
    const QString text = JsonUtil::dumpString(value);
    const QString clean = masked(text);
    if (clean == text)
        return value;
    // "***" cannot break the JSON text it replaced a part of, unless a secret
    // held a quote or a backslash: then the masked text itself.
    const Json parsed = JsonUtil::parse(clean);
    return parsed.is_discarded() ? Json(clean.toStdString()) : parsed;
}

QString HttpResponse::failureText() const
{
    if (!answered())
        return transportError.isEmpty() ? QStringLiteral("No answer from server") : transportError;
    return masked(QStringLiteral("HTTP %1: %2").arg(status).arg(QString::fromUtf8(body)));
}

QByteArray HttpResponse::contentType() const
{
    QByteArray type = header("content-type");
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    return type.trimmed().toLower();
}

namespace Http {

QCoro::Task<HttpResponse> send(HttpRequest request) { co_return co_await run(open(request)); }

QCoro::Task<HttpResponse> stream(HttpRequest request, std::function<void(const QByteArray &)> onData,
    std::function<void(const HttpResponse &head)> onHead, std::function<bool()> complete)
{
    std::shared_ptr<Exchange> ex = open(request);
    // Pieces are handed on as they arrive, before the reply has finished.
    ex->onData = std::move(onData);
    ex->onHead = std::move(onHead);
    ex->complete = std::move(complete);
    co_return co_await run(ex);
}

bool isSafeHeader(QByteArrayView name)
{
    static const char *const names[] = { "accept", "accept-encoding", "accept-language", "anthropic-version",
        "cache-control", "content-encoding", "content-type", "if-modified-since", "if-none-match", "pragma",
        "range", "user-agent" };
    for (const char *n : names) {
        if (name.compare(QByteArrayView(n), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isCredentialHeader(QByteArrayView name)
{
    static const char *const names[] = { "authorization", "x-api-key", "x-goog-api-key", "api-key", "cookie",
        "proxy-authorization", "mcp-session-id" };
    for (const char *n : names) {
        if (name.compare(QByteArrayView(n), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

bool isSecretQueryKey(const QString &key)
{
    const QString lower = key.toLower();
    return lower == QLatin1String("key") || lower.contains(QLatin1String("token"))
        || lower.contains(QLatin1String("secret")) || lower.contains(QLatin1String("password"))
        || lower.contains(QLatin1String("api_key")) || lower.contains(QLatin1String("apikey"));
}

// The credential in a header's value: each value of a cookie list, the part
// after an authentication scheme ("Bearer", "Basic" and the like) with the
// user's password of a basic credential, the whole value otherwise.
void addHeaderSecrets(QByteArrayView name, const QString &value, QStringList &out)
{
    if (name.compare(QByteArrayView("cookie"), Qt::CaseInsensitive) == 0) {
        for (const QString &pair : value.split(QLatin1Char(';'))) {
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            out << (equals < 0 ? pair.trimmed() : pair.mid(equals + 1).trimmed());
        }
        return;
    }
    const QString trimmed = value.trimmed();
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    const QString scheme = (space < 0 ? trimmed : trimmed.left(space)).toLower();
    // A scheme without a credential ("Bearer " before a login) is no secret.
    static const QStringList schemes { QStringLiteral("bearer"), QStringLiteral("basic"),
        QStringLiteral("token"), QStringLiteral("digest"), QStringLiteral("negotiate") };
    if (!schemes.contains(scheme)) {
        out << trimmed;
        return;
    }
    const QString credential = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();
    out << credential;
    if (scheme == QLatin1String("basic")) {
        const QString decoded = QString::fromUtf8(QByteArray::fromBase64(credential.toLatin1()));
        const qsizetype colon = decoded.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            out << decoded.mid(colon + 1);
    }
}

} // namespace

std::optional<QString> pathSegment(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    // As a URI component: letters, digits and -_.!~*'() stay.
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "!~*'()"));
}

QString redactUrl(const QUrl &url)
{
    QUrl copy = url;
    copy.setUserInfo({});
    QUrlQuery query(copy);
    const auto items = query.queryItems();
    QUrlQuery cleaned;
    for (const auto &[key, value] : items)
        cleaned.addQueryItem(key, isSecretQueryKey(key) ? QStringLiteral("***") : value);
    copy.setQuery(cleaned);
    return copy.toString();
}

QStringList secretsOf(const HttpRequest &request)
{
    QStringList secrets;
    for (const auto &[name, value] : request.headers) {
        if (!isSafeHeader(name))
            addHeaderSecrets(name, QString::fromUtf8(value), secrets);
    }
    if (!request.url.password().isEmpty())
        secrets << request.url.password();
    for (const auto &[key, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded)) {
        if (isSecretQueryKey(key))
            secrets << value;
    }
    secrets += request.bodySecrets;
    secrets.removeDuplicates();
    return secrets;
}

QString maskSecrets(QString text, const QStringList &secrets) { return SecretMask(secrets).masked(text); }

QString describe(const HttpRequest &request)
{
    return QString::fromLatin1(request.method) + QLatin1Char(' ') + redactUrl(request.url);
}

void setOperationObserver(std::function<void(const HttpRequest &)> observer)
{
    operationObserver() = std::move(observer);
}

void scaleLimitsForTesting(
    qint64 capDivisor, qint64 timeDivisor, std::function<bool(const HttpRequest &)> timeScaled)
{
    testScale() = TestScale { std::max<qint64>(1, capDivisor), std::max<qint64>(1, timeDivisor),
        std::move(timeScaled) };
}

} // namespace Http
