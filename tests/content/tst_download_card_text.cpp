/*
 * Checks the texts, state and bar fraction that downloadCardText() derives from a file name and an
 * optional progress record. states_data() lists one row per situation, with records made by
 * record() and saved(), and states() runs once for each row and compares every field of the card.
 * The rows cover a missing record, a running download, a finished one and a failed one.
 */
#include "content/download_card_text.h"

#include <QTest>

namespace {

DownloadProgress record(qint64 size, qint64 downloaded)
{
    DownloadProgress p;
    p.downloadId = QStringLiteral("/srv/a.csv_1");
    p.filePath = QStringLiteral("/srv/a.csv");
    p.fileName = QStringLiteral("a.csv");
    p.fileSize = size;
    p.downloaded = downloaded;
    return p;
}

DownloadProgress saved(qint64 size, std::optional<QString> path)
{
    // The downloaded count equals the size here, as for a file that has arrived in full.
    return record(size, size).copyWith(true, std::move(path));
}

using State = DownloadCardText::State;

} // namespace

// Needed for the optional to serve as a test column, and placed at global scope because the macro
// specialises a Qt template.
Q_DECLARE_METATYPE(std::optional<DownloadProgress>)

namespace {

} // namespace

class TestDownloadCardText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void states_data()
    {
        QTest::addColumn<std::optional<DownloadProgress>>("progress");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<double>("bar");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("savedTo");
        const std::optional<DownloadProgress> none;
        // With no record the title still has a name, since the file name is passed to the function
        // separately.
        QTest::addRow("no record yet") << none << int(State::loading) << "Starting download: a.csv"
                                       << "" << 0.0 << ""
                                       << "";
        // 1048576 of 2097152 bytes is 0.5, and a MB counts as 1048576 bytes, which gives 1.00 of
        // 2.00.
        QTest::addRow("half way") << std::optional(record(2097152, 1048576)) << int(State::progress)
                                  << "a.csv"
                                  << "50.0%" << 0.5 << "1.00 MB / 2.00 MB"
                                  << "";
        // 1000 of 3000 is 33.33 percent, cut to one decimal; both sizes are under 0.005 MB and so
        // show as 0.00.
        QTest::addRow("rounding to one decimal")
            << std::optional(record(3000, 1000)) << int(State::progress) << "a.csv"
            << "33.3%" << 1000.0 / 3000.0 << "0.00 MB / 0.00 MB"
            << "";
        // A size of 0 must not be divided by: percent and bar stay at zero although 5000 bytes
        // have come.
        QTest::addRow("unknown size stays at zero")
            << std::optional(record(0, 5000)) << int(State::progress) << "a.csv"
            << "0.0%" << 0.0 << "0.00 MB / 0.00 MB"
            << "";
        // 300 of 250 bytes is 1.2: the percent text shows it as it is, while the bar stops at 1.0.
        QTest::addRow("nominal chunk size passes the size")
            << std::optional(record(250, 300)) << int(State::progress) << "a.csv"
            << "120.0%" << 1.0 << "0.00 MB / 0.00 MB"
            << "";
        QTest::addRow("saved") << std::optional(saved(5767168, QStringLiteral("/home/u/a.csv")))
                               << int(State::complete) << " Downloaded: a.csv"
                               << "" << 0.0 << "Size: 5.50 MB"
                               << "Saved to: /home/u/a.csv";
        // The text "null" counts as no path, so the "Saved to" line stays empty.
        QTest::addRow("saved path written as null") << std::optional(saved(1048576, QStringLiteral("null")))
                                                    << int(State::complete) << " Downloaded: a.csv"
                                                    << "" << 0.0 << "Size: 1.00 MB"
                                                    << "";
        // A failure replaces the progress: 100 of 300 bytes had come, yet percent is empty, the
        // bar is 0 and the detail holds the message.
        QTest::addRow("failed at a chunk") << std::optional(
            record(300, 100).failedWith(QStringLiteral("Chunk download failed at index 1: gone")))
                                           << int(State::failed) << "Download failed: a.csv"
                                           << "" << 0.0 << "Chunk download failed at index 1: gone"
                                           << "";
        QTest::addRow("failed without a message") << std::optional(record(0, 0).failedWith(QString()))
                                                  << int(State::failed) << "Download failed: a.csv"
                                                  << "" << 0.0 << "Unknown error"
                                                  << "";
    }
    void states()
    {
        QFETCH(std::optional<DownloadProgress>, progress);
        const DownloadCardText card = downloadCardText(QStringLiteral("a.csv"), progress);
        QTEST(int(card.state), "state");
        QTEST(card.title, "title");
        QTEST(card.percent, "percent");
        QFETCH(double, bar);
        // Compared with a tolerance because fractions such as 1000/3000 have no exact double.
        QVERIFY(qAbs(card.barFraction - bar) < 1e-9);
        QTEST(card.detail, "detail");
        QTEST(card.savedTo, "savedTo");
    }
};

QTEST_MAIN(TestDownloadCardText)
#include "tst_download_card_text.moc"
