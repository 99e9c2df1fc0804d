#pragma once

#include "plugins/project_plugin.h"

#include <QObject>
#include <QString>

#include <optional>

class PalvaneAIAuthProvider;
class PalvaneAIMCPClient;

// The PalvaneAI account plug-in: the login provider, the account tool-server
// client and the prompt store. While the user is signed in it keeps the
// client connected with the login's access token; while signed out it keeps
// it disconnected.
class PalvaneAIPlugin final : public QObject, public ProjectPlugin
{
    Q_OBJECT
public:
    static constexpr const char *kId = "com.dovrel.palvaneai";

    // mcpEndpoint: the account tool server's URL; empty takes the edition's setting.
    explicit PalvaneAIPlugin(QString mcpEndpoint = {}, QObject *parent = nullptr);
    ~PalvaneAIPlugin() override;

    QString id() const override { return QString::fromLatin1(kId); }
    QCoro::Task<bool> validatePrerequisites() override;
    // Fails when the prompt store cannot be initialised; the plug-in then
    // stays unusable and the program runs without it.
    QCoro::Task<> initialize() override;
    AuthProvider *authProvider() const override;
    bool needsAuthentication() const override;
    QWidget *buildLoginWidget(std::function<void(bool)> onLoginSuccess) override;
    QList<MCPProvider *> mcpProviders() const override;
    AppBranding branding() const override;
    QCoro::Task<> reloadPromptsForModel(QString model, bool simplified) override;
    QCoro::Task<> reloadPromptsForLanguage(QString languageCode) override;
    void dispose() override;

    PalvaneAIAuthProvider *palvaneAuthProvider() const { return m_authProvider; }
    PalvaneAIMCPClient *mcpClient() const { return m_mcpClient; }
    // True while the reaction to a login change is connecting the client.
    bool isReconnecting() const { return m_isReconnecting; }
    // Settles once no reaction to a login change is running (tests, shutdown).
    bool isReacting() const { return m_reacting; }

    static AppBranding palvaneBranding();

private:
    void _onAuthChanged();
    QCoro::Task<> reactToAuthChanges();

    QString m_mcpEndpoint;
    PalvaneAIAuthProvider *m_authProvider = nullptr;
    PalvaneAIMCPClient *m_mcpClient = nullptr;
    QMetaObject::Connection m_authConnection;
    bool m_isReconnecting = false;
    bool m_reacting = false;
    // A login change came in while a reaction was running.
    bool m_pendingAuthChange = false;
    // The token the client was last connected with (none when disconnected).
    std::optional<QString> m_connectedToken;
    bool m_disposed = false;
};
