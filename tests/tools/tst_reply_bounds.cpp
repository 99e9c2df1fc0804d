// Every client of the program against servers that misbehave: a reply three
// times its size cap, a gzip and a deflate bomb (a few megabytes that inflate
// to gigabytes), a server that never answers, one that sends its head a byte
// at a time, one that keeps a stream open after the start of an answer, a
// model's answer whose text goes on past the cap (as it comes and gzipped). Each
// row sends one request and must end with an error that says what happened
// (a reply too large says so, not that time ran out), holding no more than
// four times its cap and a small margin in memory (six for an answer's text,
// held as read and as shown at two bytes a character). A client that reads a
// stream also gets a whole answer on a stream the server keeps open: its end
// marker ends the exchange, and the answer is taken, not cut off at the
// deadline. Whole operations (many chunks, many fetches, many requests of
// the server, many rows) are bounded as a whole, and a file name a server
// chooses reaches the save dialog as one safe last part. No verdict depends
// on how fast the machine is.
//
// Caps are divided through the HTTP helper's test hook, and so is the deadline
// of the operation's own request in the rows about a deadline (the steps
// before it keep theirs), so the table runs in well under a minute;
// DOVRELAI_SWEEP_CAP_DIVISOR=1 and DOVRELAI_SWEEP_TIME_MS (the deadline such
// a row's is scaled to, default 300) run it with the real caps. Each row's
// time and peak memory are printed.
#include "client_sweep.h"

#include "common/compressed_bodies.h"
#include "common/stderr_capture.h"
#include "tools/multi_mcp_manager.h"

#include <QElapsedTimer>

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QTest>

using namespace Sweep;

namespace {

enum class Misbehaviour {
    threeTimesCap,
    gzipBomb,
    deflateBomb,
    silent,
    dripHead,
    heldOpen,
    heldOpenWhole,
    textPastCap,
    gzipTextPastCap
};

const char *nameOf(Misbehaviour m)
{
    switch (m) {
    case Misbehaviour::threeTimesCap:
        return "3x cap";
    case Misbehaviour::gzipBomb:
        return "gzip bomb";
    case Misbehaviour::deflateBomb:
        return "deflate bomb";
    case Misbehaviour::silent:
        return "silent";
    case Misbehaviour::dripHead:
        return "head byte by byte";
    case Misbehaviour::heldOpen:
        return "held open";
    case Misbehaviour::heldOpenWhole:
        return "whole answer held open";
    case Misbehaviour::textPastCap:
        return "answer text past the cap";
    case Misbehaviour::gzipTextPastCap:
        return "gzip answer text past the cap";
    }
    return "";
}

qint64 envNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

QByteArray contentType(const Case &c)
{
    switch (c.form) {
    case Form::openAI:
    case Form::claude:
    case Form::gemini:
        return c.streamed ? "text/event-stream" : "application/json";
    case Form::ollama:
        return "application/x-ndjson";
    case Form::mcp:
        return "text/event-stream";
    case Form::json:
        return "application/json";
    case Form::bytes:
        return "application/octet-stream";
    }
    return "application/octet-stream";
}

// A piece of a reply that goes on without end and without content: padding
// in the client's own format.
QByteArray padding(const Case &c)
{
    switch (c.form) {
    case Form::openAI:
    case Form::claude:
    case Form::gemini:
    case Form::mcp:
        if (c.streamed || c.form == Form::mcp)
            return ": " + QByteArray(64 * 1024 - 4, 'x') + "\n\n";
        return QByteArray(64 * 1024, ' ');
    case Form::ollama: {
        const QByteArray line = R"({"message":{"role":"assistant","content":""},"done":false})"
                                "\n";
        return line.repeated(64 * 1024 / line.size());
    }
    case Form::json:
        return QByteArray(64 * 1024, ' ');
    case Form::bytes:
        return QByteArray(64 * 1024, 'x');
    }
    return {};
}

// The start of a good answer, after which the server keeps the stream open.
QByteArray goodStart(const Case &c, const RecordedRequest &r)
{
    switch (c.form) {
    case Form::openAI:
        return c.streamed ? "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n" : "{\"choices\":[";
    case Form::claude:
        return c.streamed ? "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
                            "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                            "\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
                          : "{\"content\":[";
    case Form::gemini:
        return c.streamed ? "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"}]}}]}\n\n"
                          : "{\"candidates\":[";
    case Form::ollama:
        return "{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n";
    case Form::mcp: {
        // The whole answer: what follows is the server's own business.
        const QByteArray result = rpcMethodOf(r) == QLatin1String("tools/list")
            ? R"({"tools":[]})"
            : R"({"content":[{"type":"text","text":"ok"}]})";
        return "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + rpcIdOf(r) + ",\"result\":" + result
            + "}\n\n";
    }
    case Form::json:
        return "{\"data\":[";
    case Form::bytes:
        return "partial";
    }
    return {};
}

