/*
 * Drives the connection banner and the chat dialogs as a user would, with a cloud fake and a model
 * fake listening on the local host. init() starts both fakes and sets the endpoint overrides,
 * makeApp() then builds the app and the parent window, and cleanup() takes these two down again.
 * Dialog actions such as reconnecting or setting up a model finish later through the event loop,
 * so tests start them, poll a state such as isReconnecting() until it clears, and then look at the
 * outcome. That outcome is read from the dialog itself, from the notices gathered by lastSnack(),
 * or from the services and fakes behind it.
 */
#include "common/chat_app_env.h"
#include "common/coro_test.h"
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"
#include "ui/chat/dialogs/chat_dialogs.h"
#include "ui/chat/connection_status_widget.h"
#include "ui/widgets/app_style.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/theme_palette.h"
#include "desktop/app_theme.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/url_opener.h"
#include "chat/chat_service.h"
#include "records/agent_skill.h"
#include "desktop/language_service.h"
#include "llm/llm_service.h"
#include "ui/chat/lifecycle/chat_screen_sequences.h"
#include "plugins/auth_provider.h"
#include "plugins/plugin_manager.h"
#include "tools/multi_mcp_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <optional>
#include <source_location>

// The banner, quick set-up and Connection Status against tool servers on a
// closed port and a live local-model fake.
class TestChatScreenViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void bannerAndQuickSetupOllama();
    void quickSetupGeminiKeys_data();
    void quickSetupGeminiKeys();
    void reconnectReportsTheRealResult();
    void reconnectIsTheFilledButton();
    void logoutFinishesWhenTheDialogIsDismissed();
    void skillTextAboutAndReset();

private:
    // The fakes are not reset in cleanup(). The next init() replaces them, after tearDown() has
    // ended the app that talked to them, and being declared before m_env they also outlive it when
    // the test object goes.
    std::unique_ptr<PalvaneCloudFake> m_cloud;
    std::unique_ptr<ProviderFake> m_provider;
    ChatAppEnv m_env;
    // Parent of the banner and the dialogs. The tests create these with plain new and never delete
    // them, so they rely on the window to take them along.
    std::unique_ptr<QWidget> m_window;

    // Without the plugin the app has no tool servers of its own to list and no account to sign in
    // to, which is enough for the model set-up tests. Call it after any change to the overrides,
    // as the logout test does.
    void makeApp(bool withPlugin)
    {
        QVERIFY(m_env.make(withPlugin ? std::make_shared<PalvaneAIPlugin>() : nullptr, m_provider.get()));
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        // Child widgets count as visible only while their window is shown, and the notices and
        // layouts checked below depend on that.
        m_window->show();
    }
    // The last notice, over the window or a dialog in front of it.
    QString lastSnack() const
    {
        // findChildren() also descends into child dialogs, which are top-level widgets themselves,
        // so one bar may be collected twice. That does no harm, as a single text is returned.
        // Visibility is not checked, and with no bar at all the result is a null string, which
        // compares equal to an empty one.
        QStringList texts;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            for (const SnackBar *bar : top->findChildren<SnackBar *>(QStringLiteral("snackBar")))
                texts << bar->text();
        }
        return texts.isEmpty() ? QString() : texts.last();
    }
};

void TestChatScreenViews::initTestCase() { appLogger().setConsoleOutput(false); }

void TestChatScreenViews::init()
{
    ChatAppEnv::useMemoryStores();
    m_cloud = std::make_unique<PalvaneCloudFake>();
    // The fake must be listening before its address goes into the account override below.
    QVERIFY(m_cloud->listen());
    m_provider = std::make_unique<ProviderFake>();
    QVERIFY(m_provider->listen());
    // Every tool server of the cloud sits on a closed port.
    PalvaneAIConfig::setOverride(
        PalvaneAIConfig::Endpoint::CloudOrigin, QStringLiteral("http://127.0.0.1:9"));
    // Account calls still reach the live fake while the tool servers cannot be reached. Both
    // overrides are set again for each test, so the origin that the logout test changes does not
    // leak into the next one.
    PalvaneAIConfig::setOverride(
        PalvaneAIConfig::Endpoint::AccountApiBase, m_cloud->baseUrl() + QStringLiteral("/palvaneapi"));
}

