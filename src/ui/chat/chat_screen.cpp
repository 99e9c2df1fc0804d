/*
 * Builds the main chat widget and switches it between a login page and the chat page. rebuild
 * makes that choice, during construction and again when the plugins change or the login card calls
 * back. connectChat does its work once, when the chat page is first needed, and makes the parts
 * that depend on the chat service: input bar, dialogs and tools drawer. From then on, service
 * signals lead into the refresh methods, which push the current state into the app bar, the menu
 * drawer, the busy line and the model. They share m_colors, which therefore has to be set before
 * they run.
 */
#include "ui/chat/chat_screen.h"
#include "ui/chat/chat_background.h"
#include "ui/chat/chat_bubbles.h"
#include "ui/chat/chat_panels.h"
#include "ui/chat/streamed_row_pacer.h"
#include "core/task_start.h"
#include "core/material_colors.h"

#include "ui/chat/cards/download_html_cards.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "desktop/theme_service.h"
#include "desktop/language_service.h"
#include "plugins/auth_provider.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "tools/multi_mcp_manager.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/chat_screen_dialogs.h"
#include "ui/chat/busy_indicator.h"
#include "ui/chat/chat_app_bar.h"
#include "ui/chat/menu_drawer.h"
#include "ui/chat/dialogs/statistics_dialog.h"
#include "ui/chat/tools_drawer.h"
#include "ui/widgets/compact_language_selector.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/snack_bar.h"
#include "app/palvane_account_usage.h"
#include "llm/llm_service.h"
#include "ui/chat/input/input_bar_hookup.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// refreshDrawer compares the active plugin's id with these two to decide whether the menu drawer
// is told to offer workflows.
const QString kPalvaneId = QStringLiteral("com.dovrel.palvaneai");
const QString kOstrelId = QStringLiteral("com.dovrel.ostrelai");

// A dashed, centred label that holds the place of a part made later. The object name matters:
// ChatPanels::setToolsDrawer finds the label by it in order to delete it.
QWidget *placeholder(QWidget *parent, const QString &objectName, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(12);
    label->setStyleSheet(QStringLiteral(
        "QLabel { color: palette(mid); border: 1px dashed palette(mid); border-radius: 8px; }"));
    return label;
}

} // namespace

// Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initChatResources()
{
    // The pictures live in this static library; register them before use.
    Q_INIT_RESOURCE(ui);
}

