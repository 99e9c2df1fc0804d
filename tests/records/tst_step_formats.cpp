/*
 * Checks two text formats for lists of prompt steps: one puts marker lines between steps, the
 * other puts tags behind the text of each segment. Table rows feed text or steps to the parse,
 * serialize, encode, decode, sanitize and display functions, and render() flattens steps to
 * strings so that a failed comparison is readable. Later tests chain the functions and go from
 * text to steps, into the other format and back. One test compares the parser with the separator
 * pattern on pseudo-random texts.
 */
#include "records/sub_prompt_types.h"
#include "core/text_trim.h"

#include <QRegularExpression>
#include <QTest>

namespace {

using Steps = QList<SubPromptStep>;

const std::optional<QStringList> All = std::nullopt;
// The optional holds a list without names, so the step may use no tool. That is the opposite of
// nullopt above, which sets no restriction.
const std::optional<QStringList> NoTools = QStringList();

SubPromptStep step(const QString &text, std::optional<QStringList> tools = std::nullopt, bool stop = false)
{
    return SubPromptStep(text, std::move(tools), stop);
}

// "text ¦ tools[ STOP]" per step; tools "*" for all, "-" for none.
QStringList render(const Steps &steps)
{
    QStringList out;
    for (const SubPromptStep &s : steps) {
        QString tools = u"*"_qs;
        // The optional is tested before its list, which keeps three states apart: no value stays
        // "*", an empty list gives "-", and x and y give "x,y". The comma join can't tell one tool
        // named "a,b" from two tools.
        if (s.enabledTools())
            tools = s.enabledTools()->isEmpty() ? u"-"_qs : s.enabledTools()->join(u',');
        out << s.text() + u" ¦ "_qs + tools + (s.stopAfterTool() ? u" STOP"_qs : QString());
    }
    return out;
}

// The three steps the formats are usually explained with.
Steps reportSteps()
{
    return { step(u"Collect data"_qs), step(u"Build report"_qs, QStringList { u"x"_qs, u"y"_qs }, true),
        step(u"Summarise"_qs, NoTools) };
}

} // namespace

// QTest pairs a slot with its "_data" function by name and runs the slot once for each row.
// Renaming only one of the two leaves the slot without rows, and its QFETCH fails.
class TestStepFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void patternCompiles();
    void parse_data();
    void parse();
    void parseAgreesWithThePattern();
    void serialize_data();
    void serialize();
    void stepTextRoundTrip_data();
    void stepTextRoundTrip();
    void encode_data();
    void encode();
    void sanitize_data();
    void sanitize();
    void decode_data();
    void decode();
    void displayText_data();
    void displayText();
    void agentRoundTrip();
    void conversionThroughStepLists();
};

void TestStepFormats::patternCompiles()
{
    QVERIFY2(subPromptSepRegex().isValid(), qPrintable(subPromptSepRegex().errorString()));
}

