#include "common/nothing_happens.h"
#include "common/coro_test.h"
#include "common/icon_test.h"
#include "common/manual_task_server.h"
#include "core/app_localizations.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/builder_board.h"
#include "ui/workflows/visual_builder_screen.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

using BoardEdit = std::function<void(BuilderBoardValues &)>;
// Test data columns store their values by meta-type, so the function type must be declared to Qt
// before addColumn and QFETCH can carry it. The macro has to stand at global scope, outside the
// anonymous namespace.
Q_DECLARE_METATYPE(BoardEdit)

using namespace std::chrono_literals;

namespace {

// open() returns at once, so the test goes on while the dialog is up and ends it with accept() or
// reject(). Closing also deletes the dialog, so a pointer to it must not be used afterwards.
QDialog *standIn(QWidget *parent, const char *name)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// Sign-in posts are dropped so that the expected sequences hold task traffic alone, whether or not
// a token had to be fetched on the way.
QStringList taskRequests(const TaskServerFake &server)
{
    QStringList lines = server.apiRequests();
    lines.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("POST /auth")); });
    return lines;
}

// A null parent gives null, as does a missing child. Tests use the null result to assert that a
// card does not offer a button at all, as opposed to offering it disabled.
QAbstractButton *button(QWidget *in, const char *name)
{
    return in ? in->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
}

