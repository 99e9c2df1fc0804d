#include "common/log_test.h"
#include "common/loopback_endpoints.h"
#include "common/provider_connect.h"
#include "common/task_outcome.h"
#include "fakes/provider_fake.h"
#include "llm/llm_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

// Every key in these tests carries this mark, so logs and errors can be
// searched for any of them at once.
const QString kMark = QStringLiteral("S3CR3T");
const QString kGeminiKey = QStringLiteral("AIza-") + kMark + QStringLiteral("-gemini");
const QString kOpenAIKey = QStringLiteral("sk-") + kMark + QStringLiteral("-openai");
const QString kClaudeKey = QStringLiteral("sk-ant-") + kMark + QStringLiteral("-claude");
const QString kMistralKey = kMark + QStringLiteral("-mistral");
const QString kCompatKey = kMark + QStringLiteral("-compat");
const QString kOllamaKey = kMark + QStringLiteral("-ollama");

using OutcomeMap = QHash<QString, ProviderFake::Outcome>;

} // namespace

class TestLLMConnections : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void bothConfigurationsSurviveRestart_data();
    void bothConfigurationsSurviveRestart();
    void bothConfigurationsSurviveRestartInRealKeyring();
    void failedLlm1ConnectStillRestoresLlm2();
    void restoreWithoutKeyMakesNoConnection();
    void testConfiguration_data();
    void testConfiguration();
    void testConfigurationSendsTheProbeRequest();
    void testConfigurationAwaitedWithTemporaries_data();
    void testConfigurationAwaitedWithTemporaries();
    void geminiKeyChecks_data();
    void geminiKeyChecks();
    void geminiValidation_data();
    void geminiValidation();
    void geminiFallbackIsStoredAndLaterChoiceWins();
    void compatibleWithoutKey();
    void unavailableKeyStoreFailsTheConnect_data();
    void unavailableKeyStoreFailsTheConnect();
    void ollamaUnreachableStillConnects();
    void modelLists();

private:
    std::unique_ptr<ProviderFake> m_fake;
    MemoryPreferencesStore *m_prefs = nullptr;
    MemorySecureStore *m_secure = nullptr;
    std::unique_ptr<LLMService> m_service;
    QStringList m_errorTexts;

    std::unique_ptr<LLMService> makeService()
    {
        auto s = std::make_unique<LLMService>();
        s->setEndpoints(loopbackEndpoints(*m_fake));
        RetryPolicy quick;
        quick.initialDelay = 2ms;
        quick.maxDelay = 10ms;
        s->setRetryPolicy(quick);
        s->setProbeTimeout(2s);
        return s;
    }
    void installMemoryStores()
    {
        auto prefs = std::make_unique<MemoryPreferencesStore>();
        auto secure = std::make_unique<MemorySecureStore>();
        m_prefs = prefs.get();
        m_secure = secure.get();
        Platform::setPreferences(std::move(prefs));
        Platform::setSecureStore(std::move(secure));
    }
    QString connect(QCoro::Task<> task)
    {
        // The failure text of the connect, or empty when it succeeded.
        const Outcome<void> outcome = settle(std::move(task));
        const QString text = outcome.error;
        if (!text.isEmpty())
            m_errorTexts << text;
        return text;
    }
    Llm2Config claudeLlm2() const
    {
        Llm2Config c;
        c.provider = LLMProvider::claude;
        c.model = QStringLiteral("claude-sonnet-4");
        c.apiKey = kClaudeKey;
        c.temperature = 0.5;
        c.topP = 0.8;
        return c;
    }
};

void TestLLMConnections::init()
{
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
    m_errorTexts.clear();
    m_fake = std::make_unique<ProviderFake>();
    QVERIFY(m_fake->listen());
    installMemoryStores();
    m_service = makeService();
}

void TestLLMConnections::cleanup()
{
    // No key may show in any log line or failure text of any test here.
    for (const LogRecord &record : appLogger().history())
        QVERIFY2(!record.message.contains(kMark), qPrintable(record.message));
    for (const QString &text : std::as_const(m_errorTexts))
        QVERIFY2(!text.contains(kMark), qPrintable(text));
    // Nor in the preferences, which are stored in the clear.
    for (const QVariant &value : std::as_const(m_prefs->values))
        QVERIFY2(!value.toString().contains(kMark), qPrintable(value.toString()));
}

void TestLLMConnections::bothConfigurationsSurviveRestart_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addRow("gemini") << LLMProvider::gemini << "gemini-2.5-pro" << kGeminiKey;
    QTest::addRow("openai") << LLMProvider::openai << "gpt-4o" << kOpenAIKey;
    QTest::addRow("claude") << LLMProvider::claude << "claude-sonnet-4" << kClaudeKey;
    QTest::addRow("mistral") << LLMProvider::mistral << "mistral-large-latest" << kMistralKey;
    QTest::addRow("compatible") << LLMProvider::openaiCompatible << "local-qwen" << kCompatKey;
    QTest::addRow("ollama") << LLMProvider::ollama << "qwen2.5:7b" << kOllamaKey;
}

