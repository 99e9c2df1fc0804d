// Generation over the OpenAI chat-completions protocol: OpenAI itself and
// compatible servers (Mistral takes the compatible path).
#include "common/generation_fixture.h"
#include "llm/tool_call_extraction.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

// The fake provider's own default answer: streamedAnswer() and the successful retry configure no
// reply and still expect exactly this text. Its 32 characters also give the 8 output tokens
// expected in streamedAnswer(), so text and count must change together.
const QString kAnswer = QStringLiteral("Hello! How can I help you today?");
// A tool call written into the answer text instead of the protocol's own tool_calls field. It
// carries no id, which is why the parsed call is expected with std::nullopt.
const QString kTextCall = QStringLiteral(
    R"(Sure. <tool_call>{"name": "get_weather", "arguments": {"city": "Berlin"}}</tool_call>)");

// Several tests depend on these exact strings. Their lengths give the expected input tokens in
// streamedAnswer(), the system text is hashed again in openAIRequestBody(), and it must reappear
// as the second message of the retry in compatibleRetriesOnceWithoutNativeTools().
QList<ChatMessage> conversation()
{
    return { message(ChatRole::system, QStringLiteral("You are terse."), QStringLiteral("s1")),
        message(ChatRole::user, QStringLiteral("Hi there"), QStringLiteral("u1")) };
}

// The arguments are JSON text, as the protocol carries them, while the test that uses them expects
// parsed objects. The order counts too: the results are compared by index.
QList<ProviderFake::StreamedCall> twoCalls()
{
    return { { QStringLiteral("call_A1"), QStringLiteral("get_weather"),
                 QStringLiteral(R"({"city": "Berlin"})") },
        { QStringLiteral("call_B2"), QStringLiteral("get_time"),
            QStringLiteral(R"({"zone": "Europe/Berlin"})") } };
}

} // namespace

// Runs generations against a local fake server and checks both ends: the result handed back, and
// the request bodies the server recorded. Most tests run once per provider, with a row from
// providers() naming the path and connect() selecting it. A test then scripts the fake, either
// with a queued reply, which serves one request, or with an outcome stored under the model name,
// which holds for every request to that model. The tests named after one provider cover behaviour
// that belongs to that path, such as the fallback without tools.
class TestGenerationOpenAI : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() around every data row, not just around every function, so
    // replies scripted for the "openai" row are not meant to reach the "compatible" one. If the
    // check fails here, the test itself is not run.
    void init() { QVERIFY(m.setUp()); }
    void cleanup() { m.tearDown(); }

    void streamedAnswer_data();
    void streamedAnswer();
    // Qt Test finds a data function by its name, the slot's name plus "_data", so renaming a test
    // means renaming this as well. Without it the QFETCH of "provider" would have no column to
    // read.
    void streamedNativeToolCallsFromFragments_data() { providers(); }
    void streamedNativeToolCallsFromFragments();
    void streamedToolCallInText_data();
    void streamedToolCallInText();
    void errorStatusFailsWithProviderText_data() { providers(); }
    void errorStatusFailsWithProviderText();
    void errorEventMidStreamFailsWithProviderText_data() { providers(); }
    void errorEventMidStreamFailsWithProviderText();
    void singleReplyWithNativeCalls_data() { providers(); }
    void singleReplyWithNativeCalls();
    void brokenStreamedArgumentsDropOnlyThatCall_data() { providers(); }
    void brokenStreamedArgumentsDropOnlyThatCall();
    void deepStreamedArgumentsDropOnlyThatCall_data() { providers(); }
    void deepStreamedArgumentsDropOnlyThatCall();
    void outOfRangeUsageCountsAsNone_data() { providers(); }
    void outOfRangeUsageCountsAsNone();

    void compatibleRetriesOnceWithoutNativeTools();
    void compatibleRetryFailure();
    void compatibleTimeoutOr429IsNotTriedAgain_data();
    void compatibleTimeoutOr429IsNotTriedAgain();
    void compatibleCapsTheOutputLimit();
    void openAIRequestBody_data();
    void openAIRequestBody();
    void historyWithToolCallsAndFailedResult();

