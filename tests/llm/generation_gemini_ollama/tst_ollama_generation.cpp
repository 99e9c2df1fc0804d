#include "common/generation_fixture.h"
#include "common/json_compare.h"

#include "llm/tool_usage_rules.h"
#include "llm/generation_ollama.h"
#include "llm/llm_shared_steps.h"
#include "llm/tool_call_extraction.h"
#include "llm/tool_conversion.h"

#include <QTcpServer>

namespace {

const QString kModel = QStringLiteral("llama3.1:latest");

QByteArray line(const Json &object) { return JsonUtil::dump(object) + '\n'; }

Json chunk(const char *content, Json toolCalls = nullptr)
{
    Json message { { "role", "assistant" }, { "content", content } };
    if (!toolCalls.is_null())
        message["tool_calls"] = std::move(toolCalls);
    return Json { { "model", "llama3.1:latest" }, { "created_at", "2025-05-01T10:00:01.1Z" },
        { "message", std::move(message) }, { "done", false } };
}

// The final object of a stream, as the server sends it.
Json done(bool withCounts = true, const char *reason = "stop")
{
    Json d { { "model", "llama3.1:latest" }, { "created_at", "2025-05-01T10:00:02.1Z" },
        { "message", { { "role", "assistant" }, { "content", "" } } }, { "done", true } };
    if (reason)
        d["done_reason"] = reason;
    if (withCounts) {
        d["total_duration"] = 4883583458LL;
        d["prompt_eval_count"] = 26;
        d["eval_count"] = 7;
    }
    return d;
}

// A stream whose bytes are cut at the given sizes, so that JSON lines are
// split across reads.
FakeReply splitStream(const QByteArray &bytes, const QList<int> &cuts, int gapMs = 10)
{
    FakeReply r;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/x-ndjson"));
    qsizetype at = 0;
    for (int size : cuts) {
        r.chunks.append({ gapMs, bytes.mid(at, size) });
        at += size;
    }
    if (at < bytes.size())
        r.chunks.append({ gapMs, bytes.mid(at) });
    return r;
}

Json bodyOf(const RecordedRequest &r) { return JsonUtil::parse(r.body); }

} // namespace

class TestOllamaGeneration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void linesSplitAcrossReads();
    void finalObjectWithoutCounts();
    void errorLineFailsTheRequest_data();
    void errorLineFailsTheRequest();
    void nativeToolCalls();
    void nativeToolsOffReadsTextCalls_data();
    void nativeToolsOffReadsTextCalls();
    void modelWithoutToolsIsAskedAgain();
    void retryFailureIsReported();
    void refusedConnectionIsNotRetried();
    void conversion_data();
    void conversion();

private:
    GenerationResult generate(
        QList<ChatMessage> messages, LLMService::GenerationOptions options = LLMService::GenerationOptions());
    QList<RecordedRequest> chats() const { return m_fake->requestsTo("/api/chat"); }

    std::unique_ptr<ProviderFake> m_fake;
    GenerationFixture m_fixture;
};

void TestOllamaGeneration::init()
{
    m_fake = std::make_unique<ProviderFake>();
    QVERIFY(m_fake->listen());
    m_fixture.setUp(m_fake->baseUrl());
    QVERIFY(runTask(m_fixture.service->connectProvider(
        LLMProvider::ollama, { .model = kModel, .url = m_fake->ollamaBaseUrl(), .persist = false })));
    QCOMPARE(m_fixture.service->currentProvider(), LLMProvider::ollama);
    m_fake->server().clearRequests();
}

void TestOllamaGeneration::cleanup()
{
    m_fixture.service.reset();
    m_fake.reset();
}

GenerationResult TestOllamaGeneration::generate(
    QList<ChatMessage> messages, LLMService::GenerationOptions options)
{
    return runGeneration(m_fixture.service->generateChatCompletion(std::move(messages), std::move(options)));
}

