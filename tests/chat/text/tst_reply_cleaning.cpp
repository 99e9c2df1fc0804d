/*
 * Checks the functions that tidy a model's reply and that recognise tool calls written in a form
 * the program does not take. Most tests are tables: Qt Test runs the data method first, then the
 * method of the same name once per row, which hands the row to the function under test and
 * compares whole results. The log history is shared state, so it is emptied before each run and
 * searched where the messages matter. Two tests differ: one sets a scanner against its regular
 * expression on random texts, the other feeds very long replies and checks their meaning, not the
 * time taken.
 */
#include "chat/text/reply_cleaning.h"
#include "core/logger.h"

#include <QRandomGenerator>
#include <QTest>

using namespace ChatText;

namespace {

// True when one record in the history has exactly this text. Emoji, leading spaces and numbers in
// the message must match too, so a reworded log line fails the tests that use this.
bool logged(const QString &message)
{
    // The history holds what was logged since the last clearHistory(), so a caller that wants the
    // messages of one call alone has to clear it before that call.
    for (const LogRecord &record : appLogger().history()) {
        if (record.message == message)
            return true;
    }
    return false;
}

} // namespace

class TestReplyCleaning : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test.
    void initTestCase() { appLogger().setConsoleOutput(false); }
    // Runs before each test function, and for a table before each row, so no test can pass on a
    // message that an earlier one logged.
    void init() { appLogger().clearHistory(); }

    void cleaning_data();
    void cleaning();
    void cutAnswer_data();
    void cutAnswer();
    void fileList_data();
    void fileList();
    void thinkRemovalIsLogged();
    void malformedForms_data();
    void malformedForms();
    void guidanceText();
    void blankLinesAsThePattern();
    void pathologicalInputKeepsItsMeaning_data();
    void pathologicalInputKeepsItsMeaning();
};

// Rows for a finished reply. Each expects the complete cleaned text, so a row also pins the white
// space left around a removed part.
void TestReplyCleaning::cleaning_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("hideThink");
    QTest::addColumn<QString>("expected");

    // The two line feeds after the closing tag go as well, since the answer may not start with
    // blank space.
    QTest::addRow("think block hidden")
        << "<think>The user wants the weather.\nCall the tool.</think>\n\nIt is sunny." << true
        << "It is sunny.";
    // A closing tag with no opening one loses just the tag: "Intro" before it is kept, not taken
    // for reasoning.
    QTest::addRow("stray closing think tag") << "Intro</think> Answer" << true << "Intro Answer";
    QTest::addRow("think block kept when not hidden")
        << "<think>plan</think>Answer" << false << "<think>plan</think>Answer";
    // In a finished reply an unclosed block is kept as text and loses only its tag.
    // cutAnswer_data() holds the opposite rule for a reply that broke off.
    QTest::addRow("unclosed think loses its tag") << "<think>plan\nAnswer" << true << "plan\nAnswer";
    // Together with the next row this fixes the threshold: five such sentences in a row are
    // removed, while four are left as they are.
    QTest::addRow("five do-not sentences")
        << "Here is the result. Do not use tools. Do not guess. Do not repeat. Do not lie. "
           "Do not stop. Thanks!"
        << true << "Here is the result. Thanks!";
    QTest::addRow("four do-not sentences stay")
        << "Do not use tools. Do not guess. Do not repeat. Do not lie." << true
        << "Do not use tools. Do not guess. Do not repeat. Do not lie.";
    QTest::addRow("echoed summary instruction")
        << "Paris is the capital.\n\nIf you have completed the request, please summarize the "
           "results in a user-friendly way."
        << true << "Paris is the capital.";
    // The heading line goes up to its colon and line break, and the sentence after it stays.
    QTest::addRow("echoed schema warning")
        << "CRITICAL: follow the SCHEMA exactly:\nThe file was saved." << true << "The file was saved.";
    QTest::addRow("thought signature pair")
        << "Answer \"thought_signature\": \"abc123==\"" << true << "Answer";
    // Here the value has no quotes, so it ends at the space: "Zx9/+" is removed and "Answer"
    // stays.
    QTest::addRow("thought signature value") << "thought_signature: Zx9/+ Answer" << true << "Answer";
    QTest::addRow("template end token") << "Hello<|im_end|>" << true << "Hello";
    // The brackets go with the call, but the spaces on both sides stay, which leaves two spaces
    // between "Sure." and "Done."
    QTest::addRow("special-token call")
        << "Sure. [<|tool_call|>call:get_weather{city:Berlin}] Done." << true << "Sure.  Done.";
    QTest::addRow("special-token call to the end")
        << "Sure.\n<|tool_call|>call:get_weather{city:Berlin}" << true << "Sure.";
    // The head is removed from the "tool" line through the "assistant" line. The next row has the
    // same opening without "assistant" and must stay whole.
    QTest::addRow("echoed transcript head")
        << "tool\nCalled tool: get_weather (city)\nArguments: {\"city\": \"Berlin\"}\n"
           "assistant\nIt is sunny."
        << true << "It is sunny.";
    QTest::addRow("transcript head needs assistant")
        << "Called tool: get_weather\nIt is sunny." << true << "Called tool: get_weather\nIt is sunny.";
    // Four line feeds become two. The second run has three line feeds with a space and a tab
    // between them and also becomes two, but the space before "c" stays because it follows the
    // last line feed.
    QTest::addRow("blank-line runs collapse") << "a\n\n\n\nb\n \n\t\n c" << true << "a\n\nb\n\n c";
    QTest::addRow("empty") << "" << true << "";
    QTest::addRow("emptied by cleaning") << "<think>only thoughts</think>  <|im_end|>" << true << "";
    // A reply may end in the middle of a surrogate pair. The lone high half comes out as U+FFFD,
    // so the result is valid UTF-16. The + binds tighter than <<, so text and half form one cell.
    QTest::addRow("unpaired surrogate at a cut") << QStringLiteral("<think>x</think>Answer ")
            + QChar(0xD83D) << true << QStringLiteral("Answer ") + QChar(QChar::ReplacementCharacter);
}

