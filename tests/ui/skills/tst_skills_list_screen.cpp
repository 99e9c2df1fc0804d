/*
 * Exercises SkillsListScreen against the fake skill store: the table and card layouts, adding and
 * editing through the wizard, deleting, file export and import, load errors and the picker. init
 * seeds two records before a screen exists, and open() then creates the screen and waits until its
 * first load has ended. A test that needs different records, or a failing list request, must
 * therefore change the store before it calls open(). Results are checked on both sides, in the
 * screen's widgets and skills() and in what the store received.
 */
#include "common/nothing_happens.h"
#include "skills_test_env.h"

#include "core/app_localizations.h"
#include "ui/skills/skill_wizard_dialog.h"
#include "ui/skills/skills_list_screen.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>

class TestSkillsListScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<SkillsTestEnv>();
        QVERIFY(m_env->setUp());
        m_env->store->addRecord(SkillApiFake::record("s-1", "Weather", {}, {}, "daily summary", {}));
        m_env->store->addRecord(SkillApiFake::record(
            "team/7?x", "Charts", {}, { "get_data", "make_chart", "html_to_pdf" }, "goal", "Draws charts"));
    }
    void cleanup()
    {
        // The locale is shared by the whole process, so it is put back here, where it also runs
        // after a failed German test.
        AppLocalizations::setCurrentLocale(QLocale(QLocale::English));
        m_screen.reset();
        m_env.reset();
    }

    // In German the whole table header and the tool counts are German.
    void germanTableIsOneLanguage()
    {
        // Set before the screen is created, so that its texts are built in German from the start.
        AppLocalizations::setCurrentLocale(QLocale(QLocale::German));
        open(false, 900);
        auto *t = m_screen->findChild<QTableWidget *>(QStringLiteral("skillsTable"));
        QVERIFY(t);
        QStringList header;
        for (int column = 0; column < t->columnCount(); ++column)
            header << t->horizontalHeaderItem(column)->text();
        QCOMPARE(header,
            (QStringList { QStringLiteral("Aktionen"), QStringLiteral("Name"), QStringLiteral("Beschreibung"),
                QStringLiteral("Werkzeuge") }));
        QCOMPARE(t->item(1, 3)->text(), QStringLiteral("3 Werkzeuge"));
    }

    void tableFromSevenHundredCardsBelow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("table");
        // The limit itself belongs to the table: 700 shows a table, and 699, one pixel less, shows
        // cards.
        QTest::addRow("700") << 700 << true;
        QTest::addRow("699") << 699 << false;
    }
    void tableFromSevenHundredCardsBelow()
    {
        QFETCH(int, width);
        QFETCH(bool, table);
        open(false, width);
        QCOMPARE(m_screen->findChild<QTableWidget *>(QStringLiteral("skillsTable")) != nullptr, table);
        QCOMPARE(m_screen->findChild<QScrollArea *>(QStringLiteral("skillsCards")) != nullptr, !table);
        if (table) {
            auto *t = m_screen->findChild<QTableWidget *>(QStringLiteral("skillsTable"));
            QCOMPARE(t->rowCount(), 2);
            QCOMPARE(t->item(0, 1)->text(), QStringLiteral("Weather"));
            QCOMPARE(t->item(0, 2)->text(), QStringLiteral("daily summary")); // goal stands in
            QCOMPARE(t->item(0, 3)->text(), QStringLiteral("—"));
            QCOMPARE(t->item(1, 2)->text(), QStringLiteral("Draws charts"));
            QCOMPARE(t->item(1, 3)->text(), QStringLiteral("3 tools"));
        } else {
            const auto cards = m_screen->findChildren<QFrame *>(QStringLiteral("skillCard"));
            QCOMPARE(cards.size(), 2);
            QCOMPARE(cards[0]->findChild<QLabel *>(QStringLiteral("cardSummary"))->text(),
                QStringLiteral("daily summary"));
            // A skill without tools gets no chip container at all, not an empty one.
            QVERIFY(!cards[0]->findChild<QWidget *>(QStringLiteral("toolChips")));
            QCOMPARE(
                cards[1]->findChild<QWidget *>(QStringLiteral("toolChips"))->findChildren<QLabel *>().size(),
                3);
        }
        // Crossing the line switches the layout.
        m_screen->resize(table ? 600 : 900, 600);
        // Compared without waiting, so the layout must already have been swapped when resize()
        // returns. The old layout must be gone from the object tree too, since findChild also
        // finds hidden widgets.
        QCOMPARE(m_screen->findChild<QTableWidget *>(QStringLiteral("skillsTable")) != nullptr, !table);
    }

    // Follows a new skill the whole way: the model's answer fills the wizard, saving it sends it
    // to the store, and the screen's list grows from two to three.
    void addsASkillWrittenByTheModel()
    {
        open(false);
        m_env->answer(QStringLiteral("---\nname: Rain\ndescription: rain\n---\nCount the rain."));
        press(m_screen.get(), QStringLiteral("addSkill"));
        SkillWizardDialog *wizard = nullptr;
        // The assignment sits inside the polled expression, so the lookup is repeated until the
        // wizard is on screen.
        QTRY_VERIFY((wizard = openDialog<SkillWizardDialog>(QStringLiteral("skillWizard"))));
        wizard->findChild<QLineEdit *>(QStringLiteral("skillName"))->setText(QStringLiteral("Rain"));
        wizard->findChild<QPlainTextEdit *>(QStringLiteral("skillGoal"))
            ->setPlainText(QStringLiteral("rain sums"));
        press(wizard, QStringLiteral("generateSkill"));
        QTRY_VERIFY(!wizard->isGenerating());
        press(wizard, QStringLiteral("saveSkill"));
        QTRY_COMPARE(m_screen->skills().size(), 3);
        const SkillDef added = m_screen->skills().last();
        QCOMPARE(added.name, QStringLiteral("Rain"));
        QCOMPARE(added.goal, QStringLiteral("rain sums"));
        QCOMPARE(added.skillDef, QStringLiteral("---\nname: Rain\ndescription: rain\n---\nCount the rain."));
        // The wizard was left on the full tool set, which is stored as an empty list. The
        // description stays empty too, although the front matter has one.
        QVERIFY(added.toolNames.isEmpty());
        QVERIFY(added.description.isEmpty());
        // A new skill gets a random (version 4) UUID as its id.
        QCOMPARE(QUuid(added.id).version(), QUuid::Random);
    }

    void editsThroughACardTap()
    {
        open(false, 500);
        const auto cards = m_screen->findChildren<QFrame *>(QStringLiteral("skillCard"));
        // Clicks close to the corner, so that the tap lands on the card itself and not on a
        // control inside it.
        QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(5, 5));
        SkillWizardDialog *wizard = nullptr;
        QTRY_VERIFY((wizard = openDialog<SkillWizardDialog>(QStringLiteral("skillWizard"))));
        auto *name = wizard->findChild<QLineEdit *>(QStringLiteral("skillName"));
        QCOMPARE(name->text(), QStringLiteral("Charts"));
        QCOMPARE(wizard->selectedTools()->size(), 3);
        name->setText(QStringLiteral("Charts v2"));
        press(wizard, QStringLiteral("saveSkill"));
        // value(1) yields a default SkillDef when the index is out of range, so polling can't
        // crash if the list is briefly shorter.
        QTRY_COMPARE(m_screen->skills().value(1).name, QStringLiteral("Charts v2"));
        const SkillDef edited = m_screen->skills()[1];
        // An edit must carry over the id, description and creation time, and move only the update
        // time forward. A changed id would turn the edit into a second skill.
        QCOMPARE(edited.id, QStringLiteral("team/7?x"));
        QCOMPARE(edited.description, QStringLiteral("Draws charts"));
        QCOMPARE(edited.createdAt, QDateTime::fromString("2025-01-31T14:05:09.000Z", Qt::ISODateWithMs));
        QVERIFY(edited.updatedAt > edited.createdAt);
    }

    void closingTheWizardSavesNothing()
    {
        open(false);
        press(m_screen.get(), QStringLiteral("addSkill"));
        SkillWizardDialog *wizard = nullptr;
        QTRY_VERIFY((wizard = openDialog<SkillWizardDialog>(QStringLiteral("skillWizard"))));
        // Starts recording after the wizard is open, so that just the requests caused by closing
        // it count.
        const SentRequests sent;
        press(wizard, QStringLiteral("closeWizard"));
        runQueued();
        QCOMPARE(sent.all(), QStringList()); // no save
    }

    void saveFailureShowsAnAlert()
    {
        open(false);
        // The store answers the save with this status and body, and both must appear in the alert
        // text. The list keeps its two skills.
        m_env->store->saveStatus = 500;
        m_env->store->failureBody = "disk full";
        press(m_screen.get(), QStringLiteral("addSkill"));
        SkillWizardDialog *wizard = nullptr;
        QTRY_VERIFY((wizard = openDialog<SkillWizardDialog>(QStringLiteral("skillWizard"))));
        wizard->findChild<QLineEdit *>(QStringLiteral("skillName"))->setText(QStringLiteral("X"));
        wizard->findChild<QPlainTextEdit *>(QStringLiteral("skillContent"))
            ->setPlainText(QStringLiteral("---\nname: X\n---\n"));
        press(wizard, QStringLiteral("saveSkill"));
        QDialog *alert = nullptr;
        QTRY_VERIFY((alert = openDialog(QStringLiteral("alertDialog"))));
        QCOMPARE(alert->windowTitle(), QStringLiteral("Save Error"));
        QCOMPARE(dialogText(alert),
            QStringLiteral("Failed to save skill: Exception: Server returned 500: disk full"));
        press(alert, QStringLiteral("alertOk"));
        QCOMPARE(m_screen->skills().size(), 2);
    }

    void deletesAfterConfirmationWithTheIdEncoded()
    {
        open(true);
        auto *table = m_screen->findChild<QTableWidget *>(QStringLiteral("skillsTable"));
        // Cancel keeps the skill.
        press(table->cellWidget(1, 0), QStringLiteral("deleteSkill"));
        QDialog *confirm = nullptr;
        QTRY_VERIFY((confirm = openDialog(QStringLiteral("confirmDialog"))));
        QCOMPARE(dialogText(confirm), QStringLiteral("Delete skill \"Charts\" from server?"));
        {
            // The inner scope limits the recording to the cancelled attempt, as the confirmed one
            // below does send a request.
            const SentRequests sent;
            press(confirm, QStringLiteral("confirmCancel"));
            runQueued();
            QCOMPARE(sent.all(), QStringList()); // no delete
        }
        QVERIFY(m_env->store->deletedIds.isEmpty());

        press(table->cellWidget(1, 0), QStringLiteral("deleteSkill"));
        // Looks the dialog up afresh, because the pointer from the first round refers to the
        // cancelled one.
        QTRY_VERIFY((confirm = openDialog(QStringLiteral("confirmDialog"))));
        press(confirm, QStringLiteral("confirmAccept"));
        QTRY_COMPARE(m_screen->skills().size(), 1);
        QCOMPARE(m_env->store->deletedIds, QStringList { QStringLiteral("team/7?x") });
        // The id must travel as one path segment, with "/" sent as %2F and "?" as %3F. Unescaped,
        // the slash would split the path and the question mark would start a query, so the store
        // would see a different id.
        QCOMPARE(m_env->store->requestsTo("/orvix/api/skill-defs/team%2F7%3Fx").size(), 1);
    }

    void exportThenImportRoundTrip()
    {
        QTemporaryDir dir;
        // The slash and the colon can't be used in file names on some systems. Each becomes an
        // underscore and the space stays, so the proposed name is "My_Skill_ beta.md".
        m_env->store->records[1]["name"] = "My/Skill: beta";
        // This name differs from both the record's name and the file name given at import, so the
        // result shows which one is used. The "Ü" checks that the text survives writing and
        // reading as UTF-8.
        m_env->store->records[1]["skill_def"] = "---\nname: \"Daily Report\"\n---\nÜbersicht\n";
        open(true);
        m_env->files->savePath = dir.filePath(QStringLiteral("out.md"));
        press(m_screen->findChild<QTableWidget *>(QStringLiteral("skillsTable"))->cellWidget(1, 0),
            QStringLiteral("exportSkill"));
        QTRY_COMPARE(
            snackText(m_screen.get()), QStringLiteral("Exported skill to ") + *m_env->files->savePath);
        const auto &request = m_env->files->saveRequests.last();
        QCOMPARE(request.title, QStringLiteral("Export Skill"));
        QCOMPARE(request.proposedName, QStringLiteral("My_Skill_ beta.md"));
        QCOMPARE(request.allowedExtensions, QStringList { QStringLiteral("md") });

        QFile written(*m_env->files->savePath);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Feeds the exported bytes back in under another file name. The skill must still be called
        // "Daily Report", from its front matter.
        m_env->files->openAnswer
            = PickedFile { QStringLiteral("Weather.md"), written.fileName(), written.readAll() };
        press(m_screen.get(), QStringLiteral("importSkill"));
        QTRY_COMPARE(m_screen->skills().size(), 3);
        QCOMPARE(snackText(m_screen.get()), QStringLiteral("Imported skill \"Daily Report\""));
        const SkillDef imported = m_screen->skills().last();
        QCOMPARE(imported.name, QStringLiteral("Daily Report"));
        QCOMPARE(imported.skillDef, QStringLiteral("---\nname: \"Daily Report\"\n---\nÜbersicht\n"));
        QVERIFY(imported.toolNames.isEmpty());
        // An import creates a new skill with its own id; reusing the old one would clash with the
        // exported skill.
        QVERIFY(imported.id != m_env->store->records[1]["id"].get<std::string>().c_str());

        // A file of blank lines imports nothing.
        m_env->files->openAnswer = PickedFile { QStringLiteral("empty.md"), QString(), QByteArray("\n  \n") };
        {
            const SentRequests sent;
            press(m_screen.get(), QStringLiteral("importSkill"));
            runQueued();
            QCOMPARE(sent.all(), QStringList()); // no import
        }

        // A file of megabytes (one front-matter line of them) is refused
        // before it is read, and says why.
        QByteArray huge = "---\nname: " + QByteArray(3 * 1024 * 1024, 'a') + "\n---\nbody\n";
        m_env->files->openAnswer = PickedFile { QStringLiteral("huge.md"), QString(), huge };
        // Recording runs from before the click to the end of the test, so an upload started after
        // the message would be caught as well.
        const SentRequests sent;
        press(m_screen.get(), QStringLiteral("importSkill"));
        QTRY_COMPARE(snackText(m_screen.get()),
            QStringLiteral("Failed to import skill: huge.md is too large (3073 KB); skill files up to 512 KB "
                           "can be imported"));
        runQueued();
        QCOMPARE(sent.all(), QStringList());
        QCOMPARE(m_screen->skills().size(), 3);
    }

    void failedLoadOffersRetry()
    {
        m_env->store->listStatus = 503;
        open(true);
        QVERIFY(m_screen->findChild<QWidget *>(QStringLiteral("loadError"))->isVisible());
        QCOMPARE(m_screen->findChild<QLabel *>(QStringLiteral("loadErrorText"))->text(),
            QStringLiteral("Could not load skills: Server returned 503"));
        // A failed load also leaves the list without skills, but it must not be presented as an
        // empty store.
        QVERIFY(!m_screen->findChild<QWidget *>(QStringLiteral("emptyNotice"))->isVisible());
        // Clears the forced status, so the retry gets the normal list and both skills appear
        // without a new screen.
        m_env->store->listStatus.reset();
        press(m_screen.get(), QStringLiteral("retryLoad"));
        QTRY_COMPARE(m_screen->skills().size(), 2);
        QVERIFY(m_screen->findChild<QTableWidget *>(QStringLiteral("skillsTable"))->isVisible());
    }

    void unreadableRecordsAreSkippedAndCounted()
    {
        // The id is a number where a string is expected. Such a record must not spoil the load:
        // the two good ones remain, and the notice counts one skipped.
        m_env->store->addRecord(JsonUtil::parse(QByteArray(R"({"id":5,"name":"numeric id"})")));
        open(true);
        QCOMPARE(m_screen->skills().size(), 2);
        auto *notice = m_screen->findChild<QLabel *>(QStringLiteral("skippedNotice"));
        QVERIFY(notice->isVisible());
        QVERIFY(notice->text().startsWith(QStringLiteral("1 skill record(s)")));
    }

    void emptyStoreShowsTheNotice()
    {
        m_env->store->records.clear();
        open(true);
        QVERIFY(m_screen->findChild<QWidget *>(QStringLiteral("emptyNotice"))->isVisible());
    }

    void pickerHandsBackTheChosenSkill_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("how");
        QTest::addRow("card tap") << 500 << "tap";
        QTest::addRow("card Apply") << 500 << "applySkill";
        QTest::addRow("table Apply") << 900 << "applySkill";
        QTest::addRow("close") << 900 << "closePicker";
    }
    void pickerHandsBackTheChosenSkill()
    {
        QFETCH(int, width);
        QFETCH(QString, how);
        QWidget window;
        window.resize(width, 600);
        window.show();
        // The outer optional tells whether the picker has answered, and the inner one holds the
        // choice. Closing it gives an outer value with an empty inner one. The shared pointer
        // keeps the target alive should the answer arrive after a failed test has returned.
        auto outcome = std::make_shared<std::optional<std::optional<SkillDef>>>();
        SkillsListScreen::showPicker(&window, m_env->llm.get(), m_env->mcp.get(), m_env->api.get())
            .then([outcome](std::optional<SkillDef> skill) { *outcome = skill; });
        QDialog *picker = nullptr;
        QTRY_VERIFY((picker = openDialog(QStringLiteral("skillPicker"))));
        auto *screen = picker->findChild<SkillsListScreen *>();
        QTRY_COMPARE(screen->skills().size(), 2);
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("screenTitle"))->text(),
            QStringLiteral("Select Skill"));
        if (how == QLatin1String("tap")) {
            QTest::mouseClick(screen->findChildren<QFrame *>(QStringLiteral("skillCard"))[1], Qt::LeftButton,
                {}, QPoint(5, 5));
        } else if (how == QLatin1String("closePicker")) {
            press(screen, how);
        } else {
            // The Apply button exists once per skill, so the search is limited to the second
            // entry: the cell widget of table row 1 or the card at index 1.
            QWidget *row = screen->showsTable()
                ? screen->findChild<QTableWidget *>()->cellWidget(1, 0)
                : screen->findChildren<QFrame *>(QStringLiteral("skillCard"))[1];
            press(row, how);
        }
        QTRY_VERIFY(outcome->has_value());
        if (how == QLatin1String("closePicker"))
            QVERIFY(!outcome->value());
        else
            QCOMPARE(outcome->value()->id, QStringLiteral("team/7?x"));
    }

private:
    // A nonzero width overrides wide; otherwise wide picks 900 pixels, which gives the table, and
    // narrow 500, which gives the cards. The size is set before show(), so the screen starts in
    // the intended layout. The wait also ends when loading fails, which the retry test relies on.
    void open(bool wide, int width = 0)
    {
        m_screen = std::make_unique<SkillsListScreen>(*m_env->llm, *m_env->mcp, false, *m_env->api);
        m_screen->resize(width ? width : (wide ? 900 : 500), 600);
        m_screen->show();
        QTRY_VERIFY(!m_screen->isLoading());
    }

    std::unique_ptr<SkillsTestEnv> m_env;
    std::unique_ptr<SkillsListScreen> m_screen;
};

QTEST_MAIN(TestSkillsListScreen)
#include "tst_skills_list_screen.moc"
