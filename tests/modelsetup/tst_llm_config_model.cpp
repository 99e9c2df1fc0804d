#include "common/coro_test.h"
#include "common/loopback_endpoints.h"
#include "fakes/provider_fake.h"
#include "modelsetup/llm_config_model.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "llm/live_pricing_service.h"
#include "llm/llm_service.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString kUserGeminiKey = QStringLiteral("AIza-user-own-key");
const QString kAccountKey = QStringLiteral("AIza-account-key");

Json record(const char *text) { return JsonUtil::parse(QByteArray(text)); }

} // namespace

using StateEdit = std::function<void(LLMConfigState &)>;
Q_DECLARE_METATYPE(StateEdit)

class TestLLMConfigModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void accountRecordDecidesManagement_data();
    void accountRecordDecidesManagement();
    void llm1Validators_data();
    void llm1Validators();
    void numberFields_data();
    void numberFields();
    void listedSpellingWins_data();
    void listedSpellingWins();
    void connectionTest_data();
    void connectionTest();
    void testAndSaveDoNotOverlap();
    void saveAppliesAndConnectsBothConfigurations();
    void saveWithoutLlm2ModelKeepsTheStoredOne();
    void failedValidationStoresNothing();
    void managedSaveKeepsTheUsersOwnKeyAndModel();
    void llm2DropDownShowsWhatIsStored();
    void withoutTheCredentialStoreTheRestLoads();
    void withoutTheCredentialStoreOnlyAKeyIsRefused_data();
    void withoutTheCredentialStoreOnlyAKeyIsRefused();
    void clearThenSaveStoresTheLocalDefault();
    void serverModelList_data();
    void serverModelList();
    void priceSourceAge_data();
    void priceSourceAge();
    void priceBoxFromTableAndCatalogue();
    void editsNotifyOnlyWhenSomethingChanges();
    void aChangeNamesWhatItTouched_data();
    void aChangeNamesWhatItTouched();

private:
    std::unique_ptr<ProviderFake> m_fake;
    MemoryPreferencesStore *m_prefs = nullptr;
    MemorySecureStore *m_secure = nullptr;
    std::unique_ptr<LLMService> m_llm;
    std::optional<Json> m_record;

    // A local server stored earlier as LLM 2, with a key.
    bool storeLocalLlm2()
    {
        Llm2Config stored;
        stored.provider = LLMProvider::openaiCompatible;
        stored.model = QStringLiteral("local-qwen");
        stored.url = QStringLiteral("http://10.0.0.5:1234/v1");
        stored.apiKey = QStringLiteral("ck");
        return bool(runTask(m_llm->saveLlm2Config(stored)));
    }

    std::unique_ptr<LLMConfigModel> loadedModel()
    {
        auto model = std::make_unique<LLMConfigModel>(*m_llm, nullptr, [this] { return m_record; });
        if (!runTask(model->loadSavedSettings()))
            return nullptr;
        // The load does not await the fixed model lists, nor the price
        // catalogue's refresh that it starts.
        const auto listed = [](const LLMTabValues &tab) {
            return LLMProviders::info(tab.provider).serverListed
                || (!tab.isLoadingModels && !tab.availableModels.isEmpty());
        };
        if (!QTest::qWaitFor([&] {
                return listed(model->llm1()) && listed(model->llm2()) && !LivePricingService::isFetching();
            }))
            return nullptr;
        return model;
    }
};

void TestLLMConfigModel::init()
{
    appLogger().setConsoleOutput(false);
    m_fake = std::make_unique<ProviderFake>();
    QVERIFY(m_fake->listen());
    auto prefs = std::make_unique<MemoryPreferencesStore>();
    auto secure = std::make_unique<MemorySecureStore>();
    m_prefs = prefs.get();
    m_secure = secure.get();
    Platform::setPreferences(std::move(prefs));
    Platform::setSecureStore(std::move(secure));
    m_llm = std::make_unique<LLMService>();
    m_llm->setEndpoints(loopbackEndpoints(*m_fake));
    m_llm->setProbeTimeout(2s);
    m_record.reset();
    LivePricingService::resetForTesting();
    LivePricingService::setCatalogueBaseUrl(m_fake->catalogueBaseUrl());
}

void TestLLMConfigModel::accountRecordDecidesManagement_data()
{
    QTest::addColumn<QString>("customer"); // empty: no account record
    QTest::addColumn<bool>("managed");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("accountKey"); // "-" for none
    QTest::addColumn<bool>("notice");

    QTest::addRow("gemini with model")
        << R"({"cus_ai_provider":" Gemini ","cus_ai_model":"gemini-2.5-pro","cus_ai_key":"AIza-account-key"})"
        << true << true << LLMProvider::gemini << "gemini-2.5-pro" << kAccountKey << false;
    QTest::addRow("openai without model") << R"({"cus_ai_provider":"openai","cus_ai_key":"sk-account"})"
                                          << true << false << LLMProvider::openai << "gpt-4o-mini"
                                          << "sk-account" << false;
    QTest::addRow("mistral without key")
        << R"({"cus_ai_provider":"mistral","cus_ai_model":"mistral-small-latest"})" << true << true
        << LLMProvider::mistral << "mistral-small-latest"
        << "-" << false;
    QTest::addRow("unknown vendor is not managed")
        << R"({"cus_ai_provider":"claude","cus_ai_key":"sk-ant-account"})" << false << false
        << LLMProvider::gemini << "gemini-2.5-flash"
        << "-" << true;
    QTest::addRow("local server is not managed")
        << R"({"cus_ai_provider":"ollama","cus_ai_model":"llama3"})" << false << false << LLMProvider::gemini
        << "gemini-2.5-flash"
        << "-" << false;
    QTest::addRow("empty provider") << R"({"cus_ai_provider":"","cus_ai_key":"x"})" << false << false
                                    << LLMProvider::gemini << "gemini-2.5-flash"
                                    << "-" << false;
    QTest::addRow("no record") << "" << false << false << LLMProvider::gemini << "gemini-2.5-flash"
                               << "-" << false;
}