void TestReplyCleaning::cleaning()
{
    QFETCH(QString, reply);
    QFETCH(bool, hideThink);
    QFETCH(QString, expected);
    // The cut flag is left at its default here, which treats the reply as finished.
    QCOMPARE(_cleanAssistantResponse(reply, hideThink, QString()), expected);
}

// An answer that broke off: a think block it broke off in is reasoning to
// the end, hidden with its tag when think blocks are hidden.
void TestReplyCleaning::cutAnswer_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("hideThink");
    QTest::addColumn<QString>("expected");
    // The whole reply is reasoning, so nothing is left. As a finished reply it would keep its
    // text.
    QTest::addRow("cut in the first block") << "<think>plan, never closed" << true << "";
    // The closed block and the open one are both removed. The second tag is written "<Think>", so
    // the match must ignore case, and the space before it is trimmed from the end.
    QTest::addRow("cut in a later block") << "<think>a</think>Answer. <Think>more plans" << true << "Answer.";
    QTest::addRow("closed blocks only")
        << "<think>a</think>Answer.<think>b</think> Rest" << true << "Answer. Rest";
    QTest::addRow("kept when not hidden") << "Answer <think>plan" << false << "Answer <think>plan";
    QTest::addRow("stray closing tag") << "Answer</think> rest" << true << "Answer rest";
}

void TestReplyCleaning::cutAnswer()
{
    QFETCH(QString, reply);
    QFETCH(bool, hideThink);
    QFETCH(QString, expected);
    // The final true marks the answer as broken off. It is the one difference from the call in
    // cleaning().
    QCOMPARE(_cleanAssistantResponse(reply, hideThink, QString(), true), expected);
}

