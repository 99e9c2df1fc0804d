// Generation over the Anthropic Messages API.
#include "common/generation_fixture.h"
#include "llm/tool_call_extraction.h"

#include <QTest>

namespace {

const QString kModel = QStringLiteral("claude-sonnet-4-20250514");
const QString kAnswer = QStringLiteral("Hello! How can I help you today?");

QList<ChatMessage> conversation()
{
    return { message(ChatRole::system, QStringLiteral("First system."), QStringLiteral("s1")),
        message(ChatRole::system, QStringLiteral("Second system."), QStringLiteral("s2")),
        message(ChatRole::user, QStringLiteral("Hi there"), QStringLiteral("u1")) };
}

} // namespace

Q_DECLARE_METATYPE(LLMUsage)

class TestGenerationClaude : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(m.setUp());
        runTask(m.service->connectProvider(LLMProvider::claude,
            { .model = kModel, .apiKey = QStringLiteral("sk-ant-test"), .persist = false }));
        QVERIFY(m.service->connections().of(LLMProvider::claude));
    }
    void cleanup() { m.tearDown(); }

    void streamedAnswerWithPings()
    {
        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->content, kAnswer);
        QVERIFY(r.chunks.size() > 1);
        QCOMPARE(r.chunks.join(QString()), kAnswer);
        QVERIFY(r.response->toolCalls.isEmpty());
        QCOMPARE(r.response->finishReason, QStringLiteral("stop"));
        const Json body = m.lastBody("/v1/messages");
        QVERIFY(body["system"] == "First system.");
        QCOMPARE(body["messages"].size(), size_t(1));
        QVERIFY(body["messages"][0]["role"] == "user");
        QVERIFY(body.value("stream", false));
        QVERIFY(!body.contains("tools"));
    }

    void streamedNativeToolUseFromFragments()
    {
        m.fake->server().enqueue(ProviderFake::anthropicStreamReply(QStringLiteral("Let me check."),
            { { QStringLiteral("toolu_01A"), QStringLiteral("get_weather"),
                  QStringLiteral(R"({"city": "Berlin"})") },
                { QStringLiteral("toolu_01B"), QStringLiteral("get_time"),
                    QStringLiteral(R"({"zone": "CET"})") } }));
        LLMService::GenerationOptions options;
        options.availableTools = QList<MCPTool> { weatherTool(), timeTool() };
        const GenerationResult r = m.generate(conversation(), options, true);
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->content, QStringLiteral("Let me check."));
        QCOMPARE(r.response->toolCalls,
            (QList<LLMToolCall> {
                { QStringLiteral("toolu_01A"), QStringLiteral("get_weather"), Json { { "city", "Berlin" } } },
                { QStringLiteral("toolu_01B"), QStringLiteral("get_time"), Json { { "zone", "CET" } } } }));
        // Usage from message_start (input) and the last message_delta (output).
        QCOMPARE(r.response->usage, (LLMUsage { 472, 89, 561 }));
        QCOMPARE(r.response->finishReason, QStringLiteral("stop"));
        const Json tools = m.lastBody("/v1/messages")["tools"];
        QCOMPARE(tools.size(), size_t(2));
        QVERIFY(tools[0]["name"] == "get_weather");
        QVERIFY(tools[0]["description"] == "Current weather of a city");
        QVERIFY(tools[0]["input_schema"]["type"] == "object");
        QVERIFY(tools[0]["input_schema"]["properties"].contains("city"));
        QVERIFY(!tools[1].contains("description"));
    }

    void streamedToolCallInText_data()
    {
        QTest::addColumn<QString>("lead");
        QTest::addRow("short answer") << QString();
        // Its calls are read on a worker thread.
        QTest::addRow("long answer")
            << QStringLiteral("Checking. ").repeated(ToolCallExtraction::ReadAsideFrom / 8);
    }
    void streamedToolCallInText()
    {
        QFETCH(QString, lead);
        const QString text = lead
            + QStringLiteral(
                R"(<tool_call>{"name": "get_weather", "arguments": {"city": "Paris"}}</tool_call>)");
        m.fake->outcomes[kModel] = ProviderFake::Outcome::reply(text);
        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->toolCalls,
            (QList<LLMToolCall> {
                { std::nullopt, QStringLiteral("get_weather"), Json { { "city", "Paris" } } } }));
    }

    void errorStatusFailsWithProviderText_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addRow("streamed") << true;
        QTest::addRow("single") << false;
    }
    void errorStatusFailsWithProviderText()
    {
        QFETCH(bool, streamed);
        m.fake->outcomes[kModel] = ProviderFake::Outcome::error(529,
            ProviderFake::anthropicError(QStringLiteral("overloaded_error"), QStringLiteral("Overloaded")));
        const GenerationResult r = m.generate(conversation(), {}, streamed);
        QVERIFY(!r.response);
        QVERIFY2(r.error.startsWith(QLatin1String("Claude generation failed: ")), qPrintable(r.error));
        QVERIFY2(r.error.contains(QLatin1String("529")) && r.error.contains(QLatin1String("Overloaded")),
            qPrintable(r.error));
    }

    void errorEventMidStreamFailsWithProviderText()
    {
        m.fake->server().enqueue(ProviderFake::anthropicStreamErrorReply(
            QStringLiteral("Partial"), QStringLiteral("overloaded_error"), QStringLiteral("Overloaded")));
        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY(!r.response);
        QVERIFY2(r.error.startsWith(QLatin1String("Claude generation failed: ")), qPrintable(r.error));
        QVERIFY2(r.error.contains(QLatin1String("overloaded_error"))
                && r.error.contains(QLatin1String("Overloaded")),
            qPrintable(r.error));
        QCOMPARE(r.chunks.join(QString()), QStringLiteral("Partial"));
    }

    // Numbers outside int range are ignored, never converted.
    void outOfRangeNumbersAreIgnored()
    {
        const auto event = [](const char *name, const char *data) {
            return QByteArray("event: ") + name + "\ndata: " + data + "\n\n";
        };
        m.fake->server().enqueue(FakeReply::sse(
            { event("message_start",
                  R"({"type":"message_start","message":{"usage":{"input_tokens":3e9,"output_tokens":1}}})"),
                event("content_block_start",
                    R"({"type":"content_block_start","index":1e300,"content_block":{"type":"text","text":""}})"),
                event("content_block_delta",
                    R"({"type":"content_block_delta","index":1e300,"delta":{"type":"text_delta","text":"Hi"}})"),
                event("message_delta",
                    R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1e300}})"),
                event("message_stop", R"({"type":"message_stop"})") }));
        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->content, QStringLiteral("Hi"));
        QCOMPARE(r.response->usage, (LLMUsage { 0, 1, 1 }));
    }

    // Two counts in int range whose sum is not: the total stops at the
    // largest int (the sum was undefined behaviour); a negative count is none.
    void tokenCountsNeverOverflowNorGoNegative_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<LLMUsage>("expected");
        const QByteArray huge = R"({"input_tokens":2147483000,"output_tokens":2000})";
        const QByteArray negative = R"({"input_tokens":-50,"output_tokens":7})";
        const LLMUsage capped { 2147483000, 2000, 2147483647 };
        QTest::addRow("streamed, sum past int") << true << huge << capped;
        QTest::addRow("whole, sum past int") << false << huge << capped;
        QTest::addRow("streamed, negative") << true << negative << LLMUsage { 0, 7, 7 };
        QTest::addRow("whole, negative") << false << negative << LLMUsage { 0, 7, 7 };
    }
    void tokenCountsNeverOverflowNorGoNegative()
    {
        QFETCH(bool, streamed);
        QFETCH(QByteArray, usage);
        QFETCH(LLMUsage, expected);
        if (streamed) {
            const auto event = [](const char *name, const QByteArray &data) {
                return QByteArray("event: ") + name + "\ndata: " + data + "\n\n";
            };
            m.fake->server().enqueue(FakeReply::sse({ event("message_start",
                                                          R"({"type":"message_start","message":{"usage":)"
                                                              + usage + "}}"),
                event("content_block_start",
                    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
                event("content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"),
                event("message_delta",
                    R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":)" + usage + "}"),
                event("message_stop", R"({"type":"message_stop"})") }));
        } else {
            m.fake->server().enqueue(FakeReply::json(
                R"({"content":[{"type":"text","text":"Hi"}],"stop_reason":"end_turn","usage":)" + usage
                + "}"));
        }
        const GenerationResult r = m.generate(conversation(), {}, streamed);
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->usage, expected);
    }

    void singleReply()
    {
        const GenerationResult r = m.generate({ message(ChatRole::user, QStringLiteral("Hi")) });
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->content, kAnswer);
        QCOMPARE(r.response->usage, (LLMUsage { 12, 7, 19 }));
        QCOMPARE(r.response->finishReason, QStringLiteral("endTurn"));
        QVERIFY(m.lastBody("/v1/messages")["system"] == "You are a helpful AI assistant.");
    }

    // With tools offered, recorded calls and their results travel as
    // tool_use and tool_result blocks; without, as plain text.
    void historyWithToolUseAndResults_data()
    {
        QTest::addColumn<bool>("offerTools");
        QTest::addRow("native") << true;
        QTest::addRow("text") << false;
    }
    void historyWithToolUseAndResults()
    {
        QFETCH(bool, offerTools);
        ChatMessage call
            = message(ChatRole::assistant, QStringLiteral("Calling tools..."), QStringLiteral("a1"));
        call.pendingToolCalls = QList<ToolCallRecord> { { QStringLiteral("toolu_9"),
            QStringLiteral("get_weather"), Json { { "city", "Rome" } } } };
        ChatMessage result = message(ChatRole::tool, QString(), QStringLiteral("toolu_9"));
        result.lastCalledToolName = QStringLiteral("get_weather");
        result.toolResult
            = MCPToolResult { { MCPContent { QStringLiteral("text"), QStringLiteral("City not found") } },
                  true };
        LLMService::GenerationOptions options;
        if (offerTools)
            options.availableTools = QList<MCPTool> { weatherTool() };
        QVERIFY(m.generate({ message(ChatRole::user, QStringLiteral("Weather?")), call, result }, options)
                    .response);

        const Json sent = m.lastBody("/v1/messages")["messages"];
        QCOMPARE(sent.size(), size_t(3));
        if (offerTools) {
            QCOMPARE(sent[1]["content"].size(), size_t(1)); // the placeholder text is left out
            QVERIFY(sent[1]["content"][0]["type"] == "tool_use");
            QVERIFY(sent[1]["content"][0]["id"] == "toolu_9");
            QVERIFY(sent[1]["content"][0]["input"]["city"] == "Rome");
            QVERIFY(sent[2]["role"] == "user");
            const Json block = sent[2]["content"][0];
            QVERIFY(block["type"] == "tool_result");
            QVERIFY(block["tool_use_id"] == "toolu_9");
            QVERIFY(block["is_error"] == true);
            QVERIFY(JsonUtil::string(block, "content").contains(QLatin1String("failed")));
        } else {
            QVERIFY(sent[1]["content"] == "Calling tools...");
            QVERIFY(sent[2]["role"] == "assistant");
            QVERIFY(JsonUtil::string(sent[2], "content").startsWith(QLatin1String("City not found")));
        }
    }

private:
    GenerationFixture m;
};

QTEST_GUILESS_MAIN(TestGenerationClaude)
#include "tst_generation_claude.moc"
