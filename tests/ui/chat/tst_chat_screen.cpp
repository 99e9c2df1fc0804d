#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "common/chat_app_env.h"
#include "common/coro_test.h"
#include "common/log_test.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/platform/url_opener.h"
#include "desktop/language_service.h"
#include "llm/llm_service.h"
#include "desktop/theme_service.h"
#include "fakes/provider_fake.h"
#include "plugins/auth_provider.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "tools/multi_mcp_manager.h"
#include "ui/app_shell.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/chat_screen_dialogs.h"
#include "ui/settings/llm_config_dialog.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/snack_bar.h"
#include "ui/chat/busy_indicator.h"
#include "ui/chat/chat_app_bar.h"
#include "ui/chat/menu_drawer.h"
#include "ui/workflows/task_scheduler_screen.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTabWidget>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <stdexcept>

namespace {

class GateAuth final : public AuthProvider
{
public:
    bool isAuthenticated() const override { return m_on; }
    bool isLoading() const override { return false; }
    std::optional<QString> errorCode() const override { return std::nullopt; }
    QCoro::Task<AuthResult> authenticate(QMap<QString, QString>) override
    {
        set(true);
        co_return AuthResult::success();
    }
    QCoro::Task<> logout() override
    {
        if (!logoutFailure.isEmpty())
            throw std::runtime_error(logoutFailure.toStdString());
        set(false);
        co_return;
    }
    QCoro::Task<> loadSavedCredentials() override { co_return; }
    void set(bool on)
    {
        m_on = on;
        Q_EMIT changed();
    }

    // When set, a sign-out fails with this text.
    QString logoutFailure;

private:
    bool m_on = false;
};

// Counts the events of some kinds that widgets receive: a style sheet set
// (StyleChange) or a tooltip set (ToolTipChange) arrives at once, whether it
// changed anything or not.
class EventCounter : public QObject
{
public:
    explicit EventCounter(QList<QEvent::Type> kinds)
        : m_kinds(std::move(kinds))
    {
    }
    void watch(QWidget *w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += m_kinds.contains(event->type()) ? 1 : 0;
        return false;
    }

private:
    QList<QEvent::Type> m_kinds;
};

class GatePlugin final : public ProjectPlugin
{
public:
    QString id() const override { return QStringLiteral("com.dovrel.palvaneai"); }
    QCoro::Task<bool> validatePrerequisites() override { co_return true; }
    QCoro::Task<> initialize() override { co_return; }
    AuthProvider *authProvider() const override { return const_cast<GateAuth *>(&auth); }
    bool needsAuthentication() const override { return !auth.isAuthenticated(); }
    QWidget *buildLoginWidget(std::function<void(bool)>) override
    {
        ++cardsBuilt;
        auto *card = new QLabel(QStringLiteral("login card"));
        card->setObjectName(QStringLiteral("testLoginCard"));
        return card;
    }
    QList<MCPProvider *> mcpProviders() const override { return {}; }
    AppBranding branding() const override
    {
        return { QStringLiteral("PalvaneAI"), QStringLiteral("Weather data"), {}, {}, QStringLiteral("1.0") };
    }
    QCoro::Task<> reloadPromptsForModel(QString, bool) override { co_return; }
    QCoro::Task<> reloadPromptsForLanguage(QString) override { co_return; }
    void dispose() override { }

    GateAuth auth;
    int cardsBuilt = 0;
};

} // namespace

class TestChatScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void gateSwitchesOnTheAuthNotice();
    void failedLogoutClosesItsDialogAndIsLogged();
    void appBarBreakpoint_data();
    void appBarBreakpoint();
    void themeCycleIsStoredAndApplied();
    void sideDrawerFitsASmallScreen();
    void menuDrawerHasOneLeftEdge();
    void systemThemeIgnoresTheAppliedPalette();
    void inputStripFollowsTheTheme();
    void languageSwitchRebuildsTextsAndToolkitTexts();
    void everyEntryOpensItsView_data();
    void everyEntryOpensItsView();
    void busyIndicatorAndStopButton();
    void linksOpenOnlyAllowedSchemes_data();
    void linksOpenOnlyAllowedSchemes();
    void resetFromBubbleSurvivesTheScreenGoing();
    void noticesUseTheOneSnackBar_data();
    void noticesUseTheOneSnackBar();
    void toolOutputSwitchFiltersTheTranscript();
    void bubbleTextDialogsHaveTheirHeader_data();
    void bubbleTextDialogsHaveTheirHeader();
    void inputBarFollowsTheEngine();
    void loadedWorkflowReachesTheInput();
    void closingTheStartModelDialogBringsBackTheAppBar();
    void escapeClosesEachPanel();
    void resetButtonAsksWithTheResetDialog();
    void streamedChunksRestyleNothingOutsideTheirRow_data();
    void streamedChunksRestyleNothingOutsideTheirRow();
    void chunkReachesItsRowWithoutTheNextOne();