private:
    GenerationFixture m;

    // Shared table for the tests that must hold on both paths. The strings are the ones connect()
    // compares: anything other than "openai" selects the compatible path.
    void providers()
    {
        QTest::addColumn<QString>("provider");
        QTest::addRow("openai") << QStringLiteral("openai");
        QTest::addRow("compatible") << QStringLiteral("compatible");
    }
    // Connects the provider of the row; gives the error prefix of its path.
    QString connect(const QString &provider, const QString &model = {})
    {
        // This member hides QObject::connect inside the class, so a signal connection made here
        // would have to be written with the QObject:: qualifier. An empty model selects the
        // default of the path, "gpt-4o" or "local-model".
        if (provider == QLatin1String("openai")) {
            runTask(m.service->connectProvider(LLMProvider::openai,
                { .model = model.isEmpty() ? QStringLiteral("gpt-4o") : model,
                    .apiKey = QStringLiteral("sk-test-openai"),
                    .persist = false }));
            return QStringLiteral("OpenAI generation failed: ");
        }
        // The compatible path has no fixed host, so it is given the fake's address. The OpenAI
        // branch passes no url, yet its requests are read back from the same fake.
        runTask(m.service->connectProvider(LLMProvider::openaiCompatible,
            { .model = model.isEmpty() ? QStringLiteral("local-model") : model,
                .apiKey = QStringLiteral("compat-key"),
                .url = m.fake->openAIBaseUrl(),
                .persist = false }));
        return QStringLiteral("OpenAI-compatible provider generation failed: ");
    }
    // Key for the fake's outcomes. Call it after connect(), since the model name is set by
    // connecting; an outcome stored under an earlier name would not match the requests.
    QString model() const { return m.service->llm1Model(); }
};

void TestGenerationOpenAI::streamedAnswer_data() { providers(); }

void TestGenerationOpenAI::streamedAnswer()
{
    QFETCH(QString, provider);
    connect(provider);
    const GenerationResult r = m.generate(conversation(), {}, true);
    QVERIFY2(r.response, qPrintable(r.error));
    QCOMPARE(r.response->content, kAnswer);
    // More than one chunk shows that the answer arrived piece by piece; the joined text alone
    // would also match if it had been delivered whole at the end.
    QVERIFY(r.chunks.size() > 1);
    QCOMPARE(r.chunks.join(QString()), kAnswer);
    QVERIFY(r.response->toolCalls.isEmpty());
    QCOMPARE(r.response->finishReason, QStringLiteral("stop"));
    // One token per four characters: 14 and 8 characters in, 32 out.
    QCOMPARE(r.response->usage, (LLMUsage { 4 + 2, 8, 14 }));
    const Json body = m.lastBody("/v1/chat/completions");
    QCOMPARE(body.value("stream", false), true);
    // No tools were offered, so the key must be absent altogether, not sent as an empty list.
    QVERIFY(!body.contains("tools"));
}

void TestGenerationOpenAI::streamedNativeToolCallsFromFragments()
{
    QFETCH(QString, provider);
    connect(provider);
    // Queued after connect(), so that nothing sent while connecting could use up the reply. The
    // content is empty, which is why no chunks are expected below: fragments of tool calls must
    // not be shown as answer text.
    m.fake->server().enqueue(ProviderFake::openAIStreamReply(QString(), twoCalls()));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool(), timeTool() };
    const GenerationResult r = m.generate(conversation(), options, true);
    QVERIFY2(r.response, qPrintable(r.error));
    // Checked before the list is indexed, because reading past the end of a QList is not allowed.
    QCOMPARE(r.response->toolCalls.size(), 2);
    QCOMPARE(r.response->toolCalls[0],
        (LLMToolCall {
            QStringLiteral("call_A1"), QStringLiteral("get_weather"), Json { { "city", "Berlin" } } }));
    QCOMPARE(r.response->toolCalls[1],
        (LLMToolCall {
            QStringLiteral("call_B2"), QStringLiteral("get_time"), Json { { "zone", "Europe/Berlin" } } }));
    QCOMPARE(r.response->finishReason, QStringLiteral("tool_calls"));
    QVERIFY(r.chunks.isEmpty());

    // The tools went out in the function form, once, without a retry.
    QCOMPARE(m.fake->requestsTo("/v1/chat/completions").size(), 1);
    const Json tools = m.lastBody("/v1/chat/completions")["tools"];
    QCOMPARE(tools.size(), size_t(2));
    QVERIFY(tools[0]["type"] == "function");
    QVERIFY(tools[0]["function"]["name"] == "get_weather");
    QVERIFY(tools[0]["function"]["parameters"]["required"][0] == "city");
}

