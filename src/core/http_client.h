#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;

// The process-wide HTTP override: every network client of the program is made
// here, with the platform's normal certificate checks.
class MyHttpOverrides
{
public:
    static void install();
    static bool isInstalled();
    // A new client owned by parent (or by the caller when parent is null).
    static QNetworkAccessManager *createHttpClient(QObject *parent = nullptr);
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

    bool answered() const { return transportError.isEmpty() && status > 0; }
    bool isSuccess() const { return answered() && status >= 200 && status < 300; }
    QByteArray header(QByteArrayView name) const;
    QByteArray contentType() const;
};

// Small async HTTP helper on top of QNetworkAccessManager.
namespace Http {

// Sends a request and reads the whole reply.
QCoro::Task<HttpResponse> send(HttpRequest request);

// Sends a request and hands each piece of the body to onData as it arrives;
// the returned response carries status and headers and the whole body too.
// onHead, when given, sees the status and headers once, before the first
// piece, so a caller can hold back the body of an error answer.
QCoro::Task<HttpResponse> stream(HttpRequest request, std::function<void(const QByteArray &)> onData,
    std::function<void(const HttpResponse &head)> onHead = {});

// URL fit for logs: query values that look like credentials are masked.
QString redactUrl(const QUrl &url);
bool isCredentialHeader(QByteArrayView name);
// A one-line description of a request for logs, without credentials.
QString describe(const HttpRequest &request);

} // namespace Http
