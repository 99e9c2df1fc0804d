#include "common/coro_test.h"
#include "fakes/provider_fake.h"
#include "common/json_compare.h"
#include "core/operations.h"
#include "llm/openai_client.h"
#include "llm/openai_compat_http_client.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace {

// An inner client that records what reaches it and answers with a fixed reply.
class RecordingClient final : public BaseHttpClient
{
public:
    QList<HttpRequest> seen;
    HttpResponse answer;
    bool closed = false;

    QCoro::Task<HttpResponse> send(HttpRequest request, HttpStreamSink sink) override
    {
        seen.append(request);
        if (sink.streaming())
            sink.onData(answer.body);
        co_return answer;
    }
    void close() override { closed = true; }
};

// An inner client that hands its reply on in parts, a turn of the event
// loop after each, and ends the exchange right after the last.
class PartsClient final : public BaseHttpClient
{
public:
    QList<QByteArray> parts;

    QCoro::Task<HttpResponse> send(HttpRequest, HttpStreamSink sink) override
    {
        HttpResponse response;
        response.status = 200;
        response.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/event-stream"));
        if (sink.onHead)
            sink.onHead(response);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            sink.onData(parts[i]);
            response.body += parts[i];
        }
        co_return response;
    }
};

// An inner client that hands its reply on in parts, a turn of the event loop
// after each, and then keeps the exchange open until let go: a server whose
// stream has ended while the client is still taking it in.
class HeldOpenClient final : public BaseHttpClient
{
public:
    QList<QByteArray> parts;
    bool handedAll = false;
    bool letGo = false;

    QCoro::Task<HttpResponse> send(HttpRequest, HttpStreamSink sink) override
    {
        HttpResponse response;
        response.status = 200;
        response.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/event-stream"));
        if (sink.onHead)
            sink.onHead(response);
        for (const QByteArray &part : std::as_const(parts)) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            sink.onData(part);
        }
        handedAll = true;
        while (!letGo)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return response;
    }
};

// An inner client that hands its reply on in parts, each once the workers
// have read the ones before it: a burst that comes in several reads, faster
// than the screen shows them, each read before the next arrives. `since`
// starts at the first part; `endIn` tells whether the last was handed in.
class PacedClient final : public BaseHttpClient
{
public:
    QList<QByteArray> parts;
    QElapsedTimer since;
    bool endIn = false;

    QCoro::Task<HttpResponse> send(HttpRequest, HttpStreamSink sink) override
    {
        HttpResponse response;
        response.status = 200;
        response.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/event-stream"));
        if (sink.onHead)
            sink.onHead(response);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i == 0)
                since.start();
            else {
                do
                    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                while (QThreadPool::globalInstance()->activeThreadCount() > 0);
                // The read parts' results reach the window's thread.
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            }
            endIn = i == parts.size() - 1;
            sink.onData(parts[i]);
        }
        co_return response;
    }
};

// An inner client that hands its reply on in the parts given and tells
// whether the wrapper found the answer whole after them.
class CompletionClient final : public BaseHttpClient
{
public:
    QList<QByteArray> parts;
    bool whole = false;

    QCoro::Task<HttpResponse> send(HttpRequest, HttpStreamSink sink) override
    {
        HttpResponse response;
        response.status = 200;
        response.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/event-stream"));
        if (sink.onHead)
            sink.onHead(response);
        for (const QByteArray &part : std::as_const(parts))
            sink.onData(part);
        whole = sink.complete && sink.complete();
        co_return response;
    }
};

HttpRequest chatRequest(const QByteArray &body)
{
    HttpRequest r;
    r.method = "POST";
    r.url = QUrl(QStringLiteral("http://127.0.0.1:9/v1/chat/completions"));
    r.header("Authorization", "Bearer k").header("X-Extra", "1");
    r.body = body;
    return r;
}

} // namespace

class TestOpenAICompatHttpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void stripsPrefixedToolNamesOnTheWire();
    void requestOfMegabytesIsRewrittenTheSame();
    void requestWithoutChangesLeavesUntouched_data();
    void requestWithoutChangesLeavesUntouched();
    void addsMissingToolCallTypes();
    void streamedChatReplyIsHandedOnAsItArrives();
    void longReplyArrivingWholeIsHandedOnJoined();
    void replyEndingWhileItsBurstIsReadArrivesWhole();
    void longReplyThatDoesNotJoinGoesOnInSlices();
    void streamEndedWhileItsBurstIsReadGoesOnWhole();
    void burstComingInReadsIsHeldUntilItsEnd();
    void endMarkerEndsTheExchangeWhereverItIsSplit_data();
    void endMarkerEndsTheExchangeWhereverItIsSplit();
    void joinsRunsOfTextEvents_data();
    void joinsRunsOfTextEvents();
    void otherPathsStreamAndPassUnchanged();
    void errorReplyKeepsStatusAndContent();
    void closeClosesInner();
    void deepReplyPassesAsReceived();

private:
    // A streamed chat request to the fake's OpenAI-compatible endpoint.
    HttpRequest streamedChat() const
    {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_fake->openAIBaseUrl() + QStringLiteral("/chat/completions"));
        request.body = R"({"model":"gpt-4o","stream":true,"messages":[]})";
        return request;
    }

    std::unique_ptr<ProviderFake> m_fake;
    std::unique_ptr<OpenAIClient> client()
    {
        ProviderClientOptions o;
        o.baseUrl = m_fake->openAIBaseUrl();
        o.apiKey = QStringLiteral("sk-test");
        return std::make_unique<OpenAIClient>(std::move(o));
    }
};

void TestOpenAICompatHttpClient::init()
{
    m_fake = std::make_unique<ProviderFake>();
    QVERIFY(m_fake->listen());
}

void TestOpenAICompatHttpClient::stripsPrefixedToolNamesOnTheWire()
{
    const Json body = Json::parse(R"({"model":"gpt-4o",
        "messages":[{"role":"user","content":"hi"},
          {"role":"assistant","content":null,"tool_calls":[
            {"id":"c1","type":"function","function":{"name":"default_api:get_weather","arguments":"{}"}},
            {"id":"c2","type":"function"}]}],
        "tools":[{"type":"function","function":{"name":"default_api:get_weather","parameters":{}}},
                 {"type":"function","function":{"name":"my_default_api:keep"}},
                 {"type":"function","function":{"name":"default_api:"}},
                 "not-an-object"]})");
    auto reply = runTask(client()->createChatCompletion(body));
    QVERIFY(reply);

    const auto sent = m_fake->requestsTo("/v1/chat/completions");
    QCOMPARE(sent.size(), 1);
    const Json wire = JsonUtil::parse(sent.first().body);
    QCOMPARE_JSON(wire["tools"][0]["function"]["name"], "get_weather");
    QCOMPARE_JSON(wire["tools"][1]["function"]["name"], "my_default_api:keep");
    QCOMPARE_JSON(wire["tools"][2]["function"]["name"], "");
    QCOMPARE_JSON(wire["tools"][3], "not-an-object");
    QCOMPARE_JSON(wire["messages"][1]["tool_calls"][0]["function"]["name"], "get_weather");
    QCOMPARE_JSON(wire["messages"][1]["tool_calls"][1], body["messages"][1]["tool_calls"][1]);
    QCOMPARE(sent.first().header("authorization"), QByteArray("Bearer sk-test"));
}