void TestLLMConnections::bothConfigurationsSurviveRestart()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, model);
    QFETCH(QString, key);
    LLM1Login login;
    login.key = key;
    login.url = provider == LLMProvider::ollama ? m_fake->ollamaBaseUrl() : m_fake->openAIBaseUrl();
    login.persist = true;
    login.checkGeminiModel = true;
    QCOMPARE(connect(connectLlm1(*m_service, provider, model, login)), QString());
    QVERIFY(runTask(m_service->setTemperature(0.55)));
    QVERIFY(runTask(m_service->saveLlm2Config(claudeLlm2())));
    m_service.reset();

    // The restart: a new service over the same stores.
    m_service = makeService();
    QSignalSpy changed(m_service.get(), &LLMService::changed);
    QVERIFY(runTask(m_service->loadSavedProviderAndModel()));
    QCOMPARE(m_service->llm1Provider(), provider);
    QCOMPARE(m_service->llm1Model(), model);
    QCOMPARE(m_service->temperature(), 0.55);
    QVERIFY(changed.size() >= 1);
    QCOMPARE(m_service->llm2Config(), std::optional<Llm2Config>(claudeLlm2()));
    switch (provider) {
    case LLMProvider::gemini:
        QVERIFY(m_service->connections().of(LLMProvider::gemini));
        QCOMPARE(m_service->llm1ApiKey(LLMProvider::gemini).value_or(QString()), kGeminiKey);
        break;
    case LLMProvider::openai:
        QVERIFY(m_service->connections().of(LLMProvider::openai));
        QCOMPARE(m_service->llm1ApiKey(LLMProvider::openai).value_or(QString()), kOpenAIKey);
        break;
    case LLMProvider::claude:
        QVERIFY(m_service->connections().of(LLMProvider::claude));
        QCOMPARE(m_service->llm1ApiKey(LLMProvider::claude).value_or(QString()), kClaudeKey);
        break;
    case LLMProvider::mistral:
        QVERIFY(m_service->connections().of(LLMProvider::mistral));
        QCOMPARE(m_service->llm1ApiKey(LLMProvider::mistral).value_or(QString()), kMistralKey);
        QCOMPARE(m_service->llm1GenerationSettings().openAICompatibleModel.value_or(QString()), model);
        break;
    case LLMProvider::openaiCompatible:
        QVERIFY(m_service->connections().of(LLMProvider::openaiCompatible));
        QCOMPARE(m_service->llm1ApiKey(LLMProvider::openaiCompatible).value_or(QString()), kCompatKey);
        QCOMPARE(
            m_service->llm1Url(LLMProvider::openaiCompatible).value_or(QString()), m_fake->openAIBaseUrl());
        break;
    default:
        QVERIFY(m_service->connections().of(LLMProvider::ollama));
        QCOMPARE(m_service->llm1ApiKey(LLMProvider::ollama).value_or(QString()), kOllamaKey);
        QCOMPARE(m_service->llm1Url(LLMProvider::ollama).value_or(QString()), m_fake->ollamaBaseUrl());
    }
    // LLM 1 as one settings value: the restored provider's own key and address.
    const ModelSettings llm1 = m_service->llm1Settings();
    QCOMPARE(llm1.provider, provider);
    QCOMPARE(llm1.model, model);
    QCOMPARE(llm1.temperature, 0.55);
    QCOMPARE(llm1.apiKey, m_service->llm1ApiKey(provider));
    QVERIFY(llm1.apiKey && !llm1.apiKey->isEmpty());
    QCOMPARE(llm1.url,
        provider == LLMProvider::mistral
            ? std::optional(m_service->endpoints().of(LLMProvider::mistral).baseUrl)
            : m_service->llm1Url(provider));
    m_service->setActiveIsLlm2(true);
    QCOMPARE(m_service->currentProvider(), LLMProvider::claude);
}

