// OpenAI and Claude generation against the aimock stand-in on loopback.
#include "common/generation_fixture.h"

#include "common/node_peer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs a plain answer and a tool call for both providers, streamed and single, against one local
// peer process. initTestCase writes the peer's fixture file, starts the peer on a free port and
// points both provider endpoints at it; the tests then take their rows from providers(). The
// fixture, the peer and the endpoints are shared by all rows, so they are set up once and not per
// row.
class TestOpenAIClaudeAimock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m.setUp());
        const QString llmock = NodePeer::bin(QStringLiteral("llmock"));
        QVERIFY2(QFile::exists(llmock), "the pinned aimock peer is installed by scripts/setup.sh");
        QVERIFY(m_fixtures.isValid());
        QFile file(m_fixtures.filePath(QStringLiteral("generation.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each test can meet just one entry: plainAnswer offers no tools, and the weather question
        // does not contain "hello".
        file.write(R"({"fixtures":[
            {"match":{"toolName":"get_weather"},
             "response":{"toolCalls":[{"name":"get_weather","arguments":{"city":"Berlin"}}]}},
            {"match":{"userMessage":"hello"},"response":{"content":"Hi from the stand-in, streamed in pieces."}}
        ]})");
        // Closing flushes the buffered text, so the file is complete before the peer starts and
        // reads it.
        file.close();
        const quint16 port = NodePeer::freePort();
        QVERIFY2(m_peer.startLlmock(m_fixtures.path(), port), qPrintable(m_peer.output()));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        LLMEndpoints e = m.service->endpoints();
        e.of(LLMProvider::openai).baseUrl = base + QStringLiteral("/v1");
        e.of(LLMProvider::claude).baseUrl = base;
        m.service->setEndpoints(e);
    }
    void cleanupTestCase()
    {
        // Stopped here, while the temporary directory it was started on still exists; that is
        // removed when the test object is destroyed.
        m_peer.stop();
        m.tearDown();
    }

    void plainAnswer_data() { providers(); }
    void plainAnswer()
    {
        QFETCH(QString, provider);
        QFETCH(bool, streamed);
        QVERIFY(!m.connectKind(provider).isEmpty());
        const GenerationResult r
            = m.generate({ message(ChatRole::user, QStringLiteral("hello")) }, {}, streamed);
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->content, QStringLiteral("Hi from the stand-in, streamed in pieces."));
        QVERIFY(r.response->toolCalls.isEmpty());
        // Chunks are compared only for streamed rows; the single rows make no claim about them.
        if (streamed)
            QCOMPARE(r.chunks.join(QString()), r.response->content);
    }

    void nativeToolCall_data() { providers(); }
    void nativeToolCall()
    {
        QFETCH(QString, provider);
        QFETCH(bool, streamed);
        QVERIFY(!m.connectKind(provider).isEmpty());
        LLMService::GenerationOptions options;
        // Offering the tool is what lets the "get_weather" entry match.
        options.availableTools = QList<MCPTool> { weatherTool() };
        const GenerationResult r = m.generate(
            { message(ChatRole::user, QStringLiteral("What is the weather in Berlin?")) }, options, streamed);
        QVERIFY2(r.response, qPrintable(r.error));
        // Must hold before first() is called, which needs a non-empty list.
        QCOMPARE(r.response->toolCalls.size(), 1);
        const LLMToolCall call = r.response->toolCalls.first();
        QCOMPARE(call.name, QStringLiteral("get_weather"));
        // Compared as parsed JSON, so spacing in the arguments text does not matter.
        QVERIFY(call.arguments == Json({ { "city", "Berlin" } }));
        // The fixture sets no id, so only its presence can be checked.
        QVERIFY(call.id && !call.id->isEmpty());
    }

private:
    GenerationFixture m;
    NodePeer m_peer;
    QTemporaryDir m_fixtures;

    // The column names must stay equal to the QFETCH names in both tests.
    void providers()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("streamed");
        QTest::addRow("openai streamed") << QStringLiteral("openai") << true;
        QTest::addRow("openai single") << QStringLiteral("openai") << false;
        QTest::addRow("claude streamed") << QStringLiteral("claude") << true;
        QTest::addRow("claude single") << QStringLiteral("claude") << false;
    }
};

QTEST_GUILESS_MAIN(TestOpenAIClaudeAimock)
#include "tst_openai_claude_aimock.moc"
