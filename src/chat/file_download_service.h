#pragma once

#include "records/download_progress.h"
#include "tools/multi_mcp_manager.h"

#include <QFile>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

// The largest file a download takes (it goes to disk, not memory).
inline constexpr qint64 kMaxDownloadBytes = qint64(4) * 1024 * 1024 * 1024;

// Fetches a file from a tool server through its "download_file" tool, chunk
// by chunk, and saves it through the save dialog. Made once by the chat
// engine; not observable (the engine shows the progress).
class FileDownloadService final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultRecordDelay { 10 };

    explicit FileDownloadService(MultiMCPManager *mcpManager, QObject *parent = nullptr);
    ~FileDownloadService() override;

    MultiMCPManager *mcpManager() const { return m_mcpManager.data(); }
    // The newest record of every download under way, by download id.
    const QMap<QString, DownloadProgress> &activeDownloads() const { return m_activeDownloads; }

    // Pause before each progress record is handed on.
    void setRecordDelay(std::chrono::milliseconds delay) { m_recordDelay = delay; }

    // One record per chunk, then the complete record with the saved path.
    // A failure (the cancelled save dialog included) first yields a record
    // whose error says so, then is thrown to the consumer. Destroying the
    // generator between records stops the download: no further tool call and
    // no save. asBase64: the content arrives as Base64 and is decoded before
    // saving; otherwise it is text, saved as UTF-8. The chunks go to a
    // temporary file as they arrive; a file over the byte limit or split into
    // more chunks than the limit fails at once. A sign-out ends the download
    // where it is: no further tool call, no save, and no word of it after.
    QCoro::AsyncGenerator<DownloadProgress> downloadFile(
        QString filePath, QString fileName, bool asBase64 = true);

    // What one download may fetch: the bytes (the same cap as other
    // downloads) and the tool calls, whose count the server would pick.
    struct Limits {
        qint64 maxBytes;
        qint64 maxChunks;
    };
    static constexpr qint64 DefaultMaxChunks = 16384;
    void setLimits(Limits limits) { m_limits = limits; }

private:
    struct ChunkEvent {
        qint64 fileSize = 0;
        std::optional<QString> mimeType;
        qint64 downloaded = 0;
        bool isComplete = false;
    };

    // Keeps a download's entry in activeDownloads for as long as the
    // download's coroutine frame lives, however it ends.
    class ActiveEntry;

    // Static: they run across awaits and must not touch a service that may
    // be gone by then. The chunks are written to part as they arrive; no
    // chunk is asked for once the account of generation signed out.
    static QCoro::AsyncGenerator<ChunkEvent> _getFileMetadataStream(QPointer<MultiMCPManager> manager,
        QString filePath, QFile *part, bool asBase64, Limits limits, quint64 generation);
    // Moves the whole file at partPath where the user saves it.
    static QCoro::Task<QString> _saveDownloadedFile(QString partPath, QString fileName);

    QPointer<MultiMCPManager> m_mcpManager;
    QMap<QString, DownloadProgress> m_activeDownloads;
    std::chrono::milliseconds m_recordDelay = DefaultRecordDelay;
    Limits m_limits { kMaxDownloadBytes, DefaultMaxChunks };
};

// Downloads url (the operation it is, core/operations.h) with a bearer token
// into a temporary file and saves it through the save dialog. The saved path,
// or nothing when the user cancelled the dialog.
// Throws "Download failed with status <n>" for any status but 200, and the
// failure of the request or of the save. Never opens the file: that waits
// for the user (openDownloadedFile).
QCoro::Task<std::optional<QString>> downloadFileWithAuth(QByteArray operation, QString url, QString token,
    QString fileName, std::chrono::milliseconds timeout = std::chrono::minutes(10));

enum class OpenFileResult { opened, refusedExecutable, failed };

// Opens a downloaded file with the system's default application when the
// user asks for it. Programs and scripts are refused, never run.
OpenFileResult openDownloadedFile(const QString &path);
// Whether opening the file could run code (by name, permission or content).
bool looksExecutable(const QString &path);

// The directory that holds the file at path.
QString getParentPath(const QString &path);