void TestLLMConnections::bothConfigurationsSurviveRestartInRealKeyring()
{
    if (qEnvironmentVariableIsEmpty("DOVRELAI_REQUIRE_KEYRING"))
        QSKIP("no session keyring in this environment (scripts/test.sh provides one)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    const QString service
        = QStringLiteral("DovrelAI-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto installStores = [&] {
        Platform::setPreferences(std::make_unique<SettingsPreferencesStore>(ini));
        Platform::setSecureStore(std::make_unique<KeychainSecureStore>(service));
    };
    installStores();
    m_service = makeService();
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::openaiCompatible,
                 { .model = QStringLiteral("m1"), .apiKey = kCompatKey, .url = m_fake->openAIBaseUrl() })),
        QString());
    QVERIFY(runTask(m_service->saveLlm2Config(claudeLlm2())));
    // The connect does not wait for its own key to reach the keyring.
    const auto storedKey = [] {
        const auto read = runTask(Platform::secureStore().read(QStringLiteral("openai_compatible_api_key")));
        return read ? read->value : QString();
    };
    QTRY_COMPARE(storedKey(), kCompatKey);
    m_service.reset();
    Platform::preferences().sync();

    installStores(); // fresh store objects over the same file and keyring
    m_service = makeService();
    QVERIFY(runTask(m_service->loadSavedProviderAndModel()));
    QCOMPARE(m_service->llm1Provider(), LLMProvider::openaiCompatible);
    QCOMPARE(m_service->llm1Model(), QStringLiteral("m1"));
    QCOMPARE(m_service->llm1ApiKey(LLMProvider::openaiCompatible).value_or(QString()), kCompatKey);
    QCOMPARE(m_service->llm2Config(), std::optional<Llm2Config>(claudeLlm2()));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(kMark.toUtf8()));

    for (const char *key : { "openai_compatible_api_key", "llm1_openaiCompatible_api_key", "llm2_api_key",
             "llm2_claude_api_key" })
        runTask(Platform::secureStore().remove(QString::fromLatin1(key)));
    // Back to the doubles; cleanup() still sees this test's log.
    m_service.reset();
    installMemoryStores();
}

void TestLLMConnections::failedLlm1ConnectStillRestoresLlm2()
{
    // LLM 1 is a Gemini model whose key the server refuses.
    m_fake->geminiKey = QStringLiteral("AIza-accepted");
    m_prefs->setValue(QStringLiteral("llm_provider"), QStringLiteral("gemini"));
    m_prefs->setValue(QStringLiteral("llm_model"), QStringLiteral("gemini-2.5-flash"));
    m_secure->values.insert(QStringLiteral("gemini_api_key"), kGeminiKey);
    QVERIFY(runTask(m_service->saveLlm2Config(claudeLlm2())));
    m_service = makeService();

    QVERIFY(runTask(m_service->loadSavedProviderAndModel()));
    QCOMPARE(m_service->llm1Provider(), LLMProvider::none);
    QVERIFY(!m_service->connections().of(LLMProvider::gemini));
    QCOMPARE(m_service->llm2Config(), std::optional<Llm2Config>(claudeLlm2()));
    QVERIFY(m_service->isConfigured());
    bool logged = false;
    for (const LogRecord &r : appLogger().history())
        logged = logged
            || r.message
                == QStringLiteral("Failed to initialize Gemini: Invalid API key. Please check your "
                                  "Gemini API key and try again.");
    QVERIFY(logged);
}

void TestLLMConnections::restoreWithoutKeyMakesNoConnection()
{
    m_prefs->setValue(QStringLiteral("llm_provider"), QStringLiteral("openai"));
    m_prefs->setValue(QStringLiteral("llm_model"), QStringLiteral("gpt-4o"));
    QVERIFY(runTask(m_service->saveLlm2Config(claudeLlm2())));
    m_service = makeService();
    QVERIFY(runTask(m_service->loadSavedProviderAndModel()));
    QVERIFY(!m_service->connections().of(LLMProvider::openai));
    QCOMPARE(m_service->llm1Provider(), LLMProvider::none);
    QVERIFY(m_service->isLlm2Configured());
    QVERIFY(m_fake->requests().isEmpty());
}

