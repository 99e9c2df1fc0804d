/*
 * Builds the chat screen's dialogs: welcome, about, trace log, text views and the reset and logout
 * questions. Each show function creates its dialog through makeDialog, fills it, opens it without
 * blocking and returns it. The dialogs delete themselves on close, so a caller that keeps the
 * pointer needs a QPointer. Work that outlasts a click, such as resetting or logging out, keeps
 * its dialog open and closes it from a completion callback. The two text views share textDialog,
 * which lays out the window but leaves opening it to them.
 */
#include "ui/chat/dialogs/chat_dialogs.h"

#include "core/task_start.h"
#include "desktop/windows_tray_service.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "records/agent_skill.h"
#include "ui/widgets/notice_views.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/theme_palette.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Every dialog here starts from this. The object name identifies it to code that searches the
// widget tree, and WA_DeleteOnClose frees it, with its children and the connections made on it,
// once it is closed.
QDialog *makeDialog(QWidget *parent, const QString &objectName, const QString &title)
{
    auto *d = new QDialog(parent);
    d->setObjectName(objectName);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(title);
    return d;
}

// The body of an alert: the dialogs' margins and the room of the toolkit's
// alert dialogs, so that a short question is not pressed against the frame.
QVBoxLayout *alertColumn(QDialog *d, int minimumWidth = 380)
{
    // Constructing the layout on the dialog installs it at once, so what is added to it later
    // becomes the dialog's child. Callers use the default width of 380; the about dialog asks for
    // 400.
    auto *layout = new QVBoxLayout(d);
    layout->setContentsMargins(SmallWidgets::dialogMargins());
    layout->setSpacing(14);
    d->setMinimumWidth(minimumWidth);
    return layout;
}

// The dialog's buttons in the platform's order, by their roles.
QDialogButtonBox *alertButtons(QVBoxLayout *layout)
{
    auto *buttons = new QDialogButtonBox;
    // A little more room than the usual spacing sets the buttons apart from the text above them.
    layout->addSpacing(4);
    layout->addWidget(buttons);
    return buttons;
}

QLabel *bold(const QString &text)
{
    // The label shows rich text, so the text is escaped first: a title such as "R&D" appears
    // literally and cannot be taken for formatting.
    auto *l = new QLabel(QStringLiteral("<b>%1</b>").arg(text.toHtmlEscaped()));
    l->setWordWrap(true);
    return l;
}

} // namespace

