/*
 * Shows a side panel with four tabs, suggestions, help, tools and resources, and carries a chosen
 * prompt into a fresh conversation. The tabs hold no state of their own: a change of plugin,
 * servers or language throws all four pages away and builds them again from the services. What
 * outlives a rebuild is the open tab's index, the selected server and the language code whose
 * prompts were last asked for. A chosen prompt first asks for the panel to close, then a coroutine
 * resets the conversation and hands the text to the sink, in that order. Slow work runs in such
 * tasks, which check guarded pointers after each wait before they touch a widget.
 */
#include "ui/chat/tools_drawer.h"

#include "core/task_start.h"

#include "ui/chat/cards/chat_colors.h"

#include "account/palvaneai_prompts.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "desktop/language_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "plugins/suggestion_display.h"
#include "tools/multi_mcp_manager.h"
#include "ui/chat/dialogs/tool_test_dialog.h"
#include "icons/app_icons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

using namespace std::chrono_literals;

namespace {

// The equal stretches above and below keep the content in the middle of the page. An empty line
// adds no second label, so the title then stands alone under its icon.
QWidget *emptyState(const QString &icon, const QString &title, const QString &line, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("emptyState"));
    // The theme's background, as the pages that list something have: the
    // tab frame's own grey must not show through.
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Window);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(AppIcons::iconLabel(icon, MaterialColors::grey500, 48, page), 0, Qt::AlignCenter);
    auto *heading = new QLabel(title, page);
    heading->setObjectName(QStringLiteral("emptyTitle"));
    layout->addWidget(heading, 0, Qt::AlignCenter);
    if (!line.isEmpty()) {
        auto *text = new QLabel(line, page);
        text->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(text, 0, Qt::AlignCenter);
    }
    layout->addStretch(1);
    return page;
}