void TestGenerationOpenAI::streamedToolCallInText_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("answer");
    // A long answer's calls are read on a worker thread.
    const QString longAnswer = QStringLiteral("Let me look that up. ").repeated(2000) + kTextCall;
    // Keeps the long row meaningful. The filler is 21 characters repeated 2000 times, so 42,000
    // plus the call; if the threshold rose above that, the row would quietly test the same path as
    // the short one.
    QVERIFY(longAnswer.size() > ToolCallExtraction::ReadAsideFrom);
    // Two providers times two answers give four rows. The result must not depend on which thread
    // read the calls.
    for (const QString &provider : { QStringLiteral("openai"), QStringLiteral("compatible") }) {
        QTest::addRow("%s", qPrintable(provider)) << provider << kTextCall;
        QTest::addRow("%s, long answer", qPrintable(provider)) << provider << longAnswer;
    }
}

void TestGenerationOpenAI::streamedToolCallInText()
{
    QFETCH(QString, provider);
    QFETCH(QString, answer);
    connect(provider);
    m.fake->outcomes[model()] = ProviderFake::Outcome::reply(answer);
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    const GenerationResult r = m.generate(conversation(), options, true);
    QVERIFY2(r.response, qPrintable(r.error));
    // The markup is not cut out: the content stays the full answer, and the call is reported in
    // addition to it.
    QCOMPARE(r.response->content, answer);
    QCOMPARE(r.response->toolCalls,
        (QList<LLMToolCall> {
            { std::nullopt, QStringLiteral("get_weather"), Json { { "city", "Berlin" } } } }));
}

void TestGenerationOpenAI::errorStatusFailsWithProviderText()
{
    QFETCH(QString, provider);
    const QString prefix = connect(provider);
    // Stored as an outcome rather than queued, so any repeated request meets the same 500 and
    // cannot end in the default answer.
    m.fake->outcomes[model()] = ProviderFake::Outcome::error(500,
        ProviderFake::openAIError(QStringLiteral("The server had an error while processing your request."),
            QStringLiteral("server_error"), {}));
    const GenerationResult r = m.generate(conversation(), {}, true);
    QVERIFY(!r.response);
    // The prefix tells which path failed; the status and the server's own message must follow it,
    // so that the user sees the cause and not just a general failure.
    QVERIFY2(r.error.startsWith(prefix), qPrintable(r.error));
    QVERIFY2(r.error.contains(QLatin1String("500")), qPrintable(r.error));
    QVERIFY2(r.error.contains(QLatin1String("The server had an error while processing your request.")),
        qPrintable(r.error));
    QVERIFY(logged(QStringLiteral("Error generating chat completion: ") + prefix));
}

void TestGenerationOpenAI::errorEventMidStreamFailsWithProviderText()
{
    QFETCH(QString, provider);
    const QString prefix = connect(provider);
    // Here the failure comes inside a stream that has already delivered text, so there is no error
    // status to go by. The error event itself must turn the whole generation into a failure.
    m.fake->server().enqueue(ProviderFake::openAIStreamErrorReply(
        QStringLiteral("Partial answer"), QStringLiteral("The model is overloaded, try again later.")));
    const GenerationResult r = m.generate(conversation(), {}, true);
    QVERIFY(!r.response);
    QVERIFY2(r.error.startsWith(prefix), qPrintable(r.error));
    QVERIFY2(
        r.error.contains(QLatin1String("The model is overloaded, try again later.")), qPrintable(r.error));
    // What was already shown stays shown.
    QCOMPARE(r.chunks.join(QString()), QStringLiteral("Partial answer"));
}

