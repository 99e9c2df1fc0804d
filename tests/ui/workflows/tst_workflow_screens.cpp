/*
 * Checks the workflow list, its details, the run view and the rules of its state against a fake
 * task server with a manual clock. A common setup seeds six tasks, of which three are listed: an
 * own private one, a shared one and a chain root with two agents. The tests click buttons found by
 * object name, wait for the event loop to settle, and then compare widgets, signals and recorded
 * requests. Screens take their tasks from the shared service, so a change made on the server
 * becomes visible after the next fetch. Some tests also measure rendered pixels, keyboard focus
 * and the identity of widgets across redraws.
 */
#include "common/nothing_happens.h"
#include "common/task_outcome.h"
#include "core/palvaneai_config.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "llm/llm_service.h"
#include "records/sub_prompt_types.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/workflows/task_details_screen.h"
#include "desktop/app_theme.h"
#include "ui/widgets/theme_palette.h"
#include "ui/workflows/task_execution_dialog.h"
#include "ui/workflows/task_scheduler_screen.h"
#include "ui/workflows/workflow_list_state.h"
#include "ui/workflows/workflow_rows.h"
#include "workflows/orvix_service.h"
#include "workflows/run_monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <memory>

// Lets a QVariant carry the result, which reading it back from a signal spy's arguments requires.
Q_DECLARE_METATYPE(WorkflowLoadResult)

using ListEdit = std::function<void(WorkflowListValues &)>;
// Lets a test data column hold a function, so that each data row can bring its own edit.
Q_DECLARE_METATYPE(ListEdit)

namespace {

const QString kMe = QStringLiteral("Me@Example.org");

// Counts cards visible relative to their host. A card that is hidden but not yet deleted is left
// out, while a host that is itself off screen does not bring the count to zero.
int cardCount(const TaskSchedulerScreen &screen)
{
    int n = 0;
    for (QWidget *w : screen.cardsHost()->findChildren<QWidget *>(QStringLiteral("workflowCard")))
        n += w->isVisibleTo(screen.cardsHost()) ? 1 : 0;
    return n;
}

// The buttons cell of a workflow, found by its position: table row r has to show listed()[r].
// Gives null when the workflow is not listed, for example because a search hides it.
QWidget *actionsOfRow(const TaskSchedulerScreen &screen, qint64 id)
{
    const QList<TaskModel> rows = screen.listed();
    for (int r = 0; r < rows.size(); ++r) {
        if (rows[r].id == id)
            return screen.table()->cellWidget(r, 0);
    }
    return nullptr;
}

QStringList deletes(const TaskServerFake &server)
{
    QStringList list;
    for (const QString &request : server.apiRequests()) {
        // The prefix with its blank is seven characters long, so "DELETE /tasks/4" becomes
        // "/tasks/4". The order of the requests is kept.
        if (request.startsWith(QLatin1String("DELETE ")))
            list << request.mid(7);
    }
    return list;
}

} // namespace

namespace {

// The contrast ratio of two colours, as the accessibility guidelines define it.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        // Turns a stored channel value between 0 and 1 into linear light; the weights below apply
        // to linear values only.
        const auto channel
            = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White and
    // black give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most of a picture has.
QColor groundOf(const QImage &picture)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    }
    const auto most = std::max_element(counts.cbegin(), counts.cend());
    // An empty picture has no counted pixels; it gives an invalid colour instead of reading past
    // the end of the table.
    return most == counts.cend() ? QColor() : QColor::fromRgb(most.key());
}

} // namespace

// The fixture and its tests. One object serves all of them, so init() builds the server, the
// services and the seeded tasks anew each time, and makeScreen() adds the screen where a test
// needs one.
class TestWorkflowScreens : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void tableFrom600CardsBelow();
    void tableFillsItsWidthAfterHideAndShow_data();
    void tableFillsItsWidthAfterHideAndShow();
    void statusPillsReadInBothThemes_data();
    void statusPillsReadInBothThemes();
    void searchFindsADependentAgentsPrompt();
    void privateAndOwnerRules();
    void deletingAChainStopsShortOfTheRootOnFailure();
    void runStartsAndTheRunViewFollowsIt();
    void loadIntoChat();
    void detailsShowStatsStepsAndFilesAndSaveDownloads();
    void openersOrAClearNotice();
    void runViewShowsFullResultsAndCopiesShownTexts();
    void waitingForADialogEndsWhenItsParentGoesAway();
    void onlyTheRowsWhoseWorkflowChangedAreMadeAgain();
    void aListChangeNamesWhatItTouched_data();
    void aListChangeNamesWhatItTouched();
    void aWorkflowChangingLeavesTheSearchBeingTyped();
    void theListWorksWithTheKeyboard();
    void aChainOfWorkflowsShowsEachRowsAgentsInOneWidget();

private:
    // Gives a shown screen whose list has arrived, for an ordinary user or an administrator.
    std::unique_ptr<TaskSchedulerScreen> makeScreen(bool admin = false);

    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_orvix;
    std::unique_ptr<LLMService> m_llm;
    // Not owned here: the platform holds the object after init() has moved it there, and this
    // pointer remains for setting the answers of the save dialog.
    FixedFileDialogs *m_dialogs = nullptr;
    QTemporaryDir m_dir;
    // Ids given by the server in init(). The two agents and the other user's private workflow get
    // no row of their own.
    qint64 m_own = 0, m_otherPrivate = 0, m_shared = 0, m_root = 0, m_agentA = 0, m_agentB = 0;
};

void TestWorkflowScreens::init()
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    auto dialogs = std::make_unique<FixedFileDialogs>();
    // Taken before the move, after which the local pointer is empty.
    m_dialogs = dialogs.get();
    Platform::setFileDialogs(std::move(dialogs));
    PalvaneAIConfig::clearOverrides();
    TaskServerFake::useTestSecrets();
    m_server = std::make_unique<TaskServerFake>();
    // Time moves only when a test advances it, so run lengths come out exact.
    m_server->useManualClock();
    // Stores a task made from the fake's defaults. The plug-in data replaces the default one as a
    // whole, and the extra fields are merged last, so they win over both.
    const auto add = [&](const char *name, Json pluginData, Json fields = Json::object()) {
        Json task = TaskServerFake::task(QString::fromUtf8(name));
        task["plugin_data"] = std::move(pluginData);
        task.update(fields);
        return m_server->addTask(task);
    };
    // Owned by the user and private; its sftp output makes it the one match of the output type
    // filter.
    m_own = add("Own Daily", Json { { "cus_email", "me@example.org" }, { "private", true } },
        Json { { "output_type", "sftp" } });
    m_otherPrivate = add("Other Private", Json { { "cus_email", "other@example.org" }, { "private", true } });
    // Owned by another user but not private: listed for everybody, while changing it depends on
    // the administrator flag.
    m_shared = add("Shared Report", Json { { "cus_email", "other@example.org" }, { "cus_user", "Other" } });
    // The mixed-case word is looked for in lower case by the search test, and nowhere but in this
    // agent's prompt.
    m_agentA = add(
        "Agent A", Json::object(), Json { { "is_dependent", true }, { "prompt", "Collect the WindSpeed" } });
    m_agentB = add("Agent B", Json::object(), Json { { "is_dependent", true } });
    // The agents have to be stored first, as the root names their ids. It carries no owner
    // address, and its own model settings are what loading into the chat must bring along.
    m_root = add("Chain Root", Json { { "orchestration_subagent_ids", Json::array({ m_agentA, m_agentB }) } },
        Json { { "llm_provider", "openai_comp" }, { "llm_model", "own-model" }, { "llm_api_key", "k" },
            { "llm_host", "http://own/v1" } });
    m_orvix = std::make_unique<OrvixService>(m_server->serverUrl());
    // The service reads the same manual clock as the server, so both agree on how long a run took.
    m_orvix->setClock(m_server->clock());
    m_llm = std::make_unique<LLMService>();
}

