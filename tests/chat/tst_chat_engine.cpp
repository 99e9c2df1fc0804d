// Chat turns against the OpenAI-compatible provider fake and a scripted tool
// server: the tool loop and its endings, tool-call ids, stop, the reset
// marker, the answer triage and multi-step prompts, checked in the engine's
// history and in the request bodies the provider received.
#include "chat_test_env.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

namespace {

// The id is built from the length of the text, so "one" and "two" both become user-3. Tests should
// therefore tell user messages apart by their content and not by this id.
ChatMessage userMessage(const QString &text, bool multiStep = false)
{
    return ChatMessage::text(QStringLiteral("user-%1").arg(text.size()), text, ChatRole::user, multiStep);
}

// The arguments go in as serialised JSON, because the OpenAI protocol streams them as a string and
// not as an object.
ProviderFake::StreamedCall call(const QString &id, const QString &name, const Json &arguments)
{
    return ProviderFake::StreamedCall { id, name, JsonUtil::dumpString(arguments) };
}

// A value that is not a string is returned as its JSON text, so a wrong type shows up readably in
// a failed comparison.
QString str(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// Absent or null content gives an empty text, as an assistant message that only carries tool calls
// may have no content.
QString wireText(const Json &message)
{
    return message.contains("content") && message["content"].is_string()
        ? QString::fromStdString(message["content"].get<std::string>())
        : QString();
}

// Every call an assistant message lists has a tool message with its id, and
// every tool message answers a listed call.
bool callsAndAnswersMatch(const QList<ChatMessage> &history, QString *why)
{
    // Sets make the check independent of order and of repeated ids. Two empty sets match as well,
    // so a history without any calls passes.
    QSet<QString> listed;
    QSet<QString> answered;
    for (const ChatMessage &m : history) {
        if (m.role == ChatRole::assistant && m.pendingToolCalls) {
            for (const ToolCallRecord &c : *m.pendingToolCalls)
                listed.insert(c.id);
        }
        if (m.role == ChatRole::tool)
            answered.insert(m.id);
    }
    // Compares both directions at once: a listed call without an answer and an answer without a
    // listed call each make the sets differ.
    if (listed != answered) {
        *why = QStringLiteral("listed %1, answered %2")
                   .arg(QStringList(listed.begin(), listed.end()).join(QLatin1Char(',')),
                       QStringList(answered.begin(), answered.end()).join(QLatin1Char(',')));
        return false;
    }
    return true;
}

} // namespace

// Each test queues the provider's answers in the order in which the engine will ask for them,
// sends a prompt and then reads the history and the recorded request bodies. An extra answer
// queued at the end often serves as bait: had the engine asked once too often, the number of
// bodies would show it.
class TestChatEngine : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatEnv> env;

    bool send(const QString &text, bool multiStep = false)
    {
        return runTask(env->chat->sendChatMessage(userMessage(text, multiStep)));
    }

private Q_SLOTS:
    // After the initialisation the history holds just the system message, so the first prompt of a
    // test lands at index 1. Several tests count on these positions.
    void init()
    {
        env = std::make_unique<ChatEnv>();
        QVERIFY(env->setUp());
        QVERIFY(runTask(env->chat->_initializeChat()));
        QVERIFY(env->chat->isConversationPrimed());
    }
    void cleanup() { env.reset(); }

