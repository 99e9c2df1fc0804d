#include "llm/openai_compat_http_client.h"

#include "core/run_aside.h"
#include "core/json_bounded.h"

#include <QRegularExpression>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>
#include <exception>

namespace {

const std::string kToolPrefix = "default_api:";

// Strips the prefix from obj["function"]["name"]; true when a name changed.
// Throws (json type_error) on a name that is not text, which ends the rewrite.
bool stripFunctionName(Json &item)
{
    if (!item.is_object())
        return false;
    auto fn = item.find("function");
    if (fn == item.end() || !fn->is_object())
        return false;
    auto name = fn->find("name");
    const std::string current
        = (name == fn->end() || name->is_null()) ? std::string() : name->get<std::string>();
    if (current.rfind(kToolPrefix, 0) != 0)
        return false;
    (*fn)["name"] = current.substr(kToolPrefix.size());
    return true;
}

// Whether the bytes hold the stream's end: a line "data: [DONE]". Its own
// line: inside an event's JSON a line break is always escaped.
class DoneMarker
{
public:
    bool seenIn(const QByteArray &piece)
    {
        static const QRegularExpression done(
            QStringLiteral("(?:^|[\\r\\n])data: ?\\[DONE\\][ \\t]*[\\r\\n]"));
        // The end of the last piece, so that a marker split between two is found.
        const QByteArray window = m_carry + piece;
        m_carry = window.right(Carry);
        m_seen = m_seen || done.match(QString::fromLatin1(window)).hasMatch();
        return m_seen;
    }

private:
    static constexpr qsizetype Carry = 24;
    // The body starts at a line start.
    QByteArray m_carry = "\n";
    bool m_seen = false;
};

// The pieces of a stream, handed on as they arrive: a slice at a time, each
// after a turn of the event loop.
struct Relay {
    std::function<void(const QByteArray &)> onData;
    QByteArray pending;
    qsizetype at = 0; // pending before this was handed on
    QTimer timer;
    bool handedOn = false;

    void take(const QByteArray &piece)
    {
        pending.append(piece);
        if (!timer.isActive())
            timer.start();
    }
    void step(qsizetype slice)
    {
        if (at >= pending.size())
            return;
        const QByteArray next = pending.mid(at, slice);
        at += next.size();
        if (at == pending.size()) {
            pending.clear();
            at = 0;
        }
        handedOn = true;
        onData(next);
        if (!pending.isEmpty())
            timer.start();
    }
    QByteArray rest()
    {
        timer.stop();
        QByteArray left = pending.mid(at);
        pending.clear();
        at = 0;
        return left;
    }
};

} // namespace

QCoro::Task<> OpenAICompatHttpClient::handOn(
    QByteArray body, std::function<void(const QByteArray &)> onData, bool turnFirst)
{
    for (qsizetype at = 0; at < body.size(); at += HandOnSlice) {
        // The event loop's turn between two slices: the window answers
        // while a long reply is taken in.
        if (at > 0 || turnFirst)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        onData(body.mid(at, HandOnSlice));
    }
}

QCoro::Task<HttpResponse> DefaultHttpClient::send(HttpRequest request, HttpStreamSink sink)
{
    if (!sink.streaming())
        co_return co_await Http::send(std::move(request));
    co_return co_await Http::stream(std::move(request), sink.onData, sink.onHead, sink.complete);
}

OpenAICompatHttpClient::OpenAICompatHttpClient(std::unique_ptr<BaseHttpClient> inner)
    : m_inner(inner ? std::move(inner) : std::make_unique<DefaultHttpClient>())
{
}

OpenAICompatHttpClient::~OpenAICompatHttpClient() = default;

void OpenAICompatHttpClient::close() { m_inner->close(); }

bool OpenAICompatHttpClient::isChatCompletions(const QUrl &url)
{
    return url.path().contains(QLatin1String("chat/completions"));
}

HttpRequest OpenAICompatHttpClient::_rewriteRequest(const HttpRequest &request)
{
    try {
        // Too deep, not JSON or not UTF-8: sent as it came, byte for byte.
        if (BoundedJson::repairedText(QByteArrayView(request.body)))
            return request;
        Json body = BoundedJson::parse(QByteArrayView(request.body));
        if (!body.is_object())
            return request;
        bool changed = false;
        auto tools = body.find("tools");
        if (tools != body.end() && tools->is_array()) {
            for (Json &tool : *tools)
                changed = stripFunctionName(tool) || changed;
        }
        auto messages = body.find("messages");
        if (messages != body.end() && messages->is_array()) {
            for (Json &message : *messages) {
                if (!message.is_object())
                    continue;
                auto calls = message.find("tool_calls");
                if (calls == message.end() || !calls->is_array())
                    continue;
                for (Json &call : *calls)
                    changed = stripFunctionName(call) || changed;
            }
        }
        if (!changed)
            return request;
        HttpRequest rewritten = request;
        rewritten.body = JsonUtil::dump(body);
        return rewritten;
    } catch (const std::exception &) {
        // Not JSON, not UTF-8, or a name of the wrong kind: send it as it came.
        return request;
    }
}

