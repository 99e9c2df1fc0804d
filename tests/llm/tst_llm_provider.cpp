/*
 * Pins the provider table and the lookups around it to literal expected values, so a changed name,
 * key stem, order or model rule fails here. Three of the tests are data-driven: a function ending
 * in _data fills a table, and Qt Test runs the function of the same name without the suffix once
 * per row. The other two compare fixed lists and single lookups directly. The tests share no
 * state, so each can run alone.
 */
#include "llm/llm_provider.h"
#include "llm/provider_backend.h"

#include <QTest>

// The provider table against the strings already stored on users' machines:
// a row with a misspelt name or key stem would lose a saved configuration.
class TestLLMProvider : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyProviderHasItsRow_data();
    void everyProviderHasItsRow();
    void eachListOffersInItsOwnOrder();
    void aNameIsReadOrRefused_data();
    void aNameIsReadOrRefused();
    void modelNamesFitTheirProvider_data();
    void modelNamesFitTheirProvider();
    void publicProvidersAreToldApartOnACompatibleServer();
};

void TestLLMProvider::everyProviderHasItsRow_data()
{
    // QFETCH finds a column by this exact string and type, and the values streamed into a row must
    // follow the order of the addColumn calls.
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("olderApiKey");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<bool>("hasDefaultModel");

    QTest::addRow("gemini") << LLMProvider::gemini << "gemini"
                            << "gemini_api_key"
                            << "gemini" << true;
    QTest::addRow("openai") << LLMProvider::openai << "openai"
                            << "openai_api_key"
                            << "openai" << true;
    QTest::addRow("claude") << LLMProvider::claude << "claude"
                            << "claude_api_key"
                            << "claude" << false;
    QTest::addRow("ollama") << LLMProvider::ollama << "ollama"
                            << "ollama_api_key"
                            << "ollama" << true;
    // The three spellings differ here: openaiCompatible as the name, openai_compatible as the key
    // stem, openai_comp as the server name. None can be derived from another by rule.
    QTest::addRow("compatible") << LLMProvider::openaiCompatible << "openaiCompatible"
                                << "openai_compatible_api_key"
                                << "openai_comp" << false;
    // Mistral shares the server name openai_comp with the compatible provider, so that name does
    // not lead back to Mistral: parse gives openaiCompatible for it.
    QTest::addRow("mistral") << LLMProvider::mistral << "mistral"
                             << "mistral_api_key"
                             << "openai_comp" << true;
}

void TestLLMProvider::everyProviderHasItsRow()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, storedName);
    QFETCH(QString, olderApiKey);
    QFETCH(QString, serverName);
    QFETCH(bool, hasDefaultModel);

    const LLMProviderInfo &row = LLMProviders::info(provider);
    // Catches a lookup that returns another provider's row, which would make the checks below test
    // the wrong data.
    QCOMPARE(row.provider, provider);
    QCOMPARE(LLMProviders::name(provider), storedName);
    // Together with the line above this proves the round trip: what name() writes, parse() reads
    // back as the same provider.
    QCOMPARE(LLMProviders::parse(storedName), std::optional(provider));
    QCOMPARE(LLMProviders::olderKey(provider, "_api_key"), olderApiKey);
    QCOMPARE(row.serverName, serverName);
    QVERIFY(!row.apiName.isEmpty());
    QVERIFY(!row.label.isEmpty());
    QVERIFY(!row.shownName.isEmpty());
    QVERIFY(row.defaultUrl.startsWith(QLatin1String("http")));
    // Comparing with the flag fails in both directions: Claude and the compatible provider must
    // have an empty default, the other four a filled one.
    QCOMPARE(!row.defaultModel.isEmpty(), hasDefaultModel);
    // A provider whose models the server lists has no fixed list, and the
    // other way round.
    QCOMPARE(row.fixedModels.isEmpty(), row.serverListed);
    // Without the second condition, a provider with a fixed list but no default would be searched
    // for an empty model name and fail.
    if (!row.fixedModels.isEmpty() && hasDefaultModel)
        QVERIFY(row.fixedModels.contains(row.defaultModel));
    QVERIFY(row.toolCalls != ProviderToolCalls::none);
    QVERIFY(LLMProviders::all().contains(provider));
    QCOMPARE(LLMProviders::backend(provider).provider(), provider);
}

void TestLLMProvider::eachListOffersInItsOwnOrder()
{
    using P = LLMProvider;
    // QList equality depends on order, so moving an entry fails: Mistral comes last here but third
    // in the task editor. Claude is in neither list, though all() must contain it. The outer
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(LLMProviders::offered(ProviderOffer::modelDialog),
        (QList<P> { P::gemini, P::openai, P::ollama, P::openaiCompatible, P::mistral }));
    QCOMPARE(LLMProviders::offered(ProviderOffer::taskEditor),
        (QList<P> { P::gemini, P::openai, P::mistral, P::ollama, P::openaiCompatible }));
    // The value none also gets a backend, one that reports none.
    QCOMPARE(LLMProviders::backend(P::none).provider(), P::none);
}

