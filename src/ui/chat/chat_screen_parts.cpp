/*
 * Builds the fixed parts around the transcript: the app bar, the menu drawer and the busy line,
 * plus the branding they show. Each part creates its widgets once in its constructor and passes
 * clicks on as signals. What they display comes later through setState, setContent and refresh,
 * which take the current state and colours and can be called again at any change. The parts decide
 * nothing about what a click leads to; that is left to whoever connects to the signals.
 */
#include "ui/chat/chat_screen_parts.h"

#include "account/login_card_parts.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "desktop/app_theme.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "icons/app_icons.h"
#include "ui/widgets/toggle_switch.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

using AppIcons::Glyph;

namespace {

QToolButton *iconButton(QWidget *parent, const char *name)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The logo drawn by the program itself: a speech bubble with a spark.
QPixmap brandLogo(int size, const QColor &accent)
{
    // The drawing lives in a 48 by 48 view box that the renderer scales to the pixmap, so any size
    // works. The spark has the same accent colour as the background tile, which makes it look cut
    // out of the white bubble. QColor::name() gives #rrggbb, so an alpha value in the accent is
    // dropped.
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 48 48'>"
                           "<rect x='2' y='2' width='44' height='44' rx='12' fill='"
        + accent.name().toLatin1()
        + "'/>"
          "<path d='M12 13h24v16H21l-7 6v-6h-2z' fill='white'/>"
          "<path d='M24 16l1.6 4.4L30 22l-4.4 1.6L24 28l-1.6-4.4L18 22l4.4-1.6z' fill='"
        + accent.name().toLatin1()
        + "'/>"
          "</svg>";
    QPixmap pm(size, size);
    // A new pixmap has undefined content; without this fill the area outside the tile's rounded
    // corners would show it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(svg).render(&p);
    return pm;
}

} // namespace

// An empty app name makes the whole plug-in branding count as absent: a plug-in with a tagline but
// no name gets the built-in name and the built-in tagline, not a mix of both.
AppBranding shownBranding(const PluginManager &plugins)
{
    if (ProjectPlugin *plugin = plugins.activePlugin()) {
        AppBranding b = plugin->branding();
        if (!b.appName.isEmpty())
            return b;
    }
    // Without a plug-in the program still names itself.
    return AppBranding { QStringLiteral("DovrelAI"), QStringLiteral("Your AI assistant"), QString(),
        QString(), QString() };
}

ChatAppBar::ChatAppBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(2);
    // The buttons get no icons here; setState supplies them, since they depend on the theme and
    // the state.
    m_leading = iconButton(this, "menuButton");
    connect(m_leading, &QToolButton::clicked, this, &ChatAppBar::leadingClicked);
    row->addWidget(m_leading);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setMinimumWidth(40);
    // Ignored keeps a long title from widening the bar: the label's wish for width does not count,
    // it takes what the buttons leave and shrinks to the 40 pixels set above.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);

    // Icon and switch sit in one widget so that setState can hide both together on a narrow
    // screen.
    m_autoResetGroup = new QWidget(this);
    m_autoResetGroup->setObjectName(QStringLiteral("autoResetGroup"));
    auto *group = new QHBoxLayout(m_autoResetGroup);
    group->setContentsMargins(0, 0, 6, 0);
    group->setSpacing(2);
    m_autoResetIcon = new QLabel(m_autoResetGroup);
    m_autoReset = new ToggleSwitch(m_autoResetGroup);
    m_autoReset->setObjectName(QStringLiteral("autoResetSwitch"));
    // Unlike clicked, toggled also fires when the program changes the switch, which is why
    // setState blocks signals around its own change.
    connect(m_autoReset, &QCheckBox::toggled, this, &ChatAppBar::autoResetToggled);
    group->addWidget(m_autoResetIcon);
    group->addWidget(m_autoReset);
    row->addWidget(m_autoResetGroup);

    m_reset = iconButton(this, "resetButton");
    m_toolOutput = iconButton(this, "toolOutputButton");
    m_logs = iconButton(this, "logsButton");
    m_statistics = iconButton(this, "statisticsButton");
    m_suggestions = iconButton(this, "suggestionsButton");
    m_cloud = iconButton(this, "cloudButton");
    connect(m_reset, &QToolButton::clicked, this, &ChatAppBar::resetClicked);
    connect(m_toolOutput, &QToolButton::clicked, this, &ChatAppBar::toolOutputClicked);
    connect(m_logs, &QToolButton::clicked, this, &ChatAppBar::logsClicked);
    connect(m_statistics, &QToolButton::clicked, this, &ChatAppBar::statisticsClicked);
    connect(m_suggestions, &QToolButton::clicked, this, &ChatAppBar::suggestionsClicked);
    connect(m_cloud, &QToolButton::clicked, this, &ChatAppBar::cloudClicked);
    // The order in this list is the order on the bar, from left to right.
    for (QToolButton *b : { m_reset, m_toolOutput, m_logs, m_statistics, m_suggestions, m_cloud })
        row->addWidget(b);
}

