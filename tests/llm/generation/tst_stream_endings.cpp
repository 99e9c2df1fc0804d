// How a streamed answer ends, for every provider kind: a stream that is cut
// off or closes without its end marker is a failure that keeps what arrived;
// a plain JSON reply to a streaming request is read as the answer; a body
// that is no answer at all fails with a text naming what came back; a stream
// without end stops at the size cap, keeping what arrived, and is never asked
// for again; a server that stops sending keeps what arrived at the deadline.
#include "common/generation_fixture.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

namespace {

// Under AddressSanitizer freed memory is held back in its quarantine
// (256 MiB by default) and every allocation has its shadow: the peak grows by
// that much whatever the program holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kSanitizerHeldMiB = 512;
#else
constexpr qint64 kSanitizerHeldMiB = 0;
#endif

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

// One event or line of a kind's stream.
QByteArray sseData(const Json &data) { return "data: " + JsonUtil::dump(data) + "\n\n"; }
QByteArray geminiText(const QString &text, const char *finish = nullptr)
{
    Json candidate { { "content",
                         { { "parts", Json::array({ Json { { "text", JsonUtil::toStd(text) } } }) },
                             { "role", "model" } } },
        { "index", 0 } };
    if (finish)
        candidate["finishReason"] = finish;
    return sseData(Json { { "candidates", Json::array({ candidate }) } });
}
QByteArray ollamaText(const QString &text, bool done = false)
{
    return JsonUtil::dump(Json { { "model", "llama3.1:latest" },
               { "message", { { "role", "assistant" }, { "content", JsonUtil::toStd(text) } } },
               { "done", done } })
        + '\n';
}

bool openAIProtocol(const QString &kind)
{
    return kind == QLatin1String("openai") || kind == QLatin1String("mistral")
        || kind == QLatin1String("compatible");
}

// The kind's error body, as its service writes it.
QByteArray errorBody(const QString &kind, int status, const QString &message)
{
    if (openAIProtocol(kind))
        return ProviderFake::openAIError(message, QStringLiteral("invalid_request_error"), {});
    if (kind == QLatin1String("claude"))
        return ProviderFake::anthropicError(QStringLiteral("api_error"), message);
    if (kind == QLatin1String("gemini"))
        return ProviderFake::geminiError(status, QStringLiteral("INVALID_ARGUMENT"), message);
    return ProviderFake::ollamaError(message);
}

// The answer's first part and then an error event (or line) of the kind.
FakeReply errorAfterText(const QString &kind, const QString &text)
{
    if (openAIProtocol(kind))
        return ProviderFake::openAIStreamErrorReply(text, QStringLiteral("The server had an error"));
    if (kind == QLatin1String("claude"))
        return ProviderFake::anthropicStreamErrorReply(
            text, QStringLiteral("overloaded_error"), QStringLiteral("Overloaded"));
    if (kind == QLatin1String("gemini"))
        return FakeReply::sse({ geminiText(text),
            sseData(Json::parse(ProviderFake::geminiError(
                500, QStringLiteral("INTERNAL"), QStringLiteral("The server had an error")))) });
    return FakeReply::ndjson(
        { ollamaText(text), ProviderFake::ollamaError(QStringLiteral("The server had an error")) });
}

// The whole answer with its end marker, then the connection dropped.
FakeReply droppedAfterTheEnd(const QString &kind, const QString &text)
{
    FakeReply reply;
    if (openAIProtocol(kind))
        reply = ProviderFake::openAIStreamReply(text);
    else if (kind == QLatin1String("claude"))
        reply = ProviderFake::anthropicStreamReply(text);
    else if (kind == QLatin1String("gemini"))
        reply = FakeReply::sse({ geminiText(text, "STOP") });
    else
        reply = FakeReply::ndjson({ ollamaText(text), ollamaText(QString(), true) });
    reply.dropAfterChunks = true;
    return reply;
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
        const std::optional<GenerationResult> r
            = runTask(resultOf(m.service->generateChatCompletion(conversation(), std::move(options))));
        QVERIFY(r);
        QVERIFY(!r->response);
        QVERIFY2(
            r->error.contains(QLatin1String("The answer was cut off: Reply too large: more than 64 MiB")),
            qPrintable(r->error));
        // What arrived before the cap was handed on, and no more than the cap holds.
        QVERIFY2(arrived > 0 && arrived <= 64 * 1024 * 1024, qPrintable(QString::number(arrived)));
        const qint64 grown = peakResidentMiB() - before;
        QVERIFY2(grown < 600 + kSanitizerHeldMiB, qPrintable(QStringLiteral("%1 MiB").arg(grown)));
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

    // Bytes that are no UTF-8, or a lone surrogate escape, in one event of
    // the stream: U+FFFD in their place, and the answer goes on to its end
    // on every kind.
    void badBytesInAnEventBecomeReplacement_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("read");
        const QChar r = QChar::ReplacementCharacter;
        const struct {
            const char *name;
            QByteArray bytes;
            QString read;
        } faults[] = {
            { "two stray bytes", QByteArray("\xFF\xFE"), QString(2, r) },
            { "overlong form", QByteArray("\xC0\xAF"), QString(2, r) },
            { "surrogate bytes", QByteArray("\xED\xA0\x80"), QString(3, r) },
            { "lone surrogate escape", QByteArray("\\ud800"), QString(1, r) },
        };
        for (const QString &kind : kKinds) {
            for (const auto &fault : faults)
                QTest::addRow("%s, %s", qPrintable(kind), fault.name) << kind << fault.bytes << fault.read;
        }
    }