void TestStepFormats::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("steps");

    QTest::addRow("empty") << QString() << QStringList { u" ¦ *"_qs };
    QTest::addRow("blank") << u"  \n\t "_qs << QStringList { u" ¦ *"_qs };
    QTest::addRow("no marker, trimmed") << u"  hello\nworld \n"_qs << QStringList { u"hello\nworld ¦ *"_qs };
    QTest::addRow("BOM trimmed") << u"\uFEFF hi \uFEFF"_qs << QStringList { u"hi ¦ *"_qs };
    QTest::addRow("marker first, no leading step") << u"++#++\nA"_qs << QStringList { u"A ¦ *"_qs };
    QTest::addRow("leading words, tags") << u"intro\n++#++[NT:x|y][STOP]\nB\n++#++[NT:]\nC"_qs
                                         << QStringList { u"intro ¦ *"_qs, u"B ¦ x,y STOP"_qs, u"C ¦ -"_qs };
    // Splitting at the bars gives blank pieces, which are dropped. The list is then empty but
    // present, so the result is "-" and not "*".
    QTest::addRow("only blanks and bars") << u"++#++[NT: | |]\nA"_qs << QStringList { u"A ¦ -"_qs };
    QTest::addRow("names trimmed") << u"++#++[NT: a | b ]\nA"_qs << QStringList { u"A ¦ a,b"_qs };
    // [N0] is read as no tools, while [N7] sets no restriction; the digit isn't kept.
    QTest::addRow("older digit tags")
        << u"++#++[N0]\nA\n++#++[N7][STOP]\nB"_qs << QStringList { u"A ¦ -"_qs, u"B ¦ * STOP"_qs };
    // The tool tag has to come before the stop tag. In this row and the near misses down to
    // "marker inside a line", the line is no marker, so it stays in the text and one step results.
    QTest::addRow("STOP before tool tag")
        << u"A\n++#++[STOP][NT:x]\nB"_qs << QStringList { u"A\n++#++[STOP][NT:x]\nB ¦ *"_qs };
    QTest::addRow("blank before marker") << u"A\n ++#++\nB"_qs << QStringList { u"A\n ++#++\nB ¦ *"_qs };
    QTest::addRow("blank after marker") << u"A\n++#++ \nB"_qs << QStringList { u"A\n++#++ \nB ¦ *"_qs };
    QTest::addRow("two digits") << u"A\n++#++[N12]\nB"_qs << QStringList { u"A\n++#++[N12]\nB ¦ *"_qs };
    QTest::addRow("bracket in a name")
        << u"A\n++#++[NT:a]b]\nB"_qs << QStringList { u"A\n++#++[NT:a]b]\nB ¦ *"_qs };
    QTest::addRow("marker inside a line") << u"words++#++\nB"_qs << QStringList { u"words++#++\nB ¦ *"_qs };
    // The empty lead before the first marker is dropped, but the empty text between the two
    // markers counts as a step.
    QTest::addRow("two markers in a row") << u"++#++\n++#++\nB"_qs << QStringList { u" ¦ *"_qs, u"B ¦ *"_qs };
    QTest::addRow("marker at the end") << u"A\n++#++"_qs << QStringList { u"A ¦ *"_qs, u" ¦ *"_qs };
    QTest::addRow("CR LF") << u"A\r\n++#++[NT:x]\r\nB\r\n"_qs << QStringList { u"A ¦ *"_qs, u"B ¦ x"_qs };
    QTest::addRow("Unicode line separators")
        << u"A\u2028++#++[STOP]\u2029B"_qs << QStringList { u"A ¦ *"_qs, u"B ¦ * STOP"_qs };
    // The tool tag's class excludes only "]", so it may run over a line break.
    QTest::addRow("tool tag over two lines") << u"++#++[NT:a\nb]\nC"_qs << QStringList { u"C ¦ a\nb"_qs };
}

void TestStepFormats::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, steps);
    QCOMPARE(render(parseSubPromptSteps(text)), steps);
}

