/*
 * Downloads files from a fake tool server and a loopback HTTP server, and checks what the user
 * would end up with on disk. ServedFile answers each tool call from its bytes and its knobs, run()
 * installs it as the client's handler, and collect() drains the resulting stream into a Collected
 * that the tests compare. Each test function and data row gets its own client, manager, service,
 * save folder, dialog fake and URL opener from init(), and cleanup() takes down those the test
 * owns. The temporary folder is shared by the whole run, so a part file left by one test would
 * show up in the counts of later ones. The last tests leave the tool server aside and cover the
 * download with a bearer token, the opening of saved files and the parent path helper.
 */
#include "common/nothing_happens.h"
#include "common/coro_test.h"
#include "fake_tool_client.h"
#include "fakes/scripted_http_server.h"
#include "chat/file_download_service.h"
#include "tools/multi_mcp_manager.h"
#include "core/logger.h"
#include "core/operations.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A file that the fake tool server hands out the way download_file does,
// with knobs for the ways a server goes wrong.
struct ServedFile {
    // The real content; slices, the chunk total and the default announced size are all worked out
    // from it, so a row changes the file by setting this alone.
    QByteArray bytes;
    int chunkSize = 100;
    std::optional<qint64> announcedSize; // the real size when not set
    std::optional<int> lastChunkAt; // index whose reply says is_last_chunk
    // Wraps the complete reply in an outer object, one level deeper than usual.
    bool nestUnderResults = false;
    bool lineBreakAfterChunks = false;
    bool bare = false; // only "content" and "file_size", no chunk keys
    // A scripted answer that replaces the reply for one chunk index.
    std::optional<int> brokenIndex;
    // Used only when brokenIndex is set; the other chunk indexes still get their normal reply.
    MCPToolResult brokenAnswer;

    // Rounds up, so a short last chunk counts: 250 bytes in chunks of 100 give (250 + 99) / 100 =
    // 3, and 80 bytes give 1.
    int totalChunks() const { return int((bytes.size() + chunkSize - 1) / chunkSize); }

    // Builds the reply for one call from the arguments alone and keeps no state between calls, so
    // chunks may be asked for in any order or more than once.
    MCPToolResult answer(const Json &arguments) const
    {
        // The opening request carries start_byte instead of chunk_index and therefore counts as
        // chunk 0.
        const int index = arguments.contains("chunk_index") ? arguments["chunk_index"].get<int>() : 0;
        if (brokenIndex && *brokenIndex == index)
            return brokenAnswer;
        // Only is_last_chunk and has_more follow this value; total_chunks stays the real count.
        // With lastChunkAt 1 on a three-chunk file, the reply for index 1 says it is the last
        // while still naming 3 chunks.
        const int last = lastChunkAt.value_or(totalChunks() - 1);
        // The index is widened before the multiplication so the offset is computed in qsizetype.
        // mid() shortens the slice at the end of the data: index 2 of 250 bytes starts at 200 and
        // yields 50.
        const QByteArray slice = bytes.mid(qsizetype(index) * chunkSize, chunkSize);
        QByteArray data = slice.toBase64();
        if (lineBreakAfterChunks)
            data += "\n";
        // This reply says nothing about further chunks, so a row that uses it needs a chunkSize
        // that covers all the bytes, as 500 does for 500 bytes.
        if (bare)
            return FakeToolClient::jsonResult(
                Json { { "content", data.toStdString() }, { "file_size", bytes.size() } });
        Json reply = Json::object();
        reply["base64_data"] = data.toStdString();
        // The announced size can differ from the bytes served, while total_chunks and the slices
        // keep following the real content. That is how rows overstate or understate a file.
        reply["total_size"] = announcedSize.value_or(bytes.size());
        reply["mime_type"] = "text/csv";
        reply["chunk_index"] = index;
        reply["total_chunks"] = totalChunks();
        reply["chunk_size"] = chunkSize;
        reply["is_last_chunk"] = index == last;
        reply["has_more"] = index < last;
        reply["bytes_read"] = slice.size();
        // The inner object is complete before it is wrapped, so the nested reply differs from the
        // plain one by its depth and nothing else.
        if (nestUnderResults)
            reply = Json { { "results", reply } };
        return FakeToolClient::jsonResult(reply);
    }
};