private:
    void makeApp(std::shared_ptr<ProjectPlugin> plugin = {}, const ProviderFake *provider = nullptr);
    // The app on the provider fake, its start-up model dialog closed.
    void makeChattingApp(const ProviderFake &provider);
    ChatScreen *screen() const { return m_window->chatScreen(); }

    ChatAppEnv m_env;
    std::unique_ptr<AppShell> m_window;
    RecordingUrlOpener *m_opener = nullptr;
};

void TestChatScreen::init()
{
    appLogger().setConsoleOutput(false);
    ChatAppEnv::useMemoryStores();
    auto opener = std::make_unique<RecordingUrlOpener>();
    m_opener = opener.get();
    Platform::setUrlOpener(std::move(opener));
    PalvaneAIConfig::setOverride(
        PalvaneAIConfig::Endpoint::CloudOrigin, QStringLiteral("http://127.0.0.1:9"));
}

void TestChatScreen::cleanup()
{
    m_window.reset();
    m_env.tearDown();
}

void TestChatScreen::makeApp(std::shared_ptr<ProjectPlugin> plugin, const ProviderFake *provider)
{
    QVERIFY(m_env.make(plugin, provider));
    m_window = std::make_unique<AppShell>();
    m_window->start(*m_env.app);
    m_window->resize(900, 700);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestChatScreen::gateSwitchesOnTheAuthNotice()
{
    auto plugin = std::make_shared<GatePlugin>();
    makeApp(plugin);
    QVERIFY(screen()->isShowingLogin());
    QVERIFY(screen()->loginCard()->isVisible());
    QVERIFY(!screen()->appBar()->isVisible());
    screen()->openMenuDrawer();
    QVERIFY(!screen()->isMenuDrawerOpen());

    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    // The sign-in notice alone brings the chat, with the focus in the
    // message field (the card's field it had is gone).
    plugin->auth.set(true);
    QVERIFY(!screen()->isShowingLogin());
    QVERIFY(screen()->appBar()->isVisible());
    QTRY_VERIFY(QApplication::focusWidget()
        && QApplication::focusWidget()->objectName() == QLatin1String("stepText"));
    QCOMPARE(screen()->appBar()->titleLabel()->toolTip(), QStringLiteral("PalvaneAI Assistant"));
    screen()->openMenuDrawer();
    QVERIFY(screen()->isMenuDrawerOpen());
    QVERIFY(
        screen()->menuDrawer()->item(QStringLiteral("workflowsItem"))->isVisibleTo(screen()->menuDrawer()));
    // Escape closes it, as a tap beside it does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!screen()->isMenuDrawerOpen());
    screen()->openMenuDrawer();

    // Logging out shows a fresh card.
    plugin->auth.set(false);
    QVERIFY(screen()->isShowingLogin());
    QVERIFY(!screen()->isMenuDrawerOpen());
    QCOMPARE(plugin->cardsBuilt, 2);
}

void TestChatScreen::failedLogoutClosesItsDialogAndIsLogged()
{
    auto plugin = std::make_shared<GatePlugin>();
    plugin->auth.set(true);
    plugin->auth.logoutFailure = QStringLiteral("keyring locked");
    makeApp(plugin);
    screen()->dialogs()->confirmLogout();
    auto *dialog = screen()->findChild<QDialog *>(QStringLiteral("logoutConfirmation"));
    QVERIFY(dialog);
    QPointer<QDialog> guard(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("confirmLogout"))->click();
    QTRY_VERIFY(logged(QStringLiteral("Signing out failed: keyring locked"), LogLevel::Error));
    QTRY_VERIFY(!guard || !guard->isVisible());
}

void TestChatScreen::appBarBreakpoint_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    QTest::addRow("599") << 599 << false;
    QTest::addRow("600") << 600 << true;
}

void TestChatScreen::appBarBreakpoint()
{
    QFETCH(int, width);
    QFETCH(bool, wide);
    makeApp();
    m_window->resize(width, 700);
    QTRY_COMPARE(screen()->width(), width);
    QCOMPARE(screen()->isNarrow(), !wide);
    QCOMPARE(screen()->appBar()->autoResetGroup()->isVisible(), wide);
    QCOMPARE(screen()->appBar()->suggestionsButton()->toolTip(),
        wide ? QStringLiteral("Show Suggestions & Tools") : QStringLiteral("Suggestions & Tools"));

    // The compact input bar (below 560) offers the skills button, and keeps
    // "More actions" and Send together at the end of its row.
    m_window->resize(420, 700);
    MultimediaInputWidget *bar = screen()->input().bar;
    QTRY_VERIFY(bar->isCompact());
    auto *skills = bar->findChild<QToolButton *>(QStringLiteral("openSkillsCompact"));
    QVERIFY(skills);
    QTRY_VERIFY(skills->isVisible());
    auto *send = bar->findChild<QToolButton *>(QStringLiteral("sendButton"));
    QToolButton *more = bar->moreActionsButton();
    const auto left = [bar](QWidget *w) { return w->mapTo(bar, QPoint()).x(); };
    QVERIFY(left(skills) < left(more));
    QVERIFY(left(send) - (left(more) + more->width()) < 16);
    QVERIFY(bar->width() - (left(send) + send->width()) < 24);
}

