#include "common/coro_test.h"
#include "fakes/provider_fake.h"
#include "common/json_compare.h"
#include "core/operations.h"
#include "llm/openai_client.h"
#include "llm/openai_compat_http_client.h"

#include <QTest>
#include <QTimer>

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
    void longReplyIsHandedOnInSlicesWithTheLoopBetween();
    void otherPathsStreamAndPassUnchanged();
    void errorReplyKeepsStatusAndContent();
    void closeClosesInner();
    void deepReplyPassesAsReceived();

private:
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
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_fake->openAIBaseUrl() + QStringLiteral("/chat/completions"));
    request.body = R"({"model":"gpt-4o","stream":true,"messages":[]})";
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
    auto response = runTask(wrapper.send(request, sink), 60000);
    QVERIFY(response);
    QVERIFY2(response->isSuccess(), qPrintable(response->transportError));
    QCOMPARE(headStatus, 200);
    QVERIFY2(writtenAtFirstPiece < events.size(), qPrintable(QString::number(writtenAtFirstPiece)));
    QCOMPARE(pieces.join(), events.join());
    QCOMPARE(response->body, events.join());
}

// A long reply that arrives at once reaches its reader in order in slices,
// with a turn of the event loop between two of them: the window is not held
// while a 200 KB answer is taken in.
void TestOpenAICompatHttpClient::longReplyIsHandedOnInSlicesWithTheLoopBetween()
{
    QList<QByteArray> events;
    for (int i = 0; i < 5000; ++i)
        events << "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"word " + QByteArray::number(i)
                + "\"}}]}\n\n";
    events << "data: [DONE]\n\n";
    m_fake->server().enqueue(FakeReply::sse({ events.join() }, 0));
    OpenAICompatHttpClient wrapper(std::make_unique<DefaultHttpClient>());
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_fake->openAIBaseUrl() + QStringLiteral("/chat/completions"));
    request.body = R"({"model":"gpt-4o","stream":true,"messages":[]})";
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
