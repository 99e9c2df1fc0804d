#include "chat/file_download_service.h"

#include "tools/multi_mcp_manager.h"
#include "core/account_generation.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/operations.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/safe_file_name.h"
#include "core/platform/url_opener.h"
#include "core/json_number.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QTemporaryFile>
#include <QUrl>
#include <QtNumeric>

#include <functional>
#include <limits>
#include <stdexcept>

#include <QCoro/QCoroTimer>

namespace {

[[noreturn]] void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

// A download of an account that signed out goes no further.
void failIfSignedOut(quint64 generation)
{
    if (!AccountGeneration::isCurrent(generation))
        fail(QStringLiteral("The account signed out"));
}

// The reply object of a download_file answer: the JSON text of the first
// item, or its "results" member when it has one.
Json readReply(const MCPToolResult &result, const QString &errorPrefix, const QString &emptyText)
{
    if (result.isError) {
        const QString message = result.firstText();
        fail(errorPrefix + (message.isEmpty() ? QStringLiteral("Unknown error") : message));
    }
    if (result.content.isEmpty() || !result.content.first().text)
        fail(emptyText);
    Json value = JsonUtil::parse(*result.content.first().text);
    if (value.is_discarded())
        fail(QStringLiteral("Server response is not valid JSON"));
    if (!value.is_object())
        fail(QStringLiteral("Server response is not a JSON object"));
    const auto results = value.find("results");
    if (results != value.end()) {
        if (!results->is_object())
            fail(QStringLiteral("Server response \"results\" is not a JSON object"));
        return *results;
    }
    return value;
}

// A byte count as a limit is named: whole MiB, or bytes.
QString limitText(qint64 bytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    return bytes % MiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / MiB)
                            : QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<qint64> integerOf(const Json &object, const char *key)
{
    return JsonUtil::integer<qint64>(object, key);
}

// A size or position of the reply: none when absent, and a failure when it is
// no whole number from 0 up or lies beyond what a file can hold.
std::optional<qint64> sizeOf(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    const std::optional<qint64> value = integerOf(object, key);
    if (!value || *value < 0)
        fail(QStringLiteral("Invalid server response: \"%1\" is not a size").arg(QLatin1String(key)));
    return value;
}

// Bytes up to the end of chunk `index` (counted from 0) of `chunkSize` bytes each.
qint64 chunkEnd(qint64 index, qint64 chunkSize)
{
    qint64 end = 0;
    if (index < 0 || index == std::numeric_limits<qint64>::max() || qMulOverflow(index + 1, chunkSize, &end))
        fail(QStringLiteral("Invalid server response: chunk sizes out of range"));
    return end;
}

bool boolOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

QString chunkContent(const Json &reply)
{
    return JsonUtil::string(reply, "base64_data", JsonUtil::string(reply, "content"));
}

// Strict: a chunk that is not whole Base64 means lost or damaged data.
QByteArray decodeBase64(const QString &text)
{
    const QByteArray ascii = text.trimmed().toLatin1();
    if (ascii.size() % 4 != 0)
        fail(QStringLiteral("Invalid Base64 data: length %1 is not a multiple of 4").arg(ascii.size()));
    auto decoded = QByteArray::fromBase64Encoding(
        ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail(QStringLiteral("Invalid Base64 data"));
    return *decoded;
}

Json downloadArguments(const QString &filePath)
{
    Json arguments = Json::object();
    arguments["file_path"] = filePath.toStdString();
    arguments["as_base64"] = true;
    return arguments;
}

QCoro::Task<MCPToolResult> callDownloadTool(QPointer<MultiMCPManager> manager, Json arguments)
{
    if (!manager)
        fail(QStringLiteral("Tool servers are not available"));
    try {
        co_return co_await manager->callTool(QStringLiteral("download_file"), std::move(arguments));
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("download_file call failed: ") + QString::fromUtf8(e.what()));
        throw;
    }
}

} // namespace

