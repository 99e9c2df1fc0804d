#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QObject>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

class ChatEngineHost;
class ChatState;
class ChunkedDownloads;
struct ChatServiceContext;

// Requests the engine answers by calling a tool itself, without asking a
// model what to do: a file download, the list of active devices.
class DirectActions : public QObject
{
    Q_OBJECT
public:
    // A request that the engine answers by calling a tool itself.
    struct DirectAction {
        QString toolName;
        Json arguments = Json::object();
    };

    DirectActions(ChatState &state, const ChatServiceContext &services, ChatEngineHost &host,
        ChunkedDownloads &downloads, QObject *parent = nullptr);

    static std::optional<DirectAction> _getDirectActionForPrompt(const QString &text);
    // Throws "Already processing a message" while busy.
    QCoro::Task<> executeDirectToolCall(Json arguments, QString toolName, QString prompt);

private:
    // The model's summary of a direct action's result, as an assistant message.
    QCoro::Task<> _generateDirectToolFollowUp(
        QString toolName, MCPToolResult result, QString prompt, Json arguments);

    ChatState &m_state;
    const ChatServiceContext &m_services;
    ChatEngineHost &m_host;
    ChunkedDownloads &m_downloads;
};
