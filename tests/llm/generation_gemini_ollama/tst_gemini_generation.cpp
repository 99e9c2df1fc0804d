/*
 * Drives the Gemini side of the LLM service against a fake provider and checks both what is sent
 * and what comes back. A typical test queues canned replies, calls generate(), then compares the
 * response or error text, the recorded requests and the recorded waits. The fake and the service
 * are rebuilt before each test row, so counts start from nothing. Replies are used in the order
 * they were queued, so the answer to a retry or a fall-back has to be queued after the reply that
 * provokes it. The conversion and attachment tests call the message converter directly and queue
 * nothing.
 */
#include "common/generation_fixture.h"
#include "common/json_compare.h"

#include "llm/generation_gemini.h"
#include "llm/llm_shared_steps.h"

#include <QElapsedTimer>
#include <QSet>

// Lets a FakeReply be stored in a QTest data column. It must stand at global scope and before the
// first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(FakeReply)

using namespace std::chrono_literals;

namespace {

// The middle part of the key is the marker that tests look for in request targets and error texts.
// If the key changes, those checks must change with it.
const QString kKey = QStringLiteral("AIza-S3CR3T-gemini");
// The same name is written out literally in the request paths, in the expected targets and in
// reply(), so a new model name has to be changed there too.
const QString kModel = QStringLiteral("gemini-2.5-flash");

// One server-sent event as the Gemini API writes it (alt=sse, CRLF lines).
QByteArray sseEvent(const Json &chunk) { return "data: " + JsonUtil::dump(chunk) + "\r\n\r\n"; }

// The smallest Gemini content part. Tests put one or more of these in an array and pass that to
// reply().
Json textPart(const char *text) { return Json { { "text", text } }; }
Json callPart(const char *name, Json args)
{
    // Real replies of thinking models carry a signature next to the call.
    return Json { { "functionCall", { { "name", name }, { "args", std::move(args) } } },
        { "thoughtSignature", "CiQB0e2Kb7Fake" } };
}

// Builds one whole response object, used both as a plain body and as a stream chunk. A null finish
// leaves the finishReason key out, as in a chunk that is not the last one. The usage numbers add
// up (12 + 5 = 17) and are what the tests expect back as LLMUsage { 12, 5, 17 }.
Json reply(Json parts, const char *finish, bool withUsage = true)
{
    Json candidate { { "content", { { "parts", std::move(parts) }, { "role", "model" } } }, { "index", 0 } };
    if (finish)
        candidate["finishReason"] = finish;
    Json r { { "candidates", Json::array({ candidate }) } };
    if (withUsage)
        r["usageMetadata"]
            = { { "promptTokenCount", 12 }, { "candidatesTokenCount", 5 }, { "totalTokenCount", 17 } };
    r["modelVersion"] = "gemini-2.5-flash";
    r["responseId"] = "resp-1";
    return r;
}

Json bodyOf(const RecordedRequest &r) { return JsonUtil::parse(r.body); }

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each data row. A slot ending in _data fills the table for the slot of the same name
// without that ending, so the two must be renamed together.
class TestGeminiGeneration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void streamedAnswerArrivesPieceByPiece();
    void nativeFunctionCalls_data();
    void nativeFunctionCalls();
    void toolCallWrittenInText();
    void errorsFailWithTheProviderText_data();
    void errorsFailWithTheProviderText();
    void rateLimitedFourTimesThenSuccess();
    void overloadedFiveTimesGivesUp();
    void unexpectedToolCallFallsBack_data();
    void unexpectedToolCallFallsBack();
    void unexpectedToolCallWithFailingFallbackApologises();
    void brokenStreamQuotingUnexpectedToolCallIsAnError();
    void forceNoToolCallsSendsModeNone();
    void safetyStopGivesContentFilter_data();
    void safetyStopGivesContentFilter();

    void conversion_data();
    void conversion();
    void attachments();

private:
    GenerationResult generate(
        QList<ChatMessage> messages, LLMService::GenerationOptions options = LLMService::GenerationOptions());
    QList<RecordedRequest> generationRequests() const;

    // Declared before the fixture, so that on destruction the fixture goes first and the fake it
    // points at goes last, the same order cleanup() uses.
    std::unique_ptr<ProviderFake> m_fake;
    GenerationFixture m_fixture;
};

