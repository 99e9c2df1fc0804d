#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <chrono>

#include <QCoro/QCoroTask>

// Client of the geocoding server (REST). Lists the server's tools and runs
// their calls; when the server lists none, offers the built-in
// get_coordinates description so the model can still ask for coordinates.
class GeocodeMCPService final : public MCPClient
{
    Q_OBJECT
public:
    struct Timeouts {
        std::chrono::milliseconds health { 10000 };
        std::chrono::milliseconds tools { 30000 };
        std::chrono::milliseconds call { 60000 };
    };

    explicit GeocodeMCPService(QString baseAddress, QObject *parent = nullptr);
    ~GeocodeMCPService() override;

    QString baseAddress() const { return m_base; }
    void setTimeouts(Timeouts timeouts) { m_timeouts = timeouts; }

    // Health check, then the tool list (which never fails: the built-in tool
    // stands in). Throws when the health check fails.
    QCoro::Task<> connect() override;
    // Only while connected: forgets the tools and the connection.
    QCoro::Task<> disconnect() override;
    bool isConnected() const override { return m_connected; }
    Json availableTools() const override;
    std::optional<quint64> toolsRevision() const override { return m_toolsRevision.of(m_tools); }
    QList<MCPTool> tools() const { return m_tools; }
    // Throws only when not connected; every other failure is a result with
    // the error flag.
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) override;

    static MCPTool fallbackTool();

private:
    QCoro::Task<> _loadTools();
    void setFallbackTools();
    QCoro::Task<MCPToolResult> doCallTool(QString name, Json arguments);

    QString m_base;
    // Why the last tool list was unusable (an answer that is not JSON).
    QString m_toolsFailure;
    Timeouts m_timeouts;
    bool m_connected = false;
    QList<MCPTool> m_tools;
    SharedListRevision<MCPTool> m_toolsRevision;
};