// The menu drawer's logo, name, tagline, divider and every item's icon
// start at one left edge, read on the drawn drawer.
void TestChatScreen::menuDrawerHasOneLeftEdge()
{
    makeApp();
    screen()->openMenuDrawer();
    MenuDrawer *drawer = screen()->menuDrawer();
    QTRY_VERIFY(drawer->isVisible() && drawer->x() >= 0);
    const QImage picture = drawer->grab().toImage();
    const qreal dpr = picture.devicePixelRatio();
    // The first pixel from the left, within a widget's rows, that differs
    // from the ground at the drawer's edge on that row.
    const auto inkFrom = [&](const QWidget *w) {
        const QRect box(w->mapTo(drawer, QPoint(0, 0)), w->size());
        int first = drawer->width();
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const int row = int(y * dpr);
            const QColor ground = picture.pixelColor(int(dpr), row);
            for (int x = 1; x < drawer->width() / 2 && x < first; ++x) {
                const QColor c = picture.pixelColor(int(x * dpr), row);
                if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green())
                        + std::abs(c.blue() - ground.blue())
                    > 60) {
                    first = x;
                    break;
                }
            }
        }
        return first;
    };
    QMap<QString, int> edges;
    for (const QString &name :
        { QStringLiteral("drawerAppName"), QStringLiteral("drawerTagline"), QStringLiteral("drawerDivider") })
        edges.insert(name, inkFrom(drawer->findChild<QWidget *>(name)));
    for (const QString &name : { QStringLiteral("skillsItem"), QStringLiteral("settingsItem"),
             QStringLiteral("aboutItem"), QStringLiteral("logoutItem") })
        edges.insert(name, inkFrom(drawer->item(name)));
    const auto [low, high] = std::minmax_element(edges.cbegin(), edges.cend());
    QStringList shown;
    for (auto it = edges.cbegin(); it != edges.cend(); ++it)
        shown << QStringLiteral("%1 at %2").arg(it.key()).arg(it.value());
    QVERIFY2(*high - *low <= 3, qPrintable(shown.join(QStringLiteral(", "))));
}

void TestChatScreen::sideDrawerFitsASmallScreen()
{
    // On an 800 x 600 screen the window is 798 px wide inside its frame;
    // the suggestions drawer takes 480 of them beside the chat, whose
    // connection banner shows.
    makeApp();
    m_window->resize(798, 575);
    screen()->setEndDrawerOpen(true);
    auto *banner = screen()->findChild<QWidget *>(QStringLiteral("connectionBanner"));
    QVERIFY(banner);
    // While the banner shows (it goes once the tool servers have answered).
    QTRY_VERIFY2_WITH_TIMEOUT(banner->isVisible() && m_window->minimumSizeHint().width() <= 798,
        qPrintable(QString::number(m_window->minimumSizeHint().width())), 3000);
}

void TestChatScreen::themeCycleIsStoredAndApplied()
{
    makeApp();
    QTRY_COMPARE(m_env.app->themeService().themeMode(), ThemeMode::System);
    screen()->openMenuDrawer();
    QPushButton *item = screen()->menuDrawer()->item(QStringLiteral("themeItem"));
    const QStringList expected { "Current: Light", "Current: Dark", "Current: System" };
    const QList<int> stored { 1, 2, 0 };
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(item, Qt::LeftButton);
        QTRY_VERIFY(item->text().endsWith(expected[i]));
        QCOMPARE(Platform::preferences().value(QStringLiteral("theme_mode"), -1).toInt(), stored[i]);
        // The drawer stays open.
        QVERIFY(screen()->isMenuDrawerOpen());
        QCOMPARE(screen()->colors().dark, m_env.app->themeService().isDark());
        QCOMPARE(
            screen()->transcript()->messageDelegate()->colors().dark, m_env.app->themeService().isDark());
    }
    QCOMPARE(m_window->isDarkApplied(), false);
}

void TestChatScreen::inputStripFollowsTheTheme()
{
    makeApp();
    m_window->resize(800, 700);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *strip = screen()->input().bar->findChild<QFrame *>(QStringLiteral("inputBar"));
    QVERIFY(strip);
    // A point in the strip's own margin, left of the buttons.
    const auto ground = [strip] { return strip->grab().toImage().pixelColor(4, strip->height() / 2); };
    runTask(m_env.app->themeService().setThemeMode(ThemeMode::Light));
    QTRY_COMPARE(m_window->isDarkApplied(), false);
    QTRY_VERIFY(ground().lightness() > 200);
    runTask(m_env.app->themeService().setThemeMode(ThemeMode::Dark));
    QTRY_COMPARE(m_window->isDarkApplied(), true);
    QTRY_VERIFY2(ground().lightness() < 60, qPrintable(ground().name()));
    runTask(m_env.app->themeService().setThemeMode(ThemeMode::Light));
    QTRY_VERIFY2(ground().lightness() > 200, qPrintable(ground().name()));
}

