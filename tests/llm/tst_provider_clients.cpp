/*
 * Drives the OpenAI, Anthropic, Gemini and Ollama clients over HTTP against a fake server on the
 * local machine, and in the last test against a separate llmock process. A test first sets up the
 * fake (queued replies, routes, expected keys, model lists), then runs a client coroutine to its
 * end with runTask, or with failure when an exception is expected. What the client did is then
 * read from two records: the requests the fake received and the messages in the application log.
 * Both must start empty for the counts to mean anything, which is why init() renews them before a
 * test runs.
 */
#include "common/coro_test.h"
#include "common/node_peer.h"
#include "fakes/provider_fake.h"
#include "fakes/scripted_http_server.h"
#include "common/json_compare.h"
#include "llm/anthropic_client.h"
#include "llm/gemini_client.h"
#include "llm/ollama_client.h"
#include "llm/openai_client.h"
#include "core/logger.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Long and distinctive on purpose: the credential test searches log lines and error messages for
// the whole string, so a match can only be the key itself. The Gemini key differs, so that the two
// can be told apart.
const QString kSecret = QStringLiteral("sk-secret-7f3a9c2e41d84b6f");
const QString kGeminiSecret = QStringLiteral("AInnQkeypm-8m1g8s0e79i32i5a");

// Changes only the two delays; the number of retries and the jitter stay those of a default
// RetryPolicy. With doubling, three retries wait about 2, 4 and 8 ms, below the 20 ms cap, where
// the default policy would wait about 1, 2 and 4 seconds.
RetryPolicy quickRetries()
{
    RetryPolicy p;
    p.initialDelay = 2ms;
    p.maxDelay = 20ms;
    return p;
}

// An empty key gives a client without credentials, which is how most Ollama tests here use it.
ProviderClientOptions options(const QString &baseUrl, const QString &key)
{
    ProviderClientOptions o;
    o.baseUrl = baseUrl;
    o.apiKey = key;
    o.retry = quickRetries();
    return o;
}

// Drops the level and keeps the messages in order. Tests count retries by filtering this list for
// the word "retry", so changing the wording of that log line changes their counts.
QStringList logLines()
{
    QStringList lines;
    for (const LogRecord &r : appLogger().history())
        lines << r.message;
    return lines;
}

// The inner Json object is wrapped in Json::array so that "messages" is a list even with one
// entry. The text "hello" matters: the llmock fixture in speaksToAimock matches on it.
Json hiChat(const char *model)
{
    return Json { { "model", model },
        { "messages", Json::array({ Json { { "role", "user" }, { "content", "hello" } } }) } };
}

// The default state means that nothing was thrown. A status of 0 is also what an exception without
// an HTTP response gives, so status alone cannot tell success from a failed connection; thrown
// does.
struct Failure {
    bool thrown = false;
    QString message;
    int status = 0;
    bool timedOut = false;
};

// What a request threw, if anything.
template <typename T> QCoro::Task<Failure> failureOf(QCoro::Task<T> task)
{
    Failure f;
    try {
        // An exception from the request comes out at this co_await, so it has to be inside the
        // try. The result itself is dropped, since only the failure is of interest.
        co_await std::move(task);
    } catch (const ProviderError &e) {
        // This handler stands first so that a ProviderError keeps its status and timeout flag; the
        // general one below can only fill in the text.
        f = Failure { true, e.message(), e.status(), e.timedOut() };
    } catch (const std::exception &e) {
        f.thrown = true;
        f.message = QString::fromUtf8(e.what());
    }
    co_return f;
}

// Runs the task to its end and turns an exception into data a test can compare. If runTask yields
// no value, the result is a default Failure, which reads as "nothing thrown", so a test must check
// a field that differs from its default.
Failure failure(auto task) { return runTask(failureOf(std::move(task))).value_or(Failure {}); }

// The empty message list is enough for the fake, which answers by model and not by what was said;
// the streaming test gets a full reply to it.
Json emptyMessage()
{
    return Json { { "model", "claude-sonnet-4" }, { "max_tokens", 5 }, { "messages", Json::array() } };
}