// A request of megabytes (a large tool result sent on) is rewritten on a
// worker: the same rewrite reaches the wire, the text whole.
void TestOpenAICompatHttpClient::requestOfMegabytesIsRewrittenTheSame()
{
    const std::string large(OpenAICompatHttpClient::RewriteAsideFrom + 4096, 'x');
    Json body = Json::parse(R"({"model":"gpt-4o","messages":[{"role":"user","content":""}],
        "tools":[{"type":"function","function":{"name":"default_api:get_weather","parameters":{}}}]})");
    body["messages"][0]["content"] = large;
    auto reply = runTask(client()->createChatCompletion(body));
    QVERIFY(reply);
    const auto sent = m_fake->requestsTo("/v1/chat/completions");
    QCOMPARE(sent.size(), 1);
    QVERIFY(sent.first().body.size() > OpenAICompatHttpClient::RewriteAsideFrom);
    const Json wire = JsonUtil::parse(sent.first().body);
    QCOMPARE_JSON(wire["tools"][0]["function"]["name"], "get_weather");
    QVERIFY(wire["messages"][0]["content"] == large);
}

void TestOpenAICompatHttpClient::requestWithoutChangesLeavesUntouched_data()
{
    QTest::addColumn<QByteArray>("body");
    // Spacing that re-encoding would change shows whether the bytes were kept.
    QTest::addRow("no prefixed names")
        << QByteArray(R"({ "model" : "m",  "tools": [{"function": {"name": "plain"}}] })");
    QTest::addRow("not JSON") << QByteArray("model=m&x=default_api:y");
    QTest::addRow("JSON list") << QByteArray(R"([ {"tools": []} ])");
    QTest::addRow("name that is not text")
        << QByteArray(R"({ "tools": [{"function": {"name": "default_api:a"}}, {"function": {"name": 5}}] })");
    QTest::addRow("not UTF-8") << QByteArray(
        "{\"tools\": [{\"function\": {\"name\": \"default_api:\xff\"}}]}");
    QTest::addRow("nested too deep")
        << QByteArray("{\"tools\": [{\"function\": {\"name\": \"default_api:a\"}}], \"x\": ")
            + QByteArray(200000, '[') + QByteArray(200000, ']') + '}';
}

void TestOpenAICompatHttpClient::requestWithoutChangesLeavesUntouched()
{
    QFETCH(QByteArray, body);
    auto inner = std::make_unique<RecordingClient>();
    RecordingClient *recorder = inner.get();
    recorder->answer.status = 200;
    recorder->answer.body = "{}";
    OpenAICompatHttpClient wrapper(std::move(inner));
    QVERIFY(runTask(wrapper.send(chatRequest(body))));
    QCOMPARE(recorder->seen.size(), 1);
    QCOMPARE(recorder->seen.first().body, body);
    QCOMPARE(recorder->seen.first().headers, chatRequest(body).headers);
}

void TestOpenAICompatHttpClient::addsMissingToolCallTypes()
{
    ProviderFake::Outcome outcome;
    outcome.text.clear();
    outcome.toolCalls = Json::parse(R"([
        {"id":"a","function":{"name":"f","arguments":"{}"}},
        {"id":"b","type":null,"function":{"name":"g","arguments":"{}"}},
        {"id":"c","type":"custom","function":{"name":"h","arguments":"{}"}},
        "odd"])");
    m_fake->outcomes.insert(QStringLiteral("gpt-4o"), outcome);
    auto reply = runTask(client()->createChatCompletion(Json::parse(R"({"model":"gpt-4o","messages":[]})")));
    QVERIFY(reply);
    const Json calls = (*reply)["choices"][0]["message"]["tool_calls"];
    QCOMPARE_JSON(calls[0]["type"], "function");
    QVERIFY(calls[1]["type"].is_null());
    QCOMPARE_JSON(calls[2]["type"], "custom");
    QCOMPARE_JSON(calls[3], "odd");
    // The server really left the type out.
    QVERIFY(!m_fake->outcomes[QStringLiteral("gpt-4o")].toolCalls[0].contains("type"));
}