// The area takes ownership of the content, which is why callers can create it without a parent.
// Being resizable, it fits the content to its viewport, so cards follow the drawer's width and
// scroll once they need more height.
QScrollArea *scrolling(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

// A card that runs its action when clicked anywhere.
class ClickableCard : public QFrame
{
public:
    ClickableCard(std::function<void()> onClick, QWidget *parent)
        : QFrame(parent)
        , m_onClick(std::move(onClick))
    {
        setFrameShape(QFrame::StyledPanel);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The action runs on release, not on press, and only if the pointer is still over the card:
    // pressing, sliding off and letting go cancels the click. Other buttons and an empty action do
    // nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// The steps after choosing run on after the drawer is gone: only the snack
// bars need a window.
QCoro::Task<> runSuggestion(
    QPointer<QWidget> window, ChatService *chat, ToolsDrawer::PromptSink sink, PromptSuggestion suggestion)
{
    // All arguments are copies kept in the coroutine's frame, so they last across the waits. The
    // window is guarded and reads as null once destroyed; the chat is a plain pointer and has to
    // live until the task ends.
    try {
        appLogger().info(
            QStringLiteral("💡 Suggestion chosen: %1 | %2").arg(suggestion.title, suggestion.prompt));
        co_await QCoro::sleepFor(300ms);
        // The reset is awaited before the prompt goes out, so the prompt lands in the new
        // conversation. If the reset throws, the sink is not called and the failure is logged and,
        // with a window left, shown.
        co_await chat->resetConversation();
        appLogger().info(QStringLiteral("🔄 Conversation reset before executing suggestion"));
        sink(suggestion.prompt);
        if (window)
            SnackBar::show(
                window, QStringLiteral("📝 Prompt loaded and executing..."), SnackBar::Kind::plain, 2000);
    } catch (const std::exception &failure) {
        appLogger().error(QStringLiteral("❌ Error setting prompt in input field: ") + failureText(failure));
        if (window)
            SnackBar::show(window, QStringLiteral("Error: ") + failureText(failure), SnackBar::Kind::failure);
    }
}

// Like runSuggestion, but this one gives up if the window is gone before the reset, leaving the
// conversation as it was. Once the reset has begun, the prompt is delivered even if the window
// disappears meanwhile; just the closing notice is dropped.
QCoro::Task<> runHelpPrompt(
    QPointer<QWidget> window, ChatService *chat, ToolsDrawer::PromptSink sink, PromptSuggestion entry)
{
    try {
        if (!window)
            co_return;
        SnackBar::show(window, QStringLiteral("🔄 Resetting conversation..."), SnackBar::Kind::plain, 10000);
        co_await QCoro::sleepFor(100ms);
        if (!window)
            co_return;
        co_await chat->resetConversation();
        appLogger().info(QStringLiteral("🔄 Conversation reset before executing help prompt"));
        sink(entry.prompt);
        if (window)
            SnackBar::show(window, QStringLiteral("📚 Help prompt loaded"), SnackBar::Kind::plain, 2000);
    } catch (const std::exception &failure) {
        appLogger().error(QStringLiteral("Error setting help prompt: ") + failureText(failure));
        if (window)
            SnackBar::show(
                window, QStringLiteral("❌ Error: ") + failureText(failure), SnackBar::Kind::failure, 3000);
    }
}

} // namespace

// The order matters here: the header must be stored before paintHeader styles it, and the tab
// widget must exist before the first rebuildTabs, which reads its current index.
ToolsDrawer::ToolsDrawer(PluginManager &plugins, MultiMCPManager &mcp, ChatService &chat,
    LanguageService &language, PromptSink onPrompt, QWidget *parent)
    : QWidget(parent)
    , m_plugins(plugins)
    , m_mcp(mcp)
    , m_chat(chat)
    , m_language(language)
    , m_onPrompt(std::move(onPrompt))
{
    setObjectName(QStringLiteral("toolsDrawer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("drawerHeader"));
    m_header = header;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/lightbulb"), MaterialColors::amber600, 36, header));
    auto *titles = new QVBoxLayout;
    auto *title = SmallWidgets::titleLabel(QStringLiteral("Suggestions and Tools"), header);
    titles->addWidget(title);
    titles->addWidget(new QLabel(QStringLiteral("Quick suggestions and MCP Server Tools"), header));
    headerLayout->addLayout(titles, 1);
    layout->addWidget(header);
    paintHeader();

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("drawerTabs"));
    m_tabs->setUsesScrollButtons(true);
    layout->addWidget(m_tabs, 1);

    connect(&m_mcp, &MultiMCPManager::changed, this, &ToolsDrawer::rebuildTabs);
    connect(&m_plugins, &PluginManager::changed, this, &ToolsDrawer::rebuildTabs);
    // The rebuild shows the new language's texts at once, while the prompts may still be the old
    // ones. If the check starts a reload, that task rebuilds the tabs a second time when the
    // prompts have arrived.
    connect(&m_language, &LanguageService::changed, this, [this] {
        checkLanguage();
        rebuildTabs();
    });
    // The prompts are reloaded when the drawer opens (showEvent), not when
    // it is made with the chat.
    rebuildTabs();
}

// The limit itself counts as narrow: a window of 600 gives 360, one of 601 gives 480.
int ToolsDrawer::widthFor(int windowWidth) { return windowWidth > 600 ? 480 : 360; }

// The colours are written into a style sheet as fixed values, so they don't follow the palette by
// themselves; changeEvent calls this again when it changes. A window colour with a lightness below
// 128 of 255 counts as dark.
void ToolsDrawer::paintHeader()
{
    // The header takes the tones of the menu drawer's header in either theme.
    const ChatColors c = ChatColors::forTheme(palette().color(QPalette::Window).lightness() < 128);
    // The selectors name the header by its object name, so the colours stay on it and the labels
    // inside it and don't reach the tabs. Renaming the object would drop the styling.
    m_header->setStyleSheet(
        QStringLiteral("#drawerHeader { background: %1; } #drawerHeader QLabel { color: %2; }")
            .arg(c.drawerHeader.name(), c.onDrawerHeader.name()));
}

void ToolsDrawer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_header)
        paintHeader();
    // This may come together with the language service's own signal; the second check finds the
    // code unchanged and returns.
    if (event->type() == QEvent::LocaleChange)
        checkLanguage();
}

void ToolsDrawer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored. The drawer was open all along then, so the chosen server and the loaded prompts
    // are kept.
    if (event->spontaneous())
        return;
    m_selectedServer = QStringLiteral("All");
    // An empty code equals no language, so the check queued below reloads the prompts on each
    // opening, even if the language is the same. Should a language signal run the check first, the
    // queued one finds the code set and starts no second reload.
    m_languageCode.reset();
    rebuildTabs();
    // Started from the event loop, like the first one, never inside show().
    QTimer::singleShot(0, this, &ToolsDrawer::checkLanguage);
}