// The parser finds separators without the pattern (a text of many unclosed
// "[NT:" heads made the pattern scan to the end once per head); on texts
// that mix every form, both find the same steps.
void TestStepFormats::parseAgreesWithThePattern()
{
    const QStringList pieces { u"++#++"_qs, u"[N3]"_qs, u"[NT:a|b]"_qs, u"[NT:"_qs, u"]"_qs, u"[STOP]"_qs,
        u"\n"_qs, u"\r"_qs, QString(QChar(0x2028)), u"text"_qs, u" "_qs, u"[N"_qs, u"x"_qs };
    // The fixed start value gives the same 3000 texts on every run, so a failure can be repeated.
    quint32 seed = 7;
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = 1 + int(seed % 12);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The lowest bits of such a generator repeat in short cycles, so they are shifted out
            // before the remainder picks a piece. The first value, 1025555898, becomes 4006077,
            // and modulo 13 that is 10, the single blank.
            text += pieces[int((seed >> 8) % quint32(pieces.size()))];
        }
        QList<QRegularExpressionMatch> marks;
        for (auto it = subPromptSepRegex().globalMatch(text); it.hasNext();)
            marks.append(it.next());
        // The steps carry the captured parts; compare those the pattern gives.
        const QList<SubPromptStep> steps = parseSubPromptSteps(text);
        if (marks.isEmpty()) {
            QCOMPARE(steps.size(), 1);
            continue;
        }
        // Index of the next step to compare. It runs apart from i, because a lead step has no
        // match of its own.
        qsizetype at = 0;
        for (qsizetype i = 0; i < marks.size(); ++i) {
            const QRegularExpressionMatch &m = marks[i];
            const qsizetype end = i + 1 < marks.size() ? marks[i + 1].capturedStart() : text.size();
            const QString body
                = TextTrim::trimmed(QStringView(text).mid(m.capturedEnd(), end - m.capturedEnd()));
            // A lead before the first separator is a step of its own.
            if (i == 0 && !TextTrim::trimmed(QStringView(text).left(m.capturedStart())).isEmpty())
                ++at;
            QVERIFY2(at < steps.size(), qPrintable(text));
            const SubPromptStep &s = steps[at++];
            // Group 3 stands for the stop tag. Group 2 stands for a tool list, which must give a
            // value even if it names nothing. With neither group 1 nor group 2 the step must be
            // unrestricted. Where group 1 matched, the text comparison below accepts a different
            // text.
            QVERIFY2(s.stopAfterTool() == m.hasCaptured(3), qPrintable(text));
            if (m.hasCaptured(2))
                QVERIFY2(s.enabledTools().has_value(), qPrintable(text));
            else if (!m.hasCaptured(1))
                QVERIFY2(!s.enabledTools().has_value(), qPrintable(text));
            QVERIFY2(s.text() == body || m.hasCaptured(1), qPrintable(text + u" / "_qs + s.text()));
        }
        QCOMPARE(at, steps.size());
    }
}

void TestStepFormats::serialize_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("text");

    // No steps give empty text, but empty text is read as one empty step, so an empty list doesn't
    // survive a round trip.
    QTest::addRow("none") << Steps {} << QString();
    QTest::addRow("one plain step, untouched") << Steps { step(u"  plain  "_qs) } << u"  plain  "_qs;
    QTest::addRow("one step with stop") << Steps { step(u"T"_qs, All, true) } << u"++#++[STOP]\nT"_qs;
    QTest::addRow("one step with tools")
        << Steps { step(u"A"_qs, QStringList { u"x"_qs }) } << u"++#++[NT:x]\nA"_qs;
    QTest::addRow("three steps")
        << reportSteps() << u"Collect data\n++#++[NT:x|y][STOP]\nBuild report\n++#++[NT:]\nSummarise"_qs;
    // Only the second step's marker is written. On reading, the empty lead before it is dropped,
    // and the first step is gone.
    QTest::addRow("empty first step leaves no trace")
        << Steps { step(QString()), step(u"B"_qs) } << u"++#++\nB"_qs;
    // One line break ends the marker line and another begins the next marker, hence the blank
    // line. The empty step has a marker on either side and is read back.
    QTest::addRow("later empty step kept") << Steps { step(u"A"_qs), step(QString()), step(u"C"_qs, NoTools) }
                                           << u"A\n++#++\n\n++#++[NT:]\nC"_qs;
    QTest::addRow("older tags become new ones")
        << parseSubPromptSteps(u"++#++[N0]\nA\n++#++[N3]\nB"_qs) << u"++#++[NT:]\nA\n++#++\nB"_qs;
}

void TestStepFormats::serialize()
{
    QFETCH(Steps, steps);
    QFETCH(QString, text);
    QCOMPARE(serializeSubPromptSteps(steps), text);
}

