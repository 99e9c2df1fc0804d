/*
 * Exercises LLMService's settings for its two configurations, LLM 1 and LLM 2: defaults, saving,
 * loading, lookup per provider, change notices and store failures. Before a test or data row runs,
 * init installs empty in-memory stores in Platform and builds a service over them, so a test can
 * seed the stores, call the service and then look at both the service and the raw stored keys.
 * Tests of persistence build a second LLMService on the same stores, whose memory is empty, so
 * what it reports after a load must have come from storage. The parameter tests are driven by the
 * row tables, and the last test swaps in real settings files and compares them with fixtures.
 */
#include "common/coro_test.h"
#include "common/provider_connect.h"
#include "common/stderr_capture.h"
#include "llm/llm_service.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <variant>

using namespace std::chrono_literals;

namespace {

using Values = QHash<QString, QString>;

// Converts to any member type: counts the members of an aggregate.
struct AnyMember {
    // Only named inside a requires expression, so the body never runs. The conversion must stay
    // implicit, because aggregate initialisation does not use explicit conversions.
    template <typename T> operator T() const { return T {}; }
};

// Counts by recursion: starting from no initialisers, it adds one AnyMember at a time for as long
// as T still accepts the list. A struct of two members accepts one and two but not three, so the
// recursion stops with two in Known and returns 2. T must be an aggregate; a user-declared
// constructor would make the result meaningless.
template <typename T, typename... Known> constexpr int memberCount()
{
    // Too many initialisers make the requires expression false instead of stopping the build,
    // which is what ends the recursion.
    if constexpr (requires { T { Known {}..., AnyMember {} }; })
        return memberCount<T, Known..., AnyMember>();
    else
        return int(sizeof...(Known));
}

// Each parameter's named setter, by its LLM 1 key.
using NamedSetter = std::function<QCoro::Task<>(LLMService &, const ModelParameters &)>;
// An entry receives a whole ModelParameters but passes on just its own member, so setters of
// different argument types fit one signature. The table is built on first use and lives until
// exit, so iterators into it stay valid. A new parameter row needs an entry here under its LLM 1
// key, or everyParameterThroughItsRow fails for it.
const QHash<QString, NamedSetter> &namedSetters()
{
    static const QHash<QString, NamedSetter> setters {
        { "llm_temperature",
            [](LLMService &s, const ModelParameters &v) { return s.setTemperature(v.temperature); } },
        { "llm_max_tokens",
            [](LLMService &s, const ModelParameters &v) { return s.setMaxTokens(v.maxTokens); } },
        { "llm_max_tool_output_chars",
            [](LLMService &s, const ModelParameters &v) {
                return s.setMaxToolOutputChars(v.maxToolOutputChars);
            } },
        { "llm_token_warning_threshold",
            [](LLMService &s, const ModelParameters &v) {
                return s.setTokenWarningThreshold(v.tokenWarningThreshold);
            } },
        { "llm_use_simplified_prompts",
            [](LLMService &s, const ModelParameters &v) {
                return s.setUseSimplifiedPrompts(v.useSimplifiedPrompts);
            } },
        { "llm_hide_think_blocks",
            [](LLMService &s, const ModelParameters &v) { return s.setHideThinkBlocks(v.hideThinkBlocks); } },
        { "llm_is_multi_modal",
            [](LLMService &s, const ModelParameters &v) { return s.setIsMultiModal(v.isMultiModal); } },
        { "llm_enable_thinking",
            [](LLMService &s, const ModelParameters &v) { return s.setEnableThinking(v.enableThinking); } },
        { "use_native_tool_call",
            [](LLMService &s, const ModelParameters &v) {
                return s.setUseNativeToolCall(v.useNativeToolCall);
            } },
        { "llm_use_safe_tool_call",
            [](LLMService &s, const ModelParameters &v) { return s.setUseSafeToolCall(v.useSafeToolCall); } },
        { "llm_enable_tool_param_recovery",
            [](LLMService &s, const ModelParameters &v) {
                return s.setEnableToolParameterAutoRecovery(v.enableToolParameterAutoRecovery);
            } },
    };
    return setters;
}

// The row's member changed from its default, and that value as stored.
std::pair<ModelParameters, QVariant> changedValue(const ModelParameterRow &row)
{
    ModelParameters p;
    QVariant stored;
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(p.*member)>;
            // The type of p.*member is a reference, so T had to be stripped of it first. Otherwise
            // neither comparison would match, and an int would get the 0.5 branch, which truncates
            // back to the old value.
            if constexpr (std::is_same_v<T, bool>)
                p.*member = !(p.*member);
            else if constexpr (std::is_same_v<T, int>)
                p.*member += 7;
            else
                p.*member += 0.5;
            // Taken after the change and with the member's own type, so that it can be compared
            // directly with the variant found in the preferences.
            stored = QVariant::fromValue(p.*member);
        },
        row.member);
    return { p, stored };
}

// A complete LLM 2 configuration, with provider, model, key, address and the sampling values all
// set. Several tests rely on its details: temperature 0.7 and 4096 tokens differ from the LLM 1
// defaults 0.2 and 32768, and the key contains the word "secret", which the scans of the plain
// preferences look for.
Llm2Config sampleLlm2()
{
    Llm2Config c;
    c.provider = LLMProvider::openaiCompatible;
    c.model = QStringLiteral("qwen2.5:14b");
    c.apiKey = QStringLiteral("llm2-secret-key");
    // A loopback address on a port where no server is expected, so a test cannot reach a real
    // model by accident.
    c.url = QStringLiteral("http://127.0.0.1:1/v1");
    c.temperature = 0.7;
    c.maxTokens = 4096;
    c.maxToolOutputChars = 1000;
    c.tokenWarningThreshold = 9000;
    c.useSimplifiedPrompts = true;
    c.hideThinkBlocks = true;
    c.isMultiModal = false;
    c.enableThinking = false;
    c.topK = 40;
    c.topP = 0.9;
    c.seed = 7;
    c.repeatPenalty = 1.1;
    c.useNativeToolCall = false;
    c.useSafeToolCall = true;
    c.enableToolParameterAutoRecovery = false;
    return c;
}

// Saves through the service, and the preferences file the program wrote
// before from the same saves (fixtures/).
struct StoredFileCase {
    // File name below LLM_FIXTURES; it also serves as the name of the data row.
    const char *fixture;
    // Returns true only if each save in the chain succeeded; a failed one stops the rest.
    std::function<bool(LLMService &)> save;
};

