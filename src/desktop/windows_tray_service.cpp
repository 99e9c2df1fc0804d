/*
 * Puts an icon with a menu into the system tray and turns closing the main window into hiding it.
 * The window, and a launch-at-login object if the default is not wanted, are handed over first;
 * init() then installs the event filter and builds the tray and its menu. From there, close events
 * arrive in eventFilter, which asks closeHidesToTray, and menu clicks arrive in
 * onTrayMenuItemClick as short keys. Quitting sets m_allowClose so that the same filter lets the
 * window go.
 */
#include "desktop/windows_tray_service.h"

#include "core/logger.h"
#include "core/platform/launch_at_login.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

// Defined here and not in the header because the unique_ptr members need the complete QMenu and
// LaunchAtLogin types to destroy what they hold.
WindowsTrayService::WindowsTrayService() = default;
WindowsTrayService::~WindowsTrayService() = default;

WindowsTrayService &WindowsTrayService::instance()
{
    static WindowsTrayService *service = new WindowsTrayService;
    return *service;
}

void WindowsTrayService::setWindow(QWidget *window)
{
    // Takes the filter off the previous window so that its close events are no longer watched. The
    // new window gets its filter in init().
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
}

void WindowsTrayService::setLaunchAtLogin(std::unique_ptr<LaunchAtLogin> launchAtLogin)
{
    m_launchAtLogin = std::move(launchAtLogin);
}

QString WindowsTrayService::iconPath()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QLatin1Char('/');
    const QString installed = dir + QStringLiteral("assets/icons/app_icon.ico");
    // Falls back to a relative path, which is resolved against the current working directory, when
    // the icon is not beside the program.
    return QFile::exists(installed) ? installed : QStringLiteral("assets/icons/app_icon.ico");
}

QString WindowsTrayService::appIconResource()
{
    // The picture lives in this library; in a static build it is registered
    // before its first use.
    static const bool registered = [] {
        Q_INIT_RESOURCE(app_icon);
        return true;
    }();
    Q_UNUSED(registered)
    return QStringLiteral(":/dovrelai/desktop/dovrelai_icon.svg");
}

QIcon WindowsTrayService::appIcon() { return QIcon(appIconResource()); }

QIcon WindowsTrayService::trayIcon(const QString &path)
{
    // QIcon of a missing file is not null, so look for the file itself; the
    // program's own icon stands in for an icon file not shipped.
    if (QFile::exists(path)) {
        QIcon icon(path);
        // A file can exist and still not be a readable picture; asking for a real pixmap finds
        // that out.
        if (!icon.pixmap(32).isNull())
            return icon;
    }
    return appIcon();
}