void TestChatScreen::systemThemeIgnoresTheAppliedPalette()
{
    makeApp();
    const bool platform = ThemeService::platformPrefersDark();
    runTask(m_env.app->themeService().setThemeMode(platform ? ThemeMode::Light : ThemeMode::Dark));
    QTRY_COMPARE(m_window->isDarkApplied(), !platform);
    // The palette is blended in; wait until it has been applied in full.
    const auto *fade = m_window->findChild<QVariantAnimation *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(fade);
    QTRY_COMPARE(fade->state(), QAbstractAnimation::Stopped);
    // Back to following the platform: the palette just applied must not count.
    runTask(m_env.app->themeService().setThemeMode(ThemeMode::System));
    QCOMPARE(m_env.app->themeService().isDark(), platform);
    QTRY_COMPARE(m_window->isDarkApplied(), platform);
}

void TestChatScreen::languageSwitchRebuildsTextsAndToolkitTexts()
{
    makeApp();
    QPushButton *settings = screen()->menuDrawer()->item(QStringLiteral("settingsItem"));
    QCOMPARE(settings->text(), QStringLiteral("Settings"));
    QVERIFY(!m_window->toolkitTranslator());
    runTask(m_env.app->languageService().changeLocale(QStringLiteral("de")));
    QCOMPARE(
        Platform::preferences().value(QStringLiteral("selected_locale")).toString(), QStringLiteral("de"));
    QCOMPARE(settings->text(), QStringLiteral("Einstellungen"));
    QCOMPARE(screen()->appBar()->cloudButton()->toolTip(), QStringLiteral("Getrennt"));
    // The toolkit's own buttons speak German too.
    QVERIFY(m_window->toolkitTranslator());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    // A page opened from the drawer is titled in the language too.
    Q_EMIT screen()->menuDrawer()->skillsClicked();
    QVERIFY(m_window->currentPage() != screen());
    QLabel *pageTitle
        = m_window->currentPage()->parentWidget()->findChild<QLabel *>(QStringLiteral("pageTitle"));
    QVERIFY(pageTitle);
    QCOMPARE(pageTitle->text(), QStringLiteral("Agent-Skills"));
    m_window->popPage();
    runTask(m_env.app->languageService().changeLocale(QStringLiteral("en")));
    QVERIFY(!m_window->toolkitTranslator());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    QCOMPARE(settings->text(), QStringLiteral("Settings"));
}

// Each entry of the menu drawer and of the app bar opens its own page or
// dialog, and none is refused as not there.
void TestChatScreen::everyEntryOpensItsView_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("opens"); // a page's or dialog's class, or a dialog's name
    QTest::addRow("menu skills") << QStringLiteral("skillsItem") << QStringLiteral("SkillsListScreen");
    QTest::addRow("menu workflows") << QStringLiteral("workflowsItem")
                                    << QStringLiteral("TaskSchedulerScreen");
    QTest::addRow("menu settings") << QStringLiteral("settingsItem") << QStringLiteral("SettingsDialog");
    QTest::addRow("menu logs") << QStringLiteral("logsItem") << QStringLiteral("traceLog");
    QTest::addRow("menu about") << QStringLiteral("aboutItem") << QStringLiteral("aboutDialog");
    QTest::addRow("app bar logs") << QStringLiteral("logs") << QStringLiteral("traceLog");
    QTest::addRow("app bar statistics") << QStringLiteral("statistics") << QStringLiteral("StatisticsDialog");
    QTest::addRow("app bar cloud") << QStringLiteral("cloud") << QStringLiteral("ConnectionStatusDialog");
}

void TestChatScreen::everyEntryOpensItsView()
{
    QFETCH(QString, entry);
    QFETCH(QString, opens);
    makeApp();
    ChatAppBar *bar = screen()->appBar();
    const QHash<QString, QAbstractButton *> appBarButtons { { QStringLiteral("logs"), bar->logsButton() },
        { QStringLiteral("statistics"), bar->statisticsButton() },
        { QStringLiteral("cloud"), bar->cloudButton() } };
    QAbstractButton *button = appBarButtons.value(entry);
    if (!button) {
        screen()->openMenuDrawer();
        button = screen()->menuDrawer()->item(entry);
    }
    QVERIFY(button);
    button->click();
    const auto isOpen = [&] {
        const QWidget *page = m_window->currentPage();
        if (page != screen() && QLatin1String(page->metaObject()->className()) == opens)
            return true;
        const QList<QDialog *> dialogs = m_window->findChildren<QDialog *>();
        return std::any_of(dialogs.cbegin(), dialogs.cend(), [&](const QDialog *dialog) {
            return dialog->isVisible()
                && (dialog->objectName() == opens
                    || QLatin1String(dialog->metaObject()->className()) == opens);
        });
    };
    QTRY_VERIFY(isOpen());
    QVERIFY2(!screen()->lastSnackBarText().startsWith(QStringLiteral("Not available yet")),
        qPrintable(screen()->lastSnackBarText()));
    // A page is left with Escape as with its back arrow.
    if (m_window->currentPage() != screen()) {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_window->currentPage(), static_cast<QWidget *>(screen()));
    }
}