void TestLLMConfigModel::accountRecordDecidesManagement()
{
    QFETCH(QString, customer);
    QFETCH(bool, managed);
    QFETCH(bool, locked);
    QFETCH(LLMProvider, provider);
    QFETCH(QString, model);
    QFETCH(QString, accountKey);
    QFETCH(bool, notice);
    if (!customer.isEmpty())
        m_record = record(customer.toUtf8().constData());
    auto m = loadedModel();
    QVERIFY(m);
    QCOMPARE(m->managedByAccount(), managed);
    QCOMPARE(m->modelLocked(), locked);
    QCOMPARE(m->llm1().provider, provider);
    QCOMPARE(m->llm1().model, model);
    QCOMPARE(m->accountApiKey().value_or(QStringLiteral("-")), accountKey);
    QCOMPARE(!m->accountNotice().isEmpty(), notice);
    // The account's key never lands in the user's own key fields.
    QVERIFY(m->llm1().keyField(LLMProvider::gemini).isEmpty()
        && m->llm1().keyField(LLMProvider::openai).isEmpty()
        && m->llm1().keyField(LLMProvider::mistral).isEmpty());
}

void TestLLMConfigModel::llm1Validators_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error"); // first message, empty when valid

    QTest::addRow("gemini ok") << LLMProvider::gemini << "gemini-2.5-flash"
                               << "AIzaXYZ"
                               << ""
                               << "";
    QTest::addRow("gemini empty key") << LLMProvider::gemini << "m"
                                      << ""
                                      << ""
                                      << "API key is required";
    QTest::addRow("gemini wrong prefix") << LLMProvider::gemini << "m"
                                         << "sk-abc"
                                         << ""
                                         << "Invalid API key format";
    QTest::addRow("gemini key checked untrimmed") << LLMProvider::gemini << "m"
                                                  << " AIzaXYZ"
                                                  << ""
                                                  << "Invalid API key format";
    QTest::addRow("openai wrong prefix") << LLMProvider::openai << "gpt-4o"
                                         << "AIza"
                                         << ""
                                         << "Invalid OpenAI API key format";
    QTest::addRow("openai ok") << LLMProvider::openai << "gpt-4o"
                               << "sk-1"
                               << ""
                               << "";
    QTest::addRow("mistral empty key") << LLMProvider::mistral << "m"
                                       << ""
                                       << ""
                                       << "API key is required";
    QTest::addRow("mistral any key") << LLMProvider::mistral << "m"
                                     << "abc"
                                     << ""
                                     << "";
    QTest::addRow("compatible without url") << LLMProvider::openaiCompatible << "m"
                                            << ""
                                            << ""
                                            << "API Base URL is required";
    QTest::addRow("compatible key optional") << LLMProvider::openaiCompatible << "m"
                                             << ""
                                             << "http://h/v1"
                                             << "";
    QTest::addRow("ollama without url") << LLMProvider::ollama << "m"
                                        << ""
                                        << ""
                                        << "Ollama URL is required";
    QTest::addRow("blank model") << LLMProvider::ollama << "   "
                                 << ""
                                 << "http://h/api"
                                 << "Model name is required";
}

void TestLLMConfigModel::llm1Validators()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(QString, url);
    QFETCH(QString, error);
    LLMTabValues v;
    v.provider = provider;
    v.model = model;
    v.keyField(provider) = key;
    v.urlField(LLMProvider::ollama) = url;
    v.urlField(LLMProvider::openaiCompatible) = url;
    const QList<LLMFieldError> errors = LLMConfigModel::validateLlm1(v, false, false);
    QCOMPARE(errors.isEmpty() ? QString() : errors.first().message, error);
    // Managed with a locked model: nothing of the user's fields is checked.
    QVERIFY(LLMConfigModel::validateLlm1(v, true, true).isEmpty());
}

void TestLLMConfigModel::numberFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("llm1Temperature");
    QTest::addColumn<QVariant>("llm2Temperature");
    QTest::addColumn<QVariant>("nonNegative");
    QTest::addColumn<QVariant>("positive");
    const QVariant none;
    QTest::addRow("zero") << "0" << QVariant(0.0) << QVariant(0.0) << QVariant(0) << none;
    QTest::addRow("two") << "2" << QVariant(2.0) << QVariant(2.0) << QVariant(2) << QVariant(2);
    QTest::addRow("above range") << "2.5" << none << QVariant(2.5) << none << none;
    QTest::addRow("three") << "3" << none << QVariant(3.0) << QVariant(3) << QVariant(3);
    QTest::addRow("negative") << "-1" << none << QVariant(-1.0) << none << none;
    QTest::addRow("text") << "abc" << none << none << none << none;
}