void TestWorkflowScreens::cleanup()
{
    // The service goes before the server it talks to.
    m_orvix.reset();
    m_llm.reset();
    m_server.reset();
}

// Builds, shows and starts a screen without any openers, then waits for its first rows. The screen
// refers to the service and the model service, so a test has to drop it before cleanup() runs.
std::unique_ptr<TaskSchedulerScreen> TestWorkflowScreens::makeScreen(bool admin)
{
    WorkflowListAccount account;
    account.hasPlugin = true;
    account.email = kMe;
    account.grpId = std::nullopt;
    // The flag is the text "1" within the customer record, not a boolean.
    if (admin)
        account.customer = Json { { "cus_is_admin", "1" } };
    auto screen = std::make_unique<TaskSchedulerScreen>(*m_orvix, *m_llm, account, WorkflowOpeners {});
    screen->resize(1100, 700);
    screen->show();
    screen->start();
    const TaskSchedulerScreen *s = screen.get();
    // The waiting macro contains a plain return, which would not compile in a function that
    // returns a value; the small function around it takes that return. After a timeout the failure
    // is recorded and the screen is still handed out.
    [&] { QTRY_VERIFY(!s->listed().isEmpty()); }();
    return screen;
}

void TestWorkflowScreens::tableFrom600CardsBelow()
{
    auto screen = makeScreen();
    QTRY_VERIFY(screen->table()->isVisible());
    // At 1100 px the columns fit side by side, each status whole: the
    // agents' chips do not hold 320 px they do not fill.
    QTRY_VERIFY2(screen->table()->horizontalHeader()->length() <= screen->table()->viewport()->width(),
        qPrintable(QStringLiteral("%1 of %2")
                       .arg(screen->table()->horizontalHeader()->length())
                       .arg(screen->table()->viewport()->width())));
    // A chip narrower than its size hint would cut its text off.
    for (const QLabel *chip : screen->table()->findChildren<QLabel *>(QStringLiteral("statusChip")))
        QTRY_VERIFY2(chip->width() >= chip->sizeHint().width(), qPrintable(chip->text()));
    // A table that fits shows no sideways bar; one that does not, does.
    QTRY_VERIFY(!screen->table()->horizontalScrollBar()->isVisible());
    screen->resize(600, 700);
    QTRY_VERIFY(screen->table()->isVisible());
    // Three of the six seeded tasks have a row: own, shared and root.
    QCOMPARE(screen->table()->rowCount(), 3);
    QCOMPARE(screen->table()->columnCount(), 9);
    // Column 3 holds the agents; however many there are, it may not take more than this.
    QVERIFY(screen->table()->columnWidth(3) <= 320);
    // At 600 px the nine columns no longer fit, so the bar must appear now.
    QTRY_VERIFY(screen->table()->horizontalScrollBar()->isVisible());
    QVERIFY(screen->table()->rowHeight(0) >= 60);
    // One pixel below the limit the cards take over; going back to 600 below brings the table
    // back, so the switch works both ways.
    screen->resize(599, 700);
    QTRY_VERIFY(!screen->table()->isVisible());
    QTRY_COMPARE(cardCount(*screen), 3);
    // The chain's card shows its three members.
    bool sawThree = false;
    for (QLabel *count : screen->cardsHost()->findChildren<QLabel *>(QStringLiteral("memberCount")))
        sawThree = sawThree || count->text() == QLatin1String("3");
    QVERIFY(sawThree);
    screen->resize(600, 700);
    QTRY_VERIFY(screen->table()->isVisible());
}

void TestWorkflowScreens::tableFillsItsWidthAfterHideAndShow_data()
{
    // The width at which the screen is first seen, and the width it is given while hidden.
    QTest::addColumn<int>("shownAt");
    QTest::addColumn<int>("hiddenResizeTo");
    QTest::addRow("grown while hidden") << 1100 << 1500;
    QTest::addRow("shrunk while hidden") << 1500 << 1000;
    // Wide enough that columns kept at fixed widths would leave a gap on the right.
    QTest::addRow("grown past every column's set width") << 1100 << 2200;
}

// The window goes to the tray and comes back resized: the columns fill the
// table's width again, as after a fresh start, however wide it has become.
void TestWorkflowScreens::tableFillsItsWidthAfterHideAndShow()
{
    QFETCH(int, shownAt);
    QFETCH(int, hiddenResizeTo);
    auto screen = makeScreen();
    QTableWidget *table = screen->table();
    screen->resize(shownAt, 700);
    QTRY_VERIFY(table->isVisible());
    // Adds up the single widths, so that a column left too narrow or too wide shows as a
    // difference from the viewport.
    const auto columns = [table] {
        int sum = 0;
        for (int c = 0; c < table->columnCount(); ++c)
            sum += table->columnWidth(c);
        return sum;
    };
    QTRY_COMPARE(columns(), table->viewport()->width());
    // The resize happens between hide and show, so the table has to work out its columns on coming
    // back and not during a visible resize.
    screen->hide();
    screen->resize(hiddenResizeTo, 700);
    screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    // Gives layout work posted by the show event its turn before the widths are read.
    QCoreApplication::processEvents();
    QTRY_COMPARE(columns(), table->viewport()->width());
    // The header's own total must agree with the sum, or the table would still scroll sideways.
    QCOMPARE(table->horizontalHeader()->length(), table->viewport()->width());
}

void TestWorkflowScreens::statusPillsReadInBothThemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("light") << false;
    QTest::addRow("dark") << true;
}