// Every name stored today (value names in the preferences, the task server's,
// the account's) is read; anything else is refused, never taken for another.
void TestLLMProvider::aNameIsReadOrRefused_data()
{
    QTest::addColumn<QString>("name");
    // An empty optional means the name was refused, which differs from P::none, a value that was
    // read successfully from "none".
    QTest::addColumn<std::optional<LLMProvider>>("provider");
    using P = LLMProvider;
    QTest::addRow("stored value name") << "gemini" << std::optional(P::gemini);
    QTest::addRow("stored none") << "none" << std::optional(P::none);
    QTest::addRow("stored compatible") << "openaiCompatible" << std::optional(P::openaiCompatible);
    QTest::addRow("task server's compatible") << "openai_comp" << std::optional(P::openaiCompatible);
    QTest::addRow("account's compatible") << "openai_compatible" << std::optional(P::openaiCompatible);
    QTest::addRow("claude") << "claude" << std::optional(P::claude);
    QTest::addRow("unknown vendor") << "anthropic" << std::optional<P>();
    // Provider names are matched with case, unlike the model names tested below.
    QTest::addRow("another case") << "Gemini" << std::optional<P>();
    // An empty name is refused and does not count as none.
    QTest::addRow("empty") << "" << std::optional<P>();
}

void TestLLMProvider::aNameIsReadOrRefused()
{
    QFETCH(QString, name);
    QFETCH(std::optional<LLMProvider>, provider);
    QCOMPARE(LLMProviders::parse(name), provider);
}

void TestLLMProvider::modelNamesFitTheirProvider_data()
{
    QTest::addColumn<LLMProvider>("provider");
    QTest::addColumn<QString>("model");
    // Each model is tried against two rules of the same row, storedModelRule and heldModelRule,
    // because their answers can differ.
    QTest::addColumn<bool>("storedFits");
    QTest::addColumn<bool>("heldFits");

    // The capitals show that case does not stop a match; "Llama3.1" below shows the same for a
    // refusal.
    QTest::addRow("gemini, its own") << LLMProvider::gemini << "Gemini-2.5-Pro" << true << true;
    QTest::addRow("gemini, another's") << LLMProvider::gemini << "gpt-4o" << false << false;
    QTest::addRow("openai, o3") << LLMProvider::openai << "o3-mini" << true << true;
    QTest::addRow("openai, another's") << LLMProvider::openai << "claude-sonnet-4" << false << false;
    // Held in memory, a Claude model is not checked; stored, it is.
    QTest::addRow("claude, another's") << LLMProvider::claude << "gpt-4o" << false << true;
    QTest::addRow("mistral, its own") << LLMProvider::mistral << "mistral-large-latest" << true << true;
    QTest::addRow("mistral, a llama") << LLMProvider::mistral << "Llama3.1" << false << false;
    // Stored under Mistral's key, qwen and deepseek names are refused too.
    QTest::addRow("mistral, a qwen") << LLMProvider::mistral << "qwen2.5" << false << true;
    QTest::addRow("mistral, a deepseek") << LLMProvider::mistral << "deepseek-r1" << false << true;
    // Ollama's rules accept even a name that Gemini's refuse.
    QTest::addRow("ollama, anything") << LLMProvider::ollama << "gpt-4o" << true << true;
}

void TestLLMProvider::modelNamesFitTheirProvider()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, model);
    QFETCH(bool, storedFits);
    QFETCH(bool, heldFits);
    const LLMProviderInfo &row = LLMProviders::info(provider);
    QCOMPARE(row.storedModelRule.fits(model), storedFits);
    QCOMPARE(row.heldModelRule.fits(model), heldFits);
}

void TestLLMProvider::publicProvidersAreToldApartOnACompatibleServer()
{
    // The capitals in the host must not prevent the match.
    QCOMPARE(LLMProviders::servedAt(QStringLiteral("https://API.Mistral.ai/v1")), LLMProvider::mistral);
    // A local address belongs to no public provider, and neither does a missing URL, so both give
    // none.
    QCOMPARE(LLMProviders::servedAt(QStringLiteral("http://127.0.0.1:1234/v1")), LLMProvider::none);
    QCOMPARE(LLMProviders::servedAt(std::nullopt), LLMProvider::none);
    QCOMPARE(LLMProviders::modelMaker(QStringLiteral("Open-Mixtral-8x7b")), LLMProvider::mistral);
    QCOMPARE(LLMProviders::modelMaker(QStringLiteral("pixtral-12b-2409")), LLMProvider::mistral);
    // Containing "mistral" in the middle is not enough to be taken for Mistral's own model.
    QCOMPARE(LLMProviders::modelMaker(QStringLiteral("my-mistral-finetune")), LLMProvider::none);
    // An OpenAI model name gives none here as well, not LLMProvider::openai.
    QCOMPARE(LLMProviders::modelMaker(QStringLiteral("gpt-4o")), LLMProvider::none);
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc include must
// follow because the Q_OBJECT class is defined in this .cpp, not in a header.
QTEST_GUILESS_MAIN(TestLLMProvider)
#include "tst_llm_provider.moc"