// The order counts: colours come before the parts that paint with them, buildPage before the
// connections to its widgets, and ChatBubbles after the transcript. rebuild comes near the end
// because it uses all of these, warmUpMath on m_bubbles included.
ChatScreen::ChatScreen(DovrelAIApp &app, ScreenOpeners openers, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_openers(std::move(openers))
{
    initChatResources();
    setObjectName(QStringLiteral("chatScreen"));
    m_colors = ChatColors::forTheme(m_app.themeService().isDark());
    // The callback reads m_colors at each paint, so the background follows a theme change without
    // being told.
    m_background = new ChatBackground(this, [this] { return m_colors.dark; });
    m_stack = new QStackedLayout(this);

    buildPage();
    connectAppBarAndMenu();
    // The bubbles' cards, formulas, images, actions and links.
    m_bubbles = new ChatBubbles(m_app, m_transcript, this);
    connect(m_bubbles, &ChatBubbles::notice, this, &ChatScreen::showSnackBar);

    // Services. The chat's own ones are made when the chat first shows, so
    // the sign-in gate starts no tool-server connection of its own.
    connect(&m_app.pluginManager(), &PluginManager::changed, this, &ChatScreen::rebuild);
    connect(&m_app.themeService(), &ThemeService::changed, this, &ChatScreen::applyTheme);
    // The app bar and the drawer take their texts when they are filled, so both are filled again
    // after a language change.
    connect(&m_app.languageService(), &LanguageService::changed, this, [this] {
        m_appBar->textsChanged();
        refreshAppBar();
        refreshDrawer();
    });
    // The chat service is asked for on the click, not here, so this connection does not bring it
    // up while the login page shows.
    connect(m_busy, &BusyIndicator::stopClicked, this, [this] { m_app.chatService().stopProcessing(); });
    m_transcript->messageDelegate()->setColors(m_colors);
    rebuild();
    refreshDrawer();
}

// The chat page (app bar, banner, transcript, busy line, input slot, end
// drawer), the floating menu drawer with its scrim, and the snack bar.
void ChatScreen::buildPage()
{
    // The app bar spans the full width. Below it the column and the end drawer stand side by side,
    // and the stretch of 1 gives the column all the width the drawer does not take.
    m_chatArea = new QWidget(this);
    m_chatArea->setObjectName(QStringLiteral("chatArea"));
    auto *page = new QVBoxLayout(m_chatArea);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    m_appBar = new ChatAppBar(m_chatArea);
    page->addWidget(m_appBar);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    page->addLayout(body, 1);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    body->addLayout(column, 1);
    // Stays empty until connectChat passes it to the dialogs object; the input slot is filled
    // there too.
    m_bannerSlot = new QVBoxLayout;
    m_bannerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_bannerSlot);
    m_model = new ChatMessageModel(this);
    m_transcript = new TranscriptView(m_model, m_chatArea);
    // The only stretching item in the column: the transcript takes the height that banner, busy
    // line and input leave over.
    column->addWidget(m_transcript, 1);
    m_busy = new BusyIndicator(m_chatArea);
    column->addWidget(m_busy);
    m_inputSlot = new QVBoxLayout;
    m_inputSlot->setContentsMargins(8, 4, 8, 8);
    column->addLayout(m_inputSlot);
    auto *endDrawer = new QFrame(m_chatArea);
    endDrawer->setObjectName(QStringLiteral("endDrawer"));
    // A starting width for the placeholder; once the tools drawer is in, ChatPanels sets the width
    // from the screen's.
    endDrawer->setFixedWidth(MenuDrawer::Width);
    auto *endDrawerSlot = new QVBoxLayout(endDrawer);
    endDrawerSlot->addWidget(placeholder(endDrawer, QStringLiteral("endDrawerPlaceholder"),
        QStringLiteral("Suggestions and the tools of the connected servers come here.")));
    endDrawer->hide();
    body->addWidget(endDrawer);
    m_stack->addWidget(m_chatArea);

    // Made after the end drawer, which it takes over. The menu drawer exists from here on, as
    // connectAppBarAndMenu needs.
    m_panels = new ChatPanels(this, endDrawer, [this] { focusMessageField(); });
    connect(m_panels, &ChatPanels::endDrawerToggled, this, &ChatScreen::refreshAppBar);
}

// Does nothing on the login page, before the input bar exists or while the bar is hidden, so
// callers need not check first.
void ChatScreen::focusMessageField()
{
    if (isShowingLogin() || !m_input.bar || !m_input.bar->isVisible())
        return;
    m_input.bar->focusEditor();
}