// Just the language part is compared, without the region: going from en_US to en_GB leaves the
// code at "en" and loads nothing.
void ToolsDrawer::checkLanguage()
{
    const QString code = QLocale::languageToCode(m_language.currentLocale().language());
    if (m_languageCode == code)
        return;
    // The code is stored before the task starts, so further checks during the load don't start it
    // again. It also stays after a failed load; the next attempt comes with another language or
    // the next opening.
    m_languageCode = code;
    startTask(reloadPromptsForLanguage(code), "Reload prompts for language");
}

// The code is taken by value because the coroutine outlasts the caller's string. With no active
// plugin there is nothing to wait for, but the tabs are still rebuilt and the signal is still
// sent.
QCoro::Task<> ToolsDrawer::reloadPromptsForLanguage(QString code)
{
    QPointer<ToolsDrawer> self(this);
    try {
        if (ProjectPlugin *plugin = m_plugins.activePlugin())
            co_await plugin->reloadPromptsForLanguage(code);
        // The drawer may have been destroyed during the wait, so this check has to come before any
        // member is used. The failure branch below needs no such check, as it uses just the logger
        // and the code.
        if (!self)
            co_return;
        rebuildTabs();
        Q_EMIT promptsReloaded();
    } catch (const std::exception &failure) {
        // A failed reload leaves the present tabs as they are and sends no promptsReloaded.
        appLogger().error(
            QStringLiteral("Failed to reload prompts for language %1: %2").arg(code, failureText(failure)));
    }
}

void ToolsDrawer::rebuildTabs()
{
    // Before the first build there is no tab and the index is -1, which becomes 0. Later the
    // user's tab is restored by its position, so the four tabs must keep their number and order.
    const int current = qMax(0, m_tabs->currentIndex());
    // Painting is held back until the new pages are in place, so the emptied tab bar and the jump
    // to the first tab don't flicker. It has to be switched on again at the end, or the tabs would
    // stay frozen.
    m_tabs->setUpdatesEnabled(false);
    while (m_tabs->count() > 0) {
        QWidget *page = m_tabs->widget(0);
        // Removing a tab doesn't delete its page, so without the two calls below the old pages
        // would pile up as children.
        m_tabs->removeTab(0);
        // Out of the tree at once, deleted later: the rebuild may come from
        // a signal of a widget on that page.
        page->setParent(nullptr);
        page->deleteLater();
    }
    m_tabs->addTab(buildSuggestionsTab(), QStringLiteral("Suggestions"));
    m_tabs->addTab(buildHelpTab(), QStringLiteral("Help"));
    m_tabs->addTab(buildToolsTab(), QStringLiteral("Tools"));
    m_tabs->addTab(buildResourcesTab(), QStringLiteral("Resources"));
    m_tabs->setCurrentIndex(current);
    m_tabs->setUpdatesEnabled(true);
}

// Shared by the suggestions and the help tab, which differ in avatar, colour, subtitle and action.
// The action is moved into the card and lives as long as the card does.
QWidget *ToolsDrawer::suggestionCard(const PromptSuggestion &suggestion, const QString &avatar,
    const QString &colour, const QString &subtitle, std::function<void()> onChoose, QWidget *parent)
{
    auto *card = new ClickableCard(std::move(onChoose), parent);
    card->setObjectName(QStringLiteral("suggestionCard"));
    card->setProperty("prompt", suggestion.prompt);
    auto *row = new QHBoxLayout(card);
    auto *circle = new QLabel(avatar, card);
    circle->setFixedSize(36, 36);
    circle->setAlignment(Qt::AlignCenter);
    // A radius of 18 is half the fixed size of 36, which makes the square label a circle; change
    // both together.
    circle->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 18px;").arg(colour));
    row->addWidget(circle);
    auto *texts = new QVBoxLayout;
    texts->addWidget(SmallWidgets::boldLabel(suggestion.title, card));
    auto *sub = new ElidedLabel(subtitle, 2, card);
    sub->setObjectName(QStringLiteral("suggestionSubtitle"));
    sub->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    row->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/arrow_forward"), MaterialColors::grey500, 20, card));
    return card;
}

