// Direct tool actions and chunked downloads: the requests the engine answers by
// calling a tool itself, without asking a model what to do.
#include "chat/chat_service.h"

#include "chat/text/reply_cleaning.h"
#include "chat/text/tool_result_filter.h"
#include "chat/file_download_service.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "chat/text/llm_token_optimizer.h"
#include "core/logger.h"

#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>

#include <stdexcept>

namespace {

const QString kDownloadPrefix = QStringLiteral("Download file: ");
const QString kDownloadTool = QStringLiteral("download_file");
const QString kDownloadMarker = QStringLiteral("download_progress:");

QString percentText(const DownloadProgress &progress)
{
    const double share
        = progress.fileSize > 0 ? 100.0 * double(progress.downloaded) / double(progress.fileSize) : 0.0;
    return QString::number(share, 'f', 1);
}

} // namespace

std::optional<ChatService::DirectAction> ChatService::_getDirectActionForPrompt(const QString &text) const
{
    appLogger().info(QStringLiteral("Checking for direct action. Content: \"") + text + QLatin1Char('"'));

    // The file list sends this prefix exactly as written; typed variants are
    // questions for the model.
    if (text.startsWith(kDownloadPrefix)) {
        const QString path = text.mid(kDownloadPrefix.size()).trimmed();
        appLogger().info(QStringLiteral("Direct action matched: download_file with path: ") + path);
        return DirectAction { kDownloadTool,
            Json { { "file_path", path.toStdString() }, { "as_base64", true } } };
    }

    const QString normalised = text.trimmed().toLower();
    if (normalised == QStringLiteral("get all active devices")
        || normalised == QStringLiteral("alle aktiven geräte abrufen")) {
        appLogger().info(QStringLiteral("Direct action matched: get_all_devices"));
        return DirectAction { QStringLiteral("get_all_devices"), Json { { "onlyActives", "1" } } };
    }

    appLogger().info(QStringLiteral("No direct action matched, will use LLM"));
    return std::nullopt;
}