// Holds no model, because the Gemini client takes the model as a separate argument and puts it
// into the request path.
Json hiGemini() { return Json::parse(R"({"contents":[{"role":"user","parts":[{"text":"hello"}]}]})"); }

} // namespace

// Qt Test finds a function's rows by name: X_data fills the table and X then runs once for each
// row. The tests share nothing but m_fake and the global log.
class TestProviderClients : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void modelListsComeFromEachServer();
    void retryDelaysGrowAndAreCapped_data();
    void retryDelaysGrowAndAreCapped();
    void transientFailuresAreRetried();
    void givesUpAfterThreeRetries();
    void clientErrorsAreNotRetried();
    void refusedRedirectsAreNotRetried_data();
    void refusedRedirectsAreNotRetried();
    void connectionFailureRetriedThenThrown();
    void budgetBoundsEveryAttempt();
    void geminiKeyTravelsInHeaderOnly();
    void credentialsStayOutOfLogsAndErrors();
    void streamingVariantsReadEachWireFormat();
    void streamErrorBodyIsNotHandedOn();
    void speaksToAimock();

private:
    // Replaced by init() before each test function and each row, so changes to its keys, models or
    // outcomes do not outlive the test that made them.
    std::unique_ptr<ProviderFake> m_fake;
};

// Qt Test calls this before every test function and before every row of a data-driven one. The
// history is cleared because tests count log lines, and a new fake has no requests on record and
// no leftover replies. If listen() fails, the QVERIFY here keeps the test function from running at
// all.
void TestProviderClients::init()
{
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
    m_fake = std::make_unique<ProviderFake>();
    QVERIFY(m_fake->listen());
}

void TestProviderClients::modelListsComeFromEachServer()
{
    m_fake->geminiPageSize = 3; // two pages
    OpenAIClient openai(options(m_fake->openAIBaseUrl(), kSecret));
    AnthropicClient anthropic(options(m_fake->anthropicBaseUrl(), kSecret));
    GeminiClient gemini(options(m_fake->geminiBaseUrl(), kGeminiSecret));
    OllamaClient ollamaApi(options(m_fake->ollamaBaseUrl(), {}));
    // Same server as ollamaApi, but given as the bare root with a trailing slash. Both forms must
    // end up at /api/tags, which the count of two below confirms.
    OllamaClient ollamaRoot(options(m_fake->baseUrl() + QStringLiteral("/"), {}));

    QCOMPARE(runTask(openai.listModels()).value_or(QStringList()), m_fake->openAIModels);
    QCOMPARE(runTask(anthropic.listModels()).value_or(QStringList()), m_fake->anthropicModels);
    QCOMPARE(runTask(gemini.listModels()).value_or(QStringList()), m_fake->geminiModels);
    // With three models a page, the full list takes two requests; the comparison above shows that
    // the pages were joined in order.
    QCOMPARE(m_fake->requestsTo("/v1beta/models").size(), 2);
    QCOMPARE(runTask(ollamaApi.listModels()).value_or(QStringList()), m_fake->ollamaModels);
    QCOMPARE(runTask(ollamaRoot.listModels()).value_or(QStringList()), m_fake->ollamaModels);
    QCOMPARE(m_fake->requestsTo("/api/tags").size(), 2);
    // Anthropic's list is asked with its own headers on the shared path.
    const auto lists = m_fake->requestsTo("/v1/models");
    // OpenAI and Anthropic use the same path, so the entries are told apart by the order of the
    // calls above: index 0 is OpenAI's, index 1 Anthropic's. Checking the size first ends the test
    // before a missing entry is indexed.
    QCOMPARE(lists.size(), 2);
    QVERIFY(!lists[0].hasHeader("anthropic-version"));
    QCOMPARE(lists[1].header("anthropic-version"), QByteArray("2023-06-01"));
    QCOMPARE(lists[1].header("x-api-key"), kSecret.toUtf8());
}