void TestLLMConfigModel::numberFields()
{
    QFETCH(QString, text);
    QFETCH(QVariant, llm1Temperature);
    QFETCH(QVariant, llm2Temperature);
    QFETCH(QVariant, nonNegative);
    QFETCH(QVariant, positive);
    const auto asVariant = [](const auto &value) { return value ? QVariant(*value) : QVariant(); };
    QCOMPARE(asVariant(LLMConfigModel::acceptTemperature(text, false)), llm1Temperature);
    QCOMPARE(asVariant(LLMConfigModel::acceptTemperature(text, true)), llm2Temperature);
    QCOMPARE(asVariant(LLMConfigModel::acceptNonNegative(text)), nonNegative);
    QCOMPARE(asVariant(LLMConfigModel::acceptPositive(text)), positive);
}

void TestLLMConfigModel::listedSpellingWins_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("chosen");
    const QStringList list { QStringLiteral("Qwen2.5:7B"), QStringLiteral("llama3.1:latest") };
    QTest::addRow("case differs") << " qwen2.5:7b " << list << "Qwen2.5:7B";
    QTest::addRow("unlisted stays") << "my-model" << list << "my-model";
    QTest::addRow("empty takes first") << "" << list << "Qwen2.5:7B";
    QTest::addRow("empty list") << "" << QStringList() << "";
}

void TestLLMConfigModel::listedSpellingWins()
{
    QFETCH(QString, current);
    QFETCH(QStringList, list);
    QFETCH(QString, chosen);
    QCOMPARE(LLMConfigModel::chooseModel(current, list), chosen);
}

void TestLLMConfigModel::connectionTest_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("modelAfter");

    QTest::addRow("openai success fills the list") << 0 << LLMProvider::openai << "GPT-4O"
                                                   << "sk-x" << false << "Connection Success"
                                                   << "Connection successful!"
                                                   << "gpt-4o";
    QTest::addRow("gemini refused without key") << 0 << LLMProvider::gemini << "gemini-2.5-flash"
                                                << "" << false << "Connection Failed"
                                                << "Gemini API key is required"
                                                << "gemini-2.5-flash";
    QTest::addRow("llm2 ollama lists the server") << 1 << LLMProvider::ollama << ""
                                                  << "" << false << "Connection Success"
                                                  << "Connection successful! Loaded 2 model(s)."
                                                  << "llama3.1:latest";
    QTest::addRow("llm2 ollama on a closed port") << 1 << LLMProvider::ollama << "x"
                                                  << "" << true << "Connection Failed"
                                                  << "Connection failed: "
                                                  << "x";
}

void TestLLMConfigModel::connectionTest()
{
    QFETCH(int, tab);
    QFETCH(LLMProvider, provider);
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(bool, closedPort);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, modelAfter);
    auto m = loadedModel();
    QVERIFY(m);
    m->setSelectedTab(tab);
    m->editTab(tab == 1, [&](LLMTabValues &v) {
        v.provider = provider;
        v.model = model;
        v.keyField(provider) = key;
        v.urlField(LLMProvider::ollama)
            = closedPort ? QStringLiteral("http://127.0.0.1:9/api") : m_fake->baseUrl();
    });
    const LLMTabValues &v = m->tab(tab == 1);
    const int epoch = v.providerEpoch;
    const auto notice = runTask(m->testConnection());
    QVERIFY(notice);
    QCOMPARE(notice->title, title);
    QVERIFY2(notice->message.startsWith(message), qPrintable(notice->message));
    QCOMPARE(v.model, modelAfter);
    QCOMPARE(v.providerEpoch > epoch, title == QLatin1String("Connection Success"));
    QVERIFY(!m->isTesting());
}

void TestLLMConfigModel::testAndSaveDoNotOverlap()
{
    auto m = loadedModel();
    QVERIFY(m);
    // A known Gemini model is probed on Save, so both steps wait on the network.
    m->editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::gemini;
        v.keyField(LLMProvider::gemini) = QStringLiteral("AIza-x");
        v.model = QStringLiteral("gemini-2.5-flash");
    });
    StartedTask first(m->testConnection());
    QVERIFY(m->isTesting());
    const auto second = runTask(m->testConnection());
    QVERIFY(second);
    QCOMPARE(second->kind, LLMConfigNotice::none);
    QVERIFY(first.finish());
    const auto probes = [this] {
        return std::count_if(m_fake->requests().cbegin(), m_fake->requests().cend(),
            [](const RecordedRequest &r) { return r.path.startsWith("/v1beta/models/gemini-2.5-flash:"); });
    };
    QCOMPARE(probes(), 1);

    StartedTask save1(m->save());
    QVERIFY(m->isSaving());
    const auto save2 = runTask(m->save());
    QVERIFY(save2 && !save2->saved && save2->notice.kind == LLMConfigNotice::none);
    const auto saved = save1.finish();
    QVERIFY(saved && saved->saved);
}