QWidget *ToolsDrawer::buildSuggestionsTab()
{
    // The two empty pages tell different cases apart: no plugin is active, or one is active but no
    // prompts came with it.
    if (!m_plugins.activePlugin())
        return emptyState(QStringLiteral("outlined/lightbulb"), QStringLiteral("No plugin active"),
            QStringLiteral("Load a plugin to see suggestions"), this);
    // The shared prompts may not have been created yet, so their presence is tested before they
    // are read; without them the tab counts as empty.
    const SuggestionsByCategory all = PalvaneAIPrompts::hasInstance()
        ? PalvaneAIPrompts::instance().suggestionsByCategory
        : SuggestionsByCategory {};
    if (all.isEmpty())
        return emptyState(QStringLiteral("outlined/lightbulb"), QStringLiteral("No suggestions available"),
            QStringLiteral("This plugin has no quick suggestions"), this);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("suggestionsList"));
    auto *layout = new QVBoxLayout(content);
    for (const SuggestionCategory &section : SuggestionDisplay::suggestionSections(all)) {
        const SuggestionDisplay::CategoryLook look = SuggestionDisplay::lookOf(
            section.first, AppLocalizations::forLocale(m_language.currentLocale()));
        auto *heading = SmallWidgets::boldLabel(look.displayName, content);
        heading->setObjectName(QStringLiteral("sectionTitle"));
        heading->setStyleSheet(QStringLiteral("color: palette(highlight); font-size: 15px;"));
        layout->addWidget(heading);
        // Each action holds its own copy of the suggestion, since the map read above ends with
        // this function while the card stays clickable.
        for (const PromptSuggestion &suggestion : section.second)
            layout->addWidget(suggestionCard(
                suggestion, look.avatar, look.colour, SuggestionDisplay::subtitle(suggestion.prompt),
                [this, suggestion] { chooseSuggestion(suggestion); }, content));
    }
    layout->addStretch(1);
    return scrolling(content, this);
}

QWidget *ToolsDrawer::buildHelpTab()
{
    if (!m_plugins.activePlugin())
        return emptyState(
            QStringLiteral("filled/help_outline"), QStringLiteral("No plugin active"), QString(), this);
    const SuggestionsByCategory all = PalvaneAIPrompts::hasInstance()
        ? PalvaneAIPrompts::instance().suggestionsByCategory
        : SuggestionsByCategory {};
    // The help entries are picked from the same prompts as the suggestions, so a reload for
    // another language renews both tabs.
    const QList<PromptSuggestion> entries = SuggestionDisplay::helpEntries(all);
    if (entries.isEmpty())
        return emptyState(
            QStringLiteral("filled/help_outline"), QStringLiteral("No help available"), QString(), this);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("helpList"));
    auto *layout = new QVBoxLayout(content);
    const AppLocalizations &texts = AppLocalizations::forLocale(QLocale(m_languageCode.value_or(QString())));
    for (const PromptSuggestion &entry : entries) {
        // The tips entry takes its subtitle from the localized texts, as choosing it opens a text
        // and sends no prompt. The other entries preview the prompt they would send.
        if (SuggestionDisplay::isTipsEntry(entry))
            layout->addWidget(suggestionCard(
                entry, QStringLiteral("💡"), MaterialColors::orange500.name(), texts.showTipsAndTricks(),
                [this, entry] { chooseHelpEntry(entry); }, content));
        else
            layout->addWidget(suggestionCard(
                entry, QStringLiteral("🎯"), MaterialColors::green500.name(),
                SuggestionDisplay::subtitle(entry.prompt), [this, entry] { chooseHelpEntry(entry); },
                content));
    }
    layout->addStretch(1);
    return scrolling(content, this);
}

