/*
 * Sends a provider's HTTP requests, repeats those that failed in passing, and turns failures into
 * ProviderError, with the API key masked in logged requests and in texts taken from an answer.
 * request, streamRequest and requestJson all run through exchange, which builds each attempt anew,
 * sends it and decides whether to wait and go again. exchange throws when no answer came but
 * returns an answer with an error status: request hands that on, while the other two throw it
 * through errorAfter. Pieces of a stream reach the caller only after a 2xx head, and once one has,
 * no retry follows, as it would deliver the beginning twice.
 */
#include "llm/provider_client.h"
#include "core/run_aside.h"

#include "core/account_generation.h"
#include "core/logger.h"
#include "core/secret_mask.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

using std::chrono::milliseconds;

// Doubles the wait with each retry, counted from 1, and spreads it at random by the share jitter.
// With an initialDelay of 500 ms, a maxDelay of 8000 and a jitter of 0.25, retry 3 has a base of
// 2000 ms and waits 1500 to 2500.
std::chrono::milliseconds RetryPolicy::delayBefore(int retry) const
{
    const double cap = double(maxDelay.count());
    double base = double(initialDelay.count()) * std::pow(2.0, std::max(0, retry - 1));
    // Capped before the spread, so that late retries still vary: in that example retry 6 falls
    // from 16000 to 8000 and waits 6000 to 8000 ms. The clamp below keeps the spread from passing
    // the cap.
    base = std::min(base, cap);
    const double spread = base * jitter * (QRandomGenerator::global()->generateDouble() * 2.0 - 1.0);
    return milliseconds(std::llround(std::clamp(base + spread, 0.0, cap)));
}