void TestLLMConfigModel::saveAppliesAndConnectsBothConfigurations()
{
    auto m = loadedModel();
    QVERIFY(m);
    m->editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::openai;
        v.keyField(LLMProvider::openai) = QStringLiteral("sk-user");
        v.model = QStringLiteral("gpt-4o");
        v.temperature = 0.7;
        v.topK = QStringLiteral("abc");
        v.seed = QStringLiteral(" 42 ");
        v.showAdvanced = true;
    });
    m->setEnable2ndStageFiltering(false);
    m->setToolFilterSource(LLMSlot::llm2);
    m->editTab(true, [&](LLMTabValues &v) {
        v.provider = LLMProvider::mistral;
        v.model = QStringLiteral(" mistral-small-latest ");
        v.keyField(LLMProvider::mistral) = QStringLiteral(" mk ");
        v.urlField(LLMProvider::ollama) = QStringLiteral("http://ollama.example/api");
        v.temperature = 3.0;
    });
    const auto result = runTask(m->save());
    QVERIFY(result);
    QVERIFY(result->saved);
    QCOMPARE(result->notice.message,
        QStringLiteral("LLM configured: openai gpt-4o | LLM2: mistral mistral-small-latest"));
    QCOMPARE(m_llm->llm1Provider(), LLMProvider::openai);
    QCOMPARE(m_llm->llm1Model(), QStringLiteral("gpt-4o"));
    QCOMPARE(m_llm->llm1Settings().temperature, 0.7);
    QCOMPARE(m_llm->llm1Settings().topK, std::nullopt);
    QCOMPARE(m_llm->llm1Settings().seed, std::optional<int>(42));
    QCOMPARE(m_llm->storedEnable2ndStageToolFiltering(), std::optional<bool>(false));
    QCOMPARE(m_llm->toolFilteringLlmSource(), LLMSlot::llm2);
    QCOMPARE(m_prefs->values.value(QStringLiteral("llm_show_advanced")).toBool(), true);
    const auto c = m_llm->llm2Config();
    QVERIFY(c);
    QCOMPARE(c->provider, LLMProvider::mistral);
    QCOMPARE(c->model, QStringLiteral("mistral-small-latest"));
    QCOMPARE(c->apiKey, std::optional<QString>(QStringLiteral("mk")));
    // A provider without a URL field carries the Ollama field's text.
    QCOMPARE(c->url, std::optional<QString>(QStringLiteral("http://ollama.example/api")));
    QCOMPARE(c->temperature, 3.0);
    QVERIFY(m->llm2Configured());
}

void TestLLMConfigModel::saveWithoutLlm2ModelKeepsTheStoredOne()
{
    Llm2Config stored;
    stored.provider = LLMProvider::ollama;
    stored.model = QStringLiteral("qwen2.5:7b");
    QVERIFY(runTask(m_llm->saveLlm2Config(stored)));
    auto m = loadedModel();
    QVERIFY(m);
    QCOMPARE(m->llm2().model, QStringLiteral("qwen2.5:7b"));
    m->editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::ollama;
        v.urlField(LLMProvider::ollama) = m_fake->ollamaBaseUrl();
        v.model = QStringLiteral("llama3.1:latest");
    });
    m->editTab(true, [&](LLMTabValues &v) {
        v.model = QStringLiteral("  ");
        v.temperature = 1.5;
    });
    const auto result = runTask(m->save());
    QVERIFY(result && result->saved);
    QCOMPARE(result->notice.message, QStringLiteral("LLM configured: ollama llama3.1:latest"));
    QCOMPARE(m_llm->llm2Config(), std::optional<Llm2Config>(stored));
}

void TestLLMConfigModel::failedValidationStoresNothing()
{
    auto m = loadedModel();
    QVERIFY(m);
    m->editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::gemini;
        v.keyField(LLMProvider::gemini) = QStringLiteral("sk-wrong");
        v.temperature = 1.1;
    });
    const auto result = runTask(m->save());
    QVERIFY(result && !result->saved);
    QCOMPARE(result->errors,
        (QList<LLMFieldError> { { LLMField::apiKey, QStringLiteral("Invalid API key format") } }));
    QVERIFY(!m_prefs->values.contains(QStringLiteral("llm_temperature")));
    QVERIFY(m_fake->requests().isEmpty());

    // The LLM 2 tab has no validators: the same values reach the service,
    // which refuses the key; the dialog reports it and keeps the values.
    m->setSelectedTab(1);
    const auto refused = runTask(m->save());
    QVERIFY(refused && !refused->saved);
    QCOMPARE(refused->notice.kind, LLMConfigNotice::errorSnack);
    QVERIFY2(refused->notice.message.startsWith(QStringLiteral("Error: Invalid API key format")),
        qPrintable(refused->notice.message));
    QCOMPARE(m->llm1().keyField(LLMProvider::gemini), QStringLiteral("sk-wrong"));
    QVERIFY(!m->isSaving());
}

