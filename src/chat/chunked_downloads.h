#pragma once

#include "records/download_progress.h"
#include "records/mcp_models.h"
#include "core/json.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class ChatState;
class FileDownloadService;
class MultiMCPManager;

// Files fetched in chunks through the download tool: each download is a card
// in the history whose progress record is kept here. The records go with the
// account at its sign-out, and a download of that account records nothing
// more.
class ChunkedDownloads : public QObject
{
    Q_OBJECT
public:
    explicit ChunkedDownloads(ChatState &state, QObject *parent = nullptr);
    ~ChunkedDownloads() override;

    // Without it a download fails at once.
    void enable(MultiMCPManager *mcpManager);
    FileDownloadService *fileDownloadService() const { return m_fileDownloadService.get(); }

    // Never throws: a failure is an error result.
    QCoro::Task<MCPToolResult> _executeChunkedDownload(Json arguments);
    std::optional<DownloadProgress> getDownloadProgress(const QString &messageId) const;

Q_SIGNALS:
    // The progress record of one download message changed.
    void downloadProgressChanged(const QString &messageId);

private:
    void setProgress(const QString &messageId, DownloadProgress progress);

    ChatState &m_state;
    std::unique_ptr<FileDownloadService> m_fileDownloadService;
    std::map<QString, DownloadProgress> m_downloadProgressById;
};