void ToolsDrawer::chooseSuggestion(const PromptSuggestion &suggestion)
{
    if (suggestion.prompt.isEmpty())
        return;
    // The window is looked up before the close request, while the drawer is surely still in it.
    // Members are read after the signal, so a receiver may hide the drawer or delete it later, but
    // must not delete it on the spot.
    QPointer<QWidget> window = this->window();
    Q_EMIT closeRequested();
    startTask(runSuggestion(window, &m_chat, m_onPrompt, suggestion), "Run suggestion");
}

void ToolsDrawer::chooseHelpEntry(const PromptSuggestion &entry)
{
    if (entry.prompt.isEmpty())
        return;
    // Tips leave the conversation alone, while any other entry resets it. The test for an empty
    // prompt comes first, so a tips entry without a prompt does nothing either.
    if (SuggestionDisplay::isTipsEntry(entry)) {
        startTask(showTips(entry), "Show tips");
        return;
    }
    QPointer<QWidget> window = this->window();
    Q_EMIT closeRequested();
    startTask(runHelpPrompt(window, &m_chat, m_onPrompt, entry), "Run help prompt");
}

QCoro::Task<> ToolsDrawer::showTips(PromptSuggestion entry)
{
    QPointer<QWidget> window = this->window();
    QFile file(
        PalvaneAIPrompts::assetRoot() + QLatin1Char('/') + QLatin1String(SuggestionDisplay::TipsFileName));
    // The file is read before the close request: on failure the drawer stays open and can show the
    // error itself.
    if (!file.open(QIODevice::ReadOnly)) {
        const QString error = file.errorString();
        appLogger().error(QStringLiteral("Error loading tips: ") + error);
        SnackBar::show(this, QStringLiteral("❌ Could not load tips: ") + error, SnackBar::Kind::failure);
        co_return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    Q_EMIT closeRequested();
    // From here on the drawer may be gone, so the rest uses just the window, the entry and the
    // text read above, all held by the coroutine.
    if (!window)
        co_return;
    QPointer<QDialog> dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("tipsDialog"));
    dialog->setWindowTitle(entry.title);
    // A narrow window is filled in width, a wider one to 60 percent: 500 gives 500 and 1000 gives
    // 600. The height is 80 percent in both cases and can't be dragged beyond that, while longer
    // tips scroll.
    const int width = window->width() < 600 ? window->width() : int(window->width() * 0.6);
    dialog->resize(width, int(window->height() * 0.8));
    dialog->setMaximumHeight(int(window->height() * 0.8));
    auto *layout = new QVBoxLayout(dialog);
    auto *header = new QHBoxLayout;
    header->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/lightbulb"), MaterialColors::amber600, 26, dialog));
    auto *title = SmallWidgets::titleLabel(entry.title, dialog);
    header->addWidget(title, 1);
    QToolButton *close = SmallWidgets::closeButton(QStringLiteral("closeTips"), dialog);
    connect(close, &QToolButton::clicked, dialog, &QDialog::accept);
    header->addWidget(close);
    layout->addLayout(header);
    auto *line = new QFrame(dialog);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto *browser = new QTextBrowser(dialog);
    browser->setObjectName(QStringLiteral("tipsText"));
    // Without this a click on a link would make the browser load the target in place of the tips.
    browser->setOpenLinks(false);
    browser->setMarkdown(text);
    browser->document()->setDocumentMargin(16);
    layout->addWidget(browser, 1);
    // Opening returns at once and blocks just the parent window; the coroutine then sleeps until
    // the dialog is finished. The dialog is a child of the window and may be destroyed with it
    // during that wait, hence the guarded pointer and the check before deleting.
    dialog->open();
    co_await MessageDialogs::untilFinished(dialog);
    if (dialog)
        dialog->deleteLater();
}

// Choosing the server already shown costs nothing. Otherwise the rebuild replaces the very combo
// box whose signal led here, which works because rebuildTabs deletes old pages later.
void ToolsDrawer::setSelectedServer(const QString &server)
{
    if (m_selectedServer == server)
        return;
    m_selectedServer = server;
    rebuildTabs();
}