void TestOllamaGeneration::linesSplitAcrossReads()
{
    const QByteArray stream = line(chunk("Hel")) + line(chunk("lo, ")) + line(chunk("wörld")) + line(done());
    // Cuts inside a line, inside a multi-byte character and on a line end.
    const int firstLine = int(line(chunk("Hel")).size());
    const int umlaut = int(stream.indexOf("\xc3\xb6"));
    m_fake->server().enqueue(splitStream(stream, { 7, firstLine - 7 + 3, umlaut + 1 - firstLine - 3, 40 }));
    QStringList pieces;
    LLMService::GenerationOptions options;
    options.onStreamChunk = [&](const QString &p) { pieces << p; };
    options.temperature = 0.4;
    options.maxTokens = 256;
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) }, options);
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(pieces, QStringList({ "Hel", "lo, ", QStringLiteral("wörld") }));
    QCOMPARE(out.response->content, QStringLiteral("Hello, wörld"));
    QCOMPARE(out.response->usage, (LLMUsage { 26, 7, 33 }));
    QCOMPARE(out.response->finishReason, QStringLiteral("stop"));
    QVERIFY(out.response->toolCalls.isEmpty());

    const Json body = bodyOf(chats().first());
    QCOMPARE_JSON(body["model"], Json("llama3.1:latest"));
    QCOMPARE_JSON(body["stream"], Json(true));
    QCOMPARE_JSON(body["options"], Json::parse(R"({"temperature":0.4,"num_predict":256})"));
    QVERIFY(!body.contains("tools"));
}

void TestOllamaGeneration::finalObjectWithoutCounts()
{
    Json last = done(false, nullptr);
    last["eval_count"] = 4;
    m_fake->server().enqueue(FakeReply::ndjson({ line(chunk("ok")), line(last) }));
    GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->usage, (LLMUsage { 0, 4, 4 }));
    QCOMPARE(out.response->finishReason, QStringLiteral("stop"));

    // Counts whose sum passes int stop at its largest; a negative one is none.
    last["prompt_eval_count"] = 2147483000;
    last["eval_count"] = 2000;
    m_fake->server().enqueue(FakeReply::ndjson({ line(chunk("ok")), line(last) }));
    out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->usage, (LLMUsage { 2147483000, 2000, 2147483647 }));
    last["prompt_eval_count"] = -9;
    m_fake->server().enqueue(FakeReply::ndjson({ line(chunk("ok")), line(last) }));
    out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->usage, (LLMUsage { 0, 2000, 2000 }));

    // A stream cut off by the output limit keeps the server's reason.
    m_fake->server().enqueue(FakeReply::ndjson({ line(chunk("Long")), line(done(true, "length")) }));
    out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->finishReason, QStringLiteral("length"));
}

void TestOllamaGeneration::errorLineFailsTheRequest_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::addRow("error line mid-stream") << QList<QByteArray> {
        line(chunk("Par")), ProviderFake::ollamaError(QStringLiteral("unexpected EOF"))
    } << 200 << QStringLiteral("Ollama generation failed: Stream error: unexpected EOF");
    QTest::addRow("unknown model status")
        << QList<QByteArray> { ProviderFake::ollamaError(
               QStringLiteral("model \"nope\" not found, try pulling it first")) }
        << 404
        << QStringLiteral(
               "Ollama generation failed: HTTP 404: model \"nope\" not found, try pulling it first");
}

void TestOllamaGeneration::errorLineFailsTheRequest()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, status);
    QFETCH(QString, expected);
    m_fake->server().enqueue(
        status == 200 ? FakeReply::ndjson(lines) : FakeReply::json(lines.first(), status));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) }, options);
    QVERIFY(!out.response);
    QCOMPARE(out.error, expected);
    // Not a refusal of tools: no second request.
    QCOMPARE(chats().size(), 1);
}

