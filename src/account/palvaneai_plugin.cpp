/*
 * Keeps a tool-server client connected in step with a login provider, next to a prompt store
 * shared through static calls. initialize() loads the prompts, creates provider and client,
 * restores the saved credentials and then listens for login changes. Each change leads to
 * reactToAuthChanges(), a coroutine that compares the provider's present token with the one last
 * connected; changes arriving while it runs are folded into one more pass. dispose() stops the
 * listening and shuts down both objects.
 */
#include "account/palvaneai_plugin.h"

#include "core/task_start.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_prompts.h"
#include "tools/palvaneai_mcp_client.h"
#include "account/palvaneai_login_widget.h"
#include "core/logger.h"

#include <QPointer>

#include <stdexcept>

PalvaneAIPlugin::PalvaneAIPlugin(QString mcpEndpoint, QObject *parent)
    : QObject(parent)
    , m_mcpEndpoint(std::move(mcpEndpoint))
{
}

PalvaneAIPlugin::~PalvaneAIPlugin()
{
    // Provider and client still exist here: as QObject children they are deleted later, in the
    // base class destructor.
    if (!m_disposed)
        dispose();
}

AppBranding PalvaneAIPlugin::palvaneBranding()
{
    AppBranding branding;
    branding.appName = QStringLiteral("PalvaneAI");
    branding.tagline = QStringLiteral("Weather Sensor Data Management Assistant");
    branding.footerLine = QStringLiteral("PalvaneAI edition of DovrelAI");
    branding.logoAsset = QStringLiteral("assets/images/appstore.png");
    branding.appVersion = QStringLiteral("1.0.0");
    return branding;
}

AppBranding PalvaneAIPlugin::branding() const { return palvaneBranding(); }

QCoro::Task<bool> PalvaneAIPlugin::validatePrerequisites() { co_return true; }

QCoro::Task<> PalvaneAIPlugin::initialize()
{
    if (m_authProvider)
        co_return; // members are set once
    // Turns null if the plug-in is destroyed during a co_await; it is a local, so it can be tested
    // when the members are gone.
    QPointer<PalvaneAIPlugin> self(this);

    // Without its prompts the plug-in is of no use; the failure keeps it from
    // loading and the program runs without login.
    co_await PalvaneAIPrompts::initialize();
    if (!self)
        co_return;

    m_authProvider = new PalvaneAIAuthProvider(this);
    m_mcpClient = new PalvaneAIMCPClient(m_mcpEndpoint, this);
    m_mcpClient->setAuthProvider(m_authProvider);

    co_await m_authProvider->loadSavedCredentials();
    if (!self || m_disposed)
        co_return;

    // Connected after the credentials are loaded, so a change signalled during loading starts no
    // reaction; the check below looks at the state reached by then.
    m_authConnection
        = QObject::connect(m_authProvider, &AuthProvider::changed, this, &PalvaneAIPlugin::_onAuthChanged);

    // No token is stored, so after a start this finds nobody signed in.
    if (m_authProvider->isAuthenticated() && m_authProvider->accessToken())
        co_await reactToAuthChanges();
}

AuthProvider *PalvaneAIPlugin::authProvider() const { return m_authProvider; }

bool PalvaneAIPlugin::needsAuthentication() const
{
    return !m_authProvider || !m_authProvider->isAuthenticated();
}

QWidget *PalvaneAIPlugin::buildLoginWidget(std::function<void(bool)> onLoginSuccess)
{
    if (!m_authProvider)
        throw std::logic_error("No plugin loaded");
    // Created without a parent, so its lifetime is the caller's concern until it is placed in a
    // layout or window.
    return new PalvaneAILoginWidget(m_authProvider, std::move(onLoginSuccess));
}

QList<MCPProvider *> PalvaneAIPlugin::mcpProviders() const
{
    if (!m_mcpClient)
        return {};
    return { m_mcpClient };
}

QCoro::Task<> PalvaneAIPlugin::reloadPromptsForModel(QString model, bool simplified)
{
    co_await PalvaneAIPrompts::reloadForModel(std::move(model), simplified);
}

QCoro::Task<> PalvaneAIPlugin::reloadPromptsForLanguage(QString languageCode)
{
    co_await PalvaneAIPrompts::initialize(std::move(languageCode));
}

void PalvaneAIPlugin::_onAuthChanged()
{
    if (m_disposed)
        return;
    if (m_reacting) {
        // Acted on when the running reaction ends, so a logout or a new token
        // that comes during a connect is not lost.
        if (m_isReconnecting)
            consoleLine(QStringLiteral("⏭️ Auth change while reconnecting - applying it afterwards"));
        m_pendingAuthChange = true;
        return;
    }
    startTask(reactToAuthChanges(), "React to auth changes");
}

QCoro::Task<> PalvaneAIPlugin::reactToAuthChanges()
{
    QPointer<PalvaneAIPlugin> self(this);
    // Set before the first co_await, so a change arriving while this coroutine is suspended takes
    // the pending path in _onAuthChanged().
    m_reacting = true;
    // The token of a connect that failed in this run: the notifications that
    // came in meanwhile do not make it try the same token again at once.
    std::optional<QString> failedToken;
    do {
        // Cleared before the token is read: a change after the read sets it again and earns
        // another pass.
        m_pendingAuthChange = false;
        const std::optional<QString> token
            = m_authProvider->isAuthenticated() ? m_authProvider->accessToken() : std::nullopt;
        if (token) {
            const bool connectedWithIt = m_mcpClient->isConnected() && m_connectedToken == token;
            // In a do-while, continue jumps to the condition below. If "A" failed and a pending
            // change still shows "A", the loop ends; a signed-out pass in between clears
            // failedToken, so "A" is tried again.
            if (connectedWithIt || failedToken == token)
                continue;
            m_isReconnecting = true;
            bool connected = false;
            try {
                m_mcpClient->setAuthProvider(m_authProvider);
                co_await m_mcpClient->connect(*token);
                connected = true;
            } catch (const std::exception &e) {
                consoleLine(QStringLiteral("❌ Failed to reconnect MCP client after auth change: ")
                    + QString::fromUtf8(e.what()));
            }
            if (!self)
                co_return;
            m_isReconnecting = false;
            if (connected) {
                m_connectedToken = token;
                failedToken.reset();
                // Started without awaiting it, so the download does not hold up the next pass.
                startTask(PalvaneAIPrompts::loadRemoteSuggestions(), "Load remote suggestions");
            } else {
                m_connectedToken.reset();
                failedToken = token;
            }
        } else {
            failedToken.reset();
            // What the sign-in fetched goes with it.
            PalvaneAIPrompts::dropRemoteSuggestions();
            // One trace of an earlier login is enough to disconnect; a start with nobody signed in
            // skips the call.
            if (m_mcpClient->isConnected() || m_mcpClient->hasBearerToken() || m_connectedToken) {
                co_await m_mcpClient->disconnect();
                if (!self)
                    co_return;
            }
            m_connectedToken.reset();
        }
    } while (m_pendingAuthChange && !m_disposed);
    m_reacting = false;
    m_isReconnecting = false;
}

void PalvaneAIPlugin::dispose()
{
    if (m_disposed)
        return;
    // Set before the shutdown, so a change raised by it is ignored and a suspended reaction makes
    // no further pass.
    m_disposed = true;
    if (m_authConnection)
        QObject::disconnect(m_authConnection);
    m_authConnection = {};
    if (m_authProvider)
        m_authProvider->dispose();
    if (m_mcpClient)
        m_mcpClient->dispose();
}
