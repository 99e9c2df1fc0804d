/*
 * Drives SkillWizardDialog through its widgets: generating a skill with the model, choosing tools,
 * importing a file, saving, and the layout at different window sizes. For each test, init builds a
 * fresh SkillsTestEnv and a parent window, and open() then creates the wizard on top of them.
 * Input goes in through named child widgets. Results are read from the snack bar, the editor,
 * result() and the requests the provider fake recorded. An empty optional from selectedTools()
 * means that the full tool set is enabled, whereas an empty list means none.
 */
#include "common/nothing_happens.h"
#include "skills_test_env.h"

#include "ui/skills/skill_wizard_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace {

// Small skill text with closed front matter and no tools line. It serves as content that must
// survive a failed generation and as the text of an old record.
const QString kValid = QStringLiteral("---\nname: Weather\n---\nSteps.");

} // namespace

class TestSkillWizard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<SkillsTestEnv>();
        QVERIFY(m_env->setUp());
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 800);
        m_window->show();
    }
    void cleanup()
    {
        // The wizard goes first: it is a child of m_window, which would otherwise delete it while
        // m_wizard still points to it, and it was given references to services owned by m_env.
        m_wizard.reset();
        m_window.reset();
        m_env.reset();
    }

    // A name alone enables the button. The missing goal is reported on click, before a request
    // goes out.
    void generateNeedsANameAndAGoal()
    {
        open();
        QVERIFY(!generate()->isEnabled());
        name()->setText(QStringLiteral("W"));
        QVERIFY(generate()->isEnabled());
        const SentRequests sent;
        generate()->click();
        QCOMPARE(snackText(m_wizard.get()), QStringLiteral("Please enter a goal first."));
        // Runs work that was put off to the event loop, so that a late request would show up in
        // the check below.
        runQueued();
        QCOMPARE(sent.all(), QStringList()); // no generation
        QCOMPARE(m_env->generations().size(), 0);
    }

    void generatesWithTheFixedPromptAndRepairsTheAnswer()
    {
        open();
        // The opening line is deliberately broken: "---) skill" has to come back as a plain "---"
        // while the rest of the answer stays as it is.
        m_env->answer(QStringLiteral("---) skill\nname: x\n---\nbody"));
        name()->setText(QStringLiteral("Weather"));
        const QString goal = QStringLiteral("Summarise the daily weather!!"); // 29 characters
        m_wizard->findChild<QPlainTextEdit *>(QStringLiteral("skillGoal"))->setPlainText(goal);
        press(m_wizard.get(), QStringLiteral("noTools"));
        generate()->click();
        QVERIFY(m_wizard->isGenerating());
        QVERIFY(!generate()->isEnabled());
        // The prompt checked further down still says "name: Weather", which shows that it was
        // built from the name at the time of the click. The empty field also triggers the fallback
        // name.
        name()->clear(); // emptied while the model writes
        QTRY_VERIFY(!m_wizard->isGenerating());
        QCOMPARE(content()->toPlainText(), QStringLiteral("---\nname: x\n---\nbody"));
        // The fallback takes the first 25 of the goal's 29 characters, giving "Skill - Summarise
        // the daily weath".
        QCOMPARE(name()->text(), QStringLiteral("Skill - ") + goal.left(25));

        const Json body = JsonUtil::parse(m_env->generations().last().body);
        QCOMPARE(body["temperature"].get<double>(), 0.3);
        // The tool choice reaches the model as text inside the system prompt, not as a tools field
        // in the request.
        QVERIFY(!body.contains("tools"));
        QCOMPARE(body["messages"].size(), size_t(2));
        const QString system = QString::fromStdString(body["messages"][0]["content"].get<std::string>());
        QVERIFY(system.startsWith(QStringLiteral("=== YOUR TASK ===\n")));
        QVERIFY(system.contains(
            QStringLiteral("Required tools:\n- No MCP tools enabled\n\nGoal to implement: ") + goal));
        QVERIFY(system.contains(QStringLiteral("\nname: Weather\n")));
        QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()), goal);
    }

    // Two ways to fail, a reply of nothing but white space and an HTTP 400, must both leave the
    // editor text alone, tell the user and end the generating state.
    void emptyAnswerAndFailureKeepTheContent()
    {
        open();
        content()->setPlainText(kValid);
        name()->setText(QStringLiteral("W"));
        m_wizard->findChild<QPlainTextEdit *>(QStringLiteral("skillGoal"))->setPlainText(QStringLiteral("g"));
        m_env->answer(QStringLiteral("   \n"));
        generate()->click();
        QTRY_VERIFY(!m_wizard->isGenerating());
        QCOMPARE(content()->toPlainText(), kValid);
        // The user is told what came back rather than nothing at all.
        QVERIFY2(snackText(m_wizard.get())
                     .startsWith(QStringLiteral("Generation failed: the model's answer held no text")),
            qPrintable(snackText(m_wizard.get())));

        m_env->provider->outcomes.insert(QString::fromLatin1(SkillsTestEnv::Model),
            ProviderFake::Outcome::error(
                400, ProviderFake::openAIError("bad", "invalid_request_error", "x")));
        generate()->click();
        QTRY_VERIFY(!m_wizard->isGenerating());
        QVERIFY(snackText(m_wizard.get()).startsWith(QStringLiteral("Generation failed: ")));
        QCOMPARE(content()->toPlainText(), kValid);
        QVERIFY(generate()->isEnabled());
    }

    void withoutAModelNothingIsSent()
    {
        // Replaces the environment from init with one that has no model. This has to happen before
        // open(), since an open wizard would keep references to the destroyed services.
        m_env = std::make_unique<SkillsTestEnv>();
        QVERIFY(m_env->setUp(false));
        open();
        name()->setText(QStringLiteral("W"));
        m_wizard->findChild<QPlainTextEdit *>(QStringLiteral("skillGoal"))->setPlainText(QStringLiteral("g"));
        generate()->click();
        QCOMPARE(snackText(m_wizard.get()), QStringLiteral("No LLM configured — connect LLM1 first."));
        QVERIFY(!m_wizard->isGenerating());
    }

    void toolChooserCounts()
    {
        open();
        QCOMPARE(header(), QStringLiteral("Required tools (5/5)"));
        QCOMPARE(subtitle(), QStringLiteral("All MCP tools enabled"));
        m_wizard->findChild<QToolButton *>(QStringLiteral("toolsHeader"))->click();
        QCheckBox *chart = box(QStringLiteral("make_chart"));
        chart->click();
        QCOMPARE(header(), QStringLiteral("Required tools (4/5)"));
        QCOMPARE(subtitle(), QStringLiteral("4 tool(s) selected"));
        // Ticking the last missing box by hand must lead back to the "all" state, an optional
        // without a value, and not to a list of five names.
        chart->click();
        QCOMPARE(header(), QStringLiteral("Required tools (5/5)"));
        QVERIFY(!m_wizard->selectedTools());
        press(m_wizard.get(), QStringLiteral("noTools"));
        QCOMPARE(header(), QStringLiteral("Required tools (0/5)"));
        QCOMPARE(subtitle(), QStringLiteral("No MCP tools enabled"));
        QVERIFY(!box(QStringLiteral("html_to_pdf"))->isChecked());
        // Starting from none, one tick gives a list holding just that tool.
        box(QStringLiteral("html_to_pdf"))->click();
        QCOMPARE(m_wizard->selectedTools(), SkillToolChoice(QStringList { QStringLiteral("html_to_pdf") }));
        press(m_wizard.get(), QStringLiteral("allTools"));
        QCOMPARE(header(), QStringLiteral("Required tools (5/5)"));
        QVERIFY(chart->isChecked());
    }

    // "None" stays "None" when the skill is opened again; an old record
    // with an empty list still opens with all tools.
    void toolChoiceSurvivesReopening_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("savedTools");
        QTest::addColumn<bool>("declaresNone");
        // Both rows save an empty requiredTools list. What tells them apart is whether the saved
        // content declares that it uses no tools.
        QTest::addRow("all") << "allTools" << QStringList {} << false;
        QTest::addRow("none") << "noTools" << QStringList {} << true;
    }
    void toolChoiceSurvivesReopening()
    {
        QFETCH(QString, choice);
        QFETCH(QStringList, savedTools);
        QFETCH(bool, declaresNone);
        AgentSkill stored;
        stored.name = QStringLiteral("Weather");
        // The content says "tools: none" while the list names get_data. On opening, the list wins,
        // and choosing "all" must remove the declaration from the saved text.
        stored.content = QStringLiteral("---\nname: Weather\ntools: none\n---\nSteps.");
        stored.requiredTools = { QStringLiteral("get_data") };
        open(stored);
        QCOMPARE(m_wizard->selectedTools(), SkillToolChoice(QStringList { QStringLiteral("get_data") }));
        press(m_wizard.get(), choice);
        press(m_wizard.get(), QStringLiteral("saveSkill"));
        QVERIFY(m_wizard->result());
        const AgentSkill saved = *m_wizard->result();
        QCOMPARE(saved.requiredTools, savedTools);
        QCOMPARE(AgentSkill::declaresNoTools(saved.content), declaresNone);
        for (const QString &tool : saved.requiredTools)
            QVERIFY(m_wizard->allToolNames().contains(tool));

        open(saved);
        // "None" reopens as an optional holding an empty list, so it has a value; "all" reopens
        // without one.
        QCOMPARE(m_wizard->selectedTools().has_value(), declaresNone);
        AgentSkill legacy = saved;
        // Swaps in text without a tools line. With the list empty as well, nothing says "none" any
        // more, so the wizard falls back to the full set.
        legacy.content = kValid;
        open(legacy);
        QVERIFY(!m_wizard->selectedTools());
    }

    // Runs four imports in one wizard: one rejected for its email tool, one accepted, one that
    // can't be decoded and one that is too large. The two failures after the accepted file must
    // leave its name or text in place.
    void importRejectsEmailToolsAndFillsTheEditor()
    {
        open();
        m_env->files->openAnswer
            = PickedFile { QStringLiteral("mail.md"), QString(), QByteArray("# Mailer\nuse SEND_EMAIL") };
        press(m_wizard.get(), QStringLiteral("importMd"));
        QTRY_COMPARE(snackText(m_wizard.get()),
            QStringLiteral("Skill rejected: Incompatible with PalvaneAI / OstrelAI (contains email tools)."));
        QCOMPARE(name()->text(), QString());

        // The text starts with a plain line instead of front matter and gives no name, so the
        // wizard uses "Custom Skill" and a tool choice of "palvanemcp".
        m_env->files->openAnswer = PickedFile { QStringLiteral("plain.md"), QString(),
            QByteArray("Description: sums\n\n---\nbody") };
        press(m_wizard.get(), QStringLiteral("importMd"));
        QTRY_COMPARE(name()->text(), QStringLiteral("Custom Skill"));
        QCOMPARE(snackText(m_wizard.get()), QStringLiteral("Imported skill \"Custom Skill\" successfully."));
        QCOMPARE(content()->toPlainText(), QStringLiteral("Description: sums\n\n---\nbody"));
        QCOMPARE(m_wizard->selectedTools(), SkillToolChoice(QStringList { QStringLiteral("palvanemcp") }));
        QCOMPARE(m_env->files->openTitles.size(), 2);

        // The bytes 0xFF 0xFE are not valid UTF-8, so the import fails and the earlier name stays.
        m_env->files->openAnswer
            = PickedFile { QStringLiteral("bad.md"), QString(), QByteArray("\xff\xfe bad") };
        press(m_wizard.get(), QStringLiteral("importMd"));
        QTRY_VERIFY(snackText(m_wizard.get()).startsWith(QStringLiteral("Failed to import skill: ")));
        QCOMPARE(name()->text(), QStringLiteral("Custom Skill"));

        // A file of megabytes is refused before it is read into the editor.
        m_env->files->openAnswer = PickedFile { QStringLiteral("huge.md"), QString(),
            "---\nname: " + QByteArray(3 * 1024 * 1024, 'a') + "\n---\nbody\n" };
        press(m_wizard.get(), QStringLiteral("importMd"));
        // The file has 3 * 1024 * 1024 filler bytes plus 20 bytes of text around them. That is
        // just over 3072 KB, and the message rounds it up to 3073.
        QTRY_COMPARE(snackText(m_wizard.get()),
            QStringLiteral("Failed to import skill: huge.md is too large (3073 KB); skill files up to 512 KB "
                           "can be imported"));
        QCOMPARE(content()->toPlainText(), QStringLiteral("Description: sums\n\n---\nbody"));
    }

    // Save checks in two steps: a blank name gets a snack bar, and front matter without a closing
    // line gets an alert. Either way the wizard stays open, and result() is still empty at the
    // end.
    void saveChecksNameAndFrontMatter()
    {
        open();
        name()->setText(QStringLiteral("   "));
        content()->setPlainText(kValid);
        press(m_wizard.get(), QStringLiteral("saveSkill"));
        QCOMPARE(snackText(m_wizard.get()), QStringLiteral("Skill name and content cannot be empty."));
        QVERIFY(m_wizard->isVisible());

        name()->setText(QStringLiteral("W"));
        content()->setPlainText(QStringLiteral("---\nname: W\nbody"));
        press(m_wizard.get(), QStringLiteral("saveSkill"));
        QDialog *alert = nullptr;
        // The alert is looked up again on each poll, because it may not exist yet right after the
        // click.
        QTRY_VERIFY(
            (alert = m_wizard->findChild<QDialog *>(QStringLiteral("alertDialog"))) && alert->isVisible());
        QCOMPARE(alert->windowTitle(), QStringLiteral("Validation Error"));
        QCOMPARE(dialogText(alert),
            QStringLiteral("Invalid Format: Skill YAML front matter must have a closing --- line."));
        press(alert, QStringLiteral("alertOk"));
        QVERIFY(m_wizard->isVisible());
        QVERIFY(!m_wizard->result());
    }

    void fillsANarrowWindow()
    {
        m_window->resize(500, 700);
        open();
        QCOMPARE(m_wizard->geometry(), m_window->geometry());
        QWidget *importButton = m_wizard->findChild<QWidget *>(QStringLiteral("importMd"));
        QWidget *close = m_wizard->findChild<QWidget *>(QStringLiteral("closeWizard"));
        QVERIFY(importButton->isVisible());
        // Both positions are mapped to the wizard, since the buttons may have different parents.
        // The import button's top edge must lie below the middle of the close button, meaning it
        // has moved to a row of its own.
        QVERIFY(importButton->mapTo(m_wizard.get(), QPoint()).y()
            > close->mapTo(m_wizard.get(), QPoint()).y() + close->height() / 2);
    }

    // The editor takes the height the dialog has below the form, in a
    // wide and in a narrow window.
    void editorFillsTheDialog_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addRow("wide") << QSize(1100, 800);
        QTest::addRow("narrow") << QSize(500, 820);
    }
    void editorFillsTheDialog()
    {
        QFETCH(QSize, window);
        m_window->resize(window);
        open();
        auto *scroll = m_wizard->findChild<QScrollArea *>();
        QVERIFY(scroll);
        QTRY_VERIFY(content()->isVisible());
        // Measures the gap from the editor's bottom edge to the end of the visible area. With a
        // viewport 600 high and the edge at 580, the gap is 20 and passes; 30 would fail.
        const int below = scroll->viewport()->height()
            - content()->mapTo(scroll->viewport(), QPoint(0, content()->height())).y();
        QVERIFY2(below <= 24, qPrintable(QStringLiteral("%1 px empty below the editor").arg(below)));
        // An editor that runs past the viewport gives a negative gap and would pass the check
        // above, so a height of at least eight text lines is required as well.
        QVERIFY(content()->height() >= content()->fontMetrics().lineSpacing() * 8);
    }