// Each status pill of the cards, of every tone, reads at 4.5:1 on its own
// tinted ground, in either theme.
void TestWorkflowScreens::statusPillsReadInBothThemes()
{
    QFETCH(bool, dark);
    // Four statuses, one for each tone, added before the screen makes its first fetch.
    for (const char *status : { "success", "failed", "running", "queued" }) {
        Json task = TaskServerFake::task(QStringLiteral("Status %1").arg(QLatin1String(status)));
        task["plugin_data"] = Json { { "cus_email", "me@example.org" } };
        task["status"] = status;
        m_server->addTask(task);
    }
    // Set before the screen exists, so that its widgets are built with the theme under test.
    ThemePalette::apply(AppTheme::palette(dark ? AppTheme::dark() : AppTheme::light(), dark));
    auto screen = makeScreen();
    screen->resize(599, 900);
    QTRY_VERIFY(!screen->table()->isVisible());
    // The three usual workflows and the four added here.
    QTRY_COMPARE(cardCount(*screen), 7);
    QStringList seen;
    for (QLabel *pill : screen->cardsHost()->findChildren<QLabel *>(QStringLiteral("statusPill"))) {
        // The pill as its card shows it; inside its rounded edge: its
        // ground and its letters.
        QWidget *card = pill->parentWidget();
        // The card is grabbed and not the pill alone, because the pill's tint is seen on top of
        // the card's ground.
        const QImage picture = card->grab().toImage();
        const QRect rect(pill->mapTo(card, QPoint(0, 0)), pill->size());
        // Cuts four pixels from the left and right and three from the top and bottom, which keeps
        // the rounded corners out. A pill of 60 by 20 leaves 52 by 14.
        const QImage inside = picture.copy(rect.adjusted(4, 3, -4, -3));
        const QColor ground = groundOf(inside);
        // Starts at 1, the ratio of a colour with itself. The largest value counts, since the
        // smoothed edges of letters are paler than their strokes.
        double strongest = 1;
        for (int y = 0; y < inside.height(); ++y) {
            for (int x = 0; x < inside.width(); ++x)
                strongest = std::max(strongest, contrast(QColor::fromRgb(inside.pixel(x, y)), ground));
        }
        QVERIFY2(strongest >= 4.5,
            qPrintable(QStringLiteral("%1: %2:1 on %3 (%4)")
                           .arg(pill->text())
                           .arg(strongest)
                           .arg(ground.name(), pill->styleSheet())));
        seen << pill->text();
    }
    // Without this the loop above would pass even if a tone had no pill. The shown text differs
    // from the status sent: "success" reads OK and "failed" reads FAIL.
    for (const QString &text :
        { QStringLiteral("OK"), QStringLiteral("FAIL"), QStringLiteral("RUNNING"), QStringLiteral("QUEUED") })
        QVERIFY2(seen.contains(text), qPrintable(seen.join(QLatin1Char(','))));
    // The palette applies to the whole process, so the light one is put back for the tests that
    // follow.
    ThemePalette::apply(AppTheme::palette(AppTheme::light(), false));
}

void TestWorkflowScreens::searchFindsADependentAgentsPrompt()
{
    auto screen = makeScreen();
    screen->setSearchText(QStringLiteral("windspeed"));
    QCOMPARE(screen->listed().size(), 1);
    // The match is in Agent A's prompt, but agents have no row, so the root that uses it is
    // listed.
    QCOMPARE(screen->listed().first().id, m_root);
    QCOMPARE(screen->table()->rowCount(), 1);
    screen->setSearchText(QStringLiteral("nothing like this"));
    QVERIFY(screen->findChild<QLabel *>(QStringLiteral("noResults"))->isVisible());
    // An empty search text is no filter, so all three come back before the next filter is tried.
    screen->setSearchText(QString());
    QCOMPARE(screen->listed().size(), 3);
    screen->setOutputTypeFilter(QStringLiteral("sftp"));
    QCOMPARE(screen->listed().size(), 1);
}

void TestWorkflowScreens::privateAndOwnerRules()
{
    // The same list is expected in both rounds; what the administrator flag changes is the buttons
    // on another user's workflow.
    for (bool admin : { false, true }) {
        auto screen = makeScreen(admin);
        QList<qint64> ids;
        for (const TaskModel &t : screen->listed())
            ids << *t.id;
        // Another user's private workflow stays hidden, for administrators too.
        QCOMPARE(ids, (QList<qint64> { m_own, m_shared, m_root }));
        screen->setPrivateOnly(true);
        // The user's own private workflow alone; the shared one and the root are not private.
        QCOMPARE(screen->listed().size(), 1);
        QCOMPARE(
            screen->table()->cellWidget(0, 1)->findChildren<QLabel *>(QStringLiteral("privateLock")).size(),
            1);
        screen->setPrivateOnly(false);
        QWidget *shared = actionsOfRow(*screen, m_shared);
        QVERIFY(shared);
        // Another user's workflow can be deleted or edited by administrators, while the copy and
        // run buttons below are there for either kind of user.
        QCOMPARE(shared->findChild<QToolButton *>(QStringLiteral("deleteButton")) != nullptr, admin);
        QCOMPARE(shared->findChild<QToolButton *>(QStringLiteral("editButton")) != nullptr, admin);
        QVERIFY(shared->findChild<QToolButton *>(QStringLiteral("copyButton")));
        QVERIFY(shared->findChild<QToolButton *>(QStringLiteral("runButton")));
        // A workflow without an owner e-mail belongs to everybody.
        QVERIFY(actionsOfRow(*screen, m_root)->findChild<QToolButton *>(QStringLiteral("deleteButton")));
        QVERIFY(actionsOfRow(*screen, m_own)->findChild<QToolButton *>(QStringLiteral("deleteButton")));
    }
}

void TestWorkflowScreens::deletingAChainStopsShortOfTheRootOnFailure()
{
    auto screen = makeScreen();
    QStringList asked;
    // Answers the confirmation in place of a dialog and keeps the question, so the test can check
    // how often and what was asked.
    screen->confirmHook = [&](const QString &question) {
        asked << question;
        return true;
    };
    m_server->scriptNext(
        "DELETE", QStringLiteral("/tasks/%1").arg(m_agentA).toUtf8(), FakeReply::json("{}", 500));
    // The signal marks the end of a deletion, successful or not, and is what the waits below rely
    // on.
    QSignalSpy finished(screen.get(), &TaskSchedulerScreen::deleteFinished);
    actionsOfRow(*screen, m_root)->findChild<QToolButton *>(QStringLiteral("deleteButton"))->click();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(asked.size(), 1);
    // The three in the question are the root and its two agents.
    QVERIFY(asked.first().endsWith(QLatin1String("This will recursively delete all 3 agents in the chain.")));
    // Agents go in the reverse of their listed order. B is deleted, A fails by the scripted
    // answer, and the root is never asked for.
    QCOMPARE(deletes(*m_server),
        (QStringList {
            QStringLiteral("/tasks/%1").arg(m_agentB), QStringLiteral("/tasks/%1").arg(m_agentA) }));
    QVERIFY(screen->lastMessage().startsWith(QStringLiteral("Failed to delete some agents: Agent A")));
    // A busy id left behind would keep the row marked as being worked on after the failure.
    QVERIFY(screen->busyIds().isEmpty());
    // The list is read again: the root is still there with the agent left over.
    QTRY_VERIFY(m_orvix->tasks().size() == 5 && !m_orvix->isLoading());
    // The surviving agent still gets no row, so the list looks as before although one task is
    // gone.
    QCOMPARE(screen->listed().size(), 3);

    // Confirmed again, the rest goes, the root last.
    actionsOfRow(*screen, m_root)->findChild<QToolButton *>(QStringLiteral("deleteButton"))->click();
    QTRY_COMPARE(finished.size(), 2);
    // The first two entries belong to the failed attempt. The second one asks for A and then the
    // root, and not again for B, which the new list no longer has.
    QCOMPARE(deletes(*m_server).mid(2),
        (QStringList { QStringLiteral("/tasks/%1").arg(m_agentA), QStringLiteral("/tasks/%1").arg(m_root) }));
    QCOMPARE(screen->lastMessage(), QStringLiteral("Workflow deleted successfully"));
}

