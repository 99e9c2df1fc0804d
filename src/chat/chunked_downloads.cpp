// Chunked downloads through the download tool, each shown as a card whose
// progress record is kept until the chat goes.
#include "chat/chunked_downloads.h"

#include "chat/chat_state.h"
#include "chat/file_download_service.h"
#include "chat/text/tool_argument_validation.h"
#include "core/account_generation.h"
#include "core/logger.h"
#include "core/platform/safe_file_name.h"

#include <QPointer>

#include <QCoro/QCoroAsyncGenerator>

#include <stdexcept>

namespace {

// Runs a file download and shows it as a card in the chat. The card is a message made of the
// marker and the file name; the progress records streamed by the download service are stored under
// that message's id and announced by a signal, and readers fetch them with getDownloadProgress.
// The outcome goes back to the caller as a tool result, with failures turned into error results.
// Two checks guard the code after a wait: whether this object still exists, and whether the
// account that started the download is still signed in.
const QString kDownloadMarker = QStringLiteral("download_progress:");

QString percentText(const DownloadProgress &progress)
{
    // An unknown or zero size counts as 0.0, which avoids a division by zero. 512 of 2048 bytes
    // gives "25.0".
    const double share
        = progress.fileSize > 0 ? 100.0 * double(progress.downloaded) / double(progress.fileSize) : 0.0;
    return QString::number(share, 'f', 1);
}

} // namespace

ChunkedDownloads::ChunkedDownloads(ChatState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    // Passing this as the context ends the connection with the object, so the lambda cannot run on
    // a destroyed map. The records go without a downloadProgressChanged signal.
    QObject::connect(&AccountGeneration::instance(), &AccountGeneration::ending, this,
        [this] { m_downloadProgressById.clear(); });
}

// Defined here because the header only declares FileDownloadService, and unique_ptr needs the
// complete type to delete it.
ChunkedDownloads::~ChunkedDownloads() = default;

void ChunkedDownloads::enable(MultiMCPManager *mcpManager)
{
    // A second call replaces the former service and destroys it.
    m_fileDownloadService = std::make_unique<FileDownloadService>(mcpManager);
}

void ChunkedDownloads::setProgress(const QString &messageId, DownloadProgress progress)
{
    // Stored before the signal, so that a slot calling getDownloadProgress already reads the new
    // record.
    m_downloadProgressById[messageId] = std::move(progress);
    Q_EMIT downloadProgressChanged(messageId);
}

// The outer try covers the whole download, and what it throws becomes the failure text. The code
// after the catch then closes the card, if one was added, and returns the error result.
QCoro::Task<MCPToolResult> ChunkedDownloads::_executeChunkedDownload(Json arguments)
{
    QPointer<ChunkedDownloads> self(this);
    appLogger().info(QStringLiteral("🚀 _executeChunkedDownload called with arguments: ")
        + ToolArguments::argumentText(arguments));

    QString failure;
    QString messageId;
    QString filePath;
    QString fileName;
    // What the download brings after its account signed out is neither
    // recorded nor logged.
    const quint64 generation = AccountGeneration::current();
    try {
        filePath = JsonUtil::string(arguments, "file_path");
        // Only a real boolean false turns base64 off. A missing key, a null or the string "false"
        // leaves it on.
        const bool asBase64 = !(arguments.is_object() && arguments.contains("as_base64")
            && arguments["as_base64"].is_boolean() && !arguments["as_base64"].get<bool>());
        // Without a path the server would be asked for nothing.
        if (filePath.trimmed().isEmpty())
            throw std::runtime_error("No file path given");
        // The server's path names the file; only its last part is proposed.
        fileName = SafeFileName::of(filePath);
        appLogger().info(QStringLiteral("Starting chunked download for: %1 (asBase64: %2)")
                             .arg(filePath, asBase64 ? QStringLiteral("true") : QStringLiteral("false")));

        ChatMessage card
            = ChatMessage::text(ChatState::newId(), kDownloadMarker + fileName, ChatRole::assistant);
        card.type = MessageType::download;
        // Read before the card is moved away. A non-empty id also tells the code after the catch
        // that there is a card to close.
        messageId = card.id;
        m_state.addMessage(std::move(card));
        appLogger().info(QStringLiteral("🔽 Starting download for: %1, fileName: %2").arg(filePath, fileName));

        // Checked only after the card was added, so a missing service shows up on the card as a
        // failed download.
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
                // Skipped records leave last untouched, while the stream is still read to its end.
                // Storing them would refill the map that the sign-out has cleared.
                if (!AccountGeneration::isCurrent(generation))
                    continue;
                appLogger().debug(QStringLiteral("Progress: ") + percentText(progress) + QLatin1Char('%'));
                last = progress;
                setProgress(messageId, progress);
            }
        } catch (const std::exception &e) {
            streamFailure = QString::fromUtf8(e.what());
            // An empty text means "no failure" further down, so an exception without a message
            // needs a text of its own.
            if (streamFailure.isEmpty())
                streamFailure = QStringLiteral("unknown failure");
        }
        if (!self)
            co_return MCPToolResult::text(QStringLiteral("Download failed: chat closed"), true);

        // The download yields a failed record before it throws, so the card
        // already keeps a final record that says the download failed.
        if (!streamFailure.isEmpty()) {
            if (AccountGeneration::isCurrent(generation))
                appLogger().error(QStringLiteral("Download stream error: ") + streamFailure);
            // Thrown again so that a broken stream leaves by the same catch as the other failures.
            throw std::runtime_error(streamFailure.toStdString());
        }
        // A stream that ends without a single record is a failure, and from here on last can be
        // read.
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
    const bool signedOut = !AccountGeneration::isCurrent(generation);
    if (!signedOut) {
        appLogger().error(QStringLiteral("Chunked download failed: ") + failure);
        appLogger().error(QStringLiteral("Stack trace: (not available)"));
    }
    // With the object gone there is no map to write to, and after a sign-out a new record would
    // bring back what was just cleared. The caller still gets the error result.
    if (!self || signedOut)
        co_return MCPToolResult::text(QStringLiteral("Download failed: ") + failure, true);
    // A download that failed before its first record (the first call or
    // reply failed) would leave its card waiting for a start forever.
    if (!messageId.isEmpty()) {
        const std::optional<DownloadProgress> stored = getDownloadProgress(messageId);
        // A record that already says failed or complete is left alone. One stopped halfway is
        // copied and marked as failed, keeping what it had; with no record at all, a new one gets
        // the path and name so that the card can still tell which file it was.
        if (!stored || (!stored->hasFailed() && !stored->isComplete)) {
            DownloadProgress failed = stored.value_or(DownloadProgress {});
            if (!stored) {
                failed.filePath = filePath;
                failed.fileName = fileName;
            }
            setProgress(messageId, failed.failedWith(failure));
        }
    }
    co_return MCPToolResult::text(QStringLiteral("Download failed: ") + failure, true);
}

std::optional<DownloadProgress> ChunkedDownloads::getDownloadProgress(const QString &messageId) const
{
    // Hands out a copy, so later progress or a sign-out does not change what the caller holds. An
    // unknown id, or one cleared at sign-out, gives nullopt.
    const auto it = m_downloadProgressById.find(messageId);
    if (it == m_downloadProgressById.end())
        return std::nullopt;
    return it->second;
}
