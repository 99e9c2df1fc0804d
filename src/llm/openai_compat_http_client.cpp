#include "llm/openai_compat_http_client.h"

#include "core/run_aside.h"
#include "core/json_bounded.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <exception>
#include <optional>
#include <string>
#include <vector>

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
        if (m_seen)
            return true;
        // Across the seam with the end of the last piece, so that a marker
        // split between two is found, and within the piece.
        m_seen = holdsMarker(m_carry + piece.left(Carry)) || holdsMarker(piece);
        m_carry = piece.size() >= Carry ? piece.right(Carry) : (m_carry + piece).right(Carry);
        return m_seen;
    }

private:
    // The marker's line whole within the bytes: a line break before it, an
    // optional space after "data:", blanks after it, then a line break.
    static bool holdsMarker(QByteArrayView bytes)
    {
        for (qsizetype at = bytes.indexOf("[DONE]"); at >= 0; at = bytes.indexOf("[DONE]", at + 1)) {
            qsizetype start = at > 0 && bytes[at - 1] == ' ' ? at - 1 : at;
            if (start < 6 || bytes.sliced(start - 5, 5) != "data:")
                continue;
            start -= 5;
            if (bytes[start - 1] != '\n' && bytes[start - 1] != '\r')
                continue;
            qsizetype end = at + 6;
            while (end < bytes.size() && (bytes[end] == ' ' || bytes[end] == '\t'))
                ++end;
            if (end < bytes.size() && (bytes[end] == '\n' || bytes[end] == '\r'))
                return true;
        }
        return false;
    }

    static constexpr qsizetype Carry = 24;
    // The body starts at a line start.
    QByteArray m_carry = "\n";
    bool m_seen = false;
};

// Where an event ends in text: after a blank line ("\n\n" or "\n\r\n").
qsizetype eventEndAfter(const QByteArray &bytes, qsizetype from)
{
    for (qsizetype at = bytes.indexOf('\n', from); at >= 0; at = bytes.indexOf('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n')
            return at + 2;
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n')
            return at + 3;
    }
    return -1;
}

bool endsAnEvent(const QByteArray &bytes) { return bytes.endsWith("\n\n") || bytes.endsWith("\n\r\n"); }

// The content of an event that carries text and nothing else of its own: one
// data line of JSON whose one choice's delta holds "content". The event
// without that text (and without the random padding some servers add to
// each event) is what two such events must share to be joined.
std::optional<std::string> ownText(QByteArrayView event, Json &rest)
{
    while (event.endsWith('\n') || event.endsWith('\r'))
        event.chop(1);
    if (!event.startsWith("data:") || event.contains('\n') || event.contains('\r'))
        return std::nullopt;
    QByteArrayView data = event.sliced(5);
    if (data.startsWith(' '))
        data = data.sliced(1);
    if (!data.startsWith('{'))
        return std::nullopt;
    rest = BoundedJson::parse(data);
    if (!rest.is_object())
        return std::nullopt;
    auto choices = rest.find("choices");
    if (choices == rest.end() || !choices->is_array() || choices->size() != 1 || !(*choices)[0].is_object())
        return std::nullopt;
    auto delta = (*choices)[0].find("delta");
    if (delta == (*choices)[0].end() || !delta->is_object())
        return std::nullopt;
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string())
        return std::nullopt;
    std::string text = content->get<std::string>();
    delta->erase(content);
    rest.erase("obfuscation");
    return text;
}

// The pieces of a stream, handed on as they arrive. A piece that arrives
// while the window is busy goes on at once; a burst (a long reply that came
// whole, or faster than it is read) has its events of text joined on
// workers, in parts of about JoinPart bytes, a few at once, and is handed on
// in a few events: once the stream's end has arrived, all that is left at
// once when it is read; before, once HoldBytes are read or HoldLimitMs after
// the first of it was held, so the screen lays the answer out once instead of
// for every read of it. What will not join goes on in slices, a turn of the
// event loop between two of them.
struct Relay {
    std::function<void(const QByteArray &)> onData;
    // Arrived, not read yet: the pieces as they came, the first from `offset`.
    std::deque<QByteArray> pending;
    qsizetype offset = 0;
    qsizetype pendingBytes = 0;
    QByteArray ready; // read: handed on whole when `readyEvents` are few, else in slices
    qsizetype readyEvents = 0;
    bool boundary = true; // what was taken for reading ends between two events
    bool ended = false; // the stream's end arrived: nothing more is waited for
    QTimer timer;
    QElapsedTimer held; // since the burst's first bytes were held back
    // Parts being read, in the stream's order: a part's events wait for
    // those of the parts before it. Those read are let go outside their
    // signal.
    using Join = QFutureWatcher<OpenAICompatHttpClient::JoinedEvents>;
    std::deque<std::shared_ptr<Join>> joining;
    std::vector<std::shared_ptr<Join>> spent;
    std::weak_ptr<Relay> self;
    bool finishing = false; // the exchange ended: finish() hands on the rest
    bool handedAny = false;