void TestChatScreen::busyIndicatorAndStopButton()
{
    makeApp();
    ChatService &chat = m_env.app->chatService();
    BusyIndicator *busy = screen()->busyIndicator();
    QVERIFY(!busy->isVisible());
    chat.setProcessingStatus(ProcessingType::toolPreselection, QString());
    QVERIFY(busy->isVisible());
    // Without a plug-in the program's own name stands in.
    QCOMPARE(busy->statusLabel()->text(), QStringLiteral("DovrelAI is preselecting tools..."));
    QVERIFY(!busy->stopButton()->isVisible());
    chat.setProcessingStatus(ProcessingType::llm, QString());
    QCOMPARE(busy->statusLabel()->text(), QStringLiteral("DovrelAI is thinking..."));
    chat.setProcessingStatus(ProcessingType::none, QString());
    QVERIFY(!busy->isVisible());
}

void TestChatScreen::linksOpenOnlyAllowedSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::addRow("https") << "https://palvane.example/a" << true;
    QTest::addRow("mailto") << "mailto:help@palvane.example" << true;
    QTest::addRow("file") << "file:///etc/passwd" << false;
    QTest::addRow("javascript") << "javascript:alert(1)" << false;
    QTest::addRow("smb share") << "smb://host/share" << false;
}

void TestChatScreen::linksOpenOnlyAllowedSchemes()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    makeApp();
    Q_EMIT screen()->transcript()->messageDelegate()->linkActivated(QUrl(url));
    QCOMPARE(m_opener->opened.size(), opened ? 1 : 0);
}

void TestChatScreen::noticesUseTheOneSnackBar_data()
{
    QTest::addColumn<SnackBar::Kind>("kind");
    QTest::addRow("success") << SnackBar::Kind::success;
    QTest::addRow("failure") << SnackBar::Kind::failure;
    QTest::addRow("refusal") << SnackBar::Kind::refusal;
    QTest::addRow("plain") << SnackBar::Kind::plain;
}

void TestChatScreen::noticesUseTheOneSnackBar()
{
    QFETCH(SnackBar::Kind, kind);
    makeApp();
    screen()->showSnackBar(QStringLiteral("Notice"), kind);
    SnackBar *bar = SnackBar::current(screen());
    QVERIFY(bar);
    QCOMPARE(bar->text(), QStringLiteral("Notice"));
    QCOMPARE(bar->kind(), kind);
    QCOMPARE(screen()->lastSnackBarText(), QStringLiteral("Notice"));
    // A second notice takes the first one's place.
    screen()->showSnackBar(QStringLiteral("Next"), SnackBar::Kind::success);
    QCOMPARE(SnackBar::current(screen())->text(), QStringLiteral("Next"));
    QTRY_COMPARE(screen()->window()->findChildren<SnackBar *>().size(), 1);
}

void TestChatScreen::resetFromBubbleSurvivesTheScreenGoing()
{
    makeApp();
    ChatMessage reset = ChatMessage::text(QStringLiteral("r"), QStringLiteral("Cleanup"), ChatRole::system);
    reset.actionType = QStringLiteral("reset");
    MessageDelegate *delegate = screen()->transcript()->messageDelegate();
    Q_EMIT delegate->actionTriggered(BubbleAction::reset, reset);
    QTRY_COMPARE(screen()->lastSnackBarText(), QStringLiteral("Conversation reset successfully"));

    // The screen goes away while the reset runs (as the reset starts, since
    // here it ends without waiting): nothing touches it when the reset has ended.
    appLogger().clearHistory();
    QPointer<ChatScreen> shown = screen();
    QObject::connect(
        &m_env.app->chatService(), &ChatService::conversationReset, m_window.get(),
        [this] { delete m_window->takeCentralWidget(); }, Qt::SingleShotConnection);
    Q_EMIT delegate->actionTriggered(BubbleAction::reset, reset);
    QVERIFY(!shown);
    QTRY_VERIFY(logged(QStringLiteral("Conversation reset complete")));
}

void TestChatScreen::toolOutputSwitchFiltersTheTranscript()
{
    makeApp();
    ChatService &chat = m_env.app->chatService();
    ChatMessage tool = ChatMessage::text(
        QStringLiteral("t"), QStringLiteral("Called tool: x\nArguments: {}"), ChatRole::tool);
    tool.toolResult = MCPToolResult::text(QStringLiteral("plain"));
    chat.importChat({ ChatMessage::text(QStringLiteral("u"), QStringLiteral("q"), ChatRole::user).toJson(),
        tool.toJson() });
    QCOMPARE(screen()->messageModel()->rowCount(), chat.showToolMessages() ? 2 : 1);
    const bool before = chat.showToolMessages();
    QTest::mouseClick(screen()->appBar()->toolOutputButton(), Qt::LeftButton);
    QCOMPARE(chat.showToolMessages(), !before);
    QCOMPARE(screen()->messageModel()->rowCount(), chat.showToolMessages() ? 2 : 1);
    QCOMPARE(screen()->appBar()->toolOutputButton()->toolTip(),
        chat.showToolMessages() ? QStringLiteral("Hide Tool Output") : QStringLiteral("Show Tool Output"));
}

