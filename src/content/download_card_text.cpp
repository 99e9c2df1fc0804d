/*
 * Turns the newest download record into the finished strings of a card, testing for no record,
 * failure and completion in that order, with progress as the remainder. Each branch sets the
 * fields its state shows and leaves the others at their defaults.
 */
#include "content/download_card_text.h"

QString mebibytes(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 2); }

DownloadCardText downloadCardText(const QString &fileName, const std::optional<DownloadProgress> &record)
{
    DownloadCardText card;
    if (!record) {
        card.title = QStringLiteral("Starting download: ") + fileName;
        return card;
    }
    // Tested before completion, so a failed record never reads as downloaded. hasFailed() must
    // imply that error is set, as it is dereferenced here.
    if (record->hasFailed()) {
        card.state = DownloadCardText::State::failed;
        card.title = QStringLiteral("Download failed: ") + fileName;
        card.detail = record->error->isEmpty() ? QStringLiteral("Unknown error") : *record->error;
        return card;
    }
    if (record->isComplete) {
        card.state = DownloadCardText::State::complete;
        card.title = QStringLiteral(" Downloaded: ") + fileName;
        card.detail = QStringLiteral("Size: ") + mebibytes(record->fileSize) + QStringLiteral(" MB");
        if (record->savedPath && *record->savedPath != QLatin1String("null"))
            card.savedTo = QStringLiteral("Saved to: ") + *record->savedPath;
        return card;
    }
    card.state = DownloadCardText::State::progress;
    card.title = fileName;
    // A size of 0 gives 0 % instead of a division by zero; 1 of 4 bytes gives "25.0%" and a bar of
    // 0.25.
    const double percent
        = record->fileSize > 0 ? double(record->downloaded) / double(record->fileSize) * 100.0 : 0.0;
    card.percent = QString::number(percent, 'f', 1) + QLatin1Char('%');
    card.barFraction = qBound(0.0, percent / 100.0, 1.0);
    card.detail = mebibytes(record->downloaded) + QStringLiteral(" MB / ") + mebibytes(record->fileSize)
        + QStringLiteral(" MB");
    return card;
}