    void toolTurnEndsWithTheFinalAnswerInThePlaceholdersPlace()
    {
        // Empty text together with a call makes the engine run the tool and ask again; the second
        // queued answer then ends the turn.
        env->answer(QString(),
            { call(QStringLiteral("call_1"), QStringLiteral("get_weather"), Json { { "city", "Paris" } }) });
        env->answer(QStringLiteral("It is sunny in Paris today."));
        QSignalSpy published(env->chat.get(), &ChatService::messagesChanged);
        QSignalSpy grown(env->chat.get(), &ChatService::messageUpdated);

        QVERIFY(send(QStringLiteral("Weather in Paris?")));

        const QList<ChatMessage> &history = env->chat->messages();
        // System message, question, assistant message with the call, tool message and final
        // answer.
        QCOMPARE(history.size(), 5);
        QCOMPARE(history[0].role, ChatRole::system);
        QCOMPARE(history[1].content, QStringLiteral("Weather in Paris?"));
        QCOMPARE(history[2].role, ChatRole::assistant);
        QVERIFY(history[2].pendingToolCalls);
        QCOMPARE(history[2].pendingToolCalls->first().id, QStringLiteral("call_1"));
        QCOMPARE(history[3].role, ChatRole::tool);
        // A tool message takes over the id of the call it answers, which is what
        // callsAndAnswersMatch() builds on.
        QCOMPARE(history[3].id, QStringLiteral("call_1"));
        QCOMPARE(history[3].content, QStringLiteral("Called tool: get_weather\nArguments: {city: Paris}"));
        QVERIFY(history[3].filteredToolResult);
        QCOMPARE(history[4].content, QStringLiteral("It is sunny in Paris today."));
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
        QCOMPARE(env->tools.calls.size(), 1);
        QVERIFY(env->tools.calls[0].arguments == (Json { { "city", "Paris" } }));

        // The second request carries the call and its filtered result.
        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(ChatEnv::toolNames(bodies[0]).size(), 3);
        const Json &messages = bodies[1]["messages"];
        const Json &toolMessage = messages[messages.size() - 1];
        QCOMPARE(str(toolMessage["role"]), QStringLiteral("tool"));
        QCOMPARE(str(toolMessage["tool_call_id"]), QStringLiteral("call_1"));
        QVERIFY(wireText(toolMessage).contains(QStringLiteral("get_weather result for")));
        QCOMPARE(str(messages[messages.size() - 2]["tool_calls"][0]["id"]), QStringLiteral("call_1"));
        // Only the beginning is compared, so further text may follow the configured prompt in the
        // system message.
        QCOMPARE(wireText(messages[0]).startsWith(env->systemPrompt), true);

        // The streamed text filled a placeholder (published whole once, then
        // grown row by row), which the answer replaced.
        QString placeholderId;
        // A placeholder is an empty assistant message without calls at the end of a published
        // list. Later finds overwrite earlier ones, so the id kept is that of the last round,
        // whose text becomes the answer.
        for (const QList<QVariant> &emission : published) {
            const auto list = emission.at(0).value<QList<ChatMessage>>();
            const ChatMessage &last = list.last();
            if (last.role == ChatRole::assistant && last.content.isEmpty() && !last.pendingToolCalls)
                placeholderId = last.id;
        }
        bool sawPartialText = false;
        // Looks for a state in between: the right message with the beginning of the answer but not
        // yet all of it. If the text had arrived in one piece, no emission would qualify.
        for (const QList<QVariant> &emission : grown) {
            const auto message = emission.at(1).value<ChatMessage>();
            if (message.id == placeholderId && message.content.startsWith(QStringLiteral("It is"))
                && message.content != history[4].content)
                sawPartialText = true;
        }
        QVERIFY(!placeholderId.isEmpty());
        QVERIFY(sawPartialText);
        // The answer is a new message with its own id, so whoever holds the placeholder's id does
        // not find it in the final history.
        QVERIFY(history[4].id != placeholderId);
        // This includes the message with the call: the model sent no text with it, yet its entry
        // in the history must not be blank.
        for (const ChatMessage &m : history)
            QVERIFY(!(m.role == ChatRole::assistant && m.content.isEmpty()));
        QVERIFY(env->chat->cumulativeTokens() > 0);
    }