void TestStepFormats::stepTextRoundTrip_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("reread");

    QTest::addRow("three steps") << reportSteps() << render(reportSteps());
    QTest::addRow("stop on a single step")
        << Steps { step(u"T"_qs, All, true) } << QStringList { u"T ¦ * STOP"_qs };
    QTest::addRow("white space around texts goes")
        << Steps { step(u" A \n"_qs), step(u"\tB"_qs, QStringList { u" x "_qs }) }
        << QStringList { u"A ¦ *"_qs, u"B ¦ x"_qs };
    QTest::addRow("empty first step lost")
        << Steps { step(QString()), step(u"B"_qs) } << QStringList { u"B ¦ *"_qs };
    QTest::addRow("later empty step survives") << Steps { step(u"A"_qs), step(QString()), step(u"C"_qs) }
                                               << QStringList { u"A ¦ *"_qs, u" ¦ *"_qs, u"C ¦ *"_qs };
    QTest::addRow("marker line inside a text splits") << Steps { step(u"A\n++#++\nB"_qs),
        step(u"C"_qs, QStringList { u"x"_qs }) } << QStringList { u"A ¦ *"_qs, u"B ¦ *"_qs, u"C ¦ x"_qs };
    QTest::addRow("bar in a tool name")
        << Steps { step(u"A"_qs, QStringList { u"a|b"_qs }) } << QStringList { u"A ¦ a,b"_qs };
    // The name's own bracket closes the tag early and a second "]" follows, so the line is no
    // marker. B and its restriction end up in the text of A, which is unrestricted.
    QTest::addRow("bracket in a tool name")
        << Steps { step(u"A"_qs), step(u"B"_qs, QStringList { u"a]"_qs }) }
        << QStringList { u"A\n++#++[NT:a]]\nB ¦ *"_qs };
}

void TestStepFormats::stepTextRoundTrip()
{
    QFETCH(Steps, steps);
    QFETCH(QStringList, reread);
    QCOMPARE(render(parseSubPromptSteps(serializeSubPromptSteps(steps))), reread);
}

void TestStepFormats::encode_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("text");
    QTest::addRow("none") << Steps {} << QString();
    QTest::addRow("three steps")
        << reportSteps()
        << u"Collect data@@TOOLS@@[ALL]\n++#++\nBuild report@@TOOLS@@[x,y]@@TOOL_STOP@@\n++#++\nSummarise@@TOOLS@@[]"_qs;
    QTest::addRow("tags taken out of the text")
        << Steps { step(u" a @@TOOLS@@ b ++#++ c @@TOOL_STOP@@ "_qs, All, true) }
        << u"a  b  c@@TOOLS@@[ALL]@@TOOL_STOP@@"_qs;
    // Taking out the inner "++#++" joins "++" and "#++" to a new marker, which has to go as well.
    // Otherwise decoding would find a segment break between x and y.
    QTest::addRow("forged segment break")
        << Steps { step(u"x\n++++#++#++\ny"_qs) } << u"x\n\ny@@TOOLS@@[ALL]"_qs;
    QTest::addRow("forged tools tag")
        << Steps { step(u"x@@TOO@@TOOLS@@LS@@[]"_qs, QStringList { u"t"_qs }) } << u"x[]@@TOOLS@@[t]"_qs;
}

void TestStepFormats::encode()
{
    QFETCH(Steps, steps);
    QFETCH(QString, text);
    const QString encoded = encodeAgentPromptSteps(steps);
    QCOMPARE(encoded, text);
    // An empty list is left out because its empty text decodes to one step. Decoding also drops
    // empty steps that stand among others, so a row with such a step couldn't pass this count.
    if (!steps.isEmpty())
        QCOMPARE(decodeAgentPromptSteps(encoded).size(), steps.size());
}

