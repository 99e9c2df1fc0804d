/*
 * Checks how tool calls are found in the free text of a model's answer, whether written in tags,
 * code blocks, special tokens, function syntax, plain text or bare JSON. Table-driven tests
 * compare calls with fixed expectations, while two randomised tests hold the hand-written scanners
 * to the regular expressions they stand for. Several tests read the application log as evidence,
 * since its lines show how often an object was taken up and how much of the answer was quoted.
 * That works because init() empties the log before a test runs. One test also follows long answers
 * to a worker thread and back.
 */
#include "llm/tool_call_extraction.h"
#include "core/json_bounded.h"
#include "core/logger.h"
#include "common/coro_test.h"
#include "common/text_shapes.h"
#include "core/run_aside.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <memory>

// Calls as a JSON array of {"name", "arguments"}, so that order, key order and
// 3 versus 3.0 are all compared.
static QString callsText(const QList<LLMToolCall> &calls)
{
    // Starts as an explicit array so that an empty list of calls prints as "[]" and not as "null";
    // many expectations below rely on that.
    Json list = Json::array();
    for (const LLMToolCall &call : calls) {
        // The extraction is expected to leave the id unset. Should one appear, this text replaces
        // the JSON, so the comparison fails and shows the id.
        if (call.id)
            return QStringLiteral("unexpected id ") + *call.id;
        list.push_back(Json { { "name", call.name.toStdString() }, { "arguments", call.arguments } });
    }
    return JsonUtil::dumpString(list);
}

// Level and whole message must both match exactly. The history is limited in length, so a line
// pushed out by later ones is not found.
static bool logged(LogLevel level, const QString &text)
{
    for (const LogRecord &record : appLogger().history()) {
        if (record.level == level && record.message == text)
            return true;
    }
    return false;
}

#include "extraction_cases.h"