namespace ChatDialogs {

QString appHelpUrl()
{
    // The path begins with a slash, so it relies on the origin ending without one.
    return PalvaneAIConfig::cloudOrigin()
        + QStringLiteral("/dovrelai/palvaneai/help/palvaneai_user_guide.html");
}

QString schedulerHelpUrl()
{
    return PalvaneAIConfig::cloudOrigin()
        + QStringLiteral("/dovrelai/palvaneai/help/task_scheduler_user_guide.html");
}

// Greets the user with a list of hints; withWorkflowsRow adds a fourth one. Both the close button
// and "Got it!" accept the dialog, so its result does not tell them apart.
QDialog *showWelcomeOverlay(QWidget *parent, bool withWorkflowsRow)
{
    QDialog *d = makeDialog(
        parent, QStringLiteral("welcomeOverlay"), localized(&AppLocalizations::welcome, "Welcome!"));
    d->setMaximumWidth(500);
    // Wrapped labels would let the dialog shrink to a narrow column.
    const int room = parent ? parent->window()->width() - 32 : 460;
    // Follows the window but stays between 280 and 460: a window 400 wide gives 368, one 1200 wide
    // gives 460, and one 300 wide gives 280 instead of 268. The maximum of 500 set above is beyond
    // this range, so the two limits cannot conflict.
    d->setMinimumWidth(std::clamp(room, 280, 460));
    auto *layout = new QVBoxLayout(d);
    auto *head = new QHBoxLayout;
    head->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/waving_hand"), MaterialColors::amber600, 24, d));
    QLabel *title = bold(localized(&AppLocalizations::welcome, "Welcome!"));
    SmallWidgets::makeTitle(title);
    head->addWidget(title, 1);
    QToolButton *close = SmallWidgets::closeButton(QStringLiteral("closeWelcome"), d);
    QObject::connect(close, &QToolButton::clicked, d, &QDialog::accept);
    head->addWidget(close);
    layout->addLayout(head);
    layout->addWidget(bold(localized(&AppLocalizations::howToUseThisTool, "How to use this tool:")));
    // Local to this function. The icon is a plain literal turned into a QString when its row is
    // built; the texts are already in the user's language.
    struct Item {
        const char *icon;
        QString title;
        QString description;
    };
    QList<Item> items {
        { "filled/edit_note", localized(&AppLocalizations::enterYourPrompt, "Enter your prompt"),
            localized(&AppLocalizations::enterYourPromptDescription,
                "Type your question or request in the input field at the bottom") },
        { "outlined/lightbulb", localized(&AppLocalizations::quickSuggestions, "Quick suggestions"),
            localized(&AppLocalizations::quickSuggestionsDescription,
                "Click the \"Suggestions & Tools\" button in the toolbar for ready-to-use prompts") },
        { "filled/format_list_numbered",
            localized(&AppLocalizations::multiStepWorkflows, "Multi-step workflows"),
            localized(&AppLocalizations::multiStepWorkflowsDescription,
                "Use line breaks to create multi-step instructions") },
    };
    if (withWorkflowsRow)
        items.append({ "outlined/schedule", QStringLiteral("Workflows"),
            localized(&AppLocalizations::workflowsDescription,
                "Access workflows from the menu to automate recurring AI tasks") });
    // as_const keeps the range loop from detaching the list, which is not const because a row may
    // have been appended.
    for (const Item &item : std::as_const(items)) {
        auto *row = new QHBoxLayout;
        // Aligned to the top, so the icon stays beside the item's title when the description wraps
        // to several lines.
        row->addWidget(AppIcons::iconLabel(
                           QString::fromLatin1(item.icon), d->palette().color(QPalette::Highlight), 24, d),
            0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(bold(item.title));
        auto *desc = new QLabel(item.description);
        desc->setWordWrap(true);
        QFont f = desc->font();
        // Scaled from the label's own font, so the description keeps its proportion to the title
        // whatever the system size: 10 points become 9.
        f.setPointSizeF(f.pointSizeF() * 0.9);
        desc->setFont(f);
        texts->addWidget(desc);
        row->addLayout(texts, 1);
        layout->addLayout(row);
    }
    auto *gotIt = new QPushButton(localized(&AppLocalizations::gotIt, "Got it!"));
    gotIt->setObjectName(QStringLiteral("gotIt"));
    QObject::connect(gotIt, &QPushButton::clicked, d, &QDialog::accept);
    layout->addWidget(gotIt);
    MessageDialogs::openDismissible(d);
    return d;
}

// The branding's logo at 64 x 64; the program's own icon when the logo is
// not among the bundled images.
static QPixmap aboutLogo(const QString &asset, qreal dpr)
{
    // The side is in logical pixels. Both branches make the pixmap dpr times larger and then
    // record the ratio, so at a ratio of 2 it has up to 128 pixels a side, is laid out at 64 and
    // stays sharp.
    const int side = 64;
    QPixmap logo(asset);
    if (!logo.isNull()) {
        // The aspect ratio is kept, so a logo that is not square comes out smaller in one
        // direction: 200 by 100 becomes 64 by 32 at a ratio of 1.
        logo = logo.scaled(QSize(side, side) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        logo.setDevicePixelRatio(dpr);
        return logo;
    }
    QPixmap drawn(QSize(side, side) * dpr);
    drawn.setDevicePixelRatio(dpr);
    // A new QPixmap has undefined contents, so it must be cleared before the icon is drawn on it.
    drawn.fill(Qt::transparent);
    QSvgRenderer renderer(WindowsTrayService::appIconResource());
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle is in logical units, as the painter already scales by the pixmap's device
    // pixel ratio; multiplying by dpr here would enlarge the icon twice.
    renderer.render(&painter, QRectF(0, 0, side, side));
    return drawn;
}

QDialog *showAboutDialog(QWidget *parent, DovrelAIApp &app)
{
    QDialog *d = makeDialog(parent, QStringLiteral("aboutDialog"), QStringLiteral("About"));
    auto *layout = alertColumn(d, 400);
    // Without an active plug-in the program describes itself. The values in braces fill
    // AppBranding by position, so reordering that struct's fields would move them to other places
    // without an error as long as the types fit.
    const bool hasPlugin = app.pluginManager().activePlugin() != nullptr;
    const AppBranding b = hasPlugin
        ? app.pluginManager().branding()
        : AppBranding { QStringLiteral("DovrelAI"), QStringLiteral("Desktop AI assistant"), {}, {},
              QStringLiteral("1.0.0") };
    auto *head = new QHBoxLayout;
    head->setSpacing(16);
    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("aboutLogo"));
    // The label keeps its 64 by 64 place whatever the logo's shape, so the name beside it does not
    // shift between brandings.
    logo->setFixedSize(64, 64);
    logo->setPixmap(aboutLogo(b.logoAsset, d->devicePixelRatioF()));
    head->addWidget(logo);
    auto *names = new QVBoxLayout;
    // The program's name is the dialog's title.
    QLabel *name = SmallWidgets::titleLabel(b.appName, nullptr);
    names->addWidget(name);
    names->addWidget(new QLabel(b.appVersion));
    head->addLayout(names, 1);
    layout->addLayout(head);
    auto *tagline = new QLabel(b.tagline);
    tagline->setWordWrap(true);
    layout->addWidget(tagline);
    QDialogButtonBox *buttons = alertButtons(layout);
    // Actions, not help buttons: some platforms' button orders put help after
    // Close, every one puts actions before it ("App Help", "Scheduler Help",
    // "Close").
    QPushButton *appHelp = buttons->addButton(QStringLiteral("App Help"), QDialogButtonBox::ActionRole);
    AppIcons::setThemedIcon(appHelp, QStringLiteral("filled/help_outline"));
    QPushButton *schedulerHelp
        = buttons->addButton(QStringLiteral("Scheduler Help"), QDialogButtonBox::ActionRole);
    AppIcons::setThemedIcon(schedulerHelp, QStringLiteral("outlined/schedule"));
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    // Without a browser to open it the user is told, not left waiting.
    const auto openHelp = [d](const QString &address) {
        if (Platform::urlOpener().openUrl(QUrl(address)))
            return;
        const AppLocalizations *l = AppLocalizations::of();
        showSnackBar(d, l ? l->couldNotOpen(address) : QStringLiteral("Could not open: ") + address,
            SnackBar::Kind::failure, 5000);
    };
    QObject::connect(appHelp, &QPushButton::clicked, d, [openHelp] { openHelp(appHelpUrl()); });
    QObject::connect(schedulerHelp, &QPushButton::clicked, d, [openHelp] { openHelp(schedulerHelpUrl()); });
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::accept);
    SmallWidgets::makeDefault(close);
    MessageDialogs::openDismissible(d);
    return d;
}

// Shows the log gathered so far and goes on adding records as they arrive, until the dialog
// closes.
QDialog *showTraceLogDialog(QWidget *parent)
{
    const QString title = localized(&AppLocalizations::traceDebugLogs, "Trace / Debug Logs");
    QDialog *d = makeDialog(parent, QStringLiteral("traceLog"), title);
    // Nine tenths of the window, so 1000 by 800 gives 900 by 720. With no parent the layout's own
    // size hint is used.
    if (parent)
        d->resize(parent->window()->size() * 0.9);
    auto *layout = new QVBoxLayout(d);
    layout->addWidget(SmallWidgets::titleLabel(title, d));
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("logList"));
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Lighter tints on a dark ground, where the deep ones are hard to read;
    // on the light one an orange deep enough for small text.
    const bool dark = list->palette().color(QPalette::Base).lightness() < 128;
    const QColor errorColour = dark ? MaterialColors::red200 : MaterialColors::red800;
    const QColor warningColour = dark ? MaterialColors::orange300 : MaterialColors::orangeInk;
    // Used for the history as well as for new records, so old and new lines look the same. The
    // three values go into one arg call, which replaces the places in a single pass; a "%1" inside
    // a message is therefore left as it is.
    const auto add = [list, errorColour, warningColour](const LogRecord &r) {
        auto *item = new QListWidgetItem(
            QStringLiteral("[%1] %2 | %3")
                .arg(logLevelName(r.level), r.time.toString(QStringLiteral("HH:mm:ss.zzz")), r.message));
        // Other levels get no colour of their own and keep the list's normal text colour.
        if (r.level == LogLevel::Error)
            item->setForeground(errorColour);
        else if (r.level == LogLevel::Warning)
            item->setForeground(warningColour);
        list->addItem(item);
    };
    for (const LogRecord &r : appLogger().history())
        add(r);
    // The list is the context of both connections. The logger outlives the dialog, and the
    // connections end when the list is deleted, so no record is added to a dead widget.
    QObject::connect(&appLogger(), &AppLogger::recordAdded, list, add);
    QObject::connect(&appLogger(), &AppLogger::historyCleared, list, &QListWidget::clear);
    // The log opens at its last line and stays there while lines come in,
    // unless the user scrolls up: the range grows once the list is laid out
    // in the dialog's size, and with every new line.
    QScrollBar *bar = list->verticalScrollBar();
    // Both handlers need the same flag after this function has returned, so it lives in a shared
    // pointer that goes with the last connection.
    auto following = std::make_shared<bool>(true);
    // At a maximum of 100 and a value of 100 the flag is true. A new line raises the maximum to
    // 101, the range handler moves the value to 101, and the flag stays true. If the user scrolls
    // to 60 it turns false and later lines leave the view alone; scrolling back to the end turns
    // it on again.
    QObject::connect(bar, &QScrollBar::valueChanged, list,
        [bar, following](int value) { *following = value >= bar->maximum(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, list, [bar, following](int, int maximum) {
        if (*following)
            bar->setValue(maximum);
    });
    list->scrollToBottom();
    layout->addWidget(list, 1);
    auto *close = new QPushButton(localized(&AppLocalizations::close, QStringLiteral("Close")));
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    MessageDialogs::openDismissible(d);
    return d;
}

// A text dialog's header: its icon, the title on one line, a close button.
static QHBoxLayout *textHeader(
    QDialog *d, const QString &icon, const QString &title, const QString &closeName)
{
    auto *head = new QHBoxLayout;
    head->addWidget(AppIcons::iconLabel(icon, d->palette().color(QPalette::Highlight), 22, d));
    // One line, cut at the width the dialog gives it.
    auto *titleLabel = new ElidedLabel(title, 1, d);
    titleLabel->setObjectName(QStringLiteral("textDialogTitle"));
    SmallWidgets::makeTitle(titleLabel);
    // The label may cut the title, so the tooltip gives it in full.
    titleLabel->setToolTip(title);
    head->addWidget(titleLabel, 1);
    QToolButton *close = SmallWidgets::closeButton(closeName, d);
    QObject::connect(close, &QToolButton::clicked, d, &QDialog::accept);
    head->addWidget(close);
    return head;
}

// A read-only text under a header, with its copy and close buttons; Close
// is the dialog's default.
static QDialog *textDialog(QWidget *parent, const QString &objectName, QSize size, const QString &icon,
    const QString &title, const QString &text, const QString &closeName, QPushButton *copy)
{
    // The caller makes the copy button, since it decides what is copied and what is said
    // afterwards. Adding it to the layout below passes its ownership to the dialog. The dialog
    // comes back unopened, so the caller can still adjust it.
    QDialog *d = makeDialog(parent, objectName, title);
    // Sized first: the title is cut to the width it has.
    d->resize(size);
    auto *layout = new QVBoxLayout(d);
    layout->addLayout(textHeader(d, icon, title, closeName));
    auto *body = new QPlainTextEdit(text);
    body->setObjectName(QStringLiteral("textDialogBody"));
    body->setReadOnly(true);
    // A fixed-width font keeps columns and indentation in the text lined up.
    body->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(body, 1);
    auto *buttons = new QHBoxLayout;
    auto *closeButton = new QPushButton(QStringLiteral("Close"));
    closeButton->setObjectName(QStringLiteral("textDialogClose"));
    QObject::connect(closeButton, &QPushButton::clicked, d, &QDialog::accept);
    buttons->addStretch();
    // The button order is fixed here, copy and then Close, unlike in the alerts, whose button box
    // follows the platform.
    buttons->addWidget(copy);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    SmallWidgets::makeDefault(closeButton);
    return d;
}

// Shows the active skill's content or, with no skill active, the system prompt that the chat
// service builds.
QDialog *showSkillTextDialog(QWidget *parent, DovrelAIApp &app)
{
    ChatService &chat = app.chatService();
    const std::optional<AgentSkill> &skill = chat.activeSkill();
    // Copied into a local string, and the copy handler below captures that string. What is copied
    // is thus the text of the moment the dialog was opened, even if another skill becomes active
    // meanwhile.
    const QString text = skill ? skill->content : chat._buildSystemPrompt();
    const QString title = skill ? QStringLiteral("Skill Instructions: ") + skill->name
                                : QStringLiteral("Skill Prompt Instructions");
    const QSize window = parent ? parent->window()->size() : QSize(900, 700);
    // Below 600 wide the dialog takes the whole window size. Otherwise it leaves a margin: 1000 by
    // 800 gives 900 by 680. Without a parent, 900 by 700 stands in for the window and gives 810 by
    // 595.
    const QSize size
        = window.width() < 600 ? window : QSize(int(window.width() * 0.9), int(window.height() * 0.85));
    auto *copy = new QPushButton(QStringLiteral("Copy Skill Text"));
    copy->setObjectName(QStringLiteral("copySkillText"));
    QDialog *d = textDialog(parent, QStringLiteral("skillText"), size, QStringLiteral("outlined/description"),
        title, text.isEmpty() ? QStringLiteral("(No skill text available)") : text,
        QStringLiteral("closeSkillText"), copy);
    // The shared builder gives the body a general name; here it gets its own. The lookup goes by
    // the general name, so changing that in textDialog means changing it here, or findChild
    // returns null and this call fails.
    d->findChild<QPlainTextEdit *>(QStringLiteral("textDialogBody"))
        ->setObjectName(QStringLiteral("skillTextBody"));
    // Copies the text itself, so the "(No skill text available)" line shown for an empty one does
    // not reach the clipboard.
    QObject::connect(copy, &QPushButton::clicked, d, [d, text] {
        QApplication::clipboard()->setText(text);
        showSnackBar(
            d->parentWidget() ? d->parentWidget() : d, QStringLiteral("Skill text copied to clipboard"));
    });
    MessageDialogs::openDismissible(d);
    return d;
}

QDialog *showTextDialog(QWidget *parent, const TextView &view)
{
    auto *copy = new QPushButton(view.copyButton);
    copy->setObjectName(QStringLiteral("textDialogCopy"));
    // Null from the start without a parent, and set to null if the parent is deleted. The text is
    // then still copied, only without the message.
    QPointer<QWidget> anchor = parent;
    // The view is captured by value, so the caller's TextView need not outlive this call.
    QObject::connect(copy, &QPushButton::clicked, copy, [anchor, view] {
        QApplication::clipboard()->setText(view.text);
        if (anchor)
            showSnackBar(anchor, view.copied, SnackBar::Kind::plain, view.copiedMs);
    });
    const QSize window = parent ? parent->window()->size() : QSize(900, 700);
    // The view chooses its share of the width, with upper limits of 900 by 800. A window 1200 by
    // 1000 with a share of 0.5 gives 600 wide, and 800 high instead of 850.
    const QSize size(
        std::min(900, int(window.width() * view.widthShare)), std::min(800, int(window.height() * 0.85)));
    QDialog *d = textDialog(parent, QStringLiteral("textDialog"), size, view.icon, view.title, view.text,
        QStringLiteral("closeTextDialog"), copy);
    d->open();
    return d;
}

// Asks before the conversation is cleared. Cancel closes the dialog at once; Reset keeps it open
// until the reset task has finished.
QDialog *showResetConfirmation(QWidget *parent, DovrelAIApp &app)
{
    QDialog *d
        = makeDialog(parent, QStringLiteral("resetConfirmation"), QStringLiteral("Reset Conversation"));
    auto *layout = alertColumn(d);
    layout->addWidget(SmallWidgets::titleLabel(QStringLiteral("Reset Conversation"), d));
    auto *text = new QLabel(
        QStringLiteral("This will:\n• Clear all chat messages\n• Forget previous conversation context\n• "
                       "Start a new conversation "
                       "session\n• Resend tools on next message\n\nAre you sure you want to reset?"));
    text->setWordWrap(true);
    layout->addWidget(text);
    QDialogButtonBox *buttons = alertButtons(layout);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *reset = buttons->addButton(QStringLiteral("Reset"), QDialogButtonBox::AcceptRole);
    reset->setObjectName(QStringLiteral("confirmReset"));
    // A text button: the orange words, no face or edge of its own.
    reset->setFlat(true);
    MessageDialogs::keepDefaultSafe(reset, cancel);
    // An orange text button drawn flat: on the style's bevel and focus rim no
    // orange reads; a deeper one on the light ground, a lighter on the dark.
    const QColor orange
        = ThemePalette::isDark(reset) ? MaterialColors::orange300 : MaterialColors::deepOrange900;
    // The border is there from the start, only transparent. Focus merely colours it, so the button
    // keeps its size and its words do not move.
    reset->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-weight: bold; background: transparent; "
                       "border: 2px solid transparent; border-radius: 4px; padding: 4px 14px; }"
                       "QPushButton:focus { border-color: palette(highlight); }")
            .arg(orange.name()));
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    ChatService *chat = &app.chatService();
    // The success message belongs to the parent, as the dialog is closing by then. The guard
    // covers a parent that is missing or already deleted.
    QPointer<QWidget> host = parent;
    QObject::connect(reset, &QPushButton::clicked, d, [d, chat, reset, host] {
        // Disabled before the task starts, so a second click cannot start a second reset.
        reset->setEnabled(false);
        startTask(
            chat->resetConversation(), d,
            [d, host] {
                d->accept();
                if (host)
                    showSnackBar(host, QStringLiteral("Conversation reset successfully"),
                        SnackBar::Kind::success, 2000);
            },
            "Reset conversation");
    });
    MessageDialogs::openDismissible(d);
    return d;
}