void TestChatScreenViews::cleanup()
{
    // The window goes first, because the dialogs under it were built on the app that tearDown()
    // ends.
    m_window.reset();
    m_env.tearDown();
}

void TestChatScreenViews::bannerAndQuickSetupOllama()
{
    makeApp(false);
    auto *banner = new ConnectionStatusWidget(*m_env.app, m_window.get());
    QCOMPARE(banner->stateLine(), QStringLiteral("MCP server not connected and LLM not configured"));
    // Qt keeps a child added to an already shown window hidden until show() is called on it. The
    // test never shows the banner, so this holds only if the banner shows itself when something is
    // not connected.
    QVERIFY(!banner->isHidden());

    auto *setup = new QuickSetupDialog(*m_env.app, m_window.get());
    setup->open();
    QVERIFY(setup->findChild<QPushButton *>(QStringLiteral("quickOllama")));
    setup->_configureOllama();
    // The set-up runs on through the event loop after the call returns, and its notice is read
    // only once the flag has cleared.
    QTRY_VERIFY(!setup->isConfiguring());
    QCOMPARE(lastSnack(), QStringLiteral("Ollama configured successfully"));
    QTRY_COMPARE(setup->findChild<QLabel *>(QStringLiteral("llmState"))->text(),
        QStringLiteral("ollama - llama3.1:latest"));
    // The choice to set up Ollama goes once a model is configured. The button is looked up afresh
    // on each try, so no pointer to a deleted widget is kept.
    QTRY_VERIFY(!setup->findChild<QPushButton *>(QStringLiteral("quickOllama")));
    // With the model configured, the banner drops that half of its line and names the tool server
    // address instead. Only the start is compared, up to the slash after the closed port set in
    // init().
    QVERIFY2(banner->stateLine().startsWith(QStringLiteral("MCP server not connected to 127.0.0.1:9/")),
        qPrintable(banner->stateLine()));
}

void TestChatScreenViews::quickSetupGeminiKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("snack"); // empty: nothing happens
    // An empty key and a key of spaces are told apart: the first is passed over without a notice,
    // the second is reported as an error.
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("spaces") << "   "
                            << "Failed to configure Gemini: API key is empty.";
    QTest::addRow("valid") << "AIza-quick"
                           << "Gemini configured successfully";
}

void TestChatScreenViews::quickSetupGeminiKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, snack);
    makeApp(false);
    auto *setup = new QuickSetupDialog(*m_env.app, m_window.get());
    setup->open();
    setup->configureGeminiWithKey(key);
    QTRY_VERIFY(!setup->isConfiguring());
    // For the empty row this passes at the first try, so the wait for isConfiguring() above is
    // what gives a stray notice time to appear. The other rows compare only the start of the text.
    QTRY_VERIFY2(
        snack.isEmpty() ? lastSnack().isEmpty() : lastSnack().startsWith(snack), qPrintable(lastSnack()));
    // The snack column also tells the expected service state. "Gemini configured successfully"
    // matches the prefix and wants a configured service; "Failed to configure Gemini..." and the
    // empty text do not match and want none.
    QCOMPARE(m_env.app->llmService().isConfigured(), snack.startsWith(QLatin1String("Gemini configured")));
}