// Several dialogs of one name can exist at once, because a closed one may wait for deferred
// deletion while the next is already open. Taking the visible one keeps a test from clicking in
// the dialog it has just closed.
QDialog *openDialog(QWidget *screen, const char *name)
{
    for (QDialog *dialog : screen->findChildren<QDialog *>(QString::fromLatin1(name))) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

QStringList labelTexts(QWidget *in, const char *name)
{
    QStringList texts;
    for (QLabel *label : in->findChildren<QLabel *>(QString::fromLatin1(name)))
        texts.append(label->text());
    return texts;
}

// Sends press, move and release straight to the handle, so the drag is over when this returns and
// the new position can be compared without waiting. The left button is held during the move and
// gone from the button state at the release, as with a real mouse.
void drag(QWidget *handle, QPoint by)
{
    const QPoint start(20, 10);
    // Local and global positions are shifted by the same amount, so a handler that reads either
    // one sees the same distance.
    const QPoint global = handle->mapToGlobal(start);
    QMouseEvent press(QEvent::MouseButtonPress, start, global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(handle, &press);
    QMouseEvent move(QEvent::MouseMove, start + by, global + by, Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(handle, &move);
    QMouseEvent release(
        QEvent::MouseButtonRelease, start + by, global + by, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(handle, &release);
}

} // namespace

class TestVisualBuilderScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void drawsTheGraphAndTurnsBelow800();
    void rebuildsOncePerTurnKeepingZoomAndScroll();
    void missingRootShowsTheLoadingPage();
    void addDisconnectedAgentThroughTheDialog();
    void linkDeleteAndConfigureSendTheirRequests();
    void configureFocusesAnIdBeyondTheIntRange();
    void failedEditIsShownAndStops();
    void missingOpenersAreSaidToBeUnavailable();
    void promptsChannelAndErrorDialogs();
    void runningVeilsAndDisabledButtons();
    void aLongModelNameIsCutAtItsEndOnTheVeil();
    void aPollRemakesOnlyTheCardWhoseAgentChanged();
    void aChangeOfTheRootAloneShowsOnEveryCard();
    void aBoardChangeNamesWhatItTouched_data();
    void aBoardChangeNamesWhatItTouched();
    void runOpensTheOverlayWhichClampsAndCopies();
    void logGlidesToItsEnd();
    void stopAndTheNarrowRunPath();

private:
    // Root 1 -> 2 -> (3 on "rain > 5", else 4).
    void addWorkflow();
    // The default width of 1200 gives the horizontal layout; tests of the vertical one pass or
    // resize to less than 800.
    void makeScreen(QSize size = QSize(1200, 800));
    // Looks the card up afresh on every call and gives null when the agent has none. A rebuild can
    // replace a card, so tests that watch one across a change keep a QPointer and not a raw
    // pointer.
    QWidget *card(qint64 id) const { return m_screen->agentCard(id); }

    // The screen is built on the service and the service is started together with the server, so
    // they must be let go in the reverse order of this list, which cleanup does by hand.
    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_service;
    std::unique_ptr<VisualBuilderScreen> m_screen;
    // Handed to the screen in makeScreen, so a test that wants other openers has to change this
    // before that call.
    WorkflowOpeners m_openers;
    QStringList m_opened; // what the openers were asked to show
};

// Qt Test runs this before every test function and every data row, so each starts with a new
// server and an empty list of opened views.
void TestVisualBuilderScreen::init()
{
    startManualTaskServer(m_server, m_service);
    m_opened.clear();
    // Each opener shows a stand-in dialog and completes when it closes.
    m_openers.editor = [this](QWidget *parent, std::optional<TaskModel> task, bool isCopy,
                           std::optional<qint64> focus) -> QCoro::Task<bool> {
        // Written before the wait, so a test can compare it while the dialog is still open. A
        // missing task, id or focus is written as -1 and the flag as a digit, as in "editor 1
        // copy=0 focus=2".
        m_opened.append(QStringLiteral("editor %1 copy=%2 focus=%3")
                            .arg(task ? task->id.value_or(-1) : -1)
                            .arg(isCopy)
                            .arg(focus.value_or(-1)));
        QCoro::Task<int> closed = MessageDialogs::untilFinished(standIn(parent, "fakeEditor"));
        const int result = co_await std::move(closed);
        // accept() reports true, that something was saved, and reject() reports false. Nothing
        // captured by the lambda is touched after the wait.
        co_return result == QDialog::Accepted;
    };
    m_openers.runView = [this](QWidget *parent, const TaskModel &root) -> QCoro::Task<> {
        m_opened.append(QStringLiteral("runView %1").arg(root.id.value_or(-1)));
        QCoro::Task<int> closed = MessageDialogs::untilFinished(standIn(parent, "fakeRunView"));
        co_await std::move(closed);
    };
}

void TestVisualBuilderScreen::cleanup()
{
    // The screen goes first because it refers to the service; destroying the service earlier would
    // leave it with a dangling reference.
    m_screen.reset();
    m_service.reset();
    m_server.reset();
    // The overrides do not belong to the fixture's objects and would otherwise carry over into the
    // next test.
    PalvaneAIConfig::clearOverrides();
}

void TestVisualBuilderScreen::addWorkflow()
{
    Json root = TaskServerFake::task(QStringLiteral("Weather Report"));
    root["id"] = 1;
    // Two steps joined by "++#++", each followed by its tool list after "@@TOOLS@@". The
    // instructions dialog has to split this into two steps and show none of the markers.
    root["prompt"] = "Collect the readings@@TOOLS@@[ALL]++#++Write the summary@@TOOLS@@[web]@@TOOL_STOP@@";
    // The root lists the ids of the workflow's agents, itself included. This list is separate from
    // the links between agents, which is why adding or deleting an agent also writes task 1.
    root["plugin_data"] = Json { { "orchestration_subagent_ids", Json::array({ 1, 2, 3, 4 }) } };
    root["run_task_condition_match"] = 2;
    root["output_type"] = "none";
    m_server->addTask(root);
    Json two = TaskServerFake::task(QStringLiteral("Collector"));
    two["id"] = 2;
    two["is_dependent"] = true;
    two["prompt"] = "Gather the rain readings@@TOOLS@@[ALL]";
    // When the condition holds the flow goes to 3, otherwise to 4. Both are therefore drawn on the
    // same level, after agent 2.
    two["run_task_condition"] = "rain > 5";
    two["run_task_condition_match"] = 3;
    two["run_task_condition_not_match"] = 4;
    two["plugin_data"] = Json { { "run_task_condition_not_match_desc", "dry day" } };
    two["output_type"] = "none";
    m_server->addTask(two);
    Json three = TaskServerFake::task(QStringLiteral("Rain Alert"));
    three["id"] = 3;
    three["is_dependent"] = true;
    // No subject is given, so the channel dialog has to fall back to "No subject configured".
    // There is no match target either, which is what gives this card its link button.
    three["output_type"] = "email";
    three["email_recipients"] = "ops@example.org";
    three["email_on_demand"] = true;
    three["email_condition"] = "rain > 10";
    m_server->addTask(three);
    Json four = TaskServerFake::task(QStringLiteral("Dry Summary"));
    four["id"] = 4;
    four["is_dependent"] = true;
    four["output_type"] = "sftp";
    // The port is left out on purpose of the dialog test, which expects 22 to be shown in its
    // place.
    four["plugin_data"] = Json { { "sftp",
        { { "server", "sftp.example.org" }, { "username", "reports" }, { "password_enc", "xx" } } } };
    m_server->addTask(four);
}

// Expects the tasks, with the root as id 1, to be on the server already. It returns once the
// root's card exists.
void TestVisualBuilderScreen::makeScreen(QSize size)
{
    TaskModel root;
    root.id = 1;
    root.name = QStringLiteral("Weather Report");
    // The list is fetched before the screen is made, so the screen finds its root at once and does
    // not stay on the loading page.
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    m_screen = std::make_unique<VisualBuilderScreen>(*m_service, root, m_openers);
    // An hour keeps timed polls out of the request sequences. A test that wants a poll shortens
    // the interval itself or clicks refresh.
    m_screen->setPollInterval(1h);
    m_screen->resize(size);
    m_screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
    QTRY_VERIFY(m_screen->agentCard(1) != nullptr);
    // Drops the requests made while loading, so the lists compared later begin with the test's own
    // action.
    m_server->clearRequests();
}

void TestVisualBuilderScreen::drawsTheGraphAndTurnsBelow800()
{
    addWorkflow();
    makeScreen();
    QVERIFY(!m_screen->isVertical());
    // Centred once laid out, at scale 1.
    const QPointF middle = m_screen->view()->mapToScene(m_screen->view()->viewport()->rect().center());
    const QSizeF canvas = m_screen->view()->canvasSize();
    // The tolerance of 2 allows for rounding, as scroll bars move in whole pixels while the canvas
    // size is fractional.
    QVERIFY(std::abs(middle.x() - canvas.width() / 2) < 2 && std::abs(middle.y() - canvas.height() / 2) < 2);
    QCOMPARE(m_screen->view()->zoom(), 1.0);
    for (qint64 id : { 1, 2, 3, 4 })
        QVERIFY(card(id));
    QVERIFY(m_screen->orchestratorCard());
    QVERIFY(!m_screen->bannerLabel());
    QCOMPARE(labelTexts(card(2), "agentName"), QStringList { "Collector" });
    QCOMPARE(labelTexts(card(2), "agentPrompt"), QStringList { "Gather the rain readings" });
    QVERIFY(!button(card(2), "linkButton")); // has a match target
    QVERIFY(button(card(3), "linkButton"));
    // The root cannot be deleted from its own workflow, so its card lacks the button, while card 3
    // shows it with a red icon.
    QVERIFY(!button(card(1), "deleteAgentButton"));
    QVERIFY(showsIconIn(button(card(3), "deleteAgentButton"), SmallWidgets::deleteRed()));
    QVERIFY(card(2)->findChild<QLabel *>("conditionIndicator"));
    // Cards are embedded in the scene through proxies. The proxy belongs to the card's top-level
    // widget, hence the step through window(), and its position is in scene coordinates.
    const auto pos = [this](qint64 id) { return card(id)->window()->graphicsProxyWidget()->pos(); };
    QVERIFY(pos(3).x() > pos(2).x());
    // The two branches of agent 2 share a column here and, after the turn to vertical, a row.
    QCOMPARE(pos(3).x(), pos(4).x());

    // Turning moves the cards; it does not make them again.
    const QPointer<QWidget> collector = card(2);
    // 700 is under the limit of 800, so the layout turns. The QPointer would become null if card 2
    // were destroyed on the way, and the comparison below would differ if it were replaced.
    m_screen->resize(700, 800);
    QTRY_VERIFY(m_screen->isVertical() && pos(3).y() > pos(2).y());
    QCOMPARE(pos(3).y(), pos(4).y());
    QVERIFY(collector);
    QCOMPARE(card(2), collector.data());
}

void TestVisualBuilderScreen::rebuildsOncePerTurnKeepingZoomAndScroll()
{
    addWorkflow();
    makeScreen();
    m_screen->view()->zoomBy(1.5);
    m_screen->view()->horizontalScrollBar()->setValue(m_screen->view()->horizontalScrollBar()->value() + 120);
    // Read back rather than computed, because the scroll bar clamps to its range and may not have
    // moved by the full 120.
    const int scroll = m_screen->view()->horizontalScrollBar()->value();
    const int before = m_screen->rebuildCount();
    // Five signals within one turn of the event loop are gathered into one rebuild. The count must
    // not move until events are processed, and then by exactly one.
    for (int i = 0; i < 5; ++i)
        Q_EMIT m_service->changed();
    QCOMPARE(m_screen->rebuildCount(), before);
    QCoreApplication::processEvents();
    QCOMPARE(m_screen->rebuildCount(), before + 1);
    QCOMPARE(m_screen->view()->zoom(), 1.5);
    QCOMPARE(m_screen->view()->horizontalScrollBar()->value(), scroll);
    // From 1.5 this asks for 150 and is held at the upper limit; the next call asks for a tiny
    // fraction and is held at the lower one.
    m_screen->view()->zoomBy(100);
    QCOMPARE(m_screen->view()->zoom(), BuilderCanvasView::kMaxScale);
    m_screen->view()->zoomBy(0.0001);
    QCOMPARE(m_screen->view()->zoom(), BuilderCanvasView::kMinScale);
}

// Nothing is fetched and no task 42 exists, so there is no graph to draw. The title is the general
// one and not the root's name, "Gone". The screen is local and so is destroyed before cleanup
// resets the service it uses.
void TestVisualBuilderScreen::missingRootShowsTheLoadingPage()
{
    TaskModel root;
    root.id = 42;
    root.name = QStringLiteral("Gone");
    VisualBuilderScreen screen(*m_service, root, m_openers);
    screen.resize(900, 600);
    screen.show();
    QVERIFY(screen.isLoadingPageShown());
    QCOMPARE(screen.findChild<QLabel *>("builderTitle")->text(), QStringLiteral("Workflow Builder"));
    QCOMPARE(screen.findChild<QLabel *>("builderLoading")->text(),
        QStringLiteral("Loading orchestration data..."));
}

void TestVisualBuilderScreen::addDisconnectedAgentThroughTheDialog()
{
    addWorkflow();
    makeScreen();
    QCOMPARE(m_screen->addDisconnectedButton()->toolTip(), QStringLiteral("Add Disconnected Agent"));

    // Cancel sends nothing.
    m_screen->addDisconnectedButton()->click();
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "addAgentDialog")));
    QCOMPARE(dialog->findChild<QLineEdit *>("agentNameField")->text(), QStringLiteral("Agent"));
    {
        // The list is compared after the dialog has closed and runQueued has returned, so that
        // work left queued by the click has had its turn before "nothing was sent" is claimed.
        const SentRequests sent;
        button(dialog, "addAgentCancel")->click();
        QTRY_VERIFY(!openDialog(m_screen.get(), "addAgentDialog"));
        runQueued();
        QCOMPARE(sent.all(), QStringList());
    }
    QVERIFY(taskRequests(*m_server).isEmpty());

    m_screen->addDisconnectedButton()->click();
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "addAgentDialog")));
    // The spaces around the name are there to be trimmed: the card must read "Mailer".
    dialog->findChild<QLineEdit *>("agentNameField")->setText(QStringLiteral("  Mailer "));
    button(dialog, "addAgentCreate")->click();
    // The new task is created first, since its id is needed for the writes that follow. The root
    // is written twice because it is both the agent being linked from and the holder of the id
    // list; linking from card 3 writes task 3 and then task 1.
    QTRY_COMPARE(taskRequests(*m_server),
        (QStringList { "POST /tasks", "PUT /tasks/1", "PUT /tasks/1", "GET /tasks" }));
    // The four stored tasks have ids 1 to 4, so the server gives the new one 5.
    QTRY_VERIFY(card(5) != nullptr);
    QCOMPARE(labelTexts(card(5), "agentName"), QStringList { "Mailer" });
    // The root now leads to the new agent; the old chain hangs on as disconnected flows.
    QVERIFY(m_screen->bannerLabel());
    // The three are agents 2, 3 and 4: the root's link to 2 now points to 5, and nothing else
    // leads to them.
    QVERIFY(m_screen->bannerLabel()->text().endsWith(QStringLiteral("Disconnected / Independent Flows (3)")));
}

