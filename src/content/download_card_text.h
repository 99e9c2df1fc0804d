#pragma once

#include "records/download_progress.h"

#include <QString>

#include <optional>

// What the download card of one message says, from the newest progress
// record the chat engine keeps for it.
struct DownloadCardText {
    enum class State { loading, progress, complete, failed };
    State state = State::loading;
    QString title; // bold first line (the plain text line while loading)
    QString percent; // progress: "42.0%"
    double barFraction = 0.0; // progress: 0..1, full from 100 % on
    QString detail; // progress: "1.00 MB / 2.00 MB"; complete: "Size: 2.00 MB"; failed: the error
    QString savedTo; // complete: "Saved to: <path>", or empty

    bool operator==(const DownloadCardText &) const = default;
};

DownloadCardText downloadCardText(const QString &fileName, const std::optional<DownloadProgress> &record);

// Bytes in MiB with two decimals, as the card writes sizes.
QString mebibytes(qint64 bytes);
