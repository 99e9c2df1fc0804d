// How a streamed answer ends, for every provider kind: a stream that is cut
// off or closes without its end marker is a failure that keeps what arrived;
// a plain JSON reply to a streaming request is read as the answer; a body
// that is no answer at all fails with a text naming what came back; a stream
// without end stops at the size cap, keeping what arrived, and is never asked
// for again; a server that stops sending keeps what arrived at the deadline.
#include "common/generation_fixture.h"

#include <QFile>
#include <QTest>

namespace {

const QString kAnswer = QStringLiteral("First part of the answer; second part of it; and the rest of it.");

const QStringList kKinds { QStringLiteral("openai"), QStringLiteral("mistral"), QStringLiteral("compatible"),
    QStringLiteral("claude"), QStringLiteral("gemini"), QStringLiteral("ollama") };

QList<ChatMessage> conversation()
{
    return { message(ChatRole::system, QStringLiteral("Be brief."), QStringLiteral("s1")),
        message(ChatRole::user, QStringLiteral("Tell me something."), QStringLiteral("u1")) };
}

// The path a kind's generation requests go to on the fake.
QByteArray chatPath(const QString &kind, const QString &model)
{
    if (kind == QLatin1String("claude"))
        return "/v1/messages";
    if (kind == QLatin1String("gemini"))
        return "/v1beta/models/" + model.toUtf8() + ":streamGenerateContent";
    if (kind == QLatin1String("ollama"))
        return "/api/chat";
    return "/v1/chat/completions";
}

// The peak resident size of this process so far, in MiB.
qint64 peakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

} // namespace

class TestStreamEndings : public QObject
{
    Q_OBJECT

    GenerationFixture m;

private Q_SLOTS:
    void init() { QVERIFY(m.setUp()); }
    void cleanup() { m.tearDown(); }