void TestStepFormats::sanitize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clean");
    QTest::addRow("plain") << u"plain text"_qs << u"plain text"_qs;
    QTest::addRow("inside a line") << u"a++#++b@@TOOLS@@c@@TOOL_STOP@@d"_qs << u"abcd"_qs;
    // One pass per tag, in order: an overlap of two tags keeps what that order leaves.
    QTest::addRow("tools tag first") << u"@@TOOLS@@TOOL_STOP@@"_qs << u"TOOL_STOP@@"_qs;
    // Taking the stop tag first would leave "TOOLS@@"; the tools tag goes first and leaves
    // "@@TOOL_STOP".
    QTest::addRow("stop tag around tools tag") << u"@@TOOL_STOP@@TOOLS@@"_qs << u"@@TOOL_STOP"_qs;
    // Removal must not leave a tag formed by the pieces around it.
    QTest::addRow("marker formed by removal") << u"++++#++#++"_qs << QString();
    QTest::addRow("tools tag formed by removal") << u"@@TOO@@TOOLS@@LS@@"_qs << QString();
}

void TestStepFormats::sanitize()
{
    QFETCH(QString, text);
    QFETCH(QString, clean);
    const QString result = sanitizeAgentPromptText(text);
    QCOMPARE(result, clean);
    QVERIFY(!result.contains(u"++#++"_qs) && !result.contains(u"@@TOOLS@@"_qs)
        && !result.contains(u"@@TOOL_STOP@@"_qs));
}

void TestStepFormats::decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("steps");

    QTest::addRow("empty") << QString() << QStringList { u" ¦ *"_qs };
    QTest::addRow("blank") << u" \n "_qs << QStringList { u" ¦ *"_qs };
    QTest::addRow("three segments")
        << u"Collect data@@TOOLS@@[ALL]\n++#++\nBuild report@@TOOLS@@[x,y]@@TOOL_STOP@@\n++#++\nSummarise@@TOOLS@@[]"_qs
        << render(reportSteps());
    QTest::addRow("CR LF") << u"A@@TOOLS@@[x]\r\n++#++\r\nB@@TOOLS@@[]"_qs
                           << QStringList { u"A ¦ x"_qs, u"B ¦ -"_qs };
    QTest::addRow("empty step among others dropped")
        << u"A@@TOOLS@@[ALL]\n++#++\n@@TOOLS@@[x]@@TOOL_STOP@@\n++#++\nC"_qs
        << QStringList { u"A ¦ *"_qs, u"C ¦ *"_qs };
    QTest::addRow("lone empty step kept") << u"@@TOOLS@@[]"_qs << QStringList { u" ¦ -"_qs };
    // When several segments are all empty, a single step without restriction comes back, and the
    // "[]" of the first one is lost.
    QTest::addRow("only empty steps")
        << u"@@TOOLS@@[]\n++#++\n@@TOOLS@@[ALL]"_qs << QStringList { u" ¦ *"_qs };
    QTest::addRow("last tools tag counts")
        << u"a@@TOOLS@@[x] b@@TOOLS@@[y]"_qs << QStringList { u"a@@TOOLS@@[x] b ¦ y"_qs };
    // A list that isn't closed, or has text behind it as in the next row, is cut from the step's
    // text but sets no restriction.
    QTest::addRow("missing bracket") << u"A@@TOOLS@@[x"_qs << QStringList { u"A ¦ *"_qs };
    QTest::addRow("text after bracket") << u"A@@TOOLS@@[x] tail"_qs << QStringList { u"A ¦ *"_qs };
    // The stop tag counts only behind a tools tag; alone it is ordinary text.
    QTest::addRow("stop tag without tools tag")
        << u"A @@TOOL_STOP@@"_qs << QStringList { u"A @@TOOL_STOP@@ ¦ *"_qs };
    QTest::addRow("stop before ALL") << u"A@@TOOLS@@ @@TOOL_STOP@@ [ALL] "_qs
                                     << QStringList { u"A ¦ * STOP"_qs };
    QTest::addRow("names trimmed") << u"A@@TOOLS@@[ a , ,b ]"_qs << QStringList { u"A ¦ a,b"_qs };
    QTest::addRow("only commas") << u"A@@TOOLS@@[ , ]"_qs << QStringList { u"A ¦ -"_qs };
    // A segment break needs a line break in front of it, so a marker that opens the text belongs
    // to the first step.
    QTest::addRow("marker at the very start")
        << u"++#++\nA@@TOOLS@@[x]"_qs << QStringList { u"++#++\nA ¦ x"_qs };
    QTest::addRow("step text format inside")
        << u"Intro\n++#++\nStep two\n++#++[NT:x][STOP]\nStep three"_qs
        << QStringList { u"Intro ¦ *"_qs, u"Step two\n++#++[NT:x][STOP]\nStep three ¦ *"_qs };
}