class FileDownloadService::ActiveEntry
{
public:
    ActiveEntry(QPointer<FileDownloadService> service, QString id)
        : m_service(std::move(service))
        , m_id(std::move(id))
    {
    }
    ~ActiveEntry()
    {
        if (m_service)
            m_service->m_activeDownloads.remove(m_id);
    }
    ActiveEntry(const ActiveEntry &) = delete;
    ActiveEntry &operator=(const ActiveEntry &) = delete;

    void store(const DownloadProgress &record)
    {
        if (m_service)
            m_service->m_activeDownloads.insert(m_id, record);
    }

private:
    QPointer<FileDownloadService> m_service;
    QString m_id;
};

FileDownloadService::FileDownloadService(MultiMCPManager *mcpManager, QObject *parent)
    : QObject(parent)
    , m_mcpManager(mcpManager)
{
}

FileDownloadService::~FileDownloadService() = default;

QCoro::AsyncGenerator<FileDownloadService::ChunkEvent> FileDownloadService::_getFileMetadataStream(
    QPointer<MultiMCPManager> manager, QString filePath, QFile *part, bool asBase64, Limits limits,
    quint64 generation)
{
    // Each chunk goes to the file as it arrives: only one is ever in memory.
    qint64 written = 0;
    const auto append = [&](const QString &content, const QString &where) {
        const QByteArray bytes = asBase64 ? decodeBase64(content) : content.toUtf8();
        if (written + bytes.size() > limits.maxBytes)
            fail(QStringLiteral("Download too large: more than %1%2").arg(limitText(limits.maxBytes), where));
        if (part->write(bytes) != bytes.size())
            fail(QStringLiteral("Cannot write the download: ") + part->errorString());
        written += bytes.size();
    };

    failIfSignedOut(generation);
    appLogger().info(QStringLiteral("Requesting first chunk of ") + filePath);
    Json firstArguments = downloadArguments(filePath);
    firstArguments["start_byte"] = 0;
    const MCPToolResult first = co_await callDownloadTool(manager, std::move(firstArguments));
    const Json reply = readReply(
        first, QStringLiteral("Download tool failed: "), QStringLiteral("Empty response from server"));

    const QString content = chunkContent(reply);
    if (content.isEmpty())
        fail(QStringLiteral("No content in server response"));
    const qint64 fileSize = sizeOf(reply, "total_size").value_or(sizeOf(reply, "file_size").value_or(0));
    const std::optional<QString> mimeType = JsonUtil::optionalString(reply, "mime_type");
    const bool isLastChunk = boolOf(reply, "is_last_chunk");
    const bool hasMore = !isLastChunk && boolOf(reply, "has_more");
    const qint64 chunkIndex = sizeOf(reply, "chunk_index").value_or(0);
    const qint64 totalChunks = sizeOf(reply, "total_chunks").value_or(1);
    const qint64 chunkSize = sizeOf(reply, "chunk_size").value_or(0);
    const qint64 bytesRead = sizeOf(reply, "bytes_read").value_or(chunkSize);
    const std::optional<qint64> givenEnd = sizeOf(reply, "end_byte");
    const qint64 endByte = givenEnd ? *givenEnd : chunkEnd(chunkIndex, chunkSize);
    appLogger().info(QStringLiteral("First chunk of %1: %2 bytes in %3 chunk(s), MIME type %4")
                         .arg(filePath)
                         .arg(fileSize)
                         .arg(totalChunks)
                         .arg(mimeType.value_or(QStringLiteral("unknown"))));
    // Refused before the next call: the server picks both numbers.
    if (fileSize > limits.maxBytes)
        fail(QStringLiteral("Download too large: the server announced %1 bytes, more than %2")
                 .arg(fileSize)
                 .arg(limitText(limits.maxBytes)));
    if (!isLastChunk && totalChunks > limits.maxChunks)
        fail(QStringLiteral("Download refused: the server splits the file into %1 chunks, more than %2")
                 .arg(totalChunks)
                 .arg(limits.maxChunks));
    append(content, QString());

    // Named, not temporary: what is yielded must outlive the suspension.
    ChunkEvent firstEvent { fileSize, mimeType, endByte > 0 ? endByte : bytesRead, !hasMore };
    co_yield firstEvent;
    if (isLastChunk)
        co_return;

    qint64 chunks = 1;
    for (qint64 i = chunkIndex + 1; i < totalChunks; ++i) {
        failIfSignedOut(generation);
        Json arguments = downloadArguments(filePath);
        arguments["chunk_index"] = i;
        const MCPToolResult answer = co_await callDownloadTool(manager, std::move(arguments));
        const Json chunkReply
            = readReply(answer, QStringLiteral("Chunk download failed at index %1: ").arg(i),
                QStringLiteral("Empty chunk response at index %1").arg(i));
        const QString chunk = chunkContent(chunkReply);
        if (chunk.isEmpty())
            fail(QStringLiteral("No content in chunk at index %1").arg(i));
        append(chunk, QStringLiteral(" at chunk %1").arg(i));
        ++chunks;
        const qint64 size = sizeOf(chunkReply, "chunk_size").value_or(chunkSize);
        const bool last = boolOf(chunkReply, "is_last_chunk");
        appLogger().debug(
            QStringLiteral("Chunk %1/%2 of %3 received").arg(i + 1).arg(totalChunks).arg(filePath));
        // A short last chunk must not report more than the whole file.
        const qint64 upTo = chunkEnd(i, size);
        const qint64 received = fileSize > 0 ? qMin(upTo, fileSize) : upTo;
        ChunkEvent chunkEvent { fileSize, mimeType, received, last || i == totalChunks - 1 };
        co_yield chunkEvent;
        if (last)
            break;
    }

    appLogger().info(
        QStringLiteral("Joined %1 chunk(s) of %2: %3 bytes").arg(chunks).arg(filePath).arg(written));
    ChunkEvent joinedEvent { fileSize, mimeType, fileSize, true };
    co_yield joinedEvent;
}