void TestReplyCleaning::fileList_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("lastTool");
    QTest::addColumn<QString>("expected");

    const QString twoFiles = QStringLiteral("Files:\n/home/u/report.pdf\n/home/u/data.xlsx");
    QTest::addRow("paths get the marker") << twoFiles << "list_files"
                                          << "filelist://\n/home/u/report.pdf\n/home/u/data.xlsx";
    // The paths are the same as above, but the 27 characters of the heading are too many, so the
    // reply counts as prose.
    QTest::addRow("long heading is prose")
        << "Here are the files I found:\n/home/u/report.pdf\n/home/u/data.xlsx"
        << "list_files"
        << "Here are the files I found:\n/home/u/report.pdf\n/home/u/data.xlsx";
    // After a search tool the same text that was converted above stays as it is.
    QTest::addRow("after a search tool") << twoFiles << "file_search" << twoFiles;
    // The path with the .png extension is left out, while the remaining one is still enough for a
    // list.
    QTest::addRow("unknown extension dropped") << "Files:\n/a/b.pdf\n/a/c.png"
                                               << ""
                                               << "filelist://\n/a/b.pdf";
    // Indentation, bullets and backticks are stripped, but the path itself is not altered: the
    // Windows separators and the upper-case extension come out as they went in.
    QTest::addRow("bullets and markup removed")
        << "Found:\n   * /docs/a.docx\n* `C:\\Users\\x\\b.TXT`\n`/docs/c.md`"
        << ""
        << "filelist://\n/docs/a.docx\nC:\\Users\\x\\b.TXT\n/docs/c.md";
    // Cleaning text that was already converted must not add a second marker.
    QTest::addRow("marker already there") << "filelist://\n/a/b.pdf"
                                          << ""
                                          << "filelist://\n/a/b.pdf";
    // The path has no file extension, so there is nothing to list.
    QTest::addRow("no file path") << "See /usr/bin"
                                  << ""
                                  << "See /usr/bin";
    // Lengths count UTF-16 code units: ten emoji are 20 units, eleven are 22.
    QTest::addRow("short heading of emoji")
        << QStringLiteral("\U0001F4C1").repeated(10) + QStringLiteral("\n/a/b.pdf") << ""
        << "filelist://\n/a/b.pdf";
    QTest::addRow("long heading of emoji")
        << QStringLiteral("\U0001F4C1").repeated(11) + QStringLiteral("\n/a/b.pdf") << ""
        << QStringLiteral("\U0001F4C1").repeated(11) + QStringLiteral("\n/a/b.pdf");
}

void TestReplyCleaning::fileList()
{
    QFETCH(QString, reply);
    QFETCH(QString, lastTool);
    QFETCH(QString, expected);
    QCOMPARE(_cleanAssistantResponse(reply, true, lastTool), expected);
}

// Pins the wording and the numbers of the log lines for three calls: a block removed, no block
// found, and hiding switched off after a search tool.
void TestReplyCleaning::thinkRemovalIsLogged()
{
    _cleanAssistantResponse(QStringLiteral("<think>abc</think>Answer"), true, QString());
    // The whole reply has 24 characters: 7 for the opening tag, 3 for "abc", 8 for the closing tag
    // and 6 for "Answer". The first three make up the 18 reported as removed.
    QVERIFY(logged(QStringLiteral("🧹 Cleaning response: hideThinkBlocks=true, content length=24")));
    QVERIFY(logged(QStringLiteral(" Removed 18 characters of <think> content")));

    appLogger().clearHistory();
    _cleanAssistantResponse(QStringLiteral("Answer"), true, QString());
    QVERIFY(logged(QStringLiteral("No <think> blocks found to remove")));

    appLogger().clearHistory();
    // This text would become a file list after another tool, so it reaches the check on the tool
    // name that writes the second message.
    _cleanAssistantResponse(QStringLiteral("Files:\n/a/b.pdf"), false, QStringLiteral("web_search"));
    QVERIFY(logged(QStringLiteral("Think block hiding is disabled")));
    QVERIFY(
        logged(QStringLiteral("🔍 Last tool was a search tool (web_search) - NOT converting to file list")));
}