void TestGenerationOpenAI::singleReplyWithNativeCalls()
{
    QFETCH(QString, provider);
    connect(provider);
    // Generated without the streaming argument, so the calls arrive whole in one JSON reply
    // instead of being put together from fragments.
    ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(QString());
    // Without "type", as some servers send them; the second one is unreadable.
    outcome.toolCalls = Json::array(
        { Json { { "id", "call_1" },
              { "function", { { "name", "get_weather" }, { "arguments", R"({"city":"Oslo"})" } } } },
            Json { { "id", "call_2" }, { "function", { { "name", "get_time" }, { "arguments", "" } } } } });
    m.fake->outcomes[model()] = outcome;
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool(), timeTool() };
    const GenerationResult r = m.generate(conversation(), options);
    QVERIFY2(r.response, qPrintable(r.error));
    // The empty argument string of call_2 is not valid JSON, so that call is dropped and logged
    // while call_1 survives. The streamed path differs: there, empty arguments count as an empty
    // object, as brokenStreamedArgumentsDropOnlyThatCall() checks.
    QCOMPARE(r.response->toolCalls,
        (QList<LLMToolCall> {
            { QStringLiteral("call_1"), QStringLiteral("get_weather"), Json { { "city", "Oslo" } } } }));
    QVERIFY(logged(QStringLiteral("Failed to parse tool call: ")));
    QCOMPARE(r.response->usage, (LLMUsage { 9, 12, 21 }));
    QCOMPARE(r.response->finishReason, QStringLiteral("tool_calls"));
    // A single reply is asked for by leaving "stream" out, not by sending it as false.
    QVERIFY(!m.lastBody("/v1/chat/completions").contains("stream"));
}

void TestGenerationOpenAI::brokenStreamedArgumentsDropOnlyThatCall()
{
    QFETCH(QString, provider);
    connect(provider);
    // The first call's arguments break off inside a string, as in a stream that was cut short. The
    // second has neither id nor arguments and must still come through, so one bad call may not
    // discard its neighbours. No tools were offered in this request, yet calls in the reply are
    // read all the same.
    m.fake->server().enqueue(ProviderFake::openAIStreamReply(QStringLiteral("Checking."),
        { { QStringLiteral("call_X"), QStringLiteral("get_weather"), QStringLiteral(R"({"city": "Ber)") },
            { {}, QStringLiteral("get_time"), QString() } }));
    const GenerationResult r = m.generate(conversation(), {}, true);
    QVERIFY2(r.response, qPrintable(r.error));
    // No id and no arguments: a call without id and with empty arguments.
    QCOMPARE(r.response->toolCalls,
        (QList<LLMToolCall> { { std::nullopt, QStringLiteral("get_time"), Json::object() } }));
    QVERIFY(logged(QStringLiteral("Failed to parse streamed tool call arguments for \"get_weather\"")));
}

void TestGenerationOpenAI::outOfRangeUsageCountsAsNone()
{
    QFETCH(QString, provider);
    connect(provider);
    // Both counts are valid JSON numbers but do not fit a 32-bit int, whose maximum is 2147483647.
    // Converting 1e300 to an integer without a range check would be undefined behaviour in C++.
    m.fake->server().enqueue(FakeReply::json(R"({"choices":[{"index":0,"message":{"role":"assistant",
        "content":"Hi"},"finish_reason":"stop"}],
        "usage":{"prompt_tokens":1e300,"completion_tokens":3000000000,"total_tokens":7}})"));
    const GenerationResult r = m.generate(conversation());
    QVERIFY2(r.response, qPrintable(r.error));
    QCOMPARE(r.response->content, QStringLiteral("Hi"));
    // Each field is judged by itself: prompt and completion fall back to 0, while the total keeps
    // its 7 and is not recomputed from the other two. The answer is unaffected by the bad counts.
    QCOMPARE(r.response->usage, (LLMUsage { 0, 0, 7 }));
}