// The base is 1000 ms doubled for each further retry: 1000, 2000, 4000. Retry 9 would come to 1000
// * 256 = 256000 ms and is therefore held at the cap of 60000.
void TestProviderClients::retryDelaysGrowAndAreCapped_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<int>("base");
    QTest::addRow("first") << 1 << 1000;
    QTest::addRow("second") << 2 << 2000;
    QTest::addRow("third") << 3 << 4000;
    QTest::addRow("capped") << 9 << 60000;
}

void TestProviderClients::retryDelaysGrowAndAreCapped()
{
    QFETCH(int, retry);
    QFETCH(int, base);
    const RetryPolicy policy; // 1 s first delay, 60 s cap, jitter 0.1
    // The jitter is random, so one draw would prove little. Retry 2 must fall between 1800 and
    // 2200 ms; the capped row between 54000 and 60000, because the cap also holds after jitter has
    // been added.
    for (int i = 0; i < 50; ++i) {
        const qint64 delay = policy.delayBefore(retry).count();
        QVERIFY2(
            delay >= base * 0.9 && delay <= qMin(60000.0, base * 1.1), qPrintable(QString::number(delay)));
    }
}

// The queued replies are used up in order, a 503 and then a 429, after which the fake gives its
// ordinary answer. That makes three requests, the first try and two retries, with one log line for
// each retry.
void TestProviderClients::transientFailuresAreRetried()
{
    m_fake->server().enqueue(
        FakeReply::json(ProviderFake::openAIError(
                            QStringLiteral("The server is overloaded"), QStringLiteral("server_error"), {}),
            503));
    m_fake->server().enqueue(
        FakeReply::json(ProviderFake::openAIError(QStringLiteral("Rate limit reached"),
                            QStringLiteral("requests"), QStringLiteral("rate_limit_exceeded")),
            429));
    OpenAIClient openai(options(m_fake->openAIBaseUrl(), kSecret));
    const auto reply = runTask(openai.createChatCompletion(hiChat("gpt-4o")));
    QVERIFY(reply);
    QCOMPARE_JSON((*reply)["choices"][0]["message"]["content"], "Hello! How can I help you today?");
    QCOMPARE(m_fake->requests().size(), 3);
    QCOMPARE(logLines().filter(QStringLiteral("retry")).size(), 2);
}

void TestProviderClients::givesUpAfterThreeRetries()
{
    // Five errors are queued though only four should be taken, one for the first try and three for
    // the retries. A client that tried once more would get another 529 and show up as a fifth
    // request, not as a success.
    for (int i = 0; i < 5; ++i)
        m_fake->server().enqueue(FakeReply::json(
            ProviderFake::anthropicError(QStringLiteral("overloaded_error"), QStringLiteral("Overloaded")),
            529));
    AnthropicClient anthropic(options(m_fake->anthropicBaseUrl(), kSecret));
    const Failure f = failure(anthropic.createMessage(emptyMessage()));
    QCOMPARE(m_fake->requests().size(), 4);
    QVERIFY(f.thrown);
    QCOMPARE(f.status, 529);
    // The last error is the one reported, put together as status, the provider's error type in
    // brackets, and its message.
    QCOMPARE(f.message, QStringLiteral("HTTP 529 (overloaded_error): Overloaded"));
}

void TestProviderClients::clientErrorsAreNotRetried()
{
    // Without any models the fake answers 404 for whatever is asked. The single request shows that
    // this status ends the call at once, unlike the 429, 503 and 529 in the tests above.
    m_fake->ollamaModels.clear();
    OllamaClient ollama(options(m_fake->ollamaBaseUrl(), {}));
    const Failure f
        = failure(ollama.chat(Json { { "model", "missing:latest" }, { "messages", Json::array() } }));
    QCOMPARE(f.message, QStringLiteral("HTTP 404: model \"missing:latest\" not found, try pulling it first"));
    QCOMPARE(m_fake->requests().size(), 1);
}