void TestOllamaGeneration::nativeToolCalls()
{
    const Json calls = Json::parse(
        R"([{"function":{"name":"get_weather","arguments":{"city":"Paris"}}},{"function":{"name":"get_time"}},{"nofunction":1}])");
    m_fake->server().enqueue(FakeReply::ndjson({ line(chunk("", calls)), line(done()) }));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Weather?")) }, options);
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->toolCalls.size(), 2);
    QVERIFY(out.response->toolCalls[0]
        == (LLMToolCall { std::nullopt, "get_weather", Json({ { "city", "Paris" } }) }));
    QVERIFY(out.response->toolCalls[1] == (LLMToolCall { std::nullopt, "get_time", Json::object() }));

    const Json body = bodyOf(chats().first());
    QCOMPARE_JSON(body["tools"], ToolConversion::toOllamaTools({ weatherTool() }));
    QCOMPARE_JSON(body["tools"][0]["function"]["name"], Json("get_weather"));
}

void TestOllamaGeneration::nativeToolsOffReadsTextCalls_data()
{
    QTest::addColumn<int>("leadWords");
    QTest::addRow("short answer") << 0;
    // Its calls are read on a worker thread.
    QTest::addRow("long answer") << int(ToolCallExtraction::ReadAsideFrom) / 4;
}

void TestOllamaGeneration::nativeToolsOffReadsTextCalls()
{
    QFETCH(int, leadWords);
    QVERIFY(runTask(m_fixture.service->setUseNativeToolCall(false)));
    const QByteArray lead = QByteArray("word ").repeated(leadWords);
    m_fake->server().enqueue(FakeReply::ndjson({ line(chunk(lead.constData())),
        line(chunk(R"({"tool_call": {"name": "get_weather", "arguments": {"city": "Rome"}}})")),
        line(done()) }));
    MCPTool a = weatherTool();
    MCPTool b = weatherTool();
    b.name = QStringLiteral("get_time");
    MCPTool c = weatherTool();
    c.name = QStringLiteral("get_date");
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { a, b, c };
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Weather?")) }, options);
    QVERIFY2(out.response, qPrintable(out.error));
    QVERIFY(!bodyOf(chats().first()).contains("tools"));
    QCOMPARE(out.response->toolCalls.size(), 1);
    QCOMPARE_JSON(out.response->toolCalls[0].arguments, Json({ { "city", "Rome" } }));
    QVERIFY(!out.response->toolCalls[0].id);
}

void TestOllamaGeneration::modelWithoutToolsIsAskedAgain()
{
    m_fake->server().enqueue(
        FakeReply::json(ProviderFake::ollamaError(
                            QStringLiteral("registry.ollama.ai/library/gemma2:2b does not support tools")),
            400));
    m_fake->server().enqueue(FakeReply::ndjson({ line(chunk("Calling ")),
        line(chunk(R"({"name": "get_weather", "arguments": {"city": "Oslo"}})")), line(done()) }));
    QStringList pieces;
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    options.onStreamChunk = [&](const QString &p) { pieces << p; };
    const QList<ChatMessage> messages { message(ChatRole::system, QStringLiteral("Own system prompt")),
        message(ChatRole::user, QStringLiteral("Weather in Oslo?")) };
    const GenerationResult out = generate(messages, options);
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(chats().size(), 2);
    QCOMPARE(pieces.size(), 2);
    QCOMPARE(out.response->toolCalls.size(), 1);
    QCOMPARE(out.response->toolCalls[0].name, QStringLiteral("get_weather"));
    QCOMPARE(out.response->usage, (LLMUsage { 26, 7, 33 }));

    const Json first = bodyOf(chats()[0]);
    const Json retry = bodyOf(chats()[1]);
    QVERIFY(first.contains("tools"));
    QVERIFY(!retry.contains("tools"));
    QCOMPARE(retry["messages"].size(), 3u);
    QCOMPARE_JSON(retry["messages"][0]["role"], Json("system"));
    const QString rules = runTask(ToolUsageRules::getAllInstructions()).value_or(QString());
    QCOMPARE(QString::fromStdString(retry["messages"][0]["content"].get<std::string>()),
        LLMSharedSteps::_buildToolsPrompt({ weatherTool() }, rules));
    QCOMPARE_JSON(retry["messages"][1], Json::parse(R"({"role":"system","content":"Own system prompt"})"));
    QCOMPARE_JSON(retry["options"], first["options"]);
}