// Brings the whole bar in line with s. Apart from the theme of the last style sheet nothing is
// compared with earlier values, so a caller passes the complete state each time, not just what
// changed.
void ChatAppBar::setState(const State &s, const ChatColors &c)
{
    if (m_styledDark != c.dark) {
        // Only when the theme changed: a style sheet restyles the whole bar.
        m_styledDark = c.dark;
        setStyleSheet(AppTheme::appBarStyleSheet(c.dark ? AppTheme::dark() : AppTheme::light()));
    }
    // The value is ARGB: alpha 0xDD is 221 of 255, black at about 87 percent. It needs fromRgba,
    // because the QColor constructor taking a QRgb ignores the alpha part.
    const QColor fg = c.dark ? QColor(Qt::white) : QColor::fromRgba(0xDD000000);
    // Test mode changes only the icon and the tooltip; the button still emits leadingClicked, so
    // the receiver has to tell Back from Menu itself.
    m_leading->setIcon(AppIcons::icon(s.testMode ? Glyph::Back : Glyph::Menu, fg));
    m_leading->setToolTip(s.testMode ? QStringLiteral("Back to Workflows") : QStringLiteral("Menu"));
    m_title->setText(s.title);
    // The font is set before the title is cut, since the cut measures with it. It fits the label's
    // width at the time of this call, so a later change of width needs another setState.
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(s.narrow ? 16 : 21);
    m_title->setFont(titleFont);
    // The tooltip keeps the full title for when the label shows a shortened one.
    m_title->setToolTip(s.title);
    // Cut with an ellipsis when the actions leave too little room.
    m_title->setText(
        QFontMetrics(titleFont).elidedText(s.title, Qt::ElideRight, std::max(40, m_title->width())));

    m_autoResetGroup->setVisible(!s.narrow);
    m_autoResetIcon->setPixmap(AppIcons::pixmap(Glyph::AutoAwesome, fg, 16));
    {
        // Without the blocker, showing the state would emit autoResetToggled as if the user had
        // moved the switch. The inner braces end the blocking right after the change.
        const QSignalBlocker block(m_autoReset);
        m_autoReset->setChecked(s.autoReset);
    }
    m_autoResetGroup->setToolTip(localized(&AppLocalizations::autoClearContextTooltip,
        "Automatically clear conversation context after each completed prompt."));
    m_autoReset->setToolTip(m_autoResetGroup->toolTip());

    m_reset->setIcon(AppIcons::icon(Glyph::Refresh, fg));
    m_reset->setToolTip(QStringLiteral("Reset Conversation"));
    m_toolOutput->setIcon(
        AppIcons::icon(s.showToolMessages ? Glyph::BugFilled : Glyph::Bug, s.showToolMessages ? c.blue : fg));
    m_toolOutput->setToolTip(
        s.showToolMessages ? QStringLiteral("Hide Tool Output") : QStringLiteral("Show Tool Output"));
    // A click flips a checkable button by itself; setChecked then puts it back in step with the
    // state. The bar listens to clicked, which setChecked does not emit, so no blocker is needed
    // here.
    m_toolOutput->setCheckable(true);
    m_toolOutput->setChecked(s.showToolMessages);
    m_logs->setIcon(AppIcons::icon(Glyph::Receipt, fg));
    m_logs->setToolTip(localized(&AppLocalizations::traceDebugLogsTooltip, "Trace / Debug Logs"));
    m_statistics->setIcon(AppIcons::icon(Glyph::Analytics, fg));
    m_statistics->setToolTip(QStringLiteral("Statistics"));
    // On a narrow screen the bulb stays plain even while the drawer is open: narrow with
    // endDrawerOpen set gives the outline icon and the neutral tooltip, wide with it set gives the
    // filled amber one and "Hide".
    const bool lit = !s.narrow && s.endDrawerOpen;
    m_suggestions->setIcon(
        AppIcons::icon(lit ? Glyph::LightbulbFilled : Glyph::Lightbulb, lit ? c.amber : fg));
    m_suggestions->setToolTip(s.narrow ? QStringLiteral("Suggestions & Tools")
            : s.endDrawerOpen          ? QStringLiteral("Hide Suggestions & Tools")
                                       : QStringLiteral("Show Suggestions & Tools"));
    m_cloud->setIcon(
        AppIcons::icon(s.connected ? Glyph::CloudDone : Glyph::CloudOff, s.connected ? c.green : c.red));
    m_cloud->setToolTip(s.connected ? localized(&AppLocalizations::connected, "Connected")
                                    : localized(&AppLocalizations::disconnected, "Disconnected"));
}

