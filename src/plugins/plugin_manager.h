#pragma once

#include "plugins/app_branding.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <memory>

#include <QCoro/QCoroTask>

class AuthProvider;
class ProjectPlugin;

// Holds at most one active plug-in, loads and unloads it, and passes the
// login state on: every change of the plug-in's login emits changed() here,
// so screens observing the manager follow sign-in and sign-out.
//
// Writes plain console lines only; nothing reaches the application logger.
class PluginManager : public QObject
{
    Q_OBJECT
public:
    explicit PluginManager(QObject *parent = nullptr);
    ~PluginManager() override;

    // Validates, unloads the current plug-in, initialises the new one and makes
    // it active. Never throws: every failure gives false and leaves no new
    // active plug-in.
    QCoro::Task<bool> loadPlugin(std::shared_ptr<ProjectPlugin> plugin);
    QCoro::Task<> unloadPlugin();

    // Throw std::logic_error("No plugin loaded") without an active plug-in.
    AuthProvider *authProvider() const;
    AppBranding branding() const;

    // False without an active plug-in; otherwise whether its login is not
    // authenticated.
    bool needsAuthentication() const;
    ProjectPlugin *activePlugin() const { return m_activePlugin.get(); }

    // Releases the active plug-in and ends notifications.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void notify();
    void subscribe(ProjectPlugin *plugin);
    void unsubscribe();
    void unloadActive();

    std::shared_ptr<ProjectPlugin> m_activePlugin;
    QMetaObject::Connection m_authConnection;
    bool m_disposed = false;
};