void TestVisualBuilderScreen::linkDeleteAndConfigureSendTheirRequests()
{
    addWorkflow();
    makeScreen();

    button(card(3), "linkButton")->click();
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "addAgentDialog")));
    button(dialog, "addAgentCreate")->click();
    // Create, then write the link on agent 3, then the id list on the root, then reload.
    QTRY_COMPARE(taskRequests(*m_server),
        (QStringList { "POST /tasks", "PUT /tasks/3", "PUT /tasks/1", "GET /tasks" }));
    QTRY_VERIFY(card(5) != nullptr);
    // The link button is offered while an agent has no match target, and agent 3 now has one.
    QVERIFY(!button(card(3), "linkButton"));

    m_server->clearRequests();
    button(card(4), "deleteAgentButton")->click();
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = openDialog(m_screen.get(), "confirmDialog")));
    button(confirm, "confirmAccept")->click();
    // Agent 2 led to 4 when its condition failed, so that link is removed first, then the entry in
    // the root's list. The task itself is deleted last, so no stored task still points at a
    // missing one.
    QTRY_COMPARE(taskRequests(*m_server),
        (QStringList { "PUT /tasks/2", "PUT /tasks/1", "DELETE /tasks/4", "GET /tasks" }));
    QTRY_VERIFY(card(4) == nullptr);
    QVERIFY(!m_server->storedTask(4));

    m_server->clearRequests();
    QDialog *editor = nullptr;
    {
        const SentRequests sent;
        button(card(2), "configureButton")->click();
        QTRY_VERIFY((editor = openDialog(m_screen.get(), "fakeEditor")));
        QCOMPARE(m_opened, QStringList { "editor 1 copy=0 focus=2" });
        runQueued();
        QCOMPARE(sent.all(), QStringList()); // the list is read once the editor closes
    }
    // Accepting the editor lets the opener's coroutine finish, and the screen then reads the list
    // again.
    editor->accept();
    QTRY_COMPARE(taskRequests(*m_server), QStringList { "GET /tasks" });
}