void TestGeminiGeneration::init()
{
    // A failed QVERIFY in init() makes Qt Test skip the test body, so no test runs against a fake
    // that is not listening or a service that did not connect.
    m_fake = std::make_unique<ProviderFake>();
    QVERIFY(m_fake->listen());
    m_fixture.setUp(m_fake->baseUrl());
    // The fixture is a member and outlives a single test, so waits recorded by the previous row
    // would otherwise be counted in this one.
    m_fixture.waits.clear();
    QVERIFY(runTask(m_fixture.service->connectProvider(
        LLMProvider::gemini, { .model = kModel, .apiKey = kKey, .persist = false, .checkModel = false })));
    QCOMPARE(m_fixture.service->currentProvider(), LLMProvider::gemini);
    // Drops whatever was recorded while connecting, so that the request counts in the tests cover
    // only what the test itself caused.
    m_fake->server().clearRequests();
}

void TestGeminiGeneration::cleanup()
{
    // The service goes before the fake, since its endpoints point at that server.
    m_fixture.service.reset();
    m_fake.reset();
}

GenerationResult TestGeminiGeneration::generate(
    QList<ChatMessage> messages, LLMService::GenerationOptions options)
{
    // Blocks until the task ends or runGeneration()'s time limit of 10000 ms passes. That is why
    // tests may hand in callbacks that capture their local variables by reference and read those
    // variables right after the call.
    return runGeneration(m_fixture.service->generateChatCompletion(std::move(messages), std::move(options)));
}

// Joins two lists: all plain requests first, then all streamed ones. The result is therefore not
// in order of arrival when a test causes both kinds, and first() and last() are meaningful only
// where one kind is expected. The size is right in either case.
QList<RecordedRequest> TestGeminiGeneration::generationRequests() const
{
    return m_fake->requestsTo("/v1beta/models/gemini-2.5-flash:generateContent")
        + m_fake->requestsTo("/v1beta/models/gemini-2.5-flash:streamGenerateContent");
}

void TestGeminiGeneration::streamedAnswerArrivesPieceByPiece()
{
    m_fake->server().enqueue(
        FakeReply::sse({ sseEvent(reply(Json::array({ textPart("Hel") }), nullptr)),
                           sseEvent(reply(Json::array({ textPart("lo") }), nullptr)),
                           sseEvent(reply(Json::array({ textPart(" there") }), "STOP")) },
            80));
    QStringList pieces;
    QElapsedTimer clock;
    clock.start();
    // Starts at -1 because 0 ms is a possible reading; only the first callback sets it.
    qint64 firstPieceAt = -1;
    LLMService::GenerationOptions options;
    options.onStreamChunk = [&](const QString &piece) {
        if (firstPieceAt < 0)
            firstPieceAt = clock.elapsed();
        pieces << piece;
    };
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Say hello")) }, options);
    QVERIFY2(out.response, qPrintable(out.error));
    // Taken after generate() returned. A service that collected the whole stream before calling
    // back would leave almost no time between the two readings and fail the 100 ms check below.
    const qint64 doneAt = clock.elapsed();
    // The pieces must match the chunks one to one, including the leading space in the last one,
    // while the response holds them joined together.
    QCOMPARE(pieces, QStringList({ "Hel", "lo", " there" }));
    QCOMPARE(out.response->content, QStringLiteral("Hello there"));
    QVERIFY(out.response->toolCalls.isEmpty());
    QCOMPARE(out.response->finishReason, QStringLiteral("stop"));
    // The first piece is handed on while the rest is still on its way.
    QVERIFY2(
        doneAt - firstPieceAt >= 100, qPrintable(QStringLiteral("%1 / %2").arg(firstPieceAt).arg(doneAt)));

    const QList<RecordedRequest> requests = generationRequests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &r = requests.first();
    QCOMPARE(r.target, QByteArray("/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse"));
    // The key travels in the header only, never in the address.
    QCOMPARE(r.header("x-goog-api-key"), kKey.toUtf8());
    QVERIFY(!r.target.contains("S3CR3T"));
    const Json body = bodyOf(r);
    QCOMPARE_JSON(body["contents"], Json::parse(R"([{"role":"user","parts":[{"text":"Say hello"}]}])"));
    // With no tools and no system message these keys must be absent altogether, not present with
    // an empty value.
    QVERIFY(!body.contains("tools"));
    QVERIFY(!body.contains("toolConfig"));
    QVERIFY(!body.contains("systemInstruction"));
    QCOMPARE(body["safetySettings"].size(), 4u);
    QCOMPARE_JSON(body["safetySettings"][0],
        Json::parse(R"({"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_MEDIUM_AND_ABOVE"})"));
    QCOMPARE_JSON(body["safetySettings"][3]["category"], Json("HARM_CATEGORY_DANGEROUS_CONTENT"));
    QCOMPARE_JSON(body["generationConfig"]["topP"], Json(0.95));
    QCOMPARE_JSON(body["generationConfig"]["topK"], Json(40));
    // The options set no limit here, so the service's own maxTokens() is sent.
    // forceNoToolCallsSendsModeNone() covers the case where the option wins.
    QCOMPARE_JSON(body["generationConfig"]["maxOutputTokens"], Json(m_fixture.service->maxTokens()));
}