void TestLLMConnections::testConfiguration_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<std::optional<QString>>("key");
    QTest::addColumn<std::optional<QString>>("model");
    QTest::addColumn<QString>("url"); // "<fake>" for the fake's address, "<absent>", or a text
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("models"); // empty: none expected
    QTest::addColumn<bool>("hasError");

    using K = std::optional<QString>;
    const K none;
    const QStringList noModels;
    const QString absent = QStringLiteral("<absent>");
    QTest::addRow("none") << LLMProvider::none << none << none << absent << "" << false
                          << "No provider specified" << noModels << false;
    QTest::addRow("gemini blank key") << LLMProvider::gemini << K(QStringLiteral("  ")) << none << absent
                                      << "" << false << "Gemini API key is required" << noModels << false;
    QTest::addRow("gemini") << LLMProvider::gemini << K(kGeminiKey) << none << absent << "" << true
                            << "Connection successful!" << LLMService::fixedModels(LLMProvider::gemini)
                            << false;
    QTest::addRow("gemini empty answer")
        << LLMProvider::gemini << K(kGeminiKey) << K(QStringLiteral("gemini-2.5-pro")) << absent << "empty"
        << false << "Empty response from model" << noModels << false;
    QTest::addRow("gemini refused key")
        << LLMProvider::gemini << K(kGeminiKey) << none << absent << "badkey" << false
        << "Connection failed: HTTP 400 (INVALID_ARGUMENT, API_KEY_INVALID): API key not valid. Please pass "
           "a valid "
           "API key."
        << noModels << true;
    QTest::addRow("openai blank key") << LLMProvider::openai << K() << none << absent << "" << false
                                      << "OpenAI API key is required" << noModels << false;
    QTest::addRow("openai") << LLMProvider::openai << K(kOpenAIKey) << none << absent << "" << true
                            << "Connection successful!" << LLMService::fixedModels(LLMProvider::openai)
                            << false;
    QTest::addRow("claude blank key") << LLMProvider::claude << K(QString()) << none << absent << "" << false
                                      << "Claude API key is required" << noModels << false;
    QTest::addRow("claude") << LLMProvider::claude << K(kClaudeKey) << none << absent << "" << true
                            << "Connection successful!" << LLMService::fixedModels(LLMProvider::claude)
                            << false;
    QTest::addRow("claude empty answer") << LLMProvider::claude << K(kClaudeKey) << none << absent << "empty"
                                         << false << "Empty response from model" << noModels << false;
    QTest::addRow("mistral blank key") << LLMProvider::mistral << K(QStringLiteral("\t")) << none << absent
                                       << "" << false << "Mistral API key is required" << noModels << false;
    QTest::addRow("mistral") << LLMProvider::mistral << K(kMistralKey) << none << absent << "" << true
                             << "Connection successful!" << LLMService::fixedModels(LLMProvider::mistral)
                             << false;
    QTest::addRow("compatible blank url") << LLMProvider::openaiCompatible << none << none << "   "
                                          << "" << false << "Base URL is required" << noModels << false;
    QTest::addRow("compatible absent url") << LLMProvider::openaiCompatible << none << none << absent << ""
                                           << false << "Base URL is required" << noModels << false;
    QTest::addRow("compatible") << LLMProvider::openaiCompatible << K(kCompatKey) << none << "<fake>/v1"
                                << "" << true << "Connection successful! Loaded 3 model(s)."
                                << QStringList { "gpt-4o", "gpt-4o-mini", "o3-mini" } << false;
    QTest::addRow("compatible without models")
        << LLMProvider::openaiCompatible << none << none << "<fake>/v1"
        << "nomodels" << true << "Connection successful, but no models found on server." << noModels << false;
    QTest::addRow("ollama default url") << LLMProvider::ollama << none << none << absent << "" << true
                                        << "Connection successful! Loaded 2 model(s)."
                                        << QStringList { "llama3.1:latest", "qwen2.5:7b" } << false;
    QTest::addRow("ollama silent server")
        << LLMProvider::ollama << K(kOllamaKey) << none << "<fake>/api"
        << "hang" << false << "Connection failed: Request timed out" << noModels << true;
}

void TestLLMConnections::testConfiguration()
{
    QFETCH(LLMProvider, provider);
    QFETCH(std::optional<QString>, key);
    QFETCH(std::optional<QString>, model);
    QFETCH(QString, url);
    QFETCH(QString, scenario);
    QFETCH(bool, success);
    QFETCH(QString, message);
    QFETCH(QStringList, models);
    QFETCH(bool, hasError);

    if (scenario == QLatin1String("empty")) {
        m_fake->defaultOutcome = ProviderFake::Outcome::empty();
    } else if (scenario == QLatin1String("badkey")) {
        m_fake->geminiKey = QStringLiteral("AIza-accepted");
    } else if (scenario == QLatin1String("nomodels")) {
        m_fake->openAIModels.clear();
    } else if (scenario == QLatin1String("hang")) {
        // Every attempt hangs (later routes win over the fake's own).
        m_fake->server().route("GET", "/api/tags", FakeReply::never());
        m_service->setProbeTimeout(300ms);
    }
    std::optional<QString> address;
    if (url != QLatin1String("<absent>"))
        address = QString(url).replace(QStringLiteral("<fake>"), m_fake->baseUrl());
    const auto result = runTask(m_service->testConfiguration(provider, key, model, address));
    QVERIFY(result);
    QCOMPARE(result->success, success);
    QCOMPARE(result->message, message);
    if (result->error)
        m_errorTexts << *result->error << result->message;
    QCOMPARE(result->error.has_value(), hasError);
    if (success)
        QCOMPARE(result->models.value_or(QStringList { QStringLiteral("<absent>") }), models);
    else
        QVERIFY(!result->models);
    // A test changes no setting.
    QCOMPARE(m_service->llm1Provider(), LLMProvider::none);
    QVERIFY(m_prefs->values.isEmpty());
    QVERIFY(m_secure->values.isEmpty());
}