// The editor is told the agent's id as the server gave it, not cut to an int.
void TestVisualBuilderScreen::configureFocusesAnIdBeyondTheIntRange()
{
    // Above the 32-bit limit of 2147483647. Cut to 32 bits it would arrive as 705032704, and the
    // text compared below would differ.
    constexpr qint64 big = 5'000'000'000;
    Json root = TaskServerFake::task(QStringLiteral("Weather Report"));
    root["id"] = 1;
    root["plugin_data"] = Json { { "orchestration_subagent_ids", Json::array({ 1, big }) } };
    root["run_task_condition_match"] = big;
    m_server->addTask(root);
    Json agent = TaskServerFake::task(QStringLiteral("Collector"));
    agent["id"] = big;
    agent["is_dependent"] = true;
    m_server->addTask(agent);
    makeScreen();

    QTRY_VERIFY(card(big) != nullptr);
    button(card(big), "configureButton")->click();
    QDialog *editor = nullptr;
    QTRY_VERIFY((editor = openDialog(m_screen.get(), "fakeEditor")));
    QCOMPARE(m_opened, QStringList { "editor 1 copy=0 focus=5000000000" });
    editor->reject();
}

void TestVisualBuilderScreen::failedEditIsShownAndStops()
{
    addWorkflow();
    makeScreen();
    // The create succeeds and gives task 5, but both writes that would tie it into the workflow
    // fail: the link on 3 and the list on the root.
    m_server->scriptNext("PUT", "/tasks/3", FakeReply::json("{}", 500));
    m_server->scriptNext("PUT", "/tasks/1", FakeReply::json("{}", 500));
    button(card(3), "linkButton")->click();
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "addAgentDialog")));
    button(dialog, "addAgentCreate")->click();
    QTRY_VERIFY(SnackBar::current(m_screen.get()) != nullptr);
    // The reload comes last, so waiting for it makes sure the full sequence below is complete
    // before it is compared.
    QTRY_COMPARE(taskRequests(*m_server).last(), QStringLiteral("GET /tasks"));
    QVERIFY2(
        SnackBar::current(m_screen.get())->text().startsWith(QStringLiteral("Failed to link the new agent")),
        qPrintable(SnackBar::current(m_screen.get())->text()));
    QCOMPARE(SnackBar::current(m_screen.get())->kind(), SnackBar::Kind::failure);
    // Neither linked nor listed: removed again, so no orphan is left.
    QCOMPARE(taskRequests(*m_server),
        (QStringList { "POST /tasks", "PUT /tasks/3", "PUT /tasks/1", "DELETE /tasks/5", "GET /tasks" }));
    QVERIFY(!m_server->storedTask(5));
    QVERIFY(!card(5));
}

void TestVisualBuilderScreen::missingOpenersAreSaidToBeUnavailable()
{
    addWorkflow();
    // Empty functions stand for a host that supplies no editor and no run view. They must be
    // cleared before makeScreen hands them over.
    m_openers = {};
    makeScreen(QSize(700, 800));
    button(card(2), "configureButton")->click();
    QTRY_VERIFY(SnackBar::current(m_screen.get()) != nullptr);
    QCOMPARE(SnackBar::current(m_screen.get())->text(),
        QStringLiteral("The workflow editor is not available here."));
    m_screen->logButton()->click(); // vertical: would open the run view
    // Compared without waiting: the new message has to replace the earlier one within the click
    // itself.
    QCOMPARE(
        SnackBar::current(m_screen.get())->text(), QStringLiteral("The run view is not available here."));
    QVERIFY(taskRequests(*m_server).isEmpty());
}