    // A call without an id gets one id, used by the assistant message, its tool
    // message and both wire messages of the next request.
    void callWithoutIdGetsOneIdEverywhere()
    {
        // The call is written as JSON in the answer's text instead of arriving as a streamed call,
        // so the provider supplies no id and the engine has to make one.
        env->answer(
            QStringLiteral("{\"tool_call\": {\"name\": \"get_time\", \"arguments\": {\"zone\": \"UTC\"}}}"));
        env->answer(QStringLiteral("It is noon."));
        QVERIFY(send(QStringLiteral("What time is it?")));

        const QList<ChatMessage> tools = env->messagesWith(ChatRole::tool);
        QCOMPARE(tools.size(), 1);
        QVERIFY(!tools[0].id.isEmpty());
        QString why;
        QVERIFY2(callsAndAnswersMatch(env->chat->messages(), &why), qPrintable(why));
        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        const Json &messages = bodies[1]["messages"];
        // The id is compared between the history and the wire, here for the tool message and below
        // for the assistant message before it. If the two differed, the provider could not assign
        // the result to its call.
        QCOMPARE(QString::fromStdString(messages[messages.size() - 1]["tool_call_id"].get<std::string>()),
            tools[0].id);
        QCOMPARE(
            QString::fromStdString(messages[messages.size() - 2]["tool_calls"][0]["id"].get<std::string>()),
            tools[0].id);
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("It is noon."));
    }

    // The mode says how the tool server behaves. Where it is "ok" the server would have answered,
    // so the failure in that row has to come from the engine's own checks.
    void failedToolEndsTheTurn_data()
    {
        QTest::addColumn<Json>("calls");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("toolText");

        const Json paris = Json { { "city", "Paris" } };
        QTest::addRow("error flag") << Json::array(
            { Json { { "id", "c1" }, { "name", "get_weather" }, { "args", paris } } })
                                    << "error"
                                    << "Called tool: get_weather";
        // The text of the exception is put behind the tool's name in the tool message.
        QTest::addRow("call throws") << Json::array(
            { Json { { "id", "c1" }, { "name", "get_weather" }, { "args", paris } } })
                                     << "throw"
                                     << "Tool error: get_weather failed with: station offline";
        // This tool is not among the offered ones, and the message names it instead of passing the
        // call on.
        QTest::addRow("unknown tool")
            << Json::array({ Json { { "id", "c1" }, { "name", "get_tide" }, { "args", paris } } }) << "ok"
            << "Tool error: \"get_tide\" is not available.";
        // The arguments are empty, so the city is not given; the tool message begins with a marker
        // instead of the usual call line.
        QTest::addRow("own validation")
            << Json::array({ Json { { "id", "c1" }, { "name", "get_weather" }, { "args", Json::object() } } })
            << "ok"
            << "[RECOVERABLE]";
        // The repetition after a failed call must not win a further round.
        QTest::addRow("failure then repetition")
            << Json::array({ Json { { "id", "c1" }, { "name", "get_weather" }, { "args", paris } },
                   Json { { "id", "c2" }, { "name", "get_weather" }, { "args", paris } } })
            << "error"
            << "Called tool: get_weather";
    }

    void failedToolEndsTheTurn()
    {
        QFETCH(Json, calls);
        QFETCH(QString, mode);
        QFETCH(QString, toolText);
        env->tools.handler = [mode](const QString &, const Json &) -> MCPToolResult {
            if (mode == QStringLiteral("throw"))
                throw std::runtime_error("station offline");
            return ScriptedToolClient::textResult(QStringLiteral("no data"), mode == QStringLiteral("error"));
        };
        QList<ProviderFake::StreamedCall> streamed;
        // All calls of the row go into one streamed answer, so the repetition row delivers both of
        // them in the same round.
        for (const Json &c : calls)
            streamed.append(
                call(QString::fromStdString(c["id"]), QString::fromStdString(c["name"]), c["args"]));
        env->answer(QString(), streamed);
        // Bait: a second request would receive this text and raise the number of bodies to 2.
        env->answer(QStringLiteral("must not be asked for"));

        QVERIFY(send(QStringLiteral("Weather please")));

        QCOMPARE(env->chatBodies().size(), 1);
        const QList<ChatMessage> toolMessages = env->messagesWith(ChatRole::tool);
        // A repeated call also gets its own tool message. Without one its id would stay
        // unanswered, and the check at the end would fail.
        QCOMPARE(toolMessages.size(), calls.size());
        QVERIFY2(toolMessages.first().content.startsWith(toolText), qPrintable(toolMessages.first().content));
        // The turn closes on the tool message itself; no assistant text follows that would explain
        // the failure.
        QCOMPARE(env->chat->messages().last().role, ChatRole::tool);
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
        // The counter is back at zero although the turn ended early, so the next turn starts with
        // the full number of rounds.
        QCOMPARE(env->chat->toolIterationCount(), 0);
        QString why;
        QVERIFY2(callsAndAnswersMatch(env->chat->messages(), &why), qPrintable(why));
    }

    // The counterpart of the failures above: here the tool throws as well, but the wording marks
    // the arguments as wrong, so the model gets the message and a chance to correct itself.
    void parameterValidationFailureGoesBackToTheModel()
    {
        env->tools.handler = [](const QString &, const Json &) -> MCPToolResult {
            throw std::runtime_error("Parameter validation failed: city must be a known city");
        };
        env->answer(QString(),
            { call(QStringLiteral("c1"), QStringLiteral("get_weather"), Json { { "city", "Atlantis" } }) });
        env->answer(QStringLiteral("I could not find that city."));

        QVERIFY(send(QStringLiteral("Weather in Atlantis?")));

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        const Json &messages = bodies[1]["messages"];
        QCOMPARE(str(messages[messages.size() - 1]["role"]), QStringLiteral("tool"));
        QVERIFY(wireText(messages[messages.size() - 1]).contains(QStringLiteral("Parameter validation")));
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("I could not find that city."));
        // The counter keeps its value beyond the end of the turn, so it can still be read here.
        QCOMPARE(env->chat->parameterValidationRetryCount(), 1);
    }

    void fifthIterationEndsWithTheNotice()
    {
        // Each round asks for another city, since an identical call would count as a repetition
        // and take a different path. Six answers are queued although five may be used, so it is
        // the limit that ends the turn and not an empty queue.
        for (int i = 1; i <= 6; ++i) {
            env->answer(QString(),
                { call(QStringLiteral("c%1").arg(i), QStringLiteral("get_weather"),
                    Json { { "city", QStringLiteral("City %1").arg(i).toStdString() } }) });
        }
        QVERIFY(send(QStringLiteral("Weather everywhere")));

        // Each of the five requests leads to one tool call, and the fifth result is not sent back
        // to the model.
        QCOMPARE(env->chatBodies().size(), 5);
        QCOMPARE(env->tools.calls.size(), 5);
        QCOMPARE(env->messagesWith(ChatRole::tool).size(), 5);
        const ChatMessage &last = env->chat->messages().last();
        // The notice has the system role, so it can be told apart from an answer of the model.
        QCOMPARE(last.role, ChatRole::system);
        QVERIFY(
            last.content.startsWith(QStringLiteral("⚠️ **Maximum Tool Iteration Limit Reached**\n\n")));
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // A stop frees the engine at once; the stopped turn's late answer is
    // dropped (its tokens still counted) and never reaches the next turn.
    void stopDropsTheLateAnswer()
    {
        // The delay of 500 ms leaves room to stop the turn and to finish a second one before this
        // answer arrives.
        env->answer(QStringLiteral("late answer of the stopped turn"), {}, 500);
        StartedTask<> first(env->chat->sendChatMessage(userMessage(QStringLiteral("slow question"))));
        // Waits until the request has really reached the provider. Stopping earlier would test a
        // turn that never asked.
        QTRY_COMPARE(env->chatBodies().size(), 1);
        QVERIFY(env->chat->streamingMessageId());

        env->chat->stopProcessing();
        // Checked without waiting in between: the state has to change within the stop call itself,
        // while the old request is still open.
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
        const ChatMessage notice = env->chat->messages().last();
        QCOMPARE(
            notice.content, QStringLiteral("⏹️ **Task Cancelled**\n\nProcessing was stopped by user."));
        QCOMPARE(env->messagesWith(ChatRole::assistant).size(), 0); // the placeholder is gone

        env->answer(QStringLiteral("fresh answer"));
        QVERIFY(send(QStringLiteral("quick question")));
        // Taken after the second turn has ended and before the late answer is in, so a later
        // increase can come only from the stopped turn.
        const qint64 tokensBeforeLate = env->chat->cumulativeTokens();
        // The stopped task still runs to its end, and only after that is it certain that the late
        // answer has been dealt with.
        QVERIFY(first.finish());

        QStringList assistantTexts;
        for (const ChatMessage &m : env->messagesWith(ChatRole::assistant))
            assistantTexts << m.content;
        // The late text must appear nowhere in the history, not just be absent from its end.
        QCOMPARE(assistantTexts, QStringList { QStringLiteral("fresh answer") });
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("fresh answer"));
        QVERIFY(env->chat->cumulativeTokens() > tokensBeforeLate);
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // Stopped during a tool call: the call's result is dropped, no further
    // round runs, and the unanswered call leaves the assistant message.
    void stopDuringToolCallLeavesNoUnansweredCall()
    {
        env->tools.callDelayMs = 300;
        env->answer(QString(),
            { call(QStringLiteral("c1"), QStringLiteral("get_weather"), Json { { "city", "Oslo" } }) });
        env->answer(QStringLiteral("must not be asked for"));
        StartedTask<> turn(env->chat->sendChatMessage(userMessage(QStringLiteral("Weather in Oslo?"))));
        // The stop has to fall into the tool call, so the test waits until the call is registered;
        // the delay above then keeps it open.
        QTRY_COMPARE(env->tools.calls.size(), 1);
        env->chat->stopProcessing();
        QVERIFY(turn.finish());

        QCOMPARE(env->chatBodies().size(), 1);
        QCOMPARE(env->messagesWith(ChatRole::tool).size(), 0);
        QString why;
        // As there are no tool messages at this point, the match holds only if no assistant
        // message lists a call any more.
        QVERIFY2(callsAndAnswersMatch(env->chat->messages(), &why), qPrintable(why));
    }

    void resetMarkerSoftResetsAfterTheAnswer()
    {
        env->answer(QStringLiteral("Four."));
        QSignalSpy published(env->chat.get(), &ChatService::messagesChanged);
        QVERIFY(send(QStringLiteral("What is 2+2? <reset>  ")));

        const Json body = env->chatBodies().first();
        // The marker and the blanks around it are cut off before the question goes to the model.
        QCOMPARE(ChatEnv::wireLines(body).last(), QStringLiteral("user: What is 2+2?"));
        // The model's context starts over; the screens still show the answer.
        QCOMPARE(env->chat->messages().size(), 1);
        QCOMPARE(env->chat->messages().first().role, ChatRole::system);
        QVERIFY(env->chat->isConversationPrimed());
        QVERIFY(!env->chat->pendingSoftReset());
        QCOMPARE(env->chat->cumulativeTokens(), 0);
        // The last published list is older than the reset. It still ends with question and answer
        // although the engine's history is down to one message, so the reset must not publish the
        // shortened list.
        const auto shown = published.last().at(0).value<QList<ChatMessage>>();
        QCOMPARE(shown.last().content, QStringLiteral("Four."));
        QCOMPARE(shown[shown.size() - 2].content, QStringLiteral("What is 2+2?"));
    }

    void autoResetFollowsAFailedTurnToo()
    {
        QVERIFY(runTask(env->chat->setAutoResetAfterPrompt(true)));
        // As the default outcome it applies to every request of the turn, so another attempt by
        // the engine cannot succeed.
        env->provider.defaultOutcome = ProviderFake::Outcome::error(500,
            ProviderFake::openAIError(
                QStringLiteral("upstream exploded"), QStringLiteral("server_error"), {}));
        QSignalSpy published(env->chat.get(), &ChatService::messagesChanged);
        QVERIFY(send(QStringLiteral("Hello")));

        // The error text is visible only in what was published, because the reset has already
        // removed it from the history.
        const auto shown = published.last().at(0).value<QList<ChatMessage>>();
        QVERIFY2(
            shown.last().content.startsWith(QStringLiteral("AI Error: ")), qPrintable(shown.last().content));
        QCOMPARE(env->chat->messages().size(), 1);
        QCOMPARE(env->chat->messages().first().role, ChatRole::system);
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // A turn that failed is asked again on the history it left: the model
    // gets the question once more (not a second copy of it), with the
    // failure's notice after it, and the answer follows the retry notice.
    void retryAsksAgainForTheFailedTurn()
    {
        // Refused with the tools and again without them.
        const FakeReply refusal
            = FakeReply::json(ProviderFake::openAIError(QStringLiteral("model is overloaded"),
                                  QStringLiteral("invalid_request_error"), {}),
                400);
        // Both refusals are used up by the first turn, which asks with tools and then without.
        // That leaves the third answer for the retry.
        env->provider.server().enqueue(refusal);
        env->provider.server().enqueue(refusal);
        env->answer(QStringLiteral("Four."));
        QVERIFY(send(QStringLiteral("What is 2+2?")));
        const QString failure = env->chat->messages().last().content;
        QVERIFY2(failure.startsWith(QStringLiteral("AI Error: ")), qPrintable(failure));

        QVERIFY(runTask(env->chat->retryLastRequest()));

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 3);
        // The retry sends the lines of the first request plus the failure as an assistant message.
        // The retry notice stands in the history but is not sent.
        QCOMPARE(ChatEnv::wireLines(bodies[2]),
            ChatEnv::wireLines(bodies[0]) << QStringLiteral("assistant: ") + failure);
        QCOMPARE(env->messagesWith(ChatRole::user).size(), 1);
        const QList<ChatMessage> &history = env->chat->messages();
        // System message, question, failure, retry notice and answer: the failed turn is continued
        // and not replaced.
        QCOMPARE(history.size(), 5);
        QCOMPARE(history[2].content, failure);
        QCOMPARE(history[3].content, QStringLiteral("🔄 Retrying request..."));
        QCOMPARE(history[4].content, QStringLiteral("Four."));
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // Both rows speak of calling the same tool without a call being attached. What differs is
    // whether the text says anything beyond that.
    void announcementsWithoutCalls_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("isError");
        QTest::addRow("bare announcement") << QStringLiteral("Calling tool get_weather now.") << true;
        // A full answer that merely offers a tool call. Matching on the phrase alone would replace
        // useful text with an error.
        QTest::addRow("real answer") << QStringLiteral("Paris is mild in spring. If you want live figures, I "
                                                       "can call tool get_weather for you; until then, "
                                                       "expect around 15 degrees in the afternoon, cooler "
                                                       "nights, and occasional showers that pass quickly. "
                                                       "Pack a light jacket and an umbrella.")
                                     << false;
    }

    void announcementsWithoutCalls()
    {
        QFETCH(QString, answer);
        QFETCH(bool, isError);
        env->answer(answer);
        QVERIFY(send(QStringLiteral("Weather in Paris?")));
        const QString last = env->chat->messages().last().content;
        QCOMPARE(last.startsWith(QStringLiteral("Error: The model said it would call tools")), isError);
        if (!isError)
            QCOMPARE(last, answer);
        // Neither case leads to another request; the announcement ends in an error message and not
        // in a second try.
        QCOMPARE(env->chatBodies().size(), 1);
    }

    // One guidance round per turn, then the answer is kept as it came.
    void malformedCallsGetOneGuidanceRound()
    {
        // The text resembles a tool call but has no form the engine can run, so it is answered
        // with guidance. The second answer has the same defect in order to use up the single
        // guidance round.
        env->answer(QStringLiteral("[TOOL:get_weather] Paris"));
        env->answer(QStringLiteral("[TOOL:get_weather] Paris, again"));
        env->answer(QStringLiteral("must not be asked for"));
        QVERIFY(send(QStringLiteral("Weather in Paris?")));

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        // The guidance goes to the model as a system message at the end of the second request.
        QVERIFY(ChatEnv::wireLines(bodies[1]).last().startsWith(QStringLiteral("system: ")));
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("[TOOL:get_weather] Paris, again"));
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    void sendWhileBusyIsRefused()
    {
        env->answer(QStringLiteral("slow"), {}, 300);
        StartedTask<> first(env->chat->sendChatMessage(userMessage(QStringLiteral("one"))));
        // Counted after the first turn has started, so its own messages are included and any
        // difference comes from the refused one.
        const qsizetype before = env->chat->messages().size();
        // Here a refusal is a false result and not an exception, and the refused text does not
        // enter the history.
        QVERIFY(!runTask(env->chat->sendChatMessage(userMessage(QStringLiteral("two")))));
        QCOMPARE(env->chat->messages().size(), before);
        // Lets the first turn end while the engine still exists; cleanup() would destroy it right
        // after the test.
        QVERIFY(first.finish());
    }

    // Three steps: the second gets the first's answer and only its own tool,
    // and stops after its tool; the third gets that tool's text and no tools.
    // From the second step on the model sees only the step's messages.
    void threeStepPrompt()
    {
        env->answer(QStringLiteral("Paris"));
        env->answer(QString(),
            { call(QStringLiteral("s2"), QStringLiteral("get_weather"), Json { { "city", "Paris" } }) });
        env->answer(QStringLiteral("Summary done."));
        env->tools.handler = [](const QString &, const Json &) {
            return ScriptedToolClient::textResult(QStringLiteral("Sunny, 21 C"));
        };
        // The separator begins a new step, and the flags in brackets right behind it apply to that
        // step only: a named tool, stop after the tool, or no tools. The first step has no flags
        // and so gets all tools. The placeholders are filled when their step starts, not when the
        // prompt is split.
        const QString prompt
            = QStringLiteral("Name a city.\n++#++[NT:get_weather][STOP]\nWeather in ${prompt_result}\n"
                             "++#++[N0]\nSummarise: ${tool_result}");
        QVERIFY(send(prompt, true));

        const QList<Json> bodies = env->chatBodies();
        // One request per step. The second step would need another one for the tool's result, but
        // its stop flag ends it after the call.
        QCOMPARE(bodies.size(), 3);
        QCOMPARE(ChatEnv::toolNames(bodies[0]).size(), 3);
        QCOMPARE(ChatEnv::wireLines(bodies[0]).last(), QStringLiteral("user: Name a city."));

        QCOMPARE(ChatEnv::toolNames(bodies[1]), QStringList { QStringLiteral("get_weather") });
        const QStringList second = ChatEnv::wireLines(bodies[1]);
        // Just the system message and the step's own text; the first step's question and answer
        // are not sent along.
        QCOMPARE(second.size(), 2);
        QVERIFY(second[0].startsWith(QStringLiteral("system: ") + env->systemPrompt));
        QCOMPARE(second[1], QStringLiteral("user: Weather in Paris"));

        // A step without tools leaves the field out of the request altogether instead of sending
        // an empty list.
        QVERIFY(!bodies[2].contains("tools"));
        const QStringList third = ChatEnv::wireLines(bodies[2]);
        QCOMPARE(third.size(), 2);
        QCOMPARE(third[1], QStringLiteral("user: Summarise: Sunny, 21 C"));

        QStringList users;
        for (const ChatMessage &m : env->messagesWith(ChatRole::user))
            users << m.content;
        // The history keeps the step texts with the placeholders already replaced, so it shows
        // what the model was really asked.
        QCOMPARE(users,
            (QStringList { QStringLiteral("Name a city."), QStringLiteral("Weather in Paris"),
                QStringLiteral("Summarise: Sunny, 21 C") }));
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("Summary done."));
        QVERIFY(!env->chat->multiStepMode());
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // A multi-step prompt stopped in its first step and replaced by a plain
    // turn: the plain turn gets all tools and the whole history, not the
    // stopped step's, and the engine leaves multi-step mode.
    void stoppedPromptLeavesNoStepStateToTheNextTurn()
    {
        // Late enough for the plain turn to start while the stopped prompt is still waiting for
        // its first step.
        env->answer(QStringLiteral("late step answer"), {}, 400);
        env->answer(QStringLiteral("plain answer"));
        StartedTask<> prompt(env->chat->sendChatMessage(
            userMessage(QStringLiteral("++#++[N0]\nStep one\n++#++[N0]\nStep two"), true)));
        QTRY_COMPARE(env->chatBodies().size(), 1);
        env->chat->stopProcessing();

        // Sent before the old task has ended, since this overlap is where settings of the stopped
        // step could leak into the new turn.
        QVERIFY(runTask(env->chat->sendMessage(QStringLiteral("Plain question"))));
        QVERIFY(prompt.finish());

        const QList<Json> bodies = env->chatBodies();
        // One request per turn: the second step of the stopped prompt is never asked, even after
        // its first answer has come in.
        QCOMPARE(bodies.size(), 2);
        QVERIFY(!bodies[0].contains("tools"));
        QCOMPARE(ChatEnv::toolNames(bodies[1]).size(), 3);
        // The stopped step's question stays part of the history, and the plain turn sends it
        // along, as it is not limited to a step's own messages.
        QVERIFY(ChatEnv::wireLines(bodies[1]).contains(QStringLiteral("user: Step one")));
        QVERIFY(!env->chat->multiStepMode());
        QVERIFY(!env->chat->stepTools());
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("plain answer"));
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // After a stop-after-tool step the prompt is still under way: the engine
    // stays busy for the next step, and a stop there ends the prompt.
    void promptStaysStoppableAfterAStopAfterToolStep()
    {
        env->answer(QString(),
            { call(QStringLiteral("t1"), QStringLiteral("get_weather"), Json { { "city", "Oslo" } }) });
        env->answer(QStringLiteral("must not be asked for"));
        // Stays empty if the second step never begins, which keeps that case apart from a step
        // that begins with the wrong state.
        std::optional<ProcessingType> atStepTwo;
        // The stop is called from inside the signal, at the moment the second step's text enters
        // the history and before its request goes out. That hits the gap between two steps without
        // relying on timing.
        QObject::connect(
            env->chat.get(), &ChatService::messageAdded, this, [this, &atStepTwo](const ChatMessage &m) {
                if (m.role != ChatRole::user || m.content != QStringLiteral("Summarise"))
                    return;
                atStepTwo = env->chat->processingType();
                env->chat->stopProcessing();
            });
        // The prompt starts with the separator so that the first step can carry flags; the empty
        // part before it does not become a step.
        QVERIFY(send(QStringLiteral("++#++[STOP]\nWeather in Oslo\n++#++\nSummarise"), true));

        QVERIFY(atStepTwo);
        // The first step made its last move in a tool call, yet the engine must already count as
        // busy with the model here. Were it idle, the stop would find nothing to end.
        QCOMPARE(*atStepTwo, ProcessingType::llm);
        // Only the first step asked the model; the second was stopped before its request, so the
        // bait answer stays in the queue.
        QCOMPARE(env->chatBodies().size(), 1);
        QCOMPARE(env->chat->messages().last().content,
            QStringLiteral("⏹️ **Task Cancelled**\n\nProcessing was stopped by user."));
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
        QVERIFY(!env->chat->multiStepMode());
    }

    // The repetition path honours the step's stop-after-tool flag.
    void repetitionInAStopAfterToolStepEndsTheStep()
    {
        const Json args { { "city", "Rome" } };
        // Two calls in one answer with the same tool and the same arguments, so the second one is
        // a repetition of a call that succeeded.
        env->answer(QString(),
            { call(QStringLiteral("r1"), QStringLiteral("get_weather"), args),
                call(QStringLiteral("r2"), QStringLiteral("get_weather"), args) });
        env->answer(QStringLiteral("You are welcome."));
        QVERIFY(send(QStringLiteral("++#++[STOP]\nWeather in Rome\n++#++[N0]\nThanks"), true));
        // Step 1 made one request; step 2 made the second one.
        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(ChatEnv::wireLines(bodies[1]).last(), QStringLiteral("user: Thanks"));
        // The repetition is not passed on to the tool server; the result of the first call has to
        // serve for both.
        QCOMPARE(env->tools.calls.size(), 1);
        QCOMPARE(env->chat->messages().last().content, QStringLiteral("You are welcome."));
    }
};

QTEST_GUILESS_MAIN(TestChatEngine)
#include "tst_chat_engine.moc"