// The text of a whole answer on a held stream.
const QByteArray kWholeAnswer = "a whole answer";

// A whole answer in the client's stream form, with its end marker.
QByteArray wholeAnswer(const Case &c, const RecordedRequest &r)
{
    if (c.form == Form::mcp)
        return goodStart(c, r);
    return QByteArray(c.success).replace("@ECHO@", kWholeAnswer);
}

bool readsAStream(const Case &c) { return c.streamed || c.form == Form::mcp; }

// A model's answer that goes on past the cap in its own stream form: the
// events before its text, and an event of text to repeat. Nothing for a
// client that reads no model's stream.
struct TextStream {
    QByteArray head;
    QByteArray event;
};

std::optional<TextStream> textStream(const Case &c)
{
    if (!c.streamed)
        return std::nullopt;
    const QByteArray text
        = QByteArray("Words of a long answer that goes on, a row of them at a time. ").repeated(3);
    switch (c.form) {
    case Form::openAI:
        return TextStream { {}, "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n" };
    case Form::claude:
        return TextStream {
            "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"content\":[]}}\n\n"
            "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
            "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
            "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
            "\"delta\":{\"type\":\"text_delta\",\"text\":\""
                + text + "\"}}\n\n"
        };
    case Form::gemini:
        return TextStream { {},
            "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"" + text
                + "\"}]}}]}\n\n" };
    case Form::ollama:
        return TextStream { {},
            "{\"message\":{\"role\":\"assistant\",\"content\":\"" + text + "\"},\"done\":false}\n" };
    case Form::mcp:
    case Form::json:
    case Form::bytes:
        break;
    }
    return std::nullopt;
}

// What a row may hold beyond what its replies bring: the clients' and the
// server's own buffers, a thread's first use. Under AddressSanitizer freed
// memory waits in its quarantine, so the peak there is mostly not the row's.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kMarginKiB = 48 * 1024;
// A whole operation frees far more than one reply: up to the quarantine's
// size (256 MiB by default) of it still counts as held there.
constexpr qint64 kOperationMarginKiB = 256 * 1024;
// And the shadow of it all, the quarantine's included: an eighth more.
constexpr qint64 kShadowEighths = 1;
#else
constexpr qint64 kMarginKiB = 8 * 1024;
constexpr qint64 kOperationMarginKiB = 0;
constexpr qint64 kShadowEighths = 0;
#endif

struct Figures {
    QString row;
    qint64 ms = 0;
    qint64 peakKiB = 0;
    QString said;
};

QList<Figures> &figures()
{
    static QList<Figures> all;
    return all;
}

// --- Whole operations: many chunks, many fetches, many server requests

// The save dialog's double that moves the file without reading it, so the
// operation's peak is its own.
class MovingDialogs final : public FileDialogs
{
public:
    explicit MovingDialogs(QString path)
        : m_path(std::move(path))
    {
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QStringList, QByteArray) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> saveFileFrom(QString, QString, QStringList, QString source) override
    {
        moveFileInto(source, m_path);
        co_return m_path;
    }
    QCoro::Task<std::optional<PickedFile>> openFile(QString, QStringList) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> saveFileAside(
        QString, QString, QString, QStringList, QFuture<QByteArray>) override
    {
        co_return std::nullopt;
    }

private:
    QString m_path;
};

struct OperationRun {
    QString said;
    int requests = 0; // what the operation sent that the row counts
};

Json toolResultText(const Json &payload)
{
    return Json { { "content", Json::array({ Json { { "type", "text" }, { "text", payload.dump() } } }) } };
}

constexpr qint64 kChunkBytes = 64 * 1024;
constexpr qint64 kChunks = 256;

// The account's tool server offering download_file, 16 MiB in 256 chunks.
FakeHandler downloadTool()
{
    const QByteArray chunk = QByteArray(kChunkBytes, 'd').toBase64();
    return [chunk](const RecordedRequest &r) {
        const Json body = JsonUtil::parse(r.body);
        Json result;
        if (JsonUtil::string(body, "method") == QLatin1String("tools/list")) {
            Json tool
                = Json { { "name", "download_file" }, { "inputSchema", Json { { "type", "object" } } } };
            result = Json { { "tools", Json::array({ tool }) } };
        } else {
            const qint64 index = body["params"]["arguments"].value("chunk_index", qint64(0));
            result = toolResultText(
                Json { { "base64_data", chunk.toStdString() }, { "total_size", kChunks * kChunkBytes },
                    { "chunk_index", index }, { "total_chunks", kChunks }, { "chunk_size", kChunkBytes },
                    { "is_last_chunk", index == kChunks - 1 }, { "has_more", index < kChunks - 1 } });
        }
        Json reply = Json { { "jsonrpc", "2.0" }, { "id", body["id"] }, { "result", result } };
        return FakeReply::json(JsonUtil::dump(reply));
    };
}

