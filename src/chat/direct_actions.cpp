// Direct tool actions: the requests the engine answers by calling a tool
// itself, without asking a model what to do.
#include "chat/direct_actions.h"

#include "chat/chat_service_context.h"
#include "chat/chat_state.h"
#include "chat/chunked_downloads.h"
#include "chat/text/tool_argument_validation.h"

#include "chat/text/reply_cleaning.h"
#include "chat/text/tool_result_filter.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "chat/text/llm_token_optimizer.h"
#include "core/logger.h"
#include "core/run_aside.h"

#include <QPointer>
#include <QStringList>

#include <stdexcept>

namespace {

// Recognises a few fixed prompts and answers them by running a tool directly.
// _getDirectActionForPrompt turns the text into a tool name and arguments; executeDirectToolCall
// then opens a turn and runs the tool, sending downloads to ChunkedDownloads and other tools to
// the server manager. A successful result that is not a download goes on to
// _generateDirectToolFollowUp, where the model is asked only to summarise it. The turn id is
// checked again after waits, so a stopped action adds no further messages, and the turn is closed
// in one place at the end.
const QString kDownloadPrefix = QStringLiteral("Download file: ");
const QString kDownloadTool = QStringLiteral("download_file");

} // namespace

DirectActions::DirectActions(ChatState &state, const ChatServiceContext &services, ChatEngineHost &host,
    ChunkedDownloads &downloads, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    , m_host(host)
    , m_downloads(downloads)
{
}

// Tries the download prefix first, then the device phrases; nullopt sends the text to the model.
// "Download file:  /a/b.txt " gives the path "/a/b.txt", while "download file: /a/b.txt" does not
// match because the prefix is case-sensitive. An empty path still matches and is refused later by
// the download itself.
std::optional<DirectActions::DirectAction> DirectActions::_getDirectActionForPrompt(const QString &text)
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

    // Here case and outer space do not matter, but the whole text must be equal: "Get all active
    // devices " matches, a longer sentence containing it does not.
    const QString normalised = text.trimmed().toLower();
    if (normalised == QStringLiteral("get all active devices")
        || normalised == QStringLiteral("alle aktiven geräte abrufen")) {
        appLogger().info(QStringLiteral("Direct action matched: get_all_devices"));
        // The flag is sent as the string "1", not as a number or boolean.
        return DirectAction { QStringLiteral("get_all_devices"), Json { { "onlyActives", "1" } } };
    }

    appLogger().info(QStringLiteral("No direct action matched, will use LLM"));
    return std::nullopt;
}