    bool busy() const { return !joining.empty(); }

    void take(const QByteArray &piece)
    {
        if (piece.isEmpty())
            return;
        pending.push_back(piece);
        pendingBytes += piece.size();
        if (!finishing)
            timer.start(0);
    }

    void hand(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        handedAny = true;
        onData(bytes);
    }

    // The next part of what is pending, about JoinPart bytes, ended after an
    // event where one ends within its last piece; the pieces it used up are
    // let go, so a burst's bytes are held once, not twice, while it is read.
    QByteArray takePart(qsizetype most)
    {
        QByteArray part;
        while (!pending.empty() && part.size() < most) {
            const QByteArray &front = pending.front();
            qsizetype n = front.size() - offset;
            if (part.size() + n > most) {
                const qsizetype end = eventEndAfter(front, offset + (most - part.size()));
                if (end >= 0)
                    n = end - offset;
            }
            if (part.isEmpty() && offset == 0 && n == front.size())
                part = front;
            else
                part.append(front.constData() + offset, n);
            offset += n;
            if (offset == front.size()) {
                pending.pop_front();
                offset = 0;
            }
        }
        pendingBytes -= part.size();
        return part;
    }

    void startJoin()
    {
        if (!held.isValid())
            held.start();
        QByteArray part = takePart(OpenAICompatHttpClient::JoinPart);
        // Exact when the part was cut after an event; else, at worst, the
        // next part's first event goes on unjoined.
        const bool from = std::exchange(boundary, endsAnEvent(part));
        auto join = std::make_shared<Join>();
        QObject::connect(join.get(), &QFutureWatcherBase::finished, [weak = self] {
            if (auto r = weak.lock())
                r->joined();
        });
        join->setFuture(runAside(
            [bytes = std::move(part), from] { return OpenAICompatHttpClient::joinTextEvents(bytes, from); }));
        joining.push_back(std::move(join));
    }

    // Hands on what was read: at once when joined into few events, else the
    // next slice. True when something of it is left for a later turn.
    bool handReady()
    {
        if (ready.isEmpty())
            return false;
        if (readyEvents <= OpenAICompatHttpClient::EventsAtOnce) {
            hand(std::exchange(ready, {}));
            readyEvents = 0;
            held.invalidate();
            return false;
        }
        const QByteArray next = ready.left(OpenAICompatHttpClient::HandOnSlice);
        ready.remove(0, next.size());
        if (ready.isEmpty()) {
            readyEvents = 0;
            held.invalidate();
        }
        hand(next);
        return !ready.isEmpty();
    }

    // Whether what was read is held back: until the rest is read once the
    // stream has ended, else while more of the burst may come, up to the
    // hold's limit. A burst comes faster than a frame but in many reads, and
    // each piece handed on has the screen lay out the grown answer again.
    bool holding() const
    {
        if (readyEvents > OpenAICompatHttpClient::EventsAtOnce
            || ready.size() >= OpenAICompatHttpClient::HoldBytes)
            return false;
        if (ended)
            return busy() || pendingBytes > 0;
        return held.isValid() && held.elapsed() < OpenAICompatHttpClient::HoldLimitMs;
    }

    // What is left of the hold, when what was read waits for it alone.
    int holdLeftMs() const
    {
        if (ended || busy() || pendingBytes > 0 || ready.isEmpty() || !held.isValid())
            return -1;
        return int(std::max<qint64>(0, OpenAICompatHttpClient::HoldLimitMs - held.elapsed()));
    }

    // Reads what is pending, or hands it on as it came when it is a live
    // stream's piece (nothing read or held before it).
    void readPending()
    {
        if (pendingBytes == 0)
            return;
        if (!busy() && ready.isEmpty() && !held.isValid()
            && pendingBytes < OpenAICompatHttpClient::JoinFrom) {
            const QByteArray piece = takePart(pendingBytes);
            boundary = endsAnEvent(piece);
            hand(piece);
            return;
        }
        while (pendingBytes > 0 && qsizetype(joining.size()) < OpenAICompatHttpClient::JoinsAtOnce)
            startJoin();
    }

    // One turn: the next parts read, what was read handed on unless held.
    // True when something is left for a later turn.
    bool turn()
    {
        spent.clear();
        readPending();
        return !ready.isEmpty() && !holding() && handReady();
    }

    void step()
    {
        if (finishing)
            return; // finish() goes on
        if (turn())
            timer.start(0);
        else if (const int left = holdLeftMs(); left >= 0)
            timer.start(left);
    }

    // A part was read: the parts read in order go to what is ready.
    void joined()
    {
        while (!joining.empty() && joining.front()->isFinished()) {
            const OpenAICompatHttpClient::JoinedEvents out = joining.front()->result();
            ready.append(out.bytes);
            readyEvents += out.events;
            spent.push_back(std::move(joining.front()));
            joining.pop_front();
        }
        if (!finishing)
            timer.start(0);
    }