void TestChatScreenViews::reconnectReportsTheRealResult()
{
    makeApp(true);
    auto *status = new ConnectionStatusDialog(*m_env.app, m_window.get());
    status->open();
    // The model comes first and the three tool servers follow, an order the later mid(1) relies
    // on.
    QCOMPARE(status->rows(),
        (QStringList { "LLM Service: Not configured", "Palvane Server: Disconnected",
            "GeneratePDF Server: Disconnected", "Geocode Server: Disconnected" }));
    status->reconnect();
    // The flag and the disabled button are checked with no event loop in between, so reconnect()
    // has to set both before it first waits for anything.
    QVERIFY(status->isReconnecting());
    QVERIFY(!status->findChild<QPushButton *>(QStringLiteral("reconnect"))->isEnabled());
    status->reconnect(); // a second press while one runs starts nothing
    // Longer than the five seconds QTRY_VERIFY allows by default, since the attempts on the tool
    // servers have to fail first.
    QTRY_VERIFY_WITH_TIMEOUT(!status->isReconnecting(), 20000);
    // The failure is said in the dialog, between the rows and the buttons,
    // and stays; nothing is laid over what the user reads and presses.
    QVERIFY2(
        status->outcome().startsWith(QStringLiteral("Failed to connect: ")), qPrintable(status->outcome()));
    QCOMPARE(lastSnack(), QString());
    auto *outcome = status->findChild<QLabel *>(QStringLiteral("reconnectOutcome"));
    QVERIFY(outcome);
    // A label squeezed to no height still counts as visible, so it must also be at least one text
    // line high. The retry leaves time for the layout to make room once the text is set.
    QTRY_VERIFY(outcome->isVisible() && outcome->height() >= outcome->fontMetrics().height());
    // Widgets in nested containers have positions relative to their own parents, so each rectangle
    // is mapped to the dialog before it is compared.
    const QRect said(outcome->mapTo(status, QPoint(0, 0)), outcome->size());
    for (QWidget *other : status->findChildren<QWidget *>()) {
        // Only visible labels and buttons are compared. Plain containers are passed over, since
        // one that holds the outcome is bound to overlap it.
        if (other == outcome || !other->isVisible() || other->isAncestorOf(outcome)
            || !(qobject_cast<QLabel *>(other) || qobject_cast<QPushButton *>(other)))
            continue;
        const QRect at(other->mapTo(status, QPoint(0, 0)), other->size());
        QVERIFY2(!said.intersects(at),
            qPrintable(other->objectName() + QLatin1Char(' ') + other->property("text").toString()));
    }
    // QRect::bottom() is the last row inside the rectangle: a label at y 100 with height 20 ends
    // at 119, so a button starting at 120 passes.
    QVERIFY(said.bottom()
        <= status->findChild<QPushButton *>(QStringLiteral("reconnect"))->mapTo(status, QPoint(0, 0)).y());
    // The model row is left out; the three servers must still read as disconnected after the
    // failed attempt.
    QCOMPARE(status->rows().mid(1),
        (QStringList { "Palvane Server: Disconnected", "GeneratePDF Server: Disconnected",
            "Geocode Server: Disconnected" }));

    auto *setup = new QuickSetupDialog(*m_env.app, m_window.get());
    setup->open();
    // Quick set-up reports the same failure through its snack signal. The spy is in place before
    // the attempt starts, and the count of one below rules out a repeated notice.
    QSignalSpy setupSnacks(setup, &QuickSetupDialog::snack);
    setup->_connectToMCP();
    QVERIFY(setup->isConnecting());
    QTRY_VERIFY_WITH_TIMEOUT(!setup->isConnecting(), 20000);
    QCOMPARE(setupSnacks.size(), 1);
    QVERIFY(setupSnacks.first().first().toString().startsWith(QStringLiteral("Failed to connect: ")));
}

// Reconnect is what Connection Status is opened for: the default, drawn
// filled in the primary colour and last in its row; Close beside it plain.
void TestChatScreenViews::reconnectIsTheFilledButton()
{
    // The pixel checks below need the app's own style and a known palette. QApplication takes
    // ownership of the style, and both stay in force after this test.
    QApplication::setStyle(new AppStyle);
    ThemePalette::apply(AppTheme::palette(AppTheme::light(), false));
    makeApp(true);
    auto *status = new ConnectionStatusDialog(*m_env.app, m_window.get());
    status->open();
    QVERIFY(QTest::qWaitForWindowExposed(status));
    auto *reconnect = status->findChild<QPushButton *>(QStringLiteral("reconnect"));
    QPushButton *close = nullptr;
    for (QPushButton *button : status->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Close"))
            close = button;
    }
    QVERIFY(reconnect && close);
    QVERIFY(reconnect->isDefault());
    // Push buttons in a QDialog are autoDefault unless told otherwise, and such a button becomes
    // the default when it gets the focus. Close must have both off, or Enter could answer with it.
    QVERIFY(!close->isDefault() && !close->autoDefault());
    QVERIFY(reconnect->mapTo(status, QPoint(0, 0)).x() > close->mapTo(status, QPoint(0, 0)).x());
    // The face just inside each button's left edge, at its middle.
    const auto face
        = [](QPushButton *button) { return button->grab().toImage().pixelColor(4, button->height() / 2); };
    const QColor primary = status->palette().color(QPalette::Highlight);
    // Names such as #rrggbb are compared rather than QColor values, which also differ by colour
    // model and by finer channel precision.
    QCOMPARE(face(reconnect).name(), primary.name());
    QVERIFY2(face(close) != primary, qPrintable(face(close).name()));
    QCOMPARE(face(close).name(), status->palette().color(QPalette::Base).name());
    // Enter answers with Reconnect.
    QTest::keyClick(status, Qt::Key_Return);
    QVERIFY(status->isReconnecting());
    // The attempt is waited out so that the dialog is not destroyed while it is still running.
    QTRY_VERIFY_WITH_TIMEOUT(!status->isReconnecting(), 20000);
}