// Slots ending in _data supply the rows for the slot of the same name; some take them from
// functions in extraction_cases.h, others build them in place.
class TestToolCallExtraction : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { appLogger().setConsoleOutput(false); }
    // Runs before every test function and every row, so a line logged for one row cannot satisfy
    // the check of the next.
    void init() { appLogger().clearHistory(); }

    void patternsCompile()
    {
        const auto patterns = ToolCallExtraction::patterns();
        // A lower bound, so that the loop cannot pass on an empty list. An invalid
        // QRegularExpression does not fail when it is built; it just never matches, and would show
        // only as calls that are not found.
        QVERIFY(patterns.size() >= 6);
        for (const QRegularExpression *re : patterns)
            QVERIFY2(re->isValid(), qPrintable(re->pattern() + QStringLiteral(": ") + re->errorString()));
    }

    // The reference scanner against the pattern it replaced, on random texts
    // of the pieces the pattern looks at.
    void rawReferencesAgreeWithPattern()
    {
        // Matches the quoted word tool_call anywhere, but "name" only when a colon follows, with
        // whitespace allowed between.
        const QRegularExpression pattern(QStringLiteral(R"re("tool_call"|"name"\s*:)re"));
        // The pieces include both \v, which \s matches, and a no-break space, which \s does not
        // match without the Unicode option. A scanner built on a broader idea of whitespace would
        // disagree here.
        const QStringList pieces = { u"\""_qs, u"tool_call"_qs, u"name"_qs, u":"_qs, u" "_qs, u"\t"_qs,
            u"\v"_qs, u"\u00a0"_qs, u"\n"_qs, u"x"_qs, u"{"_qs };
        // A fixed seed gives the same texts on each run, so a failure can be repeated.
        QRandomGenerator rng(99);
        for (int i = 0; i < 20000; ++i) {
            QString text;
            // Gives 0 to 13 pieces, so the empty text is tried as well.
            const int length = int(rng.bounded(14));
            for (int p = 0; p < length; ++p)
                text += pieces[rng.bounded(pieces.size())];
            QList<qsizetype> expected;
            // Collects the position of each match's opening quote. For x"tool_call" that is 1;
            // "name" followed by a space and a colon gives 0, while "name" alone gives nothing.
            for (auto it = pattern.globalMatch(text); it.hasNext();)
                expected << it.next().capturedStart();
            QCOMPARE(ToolCallExtraction::rawReferences(text), expected);
        }
    }

    // The object-notation scanners against the four patterns they replaced
    // (each pass on the result of the one before), on random texts of the
    // pieces those patterns look at.
    void objectNotationAgreesWithPatterns()
    {
        const QRegularExpression key(QStringLiteral("(\\w+):"));
        // Takes an unquoted value after a colon, up to a comma or closing bracket. The lookahead
        // leaves that delimiter, and the whitespace before it, outside the match.
        const QRegularExpression value(
            QStringLiteral(":\\s*([^\"\\[\\]{},\\s][^,\\[\\]{}]*?)(?=\\s*[,\\]\\}])"));
        const QRegularExpression first(
            QStringLiteral("\\[\\s*([^\"\\[\\]{},\\s][^,\\]\\[{}]*?)(?=\\s*[,\\]])"));
        // Begins at the comma that the lookahead of the previous match left unread, so in [a,b,c]
        // both b and c are found in one pass.
        const QRegularExpression later(
            QStringLiteral(",\\s*([^\"\\[\\]{},\\s][^,\\]\\[{}]*?)(?=\\s*[,\\]])"));
        const auto literal = [](const QString &v) {
            if (v == u"true" || v == u"false" || v == u"null")
                return true;
            bool ok = false;
            const double d = v.toDouble(&ok);
            return ok && std::isfinite(d);
        };
        // Copies the text between matches unchanged and lets a callback compute each replacement.
        // Since a match ends before its lookahead, the delimiter is copied as part of the next
        // gap.
        const auto replaceEach = [](const QString &text, const QRegularExpression &re, auto replacement) {
            QString out;
            qsizetype last = 0;
            for (auto it = re.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                out += QStringView(text).mid(last, m.capturedStart() - last);
                out += replacement(m);
                last = m.capturedEnd();
            }
            out += QStringView(text).mid(last);
            return out;
        };
        // Runs the four passes in order. {key:[a,1]} becomes {"key":[a,1]}, is left alone by the
        // value pass because a bracket follows the colon, becomes {"key":["a",1]} and finally
        // {"key":["a", 1]}.
        const auto expected = [&](const QString &text) -> QString {
            QString out = replaceEach(text, key, [](const QRegularExpressionMatch &m) {
                return QLatin1Char('"') + m.captured(1) + QStringLiteral("\":");
            });
            out = replaceEach(out, value, [&](const QRegularExpressionMatch &m) {
                const QString v = m.captured(1).trimmed();
                return literal(v) ? QStringLiteral(": ") + v : QStringLiteral(": \"") + v + QLatin1Char('"');
            });
            // Whitespace is treated differently here: a literal keeps the match as it was, so [ 1]
            // is unchanged, whereas [ a] turns into ["a"]. The passes for values and later
            // elements always write exactly one space.
            out = replaceEach(out, first, [&](const QRegularExpressionMatch &m) {
                const QString v = m.captured(1).trimmed();
                return literal(v) ? m.captured(0) : QStringLiteral("[\"") + v + QLatin1Char('"');
            });
            return replaceEach(out, later, [&](const QRegularExpressionMatch &m) {
                const QString v = m.captured(1).trimmed();
                return literal(v) ? QStringLiteral(", ") + v : QStringLiteral(", \"") + v + QLatin1Char('"');
            });
        };
        // Several pieces are there for their edge cases. A no-break space is not whitespace to \s
        // but is removed by trimmed(), so a value made of it alone comes out as an empty string in
        // quotes. The accented letter is likewise outside the pattern's \w.
        const QStringList pieces = { u":"_qs, u","_qs, u"["_qs, u"]"_qs, u"{"_qs, u"}"_qs, u"\""_qs, u" "_qs,
            u"  "_qs, u"\t"_qs, u"\n"_qs, u"\v"_qs, u"\u00a0"_qs, u"\u2003"_qs, u"a"_qs, u"key"_qs, u"_"_qs,
            u"\u00e9"_qs, u"1"_qs, u"-2.5"_qs, u"true"_qs, u"null"_qs, u"nan"_qs, u"x y"_qs };
        QRandomGenerator rng(55);
        for (int i = 0; i < 30000; ++i) {
            QString text;
            const int length = int(rng.bounded(18));
            for (int p = 0; p < length; ++p)
                text += pieces[rng.bounded(pieces.size())];
            // Many of these texts are not valid notation, before or after conversion. Only
            // agreement with the patterns is asked for, so the scanner has to match them on broken
            // input too.
            QCOMPARE(ToolCallExtraction::_convertJsObjectToJson(text), expected(text));
        }
    }

    void formats_data() { addFormatsRows(); }

    void formats()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QCOMPARE(callsText(ToolCallExtraction::_extractToolCalls(answer)), expected);
    }

    void logLines_data() { addLogLinesRows(); }

    void logLines()
    {
        QFETCH(QString, answer);
        QFETCH(int, level);
        QFETCH(QString, line);
        // The calls are ignored here; the rows are about the line that reading leaves in the log.
        ToolCallExtraction::_extractToolCalls(answer);
        QVERIFY2(logged(LogLevel(level), line), qPrintable(line));
    }

    // One object with many "name" (or "tool_call") keys at one level: it was
    // copied, logged and parsed again for each of them. Read once now, and the
    // log holds previews of bounded length (its speed: bench_tool_call_extraction).
    void manyKeysInOneObjectAreReadOnce_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("name") << "name";
        QTest::addRow("tool_call") << "tool_call";
    }

    void manyKeysInOneObjectAreReadOnce()
    {
        QFETCH(QString, key);
        // Holds 4000 keys at one level and no valid call, so the result is empty and the work
        // shows only in the log.
        const QString text = manyKeysInOneObject(key, 4000);
        QVERIFY(ToolCallExtraction::_extractToolCalls(text).isEmpty());
        // Counts how often the object was taken up. The answer must be one, however many of its
        // keys could have started a candidate.
        int candidates = 0;
        for (const LogRecord &record : appLogger().history()) {
            candidates
                += record.message.startsWith(QStringLiteral("Found potential complete JSON object")) ? 1 : 0;
            QVERIFY2(record.message.size() < 1000, qPrintable(record.message.left(80)));
        }
        QCOMPARE(candidates, 1);
        // The preview is the first 500 characters, followed by an ellipsis and the full length, so
        // the log still tells how long the answer was.
        QVERIFY(logged(LogLevel::Info,
            QStringLiteral("FULL LLM CONTENT: ") + text.left(500)
                + QStringLiteral("… (%1 characters in all)").arg(text.size())));
    }

    // Objects with a "name" nested in one another: each is a candidate. The
    // call inside is found; the first candidates are logged once each,
    // briefly, the rest counted in one line (an answer can hold thousands);
    // the ones past the reader's depth are no JSON it reads.
    void nestedObjectsAreCandidatesReadTogether_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("candidates");
        const QString call = QStringLiteral(R"({"name":"get_weather","arguments":{"city":"Oslo"}})");
        // The log keeps its last thousand lines: a few hundred candidates.
        QTest::addRow("name objects") << nestedNameObjects(300) << "[]" << 300;
        // The innermost value is cut short, which makes all the objects around it unreadable as
        // well, yet each still counts as a candidate.
        QTest::addRow("broken at the bottom") << nestedNameObjects(300, QStringLiteral("tru")) << "[]" << 300;
        QTest::addRow("a call inside") << nestedNameObjects(300, call)
                                       << R"([{"name":"get_weather","arguments":{"city":"Oslo"}}])" << 301;
        // The outermost object the reader takes is the call, its arguments
        // the calls inside it.
        QTest::addRow("calls nested past the reader's depth") << nestedCalls(700) << "first" << 700 - 510;
    }

    void nestedObjectsAreCandidatesReadTogether()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QFETCH(int, candidates);
        appLogger().clearHistory();
        const QList<LLMToolCall> calls = ToolCallExtraction::_extractToolCalls(answer);
        // "first" is a marker, not JSON: the arguments in that row are nested too deeply to write
        // out in the table, so their depth is measured instead.
        if (expected == QLatin1String("first")) {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls[0].name, QStringLiteral("get_weather"));
            // The arguments down to the innermost {}: one level fewer than the reader takes.
            QCOMPARE(nestedCallsDepth(calls[0].arguments), BoundedJson::MaxNesting - 1);
        } else {
            QCOMPARE(callsText(calls), expected);
        }
        // This counter hides the function of the same name for the rest of the slot, which is why
        // the check further down is written ::logged.
        int logged = 0;
        for (const LogRecord &record : appLogger().history()) {
            logged
                += record.message.startsWith(QStringLiteral("Found potential complete JSON object")) ? 1 : 0;
            QVERIFY2(record.message.size() < 1000, qPrintable(record.message.left(80)));
        }
        // Sixteen candidates get a line of their own and the rest share one: 300 leave 284, 301
        // leave 285, and 700 - 510 = 190 leave 174.
        QCOMPARE(logged, 16);
        QVERIFY(::logged(LogLevel::Info,
            QStringLiteral("%1 more potential JSON objects were read without a line each")
                .arg(candidates - 16)));
        // Limits the log as a whole, so no other message may be written once per candidate either.
        QVERIFY2(
            appLogger().history().size() < 80, qPrintable(QString::number(appLogger().history().size())));
    }

    // Lines that quote the answer quote a bounded preview of it.
    void logLinesQuoteBoundedPreviews_data()
    {
        QTest::addColumn<QString>("answer");
        // 200 times longer than the limit on a log message. Each row places it where a different
        // form of call would have it quoted.
        const QString big = QStringLiteral("x").repeated(200000);
        QTest::addRow("fenced object")
            << QStringLiteral("```json\n{\"tool_call\": {\"name\": \"a\"}, \"pad\": \"") + big
                + QStringLiteral("\"}\n```");
        // Here the padding is part of a key and not of a value, so a message that lists the keys
        // found has to be shortened too.
        QTest::addRow("fenced object, wrong keys")
            << QStringLiteral("```json\n{\"k") + big + QStringLiteral("\": 1, \"tool_call\": 2}\n```");
        QTest::addRow("tag") << QStringLiteral("<tool_call>{\"name\": \"") + big
                + QStringLiteral("\", \"arguments\": {}}</tool_call>");
        QTest::addRow("tool call content")
            << QStringLiteral("{\"tool_call\": {\"pad\": \"") + big + QStringLiteral("\"}}");
        QTest::addRow("function syntax") << QStringLiteral("<function=f>{\"a\": ") + big + u'}';
    }

    void logLinesQuoteBoundedPreviews()
    {
        QFETCH(QString, answer);
        ToolCallExtraction::_extractToolCalls(answer);
        // The failure text is cut to 80 characters, so that a message that is too long does not
        // flood the test output as well.
        for (const LogRecord &record : appLogger().history())
            QVERIFY2(record.message.size() < 1000, qPrintable(record.message.left(80)));
    }

    void toolCodeWarnsAndGoesOn()
    {
        // The unsupported form comes first and a valid call follows, so finding the call shows
        // that the warning does not end the reading.
        const QString answer = QStringLiteral(
            "{\"tool_code\": \"print(1)\"}\n<tool_call>{\"name\": \"a\", \"arguments\": {}}</tool_call>");
        QCOMPARE(callsText(ToolCallExtraction::_extractToolCalls(answer)),
            QStringLiteral(R"([{"name":"a","arguments":{}}])"));
        QVERIFY(logged(LogLevel::Error,
            QString::fromUtf8("⚠️ WARNING: Found INVALID \"tool_code\" format in LLM response")));
        QVERIFY(logged(LogLevel::Error,
            QStringLiteral(" \"tool_code\" is NOT SUPPORTED - only \"tool_call\" format is valid")));
        QVERIFY(logged(LogLevel::Error,
            QStringLiteral("This will prevent tool execution. Please fix LLM instructions.")));
        // The three dots are added even though this answer is short enough to be quoted whole.
        QVERIFY(
            logged(LogLevel::Error, QStringLiteral("Response preview: ") + answer + QStringLiteral("...")));
    }

    // Arguments nested deeper than the bounded reader takes are a malformed
    // candidate in every form; nothing is copied or written recursively.
    void deepArgumentsAreMalformed_data()
    {
        QTest::addColumn<QString>("answer");
        // The brackets are balanced and the JSON is well formed, so the 20000 levels are the only
        // reason to refuse it.
        const QString deep = QStringLiteral("{\"name\":\"get_weather\",\"arguments\":{\"a\":")
            + QString(20000, u'[') + QString(20000, u']') + QStringLiteral("}}");
        QTest::addRow("bare") << deep;
        QTest::addRow("in tags") << QStringLiteral("<tool_call>") + deep + QStringLiteral("</tool_call>");
        QTest::addRow("in a code block")
            << QStringLiteral("```json\n{\"tool_call\": ") + deep + QStringLiteral("}\n```");
        QTest::addRow("special token") << QStringLiteral("<|tool_call|>") + deep;
        // This form carries the name in its tag, so the object holds the arguments alone and
        // cannot reuse the text above.
        QTest::addRow("function syntax") << QStringLiteral("<function=get_weather>{\"a\":")
                + QString(20000, u'[') + QString(20000, u']') + u'}';
    }

    void deepArgumentsAreMalformed()
    {
        QFETCH(QString, answer);
        // The call is dropped as a whole; it must not come back with empty or shortened arguments.
        QCOMPARE(callsText(ToolCallExtraction::_extractToolCalls(answer)), QStringLiteral("[]"));
    }

    // An answer holding hundreds of items of one form: the first few are
    // logged line by line, the rest counted in one line.
    void linesPerItemAreBounded_data()
    {
        QTest::addColumn<QString>("answer");
        // The plural noun that the summary line uses for this form; the test inserts it into the
        // expected text.
        QTest::addColumn<QString>("items");
        // Items that are not valid JSON, like {oops}, and items that are proper calls both occur
        // in the rows, so the limit is tested for failures and for successes.
        QTest::addRow("tags") << QStringLiteral("<tool_call>{oops}</tool_call> ").repeated(200)
                              << QStringLiteral("XML tool call tags");
        QTest::addRow("special tokens") << QStringLiteral("<|tool_call|>{oops} ").repeated(200)
                                        << QStringLiteral("<|tool_call|> patterns");
        QTest::addRow("function syntax") << QStringLiteral("<function=f>{\"a\":1} ").repeated(200)
                                         << QStringLiteral("<function=...> patterns");
        QTest::addRow("plain text") << QStringLiteral("Called tool: f\nArguments: {\"a\": 1}\n").repeated(200)
                                    << QStringLiteral("plain text tool call patterns");
    }

    void linesPerItemAreBounded()
    {
        QFETCH(QString, answer);
        QFETCH(QString, items);
        appLogger().clearHistory();
        ToolCallExtraction::_extractToolCalls(answer);
        // Of 200 items, 16 are logged one by one, which leaves 184 for the summary line.
        QVERIFY(
            ::logged(LogLevel::Info, QStringLiteral("184 more %1 were read without a line each").arg(items)));
        QVERIFY2(
            appLogger().history().size() < 120, qPrintable(QString::number(appLogger().history().size())));
    }

    // A long answer is read on a worker; a short one is read at once, before
    // an event posted ahead of the call. The calls are those read in place
    // either way. (A worker may finish before its reader awaits it on a
    // loaded machine, so the order says nothing of where a long one was read.)
    void longAnswersAreReadAside_data()
    {
        // Counts words of filler, not characters. Each word with its space is 5 characters and the
        // filler is used twice, so 10 words add 100 characters, and the long row ends up at more
        // than ten times the threshold.
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("aside");
        QTest::addRow("short, at once") << 10 << false;
        QTest::addRow("long, aside") << int(ToolCallExtraction::ReadAsideFrom) << true;
    }

    void longAnswersAreReadAside()
    {
        QFETCH(int, words);
        QFETCH(bool, aside);
        const QString filler = QStringLiteral("word ").repeated(words);
        const QString answer = filler
            + QStringLiteral(R"(<tool_call>{"name": "a", "arguments": {"k": 1}}</tool_call>)") + filler
            + QStringLiteral(R"(<tool_call>{"name": "b", "arguments": {"list": [1, 2]}}</tool_call>)");
        // Checks the row itself: if the threshold changes so that the short answer is no longer
        // short, the test stops here and not at a confusing later check.
        QCOMPARE(answer.size() > ToolCallExtraction::ReadAsideFrom, aside);
        const QString expected = callsText(ToolCallExtraction::_extractToolCalls(answer));
        QCOMPARE(expected,
            QStringLiteral(R"([{"name":"a","arguments":{"k":1}},{"name":"b","arguments":{"list":[1,2]}}])"));

        struct Seen {
            QStringList order;
            QString calls;
        };
        // Shared with both callbacks because a failed check returns from this slot early. The
        // queued event may still run after that and must not write to a local that is gone.
        auto seen = std::make_shared<Seen>();
        // Queued, so it runs only when the event loop turns. It is posted before the reading
        // starts, which makes it the mark for whether the calls came back without waiting for the
        // loop.
        QMetaObject::invokeMethod(
            this, [seen] { seen->order << QStringLiteral("event"); }, Qt::QueuedConnection);
        // The counter covers the whole process, so only the difference across the call says
        // anything about this answer.
        const quint64 worksBefore = asideWorksStarted();
        StartedTask reading(
            ToolCallExtraction::extractToolCallsAside(answer).then([seen](const QList<LLMToolCall> &calls) {
                seen->calls = callsText(calls);
                seen->order << QStringLiteral("calls");
            }));
        QCOMPARE(asideWorksStarted() - worksBefore, quint64(aside ? 1 : 0));
        // Only "calls" may be present at this point: the reading is finished, while the event
        // posted before it has not been delivered yet.
        if (!aside)
            QCOMPARE(seen->order, QStringList { QStringLiteral("calls") });
        // Waits for the long answer to come back from its worker; the calls can be compared only
        // after that.
        QVERIFY(reading.finish());
        QCOMPARE(seen->calls, expected);
    }

    void balancedJson_data() { addBalancedJsonRows(); }

    void balancedJson()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ToolCallExtraction::_extractBalancedJson(text), expected);
    }

    void objectNotation_data() { addObjectNotationRows(); }

    void objectNotation()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString converted = ToolCallExtraction::_convertJsObjectToJson(text);
        QCOMPARE(converted, expected);
        // Equality with the expected text is not enough: the result must also be JSON that the
        // parser accepts. Every row therefore needs an input whose conversion is valid, unlike the
        // random texts above.
        QVERIFY(!JsonUtil::parse(converted).is_discarded());
    }
};

// The QCoreApplication that this main() creates is needed by longAnswersAreReadAside, whose queued
// event is delivered by the event loop.
QTEST_GUILESS_MAIN(TestToolCallExtraction)
#include "tst_tool_call_extraction.moc"
