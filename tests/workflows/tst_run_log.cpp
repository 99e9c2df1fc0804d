/*
 * Checks how raw run output becomes typed log lines for display, and how run status words are
 * sorted into active, final and failed. The parseLine tables feed a raw line to RunLog::_parseLine
 * and compare the resulting type, the rewritten text and whether the whole line was kept beside a
 * shortened one. Numbers in the row names refer to the parser's rules, and where two rules could
 * match a line, the lower number wins. The tests share no state, so they can run in any order.
 */
#include "workflows/run_log.h"

#include <QTest>

using RunLog::LineType;

// Lets the enum serve as a test data column, since QTest handles column types through Qt's
// meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(RunLog::LineType)

class TestRunLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseLine_data();
    void parseLine();
    void longRestsAreCutAndKeptWhole_data();
    void longRestsAreCutAndKeptWhole();
    void parseOutputDropsEmptyLines();
    void statuses();
};

void TestRunLog::parseLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<LineType>("type");
    QTest::addColumn<QString>("text");
    // The name goes through "%s" because addRow takes a printf format, so a percent sign in a name
    // stays plain text. Texts are decoded as UTF-8 because the literals hold emoji and a degree
    // sign.
    const auto row = [](const char *name, const char *line, LineType type, const char *text) {
        QTest::addRow("%s", name) << QString::fromUtf8(line) << type << QString::fromUtf8(text);
    };
    // Blanks alone trim to an empty info line; dropping such lines is left to _parseOutput.
    row("empty", "   ", LineType::info, "");
    row("1 calling tool", "  Calling tool \"get_weather\" with arguments: {\"city\":\"Graz\"} ",
        LineType::tool, "🛠 Calling tool \"get_weather\" (Arguments: {\"city\":\"Graz\"})");
    row("1 time stamp kept", "[12:01:02] Calling tool \"get-data\" with arguments: {}", LineType::tool,
        "[12:01:02] 🛠 Calling tool \"get-data\" (Arguments: {})");
    // The line still matches in lower case, but its "[12:01:02] " is lost, while the capitalised
    // row above keeps it.
    row("1 lower case keeps no prefix", "[12:01:02] calling tool \"x\" with arguments: a", LineType::tool,
        "🛠 Calling tool \"x\" (Arguments: a)");
    row("1 no rest", "Calling tool \"x\" with arguments:", LineType::tool,
        "🛠 Calling tool \"x\" (Arguments: )");
    row("2 returned", "[09:00:00] Tool \"get_weather\" returned: 12 °C", LineType::success,
        "[09:00:00] ✓ Tool \"get_weather\" returned: 12 °C");
    // Runs of blanks collapse to one and "tool" gains a capital, so the shown text is rebuilt from
    // its parts and not copied.
    row("3 result", "✓   tool   fetch_x   result:   ok", LineType::success, "✓ Tool fetch_x result: ok");
    row("4 args", "Args:     {\"a\": 1}", LineType::tool, "   Args: {\"a\": 1}");
    row("5 calling tools", "Calling tools now", LineType::tool, "Calling tools now");
    row("5 hammer", "step 🛠 x", LineType::tool, "step 🛠 x");
    row("6 tool completed", "The tool run completed", LineType::success, "The tool run completed");
    row("6 result: excluded, 7 catches completed", "tool completed result: x", LineType::success,
        "tool completed result: x");
    // "sent" would make this a success and "error" a failure; success is tested first, so
    // reordering the rules changes the colour of such lines.
    row("7 beats 10", "Mail sent despite error", LineType::success, "Mail sent despite error");
    row("7 german", "Aufgabe abgeschlossen", LineType::success, "Aufgabe abgeschlossen");
    row("8 check mark", "✅ done", LineType::success, "✅ done");
    row("9 chain beats error", "Chain error in routing", LineType::chain, "Chain error in routing");
    row("9 downstream", "Triggering downstream task 5", LineType::chain, "Triggering downstream task 5");
    row("10 error", "Exception: boom", LineType::error, "Exception: boom");
    row("10 cross", "❌ nope", LineType::error, "❌ nope");
    row("10 german", "Fehler beim Lesen", LineType::error, "Fehler beim Lesen");
    row("11 ai", "The weather is fine", LineType::ai, "The weather is fine");
    row("11 robot", "🤖 thinking", LineType::ai, "🤖 thinking");
    row("12 key value", "params : {\"a\":1}", LineType::tool, "params : {\"a\":1}");
    row("12 key", "🔑 key used", LineType::tool, "🔑 key used");
    row("13 info", "Starting task Weather", LineType::info, "Starting task Weather");
}

