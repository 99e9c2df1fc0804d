#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

struct JsEngineExecutionResult;

// The one place through which the program reaches tools: holds the fixed
// table of tool servers, connects and reconnects them, gathers their tools
// behind the built-in JavaScript tool, and routes every call. Emits changed()
// whenever a server client notifies and after connection changes.
//
// Its connects pass no bearer token to the account client; that client keeps
// the login's token across them.
class MultiMCPManager final : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultJsTimeoutMs = 8000;
    static constexpr int MaxJsTimeoutMs = 30000;

    // Runs the JavaScript tool; tests replace it to watch the arguments.
    using JsRunner
        = std::function<QCoro::Task<JsEngineExecutionResult>(QString code, Json args, int timeoutMs)>;

    explicit MultiMCPManager(QList<MCPClientDef> entries, QObject *parent = nullptr);
    ~MultiMCPManager() override;

    QList<MCPClientDef> clients() const { return m_entries; }
    std::optional<MCPClientDef> getClient(const QString &id) const;
    bool hasAnyConnection() const;
    bool isInitialized() const { return m_isInitialized; }

    // Embedding server first and alone, then the others side by side. Never throws.
    QCoro::Task<> initializeAll();
    // Throws std::invalid_argument for an unknown id, or the connect's failure.
    QCoro::Task<> reconnectServer(QString id);
    // The unconnected servers but the embedding one; throws the first failure.
    QCoro::Task<> reconnectAll();
    QCoro::Task<> disconnectAll();

    QList<MCPTool> allAvailableTools() const;
    QCoro::Task<QList<MCPTool>> availableToolsWithEmbeddings();
    QList<MCPResource> allAvailableResources() const;
    QList<ToolGroup> toolGroups() const;

    // Throws when no server lists the tool ("Tool not found: <name>"), when the
    // on-demand reconnect fails, or when the server's call fails.
    QCoro::Task<MCPToolResult> callTool(QString name, Json arguments);

    void dispose();
    bool isDisposed() const { return m_disposed; }

    void setJsRunner(JsRunner runner) { m_jsRunner = std::move(runner); }

    static MCPTool jsToolDeclaration();
    // The time limit of a JavaScript run from its "timeoutMs" argument: the
    // default when it is missing, unreadable, zero or negative, and never
    // more than MaxJsTimeoutMs.
    static int jsTimeoutMs(const Json &arguments);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<MCPToolResult> runJsTool(Json arguments);
    void notify();

    QList<MCPClientDef> m_entries;
    // allAvailableTools() as last built, and the entries' lists it was built
    // from (held, so the same buffers mean the same tools).
    mutable QList<QList<MCPTool>> m_toolsBuiltFrom;
    mutable QList<MCPTool> m_allTools;
    QHash<QString, QString> m_connectFailures; // entry id -> why its last connect failed
    // The embedding server failed the last time it was asked: its failure is
    // logged once, until it works again.
    bool m_embeddingsFailing = false;
    bool m_isInitialized = false;
    bool m_disposed = false;
    JsRunner m_jsRunner;
};
