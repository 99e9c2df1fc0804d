// The generation entry points: path choice, LLM 2 requests on their own
// settings, short completions and the overload retry.
#include "common/generation_fixture.h"

#include "llm/llm_provider.h"
#include "llm/llm_shared_steps.h"
#include "core/run_aside.h"
#include "llm/provider_client.h"

#include <QTest>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

using namespace std::chrono_literals;

namespace {

QList<ChatMessage> hello() { return { message(ChatRole::user, QStringLiteral("Hi")) }; }

// "status|code|text": a provider's failure as its client reports it.
QCoro::Task<LLMResponse> providerFailure(QString spec)
{
    const QStringList parts = spec.split(QLatin1Char('|'));
    const int status = parts.value(0).toInt();
    const QString text
        = status ? QStringLiteral("HTTP %1: %2").arg(status).arg(parts.value(2)) : parts.value(2);
    throw ProviderError(text, status, parts.value(1));
    co_return LLMResponse {};
}

// A credential store that answers late, as a desktop keychain does.
class SlowSecureStore final : public SecureStore
{
public:
    QCoro::Task<SecureStoreResult> read(QString) override
    {
        co_await QCoro::sleepFor(50ms);
        co_return SecureStoreResult { SecureStoreResult::Status::NotFound, {}, {} };
    }
    QCoro::Task<SecureStoreResult> write(QString, QString) override { co_return SecureStoreResult {}; }
    QCoro::Task<SecureStoreResult> remove(QString) override { co_return SecureStoreResult {}; }
};

} // namespace