// A stream of events is handed on as it arrives, not once the server has
// closed it: the first event reaches the reader before the last one is sent.
// Its "[DONE]" ends the exchange while the server keeps the stream open.
void TestOpenAICompatHttpClient::streamedChatReplyIsHandedOnAsItArrives()
{
    QList<QByteArray> events;
    for (int i = 0; i < 4; ++i)
        events << "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"w" + QByteArray::number(i)
                + "\"}}]}\n\n";
    events << "data: [DONE]\n\n";
    FakeReply reply = FakeReply::sse(events, 40);
    reply.holdAfterChunks = true;
    qsizetype written = 0;
    reply.chunkWritten = [&written](qsizetype index) { written = index + 1; };
    m_fake->server().enqueue(reply);

    OpenAICompatHttpClient wrapper(std::make_unique<DefaultHttpClient>());
    HttpRequest request = streamedChat();
    request.timeout = std::chrono::minutes(10);
    QList<QByteArray> pieces;
    qsizetype writtenAtFirstPiece = -1;
    int headStatus = 0;
    HttpStreamSink sink;
    sink.onHead = [&](const HttpResponse &head) { headStatus = head.status; };
    sink.onData = [&](const QByteArray &piece) {
        if (pieces.isEmpty())
            writtenAtFirstPiece = written;
        pieces << piece;
    };
    auto response = runTask(wrapper.send(request, sink));
    QVERIFY(response);
    QVERIFY2(response->isSuccess(), qPrintable(response->transportError));
    QCOMPARE(headStatus, 200);
    QVERIFY2(writtenAtFirstPiece < events.size(), qPrintable(QString::number(writtenAtFirstPiece)));
    QCOMPARE(pieces.join(), events.join());
    QCOMPARE(response->body, events.join());
}

namespace {

// The events of a stream's text, with the text their deltas carry, joined.
struct ReadEvents {
    QList<QByteArray> events;
    QString text;
};

ReadEvents readEvents(const QByteArray &stream)
{
    ReadEvents out;
    QByteArray normal = stream;
    normal.replace("\r\n", "\n");
    for (const QByteArray &event : normal.split('\n')) {
        if (event.isEmpty())
            continue;
        out.events << event;
        if (!event.startsWith("data: {"))
            continue;
        const Json json = Json::parse(event.mid(6).toStdString());
        const Json &delta = json["choices"][0]["delta"];
        if (delta.contains("content"))
            out.text += QString::fromStdString(delta["content"].get<std::string>());
    }
    return out;
}

QByteArray textEvent(const QByteArray &text, const QByteArray &rest = {})
{
    return "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"" + rest
        + "}}]}\n\n";
}

} // namespace

// A long reply that arrives at once reaches its reader as the same text in a
// few events, not thousands of pieces, so the screen takes it in once.
void TestOpenAICompatHttpClient::longReplyArrivingWholeIsHandedOnJoined()
{
    QList<QByteArray> events;
    QString words;
    events << "data: "
              "{\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]"
              "}\n\n";
    for (int i = 0; i < 5000; ++i) {
        events << textEvent("word " + QByteArray::number(i) + " \\u00e9 ");
        words += QStringLiteral("word %1 \u00e9 ").arg(i);
    }
    events << "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
    events << "data: [DONE]\n\n";
    m_fake->server().enqueue(FakeReply::sse({ events.join() }, 0));
    OpenAICompatHttpClient wrapper(std::make_unique<DefaultHttpClient>());
    HttpRequest request = streamedChat();
    QList<QByteArray> pieces;
    HttpStreamSink sink;
    sink.onData = [&](const QByteArray &piece) { pieces << piece; };
    auto response = runTask(wrapper.send(request, sink));
    QVERIFY(response);
    QVERIFY(events.join().size() > 3 * OpenAICompatHttpClient::HandOnSlice);
    QCOMPARE(response->body, events.join());
    const ReadEvents read = readEvents(pieces.join());
    QCOMPARE(read.text, words);
    // However the bytes came in, a few events: each read with its neighbours.
    QVERIFY2(read.events.size() < 40, qPrintable(QString::number(read.events.size())));
    QVERIFY2(pieces.size() < 20, qPrintable(QString::number(pieces.size())));
    QVERIFY(read.events.first().contains("\"role\":\"assistant\""));
    QVERIFY(read.events[read.events.size() - 2].contains("\"finish_reason\":\"stop\""));
    QCOMPARE(read.events.last(), QByteArray("data: [DONE]"));
}

