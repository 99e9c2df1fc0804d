// Direct tool actions and chunked downloads: the requests the engine answers by
// calling a tool itself. The engine reaches them through these members only;
// the actions themselves are added here.
#include "services/chat_service.h"

#include "utils/logger.h"

#include <stdexcept>

std::optional<ChatService::DirectAction> ChatService::_getDirectActionForPrompt(const QString &text) const
{
    appLogger().info(QStringLiteral("Checking for direct action. Content: \"") + text + QLatin1Char('"'));
    appLogger().info(QStringLiteral("No direct action matched, will use LLM"));
    return std::nullopt;
}

QCoro::Task<> ChatService::executeDirectToolCall(Json arguments, QString toolName, QString prompt)
{
    Q_UNUSED(arguments);
    Q_UNUSED(prompt);
    throw std::logic_error(("No direct action is available for " + toolName).toStdString());
    co_return;
}

QCoro::Task<MCPToolResult> ChatService::_executeChunkedDownload(Json arguments)
{
    Q_UNUSED(arguments);
    MCPToolResult result;
    result.content.append(MCPContent{QStringLiteral("text"),
                                     QStringLiteral("Download failed: chunked downloads are not available"),
                                     std::nullopt, std::nullopt});
    result.isError = true;
    co_return result;
}

std::optional<DownloadProgress> ChatService::getDownloadProgress(const QString &messageId) const
{
    const auto it = m_downloadProgressById.find(messageId);
    if (it == m_downloadProgressById.end())
        return std::nullopt;
    return it->second;
}