// Wires signals to handlers that run later. m_dialogs is made in connectChat and is still null
// now, which is why the handlers test it at the time of the click.
void ChatScreen::connectAppBarAndMenu()
{
    // In the workflow test mode the leading button leads back to the workflows.
    connect(m_appBar, &ChatAppBar::leadingClicked, this, [this] {
        if (m_dialogs && m_dialogs->sequences().workflowTestResult())
            backToWorkflows();
        else
            openMenuDrawer();
    });
    connect(m_appBar, &ChatAppBar::autoResetToggled, this, [this](bool on) {
        startTask(m_app.chatService().setAutoResetAfterPrompt(on), "Set auto reset after prompt");
    });
    connect(m_appBar, &ChatAppBar::resetClicked, this, [this] {
        if (m_dialogs)
            m_dialogs->confirmReset();
    });
    connect(m_appBar, &ChatAppBar::toolOutputClicked, this, [this] {
        ChatService &chat = m_app.chatService();
        // Changes the setting in the chat service alone; refreshChat is what carries it on to the
        // model and the app bar.
        chat.setShowToolMessages(!chat.showToolMessages());
    });
    connect(m_appBar, &ChatAppBar::logsClicked, this, [this] {
        if (m_dialogs)
            m_dialogs->showTraceLog();
    });
    connect(m_appBar, &ChatAppBar::statisticsClicked, this, &ChatScreen::openStatistics);
    connect(
        m_appBar, &ChatAppBar::suggestionsClicked, this, [this] { setEndDrawerOpen(!isEndDrawerOpen()); });
    connect(m_appBar, &ChatAppBar::cloudClicked, this, [this] {
        if (m_dialogs)
            m_dialogs->showConnectionStatus();
    });

    // Menu drawer items.
    MenuDrawer *menu = m_panels->menuDrawer();
    // The drawer closes first here and in the entries below, so that the focus it gives back is
    // settled before the next view opens and takes it.
    connect(menu, &MenuDrawer::skillsClicked, this, [this] {
        closeMenuDrawer();
        openSkillsList();
    });
    connect(menu, &MenuDrawer::workflowsClicked, this, [this] {
        closeMenuDrawer();
        openWorkflowList();
    });
    connect(menu, &MenuDrawer::settingsClicked, this, [this] {
        closeMenuDrawer();
        openSettings();
    });
    connect(menu, &MenuDrawer::logsClicked, this, [this] {
        closeMenuDrawer();
        if (m_dialogs)
            m_dialogs->showTraceLog();
    });
    connect(menu, &MenuDrawer::aboutClicked, this, [this] {
        closeMenuDrawer();
        if (m_dialogs)
            m_dialogs->showAbout();
    });
    // The drawer stays open and shows the new mode.
    connect(menu, &MenuDrawer::themeClicked, this,
        [this] { startTask(m_app.themeService().toggleTheme(), "Toggle theme"); });
    connect(menu, &MenuDrawer::logoutClicked, this, [this] {
        closeMenuDrawer();
        if (m_dialogs)
            m_dialogs->confirmLogout();
        else
            logout();
    });
}

// Makes and connects what needs the chat service. A second call returns at once, which keeps the
// signals from being connected twice, since rebuild calls this each time it shows the chat.
void ChatScreen::connectChat()
{
    if (m_chatConnected)
        return;
    // Set before the work is done because refreshChat and refreshAppBar, called at the end, return
    // early while it is false.
    m_chatConnected = true;
    ChatService &chat = m_app.chatService();
    connect(&chat, &ChatService::changed, this, &ChatScreen::refreshChat);
    connect(&chat, &ChatService::messagesChanged, m_model, &ChatMessageModel::setHistory);
    connect(&chat, &ChatService::messageAdded, this, &ChatScreen::onMessageAdded);
    new StreamedRowPacer(chat, m_model, this);
    connectDownloadProgress(&chat, m_transcript->messageDelegate());
    connect(&m_app.multiMcpManager(), &MultiMCPManager::changed, this, &ChatScreen::refreshAppBar);
    // The filter is set before the history, so the first fill already leaves out what should not
    // show and no rows are added just to be removed.
    m_model->setShowToolMessages(chat.showToolMessages());
    m_model->setHistory(chat.messages());
    // Made with the chat, not before: the bar reads the engine.
    m_input = installInputBar(
        m_inputSlot, this, m_app, m_openers,
        [this] {
            if (m_dialogs)
                m_dialogs->showSkillText();
        },
        [this] { m_transcript->scrollToEnd(); });
    // Notices show above the input bar, never over what the user types.
    if (m_input.bar)
        SnackBar::keepClear(m_input.bar);
    m_dialogs = new ChatScreenDialogs(*this, m_app, m_bannerSlot, m_openers.modelConfiguration,
        [this](bool on) { setFullScreenDialogOpen(on); });
    // The workflow test mode hands its prompt to the input without sending it.
    connect(
        &m_dialogs->sequences(), &ChatScreenSequences::prefillRequested, this, [this](const QString &text) {
            if (m_input.prefillNotifier)
                m_input.prefillNotifier->setValue(text);
        });
    connect(&m_dialogs->sequences(), &ChatScreenSequences::changed, this, &ChatScreen::refreshAppBar);
    connect(m_dialogs, &ChatScreenDialogs::welcomeClosed, this, &ChatScreen::focusMessageField);
    // The drawer holds a guarded pointer, not the input itself: should the notifier go first,
    // picking a prompt does nothing.
    QPointer<TextNotifier> prompts = m_input.promptNotifier;
    auto *drawer = new ToolsDrawer(
        m_app.pluginManager(), m_app.multiMcpManager(), chat, m_app.languageService(),
        [prompts](const QString &prompt) {
            if (prompts)
                prompts->setValue(prompt);
        },
        m_panels->endDrawer());
    m_panels->setToolsDrawer(drawer);
    // Brings busy line, scrolling and app bar up to the chat's present state, as its earlier
    // changes were not listened to.
    refreshChat();
}