// Arguments nested 20,000 deep are unreadable like any other broken text.
void TestGenerationOpenAI::deepStreamedArgumentsDropOnlyThatCall()
{
    QFETCH(QString, provider);
    connect(provider);
    // The brackets are balanced, so the text is well-formed JSON of 40,006 characters and depth is
    // the only reason to refuse it. The readable call comes second this time, showing that reading
    // goes on after a refused one.
    const QString deep = QStringLiteral("{\"a\":") + QString(20000, u'[') + QString(20000, u']') + u'}';
    m.fake->server().enqueue(ProviderFake::openAIStreamReply(QStringLiteral("Checking."),
        { { QStringLiteral("call_X"), QStringLiteral("get_weather"), deep },
            { QStringLiteral("call_Y"), QStringLiteral("get_time"), QStringLiteral("{}") } }));
    const GenerationResult r = m.generate(conversation(), {}, true);
    QVERIFY2(r.response, qPrintable(r.error));
    QCOMPARE(r.response->toolCalls,
        (QList<LLMToolCall> { { QStringLiteral("call_Y"), QStringLiteral("get_time"), Json::object() } }));
    QVERIFY(logged(QStringLiteral("Failed to parse streamed tool call arguments for \"get_weather\"")));
}

void TestGenerationOpenAI::compatibleRetriesOnceWithoutNativeTools()
{
    connect(QStringLiteral("compatible"));
    // One reply is queued, so only the first request gets the 400. The second finds the queue
    // empty and receives the default answer.
    m.fake->server().enqueue(
        FakeReply::json(ProviderFake::openAIError(QStringLiteral("tools are not supported by this model"),
                            QStringLiteral("invalid_request_error"), {}),
            400));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    const GenerationResult r = m.generate(conversation(), options, true);
    QVERIFY2(r.response, qPrintable(r.error));
    QCOMPARE(r.response->content, kAnswer);
    // The failed first attempt must leave nothing in the chunks, or the user would see text from
    // both attempts.
    QCOMPARE(r.chunks.join(QString()), kAnswer);
    // After the fallback the usage stays at its default value, unlike the counted usage of a first
    // attempt that succeeds.
    QCOMPARE(r.response->usage, LLMUsage {});

    // Recorded in the order of arrival: index 0 is the attempt with native tools, index 1 the
    // fallback.
    const QList<RecordedRequest> requests = m.fake->requestsTo("/v1/chat/completions");
    QCOMPARE(requests.size(), 2);
    QVERIFY(JsonUtil::parse(requests[0].body).contains("tools"));
    const Json retry = JsonUtil::parse(requests[1].body);
    QVERIFY(!retry.contains("tools"));
    // The fallback describes the tools in words instead. That prompt becomes a system message of
    // its own in front, and the conversation's system and user messages follow unchanged: 1 + 2 =
    // 3.
    QCOMPARE(retry["messages"].size(), size_t(3));
    QVERIFY(retry["messages"][0]["role"] == "system");
    const QString toolsPrompt = JsonUtil::string(retry["messages"][0], "content");
    QVERIFY(toolsPrompt.startsWith(QLatin1String("You are a helpful AI assistant with access to tools")));
    QVERIFY(toolsPrompt.contains(QLatin1String("## get_weather\n")));
    QVERIFY(retry["messages"][1]["content"] == "You are terse.");
    QVERIFY(logged(QStringLiteral("⚠️ OpenAI-compatible generation failed: ")));
}

void TestGenerationOpenAI::compatibleTimeoutOr429IsNotTriedAgain_data()
{
    QTest::addColumn<bool>("hangs"); // else 429 on every request
    QTest::addColumn<int>("requests");
    // A deadline that ran out is final; a 429 is retried by the policy, but
    // never sent once more without tools.
    QTest::addRow("whole-request deadline") << true << 1;
    // One first attempt plus the two retries allowed by the policy make 3. A further request
    // without tools would make at least 4.
    QTest::addRow("rate limited") << false << 3;
}