    // The exchange ended: what is left, read and handed on, in order.
    QCoro::Task<> finish()
    {
        ended = true;
        finishing = true;
        timer.stop();
        // The exchange may end in the very turn a step handed a piece on:
        // the window gets its turn before the next one.
        if (handedAny && (pendingBytes > 0 || !ready.isEmpty()))
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        for (;;) {
            const bool more = turn();
            if (busy()) {
                const std::shared_ptr<Join> first = joining.front();
                co_await qCoro(first.get(), &QFutureWatcherBase::finished);
                // Out of the watcher's signal first: the exchange may end and
                // take the watcher with it.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            } else if (more) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            } else if (pendingBytes == 0 && ready.isEmpty()) {
                break;
            }
        }
    }
};

} // namespace

OpenAICompatHttpClient::JoinedEvents OpenAICompatHttpClient::joinTextEvents(
    const QByteArray &bytes, bool fromBoundary)
{
    JoinedEvents out;
    out.bytes.reserve(bytes.size() / 4);
    qsizetype at = 0;
    if (!fromBoundary) {
        // The end of an event that began in bytes handed on before.
        const qsizetype end = eventEndAfter(bytes, 0);
        at = end < 0 ? bytes.size() : end;
        out.bytes.append(bytes.left(at));
        if (end >= 0)
            ++out.events;
    }
    // A run of events of text that differ in nothing else, as one event.
    Json runRest;
    std::string runText;
    QByteArrayView runFirst;
    int runCount = 0;
    const auto flush = [&] {
        if (runCount == 1) {
            out.bytes.append(runFirst);
        } else if (runCount > 1) {
            Json joined = runRest;
            joined["choices"][0]["delta"]["content"] = std::move(runText);
            out.bytes.append("data: ");
            out.bytes.append(JsonUtil::dump(joined));
            out.bytes.append("\n\n");
        }
        if (runCount > 0)
            ++out.events;
        runCount = 0;
        runText.clear();
    };
    while (at < bytes.size()) {
        const qsizetype end = eventEndAfter(bytes, at);
        if (end < 0)
            break;
        const QByteArrayView event(bytes.constData() + at, end - at);
        at = end;
        Json rest;
        std::optional<std::string> text = ownText(event, rest);
        if (text && runCount > 0 && rest == runRest) {
            runText += *text;
            ++runCount;
            continue;
        }
        flush();
        if (!text) {
            out.bytes.append(event);
            ++out.events;
            continue;
        }
        runRest = std::move(rest);
        runText = std::move(*text);
        runFirst = event;
        runCount = 1;
    }
    flush();
    // The start of an event whose end is still to come.
    out.bytes.append(bytes.mid(at));
    out.endsAtBoundary = at == bytes.size() && (at > 0 ? endsAnEvent(bytes) : fromBoundary);
    return out;
}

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

HttpRequest OpenAICompatHttpClient::rewriteRequest(const HttpRequest &request)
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
            r->step();
    });
    relay->self = relay;
    DoneMarker marker;
    bool ended = false;
    HttpStreamSink whole;
    whole.onHead = [&](const HttpResponse &head) {
        headStatus = head.status;
        relaying = sink.streaming() && head.contentType() != "application/json";
        if (relaying && sink.onHead)
            sink.onHead(head);
    };
    // The inner client keeps the body only when the caller asked for it; a
    // reply that is not relayed is needed whole all the same.
    const bool innerKeepsBody = request.keepBody;
    QByteArray unrelayed;
    whole.onData = [&](const QByteArray &piece) {
        if (!relaying) {
            if (!innerKeepsBody)
                unrelayed.append(piece);
            return;
        }
        ended = ended || marker.seenIn(piece);
        relay->take(piece);
        relay->ended = ended;
    };
    whole.complete = [&] { return ended || (sink.complete && sink.complete()); };
    // A request of megabytes (a tool result of that size sent on) is read
    // and written again on a worker, so that it never holds the window.
    HttpRequest outgoing;
    if (request.body.size() < RewriteAsideFrom) {
        outgoing = rewriteRequest(request);
    } else {
        auto rewrite = [request] { return std::make_shared<HttpRequest>(rewriteRequest(request)); };
        const QFuture<std::shared_ptr<HttpRequest>> rewriting = runAside(std::move(rewrite));
        const std::shared_ptr<HttpRequest> rewritten = co_await rewriting;
        outgoing = std::move(*rewritten);
    }
    HttpResponse response = co_await m_inner->send(std::move(outgoing), whole);
    if (relaying) {
        // What arrived after the last piece went on, the end marker among it.
        co_await relay->finish();
        co_return response;
    }
    if (!innerKeepsBody)
        response.body = std::move(unrelayed);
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