// Repeatable bytes that reveal a chunk out of place. 37 is odd, so the sequence runs through all
// 256 values before it repeats: 11, 48, 85 and so on. Two chunks of 100 therefore differ, and
// swapping them changes the file. The byte at position 145 is zero (145 * 37 + 11 = 21 * 256), so
// the 250-byte files also show that binary data survives.
QByteArray sourceBytes(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 37 + 11) % 256));
    return bytes;
}

// Everything one listener saw. Records and error can both be filled, because records that came
// before an exception are kept; the failure tests rely on having both.
struct Collected {
    QList<DownloadProgress> records;
    QList<int> activeCounts; // activeDownloads().size() as each record arrived
    QString error;
    bool threw = false;
};

// Consumes the stream; stops listening after stopAfter records when given.
QCoro::Task<Collected> collect(
    FileDownloadService *service, QCoro::AsyncGenerator<DownloadProgress> stream, int stopAfter = -1)
{
    // The stream is a by-value parameter, so it belongs to this coroutine and goes away with it.
    // Leaving the loop early thus also ends the generator, which is what the test of a stopped
    // listener depends on.
    Collected collected;
    try {
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            collected.records.append(*it);
            // Read while the generator is suspended at this record, which shows the service's own
            // view in the middle of a download.
            collected.activeCounts.append(int(service->activeDownloads().size()));
            // The check comes after the append, so the record that reaches the limit is kept. The
            // default of -1 turns the limit off.
            if (stopAfter >= 0 && collected.records.size() >= stopAfter)
                break;
        }
    } catch (const std::exception &e) {
        // The exception leaves the stream after its last record, so the failed record is already
        // in the list when this runs.
        collected.threw = true;
        collected.error = QString::fromUtf8(e.what());
    }
    co_return collected;
}

QList<qint64> downloadedCounts(const QList<DownloadProgress> &records)
{
    QList<qint64> counts;
    for (const DownloadProgress &record : records)
        counts.append(record.downloaded);
    return counts;
}

} // namespace

// Lets a ServedFile travel through a test data column and QFETCH. The macro specialises a template
// and has to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(ServedFile)

class TestFileDownloadService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void threeChunksSaveTheSourceBytes();
    void replyShapes_data();
    void replyShapes();
    void failuresEndWithAFailedRecord_data();
    void failuresEndWithAFailedRecord();
    void limitsEndTheDownloadAtOnce_data();
    void limitsEndTheDownloadAtOnce();
    void cancelledSaveKeepsAFailedRecord();
    void stoppingTheListenerStopsTheDownload();
    void authDownloadSavesWithoutOpening();
    void authDownloadFailures();
    void openingRefusesPrograms_data();
    void openingRefusesPrograms();
    void parentPath_data();
    void parentPath();