bool RetryPolicy::isRetryableStatus(int status)
{
    // Everything from 500 up counts, 529 included. Status 0, where no answer came, is not covered
    // here; exchange judges that case by itself.
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

ProviderError::ProviderError(const QString &message, int status, QString code, bool timedOut)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_status(status)
    , m_code(std::move(code))
    , m_timedOut(timedOut)
{
}

ProviderClient::ProviderClient(QString logTag, ProviderClientOptions options)
    : m_logTag(std::move(logTag))
    , m_baseUrl(options.baseUrl)
    , m_apiKey(options.apiKey)
    , m_textMask({ options.apiKey })
    , m_retry(options.retry)
    , m_requestTimeout(options.requestTimeout)
    , m_maxReplyBytes(options.maxReplyBytes)
    , m_http(options.http ? std::move(options.http) : std::make_unique<DefaultHttpClient>())
{
    // urlFor puts a slash between base and path, so the base must not end in one: "/v1//" becomes
    // "/v1".
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

ProviderClient::~ProviderClient() = default;

void ProviderClient::close() { m_http->close(); }

QUrl ProviderClient::urlFor(const QString &path) const
{
    if (path.isEmpty())
        return QUrl(m_baseUrl);
    // "models" and "/models" lead to the same address; an empty path, handled above, gives the
    // base without a slash at its end.
    return QUrl(m_baseUrl + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

QString ProviderClient::scrub(QString text) const { return Http::maskSecrets(std::move(text), { m_apiKey }); }

QString ProviderClient::describeForLog(const HttpRequest &request) const
{
    QStringList headers;
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        // Works from a list of headers that may be shown: one that isSafeHeader does not know is
        // logged as ***, so a newly added header stays hidden until it is listed.
        const bool secret = !Http::isSafeHeader(lower);
        headers << QString::fromLatin1(lower) + QStringLiteral(": ")
                + (secret ? QStringLiteral("***") : QString::fromUtf8(value));
    }
    // The finished line is masked once more, for a key that stands outside the headers, such as in
    // the address.
    return scrub(Http::describe(request) + QStringLiteral(" [") + headers.join(QStringLiteral(", "))
        + QLatin1Char(']'));
}

// Returns code and message, in that order. {"error": "text"} gives the message alone; a pair of
// empty strings means that no known form of error was found.
std::pair<QString, QString> ProviderClient::parseError(const Json &body) const
{
    if (!body.is_object())
        return {};
    const auto error = body.find("error");
    if (error == body.end())
        return {};
    if (error->is_string())
        return { QString(), QString::fromStdString(error->get<std::string>()) };
    if (!error->is_object())
        return {};
    QString code;
    // The first of these that holds a string wins. With {"code": 429, "status":
    // "RESOURCE_EXHAUSTED"} the number is passed over and the status becomes the code, a name the
    // overload retry looks for.
    for (const char *key : { "code", "status", "type" }) {
        const auto it = error->find(key);
        if (it != error->end() && it->is_string()) {
            code = QString::fromStdString(it->get<std::string>());
            break;
        }
    }
    return { code, JsonUtil::string(*error, "message") };
}

ProviderError ProviderClient::streamError(const Json &body) const
{
    const auto [code, message] = parseError(body);
    // Status 0, as the HTTP status belonged to an answer that had begun well; code is what still
    // tells an overload from other failures.
    return ProviderError(scrub(QStringLiteral("Stream error (%1): %2").arg(code, message)), 0, code);
}

ProviderError ProviderError::cutOff(const QString &reason, bool timedOut)
{
    ProviderError error(QStringLiteral("The answer was cut off: ") + reason, 0, {}, timedOut);
    error.m_cutOff = true;
    return error;
}

ProviderError ProviderError::unreadable(const QString &what, bool begun)
{
    // Once part of the answer was received, the error is also marked as cut off; otherwise it is
    // only unreadable.
    ProviderError error = begun ? cutOff(what) : ProviderError(what);
    error.m_unreadable = true;
    return error;
}

// Never returns. When the answer had begun, an error without an HTTP status is rethrown as a
// cut-off answer; whatever else comes in is rethrown as it is.
void ProviderClient::rethrowBroken(std::exception_ptr failure, bool begun)
{
    if (begun) {
        try {
            std::rethrow_exception(failure);
        } catch (const ProviderError &e) {
            if (!e.isCutOff() && e.status() == 0) {
                // Keeps the message and the timeout, size and retry marks but not the code, so
                // OverloadRetry no longer takes it for an overload and passes it on at once.
                ProviderError cut = ProviderError::cutOff(e.message(), e.timedOut());
                cut.setTooLarge(e.tooLarge());
                cut.setRetries(e.retries());
                // Leaves the function: the catch (...) below belongs to the same try and does not
                // catch what this handler throws.
                throw cut;
            }
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

QString ProviderClient::bodyPreview(QByteArrayView bytes) const
{
    // Masked before it is shortened: a key cut in two would show its start.
    return bytesPreview(QByteArrayView(SecretMask({ m_apiKey }).masked(bytes)));
}

QString ProviderClient::bytesPreview(QByteArrayView bytes)
{
    constexpr qsizetype Shown = 160;
    // A UTF-8 character takes at most four bytes, so this many bytes are enough for 160 characters
    // however long the body is, without decoding the rest.
    const QByteArrayView head = bytes.first(std::min(bytes.size(), Shown * 4));
    QString text = QString::fromUtf8(head);
    // A character cut at the end of the view is no sign of binary data.
    const qsizetype checked = head.size() < bytes.size() ? text.size() - 1 : text.size();
    bool binary = false;
    for (qsizetype i = 0; i < checked && !binary; ++i) {
        const QChar c = text.at(i);
        // Bytes that are not valid UTF-8 decode to the replacement character; control characters
        // other than white space, such as NUL, count as binary too.
        binary = c == QChar::ReplacementCharacter || (c.unicode() < 0x20 && !c.isSpace());
    }
    if (binary) {
        const QByteArrayView first = bytes.first(std::min<qsizetype>(bytes.size(), 16));
        return QStringLiteral("binary data (%1…)").arg(QString::fromLatin1(first.toByteArray().toHex(' ')));
    }
    // Line breaks and runs of spaces become single spaces, which keeps the preview on one line.
    text = text.simplified();
    // The ellipsis also appears when only the bytes were cut: 10,000 bytes that are mostly spaces
    // may leave a short text, yet more followed.
    if (text.size() > Shown || head.size() < bytes.size())
        text = text.left(Shown) + QStringLiteral("…");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Takes an answer that was to be a stream but brought no event. A JSON object is returned as a
// plain reply; an empty body or a broken stream counts as cut off, and anything else as
// unreadable.
Json ProviderClient::plainReplyOf(const HttpResponse &response) const
{
    const QByteArray type = response.contentType();
    const QString what
        = QStringLiteral("%1, %2 bytes")
              .arg(type.isEmpty() ? QStringLiteral("no content type") : QString::fromLatin1(type))
              .arg(response.body.size());
    if (response.body.trimmed().isEmpty())
        throw ProviderError::cutOff(
            QStringLiteral("the server ended the stream before its first event (%1)").arg(what));
    // Tried before the content type is looked at, so a JSON object is accepted even when the
    // server labels it a stream. An array or a bare value is not enough.
    const Json decoded = JsonUtil::parse(response.body);
    if (decoded.is_object())
        return decoded;
    const bool stream = type == "text/event-stream" || type == "application/x-ndjson";
    if (stream)
        throw ProviderError::cutOff(
            scrub(QStringLiteral("the server ended the stream before its first event (%1): %2")
                      .arg(what, bodyPreview(response.body))));
    // Carries the HTTP status, unlike the cut-off errors above, so rethrowBroken does not turn it
    // into one.
    throw ProviderError(
        scrub(QStringLiteral("Unreadable answer from %1 (HTTP %2): neither a stream nor a JSON "
                             "reply but %3: %4")
                  .arg(m_logTag)
                  .arg(response.status)
                  .arg(what, bodyPreview(response.body))),
        response.status);
}

QStringList ProviderClient::namesIn(
    const Json &reply, const char *listKey, const char *nameKey, const QString &what)
{
    const auto list = reply.find(listKey);
    // A reply that is no object ends here too, since find on it gives end(). An empty list passes
    // and returns no names, which a connection test can still report as a success.
    if (list == reply.end() || !list->is_array())
        throw ProviderError(QStringLiteral("Unexpected model list from %1: no \"%2\" list")
                                .arg(what, QString::fromLatin1(listKey)));
    QStringList names;
    for (const Json &item : *list) {
        const QString name = JsonUtil::string(item, nameKey);
        // An entry without a usable name is left out and does not fail the whole list.
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

ProviderError ProviderClient::errorFor(const HttpResponse &response) const
{
    // Without an answer there is no status or body to read: the transport's own text becomes the
    // message, and the timeout and size marks are carried over.
    if (!response.answered()) {
        ProviderError error(scrub(response.transportError), 0, {}, response.timedOut);
        error.setTooLarge(response.tooLarge);
        return error;
    }
    const Json body = JsonUtil::parse(response.body);
    auto [code, message] = body.is_discarded() ? std::pair<QString, QString>() : parseError(body);
    // A body that is not JSON, or has no error in a known form, is quoted itself, up to 300
    // characters, so that the message still says something.
    if (message.isEmpty() && code.isEmpty()) {
        // Masked before it is shortened: a key cut in two would show its start.
        message = scrub(response.masked(QString::fromUtf8(response.body))).simplified();
        if (message.size() > 300)
            message = message.left(300) + QStringLiteral("…");
    }
    // Built up as far as the parts are known, for example "HTTP 429 (RESOURCE_EXHAUSTED): Quota
    // exceeded", or just "HTTP 502" for an empty body.
    QString text = QStringLiteral("HTTP %1").arg(response.status);
    if (!code.isEmpty())
        text += QStringLiteral(" (%1)").arg(code);
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    return ProviderError(scrub(response.masked(text)), response.status, code);
}

ProviderError ProviderClient::errorAfter(const Exchanged &exchanged) const
{
    ProviderError error = errorFor(exchanged.response);
    error.setRetries(exchanged.retries);
    return error;
}

QCoro::Task<HttpResponse> ProviderClient::request(
    QByteArray operation, QByteArray method, QString path, QByteArray body, std::chrono::milliseconds budget)
{
    Exchanged exchanged = co_await exchange(
        std::move(operation), std::move(method), std::move(path), std::move(body), {}, budget);
    // An error status is returned and not thrown, so the caller has to check isSuccess() itself;
    // only a missing answer throws.
    co_return std::move(exchanged.response);
}

QCoro::Task<HttpResponse> ProviderClient::streamRequest(QByteArray operation, QByteArray method, QString path,
    QByteArray body, std::function<void(const QByteArray &)> onData, std::chrono::milliseconds budget,
    std::function<bool()> complete)
{
    Exchanged exchanged = co_await exchange(std::move(operation), std::move(method), std::move(path),
        std::move(body), std::move(onData), budget, std::move(complete));
    // By now an error answer has its body in the response, as exchange gathered it there, so
    // errorAfter can read the server's reason. On success the pieces went to onData.
    if (!exchanged.response.isSuccess())
        throw errorAfter(exchanged);
    co_return std::move(exchanged.response);
}

QCoro::Task<Json> ProviderClient::requestJson(
    QByteArray operation, QByteArray method, QString path, Json body, std::chrono::milliseconds budget)
{
    QByteArray bytes;
    // A null body means a request without one: bytes stays empty, and exchange then sends no
    // Content-Type.
    if (!body.is_null()) {
        const QFuture<QByteArray> writing = dumpAside(std::move(body));
        bytes = co_await writing;
    }
    const Exchanged exchanged
        = co_await exchange(std::move(operation), std::move(method), std::move(path), bytes, {}, budget);
    const HttpResponse &response = exchanged.response;
    if (!response.isSuccess())
        throw errorAfter(exchanged);
    Json decoded = JsonUtil::parse(response.body);
    // Only text that is not JSON is refused here; a null, an array or a bare value is returned,
    // and its shape is left to the caller.
    if (decoded.is_discarded())
        throw ProviderError(scrub(QStringLiteral("Unreadable answer from %1 (HTTP %2): not JSON but %3")
                                      .arg(m_logTag)
                                      .arg(response.status)
                                      .arg(bodyPreview(response.body))),
            response.status);
    co_return decoded;
}

// Repeats the request until it is answered for good or may not be repeated. budget covers all
// attempts and the pauses between them; at zero or less there is no overall limit, and each
// attempt has m_requestTimeout.
QCoro::Task<ProviderClient::Exchanged> ProviderClient::exchange(QByteArray operation, QByteArray method,
    QString path, QByteArray body, std::function<void(const QByteArray &)> onData,
    std::chrono::milliseconds budget, std::function<bool()> complete)
{
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return budget - milliseconds(clock.elapsed()); };
    // Every attempt belongs to the account the first was made for: a retry
    // after it signed out is not sent.
    const quint64 generation = AccountGeneration::current();
    for (int attempt = 0;; ++attempt) {
        // Built anew for each attempt, because the request is moved into send and its timeout
        // depends on the time left.
        HttpRequest request;
        request.generation = generation;
        request.operation = operation;
        request.method = method;
        request.url = urlFor(path);
        request.body = body;
        if (!body.isEmpty())
            request.header("Content-Type", "application/json");
        addHeaders(request);
        request.maxBodyBytes = m_maxReplyBytes;
        request.timeout = m_requestTimeout;
        if (budget.count() > 0) {
            // Nothing is sent once the budget is spent, and the error counts the retries made so
            // far.
            if (left().count() <= 0) {
                ProviderError error(QStringLiteral("Request timed out"), 0, {}, true);
                error.setRetries(attempt);
                throw error;
            }
            // With a budget of 10 s, a request timeout of 8 s and 5 s already gone, this attempt
            // gets 5 s.
            request.timeout = std::min(m_requestTimeout, left());
        }
        appLogger().debug(m_logTag + QStringLiteral(" request: ") + describeForLog(request));

        bool passBody = false;
        bool delivered = false;
        // What is handed on is not kept a second time: the response keeps
        // only the body of an error answer, which is not handed on.
        QByteArray errorBody;
        HttpStreamSink sink;
        if (onData) {
            request.keepBody = false;
            // The head arrives before the first piece, so passBody is settled by the time onData
            // needs it. The callbacks refer to locals of this attempt, which live on while send is
            // awaited.
            sink.onHead = [&passBody](const HttpResponse &head) {
                passBody = head.status >= 200 && head.status < 300;
            };
            sink.onData = [&](const QByteArray &piece) {
                if (!passBody) {
                    errorBody.append(piece);
                    return;
                }
                // From here on the caller holds part of the answer, which rules out another
                // attempt below.
                delivered = true;
                onData(piece);
            };
            sink.complete = complete;
        }
        HttpResponse response = co_await m_http->send(std::move(request), sink);
        // Puts the gathered error text where errorFor looks for it; after a success this leaves
        // the body empty.
        if (onData)
            response.body = std::move(errorBody);

        // Kept as a value, because response may be moved into exchanged before this is asked
        // again.
        const bool answered = response.answered();
        // A request that used up its whole deadline is no lost connection, and
        // a reply past the size cap is final: a server that streams without
        // end would send it all again. So is a refused redirect or a body that
        // cannot be decoded.
        const bool retryable = !response.tooLarge && !response.refused
            && ((!answered && !response.timedOut) || RetryPolicy::isRetryableStatus(response.status));
        // attempt starts at 0, so maxRetries of 2 allows three requests in all; delayBefore counts
        // from 1, hence the attempt + 1 below.
        bool again = retryable && !delivered && attempt < m_retry.maxRetries;
        const milliseconds pause = again ? m_retry.delayBefore(attempt + 1) : milliseconds(0);
        // A pause that would use up the rest of the budget is not begun: with 2 s left and a pause
        // of 3 s, the caller gets the real failure now and not a timeout later.
        if (again && budget.count() > 0 && pause >= left())
            again = false;
        if (!again) {
            // attempt equals the number of retries made, since the first request was number 0;
            // errorAfter puts it into the error.
            Exchanged exchanged { std::move(response), attempt };
            if (!answered)
                throw errorAfter(exchanged);
            co_return exchanged;
        }
        const QString why
            = answered ? QStringLiteral("HTTP %1").arg(response.status) : scrub(response.transportError);
        appLogger().warning(QStringLiteral("%1 request failed (%2), retry %3 of %4 in %5 ms")
                                .arg(m_logTag, why)
                                .arg(attempt + 1)
                                .arg(m_retry.maxRetries)
                                .arg(pause.count()));
        // Waits on a timer, so the event loop keeps running during the pause.
        co_await QCoro::sleepFor(pause);
    }
}