QWidget *ToolsDrawer::buildToolsTab()
{
    const QList<MCPTool> tools = m_mcp.allAvailableTools();
    struct Entry {
        QString name;
        int count;
        bool connected;
    };
    // The first entry stands for all servers together; it has no connection of its own and is
    // marked as connected.
    QList<Entry> entries { { QStringLiteral("All"), int(tools.size()), true } };
    for (const MCPClientDef &client : m_mcp.clients())
        entries.append({ client.name(), int(client.availableTools().size()), client.isConnected() });
    const bool known = std::any_of(
        entries.begin(), entries.end(), [this](const Entry &e) { return e.name == m_selectedServer; });
    // The selected server may have been removed since the last build. Falling back here, before
    // the list is chosen and the filter filled, keeps both in agreement and gives the combo box an
    // entry to find.
    if (!known)
        m_selectedServer = QStringLiteral("All");
    QList<MCPTool> shown = tools;
    if (m_selectedServer != QLatin1String("All")) {
        for (const MCPClientDef &client : m_mcp.clients()) {
            if (client.name() == m_selectedServer) {
                shown = client.availableTools();
                break;
            }
        }
    }

    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *strip = new QHBoxLayout;
    strip->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/dns"), palette().color(QPalette::Highlight), 20, page));
    strip->addWidget(new QLabel(QStringLiteral("MCP Server:"), page));
    auto *filter = new QComboBox(page);
    filter->setObjectName(QStringLiteral("serverFilter"));
    for (const Entry &entry : entries) {
        const QIcon icon = entry.connected
            ? AppIcons::namedIcon(QStringLiteral("filled/check_circle"), MaterialColors::green600)
            : AppIcons::namedIcon(QStringLiteral("filled/cancel"), MaterialColors::red600);
        // The visible text carries the count, the item data the bare name: a server "files" with 3
        // tools reads "files (3)" but is stored as "files". Lookup and selection go by the data,
        // so a changed count doesn't lose the selection.
        filter->addItem(icon, QStringLiteral("%1 (%2)").arg(entry.name).arg(entry.count), entry.name);
        filter->setItemData(filter->count() - 1, entry.connected, Qt::UserRole + 1);
    }
    filter->setCurrentIndex(filter->findData(m_selectedServer));
    // This signal comes from a choice by the user, not from setCurrentIndex. With
    // currentIndexChanged, setting the index from code could call back into the selection.
    connect(filter, &QComboBox::activated, this,
        [this, filter](int index) { setSelectedServer(filter->itemData(index).toString()); });
    strip->addWidget(filter, 1);
    layout->addLayout(strip);

    // The filter strip is already in the layout, so the user can still switch to another server
    // from the empty page.
    if (shown.isEmpty()) {
        layout->addWidget(emptyState(QStringLiteral("filled/search_off"),
                              QStringLiteral("No tools available for ") + m_selectedServer, QString(), page),
            1);
        return page;
    }
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("toolCards"));
    auto *cards = new QVBoxLayout(content);
    for (const MCPTool &tool : shown)
        cards->addWidget(buildToolCard(tool, content));
    cards->addStretch(1);
    layout->addWidget(scrolling(content, page), 1);
    return page;
}

