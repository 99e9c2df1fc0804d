// Requests the engine answers by calling a tool itself: the chunked file
// download through the tool server's download_file and the save dialog, and
// the request for all active devices with its summary by the model.
#include "chat_test_env.h"
#include "chat/chunked_downloads.h"
#include "chat/direct_actions.h"
#include "chat/file_download_service.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/url_opener.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// The pattern is fixed, so a run can be repeated, and as 37 is odd the first 256 bytes all differ:
// the start is 11, 48, 85. A chunk that is swapped, doubled or dropped therefore shows up in a
// plain comparison. At 250 bytes it also holds a zero byte (index 145) and values above 127, which
// handling as text would damage.
QByteArray sourceBytes(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 37 + 11) % 256));
    return bytes;
}

// A file the tool server hands out in chunks the way download_file does.
struct ServedFile {
    // With chunks of 100 the 250 bytes split into 100, 100 and 50, so the last chunk is a short
    // one.
    QByteArray bytes = sourceBytes(250);
    int chunkSize = 100;
    // Changes only the total_size field of the reply. Slices and chunk count still follow the
    // bytes, which is how a file that looks truncated is made.
    std::optional<qint64> announcedSize; // the real size when not set
    std::optional<QString> mimeType = QStringLiteral("text/csv");
    // How the first request goes wrong, if it does.
    enum class First { fine, errorFlag, noContent, callFails } first = First::fine;

    // Rounds up: (250 + 99) / 100 is 3, while an exact 200 bytes gives 299 / 100, which is 2,
    // without an empty chunk at the end.
    int totalChunks() const { return int((bytes.size() + chunkSize - 1) / chunkSize); }

    // Keeps no state between calls: the reply depends on the requested index and the fields alone.
    // The failure modes apply to index 0 only, the one request every download starts with.
    MCPToolResult answer(const Json &arguments) const
    {
        // The first request of a download asks by start_byte and names no chunk, so an absent
        // chunk_index has to count as chunk 0.
        const int index = arguments.contains("chunk_index") ? arguments["chunk_index"].get<int>() : 0;
        if (index == 0 && first == First::errorFlag)
            return ScriptedToolClient::textResult(QStringLiteral("No such file"), true);
        if (index == 0 && first == First::noContent)
            return MCPToolResult();
        // Thrown out of the tool call instead of returned, so that the engine meets a failed call
        // and not a reply that reports an error.
        if (index == 0 && first == First::callFails)
            throw std::runtime_error("connection lost");
        // The index is widened before the multiplication, and mid() cuts the length to what is
        // left: index 2 starts at byte 200 and yields 50 bytes.
        const QByteArray slice = bytes.mid(qsizetype(index) * chunkSize, chunkSize);
        // An index past the end also counts as last, so a caller that asks too far gets an empty
        // slice and has_more false.
        const bool last = index >= totalChunks() - 1;
        Json reply = Json::object();
        reply["base64_data"] = slice.toBase64().toStdString();
        reply["total_size"] = announcedSize.value_or(bytes.size());
        if (mimeType)
            reply["mime_type"] = mimeType->toStdString();
        reply["chunk_index"] = index;
        reply["chunk_size"] = chunkSize;
        reply["bytes_read"] = slice.size();
        reply["total_chunks"] = totalChunks();
        reply["is_last_chunk"] = last;
        reply["has_more"] = !last;
        // The chunk travels as JSON text inside an ordinary text result, so the engine has to
        // parse the text before it can decode the bytes.
        return ScriptedToolClient::textResult(JsonUtil::dumpString(reply));
    }
};

// Forty devices as the device server lists them: large enough to be
// re-encoded before it goes to the model.
Json deviceList()
{
    // The order of the keys matters to the device test, which expects the table columns as id,
    // name, active.
    Json devices = Json::array();
    for (int i = 0; i < 40; ++i)
        devices.push_back(
            Json { { "id", i }, { "name", "Station " + std::to_string(i) }, { "active", true } });
    return devices;
}

// Content that is not a string, such as null, comes back as an empty text, so a comparison fails
// instead of the test throwing. The content key itself is expected to be present.
QString wireContent(const Json &message)
{
    return message["content"].is_string() ? QString::fromStdString(message["content"].get<std::string>())
                                          : QString();
}

} // namespace