void OpenAICompatHttpClient::_patchToolCallTypes(Json &reply)
{
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array())
        return;
    for (Json &choice : *choices) {
        if (!choice.is_object())
            continue;
        for (const char *key : { "message", "delta" }) {
            auto part = choice.find(key);
            if (part == choice.end() || !part->is_object())
                continue;
            auto calls = part->find("tool_calls");
            if (calls == part->end() || !calls->is_array())
                continue;
            for (Json &call : *calls) {
                if (call.is_object() && !call.contains("type"))
                    call["type"] = "function";
            }
        }
    }
}

QCoro::Task<HttpResponse> OpenAICompatHttpClient::send(HttpRequest request, HttpStreamSink sink)
{
    if (!isChatCompletions(request.url))
        co_return co_await m_inner->send(std::move(request), std::move(sink));

    // A JSON reply is read whole first: the patch needs the complete
    // document. It is read as it arrives, so that what came before a deadline
    // or the size cap is there to hand on, with the status its head had. A
    // stream is handed on as it arrives; its end marker ends the exchange.
    int headStatus = 0;
    bool relaying = false;
    auto relay = std::make_shared<Relay>();
    relay->onData = sink.onData;
    relay->timer.setSingleShot(true);
    relay->timer.setInterval(0);
    QObject::connect(&relay->timer, &QTimer::timeout, [weak = std::weak_ptr<Relay>(relay)] {
        if (auto r = weak.lock())
            r->step(HandOnSlice);
    });
    DoneMarker marker;
    bool ended = false;
    HttpStreamSink whole;
    whole.onHead = [&](const HttpResponse &head) {
        headStatus = head.status;
        relaying = sink.streaming() && head.contentType() != "application/json";
        if (relaying && sink.onHead)
            sink.onHead(head);
    };
    whole.onData = [&](const QByteArray &piece) {
        if (!relaying)
            return;
        ended = ended || marker.seenIn(piece);
        relay->take(piece);
    };
    whole.complete = [&] { return ended || (sink.complete && sink.complete()); };
    // A request of megabytes (a tool result of that size sent on) is read
    // and written again on a worker, so that it never holds the window.
    HttpRequest outgoing;
    if (request.body.size() < RewriteAsideFrom) {
        outgoing = _rewriteRequest(request);
    } else {
        auto rewrite = [request] { return std::make_shared<HttpRequest>(_rewriteRequest(request)); };
        const QFuture<std::shared_ptr<HttpRequest>> rewriting = runAside(std::move(rewrite));
        const std::shared_ptr<HttpRequest> rewritten = co_await rewriting;
        outgoing = std::move(*rewritten);
    }
    HttpResponse response = co_await m_inner->send(std::move(outgoing), whole);
    if (relaying) {
        // What arrived after the last slice went on, the end marker among it.
        co_await handOn(relay->rest(), sink.onData, relay->handedOn);
        co_return response;
    }
    if (response.answered()) {
        // A stream of events, an error page or a document nested too deep:
        // handed on as received.
        Json reply = BoundedJson::parse(QByteArrayView(response.body));
        if (reply.is_object()) {
            _patchToolCallTypes(reply);
            response.body = JsonUtil::dump(reply);
        }
    }
    // A reply that broke off, ran into the deadline or passed the size cap
    // after a 2xx head is handed on as far as it came, so its reader sees
    // what arrived and that its end is missing.
    const int status = response.answered() || headStatus == 0 ? response.status : headStatus;
    const bool arrivedInPart
        = !response.answered() && status >= 200 && status < 300 && !response.body.isEmpty();
    if (sink.streaming() && (response.answered() || arrivedInPart)) {
        if (sink.onHead) {
            HttpResponse head = response;
            head.status = status;
            sink.onHead(head);
        }
        if (!response.body.isEmpty())
            co_await handOn(response.body, sink.onData);
    }
    co_return response;
}