// The order of the saves within a case matters, since a later save overwrites or removes what an
// earlier one stored.
const QList<StoredFileCase> &storedFileCases()
{
    static const QList<StoredFileCase> cases {
        { "llm1_sampling_and_shared.ini",
            [](LLMService &s) {
                return runTask(s.saveAdvancedParams(40, 0.9, 7, 1.1))
                    && runTask(s.setEnable2ndStageToolFiltering(false))
                    && runTask(s.setToolFilteringLlmSource(LLMSlot::llm2));
            } },
        { "llm2_saved.ini", [](LLMService &s) { return runTask(s.saveLlm2Config(sampleLlm2())); } },
        { "sampling_unset_llm2_cleared.ini",
            [](LLMService &s) {
                // The first save stores four sampling values; the second keeps only top-p, now
                // 0.5, and so has to remove the other three keys again. LLM 2 is then saved and
                // cleared, which leaves in the file what clearing does not remove.
                return runTask(s.saveAdvancedParams(40, 0.9, 7, 1.1))
                    && runTask(s.saveAdvancedParams({}, 0.5, {}, {}))
                    && runTask(s.setEnable2ndStageToolFiltering(true))
                    && runTask(s.saveLlm2Config(sampleLlm2())) && runTask(s.clearLlm2Config());
            } },
    };
    return cases;
}

// Returns lines rather than one string so that a failed comparison points at the first line that
// differs. An unreadable file gives a single line with its path, so a missing fixture shows up as
// a readable mismatch, and two unreadable files still differ by their paths.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("cannot read ") + path };
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs the private slots in declaration order, calling init before each test function and
// again before each of its data rows. A slot ending in _data only supplies rows to the test of the
// same name.
class TestLLMSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void freshInstallation();
    void llm2NeedsProviderAndModel();
    void activeGettersFollowTheSwitch();
    void modelResolution_data();
    void modelResolution();
    void modelResolutionInMemory();
    void keyAndUrlResolution_data();
    void keyAndUrlResolution();
    void keyFallsBackToConnectedField();
    void smallOrLocal_data();
    void smallOrLocal();
    void saveAdvancedParamsWritesOrRemoves();
    void saveLlm2ConfigKeepsSecretsInSecureStore();
    void clearLlm2ConfigKeepsPerProviderKeys();
    void settersStoreAndNotifyOnce();
    void storeFailures();
    void formValuesShowAndGiveSettings_data();
    void formValuesShowAndGiveSettings();
    void multimodalNames();
    void storedParametersOfBothConfigurations_data();
    void storedParametersOfBothConfigurations();
    void everyMemberHasOneRow();
    void everyParameterThroughItsRow_data();
    void everyParameterThroughItsRow();
    void storedFileAsBefore_data();
    void storedFileAsBefore();

private:
    // Not owned: Platform holds the store after init. Once a test installs another preferences
    // store, as storedFileAsBefore does, this pointer no longer refers to the one in use.
    MemoryPreferencesStore *m_prefs = nullptr;
    // Not owned either. Tests read and fill its values map directly, and set its unavailable flag
    // to make the store fail.
    MemorySecureStore *m_secure = nullptr;
    // Rebuilt by init, so no connection, switch or setting carries over from one test or row to
    // the next.
    std::unique_ptr<LLMService> m_service;

    // Adds entries to what the stores already hold and does not clear them first. It bypasses the
    // service, whose fields stay as they were until a load or a lookup reads the stores.
    void seed(const Values &prefs, const Values &secure)
    {
        for (auto it = prefs.begin(); it != prefs.end(); ++it)
            m_prefs->setValue(it.key(), it.value());
        for (auto it = secure.begin(); it != secure.end(); ++it)
            m_secure->values.insert(it.key(), it.value());
    }
};

// The stores are replaced before the service is constructed, so whatever the service reads or
// writes goes to this test's empty stores and not to the user's real settings.
void TestLLMSettings::init()
{
    appLogger().setConsoleOutput(false);
    auto prefs = std::make_unique<MemoryPreferencesStore>();
    auto secure = std::make_unique<MemorySecureStore>();
    // The raw pointers must be taken before the moves below, which leave both unique pointers
    // null.
    m_prefs = prefs.get();
    m_secure = secure.get();
    Platform::setPreferences(std::move(prefs));
    Platform::setSecureStore(std::move(secure));
    m_service = std::make_unique<LLMService>();
}

// Nothing is loaded here, so these are the values a service has straight after construction,
// before it has read any preference.
void TestLLMSettings::freshInstallation()
{
    const LLMService &s = *m_service;
    QVERIFY(!s.isConfigured());
    QCOMPARE(s.currentProvider(), LLMProvider::none);
    QCOMPARE(s.currentModel(), QString());
    QCOMPARE(s.temperature(), 0.2);
    QCOMPARE(s.maxTokens(), 32768);
    QCOMPARE(s.tokenWarningThreshold(), 1500000);
    QCOMPARE(s.llm1Settings().maxToolOutputChars, 2560000);
    QVERIFY(s.useNativeToolCall());
    QVERIFY(s.enableToolParameterAutoRecovery());
    QVERIFY(s.enable2ndStageToolFiltering());
    QCOMPARE(s.toolFilteringLlmSource(), LLMSlot::llm1);
    QVERIFY(!s.llm2Config());
    // The display text carries a type prefix, unlike the plain "openaiCompatible" that goes into
    // the preferences.
    QCOMPARE(
        LLMProviders::text(LLMProvider::openaiCompatible), QStringLiteral("LLMProvider.openaiCompatible"));
    // Parsing is sensitive to case: "Gemini" is not taken for "gemini", and an unknown name gives
    // no value instead of a default provider.
    QCOMPARE(LLMProviders::parse(QStringLiteral("Gemini")), std::nullopt);
}

// LLM 2 counts as configured only with both a provider and a model.
void TestLLMSettings::llm2NeedsProviderAndModel()
{
    Llm2Config incomplete = sampleLlm2();
    incomplete.model.clear();
    // Saving the incomplete configuration still succeeds; it simply does not make LLM 2 usable.
    QVERIFY(runTask(m_service->saveLlm2Config(incomplete)));
    // The switch is turned on but has no visible effect while LLM 2 is incomplete, so callers keep
    // getting LLM 1.
    m_service->setActiveIsLlm2(true);
    QVERIFY(!m_service->activeIsLlm2());
    QVERIFY(!m_service->llm2Config());
    QVERIFY(!m_service->isConfigured());
}

