#pragma once

#include "plugins/app_branding.h"

#include <QList>
#include <QString>

#include <functional>

#include <QCoro/QCoroTask>

class AuthProvider;
class MCPProvider;
class QWidget;

// The interface of a plug-in. Lifecycle: validatePrerequisites(), then
// initialize(); afterwards authProvider() and mcpProviders() are usable;
// dispose() releases the login and the tool-server clients.
class ProjectPlugin
{
public:
    virtual ~ProjectPlugin() = default;

    // Reverse-domain identifier; screens compare it to switch edition features on.
    virtual QString id() const = 0;
    virtual QCoro::Task<bool> validatePrerequisites() = 0;
    virtual QCoro::Task<> initialize() = 0;
    // Owned by the plug-in.
    virtual AuthProvider *authProvider() const = 0;
    virtual bool needsAuthentication() const = 0;
    // A new login card (the caller owns it); it calls onLoginSuccess(true)
    // after a successful sign-in.
    virtual QWidget *buildLoginWidget(std::function<void(bool)> onLoginSuccess) = 0;
    // Owned by the plug-in.
    virtual QList<MCPProvider *> mcpProviders() const = 0;
    virtual AppBranding branding() const = 0;
    virtual QCoro::Task<> reloadPromptsForModel(QString model, bool simplified) = 0;
    virtual QCoro::Task<> reloadPromptsForLanguage(QString languageCode) = 0;
    virtual void dispose() = 0;
};