    void badBytesInAnEventBecomeReplacement()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, read);
        const QString model = m.connectKind(kind);
        // The fault in the middle piece, the valid text after it in the same
        // event and in the next one.
        const QString sent = QStringLiteral("First part of it, then ") + QChar(0xE000)
            + QStringLiteral(" in the middle; and the rest of the answer.");
        ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(sent);
        outcome.badBytes = bytes;
        m.fake->outcomes[model] = outcome;

        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(r.response, qPrintable(r.error));
        QString expected = sent;
        expected.replace(QChar(0xE000), read);
        QCOMPARE(r.response->content, expected);
        QCOMPARE(r.chunks.join(QString()), expected);
        QCOMPARE(m.fake->requestsTo(chatPath(kind, model)).size(), 1);
    }

    // A body whose framing breaks (a Content-Length shorter than the stream,
    // a chunk size that is no number) ends the same way on every kind: what
    // arrived in whole events is kept and the answer is cut off.
    void brokenFramingIsACutAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("arrived");
        QTest::addColumn<int>("piecesBeforeBreak");
        const QString twoPieces = kAnswer.left(2 * ((kAnswer.size() + 2) / 3));
        for (const QString &kind : kKinds) {
            QTest::addRow("%s, Content-Length too short", qPrintable(kind))
                << kind << int(ProviderFake::Outcome::ShortLength) << twoPieces << 2;
            QTest::addRow("%s, chunk size no number", qPrintable(kind))
                << kind << int(ProviderFake::Outcome::BrokenChunks) << twoPieces << 2;
            // The third piece's event comes whole, the next chunk's head in it.
            QTest::addRow("%s, chunk size too large", qPrintable(kind))
                << kind << int(ProviderFake::Outcome::OversizedChunk) << kAnswer << 2;
            // Inside the first text event: no event was read whole yet.
            QTest::addRow("%s, Content-Length inside the first event", qPrintable(kind))
                << kind << int(ProviderFake::Outcome::ShortLength) << QString() << 0;
            QTest::addRow("%s, chunk size no number before the first event", qPrintable(kind))
                << kind << int(ProviderFake::Outcome::BrokenChunks) << QString() << 0;
        }
    }

    void brokenFramingIsACutAnswer()
    {
        QFETCH(QString, kind);
        QFETCH(int, shape);
        QFETCH(QString, arrived);
        QFETCH(int, piecesBeforeBreak);
        const QString model = m.connectKind(kind);
        ProviderFake::Outcome outcome
            = ProviderFake::Outcome::of(ProviderFake::Outcome::Kind(shape), kAnswer);
        outcome.piecesBeforeBreak = piecesBeforeBreak;
        m.fake->outcomes[model] = outcome;

        const GenerationResult r = m.generate(conversation(), {}, true);
        QVERIFY2(!r.response, qPrintable(r.response ? r.response->content : QString()));
        QVERIFY2(r.error.contains(QLatin1String("The answer was cut off: ")), qPrintable(r.error));
        // Broken inside the first event: cut like the rest, without quoting
        // the answer as an unreadable event.
        if (piecesBeforeBreak == 0)
            QVERIFY2(!r.error.contains(QLatin1String("Unreadable")), qPrintable(r.error));
        QCOMPARE(r.chunks.join(QString()), arrived);
        QCOMPARE(m.fake->requestsTo(chatPath(kind, model)).size(), 1);
    }

    // A request goes out again without tools only when the server refused
    // it, for its tools, before any text was shown: never into text already
    // shown, and never for a key, an overload, a server error or a redirect,
    // which would fail again or double the cost. An answer that reached its
    // end marker is whole, whatever became of the connection after it.
    void requestRepeatedWithoutToolsOnlyWhenRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("shown");
        const QString before = QStringLiteral("MID-PART-ONE MID-PART-TWO ");
        for (const QString &kind : kKinds) {
            const auto row = [&](const char *trigger, int requests, bool answered, const QString &shown) {
                QTest::addRow("%s, %s", qPrintable(kind), trigger)
                    << kind << QString::fromLatin1(trigger) << requests << answered << shown;
            };
            row("error event after text", 1, false, before);
            row("overloaded (529)", 1, false, QString());
            row("revoked key (401)", 1, false, QString());
            row("forbidden (403)", 1, false, QString());
            row("server error (500)", 1, false, QString());
            row("redirect to another server", 1, false, QString());
            row("dropped after the end marker", 1, true, kAnswer);
            // The server refused the tools: sent once more without them,
            // where the kind has that fall-back.
            const bool refusesTools = kind == QLatin1String("mistral") || kind == QLatin1String("compatible")
                || kind == QLatin1String("ollama");
            row("tools refused (400)", refusesTools ? 2 : 1, refusesTools,
                refusesTools ? kAnswer : QString());
            if (kind == QLatin1String("ollama"))
                row("broken line after text quoting the refusal", 1, false, before);
            if (kind == QLatin1String("gemini"))
                row("unexpected tool call after text", 1, false, before);
        }
    }

    void requestRepeatedWithoutToolsOnlyWhenRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, trigger);
        QFETCH(int, requests);
        QFETCH(bool, answered);
        QFETCH(QString, shown);
        const QString model = m.connectKind(kind);
        m.fake->outcomes[model] = ProviderFake::Outcome::reply(kAnswer);
        const QString before = QStringLiteral("MID-PART-ONE MID-PART-TWO ");
        const QString refusal = QStringLiteral("registry.ollama.ai/library/x does not support tools");
        ScriptedHttpServer &server = m.fake->server();
        if (trigger == QLatin1String("error event after text")) {
            server.enqueue(errorAfterText(kind, before));
        } else if (trigger.endsWith(QLatin1Char(')'))) {
            const int status = trigger.right(4).left(3).toInt();
            server.enqueue(
                FakeReply::json(errorBody(kind, status, status == 400 ? refusal : trigger), status));
        } else if (trigger == QLatin1String("redirect to another server")) {
            // Another origin on loopback where nothing listens: refused, or
            // (a request without credentials) followed to a closed port.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            FakeReply moved = FakeReply::text("moved", 302);
            moved.withHeader("Location",
                QStringLiteral("http://127.0.0.1:%1%2")
                    .arg(port)
                    .arg(QString::fromLatin1(chatPath(kind, model)))
                    .toUtf8());
            server.enqueue(moved);
        } else if (trigger == QLatin1String("dropped after the end marker")) {
            server.enqueue(droppedAfterTheEnd(kind, kAnswer));
        } else if (trigger == QLatin1String("broken line after text quoting the refusal")) {
            server.enqueue(FakeReply::ndjson({ ollamaText(before), "{\"error\": \"" + refusal.toUtf8() }));
        } else if (trigger == QLatin1String("unexpected tool call after text")) {
            server.enqueue(FakeReply::sse({ geminiText(before),
                sseData(Json { { "candidates",
                    Json::array({ Json { { "content", { { "role", "model" } } },
                        { "finishReason", "UNEXPECTED_TOOL_CALL" }, { "index", 0 } } }) } }) }));
        }
        LLMService::GenerationOptions options;
        options.availableTools = QList<MCPTool> { weatherTool() };

        const GenerationResult r = m.generate(conversation(), options, true);
        QCOMPARE(bool(r.response), answered);
        if (answered)
            QCOMPARE(r.response->content, shown);
        // What was shown, once.
        QCOMPARE(r.chunks.join(QString()), shown);
        QCOMPARE(m.fake->requestsTo(chatPath(kind, model)).size(), requests);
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
            = runTask(resultOf(m.service->generateChatCompletion(conversation(), {})));
        QVERIFY(r);
        QVERIFY(!r->response);
        QVERIFY2(r->error.contains(QLatin1String("Reply too large: more than 64 MiB")), qPrintable(r->error));
        const qint64 grown = peakResidentMiB() - before;
        QVERIFY2(grown < 600 + kSanitizerHeldMiB, qPrintable(QStringLiteral("%1 MiB").arg(grown)));
    }
};

QTEST_GUILESS_MAIN(TestStreamEndings)
#include "tst_stream_endings.moc"
