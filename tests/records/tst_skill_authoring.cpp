/*
 * Checks the helpers behind skill writing: repairing a generated answer, building the prompt,
 * ticking tools, and two small text functions. They are called without an object, so the tests
 * need no setup and can run in any order. The tool choice links prompt and ticking: no value means
 * all tools, an empty list means none, and a filled list names the chosen ones.
 */
#include "records/skill_authoring.h"

#include <QTest>

// Lets a table column hold the choice; Qt Test stores its row values by meta type.
Q_DECLARE_METATYPE(SkillToolChoice)

class TestSkillAuthoring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only the opening line is repaired, whatever follows its dashes, and blanks around the whole
    // answer are trimmed. Dashes further down and text without front matter stay as they are.
    void repairsTheOpeningDelimiter_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("fixed");
        QTest::addRow("bracket after") << "---)\nname: x\n---"
                                       << "---\nname: x\n---";
        QTest::addRow("bracket before text") << "---(skill\nname: x"
                                             << "---\nname: x";
        QTest::addRow("four dashes") << "----\nname: x\n---\nb"
                                     << "---\nname: x\n---\nb";
        QTest::addRow("text on the line") << "--- my skill\nname: x"
                                          << "---\nname: x";
        QTest::addRow("surrounding blanks") << "\n  ---\nname: x\n---  \n"
                                            << "---\nname: x\n---";
        // The dashes inside the value must survive, so a plain search and replace of "---" would
        // break this row.
        QTest::addRow("already right") << "---\nname: ---x"
                                       << "---\nname: ---x";
        QTest::addRow("no front matter") << "# Title\nbody"
                                         << "# Title\nbody";
        QTest::addRow("only blanks") << " \n\t"
                                     << "";
    }
    void repairsTheOpeningDelimiter()
    {
        QFETCH(QString, answer);
        QFETCH(QString, fixed);
        QCOMPARE(SkillAuthoring::fixGeneratedSkill(answer), fixed);
    }

    // Each expected text runs on to "Goal", so an extra tool line after the listed ones would fail
    // the test too.
    void promptListsTheToolChoice_data()
    {
        QTest::addColumn<SkillToolChoice>("choice");
        QTest::addColumn<QString>("lines");
        QTest::addRow("all") << SkillToolChoice()
                             << "Required tools:\n- All available MCP tools enabled\n\nGoal";
        QTest::addRow("none") << SkillToolChoice(QStringList {})
                              << "Required tools:\n- No MCP tools enabled\n\nGoal";
        // The tools appear in the order chosen, not sorted.
        QTest::addRow("some") << SkillToolChoice(QStringList { "b", "a" })
                              << "Required tools:\n- b\n- a\n\nGoal";
    }
    void promptListsTheToolChoice()
    {
        QFETCH(SkillToolChoice, choice);
        QFETCH(QString, lines);
        const QString prompt = SkillAuthoring::generationPrompt("Rain", "sum rain", choice);
        QVERIFY(prompt.contains(lines));
        QVERIFY(prompt.startsWith(
            "=== YOUR TASK ===\nYou are an expert agent skill architect for PalvaneAI / OstrelAI.\n"));
        QVERIFY(prompt.contains("must contain \"name: Rain\", \"description\""));
        QVERIFY(prompt.contains("\n---\nname: Rain\ndescription: skill description here\nversion: 1.0.0\n"
                                "author: PalvaneAI / OstrelAI\n---\n\n- Include"));
        QVERIFY(prompt.endsWith("return the skill text directly.\n"));
    }

    void ticking_data()
    {
        QTest::addColumn<SkillToolChoice>("before");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("on");
        QTest::addColumn<SkillToolChoice>("after");
        const QStringList five { "a", "b", "c", "d", "e" };
        // With no value there is no list to remove from, so the offered names are written out
        // first and "c" is taken from them.
        QTest::addRow("untick from all")
            << SkillToolChoice() << "c" << false << SkillToolChoice(QStringList { "a", "b", "d", "e" });
        // Adding "c" makes the choice cover all five offered tools, so it collapses to no value
        // instead of a list of five.
        QTest::addRow("tick the last one back")
            << SkillToolChoice(QStringList { "a", "b", "d", "e" }) << "c" << true << SkillToolChoice();
        QTest::addRow("order of ticking kept") << SkillToolChoice(QStringList { "d" }) << "a" << true
                                               << SkillToolChoice(QStringList { "d", "a" });
        // The result is an empty list and must not become "no value", which would switch every
        // tool on.
        QTest::addRow("untick the only one")
            << SkillToolChoice(QStringList { "d" }) << "d" << false << SkillToolChoice(QStringList {});
    }
    void ticking()
    {
        QFETCH(SkillToolChoice, before);
        QFETCH(QString, tool);
        QFETCH(bool, on);
        QFETCH(SkillToolChoice, after);
        QCOMPARE(SkillAuthoring::toggled(before, { "a", "b", "c", "d", "e" }, tool, on), after);
    }

    // A tool offered by two servers counts twice in the total but must not
    // keep the choice from returning to "all".
    void nameOfferedTwice()
    {
        // Unticking "b" leaves "a" once, so the count is 1 although three names are offered.
        // Ticking "b" again gives two names, which covers both distinct ones; comparing 2 with the
        // total of 3 would never lead back to "all".
        const QStringList names { "a", "b", "a" };
        const SkillToolChoice without = SkillAuthoring::toggled(std::nullopt, names, "b", false);
        QCOMPARE(without, SkillToolChoice(QStringList { "a" }));
        QCOMPARE(SkillAuthoring::chosenCount(without, int(names.size())), 1);
        QCOMPARE(SkillAuthoring::toggled(without, names, "b", true), SkillToolChoice());
    }

    void emailToolsAndNames()
    {
        // Case is ignored and a match inside a longer word counts, but the ordinary word "e-mail"
        // does not.
        QVERIFY(SkillAuthoring::mentionsEmailTools("call SEND_EMAIL now"));
        QVERIFY(SkillAuthoring::mentionsEmailTools("my_smtp_tool"));
        QVERIFY(!SkillAuthoring::mentionsEmailTools("e-mail the report"));
        // The goal has 30 characters, of which the first 25 are kept after the prefix.
        QCOMPARE(SkillAuthoring::nameFromGoal("123456789012345678901234567890"),
            "Skill - 1234567890123456789012345");
        QCOMPARE(SkillAuthoring::nameFromGoal("short"), "Skill - short");
    }
};

QTEST_GUILESS_MAIN(TestSkillAuthoring)
#include "tst_skill_authoring.moc"
