/*
 * Builds the chat's top bar once and then redraws it from a state value. Clicks travel outwards as
 * signals and the bar changes nothing by itself in response; the owner is expected to answer with
 * a new state. Each state is compared, together with the colours and the title's width, with the
 * one shown last, and an equal one returns early. The style sheet has its own, coarser check,
 * since it depends on dark or light alone.
 */
#include "ui/chat/chat_app_bar.h"

#include "core/app_localizations.h"
#include "desktop/app_theme.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "icons/app_icons.h"
#include "ui/widgets/toggle_switch.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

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

} // namespace

// Branding is taken whole or not at all: a plug-in that leaves appName empty loses its other
// fields too, and the built-in set is used.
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
    m_leading = iconButton(this, "menuButton");
    // The same signal serves as menu and as back; the receiver has to tell them apart by the test
    // mode it set.
    connect(m_leading, &QToolButton::clicked, this, &ChatAppBar::leadingClicked);
    row->addWidget(m_leading);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    // Keeps a title that contains tags from being rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setMinimumWidth(40);
    // Ignoring the size hint lets a long title shrink instead of widening the bar. It also makes
    // the label's width independent of its text, so eliding does not alter the width that setState
    // compares.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);

    m_autoResetGroup = new QWidget(this);
    m_autoResetGroup->setObjectName(QStringLiteral("autoResetGroup"));
    auto *group = new QHBoxLayout(m_autoResetGroup);
    group->setContentsMargins(0, 0, 6, 0);
    group->setSpacing(2);
    m_autoResetIcon = new QLabel(m_autoResetGroup);
    m_autoReset = new ToggleSwitch(m_autoResetGroup);
    m_autoReset->setObjectName(QStringLiteral("autoResetSwitch"));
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
    // This order is the order from left to right.
    for (QToolButton *b : { m_reset, m_toolOutput, m_logs, m_statistics, m_suggestions, m_cloud })
        row->addWidget(b);
}

void ChatAppBar::setState(const State &s, const ChatColors &c)
{
    // The width belongs to the key because the elided text depends on it: the same title after a
    // resize has to be cut again.
    const Shown shown { s, c, m_title->width() };
    // An empty m_shown equals no state, so the first call and the one after textsChanged() go
    // through in full.
    if (m_shown == shown)
        return;
    m_shown = shown;
    // Empty at first, so the first call sets the sheet. A change of language or of single colours
    // leaves it alone.
    if (m_styledDark != c.dark) {
        // Only when the theme changed: a style sheet restyles the whole bar.
        m_styledDark = c.dark;
        setStyleSheet(AppTheme::appBarStyleSheet(c.dark ? AppTheme::dark() : AppTheme::light()));
    }
    const QColor fg = (c.dark ? AppTheme::dark() : AppTheme::light()).appBarForeground;
    m_leading->setIcon(AppIcons::icon(s.testMode ? Glyph::Back : Glyph::Menu, fg));
    m_leading->setToolTip(s.testMode ? QStringLiteral("Back to Workflows") : QStringLiteral("Menu"));
    m_title->setText(s.title);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(s.narrow ? 16 : 21);
    m_title->setFont(titleFont);
    // The tool tip keeps the full title, as the label may show a cut one.
    m_title->setToolTip(s.title);
    // Cut with an ellipsis when the actions leave too little room.
    m_title->setText(
        QFontMetrics(titleFont).elidedText(s.title, Qt::ElideRight, std::max(40, m_title->width())));

    // Hiding or showing the group changes the title's room once the layout runs, after the text
    // above was cut. The next call then sees another width and cuts it anew.
    m_autoResetGroup->setVisible(!s.narrow);
    m_autoResetIcon->setPixmap(AppIcons::pixmap(Glyph::AutoAwesome, fg, 16));
    {
        // Without the blocker, setChecked would emit toggled and report a state set by the program
        // as if the user had switched it.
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
    m_toolOutput->setCheckable(true);
    // Needs no blocker, because the bar listens to clicked, which setChecked does not emit.
    m_toolOutput->setChecked(s.showToolMessages);
    m_logs->setIcon(AppIcons::icon(Glyph::Receipt, fg));
    m_logs->setToolTip(localized(&AppLocalizations::traceDebugLogsTooltip, "Trace / Debug Logs"));
    m_statistics->setIcon(AppIcons::icon(Glyph::Analytics, fg));
    m_statistics->setToolTip(QStringLiteral("Statistics"));
    // In narrow mode the drawer's state is left out: narrow with an open drawer still gives the
    // plain bulb and the neutral tool tip.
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