QCoro::Task<> WindowsTrayService::init()
{
    if (m_initialized)
        co_return;
    // Set before the work begins, so a second call returns at once, also after a first one that
    // failed, and no second tray icon or event filter is set up.
    m_initialized = true;
    try {
        if (!m_window)
            throw std::runtime_error("no main window");
        m_window->installEventFilter(this);
        m_window->setWindowTitle(QString::fromLatin1(AppName));
        // An object given through setLaunchAtLogin before init() is kept; the system one is made
        // just when there is none.
        if (!m_launchAtLogin)
            m_launchAtLogin = std::make_unique<SystemLaunchAtLogin>();
        m_launchAtLogin->setup(QString::fromLatin1(AppName), QCoreApplication::applicationFilePath());
        m_tray = new QSystemTrayIcon(this);
        m_tray->setIcon(trayIcon(iconPath()));
        m_tray->setToolTip(QString::fromLatin1(AppName));
        // Comes after the launch-at-login object and the tray icon exist: the menu reads its check
        // mark from the first and is attached to the second.
        _updateMenu(QString::fromLatin1(AppName));
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is the plain click. Other reasons, such as the request for the context menu,
            // must not bring up the window.
            if (reason == QSystemTrayIcon::Trigger)
                _showWindow();
        });
        // Only where the desktop really shows tray icons; else closing quits.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            m_tray->show();
        consoleLine(QStringLiteral("[TrayService] Initialized successfully"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[TrayService] Init failed: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

bool WindowsTrayService::closeHidesToTray() const
{
    // A tray entry without a picture shows nothing to click (the toolkit
    // only warns), and a tray may go away while the program runs.
    return !m_allowClose && m_tray && m_tray->isVisible() && !m_tray->icon().pixmap(32).isNull()
        && QSystemTrayIcon::isSystemTrayAvailable();
}

bool WindowsTrayService::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close && closeHidesToTray()) {
        // Ignoring the event tells Qt that the close was refused, and returning true keeps the
        // window from handling the event itself. Without both, the window could still close.
        event->ignore();
        onWindowClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowsTrayService::onWindowClose()
{
    if (m_window)
        m_window->hide();
    consoleLine(QStringLiteral("[TrayService] Window hidden to tray"));
}

void WindowsTrayService::onTrayMenuItemClick(const QString &key)
{
    if (key == QLatin1String("show")) {
        _showWindow();
    } else if (key == QLatin1String("startup")) {
        _toggleStartup();
    } else if (key == QLatin1String("quit")) {
        // Must come before close(): otherwise closeHidesToTray() would still be true and the
        // filter would hide the window instead of letting it close.
        m_allowClose = true;
        if (m_window)
            m_window->close();
        QApplication::quit();
    }
}

void WindowsTrayService::_showWindow()
{
    if (!m_window)
        return;
    if (!m_window->isVisible())
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Returns the new state, not success: false means either that autostart is now off or that the
// change failed.
bool WindowsTrayService::_toggleStartup()
{
    if (!m_launchAtLogin)
        return false;
    const bool wasEnabled = m_launchAtLogin->isEnabled();
    const bool ok = wasEnabled ? m_launchAtLogin->disable() : m_launchAtLogin->enable();
    if (!ok) {
        consoleLine(QStringLiteral("[TrayService] Startup toggle failed: could not change the registration"));
        return false;
    }
    consoleLine(wasEnabled ? QStringLiteral("[TrayService] Autostart disabled")
                           : QStringLiteral("[TrayService] Autostart enabled"));
    // Rebuilds the menu so that its check mark comes from isEnabled() again, not from an
    // assumption about what the change did.
    _updateMenu(QString::fromLatin1(AppName));
    return !wasEnabled;
}

QMenu *WindowsTrayService::menu() const { return m_menu.get(); }

// Builds a complete new menu and swaps it in. Each clickable entry carries its key as data, so the
// visible texts can change without touching onTrayMenuItemClick.
void WindowsTrayService::_updateMenu(const QString &title)
{
    auto menu = std::make_unique<QMenu>();
    QAction *titleAction = menu->addAction(title);
    // The title is a heading; disabled, it cannot be clicked and sends no key.
    titleAction->setEnabled(false);
    menu->addSeparator();
    QAction *show = menu->addAction(QStringLiteral("Öffnen"));
    show->setData(QStringLiteral("show"));
    menu->addSeparator();
    QAction *startup = menu->addAction(QStringLiteral("Autostart beim Login"));
    startup->setData(QStringLiteral("startup"));
    startup->setCheckable(true);
    startup->setChecked(m_launchAtLogin && m_launchAtLogin->isEnabled());
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Beenden"));
    quit->setData(QStringLiteral("quit"));
    connect(menu.get(), &QMenu::triggered, this,
        [this](QAction *action) { onTrayMenuItemClick(action->data().toString()); });
    // The tray does not take ownership of the menu, so m_menu has to keep it alive. The new one is
    // attached before the old one is let go, and the tray is never left pointing to a deleted
    // menu.
    if (m_tray)
        m_tray->setContextMenu(menu.get());
    // The old menu may be the one whose click got us here.
    if (m_menu)
        m_menu.release()->deleteLater();
    m_menu = std::move(menu);
}