// A burst whose exchange ends while a part of it is still being read on the
// worker, with more behind it, reaches its reader whole and in order.
void TestOpenAICompatHttpClient::replyEndingWhileItsBurstIsReadArrivesWhole()
{
    for (int round = 0; round < 20; ++round) {
        auto inner = std::make_unique<PartsClient>();
        QString words;
        for (int part = 0; part < 4; ++part) {
            QByteArray bytes;
            for (int i = 0; i < 600; ++i) {
                const QByteArray word = "p" + QByteArray::number(part) + "w" + QByteArray::number(i) + " ";
                bytes += textEvent(word);
                words += QString::fromLatin1(word);
            }
            inner->parts << bytes;
        }
        inner->parts << "data: [DONE]\n\n";
        QVERIFY(inner->parts.first().size() > OpenAICompatHttpClient::JoinFrom);
        OpenAICompatHttpClient wrapper(std::move(inner));
        QByteArray received;
        HttpStreamSink sink;
        sink.onData = [&](const QByteArray &piece) { received += piece; };
        auto response = runTask(wrapper.send(chatRequest(R"({"model":"m","stream":true})"), sink));
        QVERIFY(response);
        const ReadEvents read = readEvents(received);
        QCOMPARE(read.text, words);
        QCOMPARE(read.events.last(), QByteArray("data: [DONE]"));
    }
}

// A long reply whose events do not join (each a tool call's part) reaches its
// reader byte for byte, in slices with a turn of the event loop between two:
// the window is not held while it is taken in.
void TestOpenAICompatHttpClient::longReplyThatDoesNotJoinGoesOnInSlices()
{
    QList<QByteArray> events;
    for (int i = 0; i < 5000; ++i)
        events << "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":"
                  "{\"arguments\":\"word "
                + QByteArray::number(i) + "\"}}]}}]}\n\n";
    events << "data: [DONE]\n\n";
    m_fake->server().enqueue(FakeReply::sse({ events.join() }, 0));
    OpenAICompatHttpClient wrapper(std::make_unique<DefaultHttpClient>());
    HttpRequest request = streamedChat();
    QList<QByteArray> pieces;
    QList<int> turnsAtPiece;
    int turns = 0;
    QTimer loop;
    loop.setInterval(0);
    QObject::connect(&loop, &QTimer::timeout, [&turns] { ++turns; });
    HttpStreamSink sink;
    sink.onData = [&](const QByteArray &piece) {
        if (pieces.isEmpty())
            loop.start();
        pieces << piece;
        turnsAtPiece << turns;
    };
    auto response = runTask(wrapper.send(request, sink));
    QVERIFY(response);
    QVERIFY(events.join().size() > 3 * OpenAICompatHttpClient::HandOnSlice);
    QVERIFY2(pieces.size() > 3, qPrintable(QString::number(pieces.size())));
    QCOMPARE(pieces.join(), events.join());
    for (const QByteArray &piece : pieces)
        QVERIFY(piece.size() <= OpenAICompatHttpClient::HandOnSlice);
    for (int i = 1; i < turnsAtPiece.size(); ++i)
        QVERIFY2(turnsAtPiece[i] > turnsAtPiece[i - 1], qPrintable(QStringLiteral("slice %1").arg(i)));
}