// The plain getters answer for the active configuration, and the active one is LLM 2 only while
// the switch is on and LLM 2 is configured. The test goes through connect, save, switch, clear and
// save again, and the getters must follow at each step.
void TestLLMSettings::activeGettersFollowTheSwitch()
{
    // LLM 1 gets a provider and model of its own, so that a getter reading the wrong configuration
    // gives a visibly different answer.
    QVERIFY(runTask(m_service->connectProvider(LLMProvider::openai,
        { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("sk-1"), .persist = false })));
    QVERIFY(runTask(m_service->saveLlm2Config(sampleLlm2())));
    QCOMPARE(m_service->llm2Config(), std::optional<Llm2Config>(sampleLlm2()));
    m_service->setActiveIsLlm2(true);
    QVERIFY(m_service->activeIsLlm2());
    QCOMPARE(m_service->currentProvider(), LLMProvider::openaiCompatible);
    QCOMPARE(m_service->currentModel(), QStringLiteral("qwen2.5:14b"));
    QCOMPARE(m_service->temperature(), 0.7);
    QCOMPARE(m_service->maxTokens(), 4096);
    QCOMPARE(m_service->tokenWarningThreshold(), 9000);
    QVERIFY(m_service->hideThinkBlocks());
    QVERIFY(m_service->useSimplifiedPrompts());
    QVERIFY(!m_service->useNativeToolCall());
    QVERIFY(!m_service->enableToolParameterAutoRecovery());
    QCOMPARE(m_service->llm1Settings().maxToolOutputChars, 2560000); // readers take LLM 1's

    // Clearing LLM 2 while it is active makes the getters fall back to LLM 1: the temperature goes
    // from 0.7 back to 0.2 and the model from qwen2.5:14b to gpt-4o.
    QVERIFY(runTask(m_service->clearLlm2Config()));
    QVERIFY(!m_service->activeIsLlm2());
    QCOMPARE(m_service->currentProvider(), LLMProvider::openai);
    QCOMPARE(m_service->currentModel(), QStringLiteral("gpt-4o"));
    QCOMPARE(m_service->temperature(), 0.2);
    QVERIFY(m_service->useNativeToolCall());
    // The switch itself was left alone: a configured LLM 2 is active again.
    QVERIFY(runTask(m_service->saveLlm2Config(sampleLlm2())));
    QVERIFY(m_service->activeIsLlm2());
}

// Rows give the stored preferences, the provider asked for, the configuration, and the model name
// expected. They fix the order of lookup: the per-provider key first, then the older or general
// keys, and those only if the stored provider is the one asked for.
void TestLLMSettings::modelResolution_data()
{
    QTest::addColumn<Values>("prefs");
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<bool>("llm2");
    QTest::addColumn<QString>("expected"); // "<absent>" for none

    // Stands for a lookup that found nothing, which a row could not tell from a stored empty
    // string if both were written as "".
    const QString absent = QStringLiteral("<absent>");
    // The name stored for mistral fails the provider's name check, so the lookup goes on to the
    // general model, which counts because llm_provider is mistral too.
    QTest::addRow("mistral rejects a qwen name, falls back to llm_model")
        << Values { { "llm1_mistral_model", "qwen2.5" }, { "llm_provider", "mistral" },
               { "llm_model", "mistral-large-latest" } }
        << LLMProvider::mistral << false << "mistral-large-latest";
    // The same rejection with nothing to fall back to, so the answer is no model and not the
    // unsuitable name.
    QTest::addRow("claude rejects a gpt name stored for it")
        << Values { { "llm1_claude_model", "gpt-4o" } } << LLMProvider::claude << false << absent;
    QTest::addRow("stored per-provider model accepted") << Values { { "llm1_gemini_model", "gemini-2.5-pro" },
        { "llm_model", "gemini-1.5-flash" }, { "llm_provider", "gemini" } }
                                                        << LLMProvider::gemini << false << "gemini-2.5-pro";
    // The name check is for LLM 1 only: the gpt name rejected for claude in the row above is
    // returned as it stands for LLM 2.
    QTest::addRow("llm2 takes any stored name")
        << Values { { "llm2_claude_model", "gpt-4o" } } << LLMProvider::claude << true << "gpt-4o";
    QTest::addRow("llm2 falls back to llm2_model of its provider") << Values { { "llm2_provider", "ollama" },
        { "llm2_model", "phi3" } } << LLMProvider::ollama << true << "phi3";
    // Here llm2_model belongs to ollama, so a question about gemini must not receive phi3.
    QTest::addRow("llm2 model of another provider is not taken") << Values { { "llm2_provider", "ollama" },
        { "llm2_model", "phi3" } } << LLMProvider::gemini << true << absent;
    // For ollama the older provider key goes before llm_model, so llama3 wins over x; the next row
    // shows x being used once that key is missing.
    QTest::addRow("ollama older key")
        << Values { { "llm_provider", "ollama" }, { "ollama_model", "llama3" }, { "llm_model", "x" } }
        << LLMProvider::ollama << false << "llama3";
    QTest::addRow("ollama without older key") << Values { { "llm_provider", "ollama" }, { "llm_model", "x" } }
                                              << LLMProvider::ollama << false << "x";
    QTest::addRow("compatible older key")
        << Values { { "llm_provider", "openaiCompatible" }, { "openai_compatible_model", "local-7b" } }
        << LLMProvider::openaiCompatible << false << "local-7b";
    // The general model belongs to openai, the stored provider, and so says nothing about claude.
    QTest::addRow("other provider selected")
        << Values { { "llm_provider", "openai" }, { "llm_model", "gpt-4o" } } << LLMProvider::claude << false
        << absent;
}

void TestLLMSettings::modelResolution()
{
    QFETCH(Values, prefs);
    QFETCH(LLMProvider, provider);
    QFETCH(bool, llm2);
    QFETCH(QString, expected);
    seed(prefs, {});
    const auto model = runTask(m_service->getModelForProvider(provider, llm2));
    // The result has two layers: the outer one tells whether the lookup worked, the inner one
    // whether a model was found. The outer must be checked before it is dereferenced.
    QVERIFY(model);
    QCOMPARE(model->value_or(QStringLiteral("<absent>")), expected);
}