// The card starts folded: header unchecked, body hidden, chevron to the right, and these three
// must agree at the start. The fold state isn't stored, so a rebuild folds all cards again.
QWidget *ToolsDrawer::buildToolCard(const MCPTool &tool, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("toolCard"));
    card->setProperty("toolName", tool.name);
    card->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(card);
    auto *header = new QToolButton(card);
    header->setObjectName(QStringLiteral("toolCardHeader"));
    header->setCheckable(true);
    header->setAutoRaise(true);
    AppIcons::setThemedIcon(header, QStringLiteral("filled/chevron_right"));
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setText(tool.name);
    QFont headerFont = header->font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    layout->addWidget(header);
    if (tool.description && !tool.description->isEmpty()) {
        auto *sub = new ElidedLabel(*tool.description, 2, card);
        sub->setObjectName(QStringLiteral("toolSubtitle"));
        sub->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(sub);
    }
    auto *body = new QWidget(card);
    body->setObjectName(QStringLiteral("toolCardBody"));
    // Hidden explicitly, or the body would appear along with the card.
    body->setVisible(false);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 0, 16, 16);
    if (tool.description && !tool.description->isEmpty()) {
        bodyLayout->addWidget(SmallWidgets::boldLabel(QStringLiteral("Description:"), body));
        auto *full = new QLabel(*tool.description, body);
        full->setWordWrap(true);
        full->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bodyLayout->addWidget(full);
    }
    if (tool.inputSchema) {
        auto *schemaRow = new QHBoxLayout;
        schemaRow->addWidget(SmallWidgets::boldLabel(QStringLiteral("Input Schema:"), body), 1);
        auto *copy = new QToolButton(body);
        copy->setObjectName(QStringLiteral("copySchema"));
        AppIcons::setThemedIcon(copy, QStringLiteral("outlined/content_copy"));
        copy->setAutoRaise(true);
        copy->setToolTip(QStringLiteral("Copy schema"));
        // The clipboard gets the schema on one line, while the text field below shows it indented
        // by two spaces. The string is made here and copied into the action, so it doesn't depend
        // on the tool passed in.
        const QString compact = QString::fromStdString(tool.inputSchema->dump());
        connect(copy, &QToolButton::clicked, this, [this, compact] {
            QApplication::clipboard()->setText(compact);
            SnackBar::show(this, QStringLiteral("Copied to clipboard"), SnackBar::Kind::plain, 1000);
        });
        schemaRow->addWidget(copy);
        bodyLayout->addLayout(schemaRow);
        auto *schema = new QPlainTextEdit(QString::fromStdString(tool.inputSchema->dump(2)), body);
        schema->setObjectName(QStringLiteral("schemaText"));
        schema->setReadOnly(true);
        schema->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        schema->setMinimumHeight(120);
        bodyLayout->addWidget(schema);
    }
    auto *test = new QPushButton(QStringLiteral("Test Tool"), body);
    AppIcons::setThemedIcon(test, QStringLiteral("filled/play_arrow"));
    test->setObjectName(QStringLiteral("testTool"));
    // The tool is captured by value, because the reference belongs to a list that ends with
    // buildToolsTab.
    connect(test, &QPushButton::clicked, this, [this, tool] { openToolTest(tool); });
    bodyLayout->addWidget(test);
    layout->addWidget(body);
    // With the body as context the connection ends when the body is destroyed. The checked state
    // drives visibility and icon together, so they can't drift apart.
    connect(header, &QToolButton::toggled, body, [header, body](bool open) {
        body->setVisible(open);
        AppIcons::setThemedIcon(
            header, open ? QStringLiteral("filled/expand_more") : QStringLiteral("filled/chevron_right"));
    });
    return card;
}

void ToolsDrawer::openToolTest(const MCPTool &tool)
{
    auto *dialog = new ToolTestDialog(tool, m_mcp, window());
    // Nobody keeps the pointer, so the dialog deletes itself on closing. Its parent is the window,
    // not the card or the drawer, so a rebuild of the tabs leaves an open test alone.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The resources of all servers are listed here; neither the server filter nor the active plugin
// plays a part.
QWidget *ToolsDrawer::buildResourcesTab()
{
    const QList<MCPResource> resources = m_mcp.allAvailableResources();
    if (resources.isEmpty())
        return emptyState(
            QStringLiteral("filled/folder"), QStringLiteral("No resources available"), QString(), this);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    for (const MCPResource &resource : resources) {
        auto *row = new QLabel(content);
        row->setObjectName(QStringLiteral("resourceRow"));
        row->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The label shows rich text, so name and address are escaped; a less-than sign in a name
        // would otherwise be read as the start of a tag. Both go in with one arg call, so a "%2"
        // inside a name stays as it is instead of being replaced by the address.
        row->setText(QStringLiteral("<b>%1</b><br><span style=\"color:grey\">%2</span>")
                         .arg(resource.name.toHtmlEscaped(), resource.uri.toHtmlEscaped()));
        layout->addWidget(row);
    }
    layout->addStretch(1);
    return scrolling(content, this);
}