QCoro::AsyncGenerator<DownloadProgress> FileDownloadService::downloadFile(
    QString filePath, QString fileName, bool asBase64)
{
    QPointer<FileDownloadService> self = this;
    const std::chrono::milliseconds delay = m_recordDelay;
    const Limits limits = m_limits;
    QPointer<MultiMCPManager> manager = m_mcpManager;
    const quint64 generation = AccountGeneration::current();
    const QString downloadId
        = filePath + QLatin1Char('_') + QString::number(QDateTime::currentMSecsSinceEpoch());
    appLogger().info(
        QStringLiteral("Starting download of %1 as %2 (%3)").arg(filePath, fileName, downloadId));

    ActiveEntry entry(self, downloadId);
    std::optional<DownloadProgress> record;
    std::exception_ptr failure;
    try {
        // Removed with this frame unless the save moved it away.
        QTemporaryFile part(QDir::tempPath() + QStringLiteral("/dovrelai-download-XXXXXX"));
        if (!part.open())
            fail(QStringLiteral("Cannot write the download: ") + part.errorString());
        QCoro::AsyncGenerator<ChunkEvent> events
            = _getFileMetadataStream(manager, filePath, &part, asBase64, limits, generation);
        for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
            const ChunkEvent event = *it;
            DownloadProgress progress;
            progress.downloadId = downloadId;
            progress.filePath = filePath;
            progress.fileName = fileName;
            progress.fileSize = event.fileSize;
            progress.downloaded = event.downloaded;
            progress.mimeType = event.mimeType;
            record = progress;
            entry.store(progress);
            if (event.isComplete)
                appLogger().info(QStringLiteral("Download data complete: %1 bytes, MIME type %2")
                                     .arg(event.fileSize)
                                     .arg(event.mimeType.value_or(QStringLiteral("unknown"))));
            co_await QCoro::sleepFor(delay);
            co_yield progress;
        }
        if (!record)
            fail(QStringLiteral("Download failed - no progress received"));
        if (!part.flush())
            fail(QStringLiteral("Cannot write the download: ") + part.errorString());
        const qint64 received = part.size();
        part.close();
        // A short file would otherwise be saved and reported as complete.
        if (record->fileSize > 0 && received != record->fileSize)
            fail(QStringLiteral("Downloaded %1 bytes, but the server announced %2 bytes")
                     .arg(received)
                     .arg(record->fileSize));

        failIfSignedOut(generation);
        const QString savedPath = co_await _saveDownloadedFile(part.fileName(), fileName);
        DownloadProgress done = record->copyWith(true, savedPath);
        record = done;
        entry.store(done);
        appLogger().info(QStringLiteral("File download completed: ") + savedPath);
        co_yield done;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    const QString text = failureText(failure);
    if (AccountGeneration::isCurrent(generation))
        appLogger().error(QStringLiteral("Download failed for %1: %2").arg(filePath, text));
    // The last record says that the download failed, also when it failed
    // before the first chunk: a consumer that keeps the newest record must
    // not be left with one that looks as if the download were still starting.
    DownloadProgress failed;
    if (record) {
        failed = record->failedWith(text);
    } else {
        failed.downloadId = downloadId;
        failed.filePath = filePath;
        failed.fileName = fileName;
        failed.error = text;
    }
    entry.store(failed);
    co_yield failed;
    std::rethrow_exception(failure);
}