void TestProviderClients::refusedRedirectsAreNotRetried_data()
{
    QTest::addColumn<QByteArray>("location"); // "@other": the other server
    QTest::addColumn<QString>("expected");
    // The other server's port is known only at run time, so "@other" stands in for its address
    // here, and the expected texts are prefixes that stop before the variable part.
    QTest::addRow("another origin") << QByteArray(
        "@other") << QStringLiteral("Redirect to another server refused: http://127.0.0.1:");
    QTest::addRow("a file address") << QByteArray("file:///etc/passwd")
                                    << QStringLiteral("Redirect to another server refused: file:");
    // The target is the very path being requested. The test still expects one request, so the loop
    // has to be refused before the path is asked for a second time.
    QTest::addRow("a loop") << QByteArray("/v1/chat/completions") << QStringLiteral("Too many redirects: ");
}

// A redirect that is not followed says why, and sending the request again
// would end the same: it is sent once.
void TestProviderClients::refusedRedirectsAreNotRetried()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, expected);
    ScriptedHttpServer other;
    QVERIFY(other.listen());
    // Answers any method and path with success, so a redirect that was followed would leave a
    // request on record here and fail the isEmpty() check below.
    other.route("*", "*", FakeReply::json("{}"));
    const QByteArray target
        = location == "@other" ? other.url(QStringLiteral("/v1/chat/completions")).toEncoded() : location;
    // Status 307 asks the client to repeat the POST, body included, at the new address, so
    // following it would hand the conversation to the other server.
    m_fake->server().route(
        "POST", "/v1/chat/completions", FakeReply::text("moved", 307).withHeader("Location", target));
    OpenAIClient openai(options(m_fake->openAIBaseUrl(), kSecret));
    const Failure f = failure(openai.createChatCompletion(Json { { "model", "gpt-4o" } }));
    QVERIFY2(f.message.startsWith(expected), qPrintable(f.message));
    QCOMPARE(m_fake->requestsTo("/v1/chat/completions").size(), 1);
    QVERIFY(other.requests().isEmpty());
    QVERIFY(logLines().filter(QStringLiteral("retry")).isEmpty());
}

void TestProviderClients::connectionFailureRetriedThenThrown()
{
    const quint16 port = NodePeer::freePort(); // nobody listens there
    OpenAIClient openai(options(QStringLiteral("http://127.0.0.1:%1/v1").arg(port), kSecret));
    const Failure f = failure(openai.listModels());
    // Checked before the status, since 0 is also the default of Failure: here it means that no
    // HTTP response ever arrived.
    QVERIFY(f.thrown);
    QCOMPARE(f.status, 0);
    QVERIFY(!f.message.isEmpty());
    // There is no server to count requests, so the log stands in for it: three retries after the
    // first try, the same limit as for error replies.
    QCOMPARE(logLines().filter(QStringLiteral("retry")).size(), 3);
}

void TestProviderClients::budgetBoundsEveryAttempt()
{
    // The request for this model is left unanswered, so only the 300 ms handed to generateContent
    // can end the call. The timedOut flag tells that ending apart from other errors.
    m_fake->outcomes.insert(QStringLiteral("gemini-2.5-flash"), ProviderFake::Outcome::hang());
    GeminiClient gemini(options(m_fake->geminiBaseUrl(), kGeminiSecret));
    const Failure f = failure(gemini.generateContent(QStringLiteral("gemini-2.5-flash"), hiGemini(), 300ms));
    QVERIFY(f.timedOut);
}