void TestGeminiGeneration::nativeFunctionCalls_data()
{
    // Two finish reasons times two transports give four rows. All four expect the same result, so
    // neither the reason nor the streaming may change how calls are read.
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<QString>("finish");
    // The real API reports a function call with STOP; the stand-in with FUNCTION_CALL.
    QTest::addRow("plain, STOP") << false << QStringLiteral("STOP");
    QTest::addRow("plain, FUNCTION_CALL") << false << QStringLiteral("FUNCTION_CALL");
    QTest::addRow("streamed, STOP") << true << QStringLiteral("STOP");
    QTest::addRow("streamed, FUNCTION_CALL") << true << QStringLiteral("FUNCTION_CALL");
}

void TestGeminiGeneration::nativeFunctionCalls()
{
    QFETCH(bool, streamed);
    QFETCH(QString, finish);
    const std::string finishReason = finish.toStdString();
    // Two calls of the same tool in one reply, plus text that looks like a
    // call: native calls win and the text is not read for calls.
    const Json parts = Json::array({ textPart(
                                         R"(Checking {"tool_call": {"name": "other", "arguments": {}}})"),
        callPart("get_weather", { { "city", "Paris" } }), callPart("get_weather", { { "city", "Rome" } }) });
    if (streamed)
        m_fake->server().enqueue(FakeReply::sse({ sseEvent(reply(parts, finishReason.c_str())) }));
    else
        m_fake->server().enqueue(FakeReply::json(JsonUtil::dump(reply(parts, finishReason.c_str()))));

    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    QStringList pieces;
    if (streamed)
        options.onStreamChunk = [&](const QString &p) { pieces << p; };
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Weather?")) }, options);
    QVERIFY2(out.response, qPrintable(out.error));
    const QList<LLMToolCall> calls = out.response->toolCalls;
    // Exactly two: a third would mean the call-like text in the first part had been read as well.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].name, QStringLiteral("get_weather"));
    QCOMPARE_JSON(calls[0].arguments, Json({ { "city", "Paris" } }));
    QCOMPARE_JSON(calls[1].arguments, Json({ { "city", "Rome" } }));
    // The id is optional, so its presence is checked before it is dereferenced below; QVERIFY
    // leaves the test on failure.
    QVERIFY(calls[0].id && calls[1].id);
    // The reply carries no ids, so they are made on the client from the tool name plus something
    // that varies. Two calls of the same tool must still differ, or their results could not be
    // told apart.
    QVERIFY(calls[0].id->startsWith(QStringLiteral("gemini-get_weather-")));
    QVERIFY2(*calls[0].id != *calls[1].id, qPrintable(*calls[0].id));
    QCOMPARE(out.response->finishReason, QStringLiteral("stop"));
    // Streamed answers carry their usage too: the chat's costs depend on it.
    QCOMPARE(out.response->usage, (LLMUsage { 12, 5, 17 }));

    const Json body = bodyOf(generationRequests().first());
    // The tool's input schema is rewritten on the way out: weatherTool() says "string" in lower
    // case, and the request must say "STRING".
    QCOMPARE_JSON(body["tools"][0]["functionDeclarations"][0]["name"], Json("get_weather"));
    QCOMPARE_JSON(body["tools"][0]["functionDeclarations"][0]["parameters"]["properties"]["city"]["type"],
        Json("STRING"));
}