    void streamWithoutItsEndFailsKeepingWhatArrived_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("arrived");
        const QString twoPieces = kAnswer.left(2 * ((kAnswer.size() + 2) / 3));
        for (const QString &kind : kKinds) {
            QTest::addRow("%s, connection dropped after two chunks", qPrintable(kind))
                << kind << int(ProviderFake::Outcome::Cut) << twoPieces;
            QTest::addRow("%s, closed without its end marker", qPrintable(kind))
                << kind << int(ProviderFake::Outcome::NoEnd) << kAnswer;
        }
    }

    void streamWithoutItsEndFailsKeepingWhatArrived()
    {
        QFETCH(QString, kind);
        QFETCH(int, shape);
        QFETCH(QString, arrived);
        const QString model = m.connectKind(kind);
        m.fake->outcomes[model] = ProviderFake::Outcome::of(ProviderFake::Outcome::Kind(shape), kAnswer);

        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(!r.response, qPrintable(r.response ? r.response->content : QString()));
        QVERIFY2(r.error.contains(QLatin1String("The answer was cut off: ")), qPrintable(r.error));
        // What arrived was handed on and is not withdrawn.
        QCOMPARE(r.chunks.join(QString()), arrived);
        // A cut answer is not asked for again (that would show its text twice).
        QCOMPARE(m.fake->requestsTo(chatPath(kind, model)).size(), 1);
    }

    void plainReplyToAStreamingRequestIsTheAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        for (const QString &kind : kKinds)
            QTest::addRow("%s", qPrintable(kind)) << kind;
    }

    void plainReplyToAStreamingRequestIsTheAnswer()
    {
        QFETCH(QString, kind);
        const QString model = m.connectKind(kind);
        m.fake->outcomes[model] = ProviderFake::Outcome::of(ProviderFake::Outcome::PlainJson, kAnswer);

        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->content, kAnswer);
        QCOMPARE(r.chunks.join(QString()), kAnswer);
        QCOMPARE(m.fake->requestsTo(chatPath(kind, model)).size(), 1);
    }

    void bodyThatIsNoAnswerNamesWhatCameBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("named");
        QByteArray binary("\x89PNG\r\n\x1a\n", 8);
        for (int i = 0; i < 512; ++i)
            binary += char((i * 37) & 0xff);
        const QByteArray html = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n"
                                "<body><h1>Please sign in</h1><form method=\"post\"></form></body></html>\n";
        for (const QString &kind : kKinds) {
            QTest::addRow("%s, malformed JSON", qPrintable(kind))
                << kind << QByteArray(R"({"id": "broken", "choices": [{"message": )")
                << QByteArray("application/json") << QStringLiteral(R"({"id": "broken")");
            QTest::addRow("%s, HTML page", qPrintable(kind))
                << kind << html << QByteArray("text/html") << QStringLiteral("<!DOCTYPE html>");
            QTest::addRow("%s, binary garbage", qPrintable(kind))
                << kind << binary << QByteArray("application/octet-stream")
                << QStringLiteral("binary data (");
        }
    }

    void bodyThatIsNoAnswerNamesWhatCameBack()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(QString, named);
        const QString model = m.connectKind(kind);
        m.fake->outcomes[model] = ProviderFake::Outcome::raw(body, type);

        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(!r.response, qPrintable(r.response ? r.response->content : QString()));
        QVERIFY2(r.error.contains(named), qPrintable(r.error));
        QVERIFY(r.chunks.isEmpty());
    }

    // 1,000-character chunks without end: the reading stops at the same cap
    // as a whole reply, with a clear failure, and what arrived was handed on
    // without the memory growing past the cap's order.
    void endlessStreamStopsAtTheCapKeepingWhatArrived_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : { "claude", "gemini", "ollama" })
            QTest::addRow("%s", kind) << QString::fromLatin1(kind);
    }

    void endlessStreamStopsAtTheCapKeepingWhatArrived()
    {
        QFETCH(QString, kind);
        const QString model = m.connectKind(kind);
        const QString chunk = QString(999, QLatin1Char('x')) + QLatin1Char(' ');
        m.fake->outcomes[model] = ProviderFake::Outcome::of(ProviderFake::Outcome::Endless, chunk);

        qint64 arrived = 0;
        LLMService::GenerationOptions options;
        options.onStreamChunk = [&arrived](const QString &piece) { arrived += piece.size(); };
        const qint64 before = peakResidentMiB();
        const std::optional<GenerationResult> r = runTask(
            resultOf(m.service->generateChatCompletion(conversation(), std::move(options))), 100000);
        QVERIFY2(r, "the stream was still being read");
        QVERIFY(!r->response);
        QVERIFY2(
            r->error.contains(QLatin1String("The answer was cut off: Reply too large: more than 64 MiB")),
            qPrintable(r->error));
        // What arrived before the cap was handed on, and no more than the cap holds.
        QVERIFY2(arrived > 0 && arrived <= 64 * 1024 * 1024, qPrintable(QString::number(arrived)));
        const qint64 grown = peakResidentMiB() - before;
        QVERIFY2(grown < 600, qPrintable(QStringLiteral("%1 MiB").arg(grown)));
    }

    // The cap is a final answer for every kind: neither the connection nor
    // the request without tools asks for the reply again, and what arrived
    // is kept as for a cut stream.
    void replyPastTheCapIsFinal_data()
    {
        QTest::addColumn<QString>("kind");
        for (const QString &kind : kKinds)
            QTest::addRow("%s", qPrintable(kind)) << kind;
    }

    void replyPastTheCapIsFinal()
    {
        QFETCH(QString, kind);
        m.service->setMaxReplyBytes(1024 * 1024);
        m.service->setRetryPolicy(
            RetryPolicy { 3, std::chrono::milliseconds(1), std::chrono::milliseconds(1), 0 });
        const QString model = m.connectKind(kind);
        const QString chunk = QString(999, QLatin1Char('x')) + QLatin1Char(' ');
        m.fake->outcomes[model] = ProviderFake::Outcome::of(ProviderFake::Outcome::Endless, chunk);
        LLMService::GenerationOptions options;
        options.availableTools = QList<MCPTool> { weatherTool() };

        const GenerationResult r = m.generate(conversation(), options, true);
        QVERIFY2(!r.response, qPrintable(r.response ? r.response->content.left(100) : QString()));
        QVERIFY2(r.error.contains(QLatin1String("The answer was cut off: Reply too large: more than 1 MiB")),
            qPrintable(r.error));
        QVERIFY2(r.chunks.join(QString()).startsWith(chunk), qPrintable(r.chunks.join(QString()).left(100)));
        QCOMPARE(m.fake->requestsTo(chatPath(kind, model)).size(), 1);
    }

    // A server that stops sending in the middle of an answer: at the request
    // deadline every kind keeps what arrived (the answer marked incomplete
    // further up) and fails with the time-out.
    void deadlineKeepsWhatArrived_data()
    {
        QTest::addColumn<QString>("kind");
        for (const QString &kind : kKinds)
            QTest::addRow("%s", qPrintable(kind)) << kind;
    }

    void deadlineKeepsWhatArrived()
    {
        QFETCH(QString, kind);
        m.service->setRequestTimeout(std::chrono::milliseconds(1000));
        const QString model = m.connectKind(kind);
        m.fake->outcomes[model] = ProviderFake::Outcome::of(ProviderFake::Outcome::Stall, kAnswer);

        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(!r.response, qPrintable(r.response ? r.response->content : QString()));
        QVERIFY2(r.error.contains(QLatin1String("The answer was cut off: Request timed out")),
            qPrintable(r.error));
        QCOMPARE(r.chunks.join(QString()), kAnswer);
        QCOMPARE(m.fake->requestsTo(chatPath(kind, model)).size(), 1);
    }

    // Whitespace lines without end (Ollama's line format): nothing to hand
    // on, and the cap still ends the reading before memory runs away.
    void endlessWhitespaceLinesStopAtTheCap()
    {
        m.connectKind(QStringLiteral("ollama"));
        FakeReply reply = FakeReply::ndjson({ QByteArray("  ") });
        reply.endless = [](qint64) { return QByteArray(1024, ' ') + "\n \t \n"; };
        m.fake->server().enqueue(reply);
        const qint64 before = peakResidentMiB();
        const std::optional<GenerationResult> r
            = runTask(resultOf(m.service->generateChatCompletion(conversation(), {})), 100000);
        QVERIFY2(r, "the stream was still being read");
        QVERIFY(!r->response);
        QVERIFY2(r->error.contains(QLatin1String("Reply too large: more than 64 MiB")), qPrintable(r->error));
        const qint64 grown = peakResidentMiB() - before;
        QVERIFY2(grown < 600, qPrintable(QStringLiteral("%1 MiB").arg(grown)));
    }
};

QTEST_GUILESS_MAIN(TestStreamEndings)
#include "tst_stream_endings.moc"
