/*
 * Runs the main window: a stack of pages with the chat at the bottom, and pushed pages above it
 * under a header with a back button. start() fills the window in a fixed order, language, theme,
 * then chat, because each step reads what the one before has set. Later changes arrive as signals
 * of the theme and language services. The chat and the workflow screens reach other screens
 * through sets of callbacks built here, which hold plain pointers to the shell or the app and so
 * need both to be alive when called.
 */
#include "ui/app_shell.h"

#include "desktop/windows_tray_service.h"

#include "ui/skills/skills_list_screen.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/theme_palette.h"
#include "ui/widgets/window_fit.h"
#include "preview/preview_server.h"
#include "ui/chat/cards/attachment_cards.h"
#include "ui/settings/llm_config_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/compact_language_selector.h"
#include "ui/workflows/load_prompt_template_dialog.h"
#include "ui/workflows/multi_step_task_dialog.h"
#include "ui/workflows/palvane_task_preferences_dialog.h"
#include "ui/workflows/task_edit_dialog.h"
#include "ui/workflows/task_execution_dialog.h"
#include "ui/workflows/task_scheduler_screen.h"
#include "ui/workflows/visual_builder_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "desktop/app_theme.h"
#include "app/dovrelai_app.h"
#include "core/app_localizations.h"
#include "ui/chat/chat_screen.h"
#include "desktop/language_service.h"
#include "desktop/theme_service.h"
#include "account/palvaneai_auth_provider.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "tools/multi_mcp_manager.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPainter>
#include <QPointer>
#include <QTranslator>
#include <QVariantAnimation>
#include <QWindow>

// The window's picture from before a theme change, fading out over the new
// colours: the change is seen as one soft step, and every widget takes the
// new palette once, at the start, not at each frame of the fade.
class ThemeFade : public QWidget
{
public:
    ThemeFade(const QPixmap &picture, QWidget *parent)
        : QWidget(parent)
        , m_picture(picture)
    {
        setObjectName(QStringLiteral("themeFade"));
        // The overlay covers the whole window, so clicks must pass through it to the widgets below
        // during the fade.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        raise();
        // A child made after its parent was shown stays hidden until it is shown itself.
        show();
    }
    void setOpacity(qreal opacity)
    {
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    // Starts opaque, so the first frame looks just like the window before the change.
    qreal m_opacity = 1.0;
};

AppShell::AppShell(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("PalvaneAI"));
    resize(1100, 760);
    // Kept inside a small screen like the dialogs.
    WindowFit::own(this);
}

AppShell::~AppShell()
{
    // The application holds only a bare pointer to the translator, so it is taken out before the
    // member frees it.
    if (m_toolkitTranslator)
        QCoreApplication::removeTranslator(m_toolkitTranslator.get());
}

// Meant to run once: another call would connect the signals again and make a second chat screen.
void AppShell::start(DovrelAIApp &app)
{
    // Set first, since applyLocale(), applyTheme() and screenOpeners() all read it.
    m_app = &app;
    // The language first: screens read the texts when it notifies.
    connect(&m_app->languageService(), &LanguageService::changed, this, &AppShell::applyLocale);
    applyLocale();
    // Then the theme, before any screen: screens read the palette as they
    // are built, and the window's palette is in place before a screen hears
    // of a change.
    m_themeAnimation = new QVariantAnimation(this);
    m_themeAnimation->setDuration(ThemeAnimationMs);
    // The value is the old picture's opacity: after 100 of the 200 ms it is at 0.5, and at 0 only
    // the new colours are left.
    m_themeAnimation->setStartValue(1.0);
    m_themeAnimation->setEndValue(0.0);
    connect(m_themeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_fade)
            m_fade->setOpacity(v.toReal());
    });
    // m_fade is a QPointer, so this delete also clears it, and the value handler and resizeEvent()
    // then find null.
    connect(m_themeAnimation, &QVariantAnimation::finished, this, [this] { delete m_fade; });
    connect(&m_app->themeService(), &ThemeService::changed, this, &AppShell::applyTheme);
    // Set directly and not through applyTheme(), which returns early when the service agrees with
    // m_dark. With a light theme at start-up both are false, and no palette would be put in place.
    m_dark = m_app->themeService().isDark();
    setThemePalette();

    // Pages and files made for the signed-out account go with it.
    connect(&app, &DovrelAIApp::accountForgotten, this, [] {
        if (HtmlPreviewServer *previews = HtmlPreviewServer::existing())
            previews->forgetPages();
        AttachmentCards::forgetOpenedAttachments();
    });
    m_pages = new QStackedWidget(this);
    m_chatScreen = new ChatScreen(app, screenOpeners(), m_pages);
    // The chat must be the first page: popPage() never removes the last one left, and that has to
    // be the chat.
    m_pages->addWidget(m_chatScreen);
    setWindowIcon(WindowsTrayService::appIcon());
    setCentralWidget(m_pages);
}