void TestChatScreen::bubbleTextDialogsHaveTheirHeader_data()
{
    QTest::addColumn<BubbleAction>("action");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("copy");
    QTest::addRow("user prompt") << BubbleAction::showPrompt << int(ChatRole::user)
                                 << "User Prompt (30 chars)"
                                 << "Copy Prompt";
    QTest::addRow("tool call") << BubbleAction::toolCallDialog << int(ChatRole::tool) << "Tool Call Details"
                               << "Copy";
}

// The text a bubble shows in full comes in a dialog with a header like the
// skill text's (icon, title, close button), its Close the default, its
// copy button putting the text on the clipboard.
void TestChatScreen::bubbleTextDialogsHaveTheirHeader()
{
    QFETCH(BubbleAction, action);
    QFETCH(int, role);
    QFETCH(QString, title);
    QFETCH(QString, copy);
    makeApp();
    const ChatMessage message = ChatMessage::text(
        QStringLiteral("m"), QStringLiteral("Called tool: get_stations\nArgs"), ChatRole(role));
    Q_EMIT screen()->transcript()->messageDelegate()->actionTriggered(action, message);
    QDialog *dialog = nullptr;
    QTRY_VERIFY(
        (dialog = screen()->findChild<QDialog *>(QStringLiteral("textDialog"))) && dialog->isVisible());
    auto *heading = dialog->findChild<QLabel *>(QStringLiteral("textDialogTitle"));
    QVERIFY(heading);
    QCOMPARE(heading->text(), title);
    auto *close = dialog->findChild<QToolButton *>(QStringLiteral("closeTextDialog"));
    QVERIFY(close && close->isVisible() && close->autoRaise());
    QVERIFY(heading->mapTo(dialog, QPoint(0, 0)).y() < dialog->height() / 4);
    QPushButton *copyButton = dialog->findChild<QPushButton *>(QStringLiteral("textDialogCopy"));
    QVERIFY(copyButton);
    QCOMPARE(copyButton->text(), copy);
    QVERIFY(!copyButton->isDefault());
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("textDialogClose"))->isDefault());
    copyButton->click();
    QCOMPARE(QApplication::clipboard()->text(), message.content);
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!screen()->findChild<QDialog *>(QStringLiteral("textDialog")));
}

void TestChatScreen::inputBarFollowsTheEngine()
{
    makeApp();
    ChatService &chat = m_env.app->chatService();
    MultimediaInputWidget *bar = screen()->input().bar;
    QVERIFY(bar);
    QVERIFY(bar->isVisibleTo(screen()));
    QVERIFY(bar->inputEnabled());
    chat.setProcessingStatus(ProcessingType::llm, QString());
    QVERIFY(!bar->inputEnabled());
    QVERIFY(bar->stopProcessingButton()->isVisibleTo(screen()));
    // A prompt handed to the bar while the engine is busy stays in the editor.
    screen()->input().promptNotifier->setValue(QStringLiteral("Weather in Graz"));
    QTRY_COMPARE(bar->textController().text(), QStringLiteral("Weather in Graz"));
    chat.setProcessingStatus(ProcessingType::none, QString());
    QVERIFY(bar->inputEnabled());
    // Sent now, it reaches the engine's conversation (no model: the turn ends at once).
    bar->_sendMessage();
    QTRY_VERIFY(std::any_of(chat.messages().cbegin(), chat.messages().cend(), [](const ChatMessage &m) {
        return m.role == ChatRole::user && m.content == QStringLiteral("Weather in Graz");
    }));
}

void TestChatScreen::loadedWorkflowReachesTheInput()
{
    makeApp();
    MultimediaInputWidget *bar = screen()->input().bar;
    QVERIFY(bar);
    WorkflowLoadResult result;
    result.prompt = QStringLiteral("Collect data\n++#++[NT:]\nSummarise");
    result.name = QStringLiteral("Weather report");
    // The workflow list opens as a page; a workflow loaded there closes it.
    screen()->openWorkflowList();
    auto *list = qobject_cast<TaskSchedulerScreen *>(m_window->currentPage());
    QVERIFY(list);
    Q_EMIT list->workflowLoaded(result);
    QTRY_COMPARE(m_window->currentPage(), static_cast<QWidget *>(screen()));
    // In the editor, not sent; the chat runs as the workflow's test.
    QTRY_COMPARE(bar->textController().text(), result.prompt);
    QTRY_COMPARE(
        screen()->dialogs()->sequences().workflowTestResult(), std::optional<WorkflowLoadResult>(result));
    QTRY_COMPARE(screen()->appBar()->titleLabel()->text(), QStringLiteral("Test: Weather report"));
    QVERIFY(
        std::none_of(m_env.app->chatService().messages().cbegin(), m_env.app->chatService().messages().cend(),
            [](const ChatMessage &m) { return m.role == ChatRole::user; }));
    QVERIFY(m_env.app->llmService().lockedForWorkflowTest());

    // The leading button leads back to the list, unlocked, with no test left.
    QToolButton *leading = screen()->appBar()->leadingButton();
    QCOMPARE(leading->toolTip(), QStringLiteral("Back to Workflows"));
    QTest::mouseClick(leading, Qt::LeftButton);
    QTRY_VERIFY(qobject_cast<TaskSchedulerScreen *>(m_window->currentPage()));
    QVERIFY(!screen()->isMenuDrawerOpen());
    QVERIFY(!screen()->dialogs()->sequences().workflowTestResult());
    QVERIFY(!m_env.app->llmService().lockedForWorkflowTest());
    QVERIFY(!screen()->appBar()->isVisible());
    // Leaving the list without a workflow: the normal chat again.
    m_window->popPage();
    QTRY_COMPARE(m_window->currentPage(), static_cast<QWidget *>(screen()));
    QTRY_VERIFY(screen()->appBar()->isVisibleTo(screen()));
    QCOMPARE(leading->toolTip(), QStringLiteral("Menu"));
    QVERIFY(screen()->appBar()->titleLabel()->text().endsWith(QStringLiteral(" Assistant")));
}