void TestLLMConnections::testConfigurationSendsTheProbeRequest()
{
    QVERIFY(runTask(m_service->testConfiguration(LLMProvider::openai, kOpenAIKey, QString(), {})));
    QVERIFY(runTask(m_service->testConfiguration(LLMProvider::claude, kClaudeKey, {}, {})));
    QVERIFY(runTask(m_service->testConfiguration(LLMProvider::gemini, kGeminiKey, {}, {})));
    const auto chat = m_fake->requestsTo("/v1/chat/completions");
    QCOMPARE(chat.size(), 1);
    const Json openai = JsonUtil::parse(chat.first().body);
    QCOMPARE(JsonUtil::string(openai, "model"), QStringLiteral("gpt-4o-mini"));
    QCOMPARE(openai["max_tokens"].get<int>(), 5);
    QCOMPARE(JsonUtil::string(openai["messages"][0], "content"), QStringLiteral("Hello"));
    const Json claude = JsonUtil::parse(m_fake->requestsTo("/v1/messages").first().body);
    QCOMPARE(JsonUtil::string(claude, "model"), QStringLiteral("claude-3-5-haiku-20241022"));
    QCOMPARE(claude["max_tokens"].get<int>(), 5);
    const auto gemini = m_fake->requestsTo("/v1beta/models/gemini-2.5-flash:generateContent");
    QCOMPARE(gemini.size(), 1);
    QCOMPARE(gemini.first().header("x-goog-api-key"), kGeminiKey.toUtf8());
    QVERIFY(!gemini.first().target.contains(kMark.toUtf8()));
}

void TestLLMConnections::testConfigurationAwaitedWithTemporaries_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("url"); // "<fake>" for the fake's address; empty: none
    QTest::addColumn<bool>("refused"); // the server answers every request with an error
    QTest::addColumn<QString>("message");
    const struct {
        const char *name;
        LLMProvider provider;
        QString key;
        const char *model;
        const char *url;
        const char *message;
    } rows[] = {
        { "gemini", LLMProvider::gemini, kGeminiKey, "gemini-2.5-flash", "", "Connection successful!" },
        { "openai", LLMProvider::openai, kOpenAIKey, "gpt-4o-mini", "", "Connection successful!" },
        { "claude", LLMProvider::claude, kClaudeKey, "claude-3-5-haiku-20241022", "",
            "Connection successful!" },
        { "mistral", LLMProvider::mistral, kMistralKey, "mistral-small-latest", "",
            "Connection successful!" },
        { "compatible", LLMProvider::openaiCompatible, kCompatKey, "gpt-4o", "<fake>/v1",
            "Connection successful! Loaded 3 model(s)." },
        { "ollama", LLMProvider::ollama, kOllamaKey, "llama3.1:latest", "<fake>/api",
            "Connection successful! Loaded 2 model(s)." },
    };
    for (const auto &row : rows) {
        QTest::addRow("%s", row.name)
            << row.provider << row.key << row.model << row.url << false << row.message;
        QTest::addRow("%s refused", row.name)
            << row.provider << row.key << row.model << row.url << true << "Connection failed: HTTP 500";
    }
}

namespace {

// A copy in a buffer of its own, which dies with the caller's expression.
std::optional<QString> freshCopy(const QString &text) { return QString(text.constData(), text.size()); }

// The connection test awaited as the program's coroutines await it, its
// key, model and address made for the call. Each value a ?: chooses is
// named before the await: GCC 12 destroys the temporary that a ?: makes in
// an expression that awaits twice, once while the test still shares its
// buffer (the coroutine scan names that shape).
QCoro::Task<ConnectionTestResult> testWithTemporaries(
    LLMService *service, LLMProvider provider, QString key, QString model, QString address)
{
    std::optional<QString> apiKey = key.isEmpty() ? std::nullopt : freshCopy(key);
    std::optional<QString> url = address.isEmpty() ? std::nullopt : freshCopy(address);
    co_return co_await service->testConfiguration(
        provider, std::move(apiKey), freshCopy(model), std::move(url));
}

} // namespace

// Whether the server answers or the request fails, the test reads only its
// own copies of what the caller made for the call, after it waits on the
// server.
void TestLLMConnections::testConfigurationAwaitedWithTemporaries()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, key);
    QFETCH(QString, model);
    QFETCH(QString, url);
    QFETCH(bool, refused);
    QFETCH(QString, message);
    if (refused) {
        m_fake->defaultOutcome = ProviderFake::Outcome::error(500, R"({"error":{"message":"down"}})");
        m_fake->server().route("GET", "/*", FakeReply::json(R"({"error":{"message":"down"}})", 500));
    }
    const QString address = QString(url).replace(QStringLiteral("<fake>"), m_fake->baseUrl());
    const auto result = runTask(testWithTemporaries(m_service.get(), provider, key, model, address));
    QVERIFY(result);
    QVERIFY2(result->message.startsWith(message), qPrintable(result->message));
    QCOMPARE(result->success, !refused);
    QVERIFY(!m_fake->requests().isEmpty());
}

