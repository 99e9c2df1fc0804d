#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// One step of a chunked download through a tool server. The chat engine keeps
// the newest record of each download under its message's id; the progress
// card follows it.
struct DownloadProgress {
    QString downloadId; // file path, "_" and the start time in ms since the epoch
    QString filePath; // the file's path on the tool server
    QString fileName; // the proposed local file name
    qint64 fileSize = 0; // as the server announces it; 0 when it announces none
    qint64 downloaded = 0;
    std::optional<QString> mimeType;
    bool isComplete = false;
    std::optional<QString> savedPath;
    // Set on the last record of a failed or cancelled download, so a card that
    // follows the record can say so instead of waiting for a start forever.
    std::optional<QString> error;

    bool hasFailed() const { return error.has_value(); }

    // The given fields replaced, every other one (error included) copied.
    DownloadProgress copyWith(
        std::optional<bool> complete = std::nullopt, std::optional<QString> saved = std::nullopt) const
    {
        DownloadProgress copy = *this;
        if (complete)
            copy.isComplete = *complete;
        if (saved)
            copy.savedPath = std::move(saved);
        return copy;
    }

    // A copy that records the failure: never complete.
    DownloadProgress failedWith(QString failure) const
    {
        DownloadProgress copy = *this;
        copy.isComplete = false;
        copy.error = std::move(failure);
        return copy;
    }

    bool operator==(const DownloadProgress &) const = default;
};

Q_DECLARE_METATYPE(DownloadProgress)