void TestChatScreenViews::logoutFinishesWhenTheDialogIsDismissed()
{
    // Here the tool servers must answer, so the closed port is replaced by the live fake before
    // the app is built.
    PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, m_cloud->baseUrl());
    makeApp(true);
    m_cloud->addDemoAccount();
    // The fake's tool servers answer late, so the logout is still under way when the dialog is
    // dismissed below.
    m_cloud->mcpDelayMs = 300;
    QMap<QString, QString> credentials { { QStringLiteral("field1"), QStringLiteral("demo@palvane.online") },
        { QStringLiteral("field2"), QStringLiteral("secret") } };
    QVERIFY(
        runTask(m_env.plugins->authProvider()->authenticate(credentials)).value_or(AuthResult {}).isSuccess);
    ChatScreenSequences life(*m_env.app);
    // Declared after what the logout refers to: however the test ends, the
    // logout runs to its end before that goes.
    std::optional<StartedTask<>> loggingOut;
    QDialog *dialog = ChatDialogs::showLogoutConfirmation(
        m_window.get(), [&life, &loggingOut](std::function<void()> done) {
            // The running logout is held by the test's optional, not by the dialog, so dismissing
            // the dialog does not cancel it. done() may therefore be called when the dialog has
            // already been dismissed.
            loggingOut.emplace(life.logout().then([done] { done(); }), std::source_location::current());
        });
    // reject() by itself only hides a dialog. The guard turns null when the dialog is really
    // deleted, which the last check waits for.
    QPointer<QDialog> guard(dialog);
    QPushButton *logout = dialog->findChild<QPushButton *>(QStringLiteral("confirmLogout"));
    // Logging out takes a deliberate click, as Enter must not trigger it.
    QVERIFY(logout->property("destructive").toBool() && !logout->isDefault());
    QTest::mouseClick(logout, Qt::LeftButton);
    dialog->reject(); // dismissed while the tool servers disconnect
    // Signed out again: the logout ran to its end although its dialog had gone.
    QTRY_VERIFY(m_env.plugins->needsAuthentication());
    QTRY_VERIFY(!guard);
}

