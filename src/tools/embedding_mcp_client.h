#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>

// Client of the embedding server: turns tools and query texts into vectors
// for the tool selection. Offers no tools of its own.
class EmbeddingMCPClient final : public MCPClient
{
    Q_OBJECT
public:
    struct Timeouts {
        std::chrono::milliseconds health { 5000 };
        std::chrono::milliseconds modelInfo { 5000 };
        std::chrono::milliseconds embedTools { 30000 };
        std::chrono::milliseconds embedQuery { 10000 };
    };

    explicit EmbeddingMCPClient(QString baseAddress, QObject *parent = nullptr);
    ~EmbeddingMCPClient() override;

    QString baseAddress() const { return m_base; }
    void setTimeouts(Timeouts timeouts) { m_timeouts = timeouts; }

    // Health check, then model information. Throws when the server is not
    // reachable or not healthy.
    QCoro::Task<> connect() override;
    // Sends nothing; listeners hear of it in a later event-loop turn.
    QCoro::Task<> disconnect() override;
    bool isConnected() const override { return m_connected; }
    Json availableTools() const override { return Json::array(); }
    // The manager never routes a call here: this server lists no tools.
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) override;
    bool canEmbedTools() const override { return true; }
    // Never throws: on any failure the given tools come back unchanged.
    QCoro::Task<std::optional<QList<MCPTool>>> embedTools(QList<MCPTool> tools) override;

    // The "/model" reply, or nothing.
    QCoro::Task<std::optional<Json>> getModelInfo();
    // The query's vector, or nothing; never throws.
    QCoro::Task<std::optional<QList<double>>> embedQuery(QString query);

private:
    QCoro::Task<QList<MCPTool>> doEmbedTools(QList<MCPTool> tools);
    // A server that answered before and now fails is an expected state: each
    // kind of request logs its failure once, until it works again.
    struct FailureState {
        bool tools = false;
        bool query = false;
    };

    QString m_base;
    Timeouts m_timeouts;
    bool m_connected = false;
    FailureState m_failing;
};