// Once its end marker has arrived, a burst read slowly (here: the workers
// busy for longer than the hold's limit) goes on whole when it is read, not
// a part at the hold's limit and the rest after it.
void TestOpenAICompatHttpClient::streamEndedWhileItsBurstIsReadGoesOnWhole()
{
    auto inner = std::make_unique<HeldOpenClient>();
    HeldOpenClient *held = inner.get();
    QString words;
    for (int part = 0; part < 3; ++part) {
        QByteArray bytes;
        for (int i = 0; i < 600; ++i) {
            const QByteArray word = "p" + QByteArray::number(part) + "w" + QByteArray::number(i) + " ";
            bytes += textEvent(word);
            words += QString::fromLatin1(word);
        }
        held->parts << bytes;
    }
    held->parts << "data: [DONE]\n\n";
    QVERIFY(held->parts.first().size() > OpenAICompatHttpClient::JoinFrom);
    // The workers are busy until the hold's limit has passed.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore busy;
    bool workersFree = false;
    const auto freeWorkers = [&] {
        if (!std::exchange(workersFree, true))
            busy.release();
    };
    // However the test ends, the pool is as it was for the tests after it.
    const auto restorePool = qScopeGuard([&] {
        freeWorkers();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    });
    pool->start([&busy] { busy.acquire(); });
    OpenAICompatHttpClient wrapper(std::move(inner));
    QList<QByteArray> pieces;
    HttpStreamSink sink;
    sink.onData = [&](const QByteArray &piece) { pieces << piece; };
    StartedTask<HttpResponse> sending(wrapper.send(chatRequest(R"({"model":"m","stream":true})"), sink));
    // Declared after the send: let go first, so that it can end.
    const auto letGo = qScopeGuard([&] {
        freeWorkers();
        held->letGo = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(held->handedAll, 30000);
    // The clock is the input: the hold's limit passes while the workers are busy.
    spinEventLoop(OpenAICompatHttpClient::HoldLimitMs + 100);
    freeWorkers();
    QTRY_VERIFY_WITH_TIMEOUT(pieces.join().contains("[DONE]"), 30000);
    held->letGo = true;
    QVERIFY(sending.finish());
    QCOMPARE(readEvents(pieces.join()).text, words);
    QCOMPARE(pieces.size(), 1);
}

// A burst that comes in several reads, each read before the next arrives,
// is held while more of it may come, up to the hold's limit, and what is
// left when its end marker arrives goes on in one piece: the screen lays the
// answer out once, not once per read.
void TestOpenAICompatHttpClient::burstComingInReadsIsHeldUntilItsEnd()
{
    auto inner = std::make_unique<PacedClient>();
    PacedClient *paced = inner.get();
    QString words;
    for (int part = 0; part < 4; ++part) {
        QByteArray bytes;
        for (int i = 0; i < 600; ++i) {
            const QByteArray word = "p" + QByteArray::number(part) + "w" + QByteArray::number(i) + " ";
            bytes += textEvent(word);
            words += QString::fromLatin1(word);
        }
        paced->parts << bytes;
    }
    paced->parts << "data: [DONE]\n\n";
    QVERIFY(paced->parts.first().size() > OpenAICompatHttpClient::JoinFrom);
    OpenAICompatHttpClient wrapper(std::move(inner));
    QList<QByteArray> pieces;
    QList<qint64> earlyAtMs; // pieces handed on before the end came in
    int afterEnd = 0;
    HttpStreamSink sink;
    sink.onData = [&](const QByteArray &piece) {
        pieces << piece;
        if (paced->endIn)
            ++afterEnd;
        else
            earlyAtMs << paced->since.elapsed();
    };
    auto response = runTask(wrapper.send(chatRequest(R"({"model":"m","stream":true})"), sink));
    QVERIFY(response);
    const ReadEvents read = readEvents(pieces.join());
    QCOMPARE(read.text, words);
    QCOMPARE(read.events.last(), QByteArray("data: [DONE]"));
    for (const qint64 at : std::as_const(earlyAtMs))
        QVERIFY2(at >= OpenAICompatHttpClient::HoldLimitMs,
            qPrintable(QStringLiteral("a piece went on %1 ms into the burst, before its end").arg(at)));
    QCOMPARE(afterEnd, 1);
}

void TestOpenAICompatHttpClient::endMarkerEndsTheExchangeWhereverItIsSplit_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("ends");
    QTest::addRow("the marker") << QByteArray("data: [DONE]\n\n") << true;
    QTest::addRow("no space, blanks, CRLF") << QByteArray("data:[DONE] \t\r\n\r\n") << true;
    QTest::addRow("text after it") << QByteArray("data: [DONE]x\n\n") << false;
    QTest::addRow("inside an event's text")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"\\ndata: [DONE]\\n\"}}]}\n\n") << false;
    QTest::addRow("not at a line's start") << QByteArray(": data: [DONE]\n\n") << false;
}