void TestGeminiGeneration::toolCallWrittenInText()
{
    const char *text
        = "I'll check.\n```json\n{\"tool_call\": {\"name\": \"get_weather\", \"arguments\": {\"city\": "
          "\"Oslo\"}}}\n```";
    m_fake->server().enqueue(FakeReply::json(JsonUtil::dump(reply(Json::array({ textPart(text) }), "STOP"))));
    // No tools are offered in the options, yet the text is still searched for a written call.
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Weather in Oslo?")) });
    QVERIFY2(out.response, qPrintable(out.error));
    // The call block stays in the content; reading the call does not cut it out of the answer.
    QCOMPARE(out.response->content, QString::fromUtf8(text));
    QCOMPARE(out.response->toolCalls.size(), 1);
    QCOMPARE(out.response->toolCalls[0].name, QStringLiteral("get_weather"));
    QCOMPARE_JSON(out.response->toolCalls[0].arguments, Json({ { "city", "Oslo" } }));
    // A call found in text gets no id, unlike the native calls in nativeFunctionCalls(). Code that
    // uses the ids has to cope with both.
    QVERIFY(!out.response->toolCalls[0].id);
}

void TestGeminiGeneration::errorsFailWithTheProviderText_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<FakeReply>("fakeReply");
    // Compared as a prefix, not as the whole text. The plain row spells out the provider's message
    // in full, while the streamed row with the same body stops after the status.
    QTest::addColumn<QString>("expected");
    const QByteArray badRequest = ProviderFake::geminiError(400, QStringLiteral("INVALID_ARGUMENT"),
        QStringLiteral("* GenerateContentRequest.generation_config.max_output_tokens: must be positive"));
    QTest::addRow("status, plain") << false << FakeReply::json(badRequest, 400)
                                   << QStringLiteral(
                                          "Gemini generation failed: HTTP 400 (INVALID_ARGUMENT): * "
                                          "GenerateContentRequest.generation_config.max_output_tokens: "
                                          "must be positive");
    QTest::addRow("status, streamed")
        << true << FakeReply::json(badRequest, 400)
        << QStringLiteral("Gemini generation failed: HTTP 400 (INVALID_ARGUMENT)");
    // The service can fail after the stream began: an error object as an event.
    const Json midStreamError = JsonUtil::parse(ProviderFake::geminiError(
        500, QStringLiteral("INTERNAL"), QStringLiteral("An internal error has occurred.")));
    // One piece of text, "Par", arrives before the error object. The generation must still end as
    // a failure, with no response made from the partial text.
    QTest::addRow("error event mid-stream")
        << true
        << FakeReply::sse(
               { sseEvent(reply(Json::array({ textPart("Par") }), nullptr)), sseEvent(midStreamError) })
        << QStringLiteral(
               "Gemini generation failed: Stream error (INTERNAL): An internal error has occurred.");
}

void TestGeminiGeneration::errorsFailWithTheProviderText()
{
    QFETCH(bool, streamed);
    QFETCH(FakeReply, fakeReply);
    QFETCH(QString, expected);
    m_fake->server().enqueue(fakeReply);
    LLMService::GenerationOptions options;
    if (streamed)
        options.onStreamChunk = [](const QString &) {};
    // The key marker must not turn up in the error text, because such texts are shown to people
    // and may end up in logs.
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) }, options);
    QVERIFY(!out.response);
    QVERIFY2(out.error.startsWith(expected), qPrintable(out.error));
    QVERIFY(!out.error.contains(QStringLiteral("S3CR3T")));
    // Not an overload: tried once.
    QCOMPARE(generationRequests().size(), 1);
    QVERIFY(m_fixture.waits.isEmpty());
}

void TestGeminiGeneration::rateLimitedFourTimesThenSuccess()
{
    // Four 429 replies followed by a good one make five requests in all, the last of which has to
    // succeed.
    for (int i = 0; i < 4; ++i)
        m_fake->server().enqueue(FakeReply::json(ProviderFake::geminiQuotaError(), 429));
    m_fake->server().enqueue(
        FakeReply::json(JsonUtil::dump(reply(Json::array({ textPart("Finally") }), "STOP"))));
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->content, QStringLiteral("Finally"));
    QCOMPARE(generationRequests().size(), 5);
    // The pause grows by 3 s with each failure: 3, 6, 9, then 12, or 30 s together. The waits are
    // recorded instead of slept, since 30 s would run past the 10 s limit in runGeneration().
    QCOMPARE(m_fixture.waits, (QList<std::chrono::milliseconds> { 3s, 6s, 9s, 12s }));
}