// Needed because ServedFile is a column type of a data table and is read back with QFETCH. It
// stands at global scope, after the complete type, since the macro does not work inside a
// namespace.
Q_DECLARE_METATYPE(ServedFile)

class TestChatDirectActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatEnv> env;
    std::unique_ptr<QTemporaryDir> dir;
    // This pointer and the next do not own their objects: init() hands the ownership to Platform
    // and keeps the address, so that tests can adjust the dialog and read what was recorded.
    FixedFileDialogs *dialogs = nullptr;
    RecordingUrlOpener *opener = nullptr;
    // The tool handler reads this member at the time of each call, so a test can still change it
    // after init() and before it sends the prompt.
    ServedFile served;
    // Only builds the path and creates nothing, so a file found there after a run was written by
    // the download.
    QString savePath() const { return dir->filePath(QStringLiteral("saved.csv")); }

    bool send(const QString &text) { return runTask(env->chat->sendMessage(text)); }

    // Returns copies, which stay usable when the history changes afterwards.
    QList<ChatMessage> downloadMessages() const
    {
        QList<ChatMessage> out;
        for (const ChatMessage &m : env->chat->messages()) {
            if (m.type == MessageType::download)
                out.append(m);
        }
        return out;
    }

    // The failure text of a second direct action.
    static QCoro::Task<> refusalOf(
        ChatService *chat, Json arguments, QString tool, QString prompt, QString *refusal)
    {
        // The exception is caught inside the coroutine, so the task that runs it ends normally and
        // the text can be compared. If nothing is thrown, the refusal keeps its old value. The
        // other arguments are taken by value because they must outlive the suspension; the target
        // of the pointer is the caller's to keep alive.
        try {
            co_await chat->executeDirectToolCall(arguments, tool, prompt);
        } catch (const std::exception &e) {
            *refusal = QString::fromUtf8(e.what());
        }
    }