void TestWorkflowScreens::runStartsAndTheRunViewFollowsIt()
{
    auto screen = makeScreen();
    // Set before the run starts, since the run view opened by the button takes its poll interval
    // from here.
    screen->runViewInterval = std::chrono::milliseconds(10);
    // The run lasts one second of the manual clock, so it cannot end before advance(2) is called.
    m_server->setRunScript(m_own, { .seconds = 1, .logLines = { QStringLiteral("Report sent") } });
    QSignalSpy started(screen.get(), &TaskSchedulerScreen::runStarted);
    actionsOfRow(*screen, m_own)->findChild<QToolButton *>(QStringLiteral("runButton"))->click();
    QTRY_COMPARE(started.size(), 1);
    QVERIFY(started.first().first().toBool());
    QStringList writes;
    // Reads such as polling are left out, as their number varies with timing.
    for (const QString &r : m_server->apiRequests()) {
        if (r.startsWith(QLatin1String("PUT")) || r.contains(QLatin1String("/execute")))
            writes << r;
    }
    // The order matters: the task is written first and the run is started after that.
    QCOMPARE(writes,
        (QStringList { QStringLiteral("PUT /tasks/%1").arg(m_own),
            QStringLiteral("POST /tasks/%1/execute").arg(m_own) }));
    auto *dialog = screen->findChild<TaskExecutionDialog *>();
    QVERIFY(dialog);
    // Waits until the view has asked at least once while the run is going on; only then does the
    // clock move past the end.
    QTRY_VERIFY(dialog->monitor()->pollCount() >= 1);
    m_server->advance(2);
    QTRY_COMPARE(dialog->monitor()->phase(), RunMonitor::Phase::done);
    QVERIFY(!dialog->monitor()->hasFailure());
    QCOMPARE(dialog->allLogsText(), QStringLiteral("Report sent"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("runMark"))->toolTip(), QStringLiteral("completed"));
    // Counted just before closing, because closing the run view is expected to fetch the list
    // again.
    const int lists = m_server->apiRequests().count(QStringLiteral("GET /tasks"));
    dialog->findChild<QPushButton *>(QStringLiteral("footerClose"))->click();
    QTRY_VERIFY(m_server->apiRequests().count(QStringLiteral("GET /tasks")) > lists);
}

void TestWorkflowScreens::loadIntoChat()
{
    auto screen = makeScreen();
    QSignalSpy loaded(screen.get(), &TaskSchedulerScreen::workflowLoaded);
    actionsOfRow(*screen, m_root)->findChild<QToolButton *>(QStringLiteral("loadButton"))->click();
    QCOMPARE(loaded.size(), 1);
    const WorkflowLoadResult result = loaded.first().first().value<WorkflowLoadResult>();
    QCOMPARE(result.name, QStringLiteral("Chain Root"));
    // The root's prompt first and then the agents in their listed order, joined by the ++#++ line.
    QCOMPARE(result.prompt,
        QStringLiteral("Prompt of Chain Root\n++#++\nCollect the WindSpeed\n++#++\nPrompt of Agent B"));
    // The root's own provider, model and host travel with the prompt, so the result does not point
    // to the second model.
    QVERIFY(!result.useLlm2);
    QCOMPARE(result.provider, std::optional<QString>(QStringLiteral("openai_comp")));
    QCOMPARE(result.model, std::optional<QString>(QStringLiteral("own-model")));
    QCOMPARE(result.host, std::optional<QString>(QStringLiteral("http://own/v1")));
}