void TestChatScreen::resetButtonAsksWithTheResetDialog()
{
    makeApp();
    screen()->setFullScreenDialogOpen(false);
    QTest::mouseClick(screen()->appBar()->resetButton(), Qt::LeftButton);
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = screen()->findChild<QDialog *>(QStringLiteral("resetConfirmation"))));
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("confirmReset")));
    bool explained = false;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        explained
            = explained || label->text().startsWith(QStringLiteral("This will:\n• Clear all chat messages"));
    QVERIFY(explained);
    dialog->reject();
}

void TestChatScreen::closingTheStartModelDialogBringsBackTheAppBar()
{
    // Without a sign-in to wait for, the model set-up opens over the chat
    // in full-screen mode; closing it must end that mode.
    makeApp();
    QTRY_VERIFY_WITH_TIMEOUT(screen()->dialogs()->modelDialog() != nullptr, 10000);
    QPointer<LLMConfigDialog> dialog = qobject_cast<LLMConfigDialog *>(screen()->dialogs()->modelDialog());
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(!screen()->appBar()->isVisible());
    // Over a dark barrier that a click outside does not dismiss.
    auto *barrier = m_window->findChild<QWidget *>(QStringLiteral("dialogBarrier"));
    QVERIFY(barrier && barrier->isVisible());
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(dialog && dialog->isVisible());
    dialog->reject();
    QTRY_VERIFY(screen()->appBar()->isVisible());
    QTRY_VERIFY(dialog.isNull());
}

// Keys only: after the model dialog the message field has the focus;
// Escape closes the menu drawer and the suggestions and tools drawer, and
// the focus goes back where it was.
void TestChatScreen::escapeClosesEachPanel()
{
    makeApp();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(screen()->dialogs()->modelDialog() != nullptr, 10000);
    QPointer<QDialog> dialog = screen()->dialogs()->modelDialog();
    QTRY_VERIFY(dialog && dialog->isVisible());
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY(QApplication::focusWidget()
        && QApplication::focusWidget()->objectName() == QLatin1String("stepText"));
    QWidget *field = QApplication::focusWidget();

    screen()->openMenuDrawer();
    QVERIFY(screen()->isMenuDrawerOpen());
    QVERIFY(screen()->menuDrawer()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!screen()->isMenuDrawerOpen());
    QCOMPARE(QApplication::focusWidget(), field);

    QToolButton *suggestions = screen()->appBar()->suggestionsButton();
    suggestions->setFocus(Qt::TabFocusReason);
    screen()->setEndDrawerOpen(true);
    QVERIFY(screen()->isEndDrawerOpen());
    auto *tabs = screen()->endDrawer()->findChild<QTabWidget *>();
    QVERIFY(tabs);
    tabs->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!screen()->isEndDrawerOpen());
    QCOMPARE(QApplication::focusWidget(), suggestions);
    // With no panel open, Escape is the focused control's again.
    auto *escape = screen()->findChild<QShortcut *>(QStringLiteral("closePanelShortcut"));
    QVERIFY(escape && !escape->isEnabled());
}

void TestChatScreen::makeChattingApp(const ProviderFake &provider)
{
    makeApp({}, &provider);
    QTRY_VERIFY_WITH_TIMEOUT(screen()->dialogs()->modelDialog() != nullptr, 10000);
    QPointer<QDialog> dialog = screen()->dialogs()->modelDialog();
    QTRY_VERIFY(dialog && dialog->isVisible());
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY(screen()->appBar()->isVisible());
}

void TestChatScreen::streamedChunksRestyleNothingOutsideTheirRow_data()
{
    QTest::addColumn<bool>("wholeReply");
    // The OpenAI-compatible protocol's reply arrives at once: its chunks
    // reach the engine as a burst, joined into as few as its reads allow;
    // the Messages API hands on each as it is read.
    QTest::addRow("whole reply, one burst") << true;
    QTest::addRow("paced stream") << false;
}

