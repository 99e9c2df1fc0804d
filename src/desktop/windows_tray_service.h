#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include <QCoro/QCoroTask>

class LaunchAtLogin;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Makes the program a tray application: closing the window hides it while a
// tray icon is shown; the tray menu (always German) opens, toggles launch at
// login and quits.
class WindowsTrayService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *AppName = "PalvaneAI";

    static WindowsTrayService &instance();

    // The main window; set before init.
    void setWindow(QWidget *window);
    void setLaunchAtLogin(std::unique_ptr<LaunchAtLogin> launchAtLogin);

    QCoro::Task<> init();
    bool isInitialized() const { return m_initialized; }

    void onWindowClose();
    void onTrayMenuItemClick(const QString &key);
    void _showWindow();
    bool _toggleStartup();
    void _updateMenu(const QString &title);

    QMenu *menu() const;
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // True while closing the window hides it instead of quitting: only
    // while the tray icon is really shown (a tray on the desktop, the icon
    // shown on it and drawn), else the window could not be brought back.
    bool closeHidesToTray() const;
    static QString iconPath();
    // The icon file at path when it exists and loads, else the program's own.
    static QIcon trayIcon(const QString &path);
    // The program's own icon, compiled in: the window's and the tray's.
    static QString appIconResource();
    static QIcon appIcon();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowsTrayService();
    ~WindowsTrayService() override;
    bool m_initialized = false;
    bool m_allowClose = false;
    QPointer<QWidget> m_window;
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<LaunchAtLogin> m_launchAtLogin;
};