// The caller must not have opened a turn of its own, or the busy check throws. The parameters are
// taken by value because the coroutine uses them after its first wait, when the caller's own
// objects may be gone.
QCoro::Task<> DirectActions::executeDirectToolCall(Json arguments, QString toolName, QString prompt)
{
    if (m_state.isBusy())
        throw std::runtime_error("Already processing a message");
    QPointer<DirectActions> self(this);
    // A direct action occupies the engine like a turn, so a stop retires it too.
    const quint64 turn = m_state.startTurn(ProcessingType::mcp);

    // Decides three things below: whether the prompt is added as a user message, which way the
    // tool is run, and whether the model is asked for a summary.
    const bool isDownload = toolName == kDownloadTool;
    std::exception_ptr failure;
    try {
        if (!isDownload)
            m_state.addMessage(ChatMessage::text(ChatState::newId(), prompt, ChatRole::user));
        else
            appLogger().info(QStringLiteral(
                "Skipping user message for download_file - download widget will show progress"));

        MCPToolResult result;
        if (isDownload) {
            appLogger().info(QStringLiteral("Using FileDownloadService for chunked download (executeTool)"));
            result = co_await m_downloads._executeChunkedDownload(arguments);
            appLogger().info(QStringLiteral(" _executeChunkedDownload completed successfully"));
        } else {
            // Thrown inside the try, so the turn opened above is still closed and the user gets a
            // notice.
            if (!m_services.mcpManager)
                throw std::runtime_error("no tool servers");
            result = co_await m_services.mcpManager->callTool(toolName, arguments);
        }
        if (!self)
            co_return;

        // After a stop the result is dropped, but control still reaches endTurnWithNotice at the
        // end.
        if (m_state.turnAlive(turn)) {
            // An error result is the tool's own answer, not an exception: it is shown as an
            // assistant message, the model is not asked, and the notice stays empty.
            if (result.isError) {
                const QString text = result.firstText();
                appLogger().error(QStringLiteral(" Tool result has isError=true"));
                appLogger().error(QStringLiteral("Tool result content: ") + text);
                m_state.addMessage(ChatMessage::text(ChatState::newId(),
                    // An image-only or empty-text failure has nothing to put after the colon.
                    text.isEmpty()
                        ? QStringLiteral("Tool execution failed")
                        : QStringLiteral("Error executing ") + toolName + QStringLiteral(": ") + text,
                    ChatRole::assistant));
            } else if (isDownload) {
                appLogger().info(QStringLiteral("Skipping LLM follow-up and tool message for download_file - "
                                                "progress widget already shown"));
            } else {
                // The setting hides only this message; the summary below is made either way.
                if (m_host.showToolMessages()) {
                    ChatMessage message = ChatMessage::text(ChatState::newId(),
                        QStringLiteral("Called tool: ") + toolName + QStringLiteral("\nArguments: ")
                            + ToolArguments::argumentText(arguments),
                        ChatRole::tool);
                    message.toolResult = result;
                    message.lastCalledToolName = toolName;
                    m_state.addMessage(std::move(message));
                }
                // Deals with standard exceptions itself by adding a fallback message, so a failing
                // model does not turn a successful tool call into an error notice.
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
    std::optional<ChatState::FailureNotice> notice;
    if (failure) {
        // The bare failure text, without the "Exception: " of the other entry points.
        const QString text = failureText(failure);
        // With no server manager the two texts read "Error executing tool: no tool servers" and
        // "Direct tool execution error: no tool servers".
        notice = ChatState::FailureNotice { QStringLiteral("Error executing tool: ") + text,
            QStringLiteral("Direct tool execution error: ") + text };
    }
    m_state.endTurnWithNotice(turn, notice, ChatState::StepState::keep);
}

// Shrinks the result on a worker, asks the model for a summary, checks on a worker whether the
// result lists files, and adds the summary to the history. If a step throws, a fixed message
// carrying the raw result takes its place.
QCoro::Task<> DirectActions::_generateDirectToolFollowUp(
    QString toolName, MCPToolResult result, QString prompt, Json arguments)
{
    QPointer<DirectActions> self(this);
    // Still the caller's turn: executeDirectToolCall checked it just before this call, with no
    // wait in between.
    const quint64 turn = m_state.turnId();
    appLogger().info(QStringLiteral("Generating LLM follow-up for direct tool execution: ") + toolName);

    QString failure;
    try {
        LLMService *llm = m_services.llmService;
        if (!llm)
            throw std::runtime_error("LLM service not configured");

        // Large JSON results go to the model in their shortest equivalent
        // form; a result can be megabytes, so it is read on a worker.
        auto prepare = [result, arguments, toolName] {
            const ToolResultFilter::FollowUpText filtered
                = ToolResultFilter::filterDirectFollowUp(result, arguments);
            // The pointer to the decoded JSON is passed only when the filter produced one. It
            // points into filtered, which lives until the lambda returns.
            return QStringLiteral("Tool result data:\n")
                + LLMTokenOptimizer::optimize(filtered.text,
                    QStringLiteral("direct follow-up (") + toolName + QLatin1Char(')'),
                    filtered.decoded ? &*filtered.decoded : nullptr);
        };
        // The lambda holds its own copies and touches no member, so it may finish even when this
        // object is destroyed meanwhile.
        const QFuture<QString> preparing = runAside(std::move(prepare));
        QString resultMessage = co_await preparing;
        if (!self || !m_state.turnAlive(turn))
            co_return;

        // A conversation built only for this request. These three messages are not added to the
        // chat history, and the earlier chat is not sent along.
        QList<ChatMessage> conversation;
        conversation.append(ChatMessage::text(
            ChatState::newId(), QStringLiteral("User requested: ") + prompt, ChatRole::user));
        conversation.append(ChatMessage::text(ChatState::newId(),
            QStringLiteral("I executed the tool \"") + toolName
                + QStringLiteral("\" and got the following result data. Please provide a comprehensive and "
                                 "user-friendly summary of this information."),
            ChatRole::assistant));
        conversation.append(ChatMessage::text(ChatState::newId(), std::move(resultMessage), ChatRole::user));

        LLMService::GenerationOptions options;
        options.availableTools = m_host.allTools();
        // A named task: GCC destroys a task chosen by ?: too early under co_await.
        QCoro::Task<LLMResponse> request = llm->activeIsLlm2()
            ? llm->generateChatCompletionWithLlm2(conversation, std::move(options))
            : llm->generateChatCompletion(conversation, std::move(options));
        const LLMResponse response = co_await std::move(request);
        if (!self || !m_state.turnAlive(turn))
            co_return;
        // Counted only once the turn is known to be alive, and before the summary is built, so the
        // usage is recorded even if a later step throws.
        m_state.accountUsage(response.usage, llm);

        // One item that is a file list is enough. The result is copied into the lambda because
        // this check also runs on a worker.
        auto listsFiles = [result] {
            for (const MCPContent &item : result.content) {
                if (ToolResultFilter::_checkFileList(item).first)
                    return true;
            }
            return false;
        };
        const QFuture<bool> checking = runAside(std::move(listsFiles));
        const bool isFileList = co_await checking;
        if (!self || !m_state.turnAlive(turn))
            co_return;
        ChatMessage summary = ChatMessage::text(ChatState::newId(),
            ChatText::_cleanAssistantResponse(response.content, llm->hideThinkBlocks(), toolName),
            ChatRole::assistant);
        // A file list is shown from the summary's own text.
        if (!isFileList)
            summary.toolResult = result;
        m_state.addMessage(std::move(summary));
        co_return;
    } catch (const std::exception &e) {
        // Only the text is kept, and the fallback is built after the handler. A missing model
        // service arrives here too, so the user still gets the tool's result.
        failure = QString::fromUtf8(e.what());
    }
    if (!self || !m_state.turnAlive(turn))
        co_return;
    appLogger().error(QStringLiteral("Failed to generate LLM follow-up for direct tool: ") + failure);
    ChatMessage fallback = ChatMessage::text(ChatState::newId(),
        QStringLiteral(
            "Tool executed successfully. The results are available in the expandable section below."),
        ChatRole::assistant);
    // The message text points to the expandable section, so the result has to travel with it.
    fallback.toolResult = result;
    m_state.addMessage(std::move(fallback));
}
