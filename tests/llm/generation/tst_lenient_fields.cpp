// Fields of an answer that a server sends with another type than its API
// names ("done": null, "thought": "no", "usage": null) count as absent: the
// answer arrives, for every provider kind, instead of failing whole.
#include "common/generation_fixture.h"

#include <QTest>

// Puts one odd-typed scripted reply per data row through the whole generation path and expects the
// same "Hello world" from each. The data function builds the replies with sse() or as raw JSON
// lines; the test connects the row's kind, queues the reply on the fake server, then generates
// with streaming on. The queue has to be filled before the request goes out.
Q_DECLARE_METATYPE(FakeReply)

namespace {

// With no event name only the data line is written, as the Gemini and OpenAI rows need; the Claude
// rows pass one, giving "event: message_stop", then "data: {...}". The blank line at the end is
// what closes an event in this format.
QByteArray sse(const char *json, const char *event = nullptr)
{
    QByteArray out;
    if (event)
        out += QByteArray("event: ") + event + "\n";
    return out + "data: " + json + "\n\n";
}

} // namespace

class TestLenientFields : public QObject
{
    Q_OBJECT

    GenerationFixture m;

    void connectKind(const QString &kind) { QVERIFY(!m.connectKind(kind).isEmpty()); }

private Q_SLOTS:
    // Qt Test runs this before every data row, so a reply left queued by one row cannot reach the
    // next.
    void init() { QVERIFY(m.setUp()); }
    void cleanup() { m.tearDown(); }

    void fieldsOfAnotherTypeCountAsAbsent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<FakeReply>("reply");
        // Neither null nor the text "false" may end the stream: ending at the first line would
        // lose " world". Only the boolean true in the third line does.
        QTest::addRow("ollama, \"done\" null and text on the way")
            << QStringLiteral("ollama")
            << FakeReply::ndjson(
                   { R"({"model":"llama3.1:latest","message":{"role":"assistant","content":"Hello"},"done":null})",
                       R"({"model":"llama3.1:latest","message":{"role":"assistant","content":" world"},"done":"false"})",
                       R"({"model":"llama3.1:latest","message":{"role":"assistant","content":""},"done":true,"eval_count":"7"})" });
        // The text "no" must not count as a true "thought", or " world" would be missing from the
        // answer.
        QTest::addRow("gemini, \"thought\" and \"finishReason\" null or text")
            << QStringLiteral("gemini")
            << FakeReply::sse(
                   { sse(R"({"candidates":[{"content":{"parts":[{"text":"Hello","thought":null}],"role":"model"},"finishReason":null,"index":0}]})"),
                       sse(R"({"candidates":[{"content":{"parts":[{"text":" world","thought":"no"}],"role":"model"},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":"2"}})") });
        // This reply is one JSON body although streaming was asked for, so its text must still
        // come out as chunks.
        QTest::addRow("claude, a whole message with \"usage\" null")
            << QStringLiteral("claude")
            << FakeReply::json(
                   R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"Hello world"}],"stop_reason":5,"usage":null})");
        // The block start carries a string where an object belongs, yet the delta for index 0 must
        // still be taken.
        QTest::addRow("claude, stream events with fields of other types")
            << QStringLiteral("claude")
            << FakeReply::sse({ sse(R"({"type":"message_start","message":{"usage":"n/a"}})", "message_start"),
                   sse(R"({"type":"content_block_start","index":0,"content_block":"text"})",
                       "content_block_start"),
                   sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello world"}})",
                       "content_block_delta"),
                   sse(R"({"type":"message_delta","delta":null,"usage":[7]})", "message_delta"),
                   sse(R"({"type":"message_stop"})", "message_stop") });
        // A finish reason of 5 must not stop the reading, since " world" follows in the next
        // event.
        QTest::addRow("openai, index, calls and finish reason of other types")
            << QStringLiteral("openai")
            << FakeReply::sse(
                   { sse(R"({"choices":[{"index":"0","delta":{"content":"Hello","tool_calls":"none"},"finish_reason":5}]})"),
                       sse(R"({"choices":[{"index":0,"delta":{"content":" world"},"finish_reason":"stop"}],"usage":"none"})"),
                       "data: [DONE]\n\n" });
    }

    void fieldsOfAnotherTypeCountAsAbsent()
    {
        QFETCH(QString, kind);
        QFETCH(FakeReply, reply);
        connectKind(kind);
        m.fake->server().enqueue(reply);
        const GenerationResult r
            = m.generate({ message(ChatRole::user, QStringLiteral("Say hello")) }, {}, true);
        // Checked first because the next line dereferences the response.
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->content, QStringLiteral("Hello world"));
        // Joined, so the test does not depend on how the text was split.
        QCOMPARE(r.chunks.join(QString()), QStringLiteral("Hello world"));
    }
};

QTEST_GUILESS_MAIN(TestLenientFields)
#include "tst_lenient_fields.moc"