void TestWorkflowScreens::detailsShowStatsStepsAndFilesAndSaveDownloads()
{
    // One agent with three steps and a combined output; two output files.
    const QString prompt = encodeAgentPromptSteps({ SubPromptStep(QStringLiteral("Read")),
        SubPromptStep(QStringLiteral("Sum"), QStringList { QStringLiteral("calc") }),
        SubPromptStep(QStringLiteral("Mail")) });
    // The stored output is one text with a heading for each step. The details have to cut out the
    // section of the chosen agent and drop the "**Response:**" mark, so step 2 shows just 42.
    m_server->setTaskFields(m_own,
        Json { { "prompt", prompt.toStdString() },
            { "output_user", "### Step 1\nread ok\n### Step 2\n**Response:** 42\n### Step 3\nmailed" } });
    m_server->setOutputFiles(m_own,
        { { QStringLiteral("a.txt"), QByteArray("alpha bytes") },
            { QStringLiteral("b.csv"), QByteArray("x,y\n1,2\n") } });
    m_server->setRunScript(m_own, { .seconds = 1 });
    // The run is started, the clock passes its end, and only then is the list fetched, so the task
    // copied below is the one with the finished run.
    QVERIFY(settle(m_orvix->executeTask(m_own)).ok());
    m_server->advance(2);
    QVERIFY(settle(m_orvix->fetchTasks()).ok());
    TaskModel task;
    for (const TaskModel &t : m_orvix->tasks()) {
        if (t.id == m_own)
            task = t;
    }
    // The screen is given this one task; its statistics and files are fetched afterwards, which is
    // why the test waits for the pending requests to reach zero.
    TaskDetailsScreen details(task, true, *m_orvix, *m_llm);
    details.resize(800, 700);
    details.show();
    QTRY_COMPARE(details.pendingRequests(), 0);
    // One second of run time by the manual clock, shown as "1.0 s" in the tile below.
    QCOMPARE(details.statistics().durationMs, 1000);
    QVERIFY(details.statistics().successful);
    QStringList tiles;
    for (QLabel *tile : details.findChildren<QLabel *>(QStringLiteral("statTile")))
        tiles << tile->property("label").toString() + QLatin1Char('=') + tile->property("value").toString();
    QVERIFY2(tiles.contains(QStringLiteral("Duration=1.0 s")), qPrintable(tiles.join(QLatin1Char(','))));
    QVERIFY(tiles.contains(QStringLiteral("Status=Success")));
    // Each figure reads on the ground it is drawn on, in either theme and
    // after a switch.
    for (bool dark : { true, false }) {
        ThemePalette::apply(AppTheme::palette(dark ? AppTheme::dark() : AppTheme::light(), dark));
        for (QLabel *tile : details.findChildren<QLabel *>(QStringLiteral("statTile"))) {
            const QImage frame = tile->parentWidget()->grab().toImage();
            // The text colour comes from the tile's palette and the ground from the rendered frame
            // around it, so a theme switch that reached only one of them would be noticed.
            const double ratio = contrast(tile->palette().color(QPalette::WindowText), groundOf(frame));
            QVERIFY2(ratio >= 4.5,
                qPrintable(QStringLiteral("%1 (dark %2): %3:1")
                               .arg(tile->property("label").toString())
                               .arg(dark)
                               .arg(ratio, 0, 'f', 1)));
        }
    }
    // Three steps: three chips; the second shows its own tool and section.
    QCOMPARE(details.findChildren<QToolButton *>(QStringLiteral("agentChip")).size(), 3);
    // Counts from zero, so this is the second step, the one with the calc tool.
    details.selectAgent(1);
    QTRY_COMPARE(details.pendingRequests(), 0);
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("agentTools"))->text(), QStringLiteral("calc"));
    QCOMPARE(details.findChild<QPlainTextEdit *>(QStringLiteral("agentOutput"))->toPlainText(),
        QStringLiteral("42"));
    QCOMPARE(details.rootFiles().size(), 2);
    QCOMPARE(details.rootFiles().first().filename, QStringLiteral("a.txt"));

    // One file, then the zip, through the injected save dialog.
    QSignalSpy downloaded(&details, &TaskDetailsScreen::downloadFinished);
    // The path the replaced save dialog will answer with, as if the user had picked it.
    m_dialogs->savePath = m_dir.filePath(QStringLiteral("a.txt"));
    details.findChildren<QToolButton *>(QStringLiteral("fileCard")).first()->click();
    QTRY_COMPARE(downloaded.size(), 1);
    QFile saved(m_dir.filePath(QStringLiteral("a.txt")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("alpha bytes"));
    QCOMPARE(details.lastMessage(), QStringLiteral("Downloaded: a.txt"));
    m_dialogs->savePath = m_dir.filePath(QStringLiteral("all.zip"));
    details.findChild<QPushButton *>(QStringLiteral("downloadAll"))->click();
    QTRY_COMPARE(downloaded.size(), 2);
    // The proposed name carries the id of the task whose outputs are packed.
    QCOMPARE(m_dialogs->saveRequests.last().proposedName, QStringLiteral("task_%1_outputs.zip").arg(m_own));
    QFile zip(m_dir.filePath(QStringLiteral("all.zip")));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const QByteArray zipBytes = zip.readAll();
    QCOMPARE(zipBytes, m_dialogs->saveRequests.last().bytes);
    // A zip file begins with PK. Finding the text as it is shows that the entry holds it
    // uncompressed.
    QVERIFY(zipBytes.startsWith("PK") && zipBytes.contains("alpha bytes") && zipBytes.contains("b.csv"));
    // A cancelled save says so.
    m_dialogs->savePath.reset();
    details.findChildren<QToolButton *>(QStringLiteral("fileCard")).first()->click();
    // The finished signal comes for a cancelled save too, so anyone waiting for it is not left
    // hanging.
    QTRY_COMPARE(downloaded.size(), 3);
    QCOMPARE(details.lastMessage(), QStringLiteral("Download cancelled"));

    // Load into Chat from the details: the steps without a skill header.
    QSignalSpy loaded(&details, &TaskDetailsScreen::workflowLoaded);
    details.findChild<QToolButton *>(QStringLiteral("detailsLoad"))->click();
    QCOMPARE(loaded.size(), 1);
    // Decoding and serializing again gives the bare steps, without the header that the stored
    // agent prompt carries.
    QCOMPARE(loaded.first().first().value<WorkflowLoadResult>().prompt,
        serializeSubPromptSteps(decodeAgentPromptSteps(prompt)));
    QVERIFY(!details.isVisible());
}

void TestWorkflowScreens::openersOrAClearNotice()
{
    auto screen = makeScreen();
    QWidget *row = actionsOfRow(*screen, m_own);
    // makeScreen() hands over empty openers, so the buttons exist but can only explain themselves.
    row->findChild<QToolButton *>(QStringLiteral("editButton"))->click();
    QCOMPARE(screen->lastMessage(), QStringLiteral("The workflow editor is not available yet."));
    row->findChild<QToolButton *>(QStringLiteral("builderButton"))->click();
    QCOMPARE(screen->lastMessage(), QStringLiteral("The visual builder is not available yet."));

    // With an editor: a copy of the row's task, and a reload after a save.
    WorkflowOpeners openers;
    // The task id and the copy flag of each call, in order.
    QList<std::pair<std::optional<qint64>, bool>> calls;
    QPointer<QDialog> editor;
    // Stands in for the real editor as a coroutine. The parameters are taken by value, so the
    // focus read after the wait belongs to the coroutine and not to a caller that has long
    // returned.
    openers.editor = [&](QWidget *parent, std::optional<TaskModel> task, bool isCopy,
                         std::optional<qint64> focus) -> QCoro::Task<bool> {
        calls.append({ task ? task->id : std::nullopt, isCopy });
        editor = new QDialog(parent);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->open();
        // Begins waiting while the dialog is known to exist; since it deletes itself on closing,
        // its result has to come through the awaited task.
        QCoro::Task<int> closed = MessageDialogs::untilFinished(editor);
        const int result = co_await std::move(closed);
        // True stands for a save and makes the list reload; a rejected dialog gives false.
        co_return result == QDialog::Accepted && !focus.has_value();
    };
    WorkflowListAccount account;
    account.hasPlugin = true;
    account.email = kMe;
    // This screen is never started: it shows the tasks the service already holds from the first
    // screen's fetch.
    TaskSchedulerScreen withEditor(*m_orvix, *m_llm, account, openers);
    withEditor.resize(1000, 600);
    withEditor.show();
    const int lists = m_server->apiRequests().count(QStringLiteral("GET /tasks"));
    actionsOfRow(withEditor, m_shared)->findChild<QToolButton *>(QStringLiteral("copyButton"))->click();
    // The opener was called within the click, so no waiting is needed.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().first, std::optional<qint64>(m_shared));
    QVERIFY(calls.first().second);
    QVERIFY(editor && editor->isVisible()); // shown without a nested event loop
    {
        const SentRequests sent;
        editor->reject(); // closed without a save: nothing to reload
        // The pointer turns null once the closed dialog is deleted; after that the queued work
        // gets its turn, so a reload wrongly set off would have been sent by the time of the
        // count.
        QTRY_VERIFY(!editor);
        runQueued();
        QCOMPARE(sent.count(QStringLiteral("GET"), QStringLiteral("/tasks")), 0);
    }
    actionsOfRow(withEditor, m_own)->findChild<QToolButton *>(QStringLiteral("editButton"))->click();
    QCOMPARE(calls.size(), 2);
    QVERIFY(!calls.last().second);
    editor->accept();
    QTRY_VERIFY(m_server->apiRequests().count(QStringLiteral("GET /tasks")) > lists);

    // The details' own "Load into Chat" closes the list with the same result.
    QSignalSpy loaded(&withEditor, &TaskSchedulerScreen::workflowLoaded);
    // The root was seeded last and is the last row; the name compared at the end depends on that.
    const QList<TaskModel> rows = withEditor.listed();
    withEditor.openDetails(rows.last());
    auto *details = withEditor.findChild<TaskDetailsScreen *>();
    QVERIFY(details);
    QTRY_VERIFY(details->isVisible());
    details->findChild<QToolButton *>(QStringLiteral("detailsLoad"))->click();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().first().value<WorkflowLoadResult>().name, QStringLiteral("Chain Root"));
}