void TestChatScreenViews::skillTextAboutAndReset()
{
    makeApp(true);
    auto opener = std::make_unique<RecordingUrlOpener>();
    // The recorder is handed over to Platform next, so a plain pointer is kept to read the opened
    // addresses and to change the result later.
    RecordingUrlOpener *urls = opener.get();
    Platform::setUrlOpener(std::move(opener));

    // No active skill: the system prompt the engine would build now.
    QDialog *skill = ChatDialogs::showSkillTextDialog(m_window.get(), *m_env.app);
    QCOMPARE(skill->windowTitle(), QStringLiteral("Skill Prompt Instructions"));
    QCOMPARE(skill->findChild<QPlainTextEdit *>(QStringLiteral("skillTextBody"))->toPlainText(),
        m_env.app->chatService()._buildSystemPrompt().isEmpty()
            ? QStringLiteral("(No skill text available)")
            : m_env.app->chatService()._buildSystemPrompt());
    skill->close();
    // A skill with a name but no text: the title names the skill, and the body shows the
    // placeholder instead of falling back to the system prompt.
    AgentSkill empty;
    empty.name = QStringLiteral("Reports");
    m_env.app->chatService().setActiveSkill(empty);
    skill = ChatDialogs::showSkillTextDialog(m_window.get(), *m_env.app);
    QCOMPARE(skill->windowTitle(), QStringLiteral("Skill Instructions: Reports"));
    QCOMPARE(skill->findChild<QPlainTextEdit *>(QStringLiteral("skillTextBody"))->toPlainText(),
        QStringLiteral("(No skill text available)"));
    // The marker text shows that the button really writes to the clipboard. What it copies is the
    // skill's empty text, not the placeholder on the screen.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(skill->findChild<QPushButton *>(QStringLiteral("copySkillText")), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString());
    QCOMPARE(lastSnack(), QStringLiteral("Skill text copied to clipboard"));
    skill->close();

    // About opens both user guides on the help endpoint; its buttons read
    // "App Help", "Scheduler Help", "Close" from the left.
    QDialog *about = ChatDialogs::showAboutDialog(m_window.get(), *m_env.app);
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QList<QPushButton *> row = about->findChildren<QPushButton *>();
    // findChildren() follows the order of creation, not the place on the screen, so the buttons
    // are sorted by x. This needs the exposed window above, since positions are settled by the
    // layout.
    std::sort(
        row.begin(), row.end(), [](const QPushButton *a, const QPushButton *b) { return a->x() < b->x(); });
    QStringList order;
    for (const QPushButton *b : std::as_const(row))
        order << b->text();
    QCOMPARE(order,
        (QStringList {
            QStringLiteral("App Help"), QStringLiteral("Scheduler Help"), QStringLiteral("Close") }));
    // The clicks follow child order, and the addresses recorded below must come in the same order,
    // the app guide first.
    for (QPushButton *b : about->findChildren<QPushButton *>()) {
        if (b->text().contains(QLatin1String("Help")))
            QTest::mouseClick(b, Qt::LeftButton);
    }
    QCOMPARE(urls->opened,
        (QList<QUrl> {
            QUrl(QStringLiteral("http://127.0.0.1:9/dovrelai/palvaneai/help/palvaneai_user_guide.html")),
            QUrl(QStringLiteral(
                "http://127.0.0.1:9/dovrelai/palvaneai/help/task_scheduler_user_guide.html")) }));
    // With no browser to open the guide, the dialog says so.
    urls->result = false;
    for (QPushButton *b : about->findChildren<QPushButton *>()) {
        if (b->text() == QLatin1String("App Help"))
            QTest::mouseClick(b, Qt::LeftButton);
    }
    // The notice is looked for inside the dialog, not in the window behind it.
    const SnackBar *notice = about->findChild<SnackBar *>(QStringLiteral("snackBar"));
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->text(),
        QStringLiteral(
            "Could not open: http://127.0.0.1:9/dovrelai/palvaneai/help/palvaneai_user_guide.html"));
    about->close();

    // Reset: the conversation is reset, then the dialog closes with a green note.
    QSignalSpy resets(&m_env.app->chatService(), &ChatService::conversationReset);
    // Enter answers Cancel: the destructive button is pressed on purpose.
    QPointer<QDialog> entered = ChatDialogs::showResetConfirmation(m_window.get(), *m_env.app);
    QVERIFY(
        entered->findChild<QPushButton *>(QStringLiteral("confirmReset"))->property("destructive").toBool());
    QVERIFY(!entered->findChild<QPushButton *>(QStringLiteral("confirmReset"))->isDefault());
    QTest::keyClick(entered, Qt::Key_Return);
    // Either outcome counts as closed, whether the dialog has been deleted or merely hidden.
    QTRY_VERIFY(!entered || !entered->isVisible());
    // Cancelling leaves the count at zero, so the single reset counted further down belongs to the
    // second dialog.
    QCOMPARE(resets.size(), 0);
    QDialog *reset = ChatDialogs::showResetConfirmation(m_window.get(), *m_env.app);
    QPointer<QDialog> guard(reset);
    QTest::mouseClick(reset->findChild<QPushButton *>(QStringLiteral("confirmReset")), Qt::LeftButton);
    // The dialog closes after the reset, so once it is gone the count and the notice can be read
    // without further waiting.
    QTRY_VERIFY(!guard);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(lastSnack(), QStringLiteral("Conversation reset successfully"));
}

// The test class is declared in a .cpp file, so the code moc writes for it has to be included
// here.
QTEST_MAIN(TestChatScreenViews)
#include "tst_chat_screen_views.moc"