void TestLLMConnections::geminiKeyChecks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("failure");
    QTest::addRow("blanks")
        << "   "
        << "API key is empty. Please provide a valid Gemini API key from Google AI Studio.";
    QTest::addRow("leading blank") << " AIzaabc"
                                   << "Invalid API key format. Gemini API keys should start with \"AIza\".";
    QTest::addRow("other prefix") << kOpenAIKey
                                  << "Invalid API key format. Gemini API keys should start with \"AIza\".";
}

void TestLLMConnections::geminiKeyChecks()
{
    QFETCH(QString, key);
    QFETCH(QString, failure);
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::gemini,
                 { .model = LLMProviders::defaultModel(LLMProvider::gemini), .apiKey = key })),
        failure);
    QVERIFY(m_fake->requests().isEmpty());
    QCOMPARE(m_service->llm1Provider(), LLMProvider::none);
    QCOMPARE(m_service->llm1ApiKey(LLMProvider::gemini).value_or(QString()), key); // set before the checks
}

void TestLLMConnections::geminiValidation_data()
{
    QTest::addColumn<OutcomeMap>("outcomes");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("failure"); // empty: connects
    QTest::addColumn<QString>("model"); // the model connected
    QTest::addColumn<int>("requests");

    using O = ProviderFake::Outcome;
    using Map = OutcomeMap;
    QTest::addRow("requested model answers") << Map {} << "gemini-2.5-pro"
                                             << ""
                                             << "gemini-2.5-pro" << 1;
    QTest::addRow("empty answer, first fallback")
        << Map { { "gemini-2.5-pro", O::empty() } } << "gemini-2.5-pro"
        << ""
        << "gemini-2.5-flash" << 2;
    QTest::addRow("empty answer, later fallback") << Map { { "gemini-2.5-pro", O::empty() },
        { "gemini-2.5-flash", O::empty() },
        { "gemini-2.5-flash-lite",
            O::error(500, ProviderFake::geminiError(500, "INTERNAL", "An internal error has occurred.")) } }
                                                  << "gemini-2.5-pro"
                                                  << ""
                                                  << "gemini-1.5-flash" << 2 + 4 + 1;
    QTest::addRow("no fallback answers")
        << Map { { "gemini-2.5-pro", O::empty() }, { "gemini-2.5-flash", O::empty() },
               { "gemini-2.5-flash-lite", O::empty() }, { "gemini-1.5-flash", O::empty() } }
        << "gemini-2.5-pro"
        << "No working Gemini model found. Please check your API key and try again."
        << "" << 4;
    QTest::addRow("quota does not try fallbacks")
        << Map { { "gemini-2.5-pro", O::error(429, ProviderFake::geminiQuotaError()) } } << "gemini-2.5-pro"
        << "Rate limit exceeded. Free tier has 250 requests/minute.\nIf you have Google One AI Premium, make "
           "sure "
           "you're using the premium API key.\nMonitor usage at: "
           "https://aistudio.google.com/usage?tab=rate-limit"
        << "" << 4;
    QTest::addRow("permission denied") << Map { { "gemini-2.5-pro",
        O::error(403, ProviderFake::geminiError(403, "PERMISSION_DENIED", "Permission denied")) } }
                                       << "gemini-2.5-pro"
                                       << "Invalid API key. Please check your Gemini API key and try again."
                                       << "" << 1;
    QTest::addRow("unknown model") << Map {} << "gemini-9"
                                   << "Model \"gemini-9\" validation failed.\nThe model may not exist yet or "
                                      "is not available with your API "
                                      "key.\nError: HTTP 404 (NOT_FOUND): models/gemini-9 is not found for "
                                      "API version v1beta, or is not "
                                      "supported for generateContent. Call ListModels to see the list of "
                                      "available models and their supported "
                                      "methods.\n\nPlease try one of these models:\n• gemini-2.5-flash\n• "
                                      "gemini-2.5-pro\n• gemini-1.5-flash"
                                   << "" << 1;
}