private:
    Collected run(const ServedFile &file, const QString &path = QStringLiteral("/srv/out/report.csv"),
        int stopAfter = -1);
    // Depends on m_dir, so it may be called only between init() and cleanup().
    QString savePath() const { return m_dir->filePath(QStringLiteral("saved.csv")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Owned by this class, not by the manager: cleanup() deletes it.
    FakeToolClient *m_client = nullptr;
    std::unique_ptr<MultiMCPManager> m_manager;
    std::unique_ptr<FileDownloadService> m_service;
    // A view of the object handed to Platform in init(). It must not be deleted here, and the next
    // init() gives it a new target.
    FixedFileDialogs *m_dialogs = nullptr;
    RecordingUrlOpener *m_opener = nullptr;
    // The downloads' temporary files, in a temporary folder of this test's own.
    qsizetype partFiles() const
    {
        // The name pattern has to follow the prefix the service gives its temporary files, or the
        // count no longer says anything about them.
        return QDir(m_temp.path()).entryList({ QStringLiteral("dovrelai-download-*") }, QDir::Files).size();
    }
    QTemporaryDir m_temp;
};

void TestFileDownloadService::initTestCase()
{
    appLogger().setConsoleOutput(false);
    QVERIFY(m_temp.isValid());
    // Has to come before the first download and before init() makes its folders, because both take
    // their place from the temporary path. The comparison below proves that the variable took
    // effect; otherwise partFiles() would look in a folder nobody writes to.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    QCOMPARE(QDir::tempPath(), m_temp.path());
}

void TestFileDownloadService::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_client = new FakeToolClient({ QStringLiteral("download_file") });
    m_manager = std::make_unique<MultiMCPManager>(
        QList<MCPClientDef> { MCPClientDef(QStringLiteral("palvane"), m_client, QStringLiteral("Palvane")) });
    m_service = std::make_unique<FileDownloadService>(m_manager.get());
    // Keeps the pause between records short so that the many rows run quickly.
    m_service->setRecordDelay(1ms);
    auto dialogs = std::make_unique<FixedFileDialogs>();
    dialogs->savePath = savePath();
    // The pointer is taken before the move, since the unique_ptr is null afterwards. The opener
    // below is handled the same way.
    m_dialogs = dialogs.get();
    Platform::setFileDialogs(std::move(dialogs));
    auto opener = std::make_unique<RecordingUrlOpener>();
    m_opener = opener.get();
    Platform::setUrlOpener(std::move(opener));
}

void TestFileDownloadService::cleanup()
{
    // Reverse order of construction: the service goes before the manager it points to, and the
    // manager before its client. Resetting m_dir last removes the saved file together with its
    // folder.
    m_service.reset();
    m_manager.reset();
    delete m_client;
    m_client = nullptr;
    m_dir.reset();
}

// Runs one download to its end, or to stopAfter records, and returns what the listener saw.
// Exceptions of the download come back as data in threw and error, so a test can check the failure
// and the records together.
Collected TestFileDownloadService::run(const ServedFile &file, const QString &path, int stopAfter)
{
    // The file is captured by copy because the handler stays installed in the client after this
    // call has returned.
    m_client->handler = [file](const Json &arguments) { return file.answer(arguments); };
    std::optional<Collected> collected = runTask(
        collect(m_service.get(), m_service->downloadFile(path, QStringLiteral("report.csv")), stopAfter));
    // No result at all becomes a failed Collected with a text that matches no expected error, so
    // the calling test fails on a comparison instead of reading an empty optional.
    if (!collected) {
        Collected unfinished;
        unfinished.threw = true;
        unfinished.error = QStringLiteral("<the download threw>");
        return unfinished;
    }
    return *collected;
}