void TestRunLog::parseLine()
{
    QFETCH(QString, line);
    QFETCH(LineType, type);
    QFETCH(QString, text);
    const RunLog::LogLine parsed = RunLog::_parseLine(line);
    QCOMPARE(parsed.type, type);
    QCOMPARE(parsed.text, text);
    // Every row here is short enough to be shown whole, so no separate full copy may be set.
    QVERIFY(!parsed.full);
}

void TestRunLog::longRestsAreCutAndKeptWhole_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shownStart");
    QTest::addColumn<bool>("cut");
    // 200 characters is the longest rest shown uncut; 250 lies clearly beyond it.
    const QString r200(200, QLatin1Char('r'));
    const QString r250(250, QLatin1Char('r'));
    QTest::addRow("rule 1 at 200") << "Calling tool \"t\" with arguments: " + r200 << "🛠 Calling tool"
                                   << false;
    QTest::addRow("rule 1 at 250") << "Calling tool \"t\" with arguments: " + r250 << "🛠 Calling tool"
                                   << true;
    QTest::addRow("rule 2 at 250") << "Tool \"t\" returned: " + r250 << "✓ Tool \"t\" returned: " << true;
    QTest::addRow("rule 3 at 250") << "✓ tool t result: " + r250 << "✓ Tool t result: " << true;
    QTest::addRow("rule 4 at 250") << "Args: " + r250 << "   Args: " << true;
    // A plain line matches no rule that cuts, so it stays whole at any of these lengths.
    QTest::addRow("rule 13 never cut") << "plain " + r250 << "plain " << false;
}

void TestRunLog::longRestsAreCutAndKeptWhole()
{
    QFETCH(QString, line);
    QFETCH(QString, shownStart);
    QFETCH(bool, cut);
    // The added blanks show that the kept copy is the trimmed line: it must equal the line without
    // them.
    const RunLog::LogLine parsed = RunLog::_parseLine(line + QStringLiteral("  "));
    QVERIFY2(parsed.text.startsWith(shownStart), qPrintable(parsed.text));
    QCOMPARE(bool(parsed.full), cut);
    if (cut) {
        QCOMPARE(*parsed.full, line);
        // Together these two checks fix the cut at exactly 200: of 250 letters, 200 remain,
        // followed by the ellipsis, and 50 are dropped.
        QVERIFY(parsed.text.contains(QString(200, QLatin1Char('r')) + QChar(0x2026)));
        QVERIFY(!parsed.text.contains(QString(201, QLatin1Char('r'))));
    } else {
        QVERIFY(!parsed.text.contains(QChar(0x2026)));
    }
}

void TestRunLog::parseOutputDropsEmptyLines()
{
    // Splitting gives "  a ", an empty piece, three blanks, "error here\r" and a last empty piece.
    // Only two have text after trimming, which also removes the carriage return.
    const QList<RunLog::LogLine> lines = RunLog::_parseOutput(QStringLiteral("  a \n\n   \nerror here\r\n"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].text, QStringLiteral("a"));
    QCOMPARE(lines[1].type, LineType::error);
    QVERIFY(RunLog::_parseOutput(QString()).isEmpty());
    // A rule-1 entry stops at its first line break.
    QCOMPARE(RunLog::_parseLine(QStringLiteral("Calling tool \"t\" with arguments: a\nb")).text,
        QString::fromUtf8("🛠 Calling tool \"t\" (Arguments: a)"));
    // A JSON string yields its bare text without quotes, while an object is written as compact
    // JSON.
    QCOMPARE(RunLog::entryText(Json("x")), QStringLiteral("x"));
    QCOMPARE(RunLog::entryText(Json { { "a", 1 } }), QStringLiteral("{\"a\":1}"));
}

void TestRunLog::statuses()
{
    // Status words are compared without regard to case, as the mixed spellings in this test
    // require.
    QVERIFY(RunLog::isActiveStatus(QStringLiteral("RUNNING"))
        && RunLog::isActiveStatus(QStringLiteral("Cancelling")));
    for (const char *s : { "completed", "Failed", "ERROR", "cancelled", "timeout" })
        QVERIFY2(RunLog::isFinalStatus(QString::fromLatin1(s)), s);
    // "success" is neither final nor active, so a run reporting it counts as neither ended nor
    // running.
    for (const char *s : { "pending", "success", "running" })
        QVERIFY2(!RunLog::isFinalStatus(QString::fromLatin1(s)), s);
    // Failure is narrower than final: "timeout" is both, "completed" is only final.
    QVERIFY(RunLog::isFailureStatus(QStringLiteral("Timeout")));
    QVERIFY(!RunLog::isFailureStatus(QStringLiteral("completed")));
    QVERIFY(!RunLog::isActiveStatus(QStringLiteral("success")));
}

QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_run_log.moc"
