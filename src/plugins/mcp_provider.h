#pragma once

#include "plugins/plugin_mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

// A plug-in's tool-server client. Observable: emits changed() after it
// connects, disconnects or its tool list changes.
//
// Note for implementers: the members connect() and disconnect() hide
// QObject::connect/disconnect inside subclasses; write QObject::connect there.
class MCPProvider : public QObject
{
    Q_OBJECT
public:
    explicit MCPProvider(QObject *parent = nullptr);
    ~MCPProvider() override;

    // Connects with the token (none: requests go without one) and loads the
    // tools and resources. Failures are thrown to the awaiting caller.
    virtual QCoro::Task<> connect(std::optional<QString> bearerToken = std::nullopt) = 0;
    // Drops the connection, the token and the lists.
    virtual QCoro::Task<> disconnect() = 0;
    virtual bool isConnected() const = 0;
    virtual QList<plugin::MCPTool> availableTools() const = 0;
    virtual QList<MCPResource> availableResources() const = 0;
    // arguments: a JSON object. A result with isError set is not a failure;
    // failures of the call itself are thrown.
    virtual QCoro::Task<plugin::MCPToolResult> callTool(QString name, Json arguments) = 0;
    // Releases what the client holds; no further notifications afterwards.
    virtual void dispose() = 0;

Q_SIGNALS:
    void changed();
};