void TestLLMConfigModel::managedSaveKeepsTheUsersOwnKeyAndModel()
{
    // The user's own Gemini set-up, stored earlier.
    m_fake->geminiKey = kUserGeminiKey;
    QVERIFY(runTask(m_llm->connectProvider(LLMProvider::gemini,
        { .model = QStringLiteral("gemini-1.5-pro"), .apiKey = kUserGeminiKey, .checkModel = false })));
    QTRY_VERIFY(m_secure->values.values().contains(kUserGeminiKey));
    const QHash<QString, QString> secureBefore = m_secure->values;
    const QVariant providerBefore = m_prefs->values.value(QStringLiteral("llm_provider"));
    const QVariant modelBefore = m_prefs->values.value(QStringLiteral("llm_model"));
    QVERIFY(secureBefore.values().contains(kUserGeminiKey));

    m_record = record(
        R"({"cus_ai_provider":"gemini","cus_ai_model":"gemini-2.5-pro","cus_ai_key":"AIza-account-key"})");
    auto m = loadedModel();
    QVERIFY(m);
    QVERIFY(m->managedByAccount());
    const auto result = runTask(m->save());
    QVERIFY(result && result->saved);
    // This run uses the account's model and key ...
    QTRY_COMPARE(m_llm->llm1Model(), QStringLiteral("gemini-2.5-pro"));
    QCOMPARE(m_llm->llm1Provider(), LLMProvider::gemini);
    QCOMPARE(m_llm->llm1ApiKey(LLMProvider::gemini), std::optional<QString>(kAccountKey));
    // ... while the stores keep the user's own.
    QCOMPARE(m_secure->values, secureBefore);
    QCOMPARE(m_prefs->values.value(QStringLiteral("llm_provider")), providerBefore);
    QCOMPARE(m_prefs->values.value(QStringLiteral("llm_model")), modelBefore);
    for (const QVariant &v : std::as_const(m_prefs->values))
        QVERIFY(!v.toString().contains(kAccountKey));
}

void TestLLMConfigModel::llm2DropDownShowsWhatIsStored()
{
    Llm2Config stored;
    stored.provider = LLMProvider::gemini;
    stored.model = QStringLiteral("gemini-2.5-flash");
    stored.apiKey = QStringLiteral("AIza-llm2");
    QVERIFY(runTask(m_llm->saveLlm2Config(stored)));
    m_record = record(R"({"cus_ai_provider":"gemini","cus_ai_key":"AIza-account-key"})");
    auto m = loadedModel();
    QVERIFY(m);
    const QList<LLMProvider> offered { LLMProvider::openai, LLMProvider::ollama,
        LLMProvider::openaiCompatible, LLMProvider::mistral };
    QCOMPARE(m->llm2Providers(), offered);
    // The tab moved to the first offered provider; that is what Save hands over.
    QCOMPARE(m->llm2().provider, LLMProvider::openai);
    m->editTab(true, [&](LLMTabValues &v) { v.model = QStringLiteral("gpt-4o-mini"); });
    QCOMPARE(m->buildLlm2Config().provider, LLMProvider::openai);
    QVERIFY(m->llm2Configured());
}

// A desktop whose credential store does not answer: the provider, model and
// address still load and the provider can be changed; the keys stay empty
// and the dialog says why, until the store answers again.
void TestLLMConfigModel::withoutTheCredentialStoreTheRestLoads()
{
    QVERIFY(storeLocalLlm2());
    m_secure->unavailable = true;

    auto m = loadedModel();
    QVERIFY(m);
    QVERIFY(m->loaded());
    QVERIFY(m->keyStoreNotice().startsWith(QStringLiteral("Saved API keys could not be read: ")));
    QCOMPARE(m->llm2().provider, LLMProvider::openaiCompatible);
    QCOMPARE(m->llm2().model, QStringLiteral("local-qwen"));
    QCOMPARE(m->llm2().urlField(LLMProvider::openaiCompatible), QStringLiteral("http://10.0.0.5:1234/v1"));
    QCOMPARE(m->llm2().keyField(LLMProvider::openaiCompatible), QString());

    QVERIFY(runTask(m->changeLlm1Provider(LLMProvider::ollama)));
    QCOMPARE(m->llm1().provider, LLMProvider::ollama);
    QVERIFY(!m->keyStoreNotice().isEmpty());

    m_secure->unavailable = false;
    QVERIFY(runTask(m->changeLlm2Provider(LLMProvider::openaiCompatible)));
    QCOMPARE(m->llm2().keyField(LLMProvider::openaiCompatible), QStringLiteral("ck"));
    QCOMPARE(m->keyStoreNotice(), QString());
}

void TestLLMConfigModel::withoutTheCredentialStoreOnlyAKeyIsRefused_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("failure"); // empty: saved
    QTest::addColumn<bool>("withLlm2"); // LLM 2 on a local server too
    QTest::addRow("Ollama") << LLMProvider::ollama << "qwen2.5:7b" << QString() << QString() << false;
    QTest::addRow("Ollama, and LLM 2")
        << LLMProvider::ollama << "qwen2.5:7b" << QString() << QString() << true;
    QTest::addRow("compatible server without a key")
        << LLMProvider::openaiCompatible << "local-qwen" << QString() << QString() << false;
    QTest::addRow("OpenAI with its key")
        << LLMProvider::openai << "gpt-4o"
        << "sk-user-own"
        << "Error: Secure credential store: The credential store is not available" << false;
}