// The connected or saved configuration in memory is asked before the stores. Lookups are made
// twice because a first answer that moved the value out of the service would leave the second one
// empty.
void TestLLMSettings::modelResolutionInMemory()
{
    // The in-memory check of claude accepts any name.
    QVERIFY(runTask(m_service->connectProvider(LLMProvider::claude,
        { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("k"), .persist = false })));
    // The stored path would reject this name for claude, as modelResolution shows, so getting
    // gpt-4o back proves that the answer came from memory.
    seed({ { "llm1_claude_model", "gpt-4o" } }, {});
    for (int answer = 0; answer < 2; ++answer)
        QCOMPARE(runTask(m_service->getModelForProvider(LLMProvider::claude, false))->value_or(QString()),
            QStringLiteral("gpt-4o"));
    // An answer from memory is a copy: the connection keeps its own.
    QCOMPARE(m_service->currentModel(), QStringLiteral("gpt-4o"));
    const Llm2Config llm2 = sampleLlm2();
    QVERIFY(runTask(m_service->saveLlm2Config(llm2)));
    // With both stores emptied behind the service's back, the model, key and address below can
    // only come from its memory.
    m_prefs->values.clear();
    m_secure->values.clear();
    for (int answer = 0; answer < 2; ++answer) {
        QCOMPARE(
            runTask(m_service->getModelForProvider(llm2.provider, true))->value_or(QString()), llm2.model);
        QCOMPARE(
            runTask(m_service->getApiKeyForProvider(llm2.provider, true))->value_or(QString()), *llm2.apiKey);
        QCOMPARE(runTask(m_service->getUrlForProvider(llm2.provider, true))->value_or(QString()), *llm2.url);
    }
    QCOMPARE(m_service->llm2Config(), std::optional<Llm2Config>(llm2));
    // The openai check applies in memory too.
    QVERIFY(runTask(m_service->connectProvider(LLMProvider::openai,
        { .model = QStringLiteral("llama-3"), .apiKey = QStringLiteral("k"), .persist = false })));
    // The connect itself accepted llama-3, but the lookup finds the name unsuitable for openai,
    // and the empty stores offer nothing else.
    QVERIFY(!runTask(m_service->getModelForProvider(LLMProvider::openai, false))->has_value());
}

// Keys are seeded in the secure store and addresses in the preferences. The column "what" selects
// the lookup, so one test body serves both.
void TestLLMSettings::keyAndUrlResolution_data()
{
    QTest::addColumn<Values>("prefs");
    QTest::addColumn<Values>("secure");
    QTest::addColumn<QString>("what"); // "key" or "url"
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<bool>("llm2");
    QTest::addColumn<QString>("expected");

    const QString absent = QStringLiteral("<absent>");
    QTest::addRow("older openai key") << Values {} << Values { { "openai_api_key", "old" } } << "key"
                                      << LLMProvider::openai << false << "old";
    QTest::addRow("per-provider key wins")
        << Values {} << Values { { "openai_api_key", "old" }, { "llm1_openai_api_key", "new" } } << "key"
        << LLMProvider::openai << false << "new";
    // An empty per-provider key counts as not stored, so the older key m is used.
    QTest::addRow("empty per-provider key falls through")
        << Values {} << Values { { "llm1_mistral_api_key", "" }, { "mistral_api_key", "m" } } << "key"
        << LLMProvider::mistral << false << "m";
    // The older key is the last stored place to look, and its empty value is passed on as it is:
    // the expected answer is an empty string, not "<absent>".
    QTest::addRow("empty older key is returned")
        << Values {} << Values { { "claude_api_key", "" } } << "key" << LLMProvider::claude << false << "";
    QTest::addRow("llm2 key of its provider")
        << Values { { "llm2_provider", "claude" } } << Values { { "llm2_api_key", "k2" } } << "key"
        << LLMProvider::claude << true << "k2";
    // The general LLM 2 key goes with the provider stored in llm2_provider. Giving claude's key to
    // openai would send a credential to the wrong service.
    QTest::addRow("llm2 key of another provider")
        << Values { { "llm2_provider", "claude" } } << Values { { "llm2_api_key", "k2" } } << "key"
        << LLMProvider::openai << true << absent;
    QTest::addRow("none has no key") << Values {} << Values {} << "key" << LLMProvider::none << false
                                     << absent;
    QTest::addRow("ollama older url") << Values { { "ollama_url", "http://box:11434" } } << Values {} << "url"
                                      << LLMProvider::ollama << false << "http://box:11434";
    QTest::addRow("per-provider url")
        << Values { { "llm1_openaiCompatible_url", "http://a" }, { "openai_compatible_url", "http://b" } }
        << Values {} << "url" << LLMProvider::openaiCompatible << false << "http://a";
    // An address key that exists but is empty still gives no address for gemini.
    QTest::addRow("gemini has no url") << Values { { "llm1_gemini_url", "" } } << Values {} << "url"
                                       << LLMProvider::gemini << false << absent;
    QTest::addRow("llm2 url") << Values { { "llm2_provider", "ollama" }, { "llm2_url", "http://x/api" } }
                              << Values {} << "url" << LLMProvider::ollama << true << "http://x/api";
}

void TestLLMSettings::keyAndUrlResolution()
{
    QFETCH(Values, prefs);
    QFETCH(Values, secure);
    QFETCH(QString, what);
    QFETCH(LLMProvider, provider);
    QFETCH(bool, llm2);
    QFETCH(QString, expected);
    seed(prefs, secure);
    const auto value = what == QLatin1String("key") ? runTask(m_service->getApiKeyForProvider(provider, llm2))
                                                    : runTask(m_service->getUrlForProvider(provider, llm2));
    QVERIFY(value);
    QCOMPARE(value->value_or(QStringLiteral("<absent>")), expected);
}

// A key known only to the live connection is found by the lookup once nothing is stored for the
// provider.
void TestLLMSettings::keyFallsBackToConnectedField()
{
    QVERIFY(!runTask(m_service->getApiKeyForProvider(LLMProvider::openai, false))->has_value());
    QVERIFY(runTask(m_service->connectProvider(LLMProvider::openai,
        { .model = QStringLiteral("gpt-4o"), .apiKey = QStringLiteral("sk-live"), .persist = false })));
    QCOMPARE(runTask(m_service->getApiKeyForProvider(LLMProvider::openai, false))->value_or(QString()),
        QStringLiteral("sk-live"));
    QVERIFY(m_secure->values.isEmpty()); // persist off stores nothing
    QVERIFY(m_prefs->values.isEmpty());
}