void TestGeminiGeneration::overloadedFiveTimesGivesUp()
{
    const QByteArray overloaded = ProviderFake::geminiError(503, QStringLiteral("UNAVAILABLE"),
        QStringLiteral("The model is overloaded. Please try again later."));
    // One reply more than the five tries expected, so a sixth try would also get the overload
    // answer and show up in the request count.
    for (int i = 0; i < 6; ++i)
        m_fake->server().enqueue(FakeReply::json(overloaded, 503));
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    QVERIFY(!out.response);
    QCOMPARE(out.error,
        QStringLiteral(
            "Gemini generation failed: Gemini API is overloaded. Already retried 5 times automatically. "
            "Please wait a few minutes and try again."));
    QCOMPARE(generationRequests().size(), 5);
    // Pauses lie only between tries, so five requests give four waits. After the last failure the
    // error is returned at once.
    QCOMPARE(m_fixture.waits.size(), 4);
}

void TestGeminiGeneration::unexpectedToolCallFallsBack_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addRow("plain") << false;
    QTest::addRow("streamed") << true;
}

void TestGeminiGeneration::unexpectedToolCallFallsBack()
{
    QFETCH(bool, streamed);
    // The API answers a call it did not expect with this finish reason and no parts.
    Json unexpected { { "candidates",
        Json::array({ Json { { "content", { { "role", "model" } } },
            { "finishReason", "UNEXPECTED_TOOL_CALL" }, { "index", 0 } } }) } };
    if (streamed)
        m_fake->server().enqueue(FakeReply::sse({ sseEvent(unexpected) }));
    else
        m_fake->server().enqueue(FakeReply::json(JsonUtil::dump(unexpected)));
    // Queued as plain JSON in both rows, because the fall-back request is not streamed even when
    // the first one was.
    m_fake->server().enqueue(FakeReply::json(
        JsonUtil::dump(reply(Json::array({ textPart("Plain answer without tools") }), "STOP"))));

    const QList<ChatMessage> messages { message(ChatRole::system, QStringLiteral("Be brief.")),
        message(ChatRole::user, QStringLiteral("Weather in Paris?")) };
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    QStringList pieces;
    if (streamed)
        options.onStreamChunk = [&](const QString &p) { pieces << p; };
    const GenerationResult out = generate(messages, options);
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->content, QStringLiteral("Plain answer without tools"));
    QVERIFY(out.response->toolCalls.isEmpty());
    // The first reply has no usage at all, so these numbers can only come from the fall-back
    // reply.
    QCOMPARE(out.response->usage, (LLMUsage { 12, 5, 17 }));

    // The fall-back is one plain request with only the one-message prompt.
    const QList<RecordedRequest> fallback
        = m_fake->requestsTo("/v1beta/models/gemini-2.5-flash:generateContent");
    // In the plain row both requests go to generateContent, which makes 2. In the streamed row the
    // first went to streamGenerateContent, which leaves 1 here. Either way the last one is the
    // fall-back.
    QCOMPARE(fallback.size(), streamed ? 1 : 2);
    const Json body = bodyOf(fallback.last());
    const QString prompt = LLMSharedSteps::_buildSimplifiedPrompt(messages, options.availableTools);
    // The whole body is compared, so any extra key, such as tools, safetySettings or
    // generationConfig, fails the test. The expected prompt comes from _buildSimplifiedPrompt()
    // itself, so its wording can change without touching this check.
    QCOMPARE_JSON(body,
        (Json { { "contents",
            Json::array({ Json { { "role", "user" },
                { "parts", Json::array({ Json { { "text", prompt.toStdString() } } }) } } }) } }));
    // The fall-back is sent straight away and does not count as an overload retry.
    QVERIFY(m_fixture.waits.isEmpty());
}