void TestWorkflowScreens::runViewShowsFullResultsAndCopiesShownTexts()
{
    // The run of 250 letters is longer than the shortened view keeps, so the line needs its
    // full-text button.
    const QString longLine = QStringLiteral("Tool \"get_data\" returned: ") + QString(250, QLatin1Char('r'));
    // The task is already finished on the server, so the view reaches its end without a run being
    // started. The empty line between the two texts is not part of the logs.
    m_server->setTaskFields(m_own,
        Json { { "status", "Completed" }, { "output_raw", ("first line\n\n" + longLine).toStdString() } });
    QWidget window;
    window.resize(900, 700);
    window.show();
    // Declared after the window, so it is destroyed first and leaves its parent's list of children
    // before the window deletes what remains there.
    TaskExecutionDialog dialog(m_own, QStringLiteral("Own Daily"), m_orvix.get(), &window);
    dialog.setPollInterval(std::chrono::milliseconds(10));
    dialog.show();
    QTRY_COMPARE(dialog.monitor()->phase(), RunMonitor::Phase::done);
    QVERIFY(dialog.width() <= 680);
    const QList<QToolButton *> zoom = dialog.findChildren<QToolButton *>(QStringLiteral("showFull"));
    // One of the two lines was shortened, so exactly one button is offered; "first line" needs
    // none.
    QCOMPARE(zoom.size(), 1);
    zoom.first()->click();
    auto *full = dialog.findChild<QPlainTextEdit *>(QStringLiteral("fullText"));
    QVERIFY(full);
    QCOMPARE(full->toPlainText(), longLine);
    dialog.findChild<QToolButton *>(QStringLiteral("copyLogs"))->click();
    const QString copied = QApplication::clipboard()->text();
    QCOMPARE(copied, dialog.allLogsText());
    QVERIFY(copied.startsWith(QStringLiteral("first line\n")));
    // The clipboard gets the text as shown, the long line cut after its 200th letter and closed
    // with an ellipsis, and not the full one seen above.
    QVERIFY(copied.endsWith(QString(200, QLatin1Char('r')) + QChar(0x2026)));
}

// A change of the service that leaves the listed workflows as they were
// (the model information arriving) keeps every row. A changed workflow, or
// one whose agents changed, makes its own row and card again and no other;
// a search drops the rows it hides and keeps the one it shows.
void TestWorkflowScreens::onlyTheRowsWhoseWorkflowChangedAreMadeAgain()
{
    using Shown = QHash<qint64, QPointer<QWidget>>;
    // Notes the buttons cell of each listed row under its workflow's id, as a token for the row.
    // The guarded pointers turn null when a widget is deleted, so a new widget at a reused address
    // is not taken for the old one.
    const auto rowsNow = [](const TaskSchedulerScreen &screen) {
        Shown rows;
        for (const TaskModel &task : screen.listed())
            rows.insert(*task.id, actionsOfRow(screen, *task.id));
        return rows;
    };
    // The same for the narrow view; a card tells its workflow through its taskId property.
    const auto cardsNow = [](const TaskSchedulerScreen &screen) {
        Shown cards;
        for (QWidget *card : screen.cardsHost()->findChildren<QWidget *>(QStringLiteral("workflowCard")))
            cards.insert(card->property("taskId").toLongLong(), card);
        return cards;
    };
    // The workflows whose widget is not the one it was.
    const auto remade = [](const Shown &before, const Shown &after) {
        QList<qint64> ids;
        // A workflow counts as made again when its old widget is gone or another one stands in its
        // place. Workflows that are new afterwards are not reported, which is why the callers
        // compare the sizes as well.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!it.value() || after.value(it.key()) != it.value())
                ids.append(it.key());
        }
        return ids;
    };

    auto screen = makeScreen();
    QTRY_VERIFY(screen->table()->isVisible());
    const int rows = screen->table()->rowCount();
    QVERIFY(rows > 1);
    Shown before = rowsNow(*screen);
    QSignalSpy changed(m_orvix.get(), &OrvixService::changed);
    settle(m_orvix->fetchModelInfo());
    // Makes sure that the service really announced a change; without it the comparison below would
    // prove nothing.
    QVERIFY(!changed.isEmpty());
    // Widgets given up with deleteLater() are removed now, so the old pointers tell the truth
    // before they are compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(remade(before, rowsNow(*screen)), QList<qint64>());

    // The task to alter, the field, and the listed workflow whose widget has to be new afterwards.
    struct Change {
        qint64 task;
        const char *field;
        qint64 remade;
    };
    // Renaming Agent A must remake the root, since the agent has no row and its name appears in
    // the root's.
    const Change changes[] = { { m_shared, "status", m_shared }, { m_agentA, "name", m_root } };
    for (const bool wide : { true, false }) {
        screen->resize(wide ? 1100 : 599, 700);
        QTRY_VERIFY(wide ? screen->table()->isVisible() : cardCount(*screen) == rows);
        // Picks the rows or the cards, so that both views go through the same checks.
        const auto now = [&] { return wide ? rowsNow(*screen) : cardsNow(*screen); };
        for (const Change &change : changes) {
            // Taken again for each change, because the one before has replaced a widget.
            before = now();
            QCOMPARE(before.size(), rows);
            // The value differs between the wide and the narrow round; the same value twice would
            // be no change the second time.
            m_server->setTaskFields(change.task,
                Json { { change.field, wide ? "Running in the wide view" : "Running in the narrow view" } });
            QVERIFY(settle(m_orvix->fetchTasks()).ok());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(remade(before, now()), QList<qint64> { change.remade });
            QCOMPARE(now().size(), rows);
        }
    }

    screen->resize(1100, 700);
    QTRY_VERIFY(screen->table()->isVisible());
    before = rowsNow(*screen);
    // Only "Own Daily" contains the word, so the other two rows have to go.
    screen->setSearchText(QStringLiteral("daily"));
    QCOMPARE(screen->table()->rowCount(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(before.value(m_own));
    // The very same widget as before the search, not an equal one made anew.
    QCOMPARE(actionsOfRow(*screen, m_own), before.value(m_own).data());
    for (qint64 hidden : before.keys()) {
        if (hidden != m_own)
            QVERIFY(!before.value(hidden));
    }
}

// Each value of the list's state, changed alone, is told under its own part
// and no other: the views redraw when told, so a value told under none would
// leave the list stale.
void TestWorkflowScreens::aListChangeNamesWhatItTouched_data()
{
    using S = WorkflowListState;
    QTest::addColumn<ListEdit>("edit");
    QTest::addColumn<unsigned>("told");
    // The flags are stored as a plain number, which the data table can hold and a failed
    // comparison can print.
    const auto row = [](const char *name, ListEdit edit, S::Changes told) {
        QTest::addRow("%s", name) << edit << unsigned(told.toInt());
    };
    row(
        "a workflow more", [](WorkflowListValues &v) { v.tasks.append(TaskModel {}); }, S::Tasks);
    row(
        "a workflow's field", [](WorkflowListValues &v) { v.tasks[0].name = QStringLiteral("Renamed"); },
        S::Tasks);
    row(
        "search", [](WorkflowListValues &v) { v.searchQuery = QStringLiteral("daily"); }, S::Filter);
    row(
        "private only", [](WorkflowListValues &v) { v.privateOnly = true; }, S::Filter);
    row(
        "output type", [](WorkflowListValues &v) { v.outputTypeFilter = QStringLiteral("sftp"); }, S::Filter);
    row(
        "sort column", [](WorkflowListValues &v) { v.sortColumn = 1; }, S::Sort);
    row(
        "sort direction", [](WorkflowListValues &v) { v.sortAscending = false; }, S::Sort);
    row(
        "busy", [](WorkflowListValues &v) { v.busyIds.insert(7); }, S::Busy);
    row(
        "two parts at once",
        [](WorkflowListValues &v) {
            v.busyIds.insert(7);
            v.searchQuery = QStringLiteral("daily");
        },
        S::Busy | S::Filter);
    // The guard against telling too much: equal values must give no part at all, or the views
    // would redraw for nothing.
    row("nothing", [](WorkflowListValues &) {}, {});
}

void TestWorkflowScreens::aListChangeNamesWhatItTouched()
{
    QFETCH(ListEdit, edit);
    QFETCH(unsigned, told);
    // One task is needed, because the edit of a workflow's field writes to the first entry.
    WorkflowListValues before;
    TaskModel task;
    task.id = 7;
    task.name = QStringLiteral("Daily");
    before.tasks = { task };
    WorkflowListValues after = before;
    // The edit works on a copy, so the two values differ in nothing but what it touched. No screen
    // or server takes part.
    edit(after);
    QCOMPARE(unsigned(WorkflowListState::changesBetween(before, after).toInt()), told);
}

// A workflow changing on the server while the user types a search: its row
// shows the change, and the search field keeps the focus, the text and the
// caret.
void TestWorkflowScreens::aWorkflowChangingLeavesTheSearchBeingTyped()
{
    auto screen = makeScreen();
    QTRY_VERIFY(screen->table()->isVisible());
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("searchField"));
    QVERIFY(search);
    screen->activateWindow();
    // Keyboard focus exists only in an active window, so the focus check below would fail without
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(screen.get()));
    search->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("shar"));
    // In the middle of the text, where neither a caret sent to the start nor one sent to the end
    // could pass for the old position.
    search->setCursorPosition(2);
    QCOMPARE(screen->table()->rowCount(), 1);
    // Looks for a label with exactly this text, so the old name "Shared Report" does not count as
    // the new one.
    const auto shows = [&](const QString &text) {
        const QList<QLabel *> labels = screen->table()->findChildren<QLabel *>();
        return std::any_of(
            labels.cbegin(), labels.cend(), [&](const QLabel *l) { return l->text() == text; });
    };
    // Still contains the typed "shar", so the row stays listed after the change.
    const QString renamed = QStringLiteral("Shared Report Weekly");
    QVERIFY(!shows(renamed));

    m_server->setTaskFields(m_shared, Json { { "name", renamed.toStdString() } });
    QVERIFY(settle(m_orvix->fetchTasks()).ok());
    QCoreApplication::processEvents();
    QVERIFY(shows(renamed));
    QCOMPARE(QApplication::focusWidget(), search);
    QCOMPARE(search->text(), QStringLiteral("shar"));
    QCOMPARE(search->cursorPosition(), 2);
}