// Three things make LLM 1 small or local: the ollama provider whatever the model, a known small
// family name on a compatible server, or simplified prompts. On openai the family name alone does
// not count, as the llama-gpt row shows.
void TestLLMSettings::smallOrLocal_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("simplified");
    QTest::addColumn<bool>("expected");
    QTest::addRow("compatible qwen any case")
        << LLMProvider::openaiCompatible << "My-QWEN-Coder" << false << true;
    QTest::addRow("compatible large model") << LLMProvider::openaiCompatible << "gpt-4o" << false << false;
    QTest::addRow("compatible mistral-small")
        << LLMProvider::openaiCompatible << "Mistral-Small-24B" << false << true;
    QTest::addRow("openai with llama in the name") << LLMProvider::openai << "llama-gpt" << false << false;
    QTest::addRow("simplified prompts") << LLMProvider::openai << "gpt-4o" << true << true;
    QTest::addRow("ollama") << LLMProvider::ollama << "big-model" << false << true;
}

// Also ties the result to second-stage tool filtering, whose default is the opposite of
// small-or-local until the user sets it.
void TestLLMSettings::smallOrLocal()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, model);
    QFETCH(bool, simplified);
    QFETCH(bool, expected);
    RetryPolicy none;
    // The connection attempts are bound to fail here, and retrying them would only slow the test
    // down.
    none.maxRetries = 0;
    m_service->setRetryPolicy(none);
    QVERIFY(runTask(m_service->setUseSimplifiedPrompts(simplified)));
    LLM1Login login;
    // Only the openai rows are given a key; the other providers connect without one.
    if (provider == LLMProvider::openai)
        login.key = QStringLiteral("k");
    // Nothing listens there; the connect goes on regardless.
    login.url = provider == LLMProvider::ollama ? QStringLiteral("http://127.0.0.1:1/api")
                                                : QStringLiteral("http://127.0.0.1:1/v1");
    QVERIFY(runTask(connectLlm1(*m_service, provider, model, login)));
    QCOMPARE(m_service->isLlm1SmallOrLocal(), expected);
    QCOMPARE(m_service->enable2ndStageToolFiltering(), !expected);
    // Sets the opposite of the default just checked, so the last comparison can pass only if a
    // stored choice overrides it. For ollama the default is off, and the explicit true turns it
    // on.
    QVERIFY(runTask(m_service->setEnable2ndStageToolFiltering(expected)));
    QCOMPARE(m_service->enable2ndStageToolFiltering(), expected);
}

// An unset sampling value is stored as a missing key, not as zero or an empty text, so that a
// later load can tell "not set" from a real value.
void TestLLMSettings::saveAdvancedParamsWritesOrRemoves()
{
    QVERIFY(runTask(m_service->saveAdvancedParams(40, 0.9, 7, 1.1)));
    QCOMPARE(m_prefs->value(QStringLiteral("llm_top_k"), {}).toInt(), 40);
    QCOMPARE(m_prefs->value(QStringLiteral("llm_top_p"), {}).toDouble(), 0.9);
    QCOMPARE(m_service->llm1Settings().seed, std::optional<int>(7));
    // The second save must remove the keys of the first; leaving them alone would bring 40, 0.9, 7
    // and 1.1 back at the next start.
    QVERIFY(runTask(m_service->saveAdvancedParams({}, {}, {}, {})));
    for (const char *key : { "llm_top_k", "llm_top_p", "llm_seed", "llm_repeat_penalty" })
        QVERIFY(!m_prefs->contains(QLatin1String(key)));
    QVERIFY(!m_service->llm1Settings().topK && !m_service->llm1Settings().topP
        && !m_service->llm1Settings().seed && !m_service->llm1Settings().repeatPenalty);
}

// Saving writes key, model and address twice: under general llm2_ names and under names that
// contain the provider. The key goes to the secure store in both forms, the rest to the plain
// preferences.
void TestLLMSettings::saveLlm2ConfigKeepsSecretsInSecureStore()
{
    QVERIFY(runTask(m_service->saveLlm2Config(sampleLlm2())));
    QCOMPARE(m_secure->values.value(QStringLiteral("llm2_api_key")), QStringLiteral("llm2-secret-key"));
    QCOMPARE(m_secure->values.value(QStringLiteral("llm2_openaiCompatible_api_key")),
        QStringLiteral("llm2-secret-key"));
    QCOMPARE(m_prefs->string(QStringLiteral("llm2_provider")), QStringLiteral("openaiCompatible"));
    QCOMPARE(m_prefs->string(QStringLiteral("llm2_openaiCompatible_model")), QStringLiteral("qwen2.5:14b"));
    QCOMPARE(m_prefs->string(QStringLiteral("llm2_openaiCompatible_url")),
        QStringLiteral("http://127.0.0.1:1/v1"));
    QCOMPARE(m_prefs->value(QStringLiteral("llm2_seed"), {}).toInt(), 7);
    // Scans the whole preferences map, so the key would be noticed even under an unexpected name.
    // This works because the sample key contains "secret".
    for (const QVariant &value : std::as_const(m_prefs->values))
        QVERIFY(!value.toString().contains(QLatin1String("secret")));

    // Without key and URL, both are removed, per provider and generally.
    Llm2Config bare = sampleLlm2();
    // The key is set but empty while the address is unset; both forms must lead to removal.
    bare.apiKey = QString();
    bare.url.reset();
    bare.topK.reset();
    QVERIFY(runTask(m_service->saveLlm2Config(bare)));
    QVERIFY(m_secure->values.isEmpty());
    QVERIFY(!m_prefs->contains(QStringLiteral("llm2_url")));
    QVERIFY(!m_prefs->contains(QStringLiteral("llm2_openaiCompatible_url")));
    QVERIFY(!m_prefs->contains(QStringLiteral("llm2_top_k")));

    // A new service reads the same configuration back.
    QVERIFY(runTask(m_service->saveLlm2Config(sampleLlm2())));
    // It shares the stores with m_service but not its memory, so equality shows that each field of
    // the configuration survives storing and loading, the key included.
    LLMService restarted;
    QVERIFY(runTask(restarted.loadLlm2Config()));
    QCOMPARE(restarted.llm2Config(), std::optional<Llm2Config>(sampleLlm2()));
}