// Lays out the header and the menu entries without texts or icons; setContent has to run before
// the drawer is shown, and again when the theme, the branding or the language changes.
MenuDrawer::MenuDrawer(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("menuDrawer"));
    setFixedWidth(Width);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("drawerHeader"));
    header->setAutoFillBackground(true);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 24, 16, 16);
    m_logo = new QLabel(header);
    // Matches the 48 pixels that setContent asks of brandLogo, so the logo is neither cut nor
    // surrounded by a gap.
    m_logo->setFixedSize(48, 48);
    m_appName = new QLabel(header);
    m_appName->setObjectName(QStringLiteral("drawerAppName"));
    QFont nameFont = m_appName->font();
    nameFont.setPixelSize(20);
    nameFont.setBold(true);
    m_appName->setFont(nameFont);
    m_tagline = new QLabel(header);
    m_tagline->setObjectName(QStringLiteral("drawerTagline"));
    m_tagline->setWordWrap(true);
    headerLayout->addWidget(m_logo);
    headerLayout->addSpacing(8);
    headerLayout->addWidget(m_appName);
    headerLayout->addWidget(m_tagline);
    column->addWidget(header);
    column->addSpacing(8);
    // Has to exist before the first addItem, which appends to it; the order of the calls below is
    // the order in the menu.
    m_items = new QVBoxLayout;
    m_items->setSpacing(0);
    column->addLayout(m_items);
    m_skills = addItem(QStringLiteral("skillsItem"));
    m_workflows = addItem(QStringLiteral("workflowsItem"));
    m_settings = addItem(QStringLiteral("settingsItem"));
    m_logs = addItem(QStringLiteral("logsItem"));
    m_about = addItem(QStringLiteral("aboutItem"));
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("drawerDivider"));
    m_items->addWidget(divider);
    m_theme = addItem(QStringLiteral("themeItem"));
    m_logout = addItem(QStringLiteral("logoutItem"));
    // Takes up the spare height, so the entries stay together at the top.
    column->addStretch(1);
    connect(m_skills, &QPushButton::clicked, this, &MenuDrawer::skillsClicked);
    connect(m_workflows, &QPushButton::clicked, this, &MenuDrawer::workflowsClicked);
    connect(m_settings, &QPushButton::clicked, this, &MenuDrawer::settingsClicked);
    connect(m_logs, &QPushButton::clicked, this, &MenuDrawer::logsClicked);
    connect(m_about, &QPushButton::clicked, this, &MenuDrawer::aboutClicked);
    connect(m_theme, &QPushButton::clicked, this, &MenuDrawer::themeClicked);
    connect(m_logout, &QPushButton::clicked, this, &MenuDrawer::logoutClicked);
}