void TestFileDownloadService::threeChunksSaveTheSourceBytes()
{
    ServedFile file;
    file.bytes = sourceBytes(250);
    file.lineBreakAfterChunks = true; // collected chunks are trimmed before decoding

    const Collected got = run(file);
    QVERIFY2(!got.threw, qPrintable(got.error));

    // The first request starts at byte 0, then chunks 1 and 2 by index.
    QCOMPARE(m_client->calls.size(), 3);
    // Comparing the dumped text fixes the order of the keys and rules out additional ones, which a
    // check of single values would miss.
    QCOMPARE(JsonUtil::dumpString(m_client->calls[0].arguments),
        QStringLiteral(R"({"file_path":"/srv/out/report.csv","as_base64":true,"start_byte":0})"));
    QCOMPARE(JsonUtil::dumpString(m_client->calls[1].arguments),
        QStringLiteral(R"({"file_path":"/srv/out/report.csv","as_base64":true,"chunk_index":1})"));
    QCOMPARE(m_client->calls[2].arguments["chunk_index"].get<int>(), 2);

    // A record per chunk, the joined one, then the complete record.
    QCOMPARE(downloadedCounts(got.records), (QList<qint64> { 100, 200, 250, 250, 250 }));
    const DownloadProgress &done = got.records.last();
    QVERIFY(done.isComplete);
    // The path comes from the dialog fake and not from the server's file name, so this shows that
    // the user's choice decides where the file goes.
    QCOMPARE(done.savedPath, std::optional<QString>(savePath()));
    QCOMPARE(done.fileSize, 250);
    QCOMPARE(done.mimeType, std::optional<QString>(QStringLiteral("text/csv")));
    QCOMPARE(done.fileName, QStringLiteral("report.csv"));
    // The rest of the id after the underscore is left open; the test ties only its beginning to
    // the server path.
    QVERIFY(done.downloadId.startsWith(QStringLiteral("/srv/out/report.csv_")));
    QVERIFY(!done.error);
    for (const DownloadProgress &record : got.records.mid(0, got.records.size() - 1))
        QVERIFY(!record.isComplete && !record.error);

    QFile saved(savePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), file.bytes);
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests[0].title, QStringLiteral("Save file"));
    QCOMPARE(m_dialogs->saveRequests[0].proposedName, QStringLiteral("report.csv"));
    QCOMPARE(partFiles(), 0);

    // The download is under way while records arrive, and gone afterwards.
    QCOMPARE(got.activeCounts, (QList<int> { 1, 1, 1, 1, 1 }));
    QVERIFY(m_service->activeDownloads().isEmpty());
    QVERIFY(m_opener->opened.isEmpty());
}

void TestFileDownloadService::replyShapes_data()
{
    QTest::addColumn<ServedFile>("file");
    QTest::addColumn<QList<int>>("askedIndexes");
    QTest::addColumn<QList<qint64>>("downloaded");

    // One record, then the complete one; the count is the nominal chunk end.
    ServedFile whole;
    whole.bytes = sourceBytes(80);
    QTest::addRow("whole file in a last first chunk")
        << whole << QList<int> { 0 } << QList<qint64> { 100, 100 };

    ServedFile nested = whole;
    nested.nestUnderResults = true;
    QTest::addRow("reply under results") << nested << QList<int> { 0 } << QList<qint64> { 100, 100 };

    // Without is_last_chunk the content is joined: a second record, full size.
    ServedFile bare;
    // One reply holds all 500 bytes and names no chunk size. The first record therefore expects a
    // count of 0, and the size appears once the content has been joined.
    bare.bytes = sourceBytes(500);
    bare.chunkSize = 500;
    bare.bare = true;
    QTest::addRow("content and file_size only") << bare << QList<int> { 0 } << QList<qint64> { 0, 500, 500 };

    ServedFile three;
    three.bytes = sourceBytes(150);
    three.chunkSize = 50;
    QTest::addRow("total_chunks 3") << three << QList<int> { 0, 1, 2 }
                                    << QList<qint64> { 50, 100, 150, 150, 150 };

    // The chunk size is nominal: the last count may pass the file size.
    ServedFile nominal;
    // The last chunk holds 30 bytes, and the count expected for it is 130, not the nominal end of
    // 150.
    nominal.bytes = sourceBytes(130);
    nominal.chunkSize = 50;
    QTest::addRow("nominal chunk size")
        << nominal << QList<int> { 0, 1, 2 } << QList<qint64> { 50, 100, 130, 130, 130 };
}

void TestFileDownloadService::replyShapes()
{
    QFETCH(ServedFile, file);
    QFETCH(QList<int>, askedIndexes);
    QFETCH(QList<qint64>, downloaded);

    const Collected got = run(file);
    QVERIFY2(!got.threw, qPrintable(got.error));
    QList<int> asked;
    // The first request has no chunk_index and is listed as 0, matching the way ServedFile reads
    // it.
    for (const auto &call : std::as_const(m_client->calls))
        asked.append(call.arguments.value("chunk_index", 0));
    QCOMPARE(asked, askedIndexes);
    QCOMPARE(downloadedCounts(got.records), downloaded);
    QVERIFY(got.records.last().isComplete);
    QFile saved(savePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), file.bytes);
}