QCoro::Task<QString> FileDownloadService::_saveDownloadedFile(QString partPath, QString fileName)
{
    const QStringList anyFile;
    const std::optional<QString> path = co_await Platform::fileDialogs().saveFileFrom(
        QStringLiteral("Save file"), SafeFileName::of(fileName), anyFile, partPath);
    if (!path)
        fail(QStringLiteral("User cancelled file save"));
    co_return *path;
}

QCoro::Task<std::optional<QString>> downloadFileWithAuth(
    QByteArray operation, QString url, QString token, QString fileName, std::chrono::milliseconds timeout)
{
    const QUrl target(url);
    consoleLine(QStringLiteral("📥 Downloading file: ") + fileName);
    consoleLine(QStringLiteral("📥 From: ") + Http::redactUrl(target));
    try {
        const QString scheme = target.scheme().toLower();
        if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            fail(QStringLiteral("Unsupported download address: ") + Http::redactUrl(target));
        // A line break in the token would let it add headers of its own.
        if (token.contains(QLatin1Char('\r')) || token.contains(QLatin1Char('\n')))
            fail(QStringLiteral("Invalid access token"));

        HttpRequest request;
        request.operation = std::move(operation);
        request.url = target;
        request.timeout = timeout;
        request.header("Authorization", "Bearer " + token.toUtf8());
        // The file goes to disk as it arrives, never whole into memory; the
        // cap only stops a server that would fill the disk.
        request.maxBodyBytes = kMaxDownloadBytes;
        request.keepBody = false;
        request.maskBody = false;
        QTemporaryFile part(QDir::tempPath() + QStringLiteral("/dovrelai-download-XXXXXX"));
        if (!part.open())
            fail(QStringLiteral("Cannot write the download: ") + part.errorString());
        int status = 0;
        qint64 written = 0;
        QString writeError;
        const std::function<void(const HttpResponse &)> onHead
            = [&status](const HttpResponse &head) { status = head.status; };
        const std::function<void(const QByteArray &)> onData = [&](const QByteArray &piece) {
            // Only a file that came with 200 is kept.
            if (status != 200 || !writeError.isEmpty())
                return;
            if (part.write(piece) != piece.size())
                writeError = part.errorString();
            else
                written += piece.size();
        };
        const HttpResponse response = co_await Http::stream(std::move(request), onData, onHead);
        if (!response.answered())
            fail(response.transportError.isEmpty() ? QStringLiteral("No answer from server")
                                                   : response.transportError);
        consoleLine(QStringLiteral("📥 Status: %1, content-type: %2, content-length: %3")
                        .arg(response.status)
                        .arg(QString::fromLatin1(response.header("content-type")),
                            QString::fromLatin1(response.header("content-length"))));
        if (response.status != 200)
            fail(QStringLiteral("Download failed with status %1").arg(response.status));
        if (!writeError.isEmpty() || !part.flush())
            fail(QStringLiteral("Cannot write the download: ")
                + (writeError.isEmpty() ? part.errorString() : writeError));
        part.close();

        const QStringList anyFile;
        const std::optional<QString> path = co_await Platform::fileDialogs().saveFileFrom(
            QStringLiteral("Save file"), SafeFileName::of(fileName), anyFile, part.fileName());
        if (!path) {
            consoleLine(QStringLiteral("📥 Save cancelled by user"));
            co_return std::nullopt;
        }
        consoleLine(QStringLiteral("📥 Saved %1 bytes to %2").arg(written).arg(*path));
        co_return path;
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("📥 Download failed: ") + QString::fromUtf8(e.what()));
        throw;
    }
}