bool toolListOrCall(const RecordedRequest &r)
{
    const QString method = rpcMethodOf(r);
    return r.path.endsWith("/mcp")
        && (method == QLatin1String("tools/list") || method == QLatin1String("tools/call"));
}

// The manager's entry of the account's tool server, its adapter owned by the client.
QList<MCPClientDef> accountToolServer(PalvaneAIMCPClient *client)
{
    return { MCPClientDef(
        QStringLiteral("palvane"), new MCPProviderClient(client, client), QStringLiteral("Palvane")) };
}

QCoro::Task<OperationRun> chunkedDownload(Server &server, QString savePath)
{
    server.arm(&toolListOrCall, downloadTool());
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    co_await mcp->connect(kAccountToken);
    MultiMCPManager manager(accountToolServer(mcp.get()));
    FileDownloadService service(&manager);
    service.setRecordDelay(std::chrono::milliseconds(0));
    Platform::setFileDialogs(std::make_unique<MovingDialogs>(savePath));
    OperationRun run;
    try {
        QCoro::AsyncGenerator<DownloadProgress> records
            = service.downloadFile(QStringLiteral("/out/big.bin"), QStringLiteral("big.bin"));
        for (auto it = co_await records.begin(); it != records.end(); co_await ++it) {
            if (const std::optional<QString> saved = (*it).savedPath)
                run.said = QStringLiteral("saved %1 bytes").arg(QFileInfo(*saved).size());
        }
    } catch (const std::exception &e) {
        run.said = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
    }
    run.requests = int(server.armedRequests.size());
    co_return run;
}

// Eight fetches of one script at once, each reply past the cap (a little:
// the row is about what the run holds, not about streaming much).
QCoro::Task<OperationRun> parallelScriptFetches(Server &server)
{
    const LoopbackTakenForPublic loopback;
    server.arm([](const RecordedRequest &r) { return r.path.contains("/script/data"); },
        [](const RecordedRequest &) {
            FakeReply reply = FakeReply::text({}, 200, "text/plain");
            const QByteArray piece(64 * 1024, 'x');
            const qint64 pieces = JsNativeContext::MaxFetchBodyBytes / piece.size() + 4;
            reply.endless = [piece, pieces](qint64 n) { return n < pieces ? piece : QByteArray(); };
            return reply;
        });
    JsEngineService js;
    const QString code = QStringLiteral(
        "async function main(a) { const all = []; for (let i = 0; i < 8; ++i) all.push(fetch(a.base + "
        "'/script/data?n=' + i).then((r) => r.text()).then((t) => t.length, (e) => String(e))); "
        "return await Promise.all(all); }");
    // The row is about memory: the script ends when its fetches are refused,
    // and its time limit only has to outlast an engine's start on a machine
    // loaded under the sanitizers.
    const JsEngineExecutionResult result
        = co_await js.executeJsCode(code, scriptArguments(server.base()), 600000);
    co_return OperationRun { JsonUtil::dumpString(result.toJson()), int(server.armedRequests.size()) };
}

// A tool call whose stream carries a thousand requests of the server.
QCoro::Task<OperationRun> serverRequestStorm(Server &server)
{
    server.arm(
        [](const RecordedRequest &r) {
            const Json body = JsonUtil::parse(r.body);
            return rpcMethodOf(r) == QLatin1String("tools/call")
                || (body.is_object() && !body.contains("method"));
        },
        [](const RecordedRequest &r) {
            if (rpcMethodOf(r) != QLatin1String("tools/call"))
                return FakeReply::text({}, 202, {});
            QList<QByteArray> events;
            for (int i = 0; i < 1000; ++i)
                events << R"(data: {"jsonrpc":"2.0","id":"s-)" + QByteArray::number(i)
                        + R"(","method":"ping"})"
                          "\n\n";
            FakeReply reply = FakeReply::sse(events);
            reply.holdAfterChunks = true;
            return reply;
        });
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    co_await mcp->connect(kAccountToken);
    const Outcome<plugin::MCPToolResult> called
        = co_await catching(mcp->callTool(QStringLiteral("lookup"), Json::object()));
    // The answers already under way are let finish.
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    int answers = 0;
    for (const RecordedRequest &r : std::as_const(server.armedRequests))
        answers += rpcMethodOf(r).isEmpty() ? 1 : 0;
    co_return OperationRun { failureOr(called, QStringLiteral("answered")), answers };
}
constexpr int kListedTasks = 5000;