// The stream's end marker ends the exchange wherever the pieces of the
// stream cut it, and nothing that only looks like it does.
void TestOpenAICompatHttpClient::endMarkerEndsTheExchangeWhereverItIsSplit()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, ends);
    const QByteArray stream = textEvent("Hello") + tail;
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        auto inner = std::make_unique<CompletionClient>();
        CompletionClient *client = inner.get();
        client->parts = { stream.left(cut), stream.mid(cut) };
        OpenAICompatHttpClient wrapper(std::move(inner));
        HttpStreamSink sink;
        sink.onData = [](const QByteArray &) {};
        QVERIFY(runTask(wrapper.send(chatRequest(R"({"model":"m","stream":true})"), sink)));
        QVERIFY2(client->whole == ends, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void TestOpenAICompatHttpClient::joinsRunsOfTextEvents_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("fromBoundary");
    QTest::addColumn<int>("events");
    QTest::addColumn<bool>("endsAtBoundary");
    const QByteArray a = textEvent("Hel");
    const QByteArray b = textEvent("lo");
    QTest::addRow("a run") << a + b + textEvent(" you") << true << 1 << true;
    QTest::addRow("a lone event as it came") << a << true << 1 << true;
    QTest::addRow("CRLF lines") << QByteArray(a + b).replace("\n", "\r\n") << true << 1 << true;
    QTest::addRow("a tool call between")
        << a + "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[]}}]}\n\n" + b
        << true << 3 << true;
    QTest::addRow("another field differs")
        << a + textEvent("lo", ",\"reasoning\":\"x\"") << true << 2 << true;
    QTest::addRow("a comment and the end marker") << a + ": keep\n\n" + b + "data: [DONE]\n\n"
                                                  << true << 4 << true;
    QTest::addRow("an event named") << a + "event: note\n" + b << true << 2 << true;
    QTest::addRow("the end of an event begun before") << "lo\"}}]}\n\n" + a + b << false << 2 << true;
    QTest::addRow("an event still coming") << a + b + b.left(20) << true << 1 << false;
    QTest::addRow("no end at all") << b.left(20) << false << 0 << false;
}

// Neighbours that carry only text join into one event holding all of it; any
// other event, and bytes of an event not whole, pass as they came.
void TestOpenAICompatHttpClient::joinsRunsOfTextEvents()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, fromBoundary);
    QFETCH(int, events);
    QFETCH(bool, endsAtBoundary);
    const OpenAICompatHttpClient::JoinedEvents joined
        = OpenAICompatHttpClient::joinTextEvents(stream, fromBoundary);
    QCOMPARE(joined.events, events);
    QCOMPARE(joined.endsAtBoundary, endsAtBoundary);
    if (!fromBoundary && !stream.contains("\n\n")) {
        QCOMPARE(joined.bytes, stream);
        return;
    }
    // What a reader takes from it is what it takes from the stream.
    const qsizetype head = fromBoundary ? 0 : stream.indexOf("\n\n") + 2;
    QCOMPARE(joined.bytes.left(head), stream.left(head));
    const qsizetype tail = endsAtBoundary ? 0 : stream.size() - (stream.lastIndexOf("\n\n") + 2);
    QCOMPARE(joined.bytes.right(tail), stream.right(tail));
    const QByteArray whole = stream.mid(head, stream.size() - head - tail);
    const QByteArray made = joined.bytes.mid(head, joined.bytes.size() - head - tail);
    QCOMPARE(readEvents(made).text, readEvents(whole).text);
    // Nothing but events of text was changed.
    QByteArray others;
    for (const QByteArray &e : readEvents(whole).events) {
        if (!e.contains("\"content\"") || e.contains("reasoning"))
            others += e;
    }
    QByteArray othersMade;
    for (const QByteArray &e : readEvents(made).events) {
        if (!e.contains("\"content\"") || e.contains("reasoning"))
            othersMade += e;
    }
    QCOMPARE(othersMade, others);
}

