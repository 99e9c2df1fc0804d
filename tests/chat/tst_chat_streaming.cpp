// A streamed answer in the chat engine: each chunk grows the placeholder in
// place and is published as that one row; an answer that does not arrive
// whole keeps its text, marked, followed by the error; a plain reply to the
// streaming request is the answer; a page that is no answer is an error that
// names it, never the "empty answer" hint. A kept answer is cleaned like a
// whole one, and later requests carry a bounded part of it. An overload names
// the provider that was asked and claims only the retries that were made.
#include "chat_test_env.h"

#include <QScopeGuard>
#include <QTest>

namespace {

ChatMessage userMessage(const QString &text)
{
    return ChatMessage::text(QStringLiteral("user-%1").arg(text.size()), text, ChatRole::user);
}

const QString kAnswer = QStringLiteral("First part of the answer; second part of it; and the rest of it.");

} // namespace

class TestChatStreaming : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatEnv> env;

    bool send(const QString &text) { return runTask(env->chat->sendChatMessage(userMessage(text))); }

    // The history after the system prompt and the user message.
    QList<ChatMessage> answerMessages() const
    {
        const QList<ChatMessage> &history = env->chat->messages();
        return history.mid(2);
    }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp());
        QVERIFY(runTask(env->chat->_initializeChat()));
    }
    void cleanup() { env.reset(); }

    // The placeholder's text is not shared while chunks arrive (a shared text
    // is copied whole by the next append), and the whole history is published
    // a few times per turn, not once per chunk.
    void chunksGrowThePlaceholderInPlace()
    {
        constexpr int Pieces = 200;
        QString text;
        for (int i = 0; i < Pieces; ++i)
            text += QStringLiteral("piece %1 of the answer, ").arg(i, 3, 10, QLatin1Char('0'));
        ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(text);
        outcome.pieceCount = Pieces;
        env->provider.defaultOutcome = outcome;

        int updates = 0;
        int sharedTexts = 0;
        int publications = 0;
        // The engine notifies once per chunk.
        QObject::connect(env->chat.get(), &ChatService::changed, env->chat.get(), [&] {
            const std::optional<QString> &id = env->chat->streamingMessageId();
            if (!id)
                return;
            for (const ChatMessage &stored : env->chat->messages()) {
                if (stored.id != *id || stored.content.isEmpty())
                    continue;
                ++updates;
                // The first piece may be taken over as it came: copying it costs one piece.
                if (updates > 1 && !stored.content.isDetached())
                    ++sharedTexts;
            }
        });
        QObject::connect(env->chat.get(), &ChatService::messagesChanged, env->chat.get(),
            [&](const QList<ChatMessage> &) { ++publications; });
        QVERIFY(send(QStringLiteral("Tell me a long story")));

        QVERIFY2(updates >= Pieces, qPrintable(QString::number(updates)));
        QCOMPARE(sharedTexts, 0);
        QVERIFY2(publications < 10, qPrintable(QString::number(publications)));
        QCOMPARE(answerMessages().size(), 1);
        QCOMPARE(answerMessages().first().content, text.trimmed());
    }

    void cutStreamKeepsItsTextMarkedAndShowsTheError_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("arrived");
        QTest::addRow("connection dropped")
            << int(ProviderFake::Outcome::Cut) << kAnswer.left(2 * ((kAnswer.size() + 2) / 3));
        QTest::addRow("no end marker") << int(ProviderFake::Outcome::NoEnd) << kAnswer;
    }

    void cutStreamKeepsItsTextMarkedAndShowsTheError()
    {
        QFETCH(int, shape);
        QFETCH(QString, arrived);
        env->provider.defaultOutcome = ProviderFake::Outcome::of(ProviderFake::Outcome::Kind(shape), kAnswer);
        QVERIFY(send(QStringLiteral("Tell me something")));

        const QList<ChatMessage> answers = answerMessages();
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers[0].role, ChatRole::assistant);
        QVERIFY2(answers[0].content.startsWith(arrived), qPrintable(answers[0].content));
        QVERIFY2(answers[0].content.endsWith(QStringLiteral("*[Incomplete answer]*")),
            qPrintable(answers[0].content));
        QCOMPARE(answers[1].role, ChatRole::assistant);
        QVERIFY2(answers[1].content.startsWith(QStringLiteral("AI Error: "))
                && answers[1].content.contains(QStringLiteral("The answer was cut off: ")),
            qPrintable(answers[1].content));
        QVERIFY(!env->chat->streamingMessageId());
        QCOMPARE(env->chatBodies().size(), 1);
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    void keptAnswerIsCleanedAndBoundedForLaterRequests()
    {
        QVERIFY(runTask(env->llm->setHideThinkBlocks(true)));
        const QString visible = QStringLiteral("The visible answer: ")
            + QString(ChatService::MaxIncompleteAnswerCharsSent + 5000, QLatin1Char('y'));
        ProviderFake::Outcome outcome = ProviderFake::Outcome::of(
            ProviderFake::Outcome::NoEnd, QStringLiteral("<think>private reasoning</think>") + visible);
        outcome.pieceCount = 4;
        env->provider.defaultOutcome = outcome;
        QVERIFY(send(QStringLiteral("Tell me something")));

        const ChatMessage kept = answerMessages().first();
        QVERIFY2(!kept.content.contains(QStringLiteral("think>"))
                && !kept.content.contains(QStringLiteral("private reasoning")),
            qPrintable(kept.content.left(200)));
        QCOMPARE(kept.content, visible + QStringLiteral("\n\n*[Incomplete answer]*"));

        // The next turn carries the start of it and a note, and goes on.
        env->provider.defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Fine."));
        QVERIFY(send(QStringLiteral("Go on")));
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("Fine."));
        const Json second = env->chatBodies().last();
        QString carried;
        for (const Json &m : second["messages"]) {
            const QString content = JsonUtil::string(m, "content");
            if (content.startsWith(QStringLiteral("The visible answer: ")))
                carried = content;
        }
        QVERIFY2(carried.startsWith(visible.left(ChatService::MaxIncompleteAnswerCharsSent)),
            qPrintable(carried.left(100)));
        QVERIFY2(carried.size() < ChatService::MaxIncompleteAnswerCharsSent + 200,
            qPrintable(QString::number(carried.size())));
        QVERIFY2(carried.endsWith(
                     QStringLiteral("*[Incomplete answer, shortened to its first %1 of %2 characters]*")
                         .arg(ChatService::MaxIncompleteAnswerCharsSent)
                         .arg(visible.size())),
            qPrintable(carried.right(100)));
    }

    // A stop while the answer streams: the text shown so far stays, marked
    // stopped, with the notice below it; the rest of the stream and its end
    // change nothing; the next request carries none of the stopped text.
    void stopKeepsTheShownTextAboveTheNoticeAndOutOfTheModelsContext()
    {
        bool released = false;
        ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(kAnswer);
        outcome.pieceCount = 3;
        outcome.mayWriteText = [&released](qsizetype chars) { return chars == 0 || released; };
        env->provider.defaultOutcome = outcome;
        StartedTask<> turn(env->chat->sendChatMessage(userMessage(QStringLiteral("Tell me something"))));
        // However the test ends, the stream is let go, so that the turn ends.
        const auto release = qScopeGuard([&released] { released = true; });
        const QString firstPiece = kAnswer.left((kAnswer.size() + 2) / 3);
        const auto shown = [this] {
            const std::optional<QString> id = env->chat->streamingMessageId();
            return id && !env->chat->messages().isEmpty() && env->chat->messages().last().id == *id
                ? env->chat->messages().last().content
                : QString();
        };
        QTRY_COMPARE(shown(), firstPiece);

        env->chat->stopProcessing();
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
        const QList<ChatMessage> stopped = answerMessages();
        QCOMPARE(stopped.size(), 2);
        QCOMPARE(stopped[0].role, ChatRole::assistant);
        QCOMPARE(stopped[0].content, firstPiece.trimmed() + QStringLiteral("\n\n*[Stopped]*"));
        QCOMPARE(stopped[1].role, ChatRole::system);
        QCOMPARE(stopped[1].content, taskCancelledNotice());
        QVERIFY(!env->chat->streamingMessageId());

        // The rest of the stream arrives and the request ends: dropped.
        released = true;
        QVERIFY(turn.finish());
        QCOMPARE(answerMessages(), stopped);

        env->provider.defaultOutcome = ProviderFake::Outcome::reply(QStringLiteral("Fine."));
        QVERIFY(send(QStringLiteral("Go on")));
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("Fine."));
        const QStringList sent = ChatEnv::wireLines(env->chatBodies().last());
        for (const QString &line : sent) {
            QVERIFY2(!line.contains(firstPiece.left(20)) && !line.contains(QStringLiteral("Task Cancelled")),
                qPrintable(line));
        }
        QVERIFY2(sent.contains(QStringLiteral("user: Tell me something"))
                && sent.last() == QStringLiteral("user: Go on"),
            qPrintable(sent.join(QLatin1Char('\n'))));
    }

    // A stream cut inside a think block that never closed, with think
    // blocks hidden: the reasoning stays hidden; only what was answered
    // before it is kept, and with nothing before it only the error shows.
    void cutInsideAnOpenThinkBlockKeepsItHidden_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("kept"); // empty: no kept answer
        QTest::addRow("only reasoning")
            << QStringLiteral("<think>private reasoning, never closed") << QString();
        QTest::addRow("answer, then reasoning")
            << QStringLiteral("The visible part. <THINK>private reasoning")
            << QStringLiteral("The visible part.");
        QTest::addRow("closed block, answer, open block")
            << QStringLiteral("<think>first thoughts</think>The visible part. <think>private reasoning")
            << QStringLiteral("The visible part.");
    }

    void cutInsideAnOpenThinkBlockKeepsItHidden()
    {
        QFETCH(QString, sent);
        QFETCH(QString, kept);
        QVERIFY(runTask(env->llm->setHideThinkBlocks(true)));
        env->provider.defaultOutcome = ProviderFake::Outcome::of(ProviderFake::Outcome::NoEnd, sent);
        QVERIFY(send(QStringLiteral("Tell me something")));

        const QList<ChatMessage> answers = answerMessages();
        QCOMPARE(answers.size(), kept.isEmpty() ? 1 : 2);
        if (!kept.isEmpty())
            QCOMPARE(answers[0].content, kept + QStringLiteral("\n\n*[Incomplete answer]*"));
        QVERIFY2(answers.last().content.contains(QStringLiteral("The answer was cut off: ")),
            qPrintable(answers.last().content));
        for (const ChatMessage &m : answers)
            QVERIFY2(!m.content.contains(QStringLiteral("private reasoning")), qPrintable(m.content));
    }

    // A tool call the model was not allowed to make, after text was shown:
    // neither the provider's tool-less fall-back nor the turn's retry asks
    // again (the text would be followed by another answer); the text stays.
    void unexpectedToolCallAfterTextIsNotAskedAgain()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(false));
        LLMEndpoints endpoints;
        endpoints.of(LLMProvider::gemini).baseUrl = env->provider.geminiBaseUrl();
        env->llm->setEndpoints(endpoints);
        QVERIFY(runTask(env->llm->connectProvider(LLMProvider::gemini,
            { .model = QStringLiteral("gemini-2.5-flash"),
                .apiKey = QStringLiteral("AIzaTestKey-0123456789"),
                .persist = false })));
        const auto chunk = [](const Json &candidate) {
            return "data: " + JsonUtil::dump(Json { { "candidates", Json::array({ candidate }) } })
                + "\r\n\r\n";
        };
        const FakeReply stream = FakeReply::sse(
            { chunk(Json { { "content",
                               { { "parts", Json::array({ Json { { "text", "MID-PART-ONE " } } }) },
                                   { "role", "model" } } },
                  { "index", 0 } }),
                chunk(Json { { "content", { { "role", "model" } } },
                    { "finishReason", "UNEXPECTED_TOOL_CALL" }, { "index", 0 } }) });
        env->provider.server().clearRequests();
        for (int i = 0; i < 4; ++i)
            env->provider.server().enqueue(stream);
        QVERIFY(runTask(env->chat->sendMessage(QStringLiteral("Hello"))));

        const QList<RecordedRequest> requests
            = env->provider.requestsTo("/v1beta/models/gemini-2.5-flash:streamGenerateContent")
            + env->provider.requestsTo("/v1beta/models/gemini-2.5-flash:generateContent");
        QCOMPARE(requests.size(), 1);
        int shown = 0;
        for (const ChatMessage &m : env->chat->messages())
            shown += int(m.content.count(QStringLiteral("MID-PART-ONE")));
        QCOMPARE(shown, 1);
    }

    void overloadNamesTheProviderAndTheRetriesMade_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("connectionRetries");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("shown");
        // A failure in mid-stream is not sent again, whatever the policy.
        QTest::addRow("Claude, overloaded in mid-stream")
            << QStringLiteral("claude") << 3 << 1
            << QStringLiteral("The Claude API is overloaded. Please wait a few minutes and try again.");
        // The connection's retry, and no request without tools: an overload
        // is not about the tools.
        QTest::addRow("OpenAI-compatible server, overloaded at every request")
            << QStringLiteral("compatible") << 1 << 2
            << QStringLiteral(
                   "The OpenAI-compatible API is overloaded. The system already retried automatically "
                   "once. Please wait a few minutes and try again.");
    }

    void overloadNamesTheProviderAndTheRetriesMade()
    {
        QFETCH(QString, provider);
        QFETCH(int, connectionRetries);
        QFETCH(int, requests);
        QFETCH(QString, shown);
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp(false));
        LLMEndpoints endpoints;
        endpoints.of(LLMProvider::claude).baseUrl = env->provider.anthropicBaseUrl();
        env->llm->setEndpoints(endpoints);
        env->llm->setRetryPolicy(
            RetryPolicy { connectionRetries, std::chrono::milliseconds(1), std::chrono::milliseconds(1), 0 });
        QByteArray path = "/v1/chat/completions";
        if (provider == QLatin1String("claude")) {
            path = "/v1/messages";
            QVERIFY(runTask(env->llm->connectProvider(LLMProvider::claude,
                { .model = QStringLiteral("claude-sonnet-4-20250514"),
                    .apiKey = QStringLiteral("sk-ant-test"),
                    .persist = false })));
            env->provider.server().enqueue(ProviderFake::anthropicStreamErrorReply(
                QStringLiteral("Partial"), QStringLiteral("overloaded_error"), QStringLiteral("Overloaded")));
        } else {
            QVERIFY(runTask(env->llm->connectProvider(LLMProvider::openaiCompatible,
                { .model = QStringLiteral("gpt-4o"),
                    .url = env->provider.openAIBaseUrl(),
                    .persist = false })));
            env->provider.defaultOutcome = ProviderFake::Outcome::error(503,
                ProviderFake::openAIError(QStringLiteral("The server is overloaded, try again later."),
                    QStringLiteral("server_error"), {}));
        }
        QVERIFY(runTask(env->chat->sendMessage(QStringLiteral("Hello"))));
        QCOMPARE(env->chat->messages().last().content, shown);
        QCOMPARE(env->provider.requestsTo(path).size(), requests);
    }

    void plainReplyToTheStreamingRequestIsTheAnswer()
    {
        env->provider.defaultOutcome = ProviderFake::Outcome::of(ProviderFake::Outcome::PlainJson, kAnswer);
        QVERIFY(send(QStringLiteral("Tell me something")));
        const QList<ChatMessage> answers = answerMessages();
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().content, kAnswer);
        QCOMPARE(env->chatBodies().size(), 1);
    }

    void pageThatIsNoAnswerIsAnErrorNamingIt()
    {
        env->provider.defaultOutcome = ProviderFake::Outcome::raw(
            "<!DOCTYPE html>\n<html><body><h1>Gateway sign-in</h1></body></html>\n", "text/html");
        QVERIFY(send(QStringLiteral("Tell me something")));
        const QList<ChatMessage> answers = answerMessages();
        QCOMPARE(answers.size(), 1);
        const QString shown = answers.first().content;
        QVERIFY2(shown.startsWith(QStringLiteral("AI Error: ")), qPrintable(shown));
        QVERIFY2(
            shown.contains(QStringLiteral("text/html")) && shown.contains(QStringLiteral("Gateway sign-in")),
            qPrintable(shown));
        QVERIFY(!shown.contains(QStringLiteral("Tool output too large")));
        QCOMPARE(env->chatBodies().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatStreaming)
#include "tst_chat_streaming.moc"