ChatScreen::~ChatScreen()
{
    // Dialogs opened over the screen tell it when they go: they go first,
    // while the screen is still whole.
    qDeleteAll(findChildren<QDialog *>(Qt::FindDirectChildrenOnly));
}

// Having a card is not enough: rebuild switches to the chat page before it drops the card, and in
// between this already has to be false for the focus to move.
bool ChatScreen::isShowingLogin() const { return m_loginCard && m_stack->currentWidget() == m_loginPage; }

// Chooses the page from the active plugin's sign-in state. It may run at any time and repeatedly:
// a login card that exists is kept, so a plugin change during sign-in does not replace it.
void ChatScreen::rebuild()
{
    PluginManager &plugins = m_app.pluginManager();
    const bool needsLogin = plugins.needsAuthentication() && plugins.activePlugin();
    if (needsLogin) {
        if (!m_loginCard) {
            // The card can call back after the screen has gone, hence the guarded pointer. Its
            // bool is ignored, because rebuild asks the plugin manager for the state itself.
            QPointer<ChatScreen> self(this);
            m_loginCard = plugins.activePlugin()->buildLoginWidget([self](bool) {
                if (self)
                    self->rebuild();
            });
            if (m_loginCard) {
                // The card centres and scrolls itself: the page only gives it
                // the whole area, over the background picture. (Centred in a
                // second scroll area it shrank to its scroll box's hint.)
                auto *page = new QWidget(this);
                page->setObjectName(QStringLiteral("loginPage"));
                page->setAutoFillBackground(false);
                auto *centre = new QVBoxLayout(page);
                const int margin = isNarrow() ? 8 : 24;
                centre->setContentsMargins(margin, margin, margin, margin);
                centre->addWidget(m_loginCard);
                m_loginPage = page;
                m_stack->addWidget(m_loginPage);
            }
        }
        if (m_loginCard) {
            m_stack->setCurrentWidget(m_loginPage);
            // The menu drawer floats over the whole screen and would otherwise stay in front of
            // the login page.
            closeMenuDrawer();
            return;
        }
    }
    // The chat is connected and filled before its page comes up, so it does not appear empty
    // first.
    connectChat();
    m_stack->setCurrentWidget(m_chatArea);
    // The formula engine takes a good part of a second to start: it starts
    // on its own thread now, not when the first formula of an answer arrives.
    m_bubbles->warmUpMath();
    if (m_loginPage) {
        // A fresh card (empty busy state) for the next sign-in.
        m_stack->removeWidget(m_loginPage);
        // deleteLater, not delete: rebuild may have been called by the card's own callback, which
        // has to return into a living object. Clearing both pointers makes the next sign-in build
        // a new card.
        m_loginPage->deleteLater();
        m_loginPage = nullptr;
        m_loginCard = nullptr;
        // The card's field had the focus: the user types into the chat now.
        focusMessageField();
    }
    refreshAppBar();
    refreshDrawer();
}

// Collects the whole state anew on each call, so any signal that touches one part of it can simply
// be connected here. Before the chat is connected it returns, as it would need the chat service.
void ChatScreen::refreshAppBar()
{
    if (!m_chatConnected)
        return;
    ChatService &chat = m_app.chatService();
    ChatAppBar::State state;
    state.title = shownBranding(m_app.pluginManager()).appName + QStringLiteral(" Assistant");
    state.testMode = m_dialogs && m_dialogs->sequences().workflowTestResult();
    // In the workflow test mode the workflow's name replaces the title set above: a workflow
    // called Report shows as "Test: Report".
    if (state.testMode)
        state.title = QStringLiteral("Test: ") + m_dialogs->sequences().workflowTestResult()->name;
    state.narrow = isNarrow();
    // Remembered for resizeEvent, which refreshes the bar only when the width crosses the narrow
    // limit.
    m_wasNarrow = state.narrow;
    state.autoReset = chat.autoResetAfterPrompt();
    state.showToolMessages = chat.showToolMessages();
    state.endDrawerOpen = isEndDrawerOpen();
    state.connected = m_app.multiMcpManager().hasAnyConnection();
    m_appBar->setState(state, m_colors);
    m_appBar->setVisible(!m_panels->isCovered());
}