void TestFileDownloadService::failuresEndWithAFailedRecord_data()
{
    QTest::addColumn<ServedFile>("file");
    QTest::addColumn<QString>("error");

    // 250 bytes at the default chunk size make indexes 0 to 2. A row that breaks index 0 fails on
    // the opening reply, while one that breaks 1 or 2 fails after progress has been reported.
    ServedFile base;
    base.bytes = sourceBytes(250);

    ServedFile toolError = base;
    toolError.brokenIndex = 0;
    toolError.brokenAnswer = FakeToolClient::textResult(QStringLiteral("no such file"), true);
    QTest::addRow("first reply flagged") << toolError << QStringLiteral("Download tool failed: no such file");

    ServedFile noText = base;
    noText.brokenIndex = 0;
    noText.brokenAnswer = MCPToolResult {};
    QTest::addRow("first reply empty") << noText << QStringLiteral("Empty response from server");

    ServedFile noContent = base;
    noContent.brokenIndex = 0;
    noContent.brokenAnswer = FakeToolClient::jsonResult(Json { { "total_size", 250 } });
    QTest::addRow("first reply without content")
        << noContent << QStringLiteral("No content in server response");

    ServedFile chunkError = base;
    chunkError.brokenIndex = 1;
    chunkError.brokenAnswer = FakeToolClient::textResult(QStringLiteral("gone"), true);
    QTest::addRow("chunk flagged") << chunkError << QStringLiteral("Chunk download failed at index 1: gone");

    ServedFile chunkEmpty = base;
    chunkEmpty.brokenIndex = 2;
    // The content key is present but empty, and this has to fail just as a missing one does;
    // otherwise the joined file would lack the last 50 bytes.
    chunkEmpty.brokenAnswer = FakeToolClient::jsonResult(Json { { "content", "" } });
    QTest::addRow("chunk without content") << chunkEmpty << QStringLiteral("No content in chunk at index 2");

    ServedFile badChunk = base;
    badChunk.brokenIndex = 1;
    badChunk.brokenAnswer = FakeToolClient::jsonResult(Json { { "base64_data", "abc" } });
    QTest::addRow("chunk not Base64")
        << badChunk << QStringLiteral("Invalid Base64 data: length 3 is not a multiple of 4");

    // The server stops after two of three chunks: 200 of 250 bytes.
    ServedFile truncated = base;
    truncated.lastChunkAt = 1;
    QTest::addRow("truncated") << truncated
                               << QStringLiteral("Downloaded 200 bytes, but the server announced 250 bytes");

    // Sizes no file has, and chunk positions whose byte count overflows.
    const QByteArray chunk = QByteArray("abcd").toBase64();
    // Builds an opening reply with valid Base64 data around the given fields, so that the size or
    // position under test is the only reason for it to be refused.
    const auto first = [&](Json reply) {
        ServedFile served = base;
        served.brokenIndex = 0;
        reply["base64_data"] = chunk.toStdString();
        served.brokenAnswer = FakeToolClient::jsonResult(reply);
        return served;
    };
    QTest::addRow("size beyond any file")
        << first(Json { { "total_size", 1e300 } })
        << QStringLiteral("Invalid server response: \"total_size\" is not a size");
    QTest::addRow("negative chunk size")
        << first(Json { { "chunk_size", -5 } })
        << QStringLiteral("Invalid server response: \"chunk_size\" is not a size");
    // Each number fits a qint64 by itself. The index is 2^62 - 1, so the end of that chunk is 2^62
    // * 4 = 2^64, past the largest value of 2^63 - 1.
    QTest::addRow("chunk end overflows")
        << first(Json { { "chunk_index", std::numeric_limits<qint64>::max() / 2 }, { "chunk_size", 4 } })
        << QStringLiteral("Invalid server response: chunk sizes out of range");

    ServedFile oversized = base;
    oversized.announcedSize = 200;
    QTest::addRow("more than announced")
        << oversized << QStringLiteral("Downloaded 250 bytes, but the server announced 200 bytes");
}

