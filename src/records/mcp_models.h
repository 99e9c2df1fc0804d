#pragma once

#include "plugins/plugin_mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <QCoro/QCoroTask>

class MCPProvider;

// One tool that a server offers.
struct MCPTool {
    QString name {};
    std::optional<QString> description {};
    std::optional<Json> inputSchema {}; // a JSON object when present
    std::optional<QList<double>> embedding {};

    // "name", then "description", "inputSchema", "embedding" when present.
    Json toJson() const;
    // Throws RecordFormatError when a field has the wrong type.
    static MCPTool fromJson(const Json &object);

    bool operator==(const MCPTool &) const = default;
};

// The tools of one server as the screens show them. toolDescriptions holds an
// entry for every name in toolNames (none where the tool has no description).
struct ToolGroup {
    QString name;
    QStringList toolNames;
    QMap<QString, std::optional<QString>> toolDescriptions;
};

// Whether an implicitly shared list is still the one seen last, as a revision
// number that changes when it is not. The list seen last is held here, so it
// cannot change in place: the same buffer means the same items.
template <typename T> class SharedListRevision
{
public:
    quint64 of(const QList<T> &list) const
    {
        if (list.constData() != m_seen.constData() || list.size() != m_seen.size()) {
            m_seen = list;
            ++m_revision;
        }
        return m_revision;
    }

private:
    mutable QList<T> m_seen;
    mutable quint64 m_revision = 0;
};

// What a client's callTool answers: the application's record, or a loose object
// with "content" and "isError" that the entry converts.
using MCPCallAnswer = std::variant<MCPToolResult, Json>;

// The contract of a tool-server client. Clients differ in what they offer, so
// every operation but connect and callTool has a default meaning "the client
// lacks it". Emits changed() after connecting, disconnecting and changes of
// its tool list.
//
// connect() and disconnect() hide QObject::connect/disconnect inside
// subclasses; write QObject::connect there.
class MCPClient : public QObject
{
    Q_OBJECT
public:
    explicit MCPClient(QObject *parent = nullptr);
    ~MCPClient() override;

    // Connects and loads the tool list; failures are thrown to the caller.
    virtual QCoro::Task<> connect() = 0;
    virtual QCoro::Task<> disconnect();
    virtual bool isConnected() const;
    // Loose items, each an object with "name", "description", "inputSchema"
    // and optionally "embedding". Anything but an array counts as no list.
    virtual Json availableTools() const;
    // Changes whenever availableTools() may answer differently, so that what
    // was built from the list can be kept until then; nullopt (the default)
    // when the client does not keep count and its list is read at every use.
    virtual std::optional<quint64> toolsRevision() const;
    virtual QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) = 0;
    // nullopt: the client offers no resources.
    virtual std::optional<QList<MCPResource>> availableResources() const;
    // Only the embedding server computes embeddings.
    virtual bool canEmbedTools() const;
    // The given tools with embeddings; nullopt when nothing came back.
    virtual QCoro::Task<std::optional<QList<MCPTool>>> embedTools(QList<MCPTool> tools);

    // No changed() signals afterwards.
    void dispose();

Q_SIGNALS:
    void changed();

protected:
    // Emits changed() unless disposed.
    void notify();
    // notify() in a later event-loop turn.
    void notifyLater();

private:
    bool m_disposed = false;
};

// Lets a plug-in's tool-server provider serve as the client of a manager entry.
// The provider stays owned by its plug-in; the manager connects it without a
// bearer token (the plug-in reconnects it with one after each sign-in).
class MCPProviderClient final : public MCPClient
{
    Q_OBJECT
public:
    explicit MCPProviderClient(MCPProvider *provider, QObject *parent = nullptr);

    MCPProvider *provider() const;

    QCoro::Task<> connect() override;
    QCoro::Task<> disconnect() override;
    bool isConnected() const override;
    Json availableTools() const override;
    std::optional<quint64> toolsRevision() const override;
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) override;
    std::optional<QList<MCPResource>> availableResources() const override;

private:
    QPointer<MCPProvider> m_provider;
    SharedListRevision<plugin::MCPTool> m_toolsRevision;
};

// The manager's entry for one tool server: adapts whatever its client offers
// to the application's records. Listing tools and reading the connection state
// never fail; connect and callTool pass failures on. Copyable; the client is
// owned elsewhere (a destroyed client counts as one that lacks everything).
class MCPClientDef
{
public:
    MCPClientDef() = default;
    MCPClientDef(QString id, MCPClient *client, QString name);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    MCPClient *client() const { return m_client.data(); }

    QCoro::Task<> connect() const;
    // Awaits the client's disconnect and ignores every failure.
    QCoro::Task<> disconnect() const;
    bool isConnected() const;
    // Built from the client's loose items; kept while the client's
    // toolsRevision() stays the same (built anew on every call when the client
    // keeps no revision).
    QList<MCPTool> availableTools() const;
    QCoro::Task<MCPToolResult> callTool(QString name, Json arguments) const;
    // Empty when the client offers no resources.
    QList<MCPResource> availableResources() const;

private:
    struct ToolsCache {
        const MCPClient *client = nullptr;
        quint64 revision = 0;
        QList<MCPTool> tools;
    };

    QString m_id;
    QPointer<MCPClient> m_client;
    QString m_name;
    // Shared by the copies of the entry.
    std::shared_ptr<ToolsCache> m_toolsCache = std::make_shared<ToolsCache>();
};