QPushButton *MenuDrawer::addItem(const QString &objectName)
{
    auto *b = new QPushButton(this);
    b->setObjectName(objectName);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(22, 22));
    b->setMinimumHeight(48);
    // The sheet is needed for the alignment: a push button centres its text by default.
    b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 16px; border: none; }"
                                    "QPushButton:hover { background: rgba(236, 102, 7, 0.12); }"));
    m_items->addWidget(b);
    return b;
}

// Searches by the object name given in addItem; an unknown name gives null, so callers have to
// check.
QPushButton *MenuDrawer::item(const QString &objectName) const
{
    return findChild<QPushButton *>(objectName);
}

void MenuDrawer::setContent(
    const AppBranding &branding, bool showWorkflows, int themeMode, const ChatColors &c)
{
    const QColor fg = c.onSurface;
    QPalette pal = palette();
    // The background is filled from the palette's Window role because the constructor turned on
    // autoFillBackground; the header below works the same way with its own colour.
    pal.setColor(QPalette::Window, c.dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white));
    setPalette(pal);
    if (auto *header = findChild<QFrame *>(QStringLiteral("drawerHeader"))) {
        QPalette hp = header->palette();
        hp.setColor(QPalette::Window, c.drawerHeader);
        header->setPalette(hp);
    }
    m_logo->setPixmap(brandLogo(48, c.primary));
    m_appName->setText(branding.appName);
    m_tagline->setText(branding.tagline);
    m_skills->setText(QStringLiteral("Skills"));
    m_skills->setIcon(AppIcons::icon(Glyph::Skills, fg));
    m_workflows->setText(QStringLiteral("Workflows"));
    m_workflows->setIcon(AppIcons::icon(Glyph::Workflows, fg));
    // The layout skips a hidden entry, so Settings moves up and no gap remains.
    m_workflows->setVisible(showWorkflows);
    m_settings->setText(localized(&AppLocalizations::settings, "Settings"));
    m_settings->setIcon(AppIcons::icon(Glyph::Settings, fg));
    m_logs->setText(localized(&AppLocalizations::traceDebugLogs, "Trace / Debug Logs"));
    m_logs->setIcon(AppIcons::icon(Glyph::Receipt, fg));
    m_about->setText(QStringLiteral("About"));
    m_about->setIcon(AppIcons::icon(Glyph::About, fg));
    // 1 is light and 2 is dark; any other value, such as 0, is shown as System. The glyph below
    // follows the same rule and has to be changed along with it.
    const char *modeName = themeMode == 1 ? "Light" : themeMode == 2 ? "Dark" : "System";
    const Glyph modeGlyph = themeMode == 1 ? Glyph::ThemeLight
        : themeMode == 2                   ? Glyph::ThemeDark
                                           : Glyph::ThemeAuto;
    m_theme->setText(localized(&AppLocalizations::theme, "Theme") + QStringLiteral("\nCurrent: ")
        + QString::fromLatin1(modeName));
    m_theme->setIcon(AppIcons::icon(modeGlyph, fg));
    // This entry has two lines, for example "Theme" over "Current: Dark", so it needs more than
    // the 48 pixels addItem sets.
    m_theme->setMinimumHeight(56);
    m_logout->setText(localized(&AppLocalizations::logout, "Logout"));
    m_logout->setIcon(AppIcons::icon(Glyph::Logout, fg));
}

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("busyIndicator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    m_avatar = new QLabel(this);
    m_avatar->setFixedSize(32, 32);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    m_bubble = new QFrame(this);
    m_bubble->setObjectName(QStringLiteral("busyBubble"));
    auto *inner = new QHBoxLayout(m_bubble);
    inner->setContentsMargins(12, 8, 12, 8);
    inner->setSpacing(8);
    m_spinner = new BusyCircle(m_bubble);
    m_spinner->setFixedSize(16, 16);
    m_kind = new QLabel(m_bubble);
    m_status = new QLabel(m_bubble);
    m_status->setObjectName(QStringLiteral("busyStatus"));
    m_status->setTextFormat(Qt::PlainText);
    // A long status text must not widen the bubble; the label takes the space left over, but at
    // least the 80 pixels set below.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setMinimumWidth(80);
    QFont italic = m_status->font();
    italic.setItalic(true);
    m_status->setFont(italic);
    m_clock = new QLabel(m_bubble);
    m_stop = new QToolButton(m_bubble);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setAutoRaise(true);
    m_stop->setToolTip(QStringLiteral("Stop processing"));
    connect(m_stop, &QToolButton::clicked, this, &BusyIndicator::stopClicked);
    inner->addWidget(m_spinner);
    inner->addWidget(m_kind);
    inner->addWidget(m_status, 1);
    inner->addWidget(m_clock);
    inner->addWidget(m_stop);
    row->addWidget(m_bubble, 1);
    row->addStretch(0);
    // Starts hidden; refresh shows the line once the engine is at work.
    hide();
}