void TestFileDownloadService::failuresEndWithAFailedRecord()
{
    QFETCH(ServedFile, file);
    QFETCH(QString, error);

    const Collected got = run(file);
    QVERIFY(got.threw);
    QCOMPARE(got.error, error);
    // Also a failure before the first chunk leaves a record that says so.
    QVERIFY(!got.records.isEmpty());
    const DownloadProgress &last = got.records.last();
    QCOMPARE(last.error, std::optional<QString>(error));
    QVERIFY(!last.isComplete);
    QVERIFY(!last.savedPath);
    QCOMPARE(last.fileName, QStringLiteral("report.csv"));
    // The dialog must not appear for a failed download, so the size and content checks have to
    // come before the user is asked for a place.
    QVERIFY(m_dialogs->saveRequests.isEmpty());
    QVERIFY(!QFile::exists(savePath()));
    QVERIFY(m_service->activeDownloads().isEmpty());
    // The history is not cleared between rows, but each row expects a different error text, so a
    // record from an earlier row cannot satisfy this.
    QVERIFY(
        std::any_of(appLogger().history().cbegin(), appLogger().history().cend(), [&](const LogRecord &r) {
            return r.message == QStringLiteral("Download failed for /srv/out/report.csv: ") + error;
        }));
}

void TestFileDownloadService::limitsEndTheDownloadAtOnce_data()
{
    QTest::addColumn<ServedFile>("file");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<qint64>("maxChunks");
    QTest::addColumn<int>("calls");
    QTest::addColumn<QString>("error");

    ServedFile many;
    many.bytes = sourceBytes(250);
    many.chunkSize = 10;
    // 250 bytes in chunks of 10 are 25 chunks. The byte limit of 1000 is not reached, so the chunk
    // limit alone ends the download, after a single call.
    QTest::addRow("more chunks than the limit")
        << many << qint64(1000) << qint64(10) << 1
        << QStringLiteral("Download refused: the server splits the file into 25 chunks, more than 10");

    ServedFile announced;
    announced.bytes = sourceBytes(250);
    QTest::addRow("announced larger than the limit")
        << announced << qint64(200) << qint64(100) << 1
        << QStringLiteral("Download too large: the server announced 250 bytes, more than 200 bytes");

    // A server that understates the size is stopped at the chunk that passes the cap.
    ServedFile understated = announced;
    // Chunk 0 brings 100 bytes, which is under the cap of 150 although already more than the
    // announced 50. Chunk 1 brings the total to 200 and ends the download, hence two calls.
    understated.announcedSize = 50;
    QTest::addRow("more bytes than the limit")
        << understated << qint64(150) << qint64(100) << 2
        << QStringLiteral("Download too large: more than 150 bytes at chunk 1");
}

void TestFileDownloadService::limitsEndTheDownloadAtOnce()
{
    QFETCH(ServedFile, file);
    QFETCH(qint64, maxBytes);
    QFETCH(qint64, maxChunks);
    QFETCH(int, calls);
    QFETCH(QString, error);
    // Bytes first, then chunks. Must be set before run() starts the download; the next init()
    // builds a new service, so the limits do not reach other tests.
    m_service->setLimits({ maxBytes, maxChunks });
    const Collected got = run(file);
    QVERIFY(got.threw);
    QCOMPARE(got.error, error);
    QCOMPARE(m_client->calls.size(), calls);
    QCOMPARE(got.records.last().error, std::optional<QString>(error));
    QVERIFY(m_dialogs->saveRequests.isEmpty());
    // Nothing of it is left in the temporary folder.
    QCOMPARE(partFiles(), 0);
}