void TestGenerationOpenAI::compatibleTimeoutOr429IsNotTriedAgain()
{
    QFETCH(bool, hangs);
    QFETCH(int, requests);
    RetryPolicy twice;
    // The same policy is in force for both rows, so the single request of the hanging row shows
    // that a timeout is not retried even though retries are allowed. The 1 ms delay keeps the
    // rate-limited row short.
    twice.maxRetries = 2;
    twice.initialDelay = std::chrono::milliseconds(1);
    m.service->setRetryPolicy(twice);
    m.service->setRequestTimeout(std::chrono::milliseconds(300));
    connect(QStringLiteral("compatible"));
    m.fake->outcomes[model()] = hangs ? ProviderFake::Outcome::hang()
                                      : ProviderFake::Outcome::error(429,
                                          ProviderFake::openAIError(QStringLiteral("slow down"),
                                              QStringLiteral("rate_limit_exceeded"), {}));
    LLMService::GenerationOptions options;
    // Tools have to be offered here, otherwise there would be nothing to leave out and the test
    // could not show that the fallback is skipped.
    options.availableTools = QList<MCPTool> { weatherTool() };
    const GenerationResult r = m.generate(conversation(), options, true);
    // The wording matters: a failed fallback reports "generation retry failed: " instead, so this
    // prefix also shows that the error comes from the ordinary attempts.
    QVERIFY2(r.error.startsWith(QLatin1String("OpenAI-compatible provider generation failed: ")),
        qPrintable(r.error));
    QCOMPARE(m.fake->requestsTo("/v1/chat/completions").size(), requests);
}

void TestGenerationOpenAI::compatibleRetryFailure()
{
    connect(QStringLiteral("compatible"));
    // The outcome holds for every request to the model, so the fallback without tools fails with
    // the same 400 as the first attempt.
    m.fake->outcomes[model()] = ProviderFake::Outcome::error(400,
        ProviderFake::openAIError(
            QStringLiteral("unknown field"), QStringLiteral("invalid_request_error"), {}));
    LLMService::GenerationOptions options;
    options.availableTools = QList<MCPTool> { weatherTool() };
    const GenerationResult r = m.generate(conversation(), options);
    QVERIFY2(r.error.startsWith(QLatin1String("OpenAI-compatible provider generation retry failed: ")),
        qPrintable(r.error));
    QVERIFY(r.error.contains(QLatin1String("unknown field")));
    // One request with tools and one without: the fallback is tried once and its failure is final.
    QCOMPARE(m.fake->requestsTo("/v1/chat/completions").size(), 2);
}

void TestGenerationOpenAI::compatibleCapsTheOutputLimit()
{
    connect(QStringLiteral("compatible"));
    // Above, at and below the cap of 131072: 200000 is lowered to it, the cap itself passes, and
    // 32768 is sent as given rather than raised.
    for (const auto &[given, sent] :
        { std::pair { 200000, 131072 }, std::pair { 131072, 131072 }, std::pair { 32768, 32768 } }) {
        LLMService::GenerationOptions options;
        options.maxTokens = given;
        QVERIFY(m.generate(conversation(), options).response);
        // Read inside the loop because lastBody() gives the latest request, which is this round's.
        QCOMPARE(m.lastBody("/v1/chat/completions")["max_tokens"].get<int>(), sent);
    }
}

// The name of the limit field depends on the model: of these three, only gpt-4-turbo takes the
// older "max_tokens". Sending a name the model does not accept would make the real service refuse
// the request.
void TestGenerationOpenAI::openAIRequestBody_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("limitField");
    QTest::addRow("gpt-4o-mini") << QStringLiteral("gpt-4o-mini") << QStringLiteral("max_completion_tokens");
    QTest::addRow("o3-mini") << QStringLiteral("o3-mini") << QStringLiteral("max_completion_tokens");
    QTest::addRow("gpt-4-turbo") << QStringLiteral("gpt-4-turbo") << QStringLiteral("max_tokens");
}