void TestGeminiGeneration::unexpectedToolCallWithFailingFallbackApologises()
{
    const Json unexpected { { "candidates",
        Json::array({ Json { { "content", { { "role", "model" } } },
            { "finishReason", "UNEXPECTED_TOOL_CALL" }, { "index", 0 } } }) } };
    m_fake->server().enqueue(FakeReply::json(JsonUtil::dump(unexpected)));
    // The answer to the fall-back. It fails with a 500, so neither request yields any text.
    m_fake->server().enqueue(FakeReply::json(
        ProviderFake::geminiError(500, QStringLiteral("INTERNAL"), QStringLiteral("Internal error")), 500));
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) });
    // A failed fall-back does not surface as an error. The caller gets an ordinary response with a
    // fixed apology, finish reason "stop" and empty usage, so only the text tells it apart from a
    // real answer.
    QVERIFY2(out.response, qPrintable(out.error));
    QVERIFY(out.response->content.startsWith(
        QStringLiteral("I encountered a compatibility issue with the tool call system.")));
    QVERIFY(out.response->toolCalls.isEmpty());
    QCOMPARE(out.response->usage, LLMUsage());
    QCOMPARE(out.response->finishReason, QStringLiteral("stop"));
    // The first request and one fall-back; the failing fall-back is not tried again.
    QCOMPARE(generationRequests().size(), 2);
}

// A chunk that is not JSON is a broken stream, whatever it quotes: no
// tool-less fall-back, no apology in place of an answer.
void TestGeminiGeneration::brokenStreamQuotingUnexpectedToolCallIsAnError()
{
    // The second event is written by hand because sseEvent() can only produce complete JSON. The
    // object breaks off after a comma, yet the bytes contain the very finish reason that would
    // trigger the fall-back in a readable chunk.
    m_fake->server().enqueue(FakeReply::sse({ sseEvent(reply(Json::array({ textPart("Partial") }), nullptr)),
        "data: {\"candidates\": [{\"finishReason\": \"UNEXPECTED_TOOL_CALL\", \r\n\r\n" }));
    // This reply is meant to stay unused. If the service did fall back, it would get a good answer
    // here and the check for a missing response would fail.
    m_fake->server().enqueue(FakeReply::json(
        JsonUtil::dump(reply(Json::array({ textPart("Plain answer without tools") }), "STOP"))));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    QStringList pieces;
    options.onStreamChunk = [&](const QString &p) { pieces << p; };
    const GenerationResult out
        = generate({ message(ChatRole::user, QStringLiteral("Weather in Paris?")) }, options);
    // The response is expected to be empty, so the message reads its content only when there is
    // one.
    QVERIFY2(!out.response, qPrintable(out.response ? out.response->content : QString()));
    // What came after text that arrived is a broken stream: a cut answer.
    QVERIFY2(out.error.startsWith(QStringLiteral(
                 "Gemini generation failed: The answer was cut off: Unreadable stream chunk from Gemini: ")),
        qPrintable(out.error));
    // Text already handed to the callback is not taken back: the caller has seen "Partial"
    // although the generation failed.
    QCOMPARE(pieces, QStringList { QStringLiteral("Partial") });
    QCOMPARE(generationRequests().size(), 1);
}

void TestGeminiGeneration::forceNoToolCallsSendsModeNone()
{
    m_fake->server().enqueue(FakeReply::json(JsonUtil::dump(reply(Json::array({ textPart("ok") }), "STOP"))));
    LLMService::GenerationOptions options;
    // A tool is offered on purpose, to show that forceNoToolCalls wins: the declarations are left
    // out and the mode is sent as NONE.
    options.availableTools = QList<MCPTool> { weatherTool() };
    options.forceNoToolCalls = true;
    // Zero is a real setting and must reach the request; code that treated 0.0 as "not set" would
    // fail the last check.
    options.temperature = 0.0;
    options.maxTokens = 120;
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) }, options);
    QVERIFY2(out.response, qPrintable(out.error));
    const Json body = bodyOf(generationRequests().first());
    QVERIFY(!body.contains("tools"));
    QCOMPARE_JSON(body["toolConfig"], Json::parse(R"({"functionCallingConfig":{"mode":"NONE"}})"));
    QCOMPARE_JSON(body["generationConfig"]["maxOutputTokens"], Json(120));
    QCOMPARE_JSON(body["generationConfig"]["temperature"], Json(0.0));
}

void TestGeminiGeneration::safetyStopGivesContentFilter_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<bool>("promptBlocked"); // refused before any candidate
    QTest::addRow("plain") << false << false;
    QTest::addRow("streamed") << true << false;
    QTest::addRow("streamed, prompt blocked") << true << true;
}

