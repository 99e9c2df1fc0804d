#pragma once

#include "core/http_client.h"
#include "core/json.h"

#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

// Where a streamed answer goes: the head once, before the first piece, then
// every piece of the body as it arrives. complete, when set, is asked after
// each piece: once it says the answer is whole, the exchange ends there, while
// the server may keep its connection open.
struct HttpStreamSink {
    std::function<void(const HttpResponse &head)> onHead;
    std::function<void(const QByteArray &piece)> onData;
    std::function<bool()> complete;

    bool streaming() const { return bool(onData); }
};

// The base client type of the provider connections. A connection sends every
// request through one of these, so a subclass can see and replace each request
// before it leaves and each answer before it is handed on.
class BaseHttpClient
{
public:
    virtual ~BaseHttpClient() = default;
    // Without a sink the whole answer is read; with one, its pieces are handed on
    // as they arrive (the returned response still carries the whole body,
    // unless the request keeps none).
    virtual QCoro::Task<HttpResponse> send(HttpRequest request, HttpStreamSink sink = {}) = 0;
    virtual void close() { }
};

// A plain client on the application's HTTP helper.
class DefaultHttpClient final : public BaseHttpClient
{
public:
    QCoro::Task<HttpResponse> send(HttpRequest request, HttpStreamSink sink = {}) override;
};

// Sits under every OpenAI chat-completions connection. In chat-completions
// traffic it strips the "default_api:" prefix that some models put before tool
// names and adds the "type" that some servers leave out of tool calls (a JSON
// reply is read whole for that before it is handed on). A stream of events is
// handed on as it arrives; a burst of it (a long reply that came whole) has
// its events of text joined on a worker and goes on in a few events, so that
// neither reading it nor showing it in parts holds the window. Its "[DONE]"
// ends the exchange, whatever the server does with the connection after it.
class OpenAICompatHttpClient final : public BaseHttpClient
{
public:
    // What could not be joined goes on in slices of this many bytes, with a
    // turn of the event loop between two.
    static constexpr qsizetype HandOnSlice = 64 * 1024;
    // Bytes waiting at a turn from which they are a burst, joined on a worker.
    static constexpr qsizetype JoinFrom = 16 * 1024;
    // A burst is read in parts of about this many bytes, this many at once
    // on as many workers, so that reading it holds a few parts' worth more
    // than the burst, whatever its size; a whole answer waits after its last
    // byte for about one part's reading.
    static constexpr qsizetype JoinPart = 64 * 1024;
    static constexpr qsizetype JoinsAtOnce = 4;
    // Joined events up to this many go on at once.
    static constexpr qsizetype EventsAtOnce = 256;
    // A burst that keeps coming is handed on at least this often, and once
    // this many bytes of it are read.
    static constexpr int HoldLimitMs = 150;
    static constexpr qsizetype HoldBytes = 1024 * 1024;
    // Requests of this many bytes or more are rewritten on a worker thread.
    static constexpr qsizetype RewriteAsideFrom = 1024 * 1024;

    explicit OpenAICompatHttpClient(std::unique_ptr<BaseHttpClient> inner);
    ~OpenAICompatHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request, HttpStreamSink sink = {}) override;
    void close() override;

    // Adds "type": "function" to tool calls of the choices that lack one.
    static void _patchToolCallTypes(Json &reply);
    // The request with prefixed tool names stripped, or the request itself
    // untouched when nothing needed changing or the body is not a JSON object.
    static HttpRequest rewriteRequest(const HttpRequest &request);
    static bool isChatCompletions(const QUrl &url);

    // Server-sent events with each run of neighbours that carry only text
    // (one choice's delta content, all else alike) joined into one event.
    // fromBoundary: the bytes start an event (else the first is the end of
    // one handed on before, passed as it is); an event not ended yet is kept
    // at the end as it is.
    struct JoinedEvents {
        QByteArray bytes;
        qsizetype events = 0;
        bool endsAtBoundary = true;
    };
    static JoinedEvents joinTextEvents(const QByteArray &bytes, bool fromBoundary);

private:
    static QCoro::Task<> handOn(
        QByteArray body, std::function<void(const QByteArray &)> onData, bool turnFirst = false);

    std::unique_ptr<BaseHttpClient> m_inner;
};