void TestOpenAICompatHttpClient::otherPathsStreamAndPassUnchanged()
{
    const QList<QByteArray> parts { "{\"object\": \"list\",", " \"data\": [", "]}" };
    FakeReply reply = FakeReply::sse(parts, 60);
    m_fake->server().enqueue(reply);
    OpenAICompatHttpClient wrapper(std::make_unique<DefaultHttpClient>());
    HttpRequest request;
    request.url = QUrl(m_fake->openAIBaseUrl() + QStringLiteral("/models"));
    QList<QByteArray> pieces;
    HttpStreamSink sink;
    sink.onData = [&](const QByteArray &piece) { pieces << piece; };
    auto response = runTask(wrapper.send(request, sink));
    QVERIFY(response);
    QVERIFY2(pieces.size() > 1, "a reply outside chat completions is handed on as it arrives");
    QCOMPARE(response->body, parts.join()); // not re-encoded
}

void TestOpenAICompatHttpClient::errorReplyKeepsStatusAndContent()
{
    const QByteArray error = ProviderFake::openAIError(
        QStringLiteral("Invalid 'messages': empty array."), QStringLiteral("invalid_request_error"), {});
    m_fake->outcomes.insert(QStringLiteral("gpt-4o"), ProviderFake::Outcome::error(400, error));
    auto c = client();
    auto response = runTask(c->request(Operation::OpenAIChat, "POST", QStringLiteral("/chat/completions"),
        R"({"model":"gpt-4o","messages":[]})"));
    QVERIFY(response);
    QCOMPARE(response->status, 400);
    QCOMPARE_JSON(JsonUtil::parse(response->body), JsonUtil::parse(error));
    QCOMPARE(c->errorFor(*response).message(),
        QStringLiteral("HTTP 400 (invalid_request_error): Invalid 'messages': empty array."));
}

void TestOpenAICompatHttpClient::closeClosesInner()
{
    auto inner = std::make_unique<RecordingClient>();
    RecordingClient *recorder = inner.get();
    OpenAICompatHttpClient wrapper(std::move(inner));
    wrapper.close();
    QVERIFY(recorder->closed);
}

// 400 KB of nesting in a whole reply: not patched (and so not written again
// recursively), handed on as received.
void TestOpenAICompatHttpClient::deepReplyPassesAsReceived()
{
    auto inner = std::make_unique<RecordingClient>();
    RecordingClient *recorder = inner.get();
    recorder->answer.status = 200;
    const QByteArray deep = "{\"choices\":[{\"message\":{\"tool_calls\":[{\"id\":\"a\"}]}}],\"x\":"
        + QByteArray(200000, '[') + QByteArray(200000, ']') + '}';
    recorder->answer.body = deep;
    OpenAICompatHttpClient wrapper(std::move(inner));
    const auto response = runTask(wrapper.send(chatRequest(R"({"model":"m"})")));
    QVERIFY(response);
    QCOMPARE(response->body, deep);
}

QTEST_GUILESS_MAIN(TestOpenAICompatHttpClient)
#include "tst_openai_compat_http_client.moc"