// Each row gives two answers for one text: whether it holds a malformed call, and which kind it
// is.
void TestReplyCleaning::malformedForms_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<QString>("type");

    QTest::addRow("tool_code key") << "{\"tool_code\": \"print(get_weather())\"}" << true << "tool_code";
    // Single quotes, upper case and white space around the colon are all accepted, and the type is
    // still reported in lower case.
    QTest::addRow("single-quoted tool_code") << "{'TOOL_CODE' :\n 'x'}" << true << "tool_code";
    QTest::addRow("tool tag") << "<tool>get_weather</tool>" << true << "xml_tags";
    QTest::addRow("function tag") << "<FUNCTION>get_weather</FUNCTION>" << true << "xml_tags";
    // The text counts as malformed but has no type of its own. So "unknown" does not mean that the
    // reply is fine; the two results have to be read separately.
    QTest::addRow("bracketed TOOL") << "[TOOL:get_weather]" << true << "unknown";
    QTest::addRow("prose") << "The tool_code field holds code." << false << "unknown";
    // The space in the content keeps this from being read as a tool name.
    QTest::addRow("tag with spaces") << "<tool>get weather</tool>" << false << "unknown";
}

void TestReplyCleaning::malformedForms()
{
    QFETCH(QString, reply);
    QFETCH(bool, malformed);
    QFETCH(QString, type);
    QCOMPARE(_containsMalformedToolCall(reply), malformed);
    QCOMPARE(_detectToolCallErrorType(reply), type);
}

// Compares one message in full, since the model name is set into the middle of it, and for the
// other two types only the line that differs.
void TestReplyCleaning::guidanceText()
{
    const QString text = _getToolCallErrorMessage(QStringLiteral("xml_tags"), QStringLiteral("llama3.2:3b"));
    const QString expected = QStringLiteral(
        " CRITICAL ERROR: Your model does not properly support native function calling!\n"
        "\n"
        "You are using XML tags like <tool>name</tool> which are NOT supported.\n"
        "\n"
        "WARNING: YOUR CURRENT MODEL (llama3.2:3b) IS NOT SUITABLE FOR TOOL CALLING.\n"
        "\n"
        " SOLUTION: Switch to a model specifically trained for function calling:\n"
        "\n"
        "Recommended Ollama models:\n"
        "  • llama3.1:70b-instruct-fp16 (NOT llama3.2)\n"
        "  • mistral:latest or mixtral:latest\n"
        "  • qwen2.5:latest (excellent function calling)\n"
        "  • command-r:latest (designed for tool use)\n"
        "\n"
        "For OpenAI Compatible providers (DeepInfra, etc.):\n"
        "  • meta-llama/Meta-Llama-3.1-70B-Instruct\n"
        "  • mistralai/Mixtral-8x7B-Instruct-v0.1\n"
        "\n"
        "To change models: Open Settings -> LLM Configuration -> Select a function-calling model\n"
        "\n"
        "NOTE: Llama 3.2 was NOT trained for function calling and will produce malformed tool "
        "calls.\n");
    QCOMPARE(text, expected);
    QCOMPARE(_getToolCallErrorMessage(QStringLiteral("tool_code"), QString()).split(u'\n')[2],
        QStringLiteral("You are using the format: {\"tool_code\": \"print(...)\"} which does NOT work."));
    QCOMPARE(_getToolCallErrorMessage(QStringLiteral("unknown"), QString()).split(u'\n')[2],
        QStringLiteral("You are using an unsupported tool calling format."));
}

