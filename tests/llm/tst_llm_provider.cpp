#include "llm/llm_provider.h"

#include <QTest>

// The provider table against the strings already stored on users' machines:
// a row with a misspelt name or key stem would lose a saved configuration.
class TestLlmProvider : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyProviderHasItsRow_data();
    void everyProviderHasItsRow();
};

void TestLlmProvider::everyProviderHasItsRow_data()
{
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
    QTest::addRow("compatible") << LLMProvider::openaiCompatible << "openaiCompatible"
                                << "openai_compatible_api_key"
                                << "openai_comp" << false;
    QTest::addRow("mistral") << LLMProvider::mistral << "mistral"
                             << "mistral_api_key"
                             << "openai_comp" << true;
}

void TestLlmProvider::everyProviderHasItsRow()
{
    QFETCH(LLMProvider, provider);
    QFETCH(QString, storedName);
    QFETCH(QString, olderApiKey);
    QFETCH(QString, serverName);
    QFETCH(bool, hasDefaultModel);

    const LLMProviderInfo &row = LLMProviders::info(provider);
    QCOMPARE(row.provider, provider);
    QCOMPARE(LLMProviders::name(provider), storedName);
    QCOMPARE(LLMProviders::fromName(storedName), provider);
    QCOMPARE(LLMProviders::olderKey(provider, "_api_key"), olderApiKey);
    QCOMPARE(row.serverName, serverName);
    QVERIFY(!row.apiName.isEmpty());
    QVERIFY(!row.label.isEmpty());
    QVERIFY(!row.shownName.isEmpty());
    QVERIFY(row.defaultUrl.startsWith(QLatin1String("http")));
    QCOMPARE(!row.defaultModel.isEmpty(), hasDefaultModel);
    // A provider whose models the server lists has no fixed list, and the
    // other way round.
    QCOMPARE(row.fixedModels.isEmpty(), row.serverListed);
    if (!row.fixedModels.isEmpty() && hasDefaultModel)
        QVERIFY(row.fixedModels.contains(row.defaultModel));
    QVERIFY(row.toolCalls != ProviderToolCalls::none);
    QVERIFY(LLMProviders::all().contains(provider));
}

QTEST_GUILESS_MAIN(TestLlmProvider)
#include "tst_llm_provider.moc"