void TestLLMConnections::geminiValidation()
{
    QFETCH(OutcomeMap, outcomes);
    QFETCH(QString, requested);
    QFETCH(QString, failure);
    QFETCH(QString, model);
    QFETCH(int, requests);
    m_fake->outcomes = outcomes;
    QSignalSpy changed(m_service.get(), &LLMService::changed);
    QCOMPARE(connect(m_service->connectProvider(
                 LLMProvider::gemini, { .model = requested, .apiKey = kGeminiKey })),
        failure);
    QCOMPARE(m_fake->requests().size(), requests);
    for (const RecordedRequest &r : m_fake->requests())
        QCOMPARE(JsonUtil::string(JsonUtil::parse(r.body)["contents"][0]["parts"][0], "text"),
            QStringLiteral("Hi"));
    if (failure.isEmpty()) {
        QCOMPARE(m_service->llm1Provider(), LLMProvider::gemini);
        QCOMPARE(m_service->llm1Model(), model);
        QVERIFY(m_service->connections().of(LLMProvider::gemini));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(m_prefs->string(QStringLiteral("llm_model")), model);
        QCOMPARE(m_prefs->string(QStringLiteral("llm1_gemini_model")), model);
        QCOMPARE(m_secure->values.value(QStringLiteral("gemini_api_key")), kGeminiKey);
    } else {
        QCOMPARE(m_service->llm1Provider(), LLMProvider::none);
        QVERIFY(!m_service->connections().of(LLMProvider::gemini));
        QVERIFY(!m_prefs->contains(QStringLiteral("llm_provider")));
        bool logged = false;
        for (const LogRecord &r : appLogger().history())
            logged = logged
                || (r.level == LogLevel::Error
                    && r.message == QStringLiteral("Failed to initialize Gemini: ") + failure);
        QVERIFY(logged);
    }
}

void TestLLMConnections::geminiFallbackIsStoredAndLaterChoiceWins()
{
    // First connect lands on a fall-back; a later connect with another key and
    // model must be what the next start restores.
    m_fake->outcomes.insert(QStringLiteral("gemini-2.5-pro"), ProviderFake::Outcome::empty());
    QCOMPARE(connect(m_service->connectProvider(
                 LLMProvider::gemini, { .model = QStringLiteral("gemini-2.5-pro"), .apiKey = kGeminiKey })),
        QString());
    QCOMPARE(m_service->llm1Model(), QStringLiteral("gemini-2.5-flash"));
    const QString newKey = QStringLiteral("AIza-") + kMark + QStringLiteral("-second");
    QCOMPARE(connect(m_service->connectProvider(
                 LLMProvider::gemini, { .model = QStringLiteral("gemini-1.5-flash"), .apiKey = newKey })),
        QString());

    m_service = makeService();
    QVERIFY(runTask(m_service->loadSavedProviderAndModel()));
    QCOMPARE(m_service->llm1Model(), QStringLiteral("gemini-1.5-flash"));
    QCOMPARE(m_service->llm1ApiKey(LLMProvider::gemini).value_or(QString()), newKey);
    QCOMPARE(m_fake->requests().last().header("x-goog-api-key"), newKey.toUtf8());

    // Skipping validation sends nothing.
    m_fake->server().clearRequests();
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::gemini,
                 { .model = QStringLiteral("my-tuned-model"),
                     .apiKey = kGeminiKey,
                     .persist = false,
                     .checkModel = false })),
        QString());
    QVERIFY(m_fake->requests().isEmpty());
    QCOMPARE(m_service->llm1Model(), QStringLiteral("my-tuned-model"));
}

void TestLLMConnections::compatibleWithoutKey()
{
    m_secure->values.insert(QStringLiteral("openai_compatible_api_key"), QStringLiteral("old"));
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::openaiCompatible,
                 { .model = QStringLiteral("m"), .apiKey = QString(), .url = m_fake->openAIBaseUrl() })),
        QString());
    QVERIFY(!m_secure->values.contains(QStringLiteral("openai_compatible_api_key")));
    QCOMPARE(
        m_secure->values.value(QStringLiteral("llm1_openaiCompatible_api_key"), QStringLiteral("<absent>")),
        QString());
    QCOMPARE(m_prefs->string(QStringLiteral("openai_compatible_url")), m_fake->openAIBaseUrl());
    QCOMPARE(m_prefs->string(QStringLiteral("llm_provider")), QStringLiteral("openaiCompatible"));
    QVERIFY(runTask(m_service->connections().as<OpenAIClient>(LLMProvider::openaiCompatible)->listModels()));
    QCOMPARE(m_fake->requests().last().header("authorization"), QByteArray("Bearer not-needed"));

    // A connect without any key removes the per-provider key too, so an old
    // key does not come back at the next start.
    m_secure->values.insert(QStringLiteral("llm1_openaiCompatible_api_key"), kCompatKey);
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::openaiCompatible,
                 { .model = QStringLiteral("m"), .url = m_fake->openAIBaseUrl() })),
        QString());
    QVERIFY(!m_secure->values.contains(QStringLiteral("llm1_openaiCompatible_api_key")));
}

// The providers reached with a key alone: a key the store refuses fails the
// connect, names the provider in the log and leaves the earlier selection.
void TestLLMConnections::unavailableKeyStoreFailsTheConnect_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addRow("openai") << LLMProvider::openai << kOpenAIKey << "OpenAI";
    QTest::addRow("claude") << LLMProvider::claude << kClaudeKey << "Claude";
    QTest::addRow("mistral") << LLMProvider::mistral << kMistralKey << "Mistral";
}