void TestGeminiGeneration::safetyStopGivesContentFilter()
{
    QFETCH(bool, streamed);
    QFETCH(bool, promptBlocked);
    // The candidate has no content key, and the usage has no candidatesTokenCount. The missing
    // count must read as 0, which gives the expected usage { 9, 0, 9 }.
    Json blocked { { "candidates",
                       Json::array({ Json { { "finishReason", "SAFETY" }, { "index", 0 },
                           { "safetyRatings",
                               Json::array({ Json { { "category", "HARM_CATEGORY_DANGEROUS_CONTENT" },
                                   { "probability", "HIGH" }, { "blocked", true } } }) } } }) },
        { "usageMetadata", { { "promptTokenCount", 9 }, { "totalTokenCount", 9 } } } };
    // For a refused prompt the candidates key disappears and the reason moves to promptFeedback,
    // so the converter of the reply cannot rely on a first candidate being there.
    if (promptBlocked) {
        blocked.erase("candidates");
        blocked["promptFeedback"] = { { "blockReason", "PROHIBITED_CONTENT" } };
    }
    LLMService::GenerationOptions options;
    if (streamed) {
        m_fake->server().enqueue(FakeReply::sse({ sseEvent(blocked) }));
        options.onStreamChunk = [](const QString &) {};
    } else {
        m_fake->server().enqueue(FakeReply::json(JsonUtil::dump(blocked)));
    }
    const GenerationResult out = generate({ message(ChatRole::user, QStringLiteral("Hi")) }, options);
    // A refusal is a normal response with empty content, not an error. Callers recognise it by the
    // finish reason "content_filter".
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->content, QString());
    QCOMPARE(out.response->finishReason, QStringLiteral("content_filter"));
    QCOMPARE(out.response->usage, (LLMUsage { 9, 0, 9 }));

    // The mapping is also called directly, for reasons the replies above do not produce. A missing
    // reason counts as a normal "stop".
    QCOMPARE(
        GeminiGeneration::_mapGeminiFinishReason(QStringLiteral("MAX_TOKENS")), QStringLiteral("length"));
    QCOMPARE(GeminiGeneration::_mapGeminiFinishReason(QStringLiteral("MALFORMED_FUNCTION_CALL")),
        QStringLiteral("malformed_function_call"));
    QCOMPARE(
        GeminiGeneration::_mapGeminiFinishReason(QStringLiteral("SPII")), QStringLiteral("content_filter"));
    QCOMPARE(GeminiGeneration::_mapGeminiFinishReason(std::nullopt), QStringLiteral("stop"));
}

void TestGeminiGeneration::conversion_data()
{
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QString>("expected");

    // Carries the name of the called tool, but the expected texts below show that the name is not
    // written into the converted part.
    ChatMessage toolMessage = message(ChatRole::tool, QStringLiteral("22 degrees"));
    toolMessage.lastCalledToolName = QStringLiteral("get_weather");

    // The system message becomes a part of the first user content. The user text that follows
    // joins the same content as a second part, with the separator placed at the front of that
    // part.
    QTest::addRow("system then user merge")
        << QList<ChatMessage> { message(ChatRole::system, "S"), message(ChatRole::user, "U") }
        << R"([{"role":"user","parts":[{"text":"S"},{"text":"\n\n---\n\nU"}]}])";
    // Two answers in a row would put two model contents side by side. A short user content is
    // inserted between A1 and A2, so the roles keep alternating.
    QTest::addRow("model twice gets a separator")
        << QList<ChatMessage> { message(ChatRole::system, "S"), message(ChatRole::user, "U"),
               message(ChatRole::assistant, "A1"), message(ChatRole::assistant, "A2") }
        << R"([{"role":"user","parts":[{"text":"S"},{"text":"\n\n---\n\nU"}]},)"
           R"({"role":"model","parts":[{"text":"A1"}]},)"
           R"({"role":"user","parts":[{"text":"[Continue with the task]"}]},)"
           R"({"role":"model","parts":[{"text":"A2"}]}])";
    // A tool result is sent with the user role and so merges with the user message before it. It
    // is set off by a blank line and its own heading instead of the "---" separator.
    QTest::addRow("tool after user merges")
        << QList<ChatMessage> { message(ChatRole::user, "U"), toolMessage }
        << R"([{"role":"user","parts":[{"text":"U"},{"text":"\n\n[genai.Tool Result]:\n22 degrees"}]}])";
    // After a model content the tool result opens a new user content, so its heading has no
    // leading blank line. U2 then joins that content with the usual separator.
    QTest::addRow("tool after model starts a user content")
        << QList<ChatMessage> { message(ChatRole::user, "U"), message(ChatRole::assistant, "A"), toolMessage,
               message(ChatRole::user, "U2") }
        << R"([{"role":"user","parts":[{"text":"U"}]},{"role":"model","parts":[{"text":"A"}]},)"
           R"({"role":"user","parts":[{"text":"[genai.Tool Result]:\n22 degrees"},{"text":"\n\n---\n\nU2"}]}])";
}