private Q_SLOTS:
    // Runs before each test and each data row, so no row sees the messages, calls or dialog
    // requests of another. The platform fakes are in place before the engine is built, and the
    // tools and their handler before it is set up.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        auto fileDialogs = std::make_unique<FixedFileDialogs>();
        // The address has to be taken before the move below, which leaves the unique_ptr empty.
        dialogs = fileDialogs.get();
        dialogs->savePath = savePath();
        Platform::setFileDialogs(std::move(fileDialogs));
        auto urlOpener = std::make_unique<RecordingUrlOpener>();
        opener = urlOpener.get();
        Platform::setUrlOpener(std::move(urlOpener));

        env = std::make_unique<ChatEnv>();
        // These two join the three tools that ChatEnv brings along; the device test relies on the
        // sum when it expects five tools in the request.
        env->tools.addTool(QStringLiteral("download_file"), { QStringLiteral("file_path") });
        env->tools.addTool(QStringLiteral("get_all_devices"), {});
        // Undoes what an earlier row changed, such as an announced size or a removed MIME type.
        served = ServedFile();
        env->tools.handler = [this](const QString &name, const Json &arguments) {
            if (name == QLatin1String("download_file"))
                return served.answer(arguments);
            if (name == QLatin1String("get_all_devices"))
                return ScriptedToolClient::textResult(JsonUtil::dumpString(deviceList()));
            return ScriptedToolClient::textResult(name + QStringLiteral(" result"));
        };
        QVERIFY(env->setUp());
        QVERIFY(runTask(env->chat->_initializeChat()));
        // Belongs to the service of this environment, so it has to be set again for each new
        // ChatEnv. The short delay keeps a download of three chunks quick.
        env->chat->fileDownloadService()->setRecordDelay(std::chrono::milliseconds(1));
    }
    void cleanup()
    {
        // The engine goes first, while the directory it saves into still exists; destroying the
        // QTemporaryDir removes the directory with its files.
        env.reset();
        dir.reset();
    }

    // An empty tool name marks a prompt that must not be taken as a direct action and goes the
    // normal way to the model.
    void recognisesDirectActions_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        // The blank at the end is cut off, but the blanks inside the path stay.
        QTest::addRow("download path with blanks")
            << "Download file: /srv/My Files/q3 report.csv "
            << "download_file"
            << R"({"file_path":"/srv/My Files/q3 report.csv","as_base64":true})";
        // The download prefix is matched with its exact case, unlike the device request in the
        // next row.
        QTest::addRow("download prefix in other case") << "download file: /srv/a.csv"
                                                       << ""
                                                       << "";
        // Case and outer blanks do not matter here. The argument is the string 1, not a number or
        // a boolean.
        QTest::addRow("devices in capitals, trailing blank") << "GET ALL ACTIVE DEVICES "
                                                             << "get_all_devices"
                                                             << R"({"onlyActives":"1"})";
        QTest::addRow("devices in German") << "Alle aktiven Geräte abrufen"
                                           << "get_all_devices"
                                           << R"({"onlyActives":"1"})";
        // The whole prompt has to match; a prompt that merely begins with the phrase is left to
        // the model.
        QTest::addRow("devices and a further word") << "get all active devices now"
                                                    << ""
                                                    << "";
    }
    void recognisesDirectActions()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        const std::optional<DirectActions::DirectAction> action
            = DirectActions::_getDirectActionForPrompt(prompt);
        QCOMPARE(action.has_value(), !tool.isEmpty());
        if (action) {
            QCOMPARE(action->toolName, tool);
            // Compared as text, so the order of the keys and the type of each value count as well.
            QCOMPARE(JsonUtil::dumpString(action->arguments), arguments);
        }
    }

    // Three chunks through download_file, saved through the dialog; only the
    // download message is added and no model is asked.
    void downloadSavesTheSourceBytes()
    {
        // Initialisation has already put messages into the history, so the tests count from here
        // instead of from zero.
        const qsizetype before = env->chat->messages().size();
        QList<qint64> seen;
        connect(env->chat.get(), &ChatService::changed, this, [&] {
            // The signal also fires when no download message exists yet, hence the check for an
            // empty list.
            const QList<ChatMessage> cards = downloadMessages();
            if (cards.isEmpty())
                return;
            if (const std::optional<DownloadProgress> p = env->chat->getDownloadProgress(cards.first().id)) {
                // Several signals may show the same record. Only a value that differs from the
                // last one is kept, so 100, 100, 200 becomes 100, 200.
                if (seen.isEmpty() || seen.last() != p->downloaded)
                    seen.append(p->downloaded);
            }
        });

        QVERIFY(send(QStringLiteral("Download file: /srv/out/report.csv")));

        QCOMPARE(env->tools.calls.size(), 3);
        const Json &first = env->tools.calls[0].arguments;
        // Exactly file_path, as_base64 and start_byte: the first request carries no chunk_index,
        // while the two that follow name chunks 1 and 2.
        QCOMPARE(first.size(), 3u);
        QCOMPARE(first["file_path"].get<std::string>(), std::string("/srv/out/report.csv"));
        QCOMPARE(first["as_base64"].get<bool>(), true);
        QCOMPARE(first["start_byte"].get<int>(), 0);
        QCOMPARE(env->tools.calls[1].arguments["chunk_index"].get<int>(), 1);
        QCOMPARE(env->tools.calls[2].arguments["chunk_index"].get<int>(), 2);
        QFile saved(savePath());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Equality covers the decoding, the order of the chunks and the short last one in a single
        // check.
        QCOMPARE(saved.readAll(), served.bytes);
        QCOMPARE(dialogs->saveRequests.size(), 1);
        QCOMPARE(dialogs->saveRequests[0].title, QStringLiteral("Save file"));
        // The proposed name is the last part of the requested path.
        QCOMPARE(dialogs->saveRequests[0].proposedName, QStringLiteral("report.csv"));

        // One message more, so the prompt itself is not kept as a user message, unlike in the
        // device request, which adds one.
        QCOMPARE(env->chat->messages().size(), before + 1);
        const ChatMessage card = env->chat->messages().last();
        QCOMPARE(card.type, MessageType::download);
        QCOMPARE(card.role, ChatRole::assistant);
        // The message holds only a marker with the file name. The numbers live in a separate
        // record that is looked up by the message's id.
        QCOMPARE(card.content, QStringLiteral("download_progress:report.csv"));
        const std::optional<DownloadProgress> progress = env->chat->getDownloadProgress(card.id);
        QVERIFY(progress);
        QVERIFY(progress->isComplete);
        QVERIFY(!progress->hasFailed());
        QCOMPARE(progress->savedPath, std::optional<QString>(savePath()));
        // Each chunk's record was shown before the next one arrived.
        QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
        // The first record seen already counts the first chunk; a record with 0 bytes would stand
        // at the front of the list here.
        QCOMPARE(seen.first(), 100);
        QCOMPARE(seen[1], 200);
        QCOMPARE(seen.last(), 250);
        // The list may hold more than the three expected values, so every entry is checked against
        // the file size of 250.
        for (int received : std::as_const(seen))
            QVERIFY2(received <= 250, "progress past the file size");
        QVERIFY(env->chatBodies().isEmpty());
        // The file waits for the user to open it.
        QVERIFY(opener->opened.isEmpty());
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // A failed download keeps a final record that says so, adds one error
    // message and saves nothing.
    void failedDownloadKeepsAFailedRecord_data()
    {
        QTest::addColumn<ServedFile>("file");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("failure");
        ServedFile truncated;
        // All three chunks arrive intact, so only the comparison of the received 250 bytes with
        // the announced 300 can fail.
        truncated.announcedSize = 300;
        QTest::addRow("truncated")
            << truncated << false
            << "Download failed: Downloaded 250 bytes, but the server announced 300 bytes";
        // The file itself is in order here; the failure comes from the dialog, which returns no
        // path.
        QTest::addRow("save cancelled")
            << ServedFile() << true << "Download failed: User cancelled file save";
        // Nothing was stored by the download itself in these.
        ServedFile refused;
        // The text of the error reply has to survive into the final message, behind both prefixes.
        refused.first = ServedFile::First::errorFlag;
        QTest::addRow("first reply has the error flag")
            << refused << false << "Download failed: Download tool failed: No such file";
        ServedFile empty;
        empty.first = ServedFile::First::noContent;
        QTest::addRow("first reply has no content")
            << empty << false << "Download failed: Empty response from server";
        ServedFile lost;
        lost.first = ServedFile::First::callFails;
        QTest::addRow("first call fails") << lost << false << "Download failed: connection lost";
    }
    void failedDownloadKeepsAFailedRecord()
    {
        QFETCH(ServedFile, file);
        QFETCH(bool, cancel);
        QFETCH(QString, failure);
        served = file;
        if (cancel)
            dialogs->savePath.reset();
        const qsizetype before = env->chat->messages().size();
        // Created before the prompt is sent, since a spy records only what is emitted after its
        // construction.
        QSignalSpy progressChanges(env->chat.get(), &ChatService::downloadProgressChanged);

        // The send itself still succeeds: a failed download is reported through the history and
        // the progress record, not through the result of the task.
        QVERIFY(send(QStringLiteral("Download file: /srv/out/report.csv")));

        // The two additions are the download message and the error message. The download message
        // stays even when the very first call failed.
        QCOMPARE(env->chat->messages().size(), before + 2);
        const QList<ChatMessage> cards = downloadMessages();
        QCOMPARE(cards.size(), 1);
        const std::optional<DownloadProgress> progress = env->chat->getDownloadProgress(cards[0].id);
        QVERIFY(progress);
        // Known without any reply from the server, because the name comes from the requested path.
        QCOMPARE(progress->fileName, QStringLiteral("report.csv"));
        // Every change names the card's message, the failure last.
        QVERIFY(!progressChanges.isEmpty());
        for (const QList<QVariant> &change : std::as_const(progressChanges))
            QCOMPARE(change.first().toString(), cards[0].id);
        QVERIFY(!progress->isComplete);
        QVERIFY(progress->hasFailed());
        // The record may hold the bare reason while the chat message puts a prefix before it. For
        // a lost connection both the short text and the one beginning with Download failed are
        // accepted, as each ends the expected line.
        QVERIFY2(failure.endsWith(*progress->error), qPrintable(*progress->error));
        const ChatMessage error = env->chat->messages().last();
        QCOMPARE(error.role, ChatRole::assistant);
        QCOMPARE(error.content, QStringLiteral("Error executing download_file: ") + failure);
        // Neither a partial nor an empty file may remain at the target.
        QVERIFY(!QFile::exists(savePath()));
        QVERIFY(opener->opened.isEmpty());
        QVERIFY(env->chatBodies().isEmpty());
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    // The result the tool loop hands back to the model.
    void downloadResult_data()
    {
        QTest::addColumn<bool>("withMime");
        QTest::addColumn<QString>("mime");
        QTest::addRow("announced MIME type") << true << "text/csv";
        QTest::addRow("no MIME type") << false << "application/octet-stream";
    }
    void downloadResult()
    {
        QFETCH(bool, withMime);
        QFETCH(QString, mime);
        if (!withMime)
            served.mimeType.reset();
        // Calls the download directly, without a prompt and with only the path as argument. The
        // result is an optional, which has to be checked before it is read.
        const std::optional<MCPToolResult> result
            = runTask(env->chat->chunkedDownloads()->_executeChunkedDownload(
                Json { { "file_path", "/srv/out/report.csv" } }));
        QVERIFY(result);
        QVERIFY(!result->isError);
        QCOMPARE(result->content.size(), 1);
        // The size is what was received and the path is what the dialog returned. The keys stand
        // in the order of the expected text, because the comparison below is one of strings.
        const Json expected { { "file_name", "report.csv" }, { "file_size", 250 },
            { "mime_type", mime.toStdString() }, { "saved_path", savePath().toStdString() },
            { "status", "completed" } };
        QCOMPARE(*result->content[0].text, JsonUtil::dumpString(expected));
    }

    // The devices are fetched before any model request; the one request that
    // follows asks for a summary of the re-encoded result.
    void devicesRunWithoutAskingTheModelFirst()
    {
        // The value -1 means that the tool was never called, so the later comparison with 0 proves
        // both that it ran and that no model request had gone out before.
        int requestsWhenCalled = -1;
        // Replaces the handler of init(). It refers to a local variable, which is fine because
        // send() returns only after the turn has ended.
        env->tools.handler = [&](const QString &, const Json &) {
            requestsWhenCalled = int(env->chatBodies().size());
            return ScriptedToolClient::textResult(JsonUtil::dumpString(deviceList()));
        };
        env->answerPlain(QStringLiteral("All 40 stations are active."));
        const qsizetype before = env->chat->messages().size();

        QVERIFY(send(QStringLiteral("get all active devices")));

        QCOMPARE(env->tools.calls.size(), 1);
        QCOMPARE(env->tools.calls[0].name, QStringLiteral("get_all_devices"));
        QVERIFY(env->tools.calls[0].arguments == (Json { { "onlyActives", "1" } }));
        QCOMPARE(requestsWhenCalled, 0);

        const QList<Json> bodies = env->chatBodies();
        QCOMPARE(bodies.size(), 1);
        const Json &messages = bodies[0]["messages"];
        // These three are the whole request: neither a system prompt nor earlier chat messages go
        // along with the summary.
        QCOMPARE(messages.size(), 3u);
        QCOMPARE(wireContent(messages[0]), QStringLiteral("User requested: get all active devices"));
        QCOMPARE(wireContent(messages[1]),
            QStringLiteral(
                "I executed the tool \"get_all_devices\" and got the following result data. Please "
                "provide a comprehensive and user-friendly summary of this information."));
        // The list of objects went out as a schema table, not as JSON.
        const QString data = wireContent(messages[2]);
        QVERIFY(
            data.startsWith(QStringLiteral("Tool result data:\n#schema:id,name,active\n0,Station 0,true\n")));
        // One line break follows the heading, one the schema line, and 39 separate the 40 rows,
        // which makes 41 with none at the end.
        QCOMPARE(data.count(QLatin1Char('\n')), 41);
        // Holds even though the text on the left includes the heading line.
        QVERIFY(data.size() < JsonUtil::dumpString(deviceList()).size());
        QCOMPARE(ChatEnv::toolNames(bodies[0]).size(), 5);

        const QList<ChatMessage> &history = env->chat->messages();
        QCOMPARE(history.size(), before + 3);
        QCOMPARE(history[before].role, ChatRole::user);
        QCOMPARE(history[before].content, QStringLiteral("get all active devices"));
        QCOMPARE(history[before + 1].role, ChatRole::tool);
        QCOMPARE(history[before + 1].content,
            QStringLiteral("Called tool: get_all_devices\nArguments: {onlyActives: 1}"));
        QCOMPARE(history[before + 2].content, QStringLiteral("All 40 stations are active."));
        // The summary message carries the tool's full result as it came, as JSON. The table form
        // is used for the model only.
        QVERIFY(history[before + 2].toolResult);
        QCOMPARE(*history[before + 2].toolResult->content[0].text, JsonUtil::dumpString(deviceList()));
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    void deviceActionEndings_data()
    {
        QTest::addColumn<bool>("showTools");
        QTest::addColumn<bool>("toolFails");
        QTest::addColumn<bool>("modelFails");
        QTest::addColumn<QString>("failure"); // the tool's error text when it fails
        QTest::addColumn<QStringList>("added"); // role: text of each added message
        // Hiding concerns the history alone: the tool still runs and its result is still
        // summarised.
        QTest::addRow("tool messages hidden")
            << false << false << false << QString()
            << QStringList { "user: get all active devices", "assistant: Summary." };
        QTest::addRow("tool reports an error")
            << true << true << false << "no devices"
            << QStringList { "user: get all active devices",
                   "assistant: Error executing get_all_devices: no devices" };
        // Without an error text the message falls back to a general sentence that does not name
        // the tool.
        QTest::addRow("tool reports an error without text")
            << true << true << false << QString()
            << QStringList { "user: get all active devices", "assistant: Tool execution failed" };
        // The tool did succeed, so a failing model yields a pointer to the results instead of an
        // error, and the tool message stays.
        QTest::addRow("summary fails")
            << true << false << true << QString()
            << QStringList { "user: get all active devices",
                   "tool: Called tool: get_all_devices\nArguments: {onlyActives: 1}",
                   "assistant: Tool executed successfully. The results are available in the expandable "
                   "section below." };
    }
    void deviceActionEndings()
    {
        QFETCH(bool, showTools);
        QFETCH(bool, toolFails);
        QFETCH(bool, modelFails);
        QFETCH(QString, failure);
        QFETCH(QStringList, added);
        env->chat->setShowToolMessages(showTools);
        // Captures by value, so the handler does not depend on the fetched variables of this
        // function.
        env->tools.handler = [toolFails, failure](const QString &, const Json &) {
            return toolFails ? ScriptedToolClient::textResult(failure, true)
                             : ScriptedToolClient::textResult(QStringLiteral("[]"));
        };
        if (modelFails) {
            // Set as the default outcome and not queued as one answer, so a repeated request would
            // fail in the same way.
            env->provider.defaultOutcome = ProviderFake::Outcome::error(
                500, ProviderFake::openAIError(QStringLiteral("boom"), QStringLiteral("server_error"), {}));
        } else {
            env->answerPlain(QStringLiteral("Summary."));
        }
        const qsizetype before = env->chat->messages().size();

        QVERIFY(send(QStringLiteral("get all active devices")));

        // Role and text of all added messages are compared as one list, which catches a surplus
        // message, an absent one and a wrong order alike.
        QStringList lines;
        for (qsizetype i = before; i < env->chat->messages().size(); ++i) {
            const ChatMessage &m = env->chat->messages().at(i);
            lines << valueName(m.role) + QStringLiteral(": ") + m.content;
        }
        QCOMPARE(lines, added);
        // A failing tool is not summarised.
        QCOMPARE(env->chatBodies().isEmpty(), toolFails);
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }

    void busyEngineRefusesADirectAction()
    {
        // Keeps the first action inside its tool call long enough for the second one to meet a
        // busy engine.
        env->tools.callDelayMs = 300;
        env->answerPlain(QStringLiteral("Summary."));
        StartedTask<> first(env->chat->sendMessage(QStringLiteral("get all active devices")));
        QCOMPARE(env->chat->processingType(), ProcessingType::mcp);

        QString refusal;
        // Goes past sendMessage() to the direct call itself, which refuses by throwing;
        // refusalOf() turns that into a text.
        QVERIFY(runTask(refusalOf(env->chat.get(), Json { { "onlyActives", "1" } },
            QStringLiteral("get_all_devices"), QStringLiteral("get all active devices"), &refusal)));
        QCOMPARE(refusal, QStringLiteral("Already processing a message"));
        // The first action has to end before cleanup() destroys the engine it runs on. The refusal
        // must not have disturbed it.
        QVERIFY(first.finish());
        // One call in total, so the refused action never reached the tool server.
        QCOMPARE(env->tools.calls.size(), 1);
        QCOMPARE(env->chat->processingType(), ProcessingType::none);
    }
};

// No test needs a window, so an application object without GUI is enough; it still provides the
// event loop that the tasks and timers run on.
QTEST_GUILESS_MAIN(TestChatDirectActions)
#include "tst_chat_direct_actions.moc"