void TestLLMConnections::unavailableKeyStoreFailsTheConnect()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::gemini,
                 { .model = QStringLiteral("gemini-2.5-pro"),
                     .apiKey = kGeminiKey,
                     .persist = false,
                     .checkModel = false })),
        QString());
    m_secure->unavailable = true;
    LLM1Login login;
    login.key = key;
    login.persist = true;
    const QString failure = connect(connectLlm1(*m_service, provider, QStringLiteral("new-model"), login));
    QVERIFY2(failure.startsWith(QStringLiteral("Secure credential store")), qPrintable(failure));
    QVERIFY(loggedWithPrefix(QStringLiteral("Failed to initialize %1: Secure credential store").arg(name)));
    // The selection stays as it was; the key is kept nowhere in the clear (cleanup).
    QCOMPARE(m_service->llm1Provider(), LLMProvider::gemini);
    QCOMPARE(m_service->llm1Model(), QStringLiteral("gemini-2.5-pro"));
}

void TestLLMConnections::ollamaUnreachableStillConnects()
{
    // Every attempt (the first and three retries) fails.
    for (int i = 0; i < 4; ++i)
        m_fake->server().enqueue(FakeReply::json(ProviderFake::ollamaError(QStringLiteral("boom")), 500));
    QSignalSpy changed(m_service.get(), &LLMService::changed);
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::ollama,
                 { .model = QStringLiteral("llama3.1:latest"),
                     .apiKey = kOllamaKey,
                     .url = m_fake->ollamaBaseUrl() })),
        QString());
    QCOMPARE(m_service->llm1Provider(), LLMProvider::ollama);
    QVERIFY(m_service->connections().of(LLMProvider::ollama));
    QVERIFY(!changed.isEmpty());
    QVERIFY(loggedWithPrefix(
        QStringLiteral("Could not list Ollama models (server may be remote or unavailable): HTTP 500")));
    QCOMPARE(m_fake->requests().last().header("authorization"), QByteArray("Bearer ") + kOllamaKey.toUtf8());
    QCOMPARE(m_secure->values.value(QStringLiteral("llm1_ollama_api_key")), kOllamaKey);
    QCOMPARE(m_prefs->string(QStringLiteral("ollama_model")), QStringLiteral("llama3.1:latest"));
}

void TestLLMConnections::modelLists()
{
    for (LLMProvider p :
        { LLMProvider::gemini, LLMProvider::openai, LLMProvider::claude, LLMProvider::mistral })
        QCOMPARE(runTask(m_service->getAvailableModelsForProvider(p)).value_or(QStringList()),
            LLMService::fixedModels(p));
    QCOMPARE(LLMService::fixedModels(LLMProvider::openai).first(), QStringLiteral("gpt-4o"));
    QVERIFY(runTask(m_service->getAvailableModelsForProvider(LLMProvider::none))->isEmpty());
    // Nothing given and nothing connected: no request.
    QVERIFY(runTask(m_service->getAvailableModelsForProvider(LLMProvider::openaiCompatible))->isEmpty());
    QVERIFY(runTask(m_service->getAvailableModelsForProvider(LLMProvider::ollama))->isEmpty());
    QVERIFY(m_fake->requests().isEmpty());

    m_fake->ollamaModels = { QStringLiteral("b:1"), QStringLiteral(""), QStringLiteral("a:2") };
    ModelListOptions given;
    given.baseUrl = m_fake->baseUrl();
    QCOMPARE(
        runTask(m_service->getAvailableModelsForProvider(LLMProvider::ollama, given)).value_or(QStringList()),
        (QStringList { QStringLiteral("b:1"), QStringLiteral("a:2") }));
    // After a connect the stored address and key serve.
    QCOMPARE(connect(m_service->connectProvider(LLMProvider::openaiCompatible,
                 { .model = QStringLiteral("m"),
                     .apiKey = kCompatKey,
                     .url = m_fake->openAIBaseUrl(),
                     .persist = false })),
        QString());
    QCOMPARE(runTask(m_service->getAvailableModelsForProvider(LLMProvider::openaiCompatible))
                 .value_or(QStringList()),
        m_fake->openAIModels);
    QCOMPARE(m_fake->requests().last().header("authorization"), QByteArray("Bearer ") + kCompatKey.toUtf8());

    // A failing list reaches the caller and the log.
    m_fake->openAIKey = QStringLiteral("another");
    QString failure = runTask([](LLMService *s) -> QCoro::Task<QString> {
        try {
            co_await s->getAvailableModelsForProvider(LLMProvider::openaiCompatible);
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    }(m_service.get()))
                          .value_or(QString());
    m_errorTexts << failure;
    QVERIFY(failure.startsWith(QStringLiteral("HTTP 401 (invalid_api_key)")));
}

QTEST_GUILESS_MAIN(TestLLMConnections)
#include "tst_llm_connections.moc"