namespace {

// The buttons a user can press in these widgets, left to right as drawn.
QList<QWidget *> pressable(const QList<QWidget *> &cells, const QWidget *over)
{
    QList<QWidget *> found;
    for (QWidget *cell : cells) {
        for (QToolButton *b : cell->findChildren<QToolButton *>()) {
            // Buttons that let the mouse through are there for display only and take no part in
            // the tab order expected here.
            if (b->isVisibleTo(over) && b->isEnabled() && !b->testAttribute(Qt::WA_TransparentForMouseEvents))
                found.append(b);
        }
        // The search for children does not include the cell itself, which may be a button.
        if (auto *b = qobject_cast<QToolButton *>(cell);
            b && b->isEnabled() && !b->testAttribute(Qt::WA_TransparentForMouseEvents))
            found.append(b);
    }
    std::stable_sort(found.begin(), found.end(), [over](QWidget *a, QWidget *b) {
        const QPoint pa = a->mapTo(over, QPoint());
        const QPoint pb = b->mapTo(over, QPoint());
        // Tops up to 8 px apart count as one line, read from left to right. Tops at 10 and 14 are
        // compared by x, while with 10 and 40 the upper one comes first.
        return pa.y() != pb.y() && std::abs(pa.y() - pb.y()) > 8 ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
}

// Where Tab takes the focus from `from`, step by step, until it leaves `inside`.
QList<QWidget *> tabStops(QWidget *from, QWidget *inside, Qt::Key key = Qt::Key_Tab)
{
    QList<QWidget *> stops;
    QWidget *at = from;
    // The limit ends the walk when the focus circles inside the widget and never leaves it.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(at, key);
        at = QApplication::focusWidget();
        // The surrounding widget counts as a stop as well, which the walk backwards needs in order
        // to see the table reached.
        if (!at || (at != inside && !inside->isAncestorOf(at)))
            break;
        stops.append(at);
    }
    return stops;
}

// The name a details dialog shows, from the list's workflows.
QString detailsShown(const TaskSchedulerScreen &screen)
{
    // An empty text means that no details are open. A question mark means they are open but show
    // no listed name, so a wrong dialog is not mistaken for a closed one.
    auto *details = screen.findChild<TaskDetailsScreen *>();
    if (!details || !details->isVisible())
        return QString();
    for (const TaskModel &task : screen.listed()) {
        for (QLabel *label : details->findChildren<QLabel *>()) {
            if (label->text() == task.name)
                return task.name;
        }
    }
    return QStringLiteral("?");
}

} // namespace

void TestWorkflowScreens::theListWorksWithTheKeyboard()
{
    auto screen = makeScreen();
    QTRY_VERIFY(screen->table()->isVisible());
    QTableWidget *table = screen->table();
    QVERIFY(QTest::qWaitForWindowActive(screen.get()));
    table->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(table->hasFocus());
    QCOMPARE(table->currentRow(), 0);
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentRow(), 1);
    // The row the keys act on is drawn so, across the whole row.
    auto *ring = table->findChild<QFrame *>(QStringLiteral("rowFocusRing"));
    QVERIFY(ring && ring->isVisible());
    // Inside the ring lie the middles of the first and the last of the nine columns, so it spans
    // the whole row and not a single cell.
    QVERIFY(ring->geometry().contains(table->visualRect(table->model()->index(1, 0)).center()));
    QVERIFY(ring->geometry().contains(table->visualRect(table->model()->index(1, 8)).center()));

