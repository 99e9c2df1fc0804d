// The input bar's action controls: model chip, skill picker and chip,
// decompose, workflow buttons and their "More actions" entries.
#include "app/input_bar_actions.h"
#include "chat/chat_test_env.h"
#include "core/material_colors.h"
#include "desktop/skill_def_api_service.h"
#include "fakes/skill_api_fake.h"
#include "fakes/task_server_fake.h"
#include "records/sub_prompt_types.h"
#include "ui/chat/input/input_actions.h"
#include "ui/skills/skills_list_screen.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/load_prompt_template_dialog.h"
#include "ui/workflows/multi_step_task_dialog.h"
#include "workflows/orvix_service.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

// Each test function and data row gets a fresh ChatEnv, window, editor and bar, because Qt Test
// runs init() and cleanup() around it. Provider, skill store and task server are fakes, so replies
// have to be queued before the action that asks for them. Work that needs the event loop is
// awaited with the QTRY macros; a plain QVERIFY or QCOMPARE right after a click states that the
// effect is immediate.
class TestInputActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The environment comes first, because the bar below is built on references to its chat
        // and LLM services.
        m_env = std::make_unique<ChatEnv>();
        QVERIFY(m_env->setUp());
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 600);
        m_editor = new QPlainTextEdit(m_window.get());
        // The bar is handed two callbacks for the text, one to read and one to replace it, instead
        // of the editor itself. The window is the parent of both widgets and deletes them.
        m_bar = new InputActionsBar(*m_env->chat, *m_env->llm,
            { [this] { return m_editor->toPlainText(); },
                [this](const QString &text) { m_editor->setPlainText(text); } },
            m_window.get());
        // With just the two callbacks the bar would not learn that the user typed. This signal
        // tells it, and the tests rely on the buttons being switched within setPlainText().
        connect(m_editor, &QPlainTextEdit::textChanged, m_bar, &InputActionsBar::editorTextChanged);
        // Plain pointers are taken so that the picker callback can hold them by value. They stay
        // good for the life of the bar, since cleanup() destroys the window before the
        // environment.
        LLMService *llm = m_env->llm.get();
        MultiMCPManager *mcp = m_env->manager.get();
        m_bar->setSkillPicker(
            [llm, mcp](QWidget *parent) { return SkillsListScreen::showPicker(parent, llm, mcp); });
        // The window has no layout, so the bar is moved down by hand to keep it off the editor at
        // the top left.
        m_bar->move(0, 200);
        m_window->show();
    }
    void cleanup()
    {
        // The window goes first: it deletes the bar, which still refers to the chat and LLM
        // services owned by the environment.
        m_window.reset();
        m_env.reset();
    }

    void chipLabels_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("label");
        // The part from the colon on is dropped: "llama3.1:latest" becomes "llama3.1" behind the
        // prefix "LLM 1: ".
        QTest::addRow("tag cut") << "llama3.1:latest" << false << "LLM 1: llama3.1";
        QTest::addRow("plain") << "gpt-4o" << false << "LLM 1: gpt-4o";
        // Same model as the row above; just the lock changes the prefix.
        QTest::addRow("workflow test") << "gpt-4o" << true << "Workflow LLM: gpt-4o";
    }
    void chipLabels()
    {
        QFETCH(QString, model);
        QFETCH(bool, locked);
        QFETCH(QString, label);
        // Connecting goes to the fake provider's address, and runTask() drives the coroutine to
        // its end, so the model is known before the label is read.
        QVERIFY(runTask(m_env->llm->connectProvider(LLMProvider::openaiCompatible,
            { .model = model, .url = m_env->provider.openAIBaseUrl(), .persist = false })));
        m_env->llm->setLockedForWorkflowTest(locked);
        QCOMPARE(InputBarActions::modelChipLabel(*m_env->llm), label);
    }

    void chipSwapsOnlyToACompleteSecondModel()
    {
        // The chip has a parent but lives on the stack. That is sound because it is destroyed at
        // the end of the test, before cleanup() deletes the window, and takes itself off the
        // parent's child list.
        ModelChip chip(*m_env->llm, m_window.get());
        QVERIFY(!chip.isHidden());
        chip.click();
        QVERIFY(!m_env->llm->activeIsLlm2()); // no LLM 2 yet
        Llm2Config second;
        second.provider = LLMProvider::ollama;
        second.model = QStringLiteral("qwen2.5:7b");
        // Saving a provider and model for the second slot is enough to make the existing chip
        // swap; it need not be built again.
        m_env->llm->saveLlm2Config(second);
        QVERIFY(chip.swaps());
        chip.click();
        QVERIFY(m_env->llm->activeIsLlm2());
        QVERIFY(chip.toolTip().contains(QStringLiteral("LLM 2: qwen2.5")));
        // The lock is set while LLM 2 is active. The tooltip must change its prefix, and the click
        // after it must leave LLM 2 active.
        m_env->llm->setLockedForWorkflowTest(true);
        QVERIFY(chip.toolTip().contains(QStringLiteral("Workflow LLM 2: qwen2.5")));
        chip.click();
        QVERIFY(m_env->llm->activeIsLlm2()); // locked: taps ignored
    }

    void chipCutToTheSendColumn()
    {
        // A long model name: under the send button the chip keeps to its
        // column and cuts the label instead of pushing the editor aside.
        QVERIFY(runTask(m_env->llm->connectProvider(LLMProvider::openaiCompatible,
            { .model = QStringLiteral("a-very-long-model-name-that-goes-on-and-on-v2"),
                .url = m_env->provider.openAIBaseUrl(),
                .persist = false })));
        ModelChip chip(*m_env->llm, m_window.get());
        // The two hints work as a pair: the preferred width is wider than the column, while the
        // minimum is narrower, so a layout is free to squeeze the chip. label() still starts with
        // the prefix and the model name.
        QVERIFY(chip.sizeHint().width() > ModelChip::NarrowColumnWidth);
        QVERIFY(chip.minimumSizeHint().width() < ModelChip::NarrowColumnWidth);
        QVERIFY(chip.label().startsWith(QStringLiteral("LLM 1: a-very-long")));
    }

    // A usual model name shows whole with the swap icon, and the label
    // reads on the chip's ground in both themes.
    void chipShowsAUsualNameWhole()
    {
        QVERIFY(runTask(m_env->llm->connectProvider(LLMProvider::openaiCompatible,
            { .model = QStringLiteral("gemini-2.5-flash"),
                .url = m_env->provider.openAIBaseUrl(),
                .persist = false })));
        Llm2Config second;
        second.provider = LLMProvider::ollama;
        second.model = QStringLiteral("qwen2.5:7b");
        m_env->llm->saveLlm2Config(second);
        ModelChip chip(*m_env->llm, m_window.get());
        QVERIFY(chip.swaps());
        QVERIFY2(chip.sizeHint().width() <= ModelChip::NarrowColumnWidth,
            qPrintable(QString::number(chip.sizeHint().width())));
        // There is no layout to size the chip, so it is given its preferred size before it is
        // drawn into an image.
        chip.resize(chip.sizeHint());
        const QImage picture = chip.grab().toImage();
        // The ground colour is read in the middle column, three pixels below the top edge.
        const QColor ground = picture.pixelColor(chip.width() / 2, 3);
        QColor ink = ground;
        // The middle row crosses the label. The pixel whose lightness differs most from the ground
        // is taken as the ink, which passes over the paler edge pixels of smoothed letters.
        // Without a visible label the ink would remain the ground colour and the contrast check
        // would fail.
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, picture.height() / 2);
            if (qAbs(c.lightness() - ground.lightness()) > qAbs(ink.lightness() - ground.lightness()))
                ink = c;
        }
        const qreal ratio = ColourContrast::ratio(ground, ink);
        QVERIFY2(ratio >= 4.5,
            qPrintable(QStringLiteral("%1 on %2: %3").arg(ink.name(), ground.name()).arg(ratio)));
    }

    void chipHiddenWithoutAModel()
    {
        ChatEnv bare;
        // Passing false sets the environment up without a model. It is declared before the chip,
        // so the chip, which refers to its LLM service, is destroyed first.
        QVERIFY(bare.setUp(false));
        ModelChip chip(*bare.llm, m_window.get());
        QVERIFY(chip.isHidden());
    }

    void pickerSetsTheActiveSkill()
    {
        SkillApiFake store;
        QVERIFY(store.listen());
        // The fields given here come back in the active skill below: name, content, required tools
        // and "daily" as the goal.
        store.addRecord(SkillApiFake::record(
            "w1", "Weather", "---\nname: Weather\n---\nReport rain.", { "get_weather" }, "daily"));
        // The service is a shared instance, so the address is stored first and refreshUrl() then
        // makes the service take it up.
        Platform::preferences().setValue(SkillDefApiService::CustomUrlKey, store.serverUrl());
        SkillDefApiService::instance().refreshUrl();
        m_editor->setPlainText(QStringLiteral("keep me"));

        m_bar->findChild<QToolButton *>(QStringLiteral("openSkills"))->click();
        QDialog *picker = nullptr;
        // The dialog is looked up again on each try, because the assignment is part of the awaited
        // condition. Being found is not enough; it must be visible too.
        QTRY_VERIFY(
            (picker = m_window->findChild<QDialog *>(QStringLiteral("skillPicker"))) && picker->isVisible());
        auto *screen = picker->findChild<SkillsListScreen *>();
        QTRY_COMPARE(screen->skills().size(), 1);
        // The table is awaited separately from the list of skills, since the next statement goes
        // straight through it to row 0, the one skill in the store.
        QTRY_VERIFY(screen->findChild<QTableWidget *>());
        screen->findChild<QTableWidget *>()
            ->cellWidget(0, 0)
            ->findChild<QToolButton *>(QStringLiteral("applySkill"))
            ->click();

        QTRY_VERIFY(m_env->chat->activeSkill().has_value());
        const AgentSkill active = *m_env->chat->activeSkill();
        QCOMPARE(active.name, QStringLiteral("Weather"));
        QCOMPARE(active.goal, QStringLiteral("daily"));
        QCOMPARE(active.content, QStringLiteral("---\nname: Weather\n---\nReport rain."));
        QCOMPARE(active.requiredTools, QStringList { QStringLiteral("get_weather") });
        QVERIFY(m_bar->skillChip()->isVisible());
        QCOMPARE(m_bar->skillChip()->skillName(), QStringLiteral("Weather"));
        QCOMPARE(SnackBar::current(m_window.get())->text(),
            QStringLiteral("Skill \"Weather\" attached and ready! Injection active."));
        // Attaching a skill has to reach the model as well as the chip: its content becomes part
        // of the system prompt.
        QVERIFY(m_env->chat->_buildSystemPrompt().contains(QStringLiteral("Report rain.")));

        // Removing is immediate, so nothing is awaited here. The text typed before the picker
        // opened must survive both attaching and removing.
        m_bar->skillChip()->findChild<QToolButton *>(QStringLiteral("removeSkill"))->click();
        QVERIFY(!m_env->chat->activeSkill());
        QVERIFY(!m_bar->skillChip()->isVisible());
        QCOMPARE(m_editor->toPlainText(), QStringLiteral("keep me"));
    }

    void decomposeFillsTheEditor()
    {
        auto *button = m_bar->findChild<QToolButton *>(QStringLiteral("decompose"));
        QVERIFY(!button->isEnabled());
        m_editor->setPlainText(QStringLiteral("  Find stations near Graz and chart their rain  "));
        QVERIFY(button->isEnabled());
        // The reply is queued before the click. Its blank line at the start and line break at the
        // end must not reach the editor.
        m_env->answerPlain(QStringLiteral("\n1. Get stations near Graz\n2. Chart their rain\n"));
        button->click();
        // The event loop has not run since the click, so the reply cannot have arrived yet and the
        // busy state can be checked without a race.
        QVERIFY(m_bar->isDecomposing());
        QVERIFY(m_bar->findChild<QWidget *>(QStringLiteral("decomposeProgress"))->isVisible());
        QTRY_VERIFY(!m_bar->isDecomposing());
        QCOMPARE(m_editor->toPlainText(), QStringLiteral("1. Get stations near Graz\n2. Chart their rain"));

        // The last request shows what was asked: no tools, the system prompt first, then the
        // user's text without the spaces around it.
        const Json body = m_env->chatBodies().last();
        QCOMPARE(body["temperature"].get<double>(), 0.2);
        QVERIFY(!body.contains("tools"));
        QCOMPARE(QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
            InputBarActions::decomposeSystemPrompt());
        QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()),
            QStringLiteral("Find stations near Graz and chart their rain"));
        QVERIFY(InputBarActions::decomposeSystemPrompt().endsWith(
            QStringLiteral("5. Show results as a markdown table with columns: name, type, distance")));
    }

    void decomposeFailuresAreShown()
    {
        m_editor->setPlainText(QStringLiteral("do things"));
        // The single queued reply is an HTTP 500 with an error body. The failure must be shown and
        // the text left alone.
        m_env->provider.server().enqueue(
            FakeReply::json(ProviderFake::openAIError(
                                QStringLiteral("down"), QStringLiteral("server_error"), QStringLiteral("x")),
                500));
        m_bar->decomposePrompt();
        QTRY_VERIFY(!m_bar->isDecomposing());
        QVERIFY(SnackBar::current(m_window.get())->text().startsWith(QStringLiteral("Decompose failed: ")));
        QCOMPARE(m_editor->toPlainText(), QStringLiteral("do things"));

        // A reply of nothing but spaces counts as no result: it must not replace the user's text
        // with an empty one.
        m_env->answerPlain(QStringLiteral("   "));
        m_bar->decomposePrompt();
        QTRY_VERIFY(!m_bar->isDecomposing());
        QCOMPARE(m_editor->toPlainText(), QStringLiteral("do things"));
    }

    void decomposeWithoutAModel()
    {
        ChatEnv bare;
        QVERIFY(bare.setUp(false));
        // The reading callback returns "x", so an empty text cannot be the reason for the refusal.
        // The list of requests checked at the end proves that nothing was sent.
        InputActionsBar bar(*bare.chat, *bare.llm,
            { [] { return QStringLiteral("x"); }, [](const QString &) {} }, m_window.get());
        bar.decomposePrompt();
        QCOMPARE(SnackBar::current(m_window.get())->text(),
            QStringLiteral("No LLM configured — connect a model first."));
        QVERIFY(bare.chatBodies().isEmpty());
    }

    void workflowButtonsAndSheetEntries()
    {
        auto *save = m_bar->findChild<QToolButton *>(QStringLiteral("saveWorkflow"));
        // Spaces alone do not count as text, so there is nothing to save yet.
        m_editor->setPlainText(QStringLiteral("   "));
        QVERIFY(!save->isEnabled());
        m_editor->setPlainText(QStringLiteral("Step one"));
        QVERIFY(save->isEnabled());
        QCOMPARE(save->toolTip(), QStringLiteral("Save as workflow"));
        m_bar->setLoadedWorkflowName(QStringLiteral("Daily rain"));
        QCOMPARE(save->toolTip(), QStringLiteral("Save workflow \"Daily rain\""));

        // The entries are asked for again after each change of state, so that each loop sees them
        // as they stand at that moment.
        QObject owner;
        QStringList names;
        for (QAction *action : m_bar->moreActions(&owner))
            names << action->text();
        QCOMPARE(names, (QStringList { "Decompose into sub-tasks", "Load workflow", "Save as workflow" }));
        for (QAction *action : m_bar->moreActions(&owner))
            QVERIFY(!action->icon().isNull());
        // With the first flag off, the three entries and the skills button are off as well,
        // although the editor still holds text.
        m_bar->setInputState(false, false);
        for (QAction *action : m_bar->moreActions(&owner))
            QVERIFY(!action->isEnabled());
        QVERIFY(!m_bar->findChild<QToolButton *>(QStringLiteral("openSkills"))->isEnabled());

        m_bar->setInputState(true, true);
        // No workflow dialogs have been set on this bar, so the request ends in a message about
        // the task server and not in a dialog.
        m_bar->showLoadWorkflowDialog();
        QVERIFY(SnackBar::current(m_window.get())->text().contains(QStringLiteral("task server")));
    }

    // Load a workflow into the editor, then save the edited steps back.
    void loadAndSaveWorkflowDialogs()
    {
        TaskServerFake::useTestSecrets();
        TaskServerFake server;
        // The task is put in group 7, the same group the service is switched to below.
        Json task = TaskServerFake::task(QStringLiteral("Rain watch"), 7);
        task["prompt"] = "Check the rain";
        const qint64 id = server.addTask(task);
        OrvixService orvix(server.serverUrl());
        orvix.setGrpId(7);
        const WorkflowAccount account { QStringLiteral("me@example.org"), false };
        MultiMCPManager *mcp = m_env->manager.get();
        InputActionsBar::Workflows workflows;
        // The service is captured by reference although it is local to this test, so the bar must
        // not keep these callbacks after the test ends. The last statement replaces them with
        // empty ones.
        workflows.loadDialog = [&orvix, account, mcp](QWidget *parent, ScreenOpeners::OnWorkflowLoad onLoad) {
            return new LoadPromptTemplateDialog(
                orvix, account, [mcp] { return mcp->toolGroups(); }, std::move(onLoad), parent);
        };
        workflows.saveDialog = [&orvix, account, mcp](QWidget *parent, ScreenOpeners::SaveWorkflow save) {
            // The text and name are copied, while the two callbacks are moved into the arguments,
            // which are then moved into the dialog.
            MultiStepTaskDialog::Args args { save.text, save.name, std::move(save.onApply),
                std::move(save.onCancel) };
            return new MultiStepTaskDialog(
                orvix, account, [mcp] { return mcp->toolGroups(); }, std::move(args), parent);
        };
        m_bar->setWorkflows(std::move(workflows));

        m_bar->findChild<QToolButton *>(QStringLiteral("loadWorkflow"))->click();
        // A QPointer turns null when its dialog is deleted. That lets the test wait for the
        // deletion below without touching a dead object.
        QPointer<LoadPromptTemplateDialog> load = m_window->findChild<LoadPromptTemplateDialog *>();
        QVERIFY(load);
        // The dialog fetches its tasks after it opens, so selecting by id has to wait until
        // loading is over.
        QTRY_VERIFY(!load->isLoading());
        load->select(id);
        load->loadButton()->click();
        QCOMPARE(m_editor->toPlainText(), QStringLiteral("Check the rain"));
        QCOMPARE(m_bar->loadedWorkflowName(), std::optional<QString>(QStringLiteral("Rain watch")));
        QTRY_VERIFY(!load);

        // Two plain lines become two steps in the dialog, which also takes over the name of the
        // workflow loaded before.
        m_editor->setPlainText(QStringLiteral("Check the rain\nWarn the team"));
        m_bar->findChild<QToolButton *>(QStringLiteral("saveWorkflow"))->click();
        QPointer<MultiStepTaskDialog> steps = m_window->findChild<MultiStepTaskDialog *>();
        QVERIFY(steps);
        QCOMPARE(steps->nameField()->text(), QStringLiteral("Rain watch"));
        QCOMPARE(parseSubPromptSteps(steps->stepText()).size(), 2);
        steps->applyButton()->click();
        QTRY_VERIFY(!steps);
        // The steps are compared after parsing, so the test does not depend on how they are joined
        // in the editor.
        QCOMPARE(parseSubPromptSteps(m_editor->toPlainText()),
            (QList<SubPromptStep> { SubPromptStep(QStringLiteral("Check the rain")),
                SubPromptStep(QStringLiteral("Warn the team")) }));
        m_bar->setWorkflows({});
    }

    void stopEntryOnlyWhileBusy()
    {
        // The delayed reply keeps the turn running while the entries are read and the stop entry
        // is triggered.
        m_env->answer(QStringLiteral("slow"), {}, 1500);
        m_env->chat->sendMessage(QStringLiteral("hi"));
        QTRY_VERIFY(m_env->chat->processingType() != ProcessingType::none);
        QObject owner;
        const QList<QAction *> busy = m_bar->moreActions(&owner);
        QCOMPARE(busy.first()->text(), QStringLiteral("Stop processing"));
        busy.first()->trigger();
        // Stopping takes effect at once, not when the delayed reply arrives. After it the stop
        // entry is gone and the usual three remain.
        QCOMPARE(m_env->chat->processingType(), ProcessingType::none);
        QCOMPARE(m_bar->moreActions(&owner).size(), 3);
    }

private:
    std::unique_ptr<ChatEnv> m_env;
    std::unique_ptr<QWidget> m_window;
    // Owned by the window, like the bar below. Both pointers dangle after cleanup() until init()
    // sets them again.
    QPlainTextEdit *m_editor = nullptr;
    InputActionsBar *m_bar = nullptr;
};

QTEST_MAIN(TestInputActions)
#include "tst_input_actions.moc"