void AppShell::setThemePalette()
{
    const AppTheme::Scheme &scheme = m_dark ? AppTheme::dark() : AppTheme::light();
    // Set again only when it differs: setting it restyles every widget, the
    // open dialogs' too (their focus moves).
    const QString sheet = AppTheme::windowStyleSheet(scheme);
    if (sheet != styleSheet())
        setStyleSheet(sheet);
    // Applied even when the sheet was left alone, as the palette is separate from it.
    ThemePalette::apply(AppTheme::palette(scheme, m_dark));
}

void AppShell::applyTheme()
{
    const bool dark = m_app->themeService().isDark();
    // A notification that leaves light or dark as it was starts no fade and does not disturb a
    // running one.
    if (dark == m_dark)
        return;
    m_dark = dark;
    // A window on screen fades from its old picture (a change in the middle
    // of a fade starts from what is shown then); one not yet seen changes at once.
    m_themeAnimation->stop();
    // isVisible() stays true for a minimised window, so the native window is asked whether it is
    // really exposed. That handle is null until the window has first been created.
    const bool seen = isVisible() && windowHandle() && windowHandle()->isExposed();
    QPixmap before;
    if (seen)
        before = grab();
    // Deleted only after grab(), which has to catch the half-faded overlay as well. Stopping an
    // animation before its end does not emit finished, so the handler in start() has not removed
    // it.
    delete m_fade;
    setThemePalette();
    if (seen) {
        // Made after the new palette is set, and covers it at full opacity, so no jump is seen
        // before the fade begins.
        m_fade = new ThemeFade(before, this);
        m_themeAnimation->start();
    }
}

bool AppShell::isThemeChanging() const
{
    // The animation is null until start() has run; until then the answer is false.
    return m_themeAnimation && m_themeAnimation->state() == QAbstractAnimation::Running;
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The overlay is in no layout, so it has to follow the window's size by hand.
    if (m_fade)
        m_fade->setGeometry(rect());
}

void AppShell::applyLocale()
{
    const QLocale locale = m_app->languageService().currentLocale();
    // The default serves QLocale objects made later without a locale, while setLocale() below
    // reaches this window and the child widgets that have no locale of their own.
    QLocale::setDefault(locale);
    AppLocalizations::setCurrentLocale(locale);
    setLocale(locale);
    // The toolkit's own texts (standard buttons, dialogs) follow the language.
    if (m_toolkitTranslator) {
        // Removed before the new language is looked at, so that a change from German to English
        // leaves no German button texts behind.
        QCoreApplication::removeTranslator(m_toolkitTranslator.get());
        m_toolkitTranslator.reset();
    }
    // The toolkit's source texts are English, so English needs no translation file.
    if (locale.language() != QLocale::English) {
        auto translator = std::make_unique<QTranslator>();
        // For German this looks for a file such as qtbase_de. If none is found the translator is
        // dropped, m_toolkitTranslator stays null, and the toolkit's texts remain English.
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator.get());
            // Installing does not take ownership, so the member must keep the translator alive.
            // Moving the unique_ptr leaves the installed address as it was.
            m_toolkitTranslator = std::move(translator);
        }
    }
}

void AppShell::showSkillsList()
{
    pushPage(new SkillsListScreen(m_app->llmService(), m_app->multiMcpManager(), false),
        localized(&AppLocalizations::agentSkills, QStringLiteral("Agent Skills")));
}