void TestVisualBuilderScreen::promptsChannelAndErrorDialogs()
{
    addWorkflow();
    // Set before makeScreen, so the first load already shows agent 2 as failed and agent 3 as
    // completed.
    m_server->setTaskFields(2, Json { { "status", "failed" }, { "errors", "Station 7 timed out" } });
    m_server->setTaskFields(3, Json { { "status", "completed" } });
    makeScreen();

    button(card(1), "instructionsButton")->click();
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "agentInstructionsDialog")));
    QCOMPARE(dialog->findChildren<QFrame *>("promptStep").size(), 2);
    QStringList shown;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        shown << label->text();
    QVERIFY(shown.contains(QStringLiteral("Write the summary")));
    // The markers between steps and tool lists are storage format and must not reach the reader in
    // any label.
    QVERIFY2(!shown.join(u'|').contains(u"@@"), qPrintable(shown.join(u'|')));
    QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(), QStringLiteral("Agent Instructions"));
    button(dialog, "dialogClose")->click();

    button(card(3), "instructionsButton")->click();
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "agentInstructionsDialog")));
    // addWorkflow gives agent 3 no prompt; the dialog still opens, with no steps in it.
    QCOMPARE(dialog->findChildren<QFrame *>("promptStep").size(), 0);
    button(dialog, "dialogClose")->click();

    button(card(3), "outputChannelButton")->click();
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "outputChannelDialog")));
    QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(), QStringLiteral("Output Channel: Email"));
    QCOMPARE(labelTexts(dialog, "channelLine"),
        (QStringList {
            "Send to: ops@example.org", "Subject: No subject configured", "Condition: rain > 10" }));
    button(dialog, "dialogClose")->click();

    button(card(4), "outputChannelButton")->click();
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "outputChannelDialog")));
    QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(), QStringLiteral("Output Channel: SFTP"));
    QCOMPARE(labelTexts(dialog, "channelLine"),
        (QStringList { "Server: sftp.example.org", "Port: 22", "Username: reports" }));
    button(dialog, "dialogClose")->click();
    // Agent 2 has the output type "none", so there is no channel to show and no button.
    QVERIFY(!button(card(2), "outputChannelButton"));

    QVERIFY(button(card(3), "statusSuccess"));
    button(card(2), "statusFailed")->click();
    QTRY_VERIFY((dialog = openDialog(m_screen.get(), "agentErrorDialog")));
    QCOMPARE(dialog->findChild<QLabel *>("agentErrorText")->text(), QStringLiteral("Station 7 timed out"));
    QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(), QStringLiteral("Agent Run Error"));
    button(dialog, "dialogClose")->click();
}

void TestVisualBuilderScreen::aLongModelNameIsCutAtItsEndOnTheVeil()
{
    addWorkflow();
    const QString model = QStringLiteral("gpt-4o-mini-2024-07-18-fine-tuned-for-the-weekly-orders");
    m_server->setTaskFields(2,
        Json { { "status", "running" }, { "llm_provider", "openaiCompatible" },
            { "llm_model", model.toStdString() } });
    makeScreen();
    // Nobody pressed run here: the screen takes up a run it finds in progress from the status of
    // the loaded tasks.
    QTRY_VERIFY(m_screen->run().isRunning());
    QWidget *veil = card(2)->findChild<QWidget *>("runningVeil");
    QVERIFY(veil && veil->isVisible());
    QLabel *detail = nullptr;
    // The label keeps its whole text and shortens it in drawing only, so it can be found by the
    // full string.
    for (QLabel *label : veil->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("openaiCompatible: ") + model)
            detail = label;
    }
    QVERIFY(detail);
    // The words keep within the veil (a line wider than the card was cut on
    // both sides); the line drawn is the text's beginning with an ellipsis.
    QWidget *pill = veil->findChild<QWidget *>("veilPill");
    // Waited for, because the geometry settles after the first layout. The pill's geometry is in
    // the veil's coordinates and so can be compared with the veil's own rectangle.
    QTRY_VERIFY2(veil->rect().contains(pill->geometry()),
        qPrintable(QStringLiteral("pill %1 px wide in a %2 px veil").arg(pill->width()).arg(veil->width())));
    QVERIFY(pill->rect().contains(detail->geometry()));
    // An eliding label is asked which lines it draws at its present width. Any other label counts
    // as drawing its full text, which then has to pass the same width check.
    auto *elided = qobject_cast<ElidedLabel *>(detail);
    const QStringList drawn
        = elided ? elided->linesFor(detail->contentsRect().width()) : QStringList { detail->text() };
    QCOMPARE(drawn.size(), 1);
    QVERIFY2(detail->fontMetrics().horizontalAdvance(drawn.first()) <= detail->contentsRect().width(),
        qPrintable(
            QStringLiteral("%1 drawn in %2 px").arg(drawn.first()).arg(detail->contentsRect().width())));
    QVERIFY2(
        drawn.first().startsWith(QStringLiteral("openaiCompatible")) && drawn.first().endsWith(QChar(0x2026)),
        qPrintable(drawn.first()));
}

void TestVisualBuilderScreen::runningVeilsAndDisabledButtons()
{
    addWorkflow();
    m_server->setTaskFields(
        2, Json { { "status", "running" }, { "llm_provider", "openai" }, { "llm_model", "gpt-4o" } });
    makeScreen();
    QTRY_VERIFY(m_screen->run().isRunning());
    QVERIFY(m_screen->run().isPolling());
    QWidget *veil = card(2)->findChild<QWidget *>("runningVeil");
    QVERIFY(veil && veil->isVisible());
    QVERIFY(labelTexts(veil, "").contains(QStringLiteral("openai: gpt-4o")));
    // The veil hides the card's name and texts: around its words it is one colour.
    {
        const QImage shot = card(2)->grab().toImage();
        // The pill's position is relative to the veil and the picture is of the card, so it is
        // moved by the veil's own position.
        const QRect words = veil->findChild<QWidget *>("veilPill")->geometry().translated(veil->pos());
        // Ten pixels are left off on each side so that the edge of the veil does not add colours
        // to the count.
        const QRect inside = veil->geometry().adjusted(10, 10, -10, -10);
        QSet<QRgb> colours;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (!words.contains(x, y))
                    colours.insert(shot.pixel(x, y));
            }
        }
        // A single colour means nothing of the card shows through; one letter of the name
        // underneath would add a second.
        QCOMPARE(colours.size(), 1);
    }
    QVERIFY(!card(3)->findChild<QWidget *>("runningVeil"));
    QVERIFY(!m_screen->orchestratorCard()->findChild<QWidget *>("thinkingVeil"));
    // Edits to existing agents are locked during a run, on cards that are idle themselves too.
    // Adding a disconnected agent stays possible.
    QVERIFY(!button(card(3), "configureButton")->isEnabled());
    QVERIFY(!button(card(3), "deleteAgentButton")->isEnabled());
    QVERIFY(!button(card(3), "linkButton")->isEnabled());
    QVERIFY(!button(m_screen->orchestratorCard(), "addAgentButton")->isEnabled());
    QVERIFY(m_screen->addDisconnectedButton()->isEnabled());
    QCOMPARE(m_screen->runButton()->toolTip(), QStringLiteral("Stop Execution"));

    // Only the root running: the orchestrator thinks.
    m_server->setTaskFields(2, Json { { "status", "pending" } });
    m_server->setTaskFields(1, Json { { "status", "running" } });
    // The poll interval is an hour, so the changed statuses are fetched by hand.
    m_screen->refreshButton()->click();
    QTRY_VERIFY(m_screen->orchestratorCard()->findChild<QWidget *>("thinkingVeil"));
    QVERIFY(!card(2)->findChild<QWidget *>("runningVeil"));
    QVERIFY(card(1)->findChild<QWidget *>("runningVeil"));
}

