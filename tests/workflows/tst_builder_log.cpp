/*
 * Checks how raw agent output becomes typed lines for the builder's log. The table feeds single
 * lines to _parseLine and compares type, shown text and whether the full text is kept, with
 * several rows fixing which type wins when a line fits more than one. The last test passes whole
 * tasks through chainLines, which adds a header block per task with output, and then through
 * copyText.
 */
#include "workflows/builder_log.h"

#include <QTest>

using namespace BuilderLog;

// Lets the enum be stored in a QVariant, as test data columns require. It has to stand at global
// scope with the qualified name.
Q_DECLARE_METATYPE(BuilderLog::LineType)

class TestBuilderLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseLine_data();
    void parseLine();
    void chainLinesAndCopy();
};

void TestBuilderLog::parseLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<LineType>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasFull");

    const QString eighty = QString(80, QLatin1Char('x'));
    // Outer spaces go, the time stamp stays and "tool" becomes "Tool". Of the 80 characters 50 are
    // shown, followed by "...".
    QTest::addRow("tool result with time stamp, cut")
        << "  [12:30:05] ✓ tool get_weather result: " + eighty << LineType::success
        << "[12:30:05] ✓ Tool get_weather result: " + QString(50, QLatin1Char('x')) + "..." << true;
    // Ten characters are not cut, yet the full text is kept: it marks a tool result, not a
    // shortened one. A space is also added after the colon.
    QTest::addRow("short tool result keeps its full text")
        << "✓ TOOL fetch-data result:0123456789" << LineType::success
        << "✓ Tool fetch-data result: 0123456789" << true;
    QTest::addRow("tool result, mixed case")
        << "✓   Tool x_1 RESULT: ok" << LineType::success << "✓ Tool x_1 result: ok" << true;
    QTest::addRow("empty") << "   " << LineType::info << "" << false;
    // The line contains words for both types, and success wins.
    QTest::addRow("success beats error")
        << "Step completed with error" << LineType::success << "Step completed with error" << false;
    // Keywords match inside words: "present" contains "sent", so the line counts as success.
    QTest::addRow("sent inside a word") << "present values" << LineType::success << "present values" << false;
    QTest::addRow("german success") << "E-Mail gesendet" << LineType::success << "E-Mail gesendet" << false;
    QTest::addRow("check mark") << "✅ done" << LineType::success << "✅ done" << false;
    QTest::addRow("chain") << "Checking chain condition" << LineType::chain << "Checking chain condition"
                           << false;
    // Chain words are likewise stronger than error words.
    QTest::addRow("chain before error") << "chain error" << LineType::chain << "chain error" << false;
    QTest::addRow("routing key") << "run_task_condition: x" << LineType::chain << "run_task_condition: x"
                                 << false;
    QTest::addRow("error") << "Connection error: refused" << LineType::error << "Connection error: refused"
                           << false;
    QTest::addRow("german error") << "Fehler beim Lesen" << LineType::error << "Fehler beim Lesen" << false;
    QTest::addRow("cross mark") << "❌ nope" << LineType::error << "❌ nope" << false;
    QTest::addRow("article") << "The station reports rain" << LineType::ai << "The station reports rain"
                             << false;
    QTest::addRow("calling tools") << "Calling tools now" << LineType::ai << "Calling tools now" << false;
    QTest::addRow("robot") << "🤖 thinking" << LineType::ai << "🤖 thinking" << false;
    // A key counts as a tool line only with an opening brace after the colon; "Key: value" below
    // stays info.
    QTest::addRow("key and object") << "get_data : {\"a\":1}" << LineType::tool << "get_data : {\"a\":1}"
                                    << false;
    QTest::addRow("key emoji") << "🔑 token" << LineType::tool << "🔑 token" << false;
    QTest::addRow("key without brace") << "Key: value" << LineType::info << "Key: value" << false;
    QTest::addRow("progress note") << "Step 2 of 5" << LineType::info << "Step 2 of 5" << false;
}

void TestBuilderLog::parseLine()
{
    QFETCH(QString, line);
    const LogLine parsed = _parseLine(line);
    QTEST(parsed.type, "type");
    QTEST(parsed.text, "text");
    QTEST(parsed.full.has_value(), "hasFull");
    // The full text is the trimmed input, with its original spelling and nothing cut.
    if (parsed.full)
        QCOMPARE(*parsed.full, line.trimmed());
}

void TestBuilderLog::chainLinesAndCopy()
{
    // Without an output the field is left out, which keeps "no output" apart from an empty one.
    const auto member = [](qint64 id, const char *name, std::optional<std::string> output) {
        Json object = Json::object();
        object["id"] = id;
        object["name"] = name;
        object["prompt"] = "";
        object["schedule"] = "";
        if (output)
            object["output_raw"] = *output;
        return TaskModel::fromJson(object);
    };
    const QList<TaskModel> chain { member(1, "Root", "first\n\n  Task completed  \n"),
        member(2, "Quiet", std::nullopt), member(3, "Empty", ""),
        member(4, "Tools", "✓ tool t result: " + std::string(60, 'y')) };
    const QList<LogLine> lines = chainLines(chain);
    // Root gives a blank line, a header and two text lines, as its empty line is dropped. Tools
    // gives a blank line, a header and one result. Quiet and Empty add nothing: 4 + 3 = 7.
    QCOMPARE(lines.size(), 7);
    // The blank line also precedes the first block, so the copied text starts with a line break.
    QCOMPARE(lines.at(0), (LogLine { LineType::chain, QString(), std::nullopt }));
    QCOMPARE(lines.at(1).text, QStringLiteral("─── Root ───"));
    QCOMPARE(lines.at(2).type, LineType::info);
    QCOMPARE(lines.at(3).type, LineType::success);
    QCOMPARE(lines.at(5).text, QStringLiteral("─── Tools ───"));
    // Copying uses the shown text, so the 60 characters arrive cut to 50.
    QCOMPARE(copyText(lines),
        QStringLiteral("\n─── Root ───\nfirst\nTask completed\n\n─── Tools ───\n✓ Tool t result: ")
            + QString(50, 'y') + QStringLiteral("..."));
    QVERIFY(chainLines({ member(1, "Root", std::nullopt) }).isEmpty());
}

QTEST_GUILESS_MAIN(TestBuilderLog)
#include "tst_builder_log.moc"
