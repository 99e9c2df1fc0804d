#pragma once

#include "core/http_client.h"
#include "core/json.h"
#include "core/secret_mask.h"
#include "core/stream_parsers.h"
#include "llm/openai_compat_http_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>

// How a connection repeats a failed request: connection failures, time-outs,
// 408, 409, 429 and 5xx answers are tried again after a growing pause.
struct RetryPolicy {
    int maxRetries = 3;
    std::chrono::milliseconds initialDelay { 1000 };
    std::chrono::milliseconds maxDelay { 60000 };
    double jitter = 0.1;

    // Pause before retry number `retry` (1-based): the first delay doubled per
    // retry, capped, then spread by the jitter fraction either way.
    std::chrono::milliseconds delayBefore(int retry) const;
    static bool isRetryableStatus(int status);
};

// A failed provider request. The text never holds a credential: connections
// scrub their key from every text they build.
class ProviderError : public std::runtime_error
{
public:
    explicit ProviderError(const QString &message, int status = 0, QString code = {}, bool timedOut = false);
    // A streamed answer that ended before its end: "The answer was cut off: "
    // and the reason. What arrived before was handed on.
    static ProviderError cutOff(const QString &reason, bool timedOut = false);
    // An item of a stream that could not be read: cut off once items were
    // handed on (begun), else a failure of its own.
    static ProviderError unreadable(const QString &what, bool begun);
    bool isUnreadable() const { return m_unreadable; }
    QString message() const { return m_message; }
    // HTTP status of the answer; 0 when the server did not answer.
    int status() const { return m_status; }
    // The provider's error code or type ("invalid_api_key", "RESOURCE_EXHAUSTED").
    QString code() const { return m_code; }
    bool timedOut() const { return m_timedOut; }
    bool isCutOff() const { return m_cutOff; }
    // The reply passed the size cap: a final answer, never asked for again.
    bool tooLarge() const { return m_tooLarge; }
    void setTooLarge(bool tooLarge) { m_tooLarge = tooLarge; }
    // How many times the request was sent again before it failed so.
    int retries() const { return m_retries; }
    void setRetries(int retries) { m_retries = retries; }

private:
    QString m_message;
    int m_status;
    QString m_code;
    bool m_timedOut;
    bool m_cutOff = false;
    bool m_unreadable = false;
    bool m_tooLarge = false;
    int m_retries = 0;
};

struct ProviderClientOptions {
    QString baseUrl;
    QString apiKey;
    RetryPolicy retry;
    // Deadline of one attempt, from sending to the last byte.
    std::chrono::milliseconds requestTimeout { 600000 };
    // Most bytes of one reply; what arrived up to it is kept as a cut answer.
    qint64 maxReplyBytes = HttpRequest::DefaultMaxBodyBytes;
    // The transport; a DefaultHttpClient when none is given.
    std::unique_ptr<BaseHttpClient> http;
};

// Common ground of the provider connections: base URL, credential headers,
// retries and error texts. Subclasses add the calls of their protocol; the raw
// request and stream methods are there for callers that read the wire format
// themselves (generation, streaming).
class ProviderClient
{
public:
    virtual ~ProviderClient();
    ProviderClient(const ProviderClient &) = delete;
    ProviderClient &operator=(const ProviderClient &) = delete;

    void close();

    // One exchange with retries, its requests named `operation`
    // (core/operations.h). `path` is appended to the base URL. `budget`
    // bounds all attempts and pauses together (zero: each attempt gets the
    // request time-out). Answers with any status come back; only a connection
    // failure or time-out after the last attempt throws ProviderError.
    QCoro::Task<HttpResponse> request(QByteArray operation, QByteArray method, QString path,
        QByteArray body = {}, std::chrono::milliseconds budget = {});
    // As request(), handing on the body of a 2xx answer piece by piece. Error
    // answers are read whole and thrown; a request is repeated only while no
    // piece has been handed on. complete, when set, is asked after each piece:
    // once it says the answer is whole, the exchange ends without waiting for
    // the server to close the stream.
    QCoro::Task<HttpResponse> streamRequest(QByteArray operation, QByteArray method, QString path,
        QByteArray body, std::function<void(const QByteArray &)> onData,
        std::chrono::milliseconds budget = {}, std::function<bool()> complete = {});
    // request() that throws ProviderError for non-2xx answers and bodies that
    // are not JSON, and gives the decoded body.
    QCoro::Task<Json> requestJson(QByteArray operation, QByteArray method, QString path, Json body = nullptr,
        std::chrono::milliseconds budget = {});

    // The error for a non-2xx answer, in the provider's words.
    ProviderError errorFor(const HttpResponse &response) const;
    // A short, printable view of bytes from a server for an error text: the
    // start of a text, or a note and the first bytes in hex for binary data.
    // The connection's key is masked before the text is shortened.
    QString bodyPreview(QByteArrayView bytes) const;
    // The same for bytes that carry no credential.
    static QString bytesPreview(QByteArrayView bytes);
    // The text with the connection's key replaced by "***".
    QString scrub(QString text) const;
    // The mask of the connection's key, for texts joined from the pieces of
    // an answer (stream events, parts, content blocks).
    const SecretMask &textMask() const { return m_textMask; }
    // A request line for logs: method, URL without credentials, headers with
    // credential values masked.
    QString describeForLog(const HttpRequest &request) const;

protected:
    ProviderClient(QString logTag, ProviderClientOptions options);