// A desktop whose credential store does not answer: what needs no key saves
// (LLM 2's default, a local server, is saved along), a key is never kept
// anywhere else, so a configuration with one is refused with the store's words.
void TestLLMConfigModel::withoutTheCredentialStoreOnlyAKeyIsRefused()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(QString, failure);
    QFETCH(bool, withLlm2);
    const QString url = provider == LLMProvider::ollama ? m_fake->ollamaBaseUrl() : m_fake->openAIBaseUrl();
    if (key.isEmpty()) {
        // A key kept from before, which clearing it must not bring back.
        ProviderLogin earlier { model, QStringLiteral("old-key"), url, true, false };
        QVERIFY(runTask(m_llm->connectProvider(provider, earlier)));
        QTRY_VERIFY(!m_secure->values.isEmpty());
    }
    m_secure->unavailable = true;
    auto m = loadedModel();
    QVERIFY(m);
    QVERIFY(runTask(m->changeLlm1Provider(provider)));
    m->editTab(false, [&](LLMTabValues &v) {
        v.model = model;
        v.urlField(LLMProvider::ollama) = m_fake->ollamaBaseUrl();
        v.urlField(LLMProvider::openaiCompatible) = m_fake->openAIBaseUrl();
        v.keyField(LLMProvider::openai) = key;
    });
    if (withLlm2) {
        m->editTab(true, [&](LLMTabValues &v) {
            v.provider = LLMProvider::ollama;
            v.model = QStringLiteral("llama3.1:latest");
            v.urlField(LLMProvider::ollama) = m_fake->ollamaBaseUrl();
        });
    }
    const LLMConfigModel::SaveResult result = runTask(m->save()).value_or(LLMConfigModel::SaveResult {});
    QVERIFY2(result.errors.isEmpty(),
        qPrintable(result.errors.isEmpty() ? QString() : result.errors.first().message));
    if (!failure.isEmpty()) {
        QVERIFY(!result.saved);
        QCOMPARE(result.notice.message, failure);
        for (auto it = m_prefs->values.cbegin(); it != m_prefs->values.cend(); ++it)
            QVERIFY2(!it.value().toString().contains(key), qPrintable(it.key()));
        return;
    }
    QVERIFY2(result.saved, qPrintable(result.notice.message));
    QCOMPARE(m_llm->currentProvider(), provider);
    QCOMPARE(m_llm->currentModel(), model);
    if (withLlm2)
        QCOMPARE(m_llm->llm2Config().value_or(Llm2Config {}).model, QStringLiteral("llama3.1:latest"));

    // The next start finds it, and the old key does not come back once the
    // store answers again.
    m_secure->unavailable = false;
    LLMService restarted;
    restarted.setEndpoints(loopbackEndpoints(*m_fake));
    QVERIFY(runTask(restarted.loadSavedProviderAndModel()));
    QCOMPARE(restarted.currentProvider(), provider);
    QCOMPARE(restarted.currentModel(), model);
    const std::optional<std::optional<QString>> stored
        = runTask(restarted.getApiKeyForProvider(provider, false));
    QVERIFY(stored);
    QCOMPARE(*stored, std::nullopt);
}

void TestLLMConfigModel::clearThenSaveStoresTheLocalDefault()
{
    QVERIFY(storeLocalLlm2());
    auto m = loadedModel();
    QVERIFY(m);
    QVERIFY(m->llm2Configured());
    QVERIFY(runTask(m->clearLlm2()));
    QCOMPARE(m_llm->llm2Config(), std::nullopt);
    QVERIFY(!m->llm2Configured());
    QCOMPARE(m->llm2().keyField(LLMProvider::openaiCompatible), QString());
    QCOMPARE(m->llm2().urlField(LLMProvider::openaiCompatible),
        LLMProviders::defaultUrl(LLMProvider::openaiCompatible));
    m->editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::ollama;
        v.urlField(LLMProvider::ollama) = m_fake->ollamaBaseUrl();
        v.model = QStringLiteral("qwen2.5:7b");
    });
    QVERIFY(runTask(m->save()).value_or(LLMConfigModel::SaveResult {}).saved);
    const auto c = m_llm->llm2Config();
    QVERIFY(c);
    QCOMPARE(c->provider, LLMProvider::ollama);
    QCOMPARE(c->model, QStringLiteral("llama3.1:latest"));
    QCOMPARE(c->url, std::optional<QString>(LLMProviders::defaultUrl(LLMProvider::ollama)));
    QCOMPARE(c->apiKey, std::nullopt);
}

void TestLLMConfigModel::serverModelList_data()
{
    QTest::addColumn<QString>("url"); // "fake" for the provider fake
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addRow("blank url") << "   " << QStringList() << "Missing URL"
                               << "Please enter a URL before loading models.";
    QTest::addRow("listed") << "fake" << QStringList { "Llama3.1:Latest", "phi3" } << ""
                            << "Loaded 2 model(s). Selected: Llama3.1:Latest";
    QTest::addRow("empty list") << "fake" << QStringList() << "No Models Found"
                                << "Successfully connected to server, but no models were returned.";
    QTest::addRow("closed port") << "http://127.0.0.1:9/api" << QStringList() << "Connection Error"
                                 << "Failed to load models: ";
}

void TestLLMConfigModel::serverModelList()
{
    QFETCH(QString, url);
    QFETCH(QStringList, models);
    QFETCH(QString, title);
    QFETCH(QString, message);
    m_fake->ollamaModels = models;
    auto m = loadedModel();
    QVERIFY(m);
    m->editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::ollama;
        v.model = QStringLiteral("llama3.1:latest");
        v.urlField(LLMProvider::ollama) = url == QLatin1String("fake") ? m_fake->ollamaBaseUrl() : url;
    });
    const QStringList before = m->llm1().availableModels;
    const auto notice = runTask(m->reloadModelsFromServer(false));
    QVERIFY(notice);
    QCOMPARE(notice->title, title);
    QVERIFY2(notice->message.startsWith(message), qPrintable(notice->message));
    QVERIFY(!m->llm1().isLoadingModels);
    // Only a non-empty list replaces what the tab had.
    QCOMPARE(m->llm1().availableModels, models.isEmpty() ? before : models);
}