void TestFileDownloadService::cancelledSaveKeepsAFailedRecord()
{
    // An empty path is the fake's way of saying that the user closed the dialog.
    m_dialogs->savePath.reset();
    ServedFile file;
    file.bytes = sourceBytes(250);

    const Collected got = run(file);
    QVERIFY(got.threw);
    QCOMPARE(got.error, QStringLiteral("User cancelled file save"));
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    // The counts before the dialog are those of a successful download, 100, 200, 250 and 250; the
    // failed record takes the place of the complete one.
    QCOMPARE(got.records.size(), 5); // four progress records, then the failed one
    const DownloadProgress &last = got.records.last();
    QCOMPARE(last.error, std::optional<QString>(QStringLiteral("User cancelled file save")));
    QVERIFY(!last.isComplete);
    QCOMPARE(last.fileSize, 250);
    QCOMPARE(last.downloaded, 250);
    QCOMPARE(last.downloadId, got.records.first().downloadId);
    QVERIFY(m_service->activeDownloads().isEmpty());
    QCOMPARE(partFiles(), 0);
}

void TestFileDownloadService::stoppingTheListenerStopsTheDownload()
{
    ServedFile file;
    file.bytes = sourceBytes(250);

    // The listener leaves after the first of three chunks, so the stream reaches neither a
    // complete nor a failed record. The service still has to drop its active entry.
    const Collected got = run(file, QStringLiteral("/srv/out/report.csv"), 1);
    QVERIFY(!got.threw);
    QCOMPARE(got.records.size(), 1);
    QCOMPARE(got.activeCounts, QList<int> { 1 });
    // Gives work that is still queued a chance to run; a request for chunk 1 made after the
    // listener left would then show in the call count.
    runQueued();
    QCOMPARE(m_client->calls.size(), 1);
    QVERIFY(m_dialogs->saveRequests.isEmpty());
    QVERIFY(m_service->activeDownloads().isEmpty());
}

void TestFileDownloadService::authDownloadSavesWithoutOpening()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body = sourceBytes(4000);
    server.route("GET", "/outputs/result.bin",
        FakeReply { 200, { { "Content-Type", "application/octet-stream" } }, body });

    // Two optionals are nested here: the outer one says whether the task gave a result, the inner
    // one holds the saved path and is empty when the user cancels.
    const std::optional<std::optional<QString>> saved = runTask(downloadFileWithAuth(
        Operation::OrvixFileDownload, server.baseUrl() + QStringLiteral("/outputs/result.bin"),
        QStringLiteral("tok-123"), QStringLiteral("result.bin")));
    QVERIFY(saved);
    QCOMPARE(*saved, std::optional<QString>(savePath()));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].header("Authorization"), QByteArray("Bearer tok-123"));
    QFile file(savePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
    QCOMPARE(m_dialogs->saveRequests[0].title, QStringLiteral("Save file"));
    QCOMPARE(m_dialogs->saveRequests[0].proposedName, QStringLiteral("result.bin"));
    // Opening waits for the user.
    QVERIFY(m_opener->opened.isEmpty());
}