// Clearing removes the general LLM 2 entries but keeps those named after a provider, so the model
// and key are still there when the user returns to that provider.
void TestLLMSettings::clearLlm2ConfigKeepsPerProviderKeys()
{
    QVERIFY(runTask(m_service->saveLlm2Config(sampleLlm2())));
    // Created after the save, so that only the notice of the clear is counted.
    QSignalSpy changed(m_service.get(), &LLMService::changed);
    QVERIFY(runTask(m_service->clearLlm2Config()));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!m_service->isLlm2Configured());
    QVERIFY(!m_prefs->contains(QStringLiteral("llm2_provider")));
    QVERIFY(!m_secure->values.contains(QStringLiteral("llm2_api_key")));
    QVERIFY(m_prefs->contains(QStringLiteral("llm2_openaiCompatible_model")));
    QVERIFY(m_secure->values.contains(QStringLiteral("llm2_openaiCompatible_api_key")));
    // Clearing does not treat the parameters alike: the sample's temperature 0.7 stays, while
    // native tool calls, which the sample switched off, are on again.
    QCOMPARE(m_service->llm2Settings().temperature, 0.7); // kept
    QVERIFY(m_service->llm2Settings().useNativeToolCall); // reset

    // Loading after the clear must not revive LLM 2 from the per-provider entries that are still
    // stored.
    QVERIFY(runTask(m_service->loadLlm2Config()));
    QCOMPARE(m_service->llm2Settings().provider, LLMProvider::none);
    QVERIFY(!m_service->isLlm2Configured());
}

// A setter that changes a value stores it and emits changed once; one that is given the current
// value emits nothing.
void TestLLMSettings::settersStoreAndNotifyOnce()
{
    QSignalSpy changed(m_service.get(), &LLMService::changed);
    QVERIFY(runTask(m_service->setTemperature(0.9)));
    QVERIFY(runTask(m_service->setMaxTokens(1000)));
    QVERIFY(runTask(m_service->setUseNativeToolCall(false)));
    QVERIFY(runTask(m_service->setToolFilteringLlmSource(LLMSlot::llm2)));
    QCOMPARE(changed.size(), 4);
    QCOMPARE(m_prefs->real(QStringLiteral("llm_temperature"), 0), 0.9);
    QCOMPARE(m_prefs->integer(QStringLiteral("llm_max_tokens"), 0), 1000);
    // The fallback passed here is true, so reading false proves that the key was really written.
    // The zero fallbacks above serve the same purpose.
    QCOMPARE(m_prefs->boolean(QStringLiteral("use_native_tool_call"), true), false);
    QCOMPARE(m_prefs->string(QStringLiteral("llm_tool_filtering_source")), QStringLiteral("llm2"));
    QCOMPARE(m_service->temperature(), 0.9);
    // The same values again change nothing, so nobody is told.
    QVERIFY(runTask(m_service->setTemperature(0.9)));
    QVERIFY(runTask(m_service->setToolFilteringLlmSource(LLMSlot::llm2)));
    QCOMPARE(changed.size(), 4);
    // The workflow lock is announced through the same signal, which brings the count from 4 to 5.
    m_service->setLockedForWorkflowTest(true);
    QVERIFY(m_service->lockedForWorkflowTest());
    QCOMPARE(changed.size(), 5);
}

// With the secure store unavailable, a connect still succeeds and only logs the lost key, while
// the explicit saves and lookups report failure to their caller.
void TestLLMSettings::storeFailures()
{
    m_secure->unavailable = true;
    // The older key that a connect stores unawaited catches its failure in
    // its own words, still sets its field and still tells observers: one
    // notice each from the key, the provider-and-model save and the connect.
    QSignalSpy changed(m_service.get(), &LLMService::changed);
    // Must be started before the connect, as the message is written to stderr during it; stop ends
    // the capture and returns the text.
    StderrCapture console;
    QVERIFY(runTask(m_service->connectProvider(LLMProvider::gemini,
        { .model = QStringLiteral("gemini-2.5-flash"),
            .apiKey = QStringLiteral("AIzaKey"),
            .checkModel = false })));
    QCOMPARE(m_service->llm1ApiKey(LLMProvider::gemini), std::optional<QString>(QStringLiteral("AIzaKey")));
    QCOMPARE(changed.size(), 3);
    QVERIFY(console.stop().contains(QLatin1String("Failed to save API key: Secure credential store")));
    // The others hand it to their caller, and nothing lands in the preferences.
    QVERIFY(!runTask(m_service->saveApiKeyForProvider(LLMProvider::openai, QStringLiteral("sk"), false)));
    QVERIFY(!runTask(m_service->saveLlm2Config(sampleLlm2())));
    QCOMPARE(m_service->llm2Settings().model, QStringLiteral("qwen2.5:14b")); // fields were set first
    for (const QVariant &value : std::as_const(m_prefs->values))
        QVERIFY(!value.toString().contains(QLatin1String("secret")));
    // A store that cannot be read is an error and not "no key", so a caller can tell the two
    // apart. For openai no connected key exists that could answer instead.
    QVERIFY(!runTask(m_service->getApiKeyForProvider(LLMProvider::openai, false)));
}

void TestLLMSettings::storedParametersOfBothConfigurations_data()
{
    QTest::addColumn<bool>("llm2");
    QTest::addColumn<bool>("stored");
    QTest::addRow("LLM 1, nothing stored") << false << false;
    QTest::addRow("LLM 1, every parameter stored") << false << true;
    QTest::addRow("LLM 2, nothing stored") << true << false;
    QTest::addRow("LLM 2, every parameter stored") << true << true;
}