void TestStepFormats::decode()
{
    QFETCH(QString, text);
    QFETCH(QStringList, steps);
    QCOMPARE(render(decodeAgentPromptSteps(text)), steps);
}

void TestStepFormats::displayText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("plain") << u"Say hello"_qs << u"Say hello"_qs;
    QTest::addRow("all tools") << u"Say hello@@TOOLS@@[ALL]"_qs << u"Say hello"_qs;
    QTest::addRow("tools and stop") << u"Look it up@@TOOLS@@[web,maps]@@TOOL_STOP@@"_qs << u"Look it up"_qs;
    QTest::addRow("steps") << encodeAgentPromptSteps(reportSteps())
                           << u"Collect data\n\nBuild report\n\nSummarise"_qs;
    QTest::addRow("only tags") << u"@@TOOLS@@[]"_qs << QString();
    // For display the marker separates even without line breaks around it, and a blank line takes
    // its place.
    QTest::addRow("marker without line breaks") << u"List the stations@@TOOLS@@[ALL]++#++Read the readings"_qs
                                                << u"List the stations\n\nRead the readings"_qs;
}

void TestStepFormats::displayText()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(agentPromptDisplayText(stored), shown);
}

void TestStepFormats::agentRoundTrip()
{
    const Steps steps { step(u"First"_qs, All, true),
        step(u"Second\nline"_qs, QStringList { u"a"_qs, u"b"_qs }), step(u"Third"_qs, NoTools, true) };
    QCOMPARE(decodeAgentPromptSteps(encodeAgentPromptSteps(steps)), steps);

    const Steps comma { step(u"A"_qs, QStringList { u"a,b"_qs }) };
    QCOMPARE(render(decodeAgentPromptSteps(encodeAgentPromptSteps(comma))), QStringList { u"A ¦ a,b"_qs });
    // The encoder doesn't escape the comma, so one tool comes back as the two tools a and b. The
    // rendering is "a,b" in either case; only the count of 2 shows the split.
    QCOMPARE(decodeAgentPromptSteps(encodeAgentPromptSteps(comma)).first().enabledTools()->size(), 2);
}

void TestStepFormats::conversionThroughStepLists()
{
    // How the orchestration editor saves and loads an agent.
    const QString text = u"Collect data\n++#++[NT:x|y][STOP]\nBuild report\n++#++[NT:]\nSummarise"_qs;
    // The way back gives the same text only because the input is already in the form the
    // serializer writes: trimmed, with bare markers or [NT:] tags and no digit tags.
    const QString stored = encodeAgentPromptSteps(parseSubPromptSteps(text));
    QCOMPARE(serializeSubPromptSteps(decodeAgentPromptSteps(stored)), text);

    // A prompt stored in the step text format comes back as separate steps.
    const QString dialogText = u"Intro\n++#++\nStep two\n++#++[NT:x][STOP]\nStep three"_qs;
    // Decoding splits only at the bare marker and gives two steps, the second with
    // "++#++[NT:x][STOP]" inside its text. Serializing writes that line unchanged, so the next
    // parse takes it for a separator and gives three steps.
    const QString reloaded = serializeSubPromptSteps(decodeAgentPromptSteps(dialogText));
    QCOMPARE(render(parseSubPromptSteps(reloaded)),
        (QStringList { u"Intro ¦ *"_qs, u"Step two ¦ *"_qs, u"Step three ¦ x STOP"_qs }));
}

// A core application is enough for these text functions. The moc include below is needed because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStepFormats)
#include "tst_step_formats.moc"
