/*
 * Checks the helpers behind file and image cards: labels and icons chosen from MIME types or file
 * names, base64 decoding, size texts, saving into the user's folders, and the source picked for
 * showing or exporting an image. The table-driven tests pair a data slot with a slot that runs
 * once per row. The saving tests first point the platform's folders at a temporary directory
 * through useFolders(), then read the results back from disk. That setting is shared by the whole
 * process and stays until the next call, so a test that saves has to set its own.
 */
#include "content/file_cards.h"

#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace FileCards;

// Both enums need this to be used as column types in the tables below.
Q_DECLARE_METATYPE(FileCards::CardIcon)
Q_DECLARE_METATYPE(FileCards::Tint)

namespace {

// An empty optional stands for a folder the platform can't give, which is how the fallback and
// refusal cases are set up.
void useFolders(std::optional<QString> downloads, std::optional<QString> documents)
{
    auto folders = std::make_unique<FixedStandardFolders>();
    folders->downloadsPath = std::move(downloads);
    folders->documentsPath = std::move(documents);
    Platform::setFolders(std::move(folders));
}

// An unreadable file gives a marker text rather than empty bytes, so a failed comparison shows
// that the file could not be opened.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestFileCards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileTypes_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QString>("label");
        QTest::addColumn<CardIcon>("icon");
        QTest::addColumn<Tint>("tint");
        QTest::addColumn<QString>("extension");
        QTest::addRow("old Excel") << "application/vnd.ms-excel" << false << "Excel file" << CardIcon::table
                                   << Tint::green << "xlsx";
        QTest::addRow("spreadsheet") << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                                     << false << "Excel file" << CardIcon::table << Tint::green << "xlsx";
        QTest::addRow("PDF") << "application/pdf" << false << "PDF file" << CardIcon::pdf << Tint::red
                             << "pdf";
        // The match is case-sensitive: "application/PDF" gets the generic label and icon, and its
        // extension keeps the case of the subtype.
        QTest::addRow("upper-case PDF")
            << "application/PDF" << false << "File" << CardIcon::generic << Tint::primary << "PDF";
        QTest::addRow("Word") << "application/msword" << false << "Word document" << CardIcon::document
                              << Tint::blue << "docx";
        QTest::addRow("zip") << "application/zip" << false << "File" << CardIcon::generic << Tint::primary
                             << "zip";
        // For an unlisted type the extension is what follows the last dot of the subtype, here
        // "text".
        QTest::addRow("dotted subtype") << "application/vnd.oasis.opendocument.text" << false << "File"
                                        << CardIcon::generic << Tint::primary << "text";
        QTest::addRow("no type") << "" << false << "File" << CardIcon::generic << Tint::primary << "";
        // The same type gives two results: embedded content shows it as a Word document, while a
        // file item treats it as a generic file. The next two rows pin that difference.
        QTest::addRow("presentation as embedded file")
            << "application/vnd.openxmlformats-officedocument.presentationml.presentation" << true
            << "Word document" << CardIcon::document << Tint::blue << "docx";
        QTest::addRow("presentation as file item")
            << "application/vnd.openxmlformats-officedocument.presentationml.presentation" << false << "File"
            << CardIcon::generic << Tint::primary << "presentation";
    }
    void fileTypes()
    {
        QFETCH(QString, mime);
        QFETCH(bool, embedded);
        const FileType type = embedded ? embeddedFileType(mime) : fileItemType(mime);
        QTEST(type.label, "label");
        QTEST(type.icon, "icon");
        QTEST(type.tint, "tint");
        // The extension is compared for file items alone, so the value in an embedded row has no
        // effect.
        if (!embedded)
            QTEST(type.extension, "extension");
    }

    void attachmentCardByMime_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("name");
        QTest::addColumn<CardIcon>("icon");
        QTest::addRow("xlsx") << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                              << "measurements_export.xlsx" << CardIcon::table;
        QTest::addRow("xls") << "application/vnd.ms-excel"
                             << "measurements_export.xls" << CardIcon::table;
        QTest::addRow("csv") << "text/csv"
                             << "measurements_export.csv" << CardIcon::grid;
        QTest::addRow("pdf") << "application/pdf"
                             << "document.pdf" << CardIcon::pdf;
        QTest::addRow("png") << "image/png"
                             << "map.png" << CardIcon::image;
        QTest::addRow("jpeg") << "image/jpeg"
                              << "map.jpg" << CardIcon::image;
        // The name and the icon are looked up separately: a GIF has an image icon but falls back
        // to the name "download_file".
        QTest::addRow("gif") << "image/gif"
                             << "download_file" << CardIcon::image;
        QTest::addRow("plain text") << "text/plain"
                                    << "download_file" << CardIcon::document;
        QTest::addRow("octet stream") << "application/octet-stream"
                                      << "download_file" << CardIcon::attachment;
    }
    void attachmentCardByMime()
    {
        QFETCH(QString, mime);
        QTEST(_getFileNameFromMimeType(mime), "name");
        QTEST(_getFileIconFromMimeType(mime), "icon");
    }

    void namesAndTags()
    {
        QCOMPARE(base64Part(QStringLiteral("data:image/jpeg;base64,/9j/")), QStringLiteral("/9j/"));
        // Without a comma there is no data part to cut out, so the text comes back whole, and the
        // decoder then refuses it because of characters such as the colon.
        QCOMPARE(
            base64Part(QStringLiteral("data:image/png;base64")), QStringLiteral("data:image/png;base64"));
        QVERIFY(!decodeBase64(base64Part(QStringLiteral("data:image/png;base64"))));
        // Line breaks inside base64 are skipped: "aGVs" and "bG8=" decode to "hel" and "lo".
        QCOMPARE(decodeBase64(QStringLiteral("aGVs\nbG8=")).value_or("?"), QByteArray("hello"));
        QVERIFY(!decodeBase64(QStringLiteral("https://example.org/a.png")));

        QCOMPARE(generatedName(
                     QStringLiteral("image_"), 1700000000123, imageExtension(QStringLiteral("image/jpeg"))),
            QStringLiteral("image_1700000000123.jpeg"));
        // A missing type and a type without a slash both end up as "png".
        QCOMPARE(imageExtension(std::nullopt), QStringLiteral("png"));
        QCOMPARE(imageExtension(QStringLiteral("png")), QStringLiteral("png"));
        // An empty type has an empty extension, but the dot is still written, so the name ends in
        // one.
        QCOMPARE(generatedName(QStringLiteral("download_"), 5, fileItemType(QString()).extension),
            QStringLiteral("download_5."));
        QCOMPARE(
            embedTag(QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("Embedded Image")),
            QStringLiteral("<img src=\"data:image/png;base64,AAAA\" alt=\"Embedded Image\" "
                           "style=\"max-width:100%; height:auto;\" />"));
    }

    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("bytes") << qint64(1023) << "1023 B";
        QTest::addRow("one and a half KB") << qint64(1536) << "1.5 KB";
        QTest::addRow("2048") << qint64(2048) << "2.0 KB";
        // The unit is chosen before rounding: 1048575 is below 1048576 and stays in KB, and
        // 1023.999 then rounds to 1024.0.
        QTest::addRow("just below a MB") << qint64(1048575) << "1024.0 KB";
        QTest::addRow("a MB") << qint64(1048576) << "1.0 MB";
        QTest::addRow("a GB") << qint64(1073741824) << "1.0 GB";
        // Four base64 characters carry three bytes: (400 * 3 + 2) / 4 is 1202 / 4, which integer
        // division makes 300.
        QTest::addRow("400 base64 characters") << qint64((400 * 3 + 2) / 4) << "300 B";
    }
    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QTEST(_formatFileSize(bytes), "text");
    }

    void saveTwiceGivesTwoFiles()
    {
        QTemporaryDir downloads;
        useFolders(downloads.path(), std::nullopt);
        const auto first = _saveFileToDownloads("one", QStringLiteral("exports/2024/report.pdf"));
        const auto second = _saveFileToDownloads("two", QStringLiteral("report.pdf"));
        // Backslashes separate folders too, so this name also comes down to report.pdf and, as the
        // third of its kind, gets the number 2.
        const auto third = _saveFileToDownloads("three", QStringLiteral("C:\\tmp\\report.pdf"));
        QCOMPARE(first.value_or("-"), downloads.filePath(QStringLiteral("report.pdf")));
        QCOMPARE(second.value_or("-"), downloads.filePath(QStringLiteral("report (1).pdf")));
        QCOMPARE(third.value_or("-"), downloads.filePath(QStringLiteral("report (2).pdf")));
        QCOMPARE(readAll(*first), QByteArray("one"));
        QCOMPARE(readAll(*second), QByteArray("two"));

        QVERIFY(_saveFileToDownloads("x", QStringLiteral(".env")));
        // The dot at the start of ".env" does not begin an extension, so the number goes after the
        // whole name, not before the dot.
        QCOMPARE(_saveFileToDownloads("y", QStringLiteral(".env")).value_or("-"),
            downloads.filePath(QStringLiteral(".env (1)")));
        // A name from outside lands in the folder, and a long one twice.
        QCOMPARE(_saveFileToDownloads("a", QStringLiteral("../.config/autostart/x.desktop")).value_or("-"),
            downloads.filePath(QStringLiteral("x.desktop")));
        // 10004 characters are more than common file systems allow in one name, so the name is cut
        // to 255. The second save must leave room for the number and keep ".csv" at the end.
        const QString longName = QString(10000, QLatin1Char('n')) + QStringLiteral(".csv");
        const auto longFirst = _saveFileToDownloads("l1", longName);
        const auto longSecond = _saveFileToDownloads("l2", longName);
        QVERIFY(longFirst && longSecond);
        QCOMPARE(QFileInfo(*longFirst).fileName().size(), 255);
        QVERIFY(QFileInfo(*longSecond).fileName().endsWith(QLatin1String("n (1).csv")));
        QCOMPARE(readAll(*longSecond), QByteArray("l2"));
        // Three reports, two .env files, one x.desktop and two long names make 8. Hidden is needed
        // in the filter, or the two names that begin with a dot would not be counted.
        QCOMPARE(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden).size(), 8);
    }

    void saveFallsBackAndRefuses()
    {
        QTemporaryDir documents;
        // With no downloads folder the file goes to the documents folder.
        useFolders(std::nullopt, documents.path());
        QCOMPARE(_saveFileToDownloads("d", QStringLiteral("a.csv")).value_or("-"),
            documents.filePath(QStringLiteral("a.csv")));
        // Nothing follows the last slash, and in the next case the last part is "..", so neither
        // leaves a usable file name and both saves are refused.
        QVERIFY(!_saveFileToDownloads("d", QStringLiteral("folder/")));
        QVERIFY(!_saveFileToDownloads("d", QStringLiteral("../..")));
        // The one file is a.csv, so the refused names left nothing behind.
        QCOMPARE(QDir(documents.path()).entryList(QDir::Files).size(), 1);

        useFolders(std::nullopt, std::nullopt);
        QVERIFY(!_saveFileToDownloads("d", QStringLiteral("a.csv")));

        // A downloads path that does not exist makes the save fail, and the result is empty
        // instead of a path to a file that was not written.
        useFolders(documents.filePath(QStringLiteral("missing/deeper")), std::nullopt);
        QVERIFY(!_saveFileToDownloads("d", QStringLiteral("a.csv")));
    }

    void attachmentIcons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<CardIcon>("icon");
        // File names are matched without regard to case, unlike the MIME types above.
        QTest::addRow("upper-case PDF") << "Report.PDF" << CardIcon::pdf;
        QTest::addRow("docx") << "a.docx" << CardIcon::document;
        QTest::addRow("xls") << "a.xls" << CardIcon::table;
        QTest::addRow("txt") << "notes.txt" << CardIcon::textSnippet;
        QTest::addRow("rar") << "a.rar" << CardIcon::archive;
        QTest::addRow("no dot") << "README" << CardIcon::generic;
        // A name without a dot is itself looked up as an extension: "pdf" matches, while "README"
        // in the row before does not.
        QTest::addRow("name is an extension") << "pdf" << CardIcon::pdf;
    }
    void attachmentIcons()
    {
        QFETCH(QString, name);
        QTEST(_getFileIcon(name), "icon");
    }

    void imageSources()
    {
        QTemporaryDir dir;
        // The file has no extension on purpose, so the export below has to supply one. Its content
        // is no real PNG, which is enough because the source is chosen here without decoding a
        // picture.
        const QString chart = dir.filePath(QStringLiteral("chart"));
        QFile file(chart);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PNGDATA");
        file.close();

        const auto attachment = [](QString path, QString name = {}, std::optional<QByteArray> bytes = {}) {
            MessageAttachment a;
            a.path = std::move(path);
            a.name = std::move(name);
            a.bytes = std::move(bytes);
            return a;
        };
        // Bytes in memory win over the path, even though the file at that path exists.
        QCOMPARE(_buildImageWidget(attachment(chart, {}, QByteArray("mem"))).kind, ImageSource::bytes);
        QCOMPARE(_buildImageWidget(attachment("https://example.org/a.png")).kind, ImageSource::network);
        const ImageSource data = _buildImageWidget(attachment("data:image/png;base64,aGVsbG8="));
        QCOMPARE(data.kind, ImageSource::dataUrl);
        QCOMPARE(data.data, QByteArray("hello"));
        // A data URL with no comma and one whose data is not base64 both end as a placeholder
        // rather than as empty image data.
        QCOMPARE(_buildImageWidget(attachment("data:image/png;base64")).kind, ImageSource::placeholder);
        QCOMPARE(_buildImageWidget(attachment("data:image/png;base64,@@@")).kind, ImageSource::placeholder);
        QCOMPARE(_buildImageWidget(attachment(chart)).kind, ImageSource::localFile);
        // A local path counts as a file only if something is there.
        QCOMPARE(_buildImageWidget(attachment(dir.filePath("gone.png"))).kind, ImageSource::placeholder);

        // Export: the proposed name comes from the path only for local files.
        const ImageExport local = imageExportSource(attachment(chart));
        // The name is taken from the path, "chart", and gets ".png" because it has no extension.
        QCOMPARE(local.proposedName, QStringLiteral("chart.png"));
        QCOMPARE(local.bytes.value_or("-"), QByteArray("PNGDATA"));
        QVERIFY(QFile::copy(chart, chart + ".png"));
        // A name that already ends in ".png" is not given a second one.
        QCOMPARE(imageExportSource(attachment(chart + ".png")).proposedName, QStringLiteral("chart.png"));
        // The attachment's own name goes before the one from the path and keeps its extension.
        QCOMPARE(imageExportSource(attachment(chart, "named.jpg")).proposedName, QStringLiteral("named.jpg"));
        // A web address is marked as a network image, whereas the sources below are judged by
        // whether they have bytes.
        QVERIFY(imageExportSource(attachment("http://example.org/a.png")).networkImage);
        QVERIFY(!imageExportSource(attachment("data:image/png;base64")).bytes);
        QCOMPARE(imageExportSource(attachment("data:image/png;base64,aGVsbG8=")).bytes.value_or("-"),
            QByteArray("hello"));
        QVERIFY(!imageExportSource(attachment(dir.filePath("gone.png"))).bytes);
    }
};

// The helpers under test need no window or widget, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestFileCards)
#include "tst_file_cards.moc"