private:
    // Opens a wizard over m_window, for a new skill when no argument is given. A wizard from an
    // earlier call is destroyed once the new one has been built, so widget pointers taken from it
    // become invalid.
    void open(std::optional<AgentSkill> skill = std::nullopt)
    {
        m_wizard
            = std::make_unique<SkillWizardDialog>(*m_env->llm, *m_env->mcp, std::move(skill), m_window.get());
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    }
    // This and the accessors below search on each call instead of caching, because open() may have
    // replaced the wizard.
    QLineEdit *name() { return m_wizard->findChild<QLineEdit *>(QStringLiteral("skillName")); }
    QPlainTextEdit *content()
    {
        return m_wizard->findChild<QPlainTextEdit *>(QStringLiteral("skillContent"));
    }
    QPushButton *generate() { return m_wizard->findChild<QPushButton *>(QStringLiteral("generateSkill")); }
    QString header() { return m_wizard->findChild<QToolButton *>(QStringLiteral("toolsHeader"))->text(); }
    QString subtitle() { return m_wizard->findChild<QLabel *>(QStringLiteral("toolsSubtitle"))->text(); }
    // Matches on the toolName property and not on the visible label. Gives null for an unknown
    // tool.
    QCheckBox *box(const QString &tool)
    {
        for (QCheckBox *b : m_wizard->findChildren<QCheckBox *>()) {
            if (b->property("toolName").toString() == tool)
                return b;
        }
        return nullptr;
    }

    std::unique_ptr<SkillsTestEnv> m_env;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<SkillWizardDialog> m_wizard;
};

QTEST_MAIN(TestSkillWizard)
#include "tst_skill_wizard.moc"