// A poll that moves one agent's state makes that agent's card again and
// leaves the other cards, the lines and the badges as they were.
void TestVisualBuilderScreen::aPollRemakesOnlyTheCardWhoseAgentChanged()
{
    addWorkflow();
    m_server->setTaskFields(2, Json { { "status", "running" } });
    // A second running agent keeps the run going once agent 2 completes, and gives a veil that
    // must survive the poll.
    m_server->setTaskFields(3, Json { { "status", "running" } });
    makeScreen();
    QTRY_VERIFY(m_screen->run().isPolling());
    // Each pointer turns null when its card is destroyed, which tells a card made again from one
    // that was kept.
    QHash<qint64, QPointer<QWidget>> before;
    for (qint64 id : { 1, 2, 3, 4 })
        before.insert(id, card(id));
    const QPointer<QWidget> orchestrator = m_screen->orchestratorCard();
    // Lines and badges are marked; one drawn again would come unmarked.
    QGraphicsScene *scene = m_screen->view()->scene();
    int links = 0;
    // Cards sit in proxy widgets; the remaining items are the lines and badges.
    for (QGraphicsItem *item : scene->items()) {
        if (item->type() != QGraphicsProxyWidget::Type) {
            item->setData(0, true);
            ++links;
        }
    }
    QVERIFY(links > 0);

    m_server->setTaskFields(2, Json { { "status", "completed" } });
    m_screen->setPollInterval(1ms);
    // The card is looked up again on each try, since the poll replaces it.
    QTRY_VERIFY(card(2) && button(card(2), "statusSuccess"));
    // Back to an hour, so that no further poll changes the scene during the checks.
    m_screen->setPollInterval(1h);
    QVERIFY(!before.value(2));
    QVERIFY(!card(2)->findChild<QWidget *>("runningVeil"));
    for (qint64 id : { 1, 3, 4 }) {
        QVERIFY(before.value(id));
        QCOMPARE(card(id), before.value(id).data());
    }
    QVERIFY(card(3)->findChild<QWidget *>("runningVeil"));
    QVERIFY(orchestrator);
    QCOMPARE(m_screen->orchestratorCard(), orchestrator.data());
    int marked = 0;
    for (QGraphicsItem *item : scene->items()) {
        if (item->type() != QGraphicsProxyWidget::Type) {
            QVERIFY(item->data(0).toBool());
            ++marked;
        }
    }
    // All items carry the mark and their number is the same, so none was drawn again, added or
    // removed.
    QCOMPARE(marked, links);
}

// The cards read the root beside their own agent: a change of the root
// alone shows on the orchestrator and on the root's own card, and the
// other agents' cards keep what they show of it.
void TestVisualBuilderScreen::aChangeOfTheRootAloneShowsOnEveryCard()
{
    addWorkflow();
    makeScreen();
    QHash<qint64, QPointer<QWidget>> before;
    for (qint64 id : { 2, 3, 4 })
        before.insert(id, card(id));
    m_server->setTaskFields(1, Json { { "name", "Storm Report" }, { "schedule", "0 7 * * *" } });
    // Nothing is running, so no poll would bring the change; the fetch goes through the service,
    // and the screen hears of it from there.
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    QTRY_COMPARE(labelTexts(card(1), "agentName"), QStringList { "Storm Report" });
    QCOMPARE(labelTexts(m_screen->orchestratorCard(), "orchestratorName"), QStringList { "Storm Report" });
    // Card 1 is made again here and must still be recognised as the root's, without a delete
    // button.
    QVERIFY(!button(card(1), "deleteAgentButton"));
    for (qint64 id : { 2, 3, 4 }) {
        QVERIFY(before.value(id));
        QCOMPARE(card(id), before.value(id).data());
        QVERIFY(button(card(id), "deleteAgentButton"));
    }
}

// Each value the cards are drawn from, changed alone, is told under its own
// part and with the tasks it touched: a card is made again only for those.
void TestVisualBuilderScreen::aBoardChangeNamesWhatItTouched_data()
{
    using B = BuilderBoard;
    QTest::addColumn<BoardEdit>("edit");
    QTest::addColumn<unsigned>("told");
    QTest::addColumn<QList<qint64>>("tasks");
    // The flags are passed as a plain unsigned, matching the type of the "told" column; Qt Test
    // requires the streamed type to be exactly that of the column.
    const auto row = [](const char *name, BoardEdit edit, B::Changes told, QList<qint64> tasks) {
        QTest::addRow("%s", name) << edit << unsigned(told.toInt()) << tasks;
    };
    row("running", [](BuilderBoardValues &v) { v.running = true; }, B::Running, {});
    row("orchestrator thinks", [](BuilderBoardValues &v) { v.orchestratorActive = true; },
        B::OrchestratorActive, {});
    // The edits work on a board with tasks 1, 2 and 3, so index 0 is id 1. The root is also an
    // ordinary task, hence both flags.
    row("root renamed", [](BuilderBoardValues &v) { v.tasks[0].name = QStringLiteral("r"); },
        B::Root | B::TaskRecords, { 1 });
    row("agent's status", [](BuilderBoardValues &v) { v.tasks[1].status = QStringLiteral("running"); },
        B::TaskRecords, { 2 });
    row("agent's link", [](BuilderBoardValues &v) { v.tasks[2].runTaskConditionMatch = 2; }, B::TaskRecords,
        { 3 });
    row("agent added",
        [](BuilderBoardValues &v) {
            TaskModel t;
            t.id = 4;
            v.tasks.append(t);
        },
        B::Tasks | B::TaskRecords, { 4 });
    // The removed task is reported as touched though it is missing from the new values, so its
    // card can be taken away.
    row("agent gone", [](BuilderBoardValues &v) { v.tasks.removeLast(); }, B::Tasks | B::TaskRecords, { 3 });
    // The order belongs to the list and not to any one task: the list is reported as changed, but
    // no card needs making again.
    row("reordered", [](BuilderBoardValues &v) { v.tasks.swapItemsAt(1, 2); }, B::Tasks, {});
    row("nothing", [](BuilderBoardValues &) {}, {}, {});
}