// Mirrors the engine's processing state: none hides the line, any other type picks glyph, colour
// and text and shows it. The colours of the last call and the kind last drawn are remembered to
// avoid needless redrawing.
void BusyIndicator::refresh(const ChatService &chat, const QString &appName, const ChatColors &c)
{
    const ProcessingType type = chat.processingType();
    if (type == ProcessingType::none) {
        hide();
        return;
    }
    // Called on every change of the engine (each streamed chunk): what
    // depends on the colours alone is made once per theme, and each part
    // below is set only when it shows something else.
    if (m_madeWith != c) {
        m_madeWith = c;
        QPixmap avatar(32, 32);
        avatar.fill(Qt::transparent);
        {
            // The inner block ends the painter before the label takes the pixmap, which must not
            // still be painted on at that point.
            QPainter p(&avatar);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(c.secondary);
            p.drawEllipse(0, 0, 32, 32);
            // 7 pixels on each side of the 18 pixel glyph centre it in the 32 pixel circle.
            AppIcons::paint(&p, QRectF(7, 7, 18, 18), Glyph::Psychology, c.onSecondary);
        }
        m_avatar->setPixmap(avatar);
        m_bubble->setStyleSheet(QStringLiteral("#busyBubble { background: %1; border-radius: 12px; }")
                                    .arg(c.surfaceHighest.name()));
        m_spinner->setColor(c.primary);
        QPalette pal = m_status->palette();
        pal.setColor(QPalette::WindowText, c.onSurfaceVariant);
        m_status->setPalette(pal);
        m_clock->setPixmap(AppIcons::pixmap(Glyph::Clock, c.orange, 18));
        m_stop->setIcon(AppIcons::icon(Glyph::Stop, c.red));
        // The kind icon is drawn in a theme colour too. Forgetting what was shown forces it to be
        // redrawn below even if the type is the same: during an mcp step a theme change would
        // otherwise leave the icon in the old orange.
        m_kindShown.reset();
    }
    Glyph glyph = Glyph::Psychology;
    QColor kindColor = c.blue;
    QString status;
    switch (type) {
    case ProcessingType::toolPreselection:
        glyph = Glyph::Filter;
        kindColor = c.teal;
        // Only this type uses the engine's own status text, and falls back to a sentence with the
        // app name when that is empty; the other types always build theirs from the app name.
        status = chat.processingStatus().isEmpty() ? appName + QStringLiteral(" is preselecting tools...")
                                                   : chat.processingStatus();
        break;
    case ProcessingType::mcp:
        glyph = Glyph::Extension;
        kindColor = c.orange;
        status = appName + QStringLiteral(" is processing...");
        break;
    case ProcessingType::llm:
    // Already handled by the early return; it is listed here only to share the branch.
    case ProcessingType::none:
        status = appName + QStringLiteral(" is thinking...");
        break;
    }
    if (m_kindShown != type) {
        m_kindShown = type;
        m_kind->setPixmap(AppIcons::pixmap(glyph, kindColor, 18));
    }
    // Streaming calls this often with the same text; comparing first spares the label the update.
    if (m_status->text() != status)
        m_status->setText(status);
    // Clock and stop button belong to retries after an empty response: a count of 0 hides both, 1
    // or more shows both.
    const bool retrying = chat.emptyResponseRetryCount() > 0;
    m_clock->setVisible(retrying);
    m_stop->setVisible(retrying);
    // Comes last, so a line that was hidden appears with its new content already set.
    show();
}