void AppShell::showWorkflowList()
{
    WorkflowListAccount account;
    ProjectPlugin *plugin = m_app->pluginManager().activePlugin();
    account.hasPlugin = plugin != nullptr;
    // Gives null without a plugin, and also when the plugin's provider is of another type;
    // hasPlugin is then still true, but the account fields keep their defaults.
    if (auto *auth = plugin ? qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider()) : nullptr) {
        account.grpId = auth->grpId();
        account.email = auth->savedEmail();
        account.customer = auth->customer();
    }
    auto *screen = new TaskSchedulerScreen(
        m_app->orvixService(), m_app->llmService(), std::move(account), workflowOpeners());
    connect(screen, &TaskSchedulerScreen::workflowLoaded, this, [this](const WorkflowLoadResult &result) {
        m_chatScreen->setFullScreenDialogOpen(false);
        // Closes the page that sent this signal. popPage() only schedules the deletion, so the
        // screen still exists while its handler runs.
        popPage();
        m_chatScreen->applyWorkflowResult(result);
    });
    // Full-screen mode while the page is open; it ends with the page.
    m_chatScreen->setFullScreenDialogOpen(true);
    // Covers the ways out that load nothing, such as the back arrow or Escape. The QPointer guards
    // against the chat screen going first when the window is torn down.
    connect(screen, &QObject::destroyed, m_chatScreen, [chat = QPointer<ChatScreen>(m_chatScreen)] {
        if (chat)
            chat->setFullScreenDialogOpen(false);
    });
    pushPage(screen, QStringLiteral("Workflows"));
    screen->start();
}

// The skills list as a picker, for the chat's input bar and the workflow editor.
static std::function<QCoro::Task<std::optional<SkillDef>>(QWidget *)> skillPicker(DovrelAIApp &app)
{
    return [app = &app](QWidget *parent) {
        return SkillsListScreen::showPicker(parent, &app->llmService(), &app->multiMcpManager());
    };
}

// Builds the callbacks the chat uses to open other screens. Nothing is opened here, and the
// account and the tool groups are looked up when a dialog needs them, so a later sign-in is seen.
ScreenOpeners AppShell::screenOpeners()
{
    ScreenOpeners openers;
    // The callbacks copy this pointer, so m_app must be set before they are built.
    DovrelAIApp *app = m_app;
    openers.showSkillsList = [this] { showSkillsList(); };
    openers.showWorkflowList = [this] { showWorkflowList(); };
    openers.modelConfiguration = [app](QWidget *parent, bool afterSignIn) -> QDialog * {
        return new LLMConfigDialog(*app, afterSignIn, parent);
    };
    openers.taskPreferences = [](QWidget *parent, std::function<void(const QString &)> notice) -> QDialog * {
        auto *dialog = new PalvaneTaskPreferencesDialog(parent, parent->locale());
        QObject::connect(dialog, &PalvaneTaskPreferencesDialog::savedNotice, dialog,
            [notice = std::move(notice)](const QString &text, int) { notice(text); });
        return dialog;
    };
    // Copies two openers set above, so their order matters: an opener copied before it is assigned
    // would be empty and throw when called.
    openers.settings = [app, modelDialog = openers.modelConfiguration, prefs = openers.taskPreferences](
                           QWidget *parent, std::function<void(const QString &)> message) -> QDialog * {
        SettingsDialog::Hooks hooks;
        hooks.openModelConfiguration = [modelDialog](QWidget *over) {
            QDialog *dialog = modelDialog(over, false);
            // open() returns at once and nobody here keeps the pointer, so the dialog has to free
            // itself on closing.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        };
        hooks.makeLanguageSelector = [app](QWidget *over) -> QWidget * {
            return new CompactLanguageSelector(app->languageService(), over);
        };
        hooks.makeTaskPreferences = prefs;
        auto *dialog = new SettingsDialog(*app, std::move(hooks), parent);
        // The parent must not be null here, as the width of its window limits the dialog.
        dialog->fitToScreenWidth(parent->window()->width());
        QObject::connect(dialog, &SettingsDialog::message, dialog, std::move(message));
        return dialog;
    };
    openers.pickSkill = skillPicker(*app);
    // The task server's workflow dialogs, with the signed-in account.
    PluginManager *plugins = &app->pluginManager();
    // Run at each opening of a dialog. Without a plugin, or with a provider of another type, it
    // returns an account with its default values.
    const auto account = [plugins] {
        WorkflowAccount account;
        ProjectPlugin *plugin = plugins->activePlugin();
        if (auto *auth = plugin ? qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider()) : nullptr) {
            account.email = auth->savedEmail();
            account.isAdmin = TaskRules::_isCurrentUserAdmin(auth->customer());
        }
        return account;
    };
    // The tool-server manager is made at the chat's first show, after the
    // sign-in: asked for only when a dialog opens.
    const auto toolGroups = [app] { return app->multiMcpManager().toolGroups(); };
    openers.loadWorkflow
        = [app, toolGroups, account](QWidget *parent, ScreenOpeners::OnWorkflowLoad onLoad) -> QDialog * {
        // The account is read now, while toolGroups is handed over as a function that the dialog
        // can call.
        return new LoadPromptTemplateDialog(
            app->orvixService(), account(), toolGroups, std::move(onLoad), parent);
    };
    openers.saveWorkflow
        = [app, toolGroups, account](QWidget *parent, ScreenOpeners::SaveWorkflow save) -> QDialog * {
        MultiStepTaskDialog::Args args;
        args.initialText = save.text;
        args.initialName = save.name;
        args.onApply = std::move(save.onApply);
        args.onCancel = std::move(save.onCancel);
        return new MultiStepTaskDialog(app->orvixService(), account(), toolGroups, std::move(args), parent);
    };
    return openers;
}

