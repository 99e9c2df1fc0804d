#include "core/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 StreamReadAhead = 256 * 1024;

QNetworkAccessManager *sharedClient()
{
    // One client for the helper's requests, made through the override.
    static QPointer<QNetworkAccessManager> client;
    if (!client)
        client = MyHttpOverrides::createHttpClient();
    return client;
}

QNetworkRequest toNetworkRequest(const HttpRequest &request)
{
    QNetworkRequest r(request.url);
    bool credentials = false;
    for (const auto &[name, value] : request.headers) {
        r.setRawHeader(name, value);
        credentials = credentials || Http::isCredentialHeader(name);
    }
    // The deadline timer below ends requests; Qt's own timer only measures silence.
    r.setTransferTimeout(0);
    // Qt copies every header into a redirected request: a key or token would
    // go to whatever host the Location names, so such requests stay on their origin.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        credentials ? QNetworkRequest::SameOriginRedirectPolicy : QNetworkRequest::NoLessSafeRedirectPolicy);
    return r;
}

struct Exchange {
    std::unique_ptr<QNetworkReply> reply;
    QStringList secrets;
    std::unique_ptr<QTimer> deadline;
    bool timedOut = false;
    bool tooLarge = false;
    qint64 maxBodyBytes = 0;
    // Body bytes already read out of the reply (a stream hands them on).
    qint64 taken = 0;
};

std::shared_ptr<Exchange> start(const HttpRequest &request)
{
    auto ex = std::make_shared<Exchange>();
    QNetworkAccessManager *client = sharedClient();
    const QNetworkRequest r = toNetworkRequest(request);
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
    ex->secrets = Http::secretsOf(request);
    ex->maxBodyBytes = request.maxBodyBytes;
    if (request.maxBodyBytes > 0) {
        // Counted at every arrival: Qt reports download progress only every
        // so often, and a fast server sends far more than the cap in between.
        std::weak_ptr<Exchange> weak = ex;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
            auto e = weak.lock();
            if (e && !e->tooLarge && e->taken + e->reply->bytesAvailable() > e->maxBodyBytes) {
                e->tooLarge = true;
                e->reply->abort();
            }
        });
    }
    if (request.timeout.count() > 0) {
        ex->deadline = std::make_unique<QTimer>();
        ex->deadline->setSingleShot(true);
        std::weak_ptr<Exchange> weak = ex;
        QObject::connect(ex->deadline.get(), &QTimer::timeout, reply, [weak] {
            if (auto e = weak.lock()) {
                e->timedOut = true;
                e->reply->abort();
            }
        });
        ex->deadline->start(request.timeout);
    }
    return ex;
}

// Status and headers of a reply as far as they have arrived.
HttpResponse headOf(QNetworkReply *reply)
{
    HttpResponse head;
    head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        head.headers.append({ pair.first, pair.second });
    return head;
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

HttpResponse finish(Exchange &ex, QByteArray body)
{
    QNetworkReply *reply = ex.reply.get();
    HttpResponse response = headOf(reply);
    response.body = std::move(body);
    response.networkError = reply->error();
    response.timedOut = ex.timedOut;
    response.tooLarge = ex.tooLarge;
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
    } else if (response.status == 0 && reply->error() != QNetworkReply::NoError) {
        // No HTTP answer at all: connection refused, DNS, TLS.
        response.transportError = reply->errorString();
    } else if (brokeOff(reply->error())) {
        // The head came but the body did not arrive whole: what arrived is no
        // complete answer, whatever the status said.
        response.transportError = QStringLiteral("The reply broke off: ") + brokeOffCause(reply->error());
    }
    // Qt's texts may name the address, and with it a credential in the query.
    response.transportError = response.masked(response.transportError);
    if (ex.deadline)
        ex.deadline->stop();
    return response;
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

QCoro::Task<HttpResponse> send(HttpRequest request)
{
    std::shared_ptr<Exchange> ex = start(request);
    co_await qCoro(ex->reply.get()).waitForFinished();
    const QByteArray body = ex->reply->readAll();
    co_return finish(*ex, body);
}

QCoro::Task<HttpResponse> stream(HttpRequest request, std::function<void(const QByteArray &)> onData,
    std::function<void(const HttpResponse &head)> onHead)
{
    std::shared_ptr<Exchange> ex = start(request);
    QByteArray whole;
    QNetworkReply *reply = ex->reply.get();
    // Back-pressure: the network thread reads no further ahead than this, so
    // a server faster than the reader waits in its socket instead of queuing
    // without bound here. Qt hands the limit to its network thread only once
    // the request has been passed there (a queued start), so it is set in a
    // call queued behind that start, long before the first bytes can come
    // (a loaded GUI thread may see the head late), and again at the head.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(StreamReadAhead); }, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
        [reply] { reply->setReadBufferSize(StreamReadAhead); });
    bool headSeen = false;
    Exchange *exchange = ex.get();
    auto deliver = [reply, exchange, &whole, &onData, &onHead, &headSeen] {
        // Nothing more is taken once the cap or the deadline ended the reply.
        if (exchange->tooLarge || exchange->timedOut || !reply->isOpen())
            return;
        const QByteArray piece = reply->readAll();
        exchange->taken += piece.size();
        if (piece.isEmpty())
            return;
        if (!headSeen) {
            headSeen = true;
            if (onHead)
                onHead(headOf(reply));
        }
        whole.append(piece);
        if (onData)
            onData(piece);
    };
    // Pieces are handed on as they arrive, before the reply has finished.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, deliver);
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    QObject::disconnect(reply, &QNetworkReply::readyRead, reply, nullptr);
    deliver();
    co_return finish(*ex, whole);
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
        if (isCredentialHeader(name))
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

QString maskSecrets(QString text, const QStringList &secrets)
{
    // Longest first: a secret that holds another is masked whole.
    QStringList ordered = secrets;
    std::sort(ordered.begin(), ordered.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : std::as_const(ordered)) {
        if (secret.size() < 4)
            continue;
        text.replace(secret, QStringLiteral("***"));
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret)
            text.replace(encoded, QStringLiteral("***"));
    }
    return text;
}

QString describe(const HttpRequest &request)
{
    return QString::fromLatin1(request.method) + QLatin1Char(' ') + redactUrl(request.url);
}

} // namespace Http
