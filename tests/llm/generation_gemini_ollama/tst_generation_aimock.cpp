#include "common/generation_fixture.h"
#include "common/json_compare.h"

#include "common/node_peer.h"

#include <QFileInfo>
#include <QSet>

// Gemini and the local-model server against the stand-in provider
// (@copilotkit/aimock) with the fixtures in aimock/.
class TestGenerationAimock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void gemini_data();
    void gemini();
    void ollama();
    void unmatchedRequestFails();

private:
    NodePeer m_peer;
    QString m_baseUrl;
    GenerationFixture m_fixture;
};

void TestGenerationAimock::initTestCase()
{
    const QString llmock = NodePeer::bin(QStringLiteral("llmock"));
    QVERIFY2(
        QFileInfo::exists(llmock), qPrintable(llmock + QStringLiteral(" missing: run scripts/setup.sh")));
    const quint16 port = NodePeer::freePort();
    const QString fixtures = QStringLiteral(DOVRELAI_TESTS_DIR "/llm/generation_gemini_ollama/aimock");
    QVERIFY2(m_peer.startLlmock(fixtures, port), qPrintable(m_peer.output()));
    m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void TestGenerationAimock::cleanupTestCase() { m_peer.stop(); }

void TestGenerationAimock::init() { m_fixture.setUp(m_baseUrl); }

void TestGenerationAimock::gemini_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addRow("plain") << false;
    QTest::addRow("streamed") << true;
}

void TestGenerationAimock::gemini()
{
    QFETCH(bool, streamed);
    QVERIFY(runTask(m_fixture.service->connectProvider(LLMProvider::gemini,
        { .model = QStringLiteral("gemini-2.5-flash"),
            .apiKey = QStringLiteral("AIza-aimock"),
            .persist = false,
            .checkModel = false })));

    QStringList pieces;
    LLMService::GenerationOptions options;
    if (streamed)
        options.onStreamChunk = [&](const QString &p) { pieces << p; };
    GenerationResult out = runGeneration(m_fixture.service->generateChatCompletion(
        { message(ChatRole::user, QStringLiteral("hello")) }, options));
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->content, QStringLiteral("Hello! How can I help you today?"));
    if (streamed)
        QCOMPARE(pieces.join(QString()), out.response->content);

    options.availableTools = QList<MCPTool> { weatherTool() };
    out = runGeneration(m_fixture.service->generateChatCompletion(
        { message(ChatRole::user, QStringLiteral("weather in paris")) }, options));
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->toolCalls.size(), 2);
    QCOMPARE_JSON(out.response->toolCalls[1].arguments, Json({ { "city", "Lyon" } }));
    QVERIFY(out.response->toolCalls[0].id != out.response->toolCalls[1].id);
}

void TestGenerationAimock::ollama()
{
    QVERIFY(runTask(m_fixture.service->connectProvider(LLMProvider::ollama,
        { .model = QStringLiteral("llama3.1"),
            .url = m_baseUrl + QStringLiteral("/api"),
            .persist = false })));
    QStringList pieces;
    LLMService::GenerationOptions options;
    options.onStreamChunk = [&](const QString &p) { pieces << p; };
    GenerationResult out = runGeneration(m_fixture.service->generateChatCompletion(
        { message(ChatRole::user, QStringLiteral("hello")) }, options));
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->content, QStringLiteral("Hello! How can I help you today?"));
    QVERIFY(pieces.size() >= 2);
    QCOMPARE(out.response->finishReason, QStringLiteral("stop"));

    options.availableTools = QList<MCPTool> { weatherTool() };
    out = runGeneration(m_fixture.service->generateChatCompletion(
        { message(ChatRole::user, QStringLiteral("weather in paris")) }, options));
    QVERIFY2(out.response, qPrintable(out.error));
    QCOMPARE(out.response->toolCalls.size(), 2);
    QVERIFY(out.response->toolCalls[0]
        == (LLMToolCall { std::nullopt, "get_weather", Json({ { "city", "Paris" } }) }));
}

void TestGenerationAimock::unmatchedRequestFails()
{
    QVERIFY(runTask(m_fixture.service->connectProvider(LLMProvider::ollama,
        { .model = QStringLiteral("llama3.1"),
            .url = m_baseUrl + QStringLiteral("/api"),
            .persist = false })));
    GenerationResult out = runGeneration(m_fixture.service->generateChatCompletion(
        { message(ChatRole::user, QStringLiteral("nothing matches this")) }));
    QVERIFY2(out.error.startsWith(QStringLiteral("Ollama generation failed: ")), qPrintable(out.error));
    QVERIFY2(out.error.contains(QStringLiteral("No fixture matched")), qPrintable(out.error));

    QVERIFY(runTask(m_fixture.service->connectProvider(LLMProvider::gemini,
        { .model = QStringLiteral("gemini-2.5-flash"),
            .apiKey = QStringLiteral("AIza-aimock"),
            .persist = false,
            .checkModel = false })));
    out = runGeneration(m_fixture.service->generateChatCompletion(
        { message(ChatRole::user, QStringLiteral("nothing matches this")) }));
    QVERIFY2(out.error.startsWith(QStringLiteral("Gemini generation failed: ")), qPrintable(out.error));
}

QTEST_GUILESS_MAIN(TestGenerationAimock)
#include "tst_generation_aimock.moc"