// A task list of thousands of tasks, read whole.
QCoro::Task<OperationRun> longTaskList(Server &server, qint64 *bodyBytes)
{
    QByteArray list = R"({"tasks":[)";
    for (int i = 0; i < kListedTasks; ++i) {
        Json task = TaskServerFake::task(QStringLiteral("Task %1").arg(i));
        task["id"] = i + 1;
        list += (i ? "," : "") + JsonUtil::dump(task);
    }
    list += "]}";
    *bodyBytes = list.size();
    server.arm([](const RecordedRequest &r) { return r.method == "GET" && r.path.endsWith("/api/tasks"); },
        [list](const RecordedRequest &) { return FakeReply::json(list); });
    PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, server.base());
    // Nothing kept from the rows before (a token a misbehaving server gave).
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    auto service = orvix(server);
    const QList<TaskModel> tasks = co_await service->fetchTasks();
    co_return OperationRun {
        QStringLiteral("%1 tasks listed%2")
            .arg(tasks.size())
            .arg(service->errorMessage() ? QStringLiteral(", ") + *service->errorMessage() : QString()),
        int(server.armedRequests.size())
    };
}
// --- Names from outside: a file name the server chose, proposed for saving

QByteArray fileList(const QString &name)
{
    return JsonUtil::dump(Json { { "files", Json::array({ Json { { "name", name.toStdString() } } }) } });
}

// A task-server output, named by the server's file list, downloaded as the
// details screen does it.
QCoro::Task<QString> outputNamedByTheServer(Server &server, QString name)
{
    const QByteArray list = fileList(name);
    server.arm([](const RecordedRequest &r) { return r.path.contains("/outputs/"); },
        [list](const RecordedRequest &r) {
            return r.path.contains("/list_files/") ? FakeReply::json(list) : FakeReply::text("bytes");
        });
    PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, server.base());
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    auto service = orvix(server);
    const std::optional<Json> listed = co_await service->getTaskFiles(7);
    // The list as the screen reads it: the server's entries.
    if (!listed || !listed->is_array() || listed->empty())
        co_return QStringLiteral("no files listed");
    const QString chosen = JsonUtil::string(listed->front(), "name");
    const std::optional<OrvixDownload> download = co_await service->getDownloadUrl(7, chosen);
    if (!download)
        co_return QStringLiteral("no download");
    const Outcome<std::optional<QString>> saved = co_await catching(
        downloadFileWithAuth(download->operation, download->url, download->token, download->filename));
    co_return failureOr(saved, QStringLiteral("saved"));
}

// A file of the tool server in chunks, under the name a tool result gave.
QCoro::Task<QString> chunksNamedByTheServer(Server &server, QString name)
{
    server.arm(&toolListOrCall, [](const RecordedRequest &r) {
        const Json body = JsonUtil::parse(r.body);
        Json result;
        if (JsonUtil::string(body, "method") == QLatin1String("tools/list"))
            result = Json { { "tools",
                Json::array({ Json {
                    { "name", "download_file" }, { "inputSchema", Json { { "type", "object" } } } } }) } };
        else
            result = toolResultText(Json { { "base64_data", "Ynl0ZXM=" }, { "total_size", 5 },
                { "chunk_index", 0 }, { "total_chunks", 1 }, { "is_last_chunk", true } });
        return FakeReply::json(
            JsonUtil::dump(Json { { "jsonrpc", "2.0" }, { "id", body["id"] }, { "result", result } }));
    });
    std::unique_ptr<PalvaneAIMCPClient> mcp = mcpClient(server);
    co_await mcp->connect(kAccountToken);
    MultiMCPManager manager(accountToolServer(mcp.get()));
    FileDownloadService service(&manager);
    service.setRecordDelay(std::chrono::milliseconds(0));
    QString said = QStringLiteral("not saved");
    try {
        QCoro::AsyncGenerator<DownloadProgress> records
            = service.downloadFile(QStringLiteral("/out/") + name, name);
        for (auto it = co_await records.begin(); it != records.end(); co_await ++it) {
            if ((*it).savedPath)
                said = QStringLiteral("saved");
        }
    } catch (const std::exception &e) {
        said = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
    }
    co_return said;
}

// What a safe last part of a name is not.
QString unsafeIn(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("empty");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("holds a folder separator");
    if (name.startsWith(QLatin1String("..")))
        return QStringLiteral("starts with ..");
    if (name.size() > 1 && name[1] == QLatin1Char(':'))
        return QStringLiteral("names a drive");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("holds a control character");
    }
    if (name.toUtf8().size() > 255)
        return QStringLiteral("longer than a file system takes");
    return {};
}
} // namespace

Q_DECLARE_METATYPE(Misbehaviour)

class TestReplyBounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useSweepPlatform(m_dir.filePath(QStringLiteral("saved.bin")));
        resultsCarryStreamedText = false;
        appLogger().setConsoleOutput(false);
        m_capDivisor = envNumber("DOVRELAI_SWEEP_CAP_DIVISOR", 256);
        m_targetMs = envNumber("DOVRELAI_SWEEP_TIME_MS", 300);
        m_only = qEnvironmentVariable("DOVRELAI_SWEEP_CASES").split(QLatin1Char(','), Qt::SkipEmptyParts);
        QVERIFY(resetPeakMemory());
    }

    void init() { startRow(); }

    void cleanup()
    {
        Http::scaleLimitsForTesting(1, 1);
        PalvaneAIConfig::clearOverrides();
    }

    void cleanupTestCase()
    {
        QString table
            = QStringLiteral("\n| row | time (ms) | peak (KiB over start) | said |\n|---|---|---|---|\n");
        for (const Figures &f : std::as_const(figures()))
            table += QStringLiteral("| %1 | %2 | %3 | %4 |\n")
                         .arg(f.row)
                         .arg(f.ms)
                         .arg(f.peakKiB)
                         .arg(f.said.left(90).simplified().replace(QLatin1Char('|'), QLatin1Char('/')));
        qInfo().noquote() << table;
    }

    void everyOperationHasARow()
    {
        const QStringList missing = operationsMissingFromTable(QStringLiteral(DOVRELAI_SOURCE_DIR));
        QVERIFY2(missing.isEmpty(),
            qPrintable(QStringLiteral("operations the sweep cannot see: ") + missing.join("; ")));
    }

    void nothingButTheHelperUsesTheNetworkClasses()
    {
        const QStringList found
            = OperationScan::networkClassesOutsideTheHelper(QStringLiteral(DOVRELAI_SOURCE_DIR));
        QVERIFY2(found.isEmpty(),
            qPrintable(QStringLiteral("network classes outside the HTTP helper: ") + found.join(", ")));
        const QStringList around
            = OperationScan::outsideAddressesWithoutTheRule(QStringLiteral(DOVRELAI_SOURCE_DIR))
            + OperationScan::webPagesOutsideTheSafeProfile(QStringLiteral(DOVRELAI_SOURCE_DIR));
        QVERIFY2(around.isEmpty(), qPrintable(around.join(", ")));
    }

    void everyReplyIsBounded_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<Misbehaviour>("misbehaviour");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i) {
            for (const Misbehaviour m :
                { Misbehaviour::threeTimesCap, Misbehaviour::gzipBomb, Misbehaviour::deflateBomb,
                    Misbehaviour::silent, Misbehaviour::dripHead, Misbehaviour::heldOpen })
                QTest::addRow("%s: %s", qPrintable(all[i].name), nameOf(m)) << i << m;
            if (readsAStream(all[i]) && all[i].showsNoFailure.isEmpty())
                QTest::addRow("%s: %s", qPrintable(all[i].name), nameOf(Misbehaviour::heldOpenWhole))
                    << i << Misbehaviour::heldOpenWhole;
            if (textStream(all[i])) {
                for (const Misbehaviour m : { Misbehaviour::textPastCap, Misbehaviour::gzipTextPastCap })
                    QTest::addRow("%s: %s", qPrintable(all[i].name), nameOf(m)) << i << m;
            }
        }
    }

    void everyReplyIsBounded()
    {
        QFETCH(int, index);
        QFETCH(Misbehaviour, misbehaviour);
        if (!m_only.isEmpty() && !m_only.contains(QString::fromLatin1(nameOf(misbehaviour))))
            QSKIP("not among DOVRELAI_SWEEP_CASES");
        const Case c = cases()[index];
        // A cap of gigabytes (a download, which goes to disk) is never
        // filled to more than 64 MiB here, nor is any cap shrunk below 4 KiB.
        // An answer's text past the cap is read against a cap of a quarter of
        // the real one at least: what the reading holds beyond the reply
        // shows as a multiple of the cap, not inside the margin.
        const bool textCase
            = misbehaviour == Misbehaviour::textPastCap || misbehaviour == Misbehaviour::gzipTextPastCap;
        const qint64 capDivisor
            = std::clamp<qint64>(std::max(textCase ? std::min<qint64>(m_capDivisor, 4) : m_capDivisor,
                                     c.cap / (qint64(64) * 1024 * 1024)),
                1, std::max<qint64>(1, c.cap / 4096));
        // Only a row about the deadline has it shortened, and only for the
        // operation's own request: a reply too large must say so before any
        // deadline, and a whole answer is taken at its end marker (with the
        // client's own deadline, minutes, a client that waits for the server
        // to close the stream never finishes while the row waits for it).
        const bool whole = misbehaviour == Misbehaviour::heldOpenWhole;
        const bool sizeCase = misbehaviour == Misbehaviour::threeTimesCap
            || misbehaviour == Misbehaviour::gzipBomb || misbehaviour == Misbehaviour::deflateBomb
            || textCase;
        const bool textChecked = c.showsNoFailure.isEmpty();
        const bool takenAtOnce = misbehaviour == Misbehaviour::heldOpen && c.form == Form::mcp && textChecked;
        const bool aboutTheDeadline = !whole && !sizeCase && !takenAtOnce;
        // A deadline cut so short that it ran out before the request had left
        // the machine tests nothing of the server's answer: on a busy machine
        // (the sanitizers, builds beside) the row runs again with twice the
        // time, up to the operation's own deadline.
        for (qint64 timeDivisor = aboutTheDeadline ? std::max<qint64>(1, c.deadline.count() / m_targetMs) : 1;
             ; timeDivisor = std::max<qint64>(1, timeDivisor / 2)) {
            Http::scaleLimitsForTesting(capDivisor, timeDivisor, [c](const HttpRequest &request) {
                RecordedRequest sent;
                sent.method = request.method;
                sent.path = request.url.path(QUrl::FullyEncoded).toUtf8();
                sent.body = request.body;
                return c.targets(sent);
            });
            const qint64 cap = c.cap / capDivisor;
            const qint64 deadlineMs = c.deadline.count() / timeDivisor;

            Server server;
            QVERIFY(server.listen());
            PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, server.base());
            const QByteArray type = contentType(c);
            const qint64 bombSize = std::max<qint64>(qint64(1) << 30, 3 * cap);
            server.arm([c](const RecordedRequest &r) { return c.targets(r); },
                [&, type, bombSize](const RecordedRequest &r) {
                    FakeReply reply;
                    reply.headers = { { "Content-Type", type } };
                    switch (misbehaviour) {
                    case Misbehaviour::threeTimesCap: {
                        const QByteArray piece = padding(c);
                        const qint64 pieces = (3 * cap + piece.size() - 1) / piece.size();
                        reply.endless
                            = [piece, pieces](qint64 n) { return n < pieces ? piece : QByteArray(); };
                        break;
                    }
                    case Misbehaviour::gzipBomb:
                    case Misbehaviour::deflateBomb: {
                        const bool gzip = misbehaviour == Misbehaviour::gzipBomb;
                        reply.body = CompressedBodies::bomb(bombSize,
                            gzip ? CompressedBodies::Framing::gzip : CompressedBodies::Framing::zlib);
                        reply.withHeader("Content-Encoding", gzip ? "gzip" : "deflate");
                        break;
                    }
                    case Misbehaviour::silent:
                        reply.hang = true;
                        break;
                    case Misbehaviour::dripHead:
                        reply.dripHeadMs = int(std::max<qint64>(10, deadlineMs / 10));
                        break;
                    case Misbehaviour::heldOpen:
                        reply.chunks = { { 0, goodStart(c, r) } };
                        reply.holdAfterChunks = true;
                        break;
                    case Misbehaviour::heldOpenWhole:
                        reply.chunks = { { 0, wholeAnswer(c, r) } };
                        reply.holdAfterChunks = true;
                        break;
                    case Misbehaviour::textPastCap:
                    case Misbehaviour::gzipTextPastCap: {
                        const TextStream stream = *textStream(c);
                        const QByteArray piece = stream.event.repeated(64 * 1024 / stream.event.size());
                        const qint64 pieces = (3 * cap + piece.size() - 1) / piece.size();
                        if (misbehaviour == Misbehaviour::gzipTextPastCap) {
                            reply.body = CompressedBodies::repeated(
                                stream.head, piece, pieces, CompressedBodies::Framing::gzip);
                            reply.withHeader("Content-Encoding", "gzip");
                            break;
                        }
                        reply.endless = [head = stream.head, piece, pieces](qint64 n) {
                            return n >= pieces ? QByteArray() : n == 0 ? head + piece : piece;
                        };
                        break;
                    }
                    }
                    return reply;
                });

            StderrCapture console;
            const OperationLog operations;
            const qint64 startKiB = statusKiB("VmRSS:");
            resetPeakMemory();
            QElapsedTimer clock;
            clock.start();
            const Outcome<QString> outcome = settle(c.run(server));
            const qint64 elapsed = clock.elapsed();
            const qint64 peakKiB = statusKiB("VmHWM:") - startKiB;
            const QString said = outcome.value.value_or(outcome.error) + QLatin1Char('\n') + console.stop();
            if (server.armedRequests.isEmpty() && aboutTheDeadline && timeDivisor > 1) {
                qInfo().noquote() << QStringLiteral(
                    "%1: the request had not reached the server in %2 ms; again with twice the time")
                                         .arg(QString::fromUtf8(QTest::currentDataTag()))
                                         .arg(deadlineMs);
                continue;
            }
            figures().append({ QString::fromUtf8(QTest::currentDataTag()), elapsed, peakKiB, said });

            QVERIFY2(outcome.finished && outcome.value, qPrintable(said));
            QVERIFY2(!server.armedRequests.isEmpty(), "the operation never reached the server");
            // One request: nothing is sent again after such an answer.
            QSet<QByteArray> sent;
            for (const RecordedRequest &r : std::as_const(server.armedRequests))
                sent << r.method + ' ' + r.target + '\n' + r.body;
            QVERIFY2(sent.size() == server.armedRequests.size(),
                qPrintable(QStringLiteral("sent %1 times").arg(server.armedRequests.size())));
            const QStringList faults = operations.faults(c, server.armedRequests);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));

            const QString lower = said.toLower();
            if (!textChecked) {
                qInfo().noquote()
                    << QStringLiteral("%1: its words are not checked: %2").arg(c.name, c.showsNoFailure);
            } else if (misbehaviour == Misbehaviour::heldOpenWhole) {
                // Taken whole: neither cut off nor timed out.
                QVERIFY2(!outcome.value->startsWith(QLatin1String("failed:")), qPrintable(said));
                QVERIFY2(
                    !lower.contains(QLatin1String("timed out")) && !lower.contains(QLatin1String("cut off")),
                    qPrintable(said));
                if (c.form != Form::mcp)
                    QVERIFY2(outcome.value->startsWith(QString::fromLatin1(kWholeAnswer)), qPrintable(said));
            } else if (takenAtOnce) {
                // The answer is whole before the server ends its stream: taken at
                // once, not at the deadline.
                QVERIFY2(!outcome.value->startsWith(QLatin1String("failed:")), qPrintable(said));
                QVERIFY2(!lower.contains(QLatin1String("timed out")), qPrintable(said));
            } else if (sizeCase) {
                QVERIFY2(lower.contains(QLatin1String("too large"))
                        || lower.contains(QLatin1String("larger than")),
                    qPrintable(said));
                QVERIFY2(!outcome.value->toLower().contains(QLatin1String("timed out")), qPrintable(said));
            } else {
                // Ended by its deadline, as the text says; when is the machine's
                // business.
                QVERIFY2(lower.contains(QLatin1String("timed out"))
                        || lower.contains(QLatin1String("offline or unreachable")),
                    qPrintable(said));
            }
            // An answer's text is held twice, as read and as shown, at two bytes
            // a character: with the reading of it, six times the cap.
            const qint64 heldKiB = textCase ? 6 * cap / 1024 + kOperationMarginKiB : 4 * cap / 1024;
            const qint64 boundKiB = heldKiB + kMarginKiB + (textCase ? heldKiB * kShadowEighths / 8 : 0);
            QVERIFY2(peakKiB <= boundKiB,
                qPrintable(
                    QStringLiteral("peak %1 KiB over the start, bound %2 KiB").arg(peakKiB).arg(boundKiB)));
            break;
        }
    }

    // Whole operations, each bounded as a whole and not only per reply: a
    // download of many chunks holds about one chunk, a script's parallel
    // fetches hold at most the replies under way, a server's storm of
    // requests gets a few answers and ends the call at once.
    void everyOperationIsBounded_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("requests"); // the most the row may count
        QTest::addColumn<qint64>("boundKiB"); // peak over the start
        QTest::addColumn<QString>("says");
        const qint64 margin = kMarginKiB;
        QTest::addRow("chunked download: 16 MiB in 256 chunks")
            << 0 << 257 << 32 * kChunkBytes / 1024 + margin
            << QStringLiteral("saved %1 bytes").arg(kChunks * kChunkBytes);
        QTest::addRow("script: 8 parallel fetches past the cap")
            << 1 << 8
            << 5 * JsNativeContext::MaxFetchesAtOnce * JsNativeContext::MaxFetchBodyBytes / 4 / 1024 + margin
            << "Reply too large";
        QTest::addRow("MCP tool call: 1,000 server requests on its stream")
            << 2 << PalvaneAIMCPClient::kMaxServerRequestsPerCall << margin
            << QStringLiteral("more than %1 requests").arg(PalvaneAIMCPClient::kMaxServerRequestsPerCall);
        // Bounded by the list's own size (below): a copy or two of its
        // text and the tasks read from it.
        QTest::addRow("task list of %d tasks", kListedTasks)
            << 3 << 1 << qint64(-1) << QStringLiteral("%1 tasks listed").arg(kListedTasks);
    }

    void everyOperationIsBounded()
    {
        QFETCH(int, operation);
        QFETCH(int, requests);
        QFETCH(qint64, boundKiB);
        QFETCH(QString, says);
        Server server;
        QVERIFY(server.listen());
        const QString savePath = m_dir.filePath(QStringLiteral("operation.bin"));
        StderrCapture console;
        const qint64 startKiB = statusKiB("VmRSS:");
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        Outcome<OperationRun> outcome;
        qint64 bodyBytes = 0;
        if (operation == 3)
            outcome = settle(longTaskList(server, &bodyBytes));
        else if (operation == 0)
            outcome = settle(chunkedDownload(server, savePath));
        else if (operation == 1)
            outcome = settle(parallelScriptFetches(server));
        else
            outcome = settle(serverRequestStorm(server));
        const qint64 elapsed = clock.elapsed();
        const qint64 peakKiB = statusKiB("VmHWM:") - startKiB;
        console.stop();
        auto dialogs = std::make_unique<FixedFileDialogs>();
        dialogs->savePath = m_dir.filePath(QStringLiteral("saved.bin"));
        Platform::setFileDialogs(std::move(dialogs));
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        const OperationRun &run = *outcome.value;
        figures().append({ QString::fromUtf8(QTest::currentDataTag()), elapsed, peakKiB,
            QStringLiteral("%1 (%2 requests counted)").arg(run.said).arg(run.requests) });
        QVERIFY2(run.said.contains(says), qPrintable(run.said));
        QVERIFY2(run.requests <= requests, qPrintable(QString::number(run.requests)));
        if (boundKiB < 0)
            boundKiB = 16 * bodyBytes / 1024 + kMarginKiB;
        boundKiB += kOperationMarginKiB;
        QVERIFY2(peakKiB <= boundKiB,
            qPrintable(
                QStringLiteral("peak %1 KiB over the start, bound %2 KiB").arg(peakKiB).arg(boundKiB)));
    }

    // A server-chosen file name reaches the save dialog as one safe last
    // part, on every operation that saves a file under a name from outside.
    void namesFromOutsideAreMadeSafe_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension"); // kept, when set
        const QList<std::pair<const char *, QString>> names {
            { "up into the configuration", QStringLiteral("../.config/autostart/x.desktop") },
            { "above the home folder", QStringLiteral("../../x") },
            { "absolute", QStringLiteral("/etc/cron.d/job") },
            { "a drive and backslashes", QStringLiteral("C:\\Users\\x\\run.bat") },
            { "control characters", QStringLiteral("re\nport\x01.txt") },
            { "only dots", QStringLiteral("..") },
            { "10,000 characters", QString(10000, QLatin1Char('a')) + QStringLiteral(".csv") },
        };
        for (const auto &[what, name] : names) {
            const QString extension
                = name.endsWith(QLatin1String(".csv")) ? QStringLiteral(".csv") : QString();
            QTest::addRow("task output: %s", what) << 0 << name << extension;
            QTest::addRow("chunked download: %s", what) << 1 << name << extension;
        }
    }

    void namesFromOutsideAreMadeSafe()
    {
        QFETCH(int, operation);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        auto dialogs = std::make_unique<FixedFileDialogs>();
        dialogs->savePath = m_dir.filePath(QStringLiteral("named.bin"));
        FixedFileDialogs *seen = dialogs.get();
        Platform::setFileDialogs(std::move(dialogs));
        Server server;
        QVERIFY(server.listen());
        const Outcome<QString> outcome = settle(
            operation == 0 ? outputNamedByTheServer(server, name) : chunksNamedByTheServer(server, name));
        // A task output named by a dot segment gets no address: its request
        // would go to another path with the bearer.
        const bool refused = operation == 0 && (name == QLatin1String(".") || name == QLatin1String(".."));
        QVERIFY2(outcome.value
                && *outcome.value == (refused ? QLatin1String("no download") : QLatin1String("saved")),
            qPrintable(outcome.value.value_or(outcome.error)));
        QCOMPARE(seen->saveRequests.size(), refused ? 0 : 1);
        if (refused)
            return;
        const QString proposed = seen->saveRequests.first().proposedName;
        const QString fault = unsafeIn(proposed);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("\"%1\" %2").arg(proposed.left(80), fault)));
        if (!extension.isEmpty())
            QVERIFY2(proposed.endsWith(extension), qPrintable(proposed.right(20)));
        auto restored = std::make_unique<FixedFileDialogs>();
        restored->savePath = m_dir.filePath(QStringLiteral("saved.bin"));
        Platform::setFileDialogs(std::move(restored));
    }

private:
    QTemporaryDir m_dir;
    qint64 m_capDivisor = 256;
    qint64 m_targetMs = 300;
    QStringList m_only;
};

QTEST_MAIN(TestReplyBounds)
#include "tst_reply_bounds.moc"
