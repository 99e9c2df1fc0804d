/*
 * Covers the two skill records, SkillDef for stored skills and AgentSkill for skills read from
 * Markdown. JSON goes in through fromJson and is checked field by field or through toJson, while
 * the text functions are tested with tables of small documents. Front matter runs through most of
 * the text cases: what lies between the two delimiter lines is treated differently from the same
 * words in the body.
 */
#include "common/json_compare.h"
#include "records/agent_skill.h"
#include "records/skill_def.h"

#include <QTest>

Q_DECLARE_METATYPE(std::optional<QString>)

class TestSkillRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsSnakeAndCamelKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("skillText");
        QTest::addColumn<QStringList>("tools");
        QTest::addRow("snake") << QByteArray(
            R"({"id":"a","name":"n","skill_def":"S","tool_names":["x","y"]})")
                               << "S" << QStringList { "x", "y" };
        QTest::addRow("camel only") << QByteArray(R"({"id":"a","name":"n","skillDef":"C","toolNames":["z"]})")
                                    << "C" << QStringList { "z" };
        // The snake-case key wins by being present, not by having content: its empty list hides
        // the camel-case list with "z".
        QTest::addRow("both: snake wins") << QByteArray(
            R"({"id":"a","name":"n","skill_def":"S","skillDef":"C","tool_names":[],"toolNames":["z"]})")
                                          << "S" << QStringList {};
        // For the skill text a null counts as missing, so the other spelling is tried.
        QTest::addRow("null text falls back to camel")
            << QByteArray(R"({"id":"a","name":"n","skill_def":null,"skillDef":"C"})") << "C"
            << QStringList {};
        // Entries that are not texts are turned into text instead of being refused: 3 becomes "3"
        // and true becomes "true".
        QTest::addRow("tools in text form")
            << QByteArray(R"({"id":"a","name":"n","tool_names":["t",3,true]})") << ""
            << QStringList { "t", "3", "true" };
    }
    void readsSnakeAndCamelKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, skillText);
        QFETCH(QStringList, tools);
        const SkillDef skill = SkillDef::fromJson(JsonUtil::parse(json));
        QCOMPARE(skill.skillDef, skillText);
        QCOMPARE(skill.toolNames, tools);
        // A missing goal or description simply reads as empty, while a missing id makes the whole
        // record fail.
        QCOMPARE(skill.goal, QString());
        QCOMPARE(skill.description, QString());
    }

    // Rows that must be refused outright. A time that is present but unreadable belongs here,
    // although a missing time is allowed and replaced by the current one.
    void refusesBrokenRecords_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("no id") << QByteArray(R"({"name":"n"})");
        // Identity is strict: a number is not converted to text here, unlike the entries of the
        // tool list.
        QTest::addRow("numeric id") << QByteArray(R"({"id":7,"name":"n"})");
        QTest::addRow("null name") << QByteArray(R"({"id":"a","name":null})");
        QTest::addRow("time not ISO") << QByteArray(R"({"id":"a","name":"n","created_at":"yesterday"})");
        // A number is not taken as seconds since 1970; only ISO text is accepted.
        QTest::addRow("time a number") << QByteArray(R"({"id":"a","name":"n","updated_at":1700000000})");
        QTest::addRow("tools an object") << QByteArray(R"({"id":"a","name":"n","tool_names":{"a":1}})");
        QTest::addRow("not an object") << QByteArray(R"(["id","a"])");
    }
    void refusesBrokenRecords()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(std::exception, SkillDef::fromJson(JsonUtil::parse(json)));
    }

    void writesEightKeysWithUtcTimes()
    {
        // The second time has an offset of two hours and one decimal: 16:05:09.5+02:00 is
        // 14:05:09.500Z. Written times are always in UTC here with three decimals, whatever form
        // they were read in.
        const SkillDef skill = SkillDef::fromJson(JsonUtil::parse(QByteArray(
            R"({"updated_at":"2025-01-31T16:05:09.5+02:00","tool_names":["a"],"name":"n","id":"i",)"
            R"("created_at":"2025-01-31T14:05:09.123Z","goal":"g","description":"d","skill_def":"s"})")));
        // In memory the time is local, so toJson has to convert it; writing it unchanged would
        // shift it on machines outside UTC.
        QCOMPARE(skill.createdAt.timeSpec(), Qt::LocalTime);
        QCOMPARE_JSON(skill.toJson(),
            JsonUtil::parse(QByteArray(
                R"({"id":"i","name":"n","goal":"g","description":"d","skill_def":"s","tool_names":["a"],)"
                R"("created_at":"2025-01-31T14:05:09.123Z","updated_at":"2025-01-31T14:05:09.500Z"})")));
    }

    void missingTimeBecomesNowAndIsWrittenInUtc()
    {
        // One millisecond of leeway at the lower end, so that rounding cannot put the new time
        // before the start of the test.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        const SkillDef skill = SkillDef::fromJson(JsonUtil::parse(QByteArray(R"({"id":"a","name":"n"})")));
        QVERIFY(skill.createdAt >= before && skill.createdAt <= QDateTime::currentDateTime());
        const QString written = QString::fromStdString(skill.toJson()["created_at"].get<std::string>());
        QVERIFY(written.endsWith(QLatin1Char('Z')));
        // The text is parsed as UTC and compared with a local time. QDateTime compares the
        // instants, so this holds in any time zone, and it also shows that no milliseconds were
        // lost.
        QCOMPARE(QDateTime::fromString(written, Qt::ISODateWithMs), skill.createdAt);
    }

    void copyWithKeepsIdentityAndCreation()
    {
        SkillDef skill = SkillDef::fromJson(JsonUtil::parse(QByteArray(
            R"({"id":"a","name":"n","created_at":"2020-01-01T00:00:00.000Z","updated_at":"2020-01-01T00:00:00.000Z"})")));
        // The name is the third argument, not the first: "n2" ends up in copy.name. The first four
        // are all texts, so swapped arguments would still compile.
        const SkillDef copy = skill.copyWith("d2", "g2", "n2", "s2", { "t" });
        QCOMPARE(copy.id, skill.id);
        QCOMPARE(copy.createdAt, skill.createdAt);
        // A strict comparison is possible because the original carries a fixed time in 2020; with
        // two fresh times it could fail within the same millisecond.
        QVERIFY(copy.updatedAt > skill.updatedAt);
        QCOMPARE(copy.name, QStringLiteral("n2"));
        QCOMPARE(copy.toolNames, QStringList { "t" });
        QCOMPARE(skill.name, QStringLiteral("n"));
    }

    // An empty message stands for a valid text, since the validator returns no value in that case.
    // The other rows expect the exact wording.
    void validatesFrontMatter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addRow("minimal") << "---\nname: x\n---\nbody" << QString();
        // The check looks for "name:" within a line, so "username:" satisfies it as well.
        QTest::addRow("username counts") << "---\nusername: y\n---\n" << QString();
        // Blanks around the dashes are tolerated on both the opening and the closing line.
        QTest::addRow("padded delimiters") << "  ---  \nname: x\n ---\n" << QString();
        QTest::addRow("blank") << " \n\t "
                               << "Skill content cannot be empty.";
        QTest::addRow("heading first") << "# Title\n---\nname: x\n---"
                                       << "Skill must start with YAML front matter (---).";
        QTest::addRow("unclosed") << "---\nname: x\nbody"
                                  << "Skill YAML front matter must have a closing --- line.";
        QTest::addRow("title not name") << "---\ntitle: x\n---\nbody"
                                        << "Skill YAML front matter must contain a \"name\" field.";
        // The field must lie between the delimiters; a name line in the body does not help.
        QTest::addRow("name after the block") << "---\ntitle: x\n---\nname: y"
                                              << "Skill YAML front matter must contain a \"name\" field.";
    }
    void validatesFrontMatter()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QCOMPARE(SkillDef::validateAgentskillsFormat(text).value_or(QString()), message);
    }

    // The name comes from the first heading and the goal from a goal or description line, with
    // "Custom Skill" and an empty goal when nothing fits.
    void parsesSkillFiles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("goal");
        QTest::addRow("heading and goal") << "intro\n# Weather report\nGoal: daily summary\n"
                                          << "Weather report"
                                          << "daily summary";
        QTest::addRow("no heading") << "just text\nDescription: d"
                                    << "Custom Skill"
                                    << "d";
        // The name in the front matter is ignored in favour of the heading, which needs no blank
        // after the "#". The description loses its outer blanks.
        QTest::addRow("front matter description") << "---\nname: x\ndescription:  from yaml \n---\n#T"
                                                  << "T"
                                                  << "from yaml";
        // A "#" in the middle of a line is no heading, so the default name applies.
        QTest::addRow("heading not at line start") << "a # b"
                                                   << "Custom Skill"
                                                   << "";
    }
    void parsesSkillFiles()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, goal);
        // The added blanks and line breaks show that the stored content is trimmed and that
        // parsing still works when the file does not start at its first character.
        const AgentSkill skill
            = AgentSkill::parseMarkdown(QStringLiteral("  ") + text + QStringLiteral("\n\n"), "f.md");
        QCOMPARE(skill.name, name);
        QCOMPARE(skill.goal, goal);
        QCOMPARE(skill.content, (QStringLiteral("  ") + text).trimmed());
        QCOMPARE(skill.requiredTools, QStringList { "palvanemcp" });
        QCOMPARE(skill.sourcePath, std::optional<QString>("f.md"));
    }

    void agentSkillJsonDefaults()
    {
        // A missing tool list gets the default entry, while the explicit empty list further down
        // stays empty. Treating the two alike would give tools to a skill that asked for none.
        const AgentSkill empty = AgentSkill::fromJson(Json::object());
        QCOMPARE(empty.requiredTools, QStringList { "palvanemcp" });
        QCOMPARE_JSON(empty.toJson(),
            JsonUtil::parse(QByteArray(
                R"({"name":"","goal":"","content":"","requiredTools":["palvanemcp"],"sourcePath":null})")));
        const AgentSkill none = AgentSkill::fromJson(JsonUtil::parse(QByteArray(R"({"requiredTools":[]})")));
        QVERIFY(none.requiredTools.isEmpty());
    }

    void noToolsDeclarationRoundTrip_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("declared");
        QTest::addColumn<QString>("withDeclaration");
        QTest::addColumn<QString>("withoutDeclaration");
        // The declaration is added as the last line of the front matter, directly before the
        // closing delimiter.
        QTest::addRow("plain") << "---\nname: a\n---\nbody" << false << "---\nname: a\ntools: none\n---\nbody"
                               << "---\nname: a\n---\nbody";
        // An existing declaration is recognised whatever its case and spacing, and rewritten in
        // the standard form instead of being doubled. The same words in the body are left alone,
        // even on removal.
        QTest::addRow("declared, any case") << "---\nname: a\nTools:  None\n---\ntools: none" << true
                                            << "---\nname: a\ntools: none\n---\ntools: none"
                                            << "---\nname: a\n---\ntools: none";
        QTest::addRow("only in the body")
            << "---\nname: a\n---\ntools: none" << false << "---\nname: a\ntools: none\n---\ntools: none"
            << "---\nname: a\n---\ntools: none";
        // Without front matter there is no place for a declaration, so the text comes back
        // unchanged either way and does not count as declaring anything.
        QTest::addRow("no front matter") << "tools: none" << false << "tools: none"
                                         << "tools: none";
    }
    void noToolsDeclarationRoundTrip()
    {
        QFETCH(QString, content);
        QFETCH(bool, declared);
        QFETCH(QString, withDeclaration);
        QFETCH(QString, withoutDeclaration);
        QCOMPARE(AgentSkill::declaresNoTools(content), declared);
        QCOMPARE(AgentSkill::withNoToolsDeclaration(content, true), withDeclaration);
        QCOMPARE(AgentSkill::withNoToolsDeclaration(content, false), withoutDeclaration);
        // After adding, the declaration must be found, except where the text could not be changed.
        // In the last row both texts are equal and declared is false, so false is expected.
        QCOMPARE(AgentSkill::declaresNoTools(withDeclaration), withDeclaration != content || declared);
        // Adding the line must not alter the verdict of the validator, whether that is acceptance
        // or a particular message.
        QVERIFY(SkillDef::validateAgentskillsFormat(withDeclaration)
            == SkillDef::validateAgentskillsFormat(content));
    }

    void skillFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        // The slash and the colon each become one underscore, while the blank stays.
        QTest::addRow("slash and colon") << "My/Skill: beta"
                                         << "My_Skill_ beta.md";
        QTest::addRow("kept") << "a-Z_09 x"
                              << "a-Z_09 x.md";
        // Letters outside ASCII are replaced too, and so is the dot, which leaves the one before
        // "md" as the only dot in the name.
        QTest::addRow("umlaut and dot") << "Über.v2"
                                        << "_ber_v2.md";
        // 252 characters plus ".md" make 255, the usual limit for a file name on common file
        // systems.
        QTest::addRow("10,000 characters")
            << QString(10000, QLatin1Char('s')) << QString(252, QLatin1Char('s')) + QStringLiteral(".md");
    }
    void skillFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        QCOMPARE(SkillDef::exportFileName(name), fileName);
    }

    // A name line in the text takes precedence over the file name, which serves as the fallback.
    void importedNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addRow("quoted name line") << "Weather.md"
                                          << "---\nname: \"Daily Report\"\n---"
                                          << "Daily Report";
        // The name line counts even without front matter around it, and single quotes are removed
        // like double ones.
        QTest::addRow("single quotes") << "Weather.md"
                                       << "name: 'x'"
                                       << "x";
        QTest::addRow("no name line") << "Weather.md"
                                      << "# Title"
                                      << "Weather";
        // Only a name at the very start of a line counts, so a nested one falls back to the file
        // name.
        QTest::addRow("indented name line") << "Weather.md"
                                            << "---\n  name: inner\n---"
                                            << "Weather";
        // The suffix is removed only in lower case; here it stays part of the name.
        QTest::addRow("upper-case suffix kept") << "Weather.MD"
                                                << ""
                                                << "Weather.MD";
        QTest::addRow("first of two") << "w.md"
                                      << "name: one\nname: two"
                                      << "one";
    }
    void importedNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(SkillDef::importedName(fileName, text), name);
    }
};

QTEST_GUILESS_MAIN(TestSkillRecords)
#include "tst_skill_records.moc"