class TestGenerationEntry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { QVERIFY(m.setUp()); }
    void cleanup() { m.tearDown(); }

    void unconfiguredService()
    {
        GenerationResult r = m.generate(hello());
        QCOMPARE(r.error, QStringLiteral("LLM service not configured"));
        QVERIFY(!logged(QStringLiteral("Error generating chat completion")));

        // Only LLM 2 set: LLM 1's provider is none.
        useLlm2(LLMProvider::openai, QStringLiteral("gpt-4o"));
        r = m.generate(hello());
        QCOMPARE(r.error, QStringLiteral("No LLM provider configured"));
        QVERIFY(logged(QStringLiteral("Error generating chat completion: No LLM provider configured")));
    }

    void mistralTemperatureRule_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("withTools");
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("sent");
        QTest::addRow("mistral with tools") << QStringLiteral("mistral-small-latest") << true << 0.7 << 0.2;
        QTest::addRow("exactly 0.3 stays") << QStringLiteral("mistral-small-latest") << true << 0.3 << 0.3;
        QTest::addRow("no tools") << QStringLiteral("mistral-small-latest") << false << 0.7 << 0.7;
        QTest::addRow("other model") << QStringLiteral("qwen2.5") << true << 0.7 << 0.7;
        QTest::addRow("name in any case") << QStringLiteral("My-Mistral-7B") << true << 0.9 << 0.2;
    }
    void mistralTemperatureRule()
    {
        QFETCH(QString, model);
        QFETCH(bool, withTools);
        QFETCH(double, given);
        QFETCH(double, sent);
        runTask(m.service->connectProvider(LLMProvider::openaiCompatible,
            { .model = model, .url = m.fake->openAIBaseUrl(), .persist = false }));
        LLMService::GenerationOptions options;
        options.temperature = given;
        if (withTools)
            options.availableTools = QList<MCPTool> { weatherTool() };
        QVERIFY(m.generate(hello(), options).response);
        QCOMPARE(m.lastBody("/v1/chat/completions")["temperature"].get<double>(), sent);
        // The compatible server without a key gets the placeholder.
        QCOMPARE(m.fake->requestsTo("/v1/chat/completions").last().header("authorization"),
            QByteArray("Bearer not-needed"));
    }

    // An LLM 2 request that is running while LLM 1 requests start and end:
    // each request goes out with its own model and key, and LLM 1's fields
    // and connections are the same objects afterwards.
    void llm2RequestOverlappingLlm1()
    {
        runTask(m.service->connectProvider(LLMProvider::openai,
            { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("sk-llm1"), .persist = false }));
        const auto llm1Client = m.service->connections().of(LLMProvider::openai);
        Llm2Config config;
        config.provider = LLMProvider::openai;
        config.model = QStringLiteral("gpt-4o-mini");
        config.apiKey = QStringLiteral("sk-llm2");
        config.temperature = 0.9;
        runTask(m.service->saveLlm2Config(config));

        // The first request (LLM 2) is answered late; LLM 1 runs meanwhile.
        FakeReply slow = FakeReply::json(
            R"({"choices":[{"index":0,"message":{"role":"assistant","content":"from llm2"},"finish_reason":"stop"}]})");
        slow.delayMs = 300;
        m.fake->server().enqueue(slow);
        auto llm2 = std::make_shared<std::optional<GenerationResult>>();
        resultOf(m.service->generateChatCompletionWithLlm2(hello())).then([llm2](GenerationResult r) {
            *llm2 = r;
        });
        QTRY_COMPARE(m.fake->requests().size(), 1);

        const GenerationResult llm1 = m.generate(hello());
        QVERIFY2(llm1.response, qPrintable(llm1.error));
        QVERIFY(!llm2->has_value()); // still running
        QTRY_VERIFY(llm2->has_value());
        QVERIFY2((*llm2)->response, qPrintable((*llm2)->error));
        QCOMPARE((*llm2)->response->content, QStringLiteral("from llm2"));

        const QList<RecordedRequest> requests = m.fake->requestsTo("/v1/chat/completions");
        QCOMPARE(requests.size(), 2);
        const Json first = JsonUtil::parse(requests[0].body);
        const Json second = JsonUtil::parse(requests[1].body);
        QVERIFY(first["model"] == "gpt-4o-mini");
        QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer sk-llm2"));
        QCOMPARE(first["temperature"].get<double>(), 0.9);
        QVERIFY(second["model"] == "gpt-4o");
        QCOMPARE(requests[1].header("authorization"), QByteArray("Bearer sk-llm1"));
        QCOMPARE(second["temperature"].get<double>(), 0.2);

        QCOMPARE(m.service->llm1Provider(), LLMProvider::openai);
        QCOMPARE(m.service->llm1Model(), QStringLiteral("gpt-4o"));
        QCOMPARE(
            m.service->llm1ApiKey(LLMProvider::openai), std::optional<QString>(QStringLiteral("sk-llm1")));
        QCOMPARE(m.service->connections().of(LLMProvider::openai), llm1Client);
        QCOMPARE(m.service->temperature(), 0.2);
    }

    // A request that carries megabytes (a tool result sent on, a picture) is
    // made from the conversation and written out on workers, on every
    // provider's path, streamed or not: the window's thread only hands it on.
    // The rows come from the provider table, so a new provider has one (and
    // fails until the fixture can connect it). What is sent reaches the
    // server whole.
    void requestOfMegabytesIsMadeAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<bool>("picture");
        for (const LLMProvider provider : LLMProviders::all()) {
            const QString name = LLMProviders::name(provider);
            const QString kind
                = provider == LLMProvider::openaiCompatible ? QStringLiteral("compatible") : name;
            QTest::addRow("%s whole", qPrintable(name)) << kind << false << false;
            QTest::addRow("%s streamed", qPrintable(name)) << kind << true << false;
        }
        // Gemini is the path that sends a message's pictures.
        QTest::addRow("gemini picture") << QStringLiteral("gemini") << false << true;
    }

    void requestOfMegabytesIsMadeAside()
    {
        QFETCH(QString, kind);
        QFETCH(bool, streamed);
        QFETCH(bool, picture);
        QVERIFY2(!m.connectKind(kind).isEmpty(), qPrintable(kind));
        ChatMessage question = message(ChatRole::user, QStringLiteral("row ").repeated(WriteAsideFrom / 2));
        QByteArray sent = question.content.toUtf8();
        if (picture) {
            question.content = QStringLiteral("What does it show?");
            MessageAttachment photo;
            photo.type = AttachmentType::image;
            photo.name = QStringLiteral("photo.png");
            photo.mimeType = QStringLiteral("image/png");
            photo.bytes = QByteArray(WriteAsideFrom, 'p');
            question.attachments = QList<MessageAttachment> { photo };
            sent = photo.bytes->toBase64();
        }
        const qsizetype requestsBefore = m.fake->requests().size();
        const quint64 before = asideWorksStarted();
        const GenerationResult result = m.generate({ question }, {}, streamed);
        QVERIFY2(result.response, qPrintable(result.error));
        // The conversation made into the request, and the request written.
        QVERIFY2(
            asideWorksStarted() - before >= 2, qPrintable(QString::number(asideWorksStarted() - before)));
        const QList<RecordedRequest> requests = m.fake->requests();
        QVERIFY(requests.size() > requestsBefore);
        QVERIFY(requests.last().body.contains(sent));
    }

    void llm2WithoutKeyFailsBeforeSending_data()
    {
        QTest::addColumn<LLMProvider>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("error");
        QTest::addRow("claude") << LLMProvider::claude << "claude-sonnet-4"
                                << "LLM2 provider claude has no API key";
        QTest::addRow("gemini") << LLMProvider::gemini << "gemini-2.5-pro"
                                << "LLM2 provider gemini has no API key";
        QTest::addRow("mistral") << LLMProvider::mistral << "mistral-small-latest"
                                 << "LLM2 provider mistral has no API key";
        QTest::addRow("compatible") << LLMProvider::openaiCompatible << "local-qwen"
                                    << "LLM2 provider openaiCompatible has no server URL";
        QTest::addRow("ollama") << LLMProvider::ollama << "qwen2.5:7b"
                                << "LLM2 provider ollama has no server URL";
    }

    // LLM 1 holds only OpenAI's key: nothing of it stands in for another provider's.
    void llm2WithoutKeyFailsBeforeSending()
    {
        QFETCH(LLMProvider, provider);
        QFETCH(QString, model);
        QFETCH(QString, error);
        runTask(m.service->connectProvider(LLMProvider::openai,
            { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("sk-llm1"), .persist = false }));
        useLlm2(provider, model);
        const GenerationResult r = m.generate(hello(), {}, false, true);
        QVERIFY2(r.error.contains(error), qPrintable(r.error));
        QVERIFY(m.fake->requests().isEmpty());
        QVERIFY(!m.service->connections().of(LLMProvider::claude));
        QCOMPARE(m.service->llm1Provider(), LLMProvider::openai);
    }

    // The LLM 2 settings are restored unawaited at start-up: a service
    // destroyed while the credential store answers is never written to.
    void llm2RestoreOutlivedByTheService()
    {
        Platform::preferences().setValue(QStringLiteral("llm2_provider"), QStringLiteral("openai"));
        Platform::setSecureStore(std::make_unique<SlowSecureStore>());
        alignas(LLMService) unsigned char storage[sizeof(LLMService)];
        auto *service = new (storage) LLMService;
        StartedTask<> restore(service->loadLlm2Config());
        QVERIFY(!restore.isDone());
        service->~LLMService();
        std::memset(storage, 0x5a, sizeof storage);

        QVERIFY(restore.finish());
        QVERIFY(
            std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0x5a; }));
    }

    void llm2IncompleteFallsBackToLlm1()
    {
        runTask(m.service->connectProvider(LLMProvider::openai,
            { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("sk-llm1"), .persist = false }));
        useLlm2(LLMProvider::claude, {}); // no model
        QVERIFY(m.generate(hello(), {}, false, true).response);
        QVERIFY(logged(QStringLiteral("LLM2 not configured — falling back to LLM1")));
        QCOMPARE(m.fake->requestsTo("/v1/chat/completions").size(), 1);
    }

    void fastCompletion()
    {
        runTask(m.service->connectProvider(LLMProvider::openai,
            { .model = QStringLiteral("gpt-4-turbo"),
                .apiKey = QStringLiteral("sk-llm1"),
                .persist = false }));
        // "llm2" with an empty LLM 2 model uses LLM 1.
        useLlm2(LLMProvider::claude, {});
        const auto answer
            = runTask(m.service->generateFastCompletion(QStringLiteral("Pick a tool"), LLMSlot::llm2));
        QVERIFY(answer);
        QCOMPARE(*answer, std::optional<QString>(QStringLiteral("Hello! How can I help you today?")));
        const Json body = m.lastBody("/v1/chat/completions");
        QCOMPARE(body["max_tokens"].get<int>(), 120);
        QCOMPARE(body["temperature"].get<double>(), 0.0);
        QVERIFY(!body.contains("stream") && !body.contains("tools"));

        m.fake->outcomes[QStringLiteral("gpt-4-turbo")] = ProviderFake::Outcome::error(
            500, ProviderFake::openAIError(QStringLiteral("boom"), QStringLiteral("server_error"), {}));
        const auto failed = runTask(m.service->generateFastCompletion(QStringLiteral("Pick"), LLMSlot::llm1));
        QVERIFY(failed);
        QCOMPARE(*failed, std::nullopt);
        QVERIFY(
            logged(QStringLiteral("Failed to generate fast completion (llm1): OpenAI generation failed: ")));
    }

    void overloadRetry_data()
    {
        // One per attempt before success: "status|code|text".
        QTest::addColumn<QStringList>("failures");
        QTest::addColumn<QString>("error"); // expected final failure, empty for success
        QTest::addColumn<QList<int>>("waits"); // seconds
        QTest::addRow("429 then success")
            << QStringList { QStringLiteral("429||slow down") } << QString() << QList<int> { 3 };
        QTest::addRow("400 fails at once") << QStringList { QStringLiteral("400||Invalid argument") }
                                           << QStringLiteral("HTTP 400: Invalid argument") << QList<int> {};
        QTest::addRow("four overloads then success") << QStringList {
            QStringLiteral("503||The model is overloaded."),
            QStringLiteral("0|RESOURCE_EXHAUSTED|Stream error"),
            QStringLiteral("400|RESOURCE_EXHAUSTED|Quota exceeded"), QStringLiteral("529|overloaded_error|")
        } << QString() << QList<int> { 3, 6, 9, 12 };
        // A refusal whose text quotes what looks like an overload (an echoed
        // address "…:34292", the word itself) is no overload.
        QTest::addRow("a refusal quoting overload words")
            << QStringList { QStringLiteral("401||bad key for 127.0.0.1:34292, model overloaded, 503") }
            << QStringLiteral("HTTP 401: bad key for 127.0.0.1:34292, model overloaded, 503")
            << QList<int> {};
        QTest::addRow("five overloads")
            << QStringList(5, QStringLiteral("429||Too Many Requests"))
            << QStringLiteral("Gemini API is overloaded. Already retried 5 times automatically. Please wait "
                              "a few minutes and try again.")
            << QList<int> { 3, 6, 9, 12 };
    }
    void overloadRetry()
    {
        QFETCH(QStringList, failures);
        QFETCH(QString, error);
        QFETCH(QList<int>, waits);
        auto slept = std::make_shared<QList<int>>();
        LLMGeneration generation;
        generation.setOverloadWait([slept](std::chrono::milliseconds pause) -> QCoro::Task<> {
            slept->append(int(pause.count() / 1000));
            co_return;
        });
        auto attempts = std::make_shared<int>(0);
        auto request = [attempts, failures]() -> QCoro::Task<LLMResponse> {
            const int attempt = (*attempts)++;
            if (attempt < failures.size())
                return providerFailure(failures[attempt]);
            return [](int n) -> QCoro::Task<LLMResponse> {
                LLMResponse r;
                r.content = QStringLiteral("ok after %1").arg(n);
                co_return r;
            }(attempt);
        };
        const GenerationResult r = runTask(resultOf(generation._generateWithRetry(request))).value();
        QCOMPARE(*slept, waits);
        if (error.isEmpty()) {
            QVERIFY2(r.response, qPrintable(r.error));
            QCOMPARE(r.response->content, QStringLiteral("ok after %1").arg(failures.size()));
        } else {
            QCOMPARE(r.error, error);
        }
        if (waits.size() == 4 && !error.isEmpty())
            QVERIFY(logged(QStringLiteral("API still overloaded after 5 automatic retries")));
    }

    void simplifiedPrompt()
    {
        MCPTool bare;
        bare.name = QStringLiteral("ping");
        const QList<ChatMessage> messages { message(ChatRole::system, QStringLiteral("sys")),
            message(ChatRole::user, QStringLiteral("Weather in Rome?")),
            message(ChatRole::assistant, QStringLiteral("Checking.")),
            message(ChatRole::tool, QStringLiteral("18C")) };
        const QString expected = QStringLiteral(
            "You are a helpful AI assistant for Ostrel agricultural data platform.\n"
            "\n"
            "Available tools with their required parameters:\n"
            "\n"
            "## get_weather\n"
            "Description: Current weather of a city\n"
            "Parameters:\n"
            "  - city (string) [REQUIRED]\n"
            "\n"
            "## ping\n"
            "Description: No description\n"
            "\n"
            "IMPORTANT: Use EXACT parameter names from the schema above!\n"
            "Tool call format:\n"
            "```json\n"
            "{\"tool_call\": {\"name\": \"tool_name\", \"arguments\": {\"exact_param_name\": \"value\"}}}\n"
            "```\n"
            "\n"
            "User: Weather in Rome?\n"
            "Assistant: Checking.\n");
        QCOMPARE(LLMSharedSteps::_buildSimplifiedPrompt(messages, QList<MCPTool> { weatherTool(), bare }),
            expected);
        QCOMPARE(LLMSharedSteps::_buildSimplifiedPrompt(messages, QList<MCPTool> {}),
            QStringLiteral("You are a helpful AI assistant for Ostrel agricultural data platform.\n\n"
                           "User: Weather in Rome?\nAssistant: Checking.\n"));
    }

private:
    // LLM 2 stored with a provider and model only.
    void useLlm2(LLMProvider provider, const QString &model)
    {
        Llm2Config llm2;
        llm2.provider = provider;
        llm2.model = model;
        runTask(m.service->saveLlm2Config(llm2));
    }

    GenerationFixture m;
};

QTEST_GUILESS_MAIN(TestGenerationEntry)
#include "tst_generation_entry.moc"