// The slot for the chat service's changed signal. It can run often, for which setShowToolMessages
// returns early on an unchanged value instead of filtering the history again.
void ChatScreen::refreshChat()
{
    if (!m_chatConnected)
        return;
    ChatService &chat = m_app.chatService();
    m_model->setShowToolMessages(chat.showToolMessages());
    m_transcript->messageDelegate()->setEnableHorizontalScrolling(chat.enableHorizontalScrolling());
    m_busy->refresh(chat, shownBranding(m_app.pluginManager()).appName, m_colors);
    refreshAppBar();
}

// Needs no chat service, unlike refreshAppBar, so it also works while the login page shows.
// Without an active plugin the workflows flag is false.
void ChatScreen::refreshDrawer()
{
    ProjectPlugin *plugin = m_app.pluginManager().activePlugin();
    const bool workflows = plugin && (plugin->id() == kPalvaneId || plugin->id() == kOstrelId);
    m_panels->menuDrawer()->setContent(
        shownBranding(m_app.pluginManager()), workflows, int(m_app.themeService().themeMode()), m_colors);
}

// m_colors is renewed first because all that follows reads it. The delegate is set directly, since
// refreshChat does nothing before the chat is connected, and update repaints the background.
void ChatScreen::applyTheme()
{
    m_colors = ChatColors::forTheme(m_app.themeService().isDark());
    m_transcript->messageDelegate()->setColors(m_colors);
    refreshChat();
    refreshDrawer();
    update();
}

MenuDrawer *ChatScreen::menuDrawer() const { return m_panels->menuDrawer(); }

QWidget *ChatScreen::endDrawer() const { return m_panels->endDrawer(); }

// The drawer belongs to the chat, so it stays closed on the login page; ChatPanels also refuses
// while a dialog covers the screen.
void ChatScreen::openMenuDrawer()
{
    if (!isShowingLogin())
        m_panels->openMenuDrawer();
}

void ChatScreen::closeMenuDrawer() { m_panels->closeMenuDrawer(); }

bool ChatScreen::isMenuDrawerOpen() const { return m_panels->isMenuDrawerOpen(); }

void ChatScreen::setEndDrawerOpen(bool open) { m_panels->setEndDrawerOpen(open); }

bool ChatScreen::isEndDrawerOpen() const { return m_panels->isEndDrawerOpen(); }

void ChatScreen::setFullScreenDialogOpen(bool open)
{
    // The panels take the new state before refreshAppBar, which hides or shows the app bar by
    // asking them whether the chat is covered.
    m_panels->setCovered(open);
    refreshAppBar();
    // Back from the model dialog after a sign-in, or from the settings.
    if (!open)
        focusMessageField();
}

void ChatScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The scrim and the menu drawer float outside the layouts, so no layout resizes them and it is
    // done by hand.
    m_panels->layoutOverlays();
    if (isNarrow() != m_wasNarrow)
        refreshAppBar();
}

void ChatScreen::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter p(this);
    m_background->paint(p);
}

void ChatScreen::showSnackBar(const QString &text, SnackBar::Kind kind, int ms)
{
    m_lastSnack = text;
    // The program's one snack bar, over a dialog in front of the window (the
    // settings, say) when there is one.
    SnackBar::show(this, text, kind, ms);
}

// Answers and tool output scroll the transcript to its end. A user message does not scroll here;
// it only gets the formula engine ready for the answer to come.
void ChatScreen::onMessageAdded(const ChatMessage &message)
{
    // Started again if it was released while the chat sat idle.
    if (message.role == ChatRole::user)
        m_bubbles->warmUpMath();
    if (message.role == ChatRole::assistant || message.role == ChatRole::tool)
        m_transcript->scrollToEnd();
}

