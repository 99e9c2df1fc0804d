/*
 * Builds the drawer's widgets once in the constructor, without texts or icons, and fills them in
 * setContent(), which can be called again when the branding, the theme mode or the colours change.
 * Each item is a button made by addItem() and known by its object name, through which item() finds
 * it. A click passes straight on as the drawer's own signal; the drawer keeps no record of what
 * was chosen. Until the first setContent() the items are blank.
 */
#include "ui/chat/menu_drawer.h"

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "desktop/app_theme.h"
#include "icons/app_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

using AppIcons::Glyph;

namespace {

// The logo drawn by the program itself: a speech bubble with a spark.
QPixmap brandLogo(int size, const QColor &accent)
{
    // The spark is filled with the same accent as the square behind the bubble, so it looks like a
    // hole in the white bubble. The viewBox is 48 by 48 and scales to whatever size is asked for.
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
    // A new pixmap's content is undefined; the corners outside the rounded square must be clear.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(svg).render(&p);
    return pm;
}

} // namespace

MenuDrawer::MenuDrawer(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("menuDrawer"));
    setFixedWidth(Width);
    // Needed for the Window colour of the palette that setContent() sets to be painted.
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("drawerHeader"));
    header->setAutoFillBackground(true);
    auto *headerLayout = new QVBoxLayout(header);
    // The logo, the name and the tagline start where the items' icons do.
    headerLayout->setContentsMargins(ItemInset + ItemPadding, 24, 16, 16);
    m_logo = new QLabel(header);
    // The same 48 that setContent() passes to brandLogo(), so the logo is not cut or padded.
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
    m_items = new QVBoxLayout;
    // Items sit inside the drawer's edges, so the hover highlight and the
    // keyboard's focus ring are the same rounded shape around one item.
    m_items->setContentsMargins(ItemInset, 0, ItemInset, 0);
    m_items->setSpacing(2);
    column->addLayout(m_items);
    // The order of these calls is the order on screen, as addItem() appends to the column.
    m_skills = addItem(QStringLiteral("skillsItem"));
    m_workflows = addItem(QStringLiteral("workflowsItem"));
    m_settings = addItem(QStringLiteral("settingsItem"));
    m_logs = addItem(QStringLiteral("logsItem"));
    m_about = addItem(QStringLiteral("aboutItem"));
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("drawerDivider"));
    // The divider keeps to the texts' left edge too.
    auto *dividerRow = new QHBoxLayout;
    // Inside the ItemInset of the column this makes 12 + 12 = 24 pixels from the drawer's edge.
    dividerRow->setContentsMargins(ItemPadding, 0, ItemPadding, 0);
    dividerRow->addWidget(divider);
    m_items->addLayout(dividerRow);
    m_theme = addItem(QStringLiteral("themeItem"));
    m_logout = addItem(QStringLiteral("logoutItem"));
    // Takes the spare height, so the items stay together at the top.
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
    // arg() fills the lowest-numbered place first, so the colour goes to %1 and the padding to %2,
    // although %2 comes first in the text.
    b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: %2px; border: none;"
                                    " border-radius: 6px; }"
                                    "QPushButton:hover { background: %1; }")
                         .arg(MaterialColors::cssRgba(AppTheme::light().primary, QStringLiteral("0.12")))
                         .arg(ItemPadding));
    m_items->addWidget(b);
    return b;
}

// Searches by object name among all descendants; an unknown name gives null.
QPushButton *MenuDrawer::item(const QString &objectName) const
{
    return findChild<QPushButton *>(objectName);
}

void MenuDrawer::setContent(
    const AppBranding &branding, bool showWorkflows, int themeMode, const ChatColors &c)
{
    const QColor fg = c.onSurface;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, (c.dark ? AppTheme::dark() : AppTheme::light()).raisedSurface);
    setPalette(pal);
    // The header has no member, so it is found by the name the constructor gave it.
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
    // A hidden button leaves no gap, as layouts skip hidden widgets.
    m_workflows->setVisible(showWorkflows);
    m_settings->setText(localized(&AppLocalizations::settings, "Settings"));
    m_settings->setIcon(AppIcons::icon(Glyph::Settings, fg));
    m_logs->setText(localized(&AppLocalizations::traceDebugLogs, "Trace / Debug Logs"));
    m_logs->setIcon(AppIcons::icon(Glyph::Receipt, fg));
    m_about->setText(QStringLiteral("About"));
    m_about->setIcon(AppIcons::icon(Glyph::About, fg));
    // 1 is light and 2 is dark; every other value is shown as the system's mode.
    const char *modeName = themeMode == 1 ? "Light" : themeMode == 2 ? "Dark" : "System";
    const Glyph modeGlyph = themeMode == 1 ? Glyph::ThemeLight
        : themeMode == 2                   ? Glyph::ThemeDark
                                           : Glyph::ThemeAuto;
    m_theme->setText(localized(&AppLocalizations::theme, "Theme") + QStringLiteral("\nCurrent: ")
        + QString::fromLatin1(modeName));
    m_theme->setIcon(AppIcons::icon(modeGlyph, fg));
    // The text has two lines here, the label and the current mode, and needs more than the 48
    // pixels of the other items.
    m_theme->setMinimumHeight(56);
    m_logout->setText(localized(&AppLocalizations::logout, "Logout"));
    m_logout->setIcon(AppIcons::icon(Glyph::Logout, fg));
}