// Both configurations read their parameters under their own keys; one not
// stored is a model configuration's default.
void TestLLMSettings::storedParametersOfBothConfigurations()
{
    QFETCH(bool, llm2);
    QFETCH(bool, stored);
    // Starts with the defaults, which are the whole expectation when nothing is stored.
    ModelParameters expected;
    if (stored) {
        const QString prefix = llm2 ? QStringLiteral("llm2_") : QStringLiteral("llm_");
        const QList<std::pair<const char *, QVariant>> values { { "temperature", 0.9 }, { "max_tokens", 900 },
            { "max_tool_output_chars", 9000 }, { "token_warning_threshold", 90000 },
            { "use_simplified_prompts", true }, { "hide_think_blocks", true }, { "is_multi_modal", false },
            { "enable_thinking", false }, { "use_safe_tool_call", true },
            { "enable_tool_param_recovery", false } };
        for (const auto &[name, value] : values)
            m_prefs->setValue(prefix + QLatin1String(name), value);
        // This parameter breaks the naming pattern: LLM 1's key has no llm_ prefix, while LLM 2's
        // has its llm2_ prefix. That is why it is not in the list above.
        m_prefs->setValue(
            llm2 ? QStringLiteral("llm2_use_native_tool_call") : QStringLiteral("use_native_tool_call"),
            false);
        expected = ModelParameters { .temperature = 0.9,
            .maxTokens = 900,
            .maxToolOutputChars = 9000,
            .tokenWarningThreshold = 90000,
            .useSimplifiedPrompts = true,
            .hideThinkBlocks = true,
            .isMultiModal = false,
            .enableThinking = false,
            .useNativeToolCall = false,
            .useSafeToolCall = true,
            .enableToolParameterAutoRecovery = false };
    }
    // Assigning a configuration to this type keeps only its parameter part, so one set of
    // comparisons serves both configurations.
    ModelParameters read;
    if (llm2) {
        // Without a stored provider and model LLM 2 would not count as configured, and llm2Config
        // would have no value to read below.
        seed({ { "llm2_provider", "ollama" }, { "llm2_model", "phi3" } }, {});
        QVERIFY(runTask(m_service->loadLlm2Config()));
        QVERIFY(m_service->llm2Config());
        read = *m_service->llm2Config();
    } else {
        QVERIFY(runTask(m_service->loadSavedProviderAndModel()));
        read = m_service->llm1Settings();
    }
    // The first four are compared one by one for a readable failure message; the comparison of the
    // whole then covers the rest.
    QCOMPARE(read.temperature, expected.temperature);
    QCOMPARE(read.maxTokens, expected.maxTokens);
    QCOMPARE(read.maxToolOutputChars, expected.maxToolOutputChars);
    QCOMPARE(read.tokenWarningThreshold, expected.tokenWarningThreshold);
    QVERIFY(read == expected);
}

// A parameter or shared setting added without a row is never stored.
void TestLLMSettings::everyMemberHasOneRow()
{
    // The member count comes from the struct itself, so adding a member without a row makes the
    // two numbers differ.
    QCOMPARE(memberCount<ModelParameters>(), int(kModelParameterRows.size()));
    QCOMPARE(memberCount<SharedModelSettings>(), int(kSharedSettingRows.size()));
    // Each row of every table has a member and keys of its own, none of them
    // a secret's (the rows write the plain preferences), and each parameter
    // an agent name of its own.
    QSet<QString> keys;
    int keyCount = 0;
    // Returns an empty string if the table is in order, otherwise the name or key of the first bad
    // row, which then appears in the failure message. It also collects keys across calls, so the
    // three tables are checked against each other too.
    const auto take = [&](const auto &rows, bool bothConfigurations) {
        for (const auto &row : rows) {
            // Looking up the row's member must lead back to this very row. If two rows shared a
            // member, the lookup could give only one of them, and the other would fail here.
            if (!std::visit([&](auto member) { return settingRow(rows, member) == &row; }, row.member))
                return QString::fromLatin1(row.name);
            for (const bool llm2 : { false, true }) {
                // Shared settings belong to both configurations together and have a single key, so
                // asking for an LLM 2 key would count it twice.
                if (llm2 && !bothConfigurations)
                    continue;
                if (row.key(llm2).endsWith(QLatin1String("_api_key")))
                    return row.key(llm2);
                keys << row.key(llm2);
                ++keyCount;
            }
        }
        return QString();
    };
    QCOMPARE(take(kModelParameterRows, true), QString());
    QCOMPARE(take(kSamplingRows, true), QString());
    QCOMPARE(take(kSharedSettingRows, false), QString());
    // A set drops duplicates while the counter does not: two rows with the same key would give a
    // size of 1 against a count of 2.
    QCOMPARE(keys.size(), keyCount);
    QSet<QString> agentNames;
    int agentRows = 0;
    for (const ModelParameterRow &row : kModelParameterRows) {
        // Rows without an agent name have a null pointer here and are left out of both the set and
        // the count.
        if (row.agentName) {
            agentNames << QLatin1String(row.agentName);
            ++agentRows;
        }
    }
    QCOMPARE(agentNames.size(), agentRows);
}

void TestLLMSettings::everyParameterThroughItsRow_data()
{
    QTest::addColumn<int>("index");
    // The index is passed as data and the LLM 1 key names the row, so a failure says which
    // parameter it concerns.
    for (int i = 0; i < int(kModelParameterRows.size()); ++i)
        QTest::newRow(qPrintable(kModelParameterRows[i].key(false))) << i;
}

// Each parameter, through its named setter and through its row: kept,
// stored under its key, told once, and read back by a new service; LLM 2
// stores and reads it under its own key.
void TestLLMSettings::everyParameterThroughItsRow()
{
    QFETCH(int, index);
    const ModelParameterRow &row = kModelParameterRows[index];
    const auto [changedParameters, stored] = changedValue(row);
    const QString key = row.key(false);
    const auto setter = namedSetters().find(key);
    QVERIFY2(setter != namedSetters().end(), qPrintable(key + QStringLiteral(" has no named setter")));
    QVERIFY(runTask(m_service->loadSavedProviderAndModel()));
    const ModelParameters defaults = m_service->llm1Settings();
    // Guards the test itself: if the changed value equalled the default, the checks below would
    // pass without anything having been stored.
    QVERIFY(!(defaults == changedParameters));

    QSignalSpy changed(m_service.get(), &LLMService::changed);
    QVERIFY(runTask((*setter)(*m_service, changedParameters)));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_prefs->value(key, {}), stored);
    // Compares all parameters and not just the changed one, so a setter that also altered another
    // would be caught.
    QVERIFY(static_cast<ModelParameters>(m_service->llm1Settings()) == changedParameters);
    {
        LLMService restarted;
        QVERIFY(runTask(restarted.loadSavedProviderAndModel()));
        QVERIFY(static_cast<ModelParameters>(restarted.llm1Settings()) == changedParameters);
    }
    // The row's own path takes the value back, once.
    QVERIFY(runTask(m_service->setParameter(row, defaults)));
    QVERIFY(runTask(m_service->setParameter(row, defaults)));
    QCOMPARE(changed.size(), 2);
    QVERIFY(static_cast<ModelParameters>(m_service->llm1Settings()) == defaults);

    Llm2Config llm2 = sampleLlm2();
    // Replaces only the parameter part of the sample; provider and model stay, and LLM 2 needs
    // them to count as configured.
    static_cast<ModelParameters &>(llm2) = changedParameters;
    QVERIFY(runTask(m_service->saveLlm2Config(llm2)));
    // The value is expected under the row's LLM 2 key, in the same form as it had under the LLM 1
    // key.
    QCOMPARE(m_prefs->value(row.key(true), {}), stored);
    LLMService restarted;
    QVERIFY(runTask(restarted.loadLlm2Config()));
    QVERIFY(static_cast<const ModelParameters &>(restarted.llm2Settings()) == changedParameters);
}