void TestReplyCleaning::blankLinesAsThePattern()
{
    // The scanner against the pattern it stands for, on texts of line feeds,
    // ECMAScript white space (NBSP, line separator, BOM) and other characters.
    QRegularExpression pattern;
    // Looks the pattern up by name in the table of patterns, so the scanner is held to the
    // expression stated there and not to a copy in this test.
    for (const NamedPattern &p : replyPatterns())
        if (p.name == QLatin1String("blankLines"))
            pattern = p.pattern;
    QVERIFY(pattern.isValid());
    // The line feed is listed twice to make runs of them more frequent. U+0085 is there as a trap:
    // Unicode counts it as white space, ECMAScript does not.
    const QStringList tokens = { u"\n"_qs, u"\n"_qs, u" "_qs, u"\t"_qs, u"\r"_qs, u"\u00A0"_qs, u"\u2028"_qs,
        u"\uFEFF"_qs, u"\u0085"_qs, u"a"_qs, u"word "_qs };
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator rng(1214);
    for (int i = 0; i < 4000; ++i) {
        QString text;
        // The upper bound is excluded, so a text has 0 to 13 tokens, and the empty text occurs
        // too.
        const int length = int(rng.bounded(14));
        for (int t = 0; t < length; ++t)
            text += tokens[rng.bounded(tokens.size())];
        QString expected;
        qsizetype copied = 0;
        // Builds the expected text by hand: the part since the last match is copied, then two line
        // feeds stand in for the match.
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            expected += QStringView(text).mid(copied, m.capturedStart() - copied);
            expected += u"\n\n"_qs;
            copied = m.capturedEnd();
        }
        // The tail after the last match, or the whole text when nothing matched.
        expected += QStringView(text).mid(copied);
        // A second reference to the buffer of the text, used below to see that the calls left the
        // text as it was.
        const QString shared = text;
        QCOMPARE(collapseBlankLines(text), expected);
        QString owned = text;
        // Gives this string a buffer no other string shares, so that the move hands over one that
        // may be rewritten in place.
        owned.detach();
        QCOMPARE(collapseBlankLines(std::move(owned)), expected); // in its own buffer
        QCOMPARE(text, shared);
    }
}

void TestReplyCleaning::pathologicalInputKeepsItsMeaning_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    // Each of these costs seconds when the stated patterns are searched
    // plainly (quadratic in the text), in the matcher's interpreter at least.
    const QString word = QStringLiteral("a").repeated(200000);
    // No "assistant" line follows, so the head is not an echoed transcript and stays.
    QTest::addRow("transcript head on a long line")
        << QStringLiteral("Called tool: ") + word << QStringLiteral("Called tool: ") + word;
    const QString criticals = QStringLiteral("critical ").repeated(20000) + QLatin1Char(':');
    QTest::addRow("heads without the closing part") << criticals << criticals;
    // A single full stop at the end makes this one sentence, however often "do not" occurs, so it
    // is below the five that are removed.
    const QString doNots = QStringLiteral("do not ").repeated(30000) + QLatin1Char('.');
    QTest::addRow("one endless do-not sentence") << doNots << doNots;
    // No block is ever closed, so each of the 25000 tags is removed and all the text between them
    // stays.
    const QString thinks = QStringLiteral("<think>a ").repeated(25000) + QStringLiteral("end");
    QTest::addRow("unclosed think blocks")
        << thinks << QStringLiteral("a ").repeated(25000) + QStringLiteral("end");
    // The token at the end is incomplete, so neither it nor the white space before it may be
    // removed.
    const QString spaces
        = QStringLiteral("x") + QStringLiteral(" ").repeated(200000) + QStringLiteral("<|tool_cal>");
    QTest::addRow("long white-space run") << spaces << spaces;
    const QString echoes = QStringLiteral("If you have completed the request, ").repeated(8000);
    // The text stays, since no request to summarize follows. Only the space at its very end is
    // trimmed.
    QTest::addRow("echo heads without summary") << echoes << echoes.trimmed();
    // Two line feeds are not yet a run to collapse, even with 200000 spaces between them.
    const QString blank
        = QStringLiteral("a\n") + QStringLiteral(" ").repeated(200000) + QStringLiteral("\nb");
    QTest::addRow("two breaks around a long blank") << blank << blank;
}

// How fast these are cleaned is measured in bench_reply_cleaning (BM_CleanHostileReply).
void TestReplyCleaning::pathologicalInputKeepsItsMeaning()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(_cleanAssistantResponse(reply, true, QString()), expected);
}

// Runs the class with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestReplyCleaning)
#include "tst_reply_cleaning.moc"
