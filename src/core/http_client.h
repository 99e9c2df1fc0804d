#pragma once

#include "core/account_generation.h"
#include "core/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;

// The process-wide HTTP override: every network client of the program is made
// here, with the platform's normal certificate checks.
class MyHttpOverrides
{
public:
    static void install();
    // A new client owned by parent (or by the caller when parent is null).
    static QNetworkAccessManager *createHttpClient(QObject *parent = nullptr);
};

// What a hop's check says before the hop is sent.
struct HopVerdict {
    // Why the hop is not sent; empty when it may go.
    QString refusal {};
    // The address the check approved for the hop's host name: the hop
    // connects there and nowhere else, so a name that answers otherwise when
    // it is looked up again cannot take the connection where the check would
    // not have let it. Null: the connection looks the name up itself.
    QHostAddress pinned {};
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url {};
    QList<std::pair<QByteArray, QByteArray>> headers {};
    QByteArray body {};
    // Whole-request deadline, from sending to the last byte; zero means none.
    std::chrono::milliseconds timeout { 30000 };
    // Most bytes of a reply body held in memory; a longer reply fails with
    // tooLarge set. A server that never stops sending must not fill the memory.
    static constexpr qint64 DefaultMaxBodyBytes = 64 * 1024 * 1024;
    qint64 maxBodyBytes = DefaultMaxBodyBytes;
    // Credentials that travel in the body (a login's key and password, a key
    // sent as a field). Those in headers and in the address are found by
    // themselves. A request that carries any credential, a body or a header
    // beyond the safe ones follows no redirect to another origin, and its
    // credentials are masked in the reply.
    QStringList bodySecrets {};
    // Whether the response keeps the body (Http::stream hands each piece on
    // anyway): a download written to a file as it comes holds none of it.
    bool keepBody = true;
    // Whether the request's credentials are masked in the body that comes
    // back; off only for files saved as they are, which no text is made of.
    bool maskBody = true;
    // The body secrets come back as data by right (a stored record with the
    // key it was given): they are masked in texts made from the reply, not
    // in the body itself.
    bool bodySecretsComeBack = false;
    // Asked before each hop is sent, the first and every redirect's: a
    // refusal ends the exchange with that text as the failure (refused set);
    // a pinned address is where the hop connects.
    std::function<QCoro::Task<HopVerdict>(QUrl)> hopCheck {};
    // What the request is for, one of core/operations.h: set where the request
    // is made. A request without one is logged as a fault.
    QByteArray operation {};
    // The sign-in it is made under (AccountGeneration): once that account has
    // signed out, the request is abandoned under way and no longer sent.
    quint64 generation = AccountGeneration::current();

    HttpRequest &header(QByteArray name, QByteArray value)
    {
        headers.append({ std::move(name), std::move(value) });
        return *this;
    }
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    // Transport failure text (connection refused, deadline, a body that broke
    // off after the head); empty when the server answered whole, whatever its
    // status.
    QString transportError;
    bool timedOut = false;
    bool tooLarge = false;
    // A redirect that was not followed (to another origin, to an address
    // that is not http, round in a loop) or a body that could not be decoded:
    // sending the request again would end the same.
    bool refused = false;
    // The account it was made under signed out: it was cut off or never sent
    // (refused is set too, so nothing sends it again).
    bool abandoned = false;
    // Every credential the request carried (Http::secretsOf). A server may
    // echo them ("401: invalid token …"): texts made from the reply for a
    // log, a message or an error go through masked().
    QStringList sentSecrets;

    bool answered() const { return transportError.isEmpty() && status > 0; }
    bool isSuccess() const { return answered() && status >= 200 && status < 300; }
    QByteArray header(QByteArrayView name) const;
    QByteArray contentType() const;
    // The text with every credential of the request replaced by "***".
    QString masked(QString text) const;
    // The same for the texts inside a JSON value (a server's error object).
    Json masked(const Json &value) const;
    // The failure as text, masked: the transport failure, or "HTTP <status>:
    // <body>" for an answer.
    QString failureText() const;
};

// Small async HTTP helper on top of QNetworkAccessManager.
namespace Http {

// Every redirect is followed here, not inside Qt: 301, 302 and 303 as GET (a
// HEAD stays HEAD), 307 and 308 with the method and body, at most
// MaxRedirects of them. The body is decoded (gzip, deflate) within the size
// cap, and the request's credentials are masked in it (HttpRequest::maskBody).
inline constexpr int MaxRedirects = 10;

// Sends a request and reads the whole reply.
QCoro::Task<HttpResponse> send(HttpRequest request);

// Sends a request and hands each piece of the body to onData as it arrives;
// the returned response carries status and headers and the whole body too.
// onHead, when given, sees the status and headers once, before the first
// piece, so a caller can hold back the body of an error answer. complete,
// when given, is asked after each piece: once it says the answer is whole,
// the exchange ends there without waiting for the server to close it.
QCoro::Task<HttpResponse> stream(HttpRequest request, std::function<void(const QByteArray &)> onData,
    std::function<void(const HttpResponse &head)> onHead = {}, std::function<bool()> complete = {});

// A name from outside (a file name, an id, a model) as one segment of a
// request's path, percent-encoded so that "/", "?" or "#" in it stay inside
// the segment. Nothing for "", "." and "..": the toolkit decodes "%2E" and
// drops dot segments, so no encoding keeps such a name from taking the
// request (and its credentials) to another path. Every name put into a path
// comes through here.
std::optional<QString> pathSegment(const QString &name);

// URL fit for logs: query values that look like credentials are masked.
QString redactUrl(const QUrl &url);
bool isCredentialHeader(QByteArrayView name);
// A header that never carries a credential (Accept, Content-Type, User-Agent
// and the like). A request with any other header follows no redirect to
// another origin.
bool isSafeHeader(QByteArrayView name);
// The credentials a request carries: the values of every header that is not
// a safe one (the token alone after a scheme such as "Bearer"), credential
// query values, the address's password and the declared body secrets.
QStringList secretsOf(const HttpRequest &request);
// The one masking step of error and log texts: every secret of four or more
// characters (shorter ones, placeholders, would mangle unrelated text), and its
// percent-encoded form, replaced by "***".
QString maskSecrets(QString text, const QStringList &secrets);
// A one-line description of a request for logs, without credentials.
QString describe(const HttpRequest &request);

// Test hook: called with each request as it is sent (its first hop), on the
// sender's thread; an empty observer stops it.
void setOperationObserver(std::function<void(const HttpRequest &)> observer);

// Test hook: every request's deadline and size cap divided by these (1 and 1:
// as the request says), so a test runs each client against its own limits in
// a fraction of the time and memory. timeScaled, when given, picks the
// requests whose deadline is divided: the steps before them (a sign-in, a
// session's start) keep theirs, however slowly a busy machine runs them.
void scaleLimitsForTesting(
    qint64 capDivisor, qint64 timeDivisor, std::function<bool(const HttpRequest &)> timeScaled = {});

} // namespace Http