    virtual void addHeaders(HttpRequest &request) const = 0;
    // The provider's error code and message from an error body; empty when the
    // body is not in the provider's error format.
    virtual std::pair<QString, QString> parseError(const Json &body) const;

    QString apiKey() const { return m_apiKey; }
    QString logTag() const { return m_logTag; }
    QUrl urlFor(const QString &path) const;

    // The error of a stream item that reports a failure, in the provider's
    // words: "Stream error (<code>): <message>".
    ProviderError streamError(const Json &body) const;
    // The names under nameKey of the list under listKey, without empty ones;
    // throws when the reply has no such list. what names the server in the text.
    static QStringList namesIn(
        const Json &reply, const char *listKey, const char *nameKey, const QString &what);

    // POSTs body to path as a stream and cuts the answer into items with a
    // Splitter (feed/finish). Each item goes to onItem until it returns false;
    // a failure of onItem is kept from the network callback, ends the reading
    // and is raised once the stream is done. onItem is a copy of a named
    // local of the caller (GCC 12's coroutines destroy a lambda made in the
    // call's own expression twice).
    //
    // A stream that breaks off after items or bytes of a 2xx answer were
    // handed on fails as cut off, and so does an event stream whose last
    // item, which the body ended inside, is a JSON object that cannot be read; one whose item
    // made onItem return false (its end marker) is whole, and the exchange
    // ends there, whatever the server does with the connection after it.
    // Some servers answer a streaming request with their plain reply instead:
    // when the body gave no item at all it is returned as the JSON object it
    // is, and anything else (an empty stream, an HTML page, garbage) fails
    // with a text that says what came back.
    template <typename Splitter, typename OnItem>
    QCoro::Task<std::optional<Json>> streamItems(
        QByteArray operation, QString path, QByteArray body, OnItem onItem, std::chrono::milliseconds budget)
    {
        Splitter splitter;
        std::exception_ptr failure;
        bool stopped = false;
        bool received = false; // bytes of the answer arrived
        bool atEnd = false; // the items of a stream that the body ended inside
        qsizetype handled = 0;
        const auto handle = [&](const auto &items) {
            for (const auto &item : items) {
                if (failure || stopped)
                    return;
                ++handled;
                try {
                    stopped = !onItem(item);
                } catch (const ProviderError &e) {
                    // An object the body broke off inside of: the answer was cut.
                    failure = atEnd && e.isUnreadable() && beginsObject(item) ? std::make_exception_ptr(
                                  ProviderError::cutOff(QStringLiteral("the stream ended inside an event")))
                                                                              : std::current_exception();
                } catch (...) {
                    // Never let a failure cross the network callback; raised below.
                    failure = std::current_exception();
                }
            }
        };
        HttpResponse response;
        std::exception_ptr broken;
        try {
            response = co_await streamRequest(
                std::move(operation), "POST", std::move(path), std::move(body),
                [&](const QByteArray &piece) {
                    received = received || !piece.isEmpty();
                    handle(splitter.feed(piece));
                },
                budget, [&] { return stopped || bool(failure); });
        } catch (...) {
            broken = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
        // A stream that said it is whole is whole, whatever became of the
        // connection after it.
        if (broken && !stopped)
            rethrowBroken(broken, handled > 0 || received);
        // Only a stream is read as events; a JSON document that breaks off
        // is a reply that names itself below.
        const QByteArray type = response.contentType();
        atEnd = type == "text/event-stream" || type == "application/x-ndjson";
        handle(splitter.finish());
        if (failure)
            std::rethrow_exception(failure);
        if (handled > 0)
            co_return std::nullopt;
        co_return plainReplyOf(response);
    }

private:
    static bool beginsObject(const QByteArray &item) { return item.trimmed().startsWith('{'); }
    static bool beginsObject(const SseEvent &event) { return beginsObject(event.data); }
    // Raises the failure of a stream request; as cut off when items had
    // already been handed on.
    [[noreturn]] static void rethrowBroken(std::exception_ptr failure, bool begun);
    // The body of a 2xx answer to a streaming request that held no item: its
    // JSON object, or a failure that names what came back.
    Json plainReplyOf(const HttpResponse &response) const;

    // The answer of the last attempt and how many attempts came before it.
    struct Exchanged {
        HttpResponse response;
        int retries = 0;
    };
    QCoro::Task<Exchanged> exchange(QByteArray operation, QByteArray method, QString path, QByteArray body,
        std::function<void(const QByteArray &)> onData, std::chrono::milliseconds budget,
        std::function<bool()> complete = {});
    // errorFor() that also tells how many times the request was repeated.
    ProviderError errorAfter(const Exchanged &exchanged) const;

    QString m_logTag;
    QString m_baseUrl;
    QString m_apiKey;
    SecretMask m_textMask;
    RetryPolicy m_retry;
    std::chrono::milliseconds m_requestTimeout;
    qint64 m_maxReplyBytes;
    std::unique_ptr<BaseHttpClient> m_http;
};