void TestVisualBuilderScreen::aBoardChangeNamesWhatItTouched()
{
    QFETCH(BoardEdit, edit);
    QFETCH(unsigned, told);
    QFETCH(QList<qint64>, tasks);
    BuilderBoardValues before;
    before.rootId = 1;
    for (qint64 id : { 1, 2, 3 }) {
        TaskModel t;
        t.id = id;
        before.tasks.append(t);
    }
    // A full copy, so the edit is the one difference between the two boards.
    BuilderBoardValues after = before;
    edit(after);
    QSet<qint64> touched;
    // Flags and touched ids come from the same call: the flags are returned and the ids are put
    // into the set passed in.
    QCOMPARE(unsigned(BuilderBoard::changesBetween(before, after, &touched).toInt()), told);
    QCOMPARE(touched, QSet<qint64>(tasks.cbegin(), tasks.cend()));
}

void TestVisualBuilderScreen::runOpensTheOverlayWhichClampsAndCopies()
{
    addWorkflow();
    // Seventy letters are more than the panel shows of a tool result, which is cut after fifty.
    // That makes this line the one that gets a zoom button.
    m_server->setTaskFields(
        1, Json { { "output_raw", "Fetching stations\n✓ tool get_data result: " + std::string(70, 'r') } });
    m_server->setTaskFields(3, Json { { "output_raw", "Mail sent" } });
    makeScreen();
    QVERIFY(!m_screen->overlay()->isVisible());
    QCOMPARE(m_screen->runButton()->toolTip(), QStringLiteral("Run Orchestration"));
    m_screen->runButton()->click();
    // Exactly one execute request, with an empty body.
    QTRY_COMPARE(m_server->executeBodies(), QList<QByteArray> { QByteArray() });
    QTRY_VERIFY(m_screen->run().isPolling());
    QVERIFY(m_screen->isLogVisible());
    QTRY_VERIFY(m_screen->overlay()->isVisible());
    QCOMPARE(m_screen->overlay()->pos(), QPoint(80, 80));
    QCOMPARE(m_screen->overlay()->size(), QSize(500, 400));
    QTRY_VERIFY(m_screen->overlay()->lines().size() >= 6);
    const QList<QAbstractButton *> zooms
        = m_screen->overlay()->findChildren<QAbstractButton *>("overlayZoom");
    QCOMPARE(zooms.size(), 1);
    zooms.first()->click();
    QDialog *full = nullptr;
    QTRY_VERIFY((full = openDialog(m_screen.get(), "fullResultDialog")));
    QCOMPARE(full->findChild<QLabel *>("fullResultText")->text(),
        QStringLiteral("✓ tool get_data result: ") + QString(70, QLatin1Char('r')));
    // It opens three quarters as wide as a wide window, yet can shrink into
    // a small screen (its text scrolls).
    const QWidget *window = m_screen->window();
    QVERIFY(window->width() >= 600);
    QVERIFY(full->width() >= window->width() * 3 / 4);
    // The larger of the layout's hint and the set minimum in each direction, that is, the smallest
    // size the dialog can really take.
    const QSize least = full->minimumSizeHint().expandedTo(full->minimumSize());
    QVERIFY2(least.width() <= 600 && least.height() <= 500,
        qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
    button(full, "dialogClose")->click();

    QWidget *body = m_screen->overlay()->parentWidget();
    // Far beyond the corner, so the panel of 500 by 400 stops with its edges at those of the view.
    drag(m_screen->overlay()->header(), QPoint(5000, 5000));
    QCOMPARE(m_screen->overlay()->pos(), QPoint(body->width() - 500, body->height() - 400));
    // Sideways it is held at 0, while 70 upwards is within range: from height - 400 to height -
    // 470.
    drag(m_screen->overlay()->header(), QPoint(-5000, -70));
    QCOMPARE(m_screen->overlay()->pos(), QPoint(0, body->height() - 470));
    const QPoint kept = m_screen->overlay()->pos();
    m_screen->rebuildNow();
    QCOMPARE(m_screen->overlay()->pos(), kept);

    // A view shorter than the panel keeps it at the top.
    m_screen->resize(900, 380);
    QTRY_COMPARE(m_screen->overlay()->pos().y(), 0);
    drag(m_screen->overlay()->header(), QPoint(0, 300));
    QCOMPARE(m_screen->overlay()->pos().y(), 0);

    // Emptied first, so that text from an earlier copy cannot pass for this one.
    QGuiApplication::clipboard()->clear();
    button(m_screen->overlay(), "overlayCopy")->click();
    const QString copied = QGuiApplication::clipboard()->text();
    // The copy has the text as the panel shows it: "tool" written as "Tool", and 50 of the 70
    // letters followed by dots. The full result dialog above shows the stored text unchanged.
    QVERIFY(
        copied.contains(QStringLiteral("─── Weather Report ───\nFetching stations\n✓ Tool get_data result: ")
            + QString(50, QLatin1Char('r')) + QStringLiteral("...")));
    // Agent 3's block comes last and ends without a newline.
    QVERIFY(copied.endsWith(QStringLiteral("─── Rain Alert ───\nMail sent")));

    button(m_screen->overlay(), "overlayClose")->click();
    QTRY_VERIFY(!m_screen->overlay()->isVisible());
    QVERIFY(!m_screen->isLogVisible());
    m_screen->logButton()->click();
    QTRY_VERIFY(m_screen->overlay()->isVisible());
}

void TestVisualBuilderScreen::stopAndTheNarrowRunPath()
{
    addWorkflow();
    makeScreen();
    m_screen->runButton()->click();
    QTRY_VERIFY(m_server->isRunning(1));
    QTRY_VERIFY(m_screen->run().isRunning() && m_screen->run().isPolling());
    QTRY_COMPARE(m_screen->runButton()->toolTip(), QStringLiteral("Stop Execution"));
    // The reload after the start has to arrive before the log is cleared, or it would turn up
    // ahead of the cancel request checked below.
    QTRY_COMPARE(taskRequests(*m_server).last(), QStringLiteral("GET /tasks"));
    m_server->clearRequests();
    m_screen->runButton()->click();
    QTRY_VERIFY(!m_screen->run().isRunning());
    QCOMPARE(taskRequests(*m_server).first(), QStringLiteral("POST /tasks/1/cancel"));
    QTRY_VERIFY(SnackBar::current(m_screen.get()) != nullptr);
    QCOMPARE(SnackBar::current(m_screen.get())->text(), QStringLiteral("Orchestration execution stopped"));
    // The cancelled task must not come back to life when the server moves on.
    m_server->advance(5);
    QVERIFY(!m_server->isRunning(1));

    // A failed start says so, in the interface language.
    m_server->scriptNext("POST", "/tasks/1/execute", FakeReply::json("{}", 500));
    m_screen->runButton()->click();
    // Waited for by its text, because the message about the stop may still be on screen.
    QTRY_VERIFY(SnackBar::current(m_screen.get())
                    ->text()
                    .startsWith(QStringLiteral("Failed to execute workflow: Error executing task")));
    QVERIFY(!m_screen->run().isRunning());
    AppLocalizations::setCurrentLocale(QLocale(QStringLiteral("de")));
    m_server->scriptNext("POST", "/tasks/1/execute", FakeReply::json("{}", 500));
    m_screen->runButton()->click();
    QTRY_VERIFY(SnackBar::current(m_screen.get())
                    ->text()
                    .startsWith(QStringLiteral("Fehler beim Ausführen des Workflows: Error")));
    // The locale is global to the process, and the other tests compare English texts.
    AppLocalizations::setCurrentLocale(QLocale(QStringLiteral("en")));

    // Below 600 the run view follows the run instead of the panel.
    m_screen->resize(500, 800);
    QTRY_VERIFY(m_screen->isVertical());
    m_server->clearRequests();
    QDialog *runView = nullptr;
    {
        const SentRequests sent;
        m_screen->runButton()->click();
        QTRY_COMPARE(m_opened, QStringList { "runView 1" });
        QTRY_VERIFY((runView = openDialog(m_screen.get(), "fakeRunView")));
        runQueued();
        // The task list is read when the run view closes, not when it opens.
        QCOMPARE(sent.count(QStringLiteral("GET"), QStringLiteral("/tasks")), 0);
    }
    // Closing the run view is what triggers the reload awaited next.
    runView->reject();
    QTRY_VERIFY(taskRequests(*m_server).endsWith(QStringLiteral("GET /tasks")));
    QCOMPARE(taskRequests(*m_server).first(), QStringLiteral("POST /tasks/1/execute"));
    QVERIFY(!m_screen->overlay()->isVisible()); // no panel in the vertical layout

    m_screen->resize(700, 800);
    QTRY_VERIFY(m_screen->isVertical());
    m_screen->logButton()->click();
    // Above 600 but still vertical, the log button opens the run view too. The list has not been
    // cleared, so the first entry is that of the run above.
    QCOMPARE(m_opened, (QStringList { "runView 1", "runView 1" }));
    QVERIFY(!m_screen->overlay()->isVisible());
}

void TestVisualBuilderScreen::logGlidesToItsEnd()
{
    QWidget area;
    area.resize(800, 600);
    // Owned by the area, which lives on the stack and deletes it at the end of the test.
    auto *overlay = new BuilderLogOverlay(&area);
    QList<BuilderLog::LogLine> lines;
    // Sixty lines are more than the panel can show, so there is something to scroll.
    for (int i = 0; i < 60; ++i)
        lines.append({ BuilderLog::LineType::info, QStringLiteral("line %1").arg(i), std::nullopt });
    overlay->setLines(lines, false);
    overlay->show();
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QScrollBar *bar = overlay->findChild<QScrollArea *>()->verticalScrollBar();
    // The range is known only after the layout has run; before that there would be no distance to
    // glide.
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(0);

    // On screen, the list glides to its end in 200 ms rather than jumping.
    overlay->scrollToEnd();
    // Gives the overlay a turn of the event loop in which to start the animation, which is then
    // found as a child of the scroll bar.
    QCoreApplication::processEvents();
    auto *glide = bar->findChild<QPropertyAnimation *>();
    QVERIFY(glide);
    QCOMPARE(glide->duration(), 200);
    QCOMPARE(glide->endValue().toInt(), bar->maximum());
    QTRY_COMPARE(bar->value(), bar->maximum());
}

// Supplies a main() with a QApplication, which widgets need. The class is declared in a source
// file, so the moc output has to be included after it.
QTEST_MAIN(TestVisualBuilderScreen)
#include "tst_visual_builder_screen.moc"