void TestProviderClients::geminiKeyTravelsInHeaderOnly()
{
    // Makes the fake insist on this key, so a successful reply already shows that it was sent
    // where the fake looks for it.
    m_fake->geminiKey = kGeminiSecret;
    GeminiClient gemini(options(m_fake->geminiBaseUrl(), kGeminiSecret));
    const auto reply = runTask(gemini.generateContent(QStringLiteral("gemini-2.5-flash"), hiGemini()));
    QVERIFY(reply);
    QCOMPARE(GeminiClient::responseText(*reply), QStringLiteral("Hello! How can I help you today?"));
    const RecordedRequest &sent = m_fake->requests().last();
    QCOMPARE(sent.path, QByteArray("/v1beta/models/gemini-2.5-flash:generateContent"));
    QCOMPARE(sent.header("x-goog-api-key"), kGeminiSecret.toUtf8());
    // The raw target is searched as well as the parsed query, so the key would be found wherever
    // in the address it stood.
    QVERIFY(!sent.target.contains(kGeminiSecret.toUtf8()));
    QVERIFY(sent.query.isEmpty());

    // A model name cannot reach into the path or the query.
    runTask(gemini.generateContent(QStringLiteral("x/../../other?key=1"), hiGemini()));
    // Each "/" becomes %2F, "?" becomes %3F and "=" becomes %3D. The dots stay, but with no real
    // slash around them ".." is not a path segment, and nothing is split off as a query. The
    // outcome of the call is ignored; only the path counts.
    QCOMPARE(m_fake->requests().last().path,
        QByteArray("/v1beta/models/x%2F..%2F..%2Fother%3Fkey%3D1:generateContent"));
}