// The list opens after the test mode has been left, not beside it. m_dialogs has to exist, which
// the leading button's handler has checked before it calls this.
void ChatScreen::backToWorkflows()
{
    QPointer<ChatScreen> self(this);
    startTask(
        [](QPointer<ChatScreen> screen) -> QCoro::Task<> {
            co_await screen->m_dialogs->sequences().leaveWorkflowTest();
            // The screen may have been closed during the wait; the pointer is then null and there
            // is nowhere to open the list.
            if (!screen)
                co_return;
            screen->openWorkflowList();
        }(self),
        "Back to workflows");
}

// The tool servers are disconnected first, and the sign-out follows once that has finished. The
// active plugin is looked up after the wait, so it is the one active at that moment; a plugin
// without an auth provider ends here with nothing more to do.
void ChatScreen::logout()
{
    QPointer<ChatScreen> self(this);
    startTask(
        [](QPointer<ChatScreen> screen) -> QCoro::Task<> {
            // Taken as a reference before the first wait, so the later steps do not reach the app
            // through the screen pointer.
            DovrelAIApp &app = screen->m_app;
            co_await app.multiMcpManager().disconnectAll();
            if (!screen)
                co_return;
            if (ProjectPlugin *plugin = app.pluginManager().activePlugin()) {
                if (AuthProvider *auth = plugin->authProvider())
                    co_await auth->logout();
            }
        }(self),
        "Logout");
}

void ChatScreen::applyWorkflowResult(const WorkflowLoadResult &result)
{
    // The prompt shows at once; the test mode resets the chat and sets the
    // same prompt again once the conversation is fresh.
    if (m_input.prefillNotifier)
        m_input.prefillNotifier->setValue(result.prompt);
    // Runs as a task, so this method returns before the workflow result has been fully applied.
    if (m_dialogs)
        startTask(m_dialogs->sequences()._applyWorkflowResult(result), "Apply workflow result");
}

// The openers come from whoever makes the screen and may be empty; an empty one gives a notice
// such as "Not available yet: skills" instead of a call, which would throw on an empty
// std::function.
void ChatScreen::openSkillsList()
{
    if (m_openers.showSkillsList)
        m_openers.showSkillsList();
    else
        showNotAvailable(QStringLiteral("skills"));
}

void ChatScreen::openWorkflowList()
{
    if (m_openers.showWorkflowList)
        m_openers.showWorkflowList();
    else
        showNotAvailable(QStringLiteral("workflows"));
}

void ChatScreen::openSettings()
{
    if (!m_openers.settings) {
        showNotAvailable(QStringLiteral("settings"));
        return;
    }
    QPointer<ChatScreen> screen(this);
    // The dialog reports through this callback, and the text appears as a success notice for 3
    // seconds if the screen is still there.
    QDialog *dialog = m_openers.settings(this, [screen](const QString &text) {
        if (screen)
            screen->showSnackBar(text, SnackBar::Kind::success, 3000);
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // No app bar or drawers while the settings cover the window.
    setFullScreenDialogOpen(true);
    // Tied to the dialog's destruction and not to one of its results, so the app bar and the
    // drawers come back whichever way it goes. WA_DeleteOnClose above is what turns closing into
    // destruction, so the two belong together.
    connect(dialog, &QObject::destroyed, this, [screen] {
        if (screen)
            screen->setFullScreenDialogOpen(false);
    });
    MessageDialogs::openDismissible(dialog, 0.7);
}

// The dialog starts with the cost known now and takes later values from the usage object's signal.
void ChatScreen::openStatistics()
{
    auto *dialog = new StatisticsDialog(m_app.chatService(), m_app.multiMcpManager(), m_app.llmService(),
        m_app.accountUsage().monthlyAiCost(), this);
    PalvaneAccountUsage *usage = &m_app.accountUsage();
    // The dialog is the connection's context, so Qt drops the connection when it is deleted and
    // the captured pointer is not used after that.
    connect(usage, &PalvaneAccountUsage::changed, dialog,
        [dialog, usage] { dialog->setMonthlyAiCost(usage->monthlyAiCost()); });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ChatScreen::showNotAvailable(const QString &what)
{
    showSnackBar(QStringLiteral("Not available yet: ") + what, SnackBar::Kind::refusal, 2000);
}