    // Tab goes through the current row's buttons, as drawn, then out of the list.
    const QList<QWidget *> rowButtons
        = pressable({ table->cellWidget(1, 0), table->cellWidget(1, 6) }, table);
    // Columns 0 and 6 are the ones with buttons; with fewer than three found, the comparison of
    // the order would say little.
    QVERIFY(rowButtons.size() >= 3);
    QCOMPARE(tabStops(table, table), rowButtons);
    QVERIFY(!table->isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != table);
    // And back: Shift+Tab from the last button walks them backwards to the row.
    rowButtons.last()->setFocus(Qt::TabFocusReason);
    // The walk back passes the remaining buttons and ends on the table itself. That last stop is
    // taken off and the rest is turned round, to be compared with the drawn order without the
    // button it started from.
    QList<QWidget *> back = tabStops(rowButtons.last(), table, Qt::Key_Backtab);
    QVERIFY(!back.isEmpty());
    QCOMPARE(back.takeLast(), table);
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, rowButtons.mid(0, rowButtons.size() - 1));
    QCOMPARE(table->currentRow(), 1);

    // Enter and Space open the row, as a click does.
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Space }) {
        table->setFocus(Qt::TabFocusReason);
        QTest::keyClick(table, key);
        QTRY_COMPARE(detailsShown(*screen), screen->listed().at(1).name);
        // Closed and seen to be gone before the next key, or the second round would find the first
        // one's dialog.
        screen->findChild<TaskDetailsScreen *>()->close();
        QTRY_COMPARE(detailsShown(*screen), QString());
    }

    // The cards: each card and then its buttons, in the order shown, also
    // after a card was made again in place; Enter on a card opens it.
    screen->resize(599, 700);
    QTRY_VERIFY(!table->isVisible() && cardCount(*screen) == screen->listed().size());
    // The changed name makes this card anew, which could put it at the end of the tab order if
    // nothing restored its place.
    m_server->setTaskFields(m_shared, Json { { "name", "AAA Shared Report" } });
    QVERIFY(settle(m_orvix->fetchTasks()).ok());
    // Removes the replaced card, so that the search below does not find two cards for one
    // workflow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QWidget *> cards;
    // The order comes from the list, because the search by name returns children in their own
    // order, which need not be the one shown.
    for (int i = 0; i < screen->listed().size(); ++i) {
        for (QWidget *card : screen->cardsHost()->findChildren<QWidget *>(QStringLiteral("workflowCard"))) {
            if (card->property("taskId").toLongLong() == screen->listed().at(i).id)
                cards.append(card);
        }
    }
    QCOMPARE(cards.size(), screen->listed().size());
    QList<QWidget *> expected;
    // Each card is a stop itself, followed by its buttons from left to right.
    for (QWidget *card : cards)
        expected += QList<QWidget *> { card } + pressable({ card }, card);
    QTRY_VERIFY(cards.first()->isVisible());
    screen->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(screen.get()));
    cards.first()->setFocus(Qt::TabFocusReason);
    // The walk reports only where the focus goes to, so the card it starts from is put in front.
    const QList<QWidget *> got
        = QList<QWidget *> { cards.first() } + tabStops(cards.first(), screen->cardsHost());
    QCOMPARE(got, expected);
    cards.at(1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cards.at(1), Qt::Key_Return);
    QTRY_COMPARE(detailsShown(*screen), screen->listed().at(1).name);
}

// Forty workflows, each routing to the next: every row's agents are all the
// workflows below it. Each row's agents are drawn by one widget, whatever
// their number, all of them: the table's row as tall as they need, the card
// with their count.
void TestWorkflowScreens::aChainOfWorkflowsShowsEachRowsAgentsInOneWidget()
{
    QStringList chain;
    QList<qint64> ids;
    for (int i = 0; i < 40; ++i) {
        chain << QStringLiteral("Link %1").arg(i);
        ids << m_server->addTask(TaskServerFake::task(chain.last()));
    }
    // Each task points to the next one; the last has nothing to point to, which ends the chain.
    for (int i = 0; i + 1 < ids.size(); ++i)
        m_server->setTaskFields(ids[i], Json { { "run_task_condition_match", ids[i + 1] } });
    auto screen = makeScreen();
    QTRY_VERIFY(screen->table()->isVisible());
    QTableWidget *table = screen->table();
    // The forty links and the three usual workflows. A link that another one leads to keeps its
    // row, since it is not marked as dependent.
    QCOMPARE(table->rowCount(), 43);
    qsizetype chipWidgets = 0;
    int first = -1;
    for (int r = 0; r < table->rowCount(); ++r) {
        // Column 3 is the agents cell. Any child widget found there would mean one widget for each
        // agent, about 800 over the whole chain.
        chipWidgets += table->cellWidget(r, 3)->findChildren<QWidget *>().size();
        if (screen->listed()[r].id == ids[0])
            first = r;
    }
    QCOMPARE(chipWidgets, 0);
    QVERIFY(first >= 0);
    const auto *cell = qobject_cast<const AgentChips *>(table->cellWidget(first, 3));
    QVERIFY(cell);
    // Once the table has given the cell its place.
    QTRY_COMPARE(cell->shownNames(), chain);

    screen->resize(599, 700);
    QTRY_COMPARE(cardCount(*screen), 43);
    const AgentChips *onCard = nullptr;
    for (QWidget *card : screen->cardsHost()->findChildren<QWidget *>(QStringLiteral("workflowCard"))) {
        if (card->property("taskId").toLongLong() == ids[0]) {
            onCard = card->findChild<const AgentChips *>();
            // The count includes the workflow itself: for the first link all forty, from Link 0 to
            // Link 39.
            QCOMPARE(card->findChild<QLabel *>(QStringLiteral("memberCount"))->text(), QStringLiteral("40"));
        }
    }
    QVERIFY(onCard);
    // The card's chips are drawn by the one widget as well, with no children.
    QCOMPARE(onCard->findChildren<QWidget *>().size(), 0);
    QTRY_COMPARE(onCard->shownNames(), chain);
}

void TestWorkflowScreens::waitingForADialogEndsWhenItsParentGoesAway()
{
    auto parent = std::make_unique<QWidget>();
    auto *dialog = new QDialog(parent.get());
    dialog->open();
    // The wait begins while the dialog is alive; the dialog is then destroyed without ever being
    // closed.
    QCoro::Task<int> closed = MessageDialogs::untilFinished(dialog);
    // Runs from the event loop that settle() turns. It reaches the local pointer by reference,
    // which holds because the test is still waiting at that moment.
    QTimer::singleShot(10, [&parent] { parent.reset(); });
    const Outcome<int> outcome = settle(std::move(closed));
    QVERIFY(outcome.ok());
    // Being destroyed counts as a rejection, so a caller waiting for the answer goes on as if the
    // user had declined.
    QCOMPARE(outcome.value, std::optional<int>(QDialog::Rejected));
}

// Supplies main() with a QApplication for the widgets; the moc output follows because the test
// class is declared in this source file.
QTEST_MAIN(TestWorkflowScreens)
#include "tst_workflow_screens.moc"