void TestProviderClients::credentialsStayOutOfLogsAndErrors()
{
    // The fake now expects keys that differ from those of the clients, so each of the first four
    // requests is refused in that provider's own error format.
    m_fake->openAIKey = QStringLiteral("sk-the-right-one-123456");
    m_fake->anthropicKey = QStringLiteral("other");
    m_fake->geminiKey = QStringLiteral("AIzaOther");
    m_fake->ollamaKey = QStringLiteral("other");
    OpenAIClient openai(options(m_fake->openAIBaseUrl(), kSecret));
    AnthropicClient anthropic(options(m_fake->anthropicBaseUrl(), kSecret));
    GeminiClient gemini(options(m_fake->geminiBaseUrl(), kGeminiSecret));
    OllamaClient ollama(options(m_fake->ollamaBaseUrl(), kSecret));
    QStringList errors;
    // The checks below address the errors by position, so these calls have to keep their order.
    errors << failure(openai.listModels()).message;
    errors << failure(anthropic.createMessage(emptyMessage())).message;
    errors << failure(gemini.generateContent(QStringLiteral("gemini-2.5-flash"), hiGemini())).message;
    errors << failure(ollama.listModels()).message;
    // A server that echoes the whole key back.
    m_fake->server().enqueue(FakeReply::json(
        ProviderFake::openAIError(QStringLiteral("Key ") + kSecret + QStringLiteral(" is revoked"),
            QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key")),
        401));
    // The queued 401 takes the place of the fake's own reply, and its message quotes the full key.
    // The client has to replace it, giving "Key *** is revoked".
    errors << failure(openai.listModels()).message;

    QCOMPARE(errors.size(), 5);
    // Only the start is compared, because the server's message goes on with its own rendering of
    // the key; the loop at the end still makes sure that it is not the whole key.
    QVERIFY(
        errors[0].startsWith(QStringLiteral("HTTP 401 (invalid_api_key): Incorrect API key provided: sk-")));
    QCOMPARE(errors[1], QStringLiteral("HTTP 401 (authentication_error): invalid x-api-key"));
    QCOMPARE(errors[2],
        QStringLiteral("HTTP 400 (INVALID_ARGUMENT, API_KEY_INVALID): API key not valid. Please pass a "
                       "valid API key."));
    QCOMPARE(errors[3], QStringLiteral("HTTP 401: unauthorized"));
    QCOMPARE(errors[4], QStringLiteral("HTTP 401 (invalid_api_key): Key *** is revoked"));

    // Every request was logged, with its credential header masked.
    const QStringList lines = logLines();
    // Five calls and five request lines: neither the 400 nor the 401 replies were retried.
    QCOMPARE(lines.filter(QStringLiteral(" request: ")).size(), 5);
    // Three headers cover four clients, as OpenAI and Ollama both send "authorization".
    for (const char *header : { "authorization: ***", "x-api-key: ***", "x-goog-api-key: ***" })
        QVERIFY2(!lines.filter(QLatin1String(header)).isEmpty(), header);
    for (const QString &text : lines + errors) {
        QVERIFY2(!text.contains(kSecret), qPrintable(text));
        QVERIFY2(!text.contains(kGeminiSecret), qPrintable(text));
    }
}

void TestProviderClients::streamingVariantsReadEachWireFormat()
{
    OpenAIClient openai(options(m_fake->openAIBaseUrl(), kSecret));
    QString text;
    // QVERIFY around runTask catches a stream that ends in an error, which the collected text
    // alone might not show.
    QVERIFY(runTask(openai.streamChatCompletion(hiChat("gpt-4o"),
        [&](const Json &event) { text += JsonUtil::string(event["choices"][0]["delta"], "content"); })));
    QCOMPARE(text, QStringLiteral("Hello! How can I help you today?"));

    AnthropicClient anthropic(options(m_fake->anthropicBaseUrl(), kSecret));
    QStringList names;
    text.clear();
    QVERIFY(runTask(anthropic.streamMessage(emptyMessage(), [&](const QString &name, const Json &data) {
        // All event names are kept, but text is taken from content_block_delta only. That shows
        // that events without text, such as ping, reach the reader too, and that message_start and
        // message_stop frame the rest.
        names << name;
        if (name == QLatin1String("content_block_delta"))
            text += JsonUtil::string(data["delta"], "text");
    })));
    QCOMPARE(text, QStringLiteral("Hello! How can I help you today?"));
    QVERIFY(names.contains(QStringLiteral("ping")));
    QCOMPARE(names.first(), QStringLiteral("message_start"));
    QCOMPARE(names.last(), QStringLiteral("message_stop"));

    GeminiClient gemini(options(m_fake->geminiBaseUrl(), kGeminiSecret));
    text.clear();
    QString finish;
    QVERIFY(runTask(
        gemini.streamGenerateContent(QStringLiteral("gemini-2.5-flash"), hiGemini(), [&](const Json &chunk) {
            text += GeminiClient::responseText(chunk);
            // The previous value is the fallback, so a chunk without a finishReason does not wipe
            // out one that was already seen.
            finish = JsonUtil::string(chunk["candidates"][0], "finishReason", finish);
        })));
    QCOMPARE(text, QStringLiteral("Hello! How can I help you today?"));
    QCOMPARE(finish, QStringLiteral("STOP"));
    // Selects server-sent events; comparing the whole query also shows that the key is not in it.
    QCOMPARE(m_fake->requests().last().query, QByteArray("alt=sse"));

    OllamaClient ollama(options(m_fake->ollamaBaseUrl(), {}));
    text.clear();
    bool done = false;
    QVERIFY(runTask(ollama.streamChat(
        Json { { "model", "llama3.1:latest" }, { "messages", Json::array() } }, [&](const Json &line) {
            text += JsonUtil::string(line["message"], "content");
            // Overwritten by each line and false where the field is missing, so it ends up true
            // only if the last line handed on said so.
            done = line.value("done", false);
        })));
    QCOMPARE(text, QStringLiteral("Hello! How can I help you today?"));
    QVERIFY(done);
    QCOMPARE(m_fake->requests().last().header("authorization"), QByteArray());
}

void TestProviderClients::streamErrorBodyIsNotHandedOn()
{
    // A rate limit first, then the stream: the error is retried and never
    // reaches the reader as if it were data.
    m_fake->server().enqueue(FakeReply::json(ProviderFake::ollamaError(QStringLiteral("server busy")), 503));
    OllamaClient ollama(options(m_fake->ollamaBaseUrl(), {}));
    QList<Json> lines;
    QVERIFY(runTask(ollama.streamChat(Json { { "model", "llama3.1:latest" }, { "messages", Json::array() } },
        [&](const Json &line) { lines << line; })));
    // Needed because the loop below would pass without checking anything if no line had arrived.
    QVERIFY(!lines.isEmpty());
    for (const Json &line : lines)
        QVERIFY(!line.contains("error"));

    // Emptied so that the final check sees only the second stream. Its 404 is not retried, and the
    // error body must come back as an exception without the callback being called once.
    lines.clear();
    const Failure f = failure(ollama.streamChat(Json { { "model", "nope" }, { "messages", Json::array() } },
        [&](const Json &line) { lines << line; }));
    QCOMPARE(f.status, 404);
    QVERIFY(lines.isEmpty());
}

// Repeats the basic calls against a server whose replies do not come from ProviderFake, so a wire
// format that the fake and a client both got wrong would show here.
void TestProviderClients::speaksToAimock()
{
    const QString llmock = NodePeer::bin(QStringLiteral("llmock"));
    QVERIFY2(QFile::exists(llmock), "the pinned aimock peer is installed by scripts/setup.sh");
    // Declared before peer and so destroyed after it: the fixture directory exists for as long as
    // peer does.
    QTemporaryDir fixtures;
    QVERIFY(fixtures.isValid());
    QFile file(fixtures.filePath(QStringLiteral("greeting.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Matches the "hello" that hiChat and hiGemini send. The reply differs from the fake's usual
    // greeting, so it can only have come from this fixture.
    file.write(
        R"({"fixtures":[{"match":{"userMessage":"hello"},"response":{"content":"Hi from the stand-in"}}]})");
    // Writes out buffered data before the peer is started and reads the file.
    file.close();
    NodePeer peer;
    const quint16 port = NodePeer::freePort();
    QVERIFY2(peer.startLlmock(fixtures.path(), port), qPrintable(peer.output()));
    // Has no path, because the clients differ in what they expect: OpenAI gets /v1 added, Ollama
    // /api, Anthropic and Gemini nothing.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    OpenAIClient openai(options(base + QStringLiteral("/v1"), kSecret));
    const auto models = runTask(openai.listModels());
    QVERIFY(models && models->contains(QStringLiteral("gpt-4o")));
    const auto chat = runTask(openai.createChatCompletion(hiChat("gpt-4o")));
    QVERIFY(chat);
    QCOMPARE_JSON((*chat)["choices"][0]["message"]["content"], "Hi from the stand-in");

    AnthropicClient anthropic(options(base, kSecret));
    Json message = hiChat("claude-3-5-haiku-20241022");
    // Anthropic's API requires a token limit; apart from that the body has the same shape as a
    // chat request.
    message["max_tokens"] = 16;
    const auto claude = runTask(anthropic.createMessage(message));
    QVERIFY(claude);
    QCOMPARE_JSON((*claude)["content"][0]["text"], "Hi from the stand-in");

    GeminiClient gemini(options(base, kGeminiSecret));
    const auto answer = runTask(gemini.generateContent(QStringLiteral("gemini-2.5-flash"), hiGemini()));
    QVERIFY(answer);
    QCOMPARE(GeminiClient::responseText(*answer), QStringLiteral("Hi from the stand-in"));

    OllamaClient ollama(options(base + QStringLiteral("/api"), {}));
    const auto local = runTask(ollama.chat(hiChat("llama3.1")));
    QVERIFY(local);
    QCOMPARE_JSON((*local)["message"]["content"], "Hi from the stand-in");
    QVERIFY(runTask(ollama.listModels()).has_value());

    // The stand-in's journal: the Gemini key came as a header, not in the address.
    HttpRequest journal;
    journal.url = QUrl(base + QStringLiteral("/__aimock/journal"));
    const auto entries = runTask(Http::send(journal));
    QVERIFY(entries && entries->isSuccess());
    const Json list = JsonUtil::parse(entries->body);
    // Without this flag the loop would also pass if the journal held no Gemini request at all.
    bool sawGemini = false;
    for (const Json &entry : list) {
        const QString path = JsonUtil::string(entry, "path");
        if (!path.contains(QLatin1String("generateContent")))
            continue;
        sawGemini = true;
        QVERIFY(!path.contains(QLatin1String("key=")));
        QVERIFY(entry["headers"].contains("x-goog-api-key"));
    }
    QVERIFY(sawGemini);
}

// Supplies a main() with a QCoreApplication and no GUI. The moc output is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProviderClients)
#include "tst_provider_clients.moc"