void TestLLMConfigModel::priceSourceAge_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<qint64>("ageSeconds"); // -1: never fetched
    QTest::addColumn<QString>("source");
    QTest::addRow("static") << false << qint64(10) << "static";
    QTest::addRow("live, no date") << true << qint64(-1) << "live";
    QTest::addRow("just now") << true << qint64(59) << "live · just now";
    QTest::addRow("minutes") << true << qint64(60 * 59 + 59) << "live · 59m ago";
    QTest::addRow("hours") << true << qint64(3600 * 23 + 3599) << "live · 23h ago";
    QTest::addRow("days") << true << qint64(86400 * 2 + 5) << "live · 2d ago";
}

void TestLLMConfigModel::priceSourceAge()
{
    QFETCH(bool, live);
    QFETCH(qint64, ageSeconds);
    QFETCH(QString, source);
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
    const std::optional<QDateTime> fetched
        = ageSeconds < 0 ? std::nullopt : std::optional(now.addSecs(-ageSeconds));
    QCOMPARE(LLMPriceText::source(live, fetched, now), source);
}

void TestLLMConfigModel::priceBoxFromTableAndCatalogue()
{
    const QDateTime t0(QDate(2026, 3, 1), QTime(12, 0));
    // Without live data: the built-in table.
    auto lines = LLMPriceText::box(LLMProvider::openai, QStringLiteral("gpt-4o-mini"), {}, false, t0);
    QVERIFY(lines);
    QCOMPARE(*lines,
        (QStringList { "Price / 1M tokens  (static) · Context: 128k", "Input:   $0.15  /  €0.14",
            "Output: $0.60  /  €0.55" }));
    QCOMPARE(LLMPriceText::box(LLMProvider::ollama, QStringLiteral("llama3"), {}, false, t0), std::nullopt);
    QCOMPARE(
        LLMPriceText::box(LLMProvider::openai, QStringLiteral("no-such-model"), {}, false, t0), std::nullopt);

    // A refresh from the catalogue, dated by the injected clock.
    LivePricingService::setClock([t0] { return t0; });
    auto m = loadedModel();
    QVERIFY(m);
    QVERIFY(runTask(m->refreshPrices()));
    QVERIFY(!m->isRefreshingPrices());
    lines = LLMPriceText::box(
        LLMProvider::gemini, QStringLiteral("gemini-2.5-flash"), {}, true, t0.addSecs(5 * 60));
    QVERIFY(lines);
    QCOMPARE(*lines,
        (QStringList { "Price / 1M tokens  (live · 5m ago) · Context: 1.0M", "Input:   $0.30  /  €0.28",
            "Output: $2.50  /  €2.30" }));
    QCOMPARE(LLMPriceText::menuPrice(LLMProvider::gemini, QStringLiteral("gemini-2.5-flash"), {}, true),
        QStringLiteral("[1.0M] $0.30 / $2.50"));
    QCOMPARE(LLMPriceText::menuPrice(LLMProvider::gemini, QStringLiteral("gemini-2.5-flash"), {}, false),
        QStringLiteral("$0.30 / $2.50"));
    LivePricingService::setClock({});
}

// Every edit emits changed() once when it changes something, and not at all
// when the value is already there.
void TestLLMConfigModel::editsNotifyOnlyWhenSomethingChanges()
{
    LLMConfigModel m(*m_llm, nullptr, {});
    QSignalSpy changed(&m, &LLMConfigModel::changed);
    const std::function<void()> edits[] = {
        [&] { m.setSelectedTab(1); },
        [&] { m.setObscureKeys(false); },
        [&] { m.setEnable2ndStageFiltering(false); },
        [&] { m.setToolFilterSource(LLMSlot::llm2); },
        [&] {
            m.editTab(
                false, [](LLMTabValues &v) { v.keyField(LLMProvider::gemini) = QStringLiteral("AIza-x"); });
        },
        [&] { m.editTab(true, [](LLMTabValues &v) { v.temperature = 0.9; }); },
    };
    for (const auto &edit : edits) {
        const qsizetype before = changed.size();
        edit();
        QCOMPARE(changed.size(), before + 1);
        edit();
        QCOMPARE(changed.size(), before + 1);
    }
    QCOMPARE(m.selectedTab(), 1);
    QVERIFY(!m.obscureKeys());
    QVERIFY(!m.enable2ndStageFiltering());
    QCOMPARE(m.toolFilterSource(), LLMSlot::llm2);
    QCOMPARE(m.llm1().keyField(LLMProvider::gemini), QStringLiteral("AIza-x"));
    QCOMPARE(m.llm2().temperature, 0.9);
    // A tab edit that leaves the values as they are is no change.
    m.setTab(false, m.llm1());
    QCOMPARE(changed.size(), qsizetype(std::size(edits)));
}