void TestGeminiGeneration::conversion()
{
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QString, expected);
    // Both sides are compared as parsed JSON, so spacing in the expected strings does not matter,
    // but the order of contents and parts does.
    QCOMPARE_JSON(GeminiGeneration::convertContents(messages), Json::parse(expected.toStdString()));
}

void TestGeminiGeneration::attachments()
{
    // The type and the bytes are optional so that a row can leave out either one and reach the
    // matching note in the converter.
    const auto attachment
        = [](const QString &name, std::optional<QString> mime, std::optional<QByteArray> bytes) {
              MessageAttachment a;
              a.id = name;
              a.name = name;
              a.path = name;
              a.mimeType = std::move(mime);
              a.bytes = std::move(bytes);
              return a;
          };
    ChatMessage user = message(ChatRole::user, QStringLiteral("U"));
    // One attachment per case: a supported image, an unsupported type, a file without bytes, a
    // file without a type, and a PDF. The order matters, because the checks below address the
    // parts by position.
    user.attachments = QList<MessageAttachment> {
        attachment(QStringLiteral("cat.png"), QStringLiteral("image/png"), QByteArray("\x89PNG", 4)),
        attachment(QStringLiteral("a.zip"), QStringLiteral("application/zip"), QByteArray(10, 'z')),
        attachment(QStringLiteral("gone.pdf"), QStringLiteral("application/pdf"), std::nullopt),
        attachment(QStringLiteral("blob"), std::nullopt, QByteArray(3, 'b')),
        attachment(QStringLiteral("doc.pdf"), QStringLiteral("application/pdf"), QByteArray("%PDF")),
    };
    const Json contents = GeminiGeneration::convertContents({ message(ChatRole::system, "S"), user });
    QCOMPARE(contents.size(), 1u);
    const Json &parts = contents[0]["parts"];
    // Seven parts: the system text, the user text, then one for each of the five attachments. None
    // is dropped silently; what cannot be sent is replaced by a note.
    QCOMPARE(parts.size(), 7u);
    QCOMPARE_JSON(parts[1], Json({ { "text", "\n\n---\n\nU" } }));
    // The image bytes travel as base64. Four bytes are one full group of three plus one left over,
    // which gives eight characters ending in "==".
    QCOMPARE_JSON(parts[2], Json::parse(R"({"inlineData":{"mimeType":"image/png","data":"iVBORw=="}})"));
    QCOMPARE_JSON(parts[3]["text"],
        Json("\n[Note: Attached file \"a.zip\" (application/zip) cannot be processed directly. "
             "File size: 10 bytes]"));
    // A PDF is sent inline when its bytes are there, as the last part shows. Without them the type
    // no longer matters and the note says only that the content is missing.
    QCOMPARE_JSON(parts[4]["text"], Json("\n[Note: File \"gone.pdf\" referenced but content not available]"));
    // A missing type is reported as application/octet-stream and handled like any other
    // unsupported type, with the size of the raw bytes: 3 here, 10 for the archive above.
    QCOMPARE_JSON(parts[5]["text"],
        Json("\n[Note: Attached file \"blob\" (application/octet-stream) cannot be processed "
             "directly. File size: 3 bytes]"));
    QCOMPARE_JSON(parts[6]["inlineData"]["mimeType"], Json("application/pdf"));
}

QTEST_GUILESS_MAIN(TestGeminiGeneration)
#include "tst_gemini_generation.moc"