// A form shows a configuration's parameters and gives them back; sampling
// texts are parsed on the way back, and only numbers count.
void TestLLMSettings::formValuesShowAndGiveSettings_data()
{
    QTest::addColumn<QString>("topK");
    QTest::addColumn<QString>("topP");
    QTest::addColumn<std::optional<int>>("wantTopK");
    QTest::addColumn<std::optional<double>>("wantTopP");
    QTest::newRow("numbers, spaced") << QStringLiteral(" 40 ") << QStringLiteral("0.9 ") << std::optional(40)
                                     << std::optional(0.9);
    QTest::newRow("empty") << QString() << QString() << std::optional<int>() << std::optional<double>();
    QTest::newRow("words") << QStringLiteral("forty") << QStringLiteral("high") << std::optional<int>()
                           << std::optional<double>();
    // 4.5 is a number but not an integer, so top-k stays unset; inf can be read as a double but is
    // not finite, so top-p stays unset too.
    QTest::newRow("not finite") << QStringLiteral("4.5") << QStringLiteral("inf") << std::optional<int>()
                                << std::optional<double>();
}

void TestLLMSettings::formValuesShowAndGiveSettings()
{
    QFETCH(QString, topK);
    QFETCH(QString, topP);
    QFETCH(std::optional<int>, wantTopK);
    QFETCH(std::optional<double>, wantTopP);

    ModelSettings stored;
    stored.provider = LLMProvider::ollama;
    stored.model = QStringLiteral("qwen");
    stored.apiKey = QStringLiteral("k");
    stored.temperature = 0.7;
    // Zero is a real value here and must come back from the form as zero, not be replaced by the
    // default.
    stored.maxToolOutputChars = 0;
    stored.isMultiModal = false;
    stored.useSafeToolCall = true;
    stored.seed = 7;
    stored.repeatPenalty = 1.15;
    ModelFormValues form;
    form.provider = stored.provider;
    // The spaces are deliberate: the settings given back must hold the trimmed name, or the
    // comparison with the stored ones would fail.
    form.model = QStringLiteral(" qwen ");
    form.showParameters(stored);
    QCOMPARE(form.seed, QStringLiteral("7"));
    QCOMPARE(form.repeatPenalty, QStringLiteral("1.15"));
    // A value that is not set is shown as empty text, which parses back to unset, so showing and
    // saving a form does not invent a value.
    QCOMPARE(form.topK, QString());

    // Unchanged, the form gives the settings back (key and address are the owner's).
    ModelSettings back = form.settings();
    back.apiKey = stored.apiKey;
    QCOMPARE(back, stored);

    // Seed and repeat penalty keep their texts from before, and only the two sampling texts under
    // test are replaced by the row's.
    form.topK = topK;
    form.topP = topP;
    back = form.settings();
    QCOMPARE(back.topK, wantTopK);
    QCOMPARE(back.topP, wantTopP);
}

// The decision rests on the model name alone. Close pairs mark its limits: claude-3-5-sonnet
// counts but claude-sonnet-4 does not, and gpt-4o-mini counts but o3-mini does not.
void TestLLMSettings::multimodalNames()
{
    const QList<std::pair<const char *, bool>> table { { "Qwen2.5-VL-7B", true }, { "gpt-4o-mini", true },
        { "llava-vision", true }, { "gemini-2.5-flash", true }, { "claude-3-5-sonnet", true },
        { "gpt-image-1", true }, { "claude-sonnet-4", false }, { "llama3.1:latest", false },
        { "o3-mini", false } };
    for (const auto &[name, multimodal] : table)
        QVERIFY2(looksMultimodal(QString::fromLatin1(name)) == multimodal, name);
}

void TestLLMSettings::storedFileAsBefore_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < storedFileCases().size(); ++i)
        QTest::newRow(storedFileCases()[i].fixture) << i;
}

// Settings files already on disk stay readable and are written alike: the
// same saves write the file the program wrote before, key for key and value
// for value, and a new service reads that file back as what was saved.
void TestLLMSettings::storedFileAsBefore()
{
    QFETCH(int, index);
    const StoredFileCase &c = storedFileCases()[index];
    const QString fixture = QStringLiteral(LLM_FIXTURES "/") + QLatin1String(c.fixture);
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("written.ini"));
    // Only the preferences move to a file; the secure store is still the in-memory one from init.
    // The LLM 2 key therefore never reaches the file, and the reader below finds it where the
    // writer left it.
    Platform::setPreferences(std::make_unique<SettingsPreferencesStore>(written));
    LLMService writer;
    QVERIFY(c.save(writer));
    // Makes sure that pending values are on disk before the file is read back as text.
    QVERIFY(Platform::preferences().commit());
    QCOMPARE(fileLines(written), fileLines(fixture));

    const QString before = dir.filePath(QStringLiteral("before.ini"));
    // The reader works on a copy, so nothing it might write can alter the fixture that other runs
    // compare with.
    QVERIFY(QFile::copy(fixture, before));
    Platform::setPreferences(std::make_unique<SettingsPreferencesStore>(before));
    LLMService reader;
    QVERIFY(runTask(reader.loadSavedProviderAndModel()));
    QVERIFY(runTask(reader.loadLlm2Config()));
    // The writer is still alive and holds what was saved in memory, which makes it the reference
    // for what the reader got out of the fixture's copy.
    QVERIFY(reader.llm1Settings() == writer.llm1Settings());
    QCOMPARE(reader.storedEnable2ndStageToolFiltering(), writer.storedEnable2ndStageToolFiltering());
    QCOMPARE(reader.toolFilteringLlmSource(), writer.toolFilteringLlmSource());
    QVERIFY(reader.llm2Config() == writer.llm2Config());
}

// Runs the tests with a core application only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestLLMSettings)
#include "tst_llm_settings.moc"