QCoro::Task<> ChatService::executeDirectToolCall(Json arguments, QString toolName, QString prompt)
{
    if (m_processingType != ProcessingType::none)
        throw std::runtime_error("Already processing a message");
    QPointer<ChatService> self(this);
    // A direct action occupies the engine like a turn, so a stop retires it too.
    const quint64 turn = startTurn(ProcessingType::mcp);

    const bool isDownload = toolName == kDownloadTool;
    std::exception_ptr failure;
    try {
        if (!isDownload)
            _addMessage(ChatMessage::text(newId(), prompt, ChatRole::user));
        else
            appLogger().info(QStringLiteral(
                "Skipping user message for download_file - download widget will show progress"));

        MCPToolResult result;
        if (isDownload) {
            appLogger().info(QStringLiteral("Using FileDownloadService for chunked download (executeTool)"));
            result = co_await _executeChunkedDownload(arguments);
            appLogger().info(QStringLiteral(" _executeChunkedDownload completed successfully"));
        } else {
            if (!m_context.mcpManager)
                throw std::runtime_error("no tool servers");
            result = co_await m_context.mcpManager->callTool(toolName, arguments);
        }
        if (!self)
            co_return;

        if (turnAlive(turn)) {
            if (result.isError) {
                const QString text = result.firstText();
                appLogger().error(QStringLiteral(" Tool result has isError=true"));
                appLogger().error(QStringLiteral("Tool result content: ") + text);
                _addMessage(ChatMessage::text(newId(),
                    // An image-only or empty-text failure has nothing to put after the colon.
                    text.isEmpty()
                        ? QStringLiteral("Tool execution failed")
                        : QStringLiteral("Error executing ") + toolName + QStringLiteral(": ") + text,
                    ChatRole::assistant));
            } else if (isDownload) {
                appLogger().info(QStringLiteral("Skipping LLM follow-up and tool message for download_file - "
                                                "progress widget already shown"));
            } else {
                if (m_showToolMessages) {
                    ChatMessage message = ChatMessage::text(newId(),
                        QStringLiteral("Called tool: ") + toolName + QStringLiteral("\nArguments: ")
                            + _argumentText(arguments),
                        ChatRole::tool);
                    message.toolResult = result;
                    message.lastCalledToolName = toolName;
                    _addMessage(std::move(message));
                }
                co_await _generateDirectToolFollowUp(toolName, result, prompt, arguments);
                if (!self)
                    co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    std::optional<FailureNotice> notice;
    if (failure) {
        // The bare failure text, without the "Exception: " of the other entry points.
        const QString text = failureText(failure);
        notice = FailureNotice { QStringLiteral("Error executing tool: ") + text,
            QStringLiteral("Direct tool execution error: ") + text };
    }
    endTurnWithNotice(turn, notice, StepState::keep);
}

QCoro::Task<> ChatService::_generateDirectToolFollowUp(
    QString toolName, MCPToolResult result, QString prompt, Json arguments)
{
    QPointer<ChatService> self(this);
    const quint64 turn = m_turnId;
    appLogger().info(QStringLiteral("Generating LLM follow-up for direct tool execution: ") + toolName);

    QString failure;
    try {
        LLMService *llm = m_context.llmService;
        if (!llm)
            throw std::runtime_error("LLM service not configured");

        // Large JSON results go to the model in their shortest equivalent form.
        const ToolResultFilter::FollowUpText filtered
            = ToolResultFilter::filterDirectFollowUp(result, arguments);
        const QString resultText = LLMTokenOptimizer::optimize(filtered.text,
            QStringLiteral("direct follow-up (") + toolName + QLatin1Char(')'),
            filtered.decoded ? &*filtered.decoded : nullptr);

        QList<ChatMessage> conversation;
        conversation.append(
            ChatMessage::text(newId(), QStringLiteral("User requested: ") + prompt, ChatRole::user));
        conversation.append(ChatMessage::text(newId(),
            QStringLiteral("I executed the tool \"") + toolName
                + QStringLiteral("\" and got the following result data. Please provide a comprehensive and "
                                 "user-friendly summary of this information."),
            ChatRole::assistant));
        conversation.append(
            ChatMessage::text(newId(), QStringLiteral("Tool result data:\n") + resultText, ChatRole::user));

        LLMService::GenerationOptions options;
        options.availableTools = allTools();
        // A named task: GCC destroys a task chosen by ?: too early under co_await.
        QCoro::Task<LLMResponse> request = llm->activeIsLlm2()
            ? llm->generateChatCompletionWithLlm2(conversation, std::move(options))
            : llm->generateChatCompletion(conversation, std::move(options));
        const LLMResponse response = co_await std::move(request);
        if (!self || !turnAlive(turn))
            co_return;
        accountUsage(response.usage);

        bool isFileList = false;
        for (const MCPContent &item : std::as_const(result.content)) {
            if (ToolResultFilter::_checkFileList(item).first) {
                isFileList = true;
                break;
            }
        }
        ChatMessage summary = ChatMessage::text(newId(),
            ChatText::_cleanAssistantResponse(response.content, llm->hideThinkBlocks(), toolName),
            ChatRole::assistant);
        // A file list is shown from the summary's own text.
        if (!isFileList)
            summary.toolResult = result;
        _addMessage(std::move(summary));
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || !turnAlive(turn))
        co_return;
    appLogger().error(QStringLiteral("Failed to generate LLM follow-up for direct tool: ") + failure);
    ChatMessage fallback = ChatMessage::text(newId(),
        QStringLiteral(
            "Tool executed successfully. The results are available in the expandable section below."),
        ChatRole::assistant);
    fallback.toolResult = result;
    _addMessage(std::move(fallback));
}

QCoro::Task<MCPToolResult> ChatService::_executeChunkedDownload(Json arguments)
{
    QPointer<ChatService> self(this);
    appLogger().info(
        QStringLiteral("🚀 _executeChunkedDownload called with arguments: ") + _argumentText(arguments));

    QString failure;
    QString messageId;
    QString filePath;
    QString fileName;
    try {
        filePath = JsonUtil::string(arguments, "file_path");
        const bool asBase64 = !(arguments.is_object() && arguments.contains("as_base64")
            && arguments["as_base64"].is_boolean() && !arguments["as_base64"].get<bool>());
        // Without a path the server would be asked for nothing.
        if (filePath.trimmed().isEmpty())
            throw std::runtime_error("No file path given");
        fileName = filePath.section(QLatin1Char('/'), -1);
        appLogger().info(QStringLiteral("Starting chunked download for: %1 (asBase64: %2)")
                             .arg(filePath, asBase64 ? QStringLiteral("true") : QStringLiteral("false")));

        ChatMessage card = ChatMessage::text(newId(), kDownloadMarker + fileName, ChatRole::assistant);
        card.type = MessageType::download;
        messageId = card.id;
        _addMessage(std::move(card));
        appLogger().info(QStringLiteral("🔽 Starting download for: %1, fileName: %2").arg(filePath, fileName));

        FileDownloadService *service = m_fileDownloadService.get();
        if (!service)
            throw std::runtime_error("No download service");
        std::optional<DownloadProgress> last;
        QString streamFailure;
        try {
            QCoro::AsyncGenerator<DownloadProgress> stream
                = service->downloadFile(filePath, fileName, asBase64);
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                const DownloadProgress progress = *it;
                if (!self)
                    co_return MCPToolResult::text(QStringLiteral("Download failed: chat closed"), true);
                appLogger().debug(QStringLiteral("Progress: ") + percentText(progress) + QLatin1Char('%'));
                last = progress;
                m_downloadProgressById[messageId] = progress;
                Q_EMIT downloadProgressChanged(messageId);
                notify();
            }
        } catch (const std::exception &e) {
            streamFailure = QString::fromUtf8(e.what());
            if (streamFailure.isEmpty())
                streamFailure = QStringLiteral("unknown failure");
        }
        if (!self)
            co_return MCPToolResult::text(QStringLiteral("Download failed: chat closed"), true);

        // The download yields a failed record before it throws, so the card
        // already keeps a final record that says the download failed.
        if (!streamFailure.isEmpty()) {
            appLogger().error(QStringLiteral("Download stream error: ") + streamFailure);
            throw std::runtime_error(streamFailure.toStdString());
        }
        if (!last)
            throw std::runtime_error("Download failed - no final progress received");

        const QString savedPath = last->savedPath.value_or(QString());
        appLogger().info(QStringLiteral("Download complete! Size: %1 bytes, savedPath: %2")
                             .arg(last->fileSize)
                             .arg(savedPath));
        Json summary = Json::object();
        summary["file_name"] = fileName.toStdString();
        summary["file_size"] = last->fileSize;
        summary["mime_type"]
            = last->mimeType.value_or(QStringLiteral("application/octet-stream")).toStdString();
        summary["saved_path"] = savedPath.toStdString();
        summary["status"] = "completed";
        co_return MCPToolResult::text(JsonUtil::dumpString(summary), false);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    appLogger().error(QStringLiteral("Chunked download failed: ") + failure);
    appLogger().error(QStringLiteral("Stack trace: (not available)"));
    if (!self)
        co_return MCPToolResult::text(QStringLiteral("Download failed: ") + failure, true);
    // A download that failed before its first record (the first call or
    // reply failed) would leave its card waiting for a start forever.
    if (!messageId.isEmpty()) {
        const std::optional<DownloadProgress> stored = getDownloadProgress(messageId);
        if (!stored || (!stored->hasFailed() && !stored->isComplete)) {
            DownloadProgress failed = stored.value_or(DownloadProgress {});
            if (!stored) {
                failed.filePath = filePath;
                failed.fileName = fileName;
            }
            m_downloadProgressById[messageId] = failed.failedWith(failure);
            Q_EMIT downloadProgressChanged(messageId);
            notify();
        }
    }
    co_return MCPToolResult::text(QStringLiteral("Download failed: ") + failure, true);
}

std::optional<DownloadProgress> ChatService::getDownloadProgress(const QString &messageId) const
{
    const auto it = m_downloadProgressById.find(messageId);
    if (it == m_downloadProgressById.end())
        return std::nullopt;
    return it->second;
}