void TestChatScreen::streamedChunksRestyleNothingOutsideTheirRow()
{
    QFETCH(bool, wholeReply);
    ProviderFake provider;
    QVERIFY(provider.listen());
    QString answer;
    for (int i = 0; answer.size() < 2000; ++i)
        answer += QStringLiteral("Station %1 reads $t_{%1} = 12.5$ °C.\n").arg(i);
    answer = answer.trimmed();
    ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(answer);
    outcome.pieceCount = 80;
    outcome.gapMs = wholeReply ? 0 : 2;
    provider.defaultOutcome = outcome;
    makeChattingApp(provider);
    LLMService &llm = m_env.app->llmService();
    if (wholeReply)
        QVERIFY(runTask(llm.connectProvider(LLMProvider::openaiCompatible,
            { .model = u"gpt-4o"_qs, .url = provider.openAIBaseUrl(), .persist = false })));
    else
        QVERIFY(runTask(llm.connectProvider(LLMProvider::claude,
            { .model = u"claude-sonnet-4-20250514"_qs, .apiKey = u"sk-ant-test"_qs, .persist = false })));

    // What the engine's notice of each chunk may not touch again: the busy
    // line's bubble and the input's send button (style sheets), the app
    // bar's and the input's buttons (tooltips, set with their icons).
    // Primed first: the system message would take the streaming answer's place.
    ChatService &chat = m_env.app->chatService();
    QTRY_VERIFY_WITH_TIMEOUT(chat.isConversationPrimed(), 5000);
    EventCounter restyled({ QEvent::StyleChange, QEvent::ToolTipChange });
    BusyIndicator *busy = screen()->busyIndicator();
    restyled.watch(busy->findChild<QFrame *>(QStringLiteral("busyBubble")));
    restyled.watch(busy->stopButton());
    restyled.watch(screen()->appBar()->resetButton());
    restyled.watch(screen()->appBar()->cloudButton());
    restyled.watch(screen()->input().bar->sendButton());
    restyled.watch(screen()->input().bar->speechButton());
    int chunks = 0;
    int atFirstChunk = 0;
    int atLastChunk = 0;
    connect(&chat, &ChatService::messageUpdated, this, [&](qsizetype, const ChatMessage &m) {
        if (m.role != ChatRole::assistant)
            return;
        if (chunks++ == 0)
            atFirstChunk = restyled.count;
        atLastChunk = restyled.count;
    });
    QVERIFY(runTask(chat.sendMessage(u"How are the stations?"_qs)));
    QTRY_COMPARE(chat.processingType(), ProcessingType::none);
    QVERIFY2(wholeReply ? chunks >= 1 : chunks > 50, qPrintable(QString::number(chunks)));
    QCOMPARE(chat.messages().last().content, answer);
    QCOMPARE(atLastChunk - atFirstChunk, 0);
    // The row shows the whole answer.
    const int last = screen()->messageModel()->rowCount() - 1;
    QTRY_COMPARE(screen()->messageModel()->messageAt(last).content, answer);
}

void TestChatScreen::chunkReachesItsRowWithoutTheNextOne()
{
    // Each piece of a paced stream reaches its row by itself: the server
    // sends the next piece (and, after the last, the stream's end) only once
    // the row shows everything sent so far. A piece held back until more
    // text comes would stop the stream here, and the turn would not end.
    ProviderFake provider;
    QVERIFY(provider.listen());
    ProviderFake::Outcome outcome = ProviderFake::Outcome::reply(u"One, two, three, four, five."_qs);
    outcome.pieceCount = 5;
    outcome.gapMs = 0;
    ChatMessageModel *model = nullptr;
    QList<qsizetype> askedAt;
    outcome.mayWriteText = [&](qsizetype charsOut) {
        if (charsOut == 0)
            return true;
        const int row = model ? model->rowCount() - 1 : -1;
        const ChatMessage shown = row >= 0 ? model->messageAt(row) : ChatMessage();
        const bool caughtUp = shown.role == ChatRole::assistant && shown.content.size() >= charsOut;
        if (caughtUp && (askedAt.isEmpty() || askedAt.last() != charsOut))
            askedAt << charsOut;
        return caughtUp;
    };
    provider.defaultOutcome = outcome;
    makeChattingApp(provider);
    QVERIFY(runTask(m_env.app->llmService().connectProvider(LLMProvider::claude,
        { .model = u"claude-sonnet-4-20250514"_qs, .apiKey = u"sk-ant-test"_qs, .persist = false })));
    ChatService &chat = m_env.app->chatService();
    QTRY_VERIFY_WITH_TIMEOUT(chat.isConversationPrimed(), 5000);
    model = screen()->messageModel();
    QVERIFY(runTask(chat.sendMessage(u"Count to five."_qs)));
    QTRY_COMPARE(chat.processingType(), ProcessingType::none);
    // Every piece, the last among them, was on screen before more came.
    QCOMPARE(askedAt, (QList<qsizetype> { 6, 12, 18, 24, 28 }));
    QCOMPARE(model->messageAt(model->rowCount() - 1).content, u"One, two, three, four, five."_qs);
}

QTEST_MAIN(TestChatScreen)
#include "tst_chat_screen.moc"