void TestGenerationOpenAI::openAIRequestBody()
{
    QFETCH(QString, model);
    QFETCH(QString, limitField);
    connect(QStringLiteral("openai"), model);
    LLMService::GenerationOptions options;
    options.maxTokens = 777;
    QVERIFY(m.generate(conversation(), options).response);
    const Json body = m.lastBody("/v1/chat/completions");
    QCOMPARE(body[limitField.toStdString()].get<int>(), 777);
    // The exact count catches extra fields that the single checks would miss, such as both limit
    // fields at once. A new field in the request body has to be counted here.
    QCOMPARE(body.size(), size_t(7)); // model, messages, limit, tier, temperature, cache key and retention
    QVERIFY(body["service_tier"] == "auto");
    // The key is the MD5 of the system text in lowercase hex, worked out here independently.
    // Conversations with the same system prompt therefore share a key, whatever the user writes.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayLiteral("You are terse."), QCryptographicHash::Md5).toHex());
    QCOMPARE(JsonUtil::string(body, "prompt_cache_key"), digest);
    QVERIFY(body["prompt_cache_retention"] == "in-memory");

    // Without a system message neither cache field is sent.
    QVERIFY(m.generate({ message(ChatRole::user, QStringLiteral("Hi")) }).response);
    const Json plain = m.lastBody("/v1/chat/completions");
    QVERIFY(!plain.contains("prompt_cache_key") && !plain.contains("prompt_cache_retention"));
}

void TestGenerationOpenAI::historyWithToolCallsAndFailedResult()
{
    connect(QStringLiteral("openai"));
    // Two assistant messages with the same text follow, one without calls and one with a call, so
    // the calls are what tells them apart.
    ChatMessage placeholder = message(ChatRole::assistant,
        QStringLiteral("Calling tools to retrieve the requested information..."), QStringLiteral("a0"));
    ChatMessage withCalls = placeholder;
    withCalls.id = QStringLiteral("a1");
    withCalls.pendingToolCalls = QList<ToolCallRecord> { { QStringLiteral("call_9"),
        QStringLiteral("get_weather"), Json { { "city", "Rome" } } } };
    // The id of a tool message is the id of the call it answers. It must match the pending call's
    // "call_9", because it is sent as tool_call_id and the protocol pairs result and call by it.
    ChatMessage result = message(ChatRole::tool, QString(), QStringLiteral("call_9"));
    result.lastCalledToolName = QStringLiteral("get_weather");
    // The closing true marks the result as failed. The message's own content is empty, so the text
    // sent to the model has to come from this result.
    result.toolResult
        = MCPToolResult { { MCPContent { QStringLiteral("text"), QStringLiteral("City not found") } }, true };

    QVERIFY(
        m.generate({ message(ChatRole::user, QStringLiteral("Weather?")), placeholder, withCalls, result })
            .response);
    const Json sent = m.lastBody("/v1/chat/completions")["messages"];
    // Four messages go in and three go out: user, assistant with the call, tool result. The
    // indexes below rely on this count.
    QCOMPARE(sent.size(), size_t(3)); // the placeholder without calls is left out
    QVERIFY(sent[1]["role"] == "assistant");
    // The placeholder text is kept from the model even where the message itself is sent; only its
    // calls go out.
    QVERIFY(!sent[1].contains("content"));
    QVERIFY(sent[1]["tool_calls"][0]["id"] == "call_9");
    // Arguments travel as a string holding compact JSON, not as a nested object, so the comparison
    // is with text and is sensitive to spacing.
    QVERIFY(sent[1]["tool_calls"][0]["function"]["arguments"] == R"({"city":"Rome"})");
    QVERIFY(sent[2]["role"] == "tool");
    QVERIFY(sent[2]["tool_call_id"] == "call_9");
    // A failed tool is described to the model as failed.
    const QString text = JsonUtil::string(sent[2], "content");
    // The tool's own words come first and the note about the failure is added to them, so the
    // model learns both the cause and that the call did not succeed.
    QVERIFY2(text.startsWith(QLatin1String("City not found")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("failed")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("executed successfully")), qPrintable(text));
}

// Gives the tests a QCoreApplication without any GUI, so they run on machines without a display.
// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGenerationOpenAI)
#include "tst_generation_openai.moc"