void TestFileDownloadService::authDownloadFailures()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/missing.csv", FakeReply::text("not here", 404));
    server.route("GET", "/ok.csv", FakeReply::text("a,b\n"));

    // A 404 fails and opens no dialog.
    std::optional<QString> failure;
    // Catches the exception inside the coroutine and returns its text, so the message can be
    // compared; an empty string means nothing was thrown. The address is taken by value because
    // the coroutine keeps using it after it has been suspended.
    auto attempt = [](QString url) -> QCoro::Task<QString> {
        try {
            co_await downloadFileWithAuth(
                Operation::OrvixFileDownload, url, QStringLiteral("t"), QStringLiteral("x.csv"));
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    QCOMPARE(runTask(attempt(server.baseUrl() + QStringLiteral("/missing.csv"))),
        std::optional<QString>(QStringLiteral("Download failed with status 404")));
    QVERIFY(m_dialogs->saveRequests.isEmpty());

    // The scheme is refused before anything is read, so a download address cannot be used to copy
    // a local file.
    QCOMPARE(runTask(attempt(QStringLiteral("file:///etc/passwd"))),
        std::optional<QString>(QStringLiteral("Unsupported download address: file:///etc/passwd")));

    // A cancelled dialog gives nothing and is no failure.
    m_dialogs->savePath.reset();
    const auto cancelled = runTask(downloadFileWithAuth(Operation::OrvixFileDownload,
        server.baseUrl() + QStringLiteral("/ok.csv"), QStringLiteral("t"), QStringLiteral("ok.csv")));
    QVERIFY(cancelled);
    QVERIFY(!cancelled->has_value());
    // This one request belongs to the cancelled dialog, which also proves that the two failed
    // attempts above opened none.
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QVERIFY(m_opener->opened.isEmpty());
}

void TestFileDownloadService::openingRefusesPrograms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("executableBit");
    QTest::addColumn<int>("result");

    // The results travel as int so that the enum needs no registration as a column type.
    const int opened = int(OpenFileResult::opened);
    const int refused = int(OpenFileResult::refusedExecutable);
    QTest::addRow("csv") << "data.csv" << QByteArray("a,b\n1,2\n") << false << opened;
    QTest::addRow("pdf") << "report.PDF" << QByteArray("%PDF-1.4\n") << false << opened;
    // The length is given because the content ends in a zero byte, which would otherwise be taken
    // for the end of the string.
    QTest::addRow("windows program") << "setup.EXE" << QByteArray("MZ\x90\x00", 4) << false << refused;
    // The content has no interpreter line and the file no executable bit, so the name alone must
    // lead to the refusal. The next rows isolate the other signs: the bit on a plain file, and the
    // first two characters of a harmless-looking text file.
    QTest::addRow("shell script") << "run.sh" << QByteArray("echo hi\n") << false << refused;
    QTest::addRow("desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\n") << false << refused;
    QTest::addRow("executable bit") << "tool" << QByteArray("data") << true << refused;
    QTest::addRow("script under another name")
        << "notes.txt" << QByteArray("#!/bin/sh\nrm -rf ~\n") << false << refused;
    QTest::addRow("missing") << "" << QByteArray() << false << int(OpenFileResult::failed);
}

void TestFileDownloadService::openingRefusesPrograms()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, executableBit);
    QFETCH(int, result);

    // Stays in use for the row with an empty name; nothing is written there, so opening has to
    // report a failure instead of a refusal.
    QString path = m_dir->filePath(QStringLiteral("absent.pdf"));
    if (!name.isEmpty()) {
        path = m_dir->filePath(name);
        writeFileAtomically(path, content);
        // The bit is added to the existing permissions, so the file stays readable and differs
        // from the others in this one respect.
        if (executableBit)
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
    }
    QCOMPARE(int(openDownloadedFile(path)), result);
    // An opened file must reach the opener exactly once and as a local file URL; a refused or
    // missing one must not reach it at all.
    if (result == int(OpenFileResult::opened))
        QCOMPARE(m_opener->opened, QList<QUrl> { QUrl::fromLocalFile(path) });
    else
        QVERIFY(m_opener->opened.isEmpty());
}

void TestFileDownloadService::parentPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::addRow("file") << "/home/u/templates/export.json"
                          << "/home/u/templates";
    // The trailing slash does not count as an empty last name: templates itself is dropped, and
    // the result is /home/u.
    QTest::addRow("trailing slash") << "/home/u/templates/"
                                    << "/home/u";
    QTest::addRow("root file") << "/export.json"
                               << "/";
    // A name without a folder gives the current folder, not an empty string.
    QTest::addRow("bare name") << "export.json"
                               << ".";
    QTest::addRow("doubled separators") << "/home//u/x.json"
                                        << "/home/u";
}

void TestFileDownloadService::parentPath()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QCOMPARE(getParentPath(path), parent);
}

QTEST_MAIN(TestFileDownloadService)
#include "tst_file_download_service.moc"