// Each value of the state, changed alone, is told under its own part and
// no other: a view redraws from these parts only, so a value told under
// none would leave its screen stale.
void TestLLMConfigModel::aChangeNamesWhatItTouched_data()
{
    using M = LLMConfigModel;
    QTest::addColumn<StateEdit>("edit");
    QTest::addColumn<unsigned>("told");
    const auto row = [](const char *name, StateEdit edit, M::Changes told) {
        QTest::addRow("%s", name) << edit << unsigned(told.toInt());
    };
    row(
        "tab", [](LLMConfigState &s) { s.selectedTab = 1; }, M::SelectedTab);
    row(
        "tools ready", [](LLMConfigState &s) { s.toolsReady = true; }, M::ToolsReady);
    row(
        "testing", [](LLMConfigState &s) { s.isTesting = true; }, M::Busy);
    row(
        "saving", [](LLMConfigState &s) { s.isSaving = true; }, M::Busy);
    row(
        "managed", [](LLMConfigState &s) { s.managedByAccount = true; }, M::Account);
    row(
        "model locked", [](LLMConfigState &s) { s.modelLocked = true; }, M::Account);
    row(
        "account key", [](LLMConfigState &s) { s.accountApiKey = QStringLiteral("k"); }, M::Account);
    row(
        "account notice", [](LLMConfigState &s) { s.accountNotice = QStringLiteral("n"); }, M::Account);
    row(
        "key store notice", [](LLMConfigState &s) { s.keyStoreNotice = QStringLiteral("n"); }, M::KeyStore);
    row(
        "llm2 configured", [](LLMConfigState &s) { s.llm2Configured = true; }, M::LLM2Configured);
    row(
        "obscure keys", [](LLMConfigState &s) { s.obscureKeys = false; }, M::ObscureKeys);
    row(
        "prices", [](LLMConfigState &s) { s.isRefreshingPrices = true; }, M::Prices);
    row(
        "filtering", [](LLMConfigState &s) { s.enable2ndStageFiltering = false; }, M::Filtering);
    row(
        "filter source", [](LLMConfigState &s) { s.toolFilterSource = LLMSlot::llm2; }, M::Filtering);
    row(
        "loaded", [](LLMConfigState &s) { s.loaded = true; }, M::Loaded);
    for (const bool isLlm2 : { false, true }) {
        const auto tabRow
            = [&](const char *name, std::function<void(LLMTabValues &)> edit, M::Change llm1Bit) {
                  const QByteArray full = QByteArray(isLlm2 ? "llm2 " : "llm1 ") + name;
                  row(
                      full.constData(), [isLlm2, edit](LLMConfigState &s) { edit(isLlm2 ? s.llm2 : s.llm1); },
                      M::tabChange(isLlm2, llm1Bit));
              };
        tabRow(
            "provider", [](LLMTabValues &v) { v.provider = LLMProvider::mistral; }, M::LLM1Provider);
        tabRow(
            "model", [](LLMTabValues &v) { v.model = QStringLiteral("m"); }, M::LLM1Model);
        tabRow(
            "epoch", [](LLMTabValues &v) { ++v.providerEpoch; }, M::LLM1Models);
        tabRow(
            "model list", [](LLMTabValues &v) { v.availableModels = { QStringLiteral("a") }; },
            M::LLM1Models);
        tabRow(
            "loading models", [](LLMTabValues &v) { v.isLoadingModels = true; }, M::LLM1Models);
        tabRow(
            "gemini key", [](LLMTabValues &v) { v.keyField(LLMProvider::gemini) = QStringLiteral("k"); },
            M::LLM1Keys);
        tabRow(
            "openai key", [](LLMTabValues &v) { v.keyField(LLMProvider::openai) = QStringLiteral("k"); },
            M::LLM1Keys);
        tabRow(
            "mistral key", [](LLMTabValues &v) { v.keyField(LLMProvider::mistral) = QStringLiteral("k"); },
            M::LLM1Keys);
        tabRow(
            "compatible key",
            [](LLMTabValues &v) { v.keyField(LLMProvider::openaiCompatible) = QStringLiteral("k"); },
            M::LLM1Keys);
        tabRow(
            "ollama key", [](LLMTabValues &v) { v.keyField(LLMProvider::ollama) = QStringLiteral("k"); },
            M::LLM1Keys);
        tabRow(
            "ollama url", [](LLMTabValues &v) { v.urlField(LLMProvider::ollama) = QStringLiteral("u"); },
            M::LLM1Keys);
        tabRow(
            "compatible url",
            [](LLMTabValues &v) { v.urlField(LLMProvider::openaiCompatible) = QStringLiteral("u"); },
            M::LLM1Keys);
        tabRow(
            "advanced", [](LLMTabValues &v) { v.showAdvanced = true; }, M::LLM1Advanced);
        tabRow(
            "temperature", [](LLMTabValues &v) { v.temperature = 1.5; }, M::LLM1Params);
        tabRow(
            "max tokens", [](LLMTabValues &v) { v.maxTokens = 77; }, M::LLM1Params);
        tabRow(
            "top k", [](LLMTabValues &v) { v.topK = QStringLiteral("3"); }, M::LLM1Params);
        tabRow(
            "safe tool call", [](LLMTabValues &v) { v.useSafeToolCall = !v.useSafeToolCall; }, M::LLM1Params);
    }
    row(
        "two parts at once",
        [](LLMConfigState &s) {
            s.llm1.provider = LLMProvider::openai;
            s.keyStoreNotice = QStringLiteral("n");
        },
        M::LLM1Provider | M::KeyStore);
    row("nothing", [](LLMConfigState &) {}, {});
}

void TestLLMConfigModel::aChangeNamesWhatItTouched()
{
    QFETCH(StateEdit, edit);
    QFETCH(unsigned, told);
    const LLMConfigState before;
    LLMConfigState after = before;
    edit(after);
    QCOMPARE(unsigned(LLMConfigModel::changesBetween(before, after).toInt()), told);
}

QTEST_GUILESS_MAIN(TestLLMConfigModel)
#include "tst_llm_config_model.moc"