// The caller supplies the logout itself as onLogout and receives a function to call when it is
// done; that call closes the dialog. onLogout must hold a callable, since calling an empty
// std::function throws.
QDialog *showLogoutConfirmation(QWidget *parent, std::function<void(std::function<void()>)> onLogout)
{
    // May be null, so each text below has an English fallback. The title also serves as the label
    // of the confirming button.
    const AppLocalizations *l = AppLocalizations::of();
    const QString title = l ? l->logout() : QStringLiteral("Logout");
    QDialog *d = makeDialog(parent, QStringLiteral("logoutConfirmation"), title);
    auto *layout = alertColumn(d);
    layout->addWidget(SmallWidgets::titleLabel(title, d));
    auto *question = new QLabel(
        (l ? l->logoutConfirmation() : QStringLiteral("Are you sure you want to logout?")) + QLatin1Char('\n')
        + (l ? l->logoutClearsConversation() : QStringLiteral("The conversation will be cleared.")));
    question->setWordWrap(true);
    layout->addWidget(question);
    QDialogButtonBox *buttons = alertButtons(layout);
    QPushButton *cancel
        = buttons->addButton(l ? l->cancel() : QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *logout = buttons->addButton(title, QDialogButtonBox::AcceptRole);
    logout->setObjectName(QStringLiteral("confirmLogout"));
    MessageDialogs::keepDefaultSafe(logout, cancel);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(logout, &QPushButton::clicked, d, [d, logout, cancel, onLogout] {
        // Both buttons go off: logout so that it cannot start twice, cancel because the logout
        // under way is not called back by closing the dialog.
        logout->setEnabled(false);
        cancel->setEnabled(false);
        // The dialog may be closed and deleted before the caller reports back, for the completion
        // function can be kept for any length of time. The guarded pointer is null by then and the
        // call does nothing.
        QPointer<QDialog> dialog(d);
        onLogout([dialog] {
            if (dialog)
                dialog->accept();
        });
    });
    MessageDialogs::openDismissible(d);
    return d;
}

} // namespace ChatDialogs