WorkflowOpeners AppShell::workflowOpeners()
{
    WorkflowOpeners openers;
    openers.editor = [this](QWidget *parent, std::optional<TaskModel> task, bool isCopy,
                         std::optional<qint64> focusAgentId) {
        TaskEditDialog::Services services = TaskEditDialog::servicesOf(*m_app);
        services.pickSkill = skillPicker(*m_app);
        return TaskEditDialog::openModal(std::move(services), parent, std::move(task), isCopy, focusAgentId);
    };
    // The builder has its own title bar with the workflow's name.
    openers.builder = [this](QWidget *, const TaskModel &root) {
        // The builder gets a set of openers of its own, so it can open further pages. This is no
        // endless recursion, because the inner set is made only when the builder is opened.
        pushPage(new VisualBuilderScreen(m_app->orvixService(), root, workflowOpeners()), QString());
    };
    // The task it returns completes when the dialog has finished, so a caller can await the
    // closing. The root is taken by value and the shell is read before the wait, so nothing
    // borrowed is needed after it.
    openers.runView = [this](QWidget *parent, TaskModel root) -> QCoro::Task<> {
        auto *dialog
            = new TaskExecutionDialog(root.id.value_or(0), root.name, &m_app->orvixService(), parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        MessageDialogs::openDismissible(dialog);
        QCoro::Task<int> closed = MessageDialogs::untilFinished(dialog);
        co_await std::move(closed);
    };
    return openers;
}

// Takes ownership of the page: it becomes a child of a new frame, which the stack then owns, and
// popPage() deletes both together.
void AppShell::pushPage(QWidget *page, const QString &title)
{
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("pushedPage"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 6, 8, 6);
    auto *back = new QToolButton(frame);
    back->setObjectName(QStringLiteral("pageBack"));
    AppIcons::setThemedIcon(back, QStringLiteral("filled/arrow_back"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, &AppShell::popPage);
    // Escape leaves the page as the back arrow does; only the page shown
    // has it, as a hidden widget's shortcut does not fire.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), frame);
    escape->setObjectName(QStringLiteral("pageBackShortcut"));
    escape->setContext(Qt::WindowShortcut);
    // Goes through the button's click, so the key and the arrow share one way out.
    connect(escape, &QShortcut::activated, back, &QToolButton::click);
    auto *label = new QLabel(title, frame);
    label->setObjectName(QStringLiteral("pageTitle"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    label->setFont(font);
    header->addWidget(back);
    header->addWidget(label, 1);
    column->addLayout(header);
    // The page must be the last widget added to the frame, after the button and the label, because
    // currentPage() takes the last direct child as the page.
    page->setParent(frame);
    column->addWidget(page, 1);
    m_pages->addWidget(frame);
    // Adding a widget to the stack does not show it when there already is a current one.
    m_pages->setCurrentWidget(frame);
}

void AppShell::popPage()
{
    // One page left means only the chat, which stays.
    if (m_pages->count() <= 1)
        return;
    QWidget *top = m_pages->widget(m_pages->count() - 1);
    m_pages->removeWidget(top);
    // removeWidget() leaves the frame alive and still owned by the stack, so it must be deleted
    // here. It is done later because the call often comes from the click of the back button inside
    // that frame.
    top->deleteLater();
    // With the chat and two pages the count was 3 and index 2 was removed; the count is now 2 and
    // index 1 comes up.
    m_pages->setCurrentIndex(m_pages->count() - 1);
}

QWidget *AppShell::currentPage() const
{
    // Before start() both pointers are null, and the result is null too.
    QWidget *frame = m_pages ? m_pages->currentWidget() : nullptr;
    if (!frame || frame == m_chatScreen)
        return m_chatScreen;
    // The page itself, below the header.
    const QList<QWidget *> children = frame->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? frame : children.last();
}