void TestOllamaGeneration::retryFailureIsReported()
{
    m_fake->server().enqueue(
        FakeReply::json(ProviderFake::ollamaError(QStringLiteral("model does not support tools")), 400));
    m_fake->server().enqueue(
        FakeReply::ndjson({ line(chunk("x")), ProviderFake::ollamaError("out of memory") }));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) }, options);
    QCOMPARE(out.error, QStringLiteral("Ollama generation retry failed: Stream error: out of memory"));

    // Without tools there is nothing to retry without.
    m_fake->server().clearRequests();
    m_fake->server().enqueue(
        FakeReply::json(ProviderFake::ollamaError(QStringLiteral("model does not support tools")), 400));
    out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    QCOMPARE(out.error,
        QStringLiteral(
            "Ollama generation failed: HTTP 400 (tools_unsupported): model does not support tools"));
    QCOMPARE(chats().size(), 1);
}

void TestOllamaGeneration::refusedConnectionIsNotRetried()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QVERIFY(runTask(m_fixture.service->connectProvider(LLMProvider::ollama,
        { .model = kModel, .url = QStringLiteral("http://127.0.0.1:%1").arg(port), .persist = false })));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) }, options);
    QVERIFY2(out.error.startsWith(QStringLiteral("Ollama generation failed: ")), qPrintable(out.error));
    QVERIFY2(out.error.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(out.error));
}

void TestOllamaGeneration::conversion_data()
{
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QString>("expected");

    ChatMessage calledTool = message(ChatRole::tool, QStringLiteral("Called tool: get_device \nid=4"));
    ChatMessage namedTool = message(ChatRole::tool, QStringLiteral("result"));
    namedTool.lastCalledToolName = QStringLiteral(" get_time ");
    ChatMessage plainTool = message(ChatRole::tool, QStringLiteral("no name here"));
    ChatMessage recorded = message(ChatRole::assistant, QStringLiteral("Calling tools to retrieve data..."));
    recorded.pendingToolCalls
        = QList<ToolCallRecord> { { "c1", "get_weather", Json({ { "city", "Oslo" } }) } };

    QTest::addRow("assistant before a tool message gets its call")
        << QList<ChatMessage> { message(ChatRole::user, "U"), message(ChatRole::assistant, "some text"),
               calledTool }
        << R"([{"role":"user","content":"U"},)"
           R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_device","arguments":{}}}]},)"
           R"({"role":"tool","content":"Called tool: get_device \nid=4"}])";
    QTest::addRow("only the run of tool messages counts")
        << QList<ChatMessage> { message(ChatRole::assistant, "A"), namedTool, plainTool,
               message(ChatRole::user, "U"), calledTool }
        << R"([{"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_time","arguments":{}}},)"
           R"({"function":{"name":"tool","arguments":{}}}]},)"
           R"({"role":"tool","content":"result"},{"role":"tool","content":"no name here"},)"
           R"({"role":"user","content":"U"},{"role":"tool","content":"Called tool: get_device \nid=4"}])";
    QTest::addRow("assistant before a user message keeps its text") << QList<ChatMessage> {
        message(ChatRole::system, "S"), message(ChatRole::assistant, "A"), message(ChatRole::user, "U")
    } << R"([{"role":"system","content":"S"},{"role":"assistant","content":"A"},{"role":"user","content":"U"}])";
    QTest::addRow("recorded calls") << QList<ChatMessage> {
        recorded
    } << R"([{"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_weather","arguments":{"city":"Oslo"}}}]}])";
}

void TestOllamaGeneration::conversion()
{
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QString, expected);
    QCOMPARE_JSON(OllamaGeneration::convertMessages(messages), Json::parse(expected.toStdString()));
}

QTEST_GUILESS_MAIN(TestOllamaGeneration)
#include "tst_ollama_generation.moc"