bool looksExecutable(const QString &path)
{
    // Names that a desktop would run rather than show.
    static const QSet<QString> suffixes
        = { QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("bat"), QStringLiteral("cmd"),
              QStringLiteral("msi"), QStringLiteral("msp"), QStringLiteral("scr"), QStringLiteral("pif"),
              QStringLiteral("cpl"), QStringLiteral("ps1"), QStringLiteral("psm1"), QStringLiteral("vbs"),
              QStringLiteral("vbe"), QStringLiteral("js"), QStringLiteral("jse"), QStringLiteral("wsf"),
              QStringLiteral("wsh"), QStringLiteral("hta"), QStringLiteral("lnk"), QStringLiteral("reg"),
              QStringLiteral("jar"), QStringLiteral("app"), QStringLiteral("command"), QStringLiteral("sh"),
              QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("csh"), QStringLiteral("run"),
              QStringLiteral("bin"), QStringLiteral("appimage"), QStringLiteral("desktop"),
              QStringLiteral("deb"), QStringLiteral("rpm"), QStringLiteral("pkg"), QStringLiteral("dmg"),
              QStringLiteral("apk"), QStringLiteral("py"), QStringLiteral("pl"), QStringLiteral("elf") };
    const QFileInfo info(path);
    if (suffixes.contains(info.suffix().toLower()))
        return true;
    if (info.isFile() && info.isExecutable())
        return true;
    static const QStringList programTypes
        = { QStringLiteral("application/x-executable"), QStringLiteral("application/x-sharedlib"),
              QStringLiteral("application/x-msdownload"), QStringLiteral("application/x-ms-dos-executable"),
              QStringLiteral("application/x-shellscript"), QStringLiteral("application/x-desktop"),
              QStringLiteral("application/x-mach-binary"), QStringLiteral("application/x-pie-executable"),
              QStringLiteral("application/vnd.microsoft.portable-executable") };
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent);
    for (const QString &program : programTypes) {
        if (type.inherits(program))
            return true;
    }
    return false;
}

OpenFileResult openDownloadedFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        consoleLine(QStringLiteral("📥 Cannot open %1: no such file").arg(path));
        return OpenFileResult::failed;
    }
    if (looksExecutable(path)) {
        consoleLine(QStringLiteral("📥 Not opening %1: it is a program or script").arg(path));
        return OpenFileResult::refusedExecutable;
    }
    if (!Platform::urlOpener().openUrl(QUrl::fromLocalFile(info.absoluteFilePath()))) {
        consoleLine(QStringLiteral("📥 Could not open %1").arg(path));
        return OpenFileResult::failed;
    }
    return OpenFileResult::opened;
}

QString getParentPath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    return QDir::toNativeSeparators(QFileInfo(clean).path());
}
