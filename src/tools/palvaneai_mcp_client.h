#pragma once

#include "plugins/mcp_provider.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/stream_parsers.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

// Client of the account's own tool server: MCP over streamable HTTP. Every
// message is a JSON-RPC 2.0 request posted to one endpoint; the reply is one
// JSON body or a server-sent-event stream. Besides the server's tools it
// offers two built-in tools that report the customer's group id, and it puts
// the login's group id into every tool call it sends.
class PalvaneAIMCPClient final : public MCPProvider
{
    Q_OBJECT
public:
    using GrpIdReader = std::function<std::optional<qint64>()>;

    static constexpr std::chrono::milliseconds kCallTimeout { 300000 };
    static constexpr std::chrono::milliseconds kRequestTimeout { 30000 };
    static constexpr std::chrono::milliseconds kSessionCloseTimeout { 3000 };
    // Requests the server may put on one call's stream (a batch counts each
    // of its requests): a call with more fails at once, saying so. Of the
    // answers, this many are under way at a time.
    static constexpr int kMaxServerRequestsPerCall = 32;
    static constexpr int kMaxAnswersAtOnce = 4;

    // endpoint: the full URL of the server's MCP endpoint; empty takes the
    // edition's setting.
    explicit PalvaneAIMCPClient(QString endpoint = {}, QObject *parent = nullptr);
    ~PalvaneAIMCPClient() override;

    // Keeps the login; each tool call reads its current group id. Any QObject
    // with grpId() returning an optional integer will do.
    template <typename Provider> void setAuthProvider(Provider *provider)
    {
        QPointer<Provider> guard(provider);
        setGrpIdReader([guard]() -> std::optional<qint64> {
            if (!guard)
                return std::nullopt;
            const auto id = guard->grpId();
            if (!id)
                return std::nullopt;
            return static_cast<qint64>(*id);
        });
    }
    void setGrpIdReader(GrpIdReader reader) { m_grpIdReader = std::move(reader); }

    // A token given replaces the current one; without one the current token
    // stays (only disconnect() drops it), so connects made by the tool-server
    // manager do not sign the client out.
    QCoro::Task<> connect(std::optional<QString> bearerToken = std::nullopt) override;
    QCoro::Task<> disconnect() override;
    bool isConnected() const override { return m_isConnected; }
    QList<plugin::MCPTool> availableTools() const override { return m_tools; }
    QList<MCPResource> availableResources() const override { return m_resources; }
    QCoro::Task<plugin::MCPToolResult> callTool(QString name, Json arguments) override;
    void dispose() override;

    QString endpoint() const { return m_endpoint; }
    std::optional<QString> sessionId() const { return m_mcpSessionId; }
    bool hasBearerToken() const { return m_bearerToken.has_value(); }

    // Time-outs cover the request and the whole reply; tests shorten them.
    void setTimeouts(std::chrono::milliseconds callTimeout, std::chrono::milliseconds otherTimeout)
    {
        m_callTimeout = callTimeout;
        m_requestTimeout = otherTimeout;
    }

    // The JSON-RPC message answering requestId in a reply's body. Chooses the
    // reader by Content-Type (sniffs only when there is none); throws on an
    // undecodable body or a stream without the reply. An error it reports, or
    // a tool result flagged as one, comes with the request's credentials masked.
    static Json readReply(const HttpResponse &response, const Json &requestId);
    // Replies of this many bytes or more are read on a worker thread.
    static constexpr qsizetype kReadAsideFrom = 1024 * 1024;

private:
    // What has come so far of a reply stream to one request.
    struct StreamWatch {
        Json requestId;
        int status = 0;
        QByteArray contentType;
        bool decided = false;
        bool events = false;
        bool answered = false;
        // Requests of the server on this stream, and why the call ends early.
        int serverRequests = 0;
        // The client's disconnects when the request went out: one since ends the answering.
        quint64 disconnectEpoch = 0;
        QString refusal;
        SseParser parser;
    };
    // A reply and the session id its request went out with.
    struct Sent {
        HttpResponse response;
        std::optional<QString> sessionSentWith;
    };

    QCoro::Task<Json> sendRequest(QByteArray operation, QString kind, QString method, Json params);
    // Answers a request the server sent on a reply's stream (without waiting).
    void answerServerRequest(const Json &request);
    void sendWaitingAnswers();
    QCoro::Task<> sendAnswer(Json reply);
    QCoro::Task<Sent> post(QByteArray operation, Json message, std::chrono::milliseconds timeout);
    QCoro::Task<> initialize();
    QCoro::Task<> sendInitializedNotification();
    QCoro::Task<> closeSession(QString session, std::optional<QString> token);
    bool isExpiredSession(const HttpResponse &response, const std::optional<QString> &sentWith) const;
    Json nextId(const QString &kind);

    QString m_endpoint;
    GrpIdReader m_grpIdReader;
    bool m_isConnected = false;
    quint64 m_disconnectEpoch = 0; // grows with every disconnect
    QList<plugin::MCPTool> m_tools;
    QList<MCPResource> m_resources;
    int m_requestCounter = 0;
    std::optional<QString> m_mcpSessionId;
    std::optional<QString> m_bearerToken;
    bool m_disposed = false;
    QList<Json> m_waitingAnswers;
    int m_answersUnderWay = 0;
    std::chrono::milliseconds m_callTimeout = kCallTimeout;
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
};
