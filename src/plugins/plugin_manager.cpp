/*
 * Swaps a single active plug-in in and out and relays its login's change signal as the manager's
 * own. Loading is a coroutine that can suspend during validation and again during initialisation,
 * so it checks after each wait whether the manager was disposed or destroyed meanwhile. An
 * exception thrown by a plug-in's dispose ends as a console line and does not reach the caller.
 */
#include "plugins/plugin_manager.h"

#include "plugins/auth_provider.h"
#include "plugins/project_plugin.h"
#include "core/logger.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

namespace {

QString describe(std::exception_ptr error)
{
    // An exception_ptr gives no direct access to what it holds, so it is rethrown here to reach
    // what().
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Disposes a plug-in that never became (or no longer is) active.
void disposeQuietly(ProjectPlugin &plugin)
{
    try {
        plugin.dispose();
    } catch (...) {
        consoleLine(QStringLiteral("Error unloading plugin: ") + describe(std::current_exception()));
    }
}

} // namespace

PluginManager::PluginManager(QObject *parent)
    : QObject(parent)
{
}

PluginManager::~PluginManager()
{
    if (!m_disposed)
        dispose();
}

void PluginManager::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void PluginManager::subscribe(ProjectPlugin *plugin)
{
    // Dropping the former connection first keeps the relay to one login at a time.
    unsubscribe();
    if (AuthProvider *auth = plugin->authProvider()) {
        m_authConnection = QObject::connect(auth, &AuthProvider::changed, this, &PluginManager::notify);
    }
}

void PluginManager::unsubscribe()
{
    if (m_authConnection)
        QObject::disconnect(m_authConnection);
    m_authConnection = {};
}

void PluginManager::unloadActive()
{
    if (!m_activePlugin)
        return;
    // Keep the plug-in alive until its dispose has returned.
    std::shared_ptr<ProjectPlugin> plugin = std::move(m_activePlugin);
    // The move has already emptied m_activePlugin, so code reached from dispose() finds no active
    // plug-in.
    try {
        unsubscribe();
        plugin->dispose();
        consoleLine(QStringLiteral("Plugin unloaded: ") + plugin->id());
    } catch (...) {
        consoleLine(QStringLiteral("Error unloading plugin: ") + describe(std::current_exception()));
    }
    notify();
}

QCoro::Task<bool> PluginManager::loadPlugin(std::shared_ptr<ProjectPlugin> plugin)
{
    // Turns null when the manager is destroyed, which the suspended coroutine could not notice
    // otherwise.
    QPointer<PluginManager> self(this);
    notify();
    if (!plugin || m_disposed) {
        consoleLine(QStringLiteral("Error loading plugin: ")
            + (plugin ? QStringLiteral("plugin manager disposed") : QStringLiteral("no plugin given")));
        co_return false;
    }

    std::exception_ptr failure;
    // Set only once initialize() has returned; the failure path below disposes the plug-in only
    // then.
    bool initialized = false;
    try {
        const bool ready = co_await plugin->validatePrerequisites();
        // self must be tested first: after destruction, reading m_disposed would touch freed
        // memory.
        if (!self || m_disposed)
            co_return false;
        if (!ready) {
            notify();
            co_return false;
        }

        // The old plug-in goes only after the new one has validated. A negative validation
        // therefore keeps it active, while a failing initialize() leaves none.
        unloadActive();

        co_await plugin->initialize();
        initialized = true;
        if (!self || m_disposed) {
            // Nobody is left to unload it later; release what it just acquired.
            disposeQuietly(*plugin);
            co_return false;
        }

        // Another load may have finished while this one was initialising;
        // its plug-in must be disposed, not silently replaced.
        unloadActive();

        m_activePlugin = plugin;
        subscribe(plugin.get());
        notify();
        consoleLine(QStringLiteral("Plugin loaded: ") + plugin->id());
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }

    // The manager may have gone away while the plug-in was awaited.
    if (!self)
        co_return false;
    // An exception from subscribe(), notify() or id() comes after the plug-in became active, so it
    // has to be taken out again.
    if (m_activePlugin == plugin) {
        unsubscribe();
        m_activePlugin.reset();
    }
    if (initialized)
        disposeQuietly(*plugin);
    notify();
    consoleLine(QStringLiteral("Error loading plugin: ") + describe(failure));
    co_return false;
}

QCoro::Task<> PluginManager::unloadPlugin()
{
    unloadActive();
    // Nothing is awaited, and QCoro tasks start at once, so the plug-in is gone when the call
    // returns.
    co_return;
}

AuthProvider *PluginManager::authProvider() const
{
    if (!m_activePlugin)
        throw std::logic_error("No plugin loaded");
    return m_activePlugin->authProvider();
}

AppBranding PluginManager::branding() const
{
    if (!m_activePlugin)
        throw std::logic_error("No plugin loaded");
    return m_activePlugin->branding();
}

bool PluginManager::needsAuthentication() const
{
    if (!m_activePlugin)
        return false;
    const AuthProvider *auth = m_activePlugin->authProvider();
    // A plug-in without a login provider counts as needing authentication.
    return !auth || !auth->isAuthenticated();
}

void PluginManager::dispose()
{
    if (m_disposed)
        return;
    if (m_activePlugin) {
        std::shared_ptr<ProjectPlugin> plugin = std::move(m_activePlugin);
        // Comes before the dispose so that login changes during it are not relayed.
        unsubscribe();
        disposeQuietly(*plugin);
    }
    m_disposed = true;
}
