/*
 * Checks how chat messages become JSON and come back, on three levels: a single ChatMessage, the
 * history kept by ChatService, and the file written by ChatFile. Helpers build a small and a full
 * message and turn JSON into text, so that expectations can cover key order and number format as
 * well as values. Unreadable records are expected to end in RecordFormatError and unreadable files
 * in ChatFileError, and the wording is checked too. The logger is shared by all tests, so init()
 * empties its history before each one; errorLines() would otherwise report errors of an earlier
 * test.
 */
#include "records/chat_message.h"
#include "records/chat_file.h"
#include "chat/chat_service.h"
#include "core/logger.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The default of 10 ms shows whether fractions are padded: it has to be written as ".010". Local
// time is written without a zone suffix.
QDateTime localTime(int ms = 10) { return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, ms), Qt::LocalTime); }

// Sets just the fields a message cannot do without, so the optional ones stay empty. The content
// has quotes and a character outside ASCII to test escaping.
ChatMessage minimalMessage(QString id = QStringLiteral("m1"))
{
    return ChatMessage { .id = std::move(id),
        .content = QStringLiteral("Hallo \"Welt\" ✓"),
        .role = ChatRole::user,
        .timestamp = localTime() };
}

// A result with one text item, the shape that both result fields of fullMessage() use.
MCPToolResult textResult(const QString &text, bool isError = false)
{
    return MCPToolResult { .content = { MCPContent { .type = QStringLiteral("text"), .text = text } },
        .isError = isError };
}

// A message with every field set, as the chat engine makes a tool message.
ChatMessage fullMessage()
{
    // The 42 microseconds come on top of the 7 ms in the time, which makes ".007042" in the text.
    // The time is in UTC, unlike that of minimalMessage(), so the round trip also covers the zone.
    // A field added to ChatMessage has to be set here, or the round trip does not test it.
    return ChatMessage {
        .id = QStringLiteral("m2"),
        .content = QStringLiteral("result"),
        .role = ChatRole::tool,
        .timestamp = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 7), Qt::UTC),
        .timestampMicros = 42,
        .availableTools = QList<MCPTool> { { .name = QStringLiteral("geocode"),
            .description = QStringLiteral("Find a place"),
            .inputSchema = Json { { "type", "object" } },
            .embedding = QList<double> { 0.25, -1.0 } } },
        .toolResult = textResult(QStringLiteral("raw")),
        .attachments = QList<MessageAttachment> { { .id = QStringLiteral("a1"),
            .type = AttachmentType::html,
            .path = QStringLiteral("/tmp/page.html"),
            .name = QStringLiteral("page.html") } },
        .type = MessageType::download,
        .lastCalledToolName = QStringLiteral("geocode"),
        .processAsMultiStep = true,
        .actionType = QStringLiteral("reset"),
        .skillName = QStringLiteral("Travel"),
        .pendingToolCalls = QList<ToolCallRecord> { { .id = QStringLiteral("c1"),
            .name = QStringLiteral("geocode"),
            .arguments = Json { { "q", "Bern" } } } },
        .filteredToolResult = textResult(QStringLiteral("filtered"), true),
    };
}

// Gives the keys in the order in which the object stores them, so it shows the order of writing
// only as long as Json keeps that order.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &item : object.items())
        keys.append(QString::fromStdString(item.key()));
    return keys;
}

// Reads the whole shared history, so a test that wants the errors of one step has to clear the log
// just before it.
QStringList errorLines()
{
    QStringList lines;
    for (const LogRecord &record : appLogger().history()) {
        if (record.level == LogLevel::Error)
            lines.append(record.message);
    }
    return lines;
}

// Puts the items into one array and writes it out, so that two lists also differ when just their
// key order does.
QByteArray dumpAll(const QList<Json> &items)
{
    Json array = Json::array();
    for (const Json &item : items)
        array.push_back(item);
    return JsonUtil::dump(array);
}

Json parse(const char *text) { return Json::parse(text); }

} // namespace

// Holds no members: each test makes its own messages, service or folder, and the logger is the one
// thing they share.
class TestChatMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void minimalMessageWritesExactText();
    void fullMessageKeyOrderAndRoundTrip();
    void timestampFormat_data();
    void timestampFormat();
    void timestampParse_data();
    void timestampParse();
    void readDefaults();
    void readFailures_data();
    void readFailures();
    void audioAttachmentLosesOnlyBytes();
    void importSkipsUnreadableMessages();
    void importOfNonObjectKeepsOldHistory();
    void exportImportRoundTrip();
    void chatFileRoundTrip();
    void chatFileRejects_data();
    void chatFileRejects();
    void proposedFileName();
};

void TestChatMessage::init()
{
    appLogger().setConsoleOutput(false);
    appLogger().clearHistory();
}

void TestChatMessage::minimalMessageWritesExactText()
{
    // Optional fields that are empty leave no key, not even a null, while type and
    // processAsMultiStep are written with their default values too. Quotes are escaped, the check
    // mark is not.
    QCOMPARE(JsonUtil::dumpString(minimalMessage().toJson()),
        QStringLiteral(R"({"id":"m1","content":"Hallo \"Welt\" ✓","role":"user",)"
                       R"("timestamp":"2024-03-05T07:08:09.010","type":"text",)"
                       R"("processAsMultiStep":false})"));
}

void TestChatMessage::fullMessageKeyOrderAndRoundTrip()
{
    const ChatMessage message = fullMessage();
    const Json json = message.toJson();
    // Fourteen keys for fifteen fields: the microseconds have no key, as they are part of the
    // timestamp. The order is that of writing and differs from the order of the fields, where type
    // comes after attachments.
    QCOMPARE(keysOf(json),
        (QStringList { "id", "content", "role", "timestamp", "type", "availableTools", "toolResult",
            "filteredToolResult", "attachments", "lastCalledToolName", "processAsMultiStep", "actionType",
            "skillName", "pendingToolCalls" }));
    // "-1.0" keeps its decimal place, so the numbers of an embedding remain reals in the file.
    QCOMPARE(JsonUtil::dumpString(json["availableTools"]),
        QStringLiteral(R"([{"name":"geocode","description":"Find a place",)"
                       R"("inputSchema":{"type":"object"},"embedding":[0.25,-1.0]}])"));
    QCOMPARE(JsonUtil::dumpString(json["filteredToolResult"]),
        QStringLiteral(R"({"content":[{"type":"text","text":"filtered"}],"isError":true})"));
    // This attachment has no size, MIME type or bytes set, and none of them shows up as a key.
    QCOMPARE(JsonUtil::dumpString(json["attachments"]),
        QStringLiteral(R"([{"id":"a1","type":"html","path":"/tmp/page.html","name":"page.html"}])"));
    QCOMPARE(JsonUtil::dumpString(json["pendingToolCalls"]),
        QStringLiteral(R"([{"id":"c1","name":"geocode","arguments":{"q":"Bern"}}])"));

    const ChatMessage back = ChatMessage::fromJson(json);
    QVERIFY(back == message);
    // Equal QDateTime values can differ in their zone, as == compares the moment. The zone
    // therefore needs its own check.
    QCOMPARE(back.timestamp.timeSpec(), Qt::UTC);
    // Writing what was read must give the same text again, which also covers the key order that ==
    // on messages says nothing about.
    QCOMPARE(JsonUtil::dump(back.toJson()), JsonUtil::dump(json));
}

void TestChatMessage::timestampFormat_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("expected");
    // A whole second still gets its three digits, so the text has the same length whenever there
    // are no microseconds.
    QTest::addRow("local, milliseconds always") << localTime(0) << 0 << "2024-03-05T07:08:09.000";
    // Microseconds add three more digits after the milliseconds: 10 ms and 5 µs give "010" and
    // "005".
    QTest::addRow("local with microseconds") << localTime(10) << 5 << "2024-03-05T07:08:09.010005";
    QTest::addRow("utc ends in Z") << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 123), Qt::UTC) << 0
                                   << "2024-03-05T07:08:09.123Z";
    // The year 987 is padded to four digits, as ISO 8601 asks for.
    QTest::addRow("four-digit year") << QDateTime(QDate(987, 1, 2), QTime(3, 4, 5), Qt::LocalTime) << 0
                                     << "0987-01-02T03:04:05.000";
}

void TestChatMessage::timestampFormat()
{
    QFETCH(QDateTime, time);
    QFETCH(int, micros);
    QFETCH(QString, expected);
    QCOMPARE(ChatTimestamp::format(time, micros), expected);
}

void TestChatMessage::timestampParse_data()
{
    // Qt Test stores a plain literal in a row as QString, so the rows need no conversion for this
    // column.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("micros");
    // The one moment that the next rows with a zone all stand for, however their text spells it.
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9, 10), Qt::UTC);
    QTest::addRow("local") << "2024-03-05T07:08:09.010" << true << localTime(10) << 0;
    QTest::addRow("local micros") << "2024-03-05T07:08:09.010005" << true << localTime(10) << 5;
    // The seventh digit is cut off, not rounded: .0100059 stays at 5 µs, where rounding would give
    // 6.
    QTest::addRow("extra digits dropped") << "2024-03-05T07:08:09.0100059" << true << localTime(10) << 5;
    // ",01" is a fraction and means 10 ms, not 1. The comma and the space are read, though
    // format() writes a point and a T.
    QTest::addRow("space and comma") << "2024-03-05 07:08:09,01" << true << localTime(10) << 0;
    QTest::addRow("Z is utc") << "2024-03-05T07:08:09.010Z" << true << utc << 0;
    // 09:38:09 at +02:30 is 07:08:09 in UTC. The offset itself is not kept, just the moment.
    QTest::addRow("offset becomes utc") << "2024-03-05T09:38:09.010+02:30" << true << utc << 0;
    // West of Greenwich the hour is added: 06:08:09 at -01:00 is 07:08:09 in UTC. The offset may
    // come without its colon.
    QTest::addRow("negative offset") << "2024-03-05T06:08:09.010-0100" << true << utc << 0;
    QTest::addRow("date only") << "2024-03-05" << true
                               << QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime) << 0;
    // In the rows that fail, time and micros are fillers; the test returns before it looks at
    // them.
    QTest::addRow("no date") << "07:08:09" << false << QDateTime() << 0;
    QTest::addRow("month 13") << "2024-13-05T07:08:09" << false << QDateTime() << 0;
    QTest::addRow("trailing text") << "2024-03-05T07:08:09 tomorrow" << false << QDateTime() << 0;
    QTest::addRow("empty") << "" << false << QDateTime() << 0;
}

void TestChatMessage::timestampParse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QDateTime, time);
    QFETCH(int, micros);
    QDateTime parsed;
    // Starts at -1 so that an expected 0 proves parse() wrote the value.
    int parsedMicros = -1;
    QCOMPARE(ChatTimestamp::parse(text, &parsed, &parsedMicros), valid);
    if (!valid)
        return;
    QCOMPARE(parsed, time);
    QCOMPARE(parsed.timeSpec(), time.timeSpec());
    QCOMPARE(parsedMicros, micros);
}

void TestChatMessage::readDefaults()
{
    // A type of null counts as if the key were missing. The tool call has no arguments, and the
    // tool result is an empty object.
    const ChatMessage message = ChatMessage::fromJson(
        parse(R"({"id":"1","content":"x","role":"assistant","timestamp":"2024-03-05T07:08:09.010",)"
              R"("type":null,"pendingToolCalls":[{"id":"c","name":"t"}],"toolResult":{}})"));
    QCOMPARE(message.type, MessageType::text);
    QCOMPARE(message.processAsMultiStep, false);
    QVERIFY(!message.availableTools && !message.attachments && !message.skillName);
    QCOMPARE(message.pendingToolCalls->size(), 1);
    // Missing arguments become an empty object and not null, so a reader can look up keys in it
    // straight away.
    QCOMPARE(JsonUtil::dump(message.pendingToolCalls->first().arguments), QByteArray("{}"));
    // "{}" is a result that is there but has nothing in it. An empty optional would not equal it,
    // so this tells the two apart.
    QVERIFY(message.toolResult == MCPToolResult {});

    const ChatMessage noType = ChatMessage::fromJson(
        parse(R"({"id":"2","content":"","role":"user","timestamp":"2024-03-05T07:08:09.010"})"));
    QCOMPARE(noType.type, MessageType::text);
}

void TestChatMessage::readFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failure");
    // Adds extra to an object that is valid without it, so the added key is the sole cause of the
    // failure. extra has to begin with a comma, because it follows the timestamp directly.
    const auto row = [](const char *name, const char *extra, const char *failure) {
        QByteArray json = R"({"id":"1","content":"x","role":"user","timestamp":"2024-03-05T07:08:09")";
        json += extra;
        json += "}";
        // addRow() takes a printf format, so the name is passed as an argument and not as the
        // format.
        QTest::addRow("%s", name) << json << QString::fromUtf8(failure);
    };
    row("unknown type", R"(,"type":"sticker")", R"(unknown "type" "sticker")");
    row("type not text", R"(,"type":3)", R"("type" must be a text, got number)");
    row("attachment type", R"(,"attachments":[{"id":"a","type":"pdf","path":"p","name":"n"}])",
        R"(unknown "type" "pdf")");
    // 1.5 is a JSON number like 15 would be, which is why the text asks for an integer and still
    // says "got number".
    row("attachment size real",
        R"(,"attachments":[{"id":"a","type":"file","path":"p","name":"n","size":1.5}])",
        R"("size" must be an integer, got number)");
    row("attachments not array", R"(,"attachments":{})", R"("attachments" must be an array, got object)");
    row("tool arguments not object", R"(,"pendingToolCalls":[{"id":"c","name":"t","arguments":[]}])",
        R"("arguments" must be an object, got array)");
    row("multi-step not bool", R"(,"processAsMultiStep":"yes")",
        R"("processAsMultiStep" must be a boolean, got string)");
    // The failure names the inner key alone, without the path to it, although the fault lies
    // inside toolResult.
    row("content item without type", R"(,"toolResult":{"content":[{"text":"t"}]})", R"("type" is missing)");

    // These rows spoil a key that the helper always writes correctly, so they bring whole objects.
    // A date without a time is a valid timestamp, so it does not cause the failure.
    QTest::addRow("unknown role") << QByteArray(
        R"({"id":"1","content":"x","role":"bot","timestamp":"2024-03-05"})")
                                  << R"(unknown "role" "bot")";
    QTest::addRow("id not text") << QByteArray(
        R"({"id":7,"content":"x","role":"user","timestamp":"2024-03-05"})")
                                 << R"("id" must be a text, got number)";
    QTest::addRow("content missing") << QByteArray(R"({"id":"1","role":"user","timestamp":"2024-03-05"})")
                                     << R"("content" is missing)";
    QTest::addRow("bad timestamp") << QByteArray(
        R"({"id":"1","content":"x","role":"user","timestamp":"yesterday"})")
                                   << R"("timestamp" is no ISO-8601 date and time: "yesterday")";
}

void TestChatMessage::readFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failure);
    const Json object = Json::parse(json.constData());
    try {
        ChatMessage::fromJson(object);
        // QFAIL returns from the test and throws nothing, so it does not end up in the handler
        // below.
        QFAIL("read did not fail");
    } catch (const RecordFormatError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), failure);
    }
}

void TestChatMessage::audioAttachmentLosesOnlyBytes()
{
    ChatMessage message = minimalMessage();
    // The size is deliberately not the length of the 12 bytes below: it has to be written as
    // given, not counted from them.
    const MessageAttachment recording { .id = QStringLiteral("1709625000000"),
        .type = AttachmentType::audio,
        .path = QStringLiteral("/tmp/recording.wav"),
        .name = QStringLiteral("recording.wav"),
        .size = 48000,
        .mimeType = QStringLiteral("audio/wav"),
        .bytes = QByteArray("RIFF....WAVE") };
    message.attachments = QList<MessageAttachment> { recording };

    const Json json = message.toJson();
    QCOMPARE(JsonUtil::dumpString(json["attachments"]),
        QStringLiteral(R"([{"id":"1709625000000","type":"audio","path":"/tmp/recording.wav",)"
                       R"("name":"recording.wav","size":48000,"mimeType":"audio/wav"}])"));
    const MessageAttachment back = ChatMessage::fromJson(json).attachments->first();
    MessageAttachment expected = recording;
    // The sound data has no key in the JSON. Taking it out of the copy leaves what must survive,
    // size and MIME type among it.
    expected.bytes.reset();
    QVERIFY(back == expected);
}

void TestChatMessage::importSkipsUnreadableMessages()
{
    ChatService service;
    QSignalSpy published(&service, &ChatService::messagesChanged);
    Json bad = minimalMessage(QStringLiteral("b")).toJson();
    // Still a JSON object, just with a role that cannot be read. That costs this one message,
    // while an item that is no object stops the whole import.
    bad["role"] = "moderator";
    const qsizetype skipped = service.importChat(
        { minimalMessage(QStringLiteral("a")).toJson(), bad, minimalMessage(QStringLiteral("c")).toJson() });

    QCOMPARE(skipped, 1);

    QCOMPARE(service.messages().size(), 2);
    QCOMPARE(service.messages().at(0).id, QStringLiteral("a"));
    QCOMPARE(service.messages().at(1).id, QStringLiteral("c"));
    // One line for one skipped message, with the text of the exception at its end.
    QCOMPARE(errorLines(),
        QStringList { QStringLiteral(R"(Error importing message: unknown "role" "moderator")") });
    // One signal for the whole import, not one per message, and it carries the complete new
    // history.
    QCOMPARE(published.size(), 1);
    QVERIFY(published.at(0).at(0).value<QList<ChatMessage>>() == service.messages());
}

void TestChatMessage::importOfNonObjectKeepsOldHistory()
{
    ChatService service;
    service.importChat({ minimalMessage(QStringLiteral("old")).toJson() });
    // Spy and cleared log come after the first import, so what they show belongs to the refused
    // one.
    QSignalSpy published(&service, &ChatService::messagesChanged);
    appLogger().clearHistory();

    // The item in the middle is no object. The readable message before it must not be taken over
    // either, so the check has to come before the history is replaced.
    QVERIFY_THROWS_EXCEPTION(RecordFormatError,
        service.importChat({ minimalMessage(QStringLiteral("new")).toJson(), Json("not a message"),
            minimalMessage(QStringLiteral("late")).toJson() }));
    QCOMPARE(service.messages().size(), 1);
    QCOMPARE(service.messages().first().id, QStringLiteral("old"));
    QCOMPARE(published.size(), 0);
    // The exception is the report here; nothing is logged in addition.
    QVERIFY(errorLines().isEmpty());

    // Objects of which not one is a message: nothing to replace the chat with.
    QVERIFY_THROWS_EXCEPTION(RecordFormatError,
        service.importChat({ Json::parse(R"({"text":"hi"})"), Json::parse(R"({"role":"user"})") }));
    QCOMPARE(service.messages().size(), 1);
    QCOMPARE(service.messages().first().id, QStringLiteral("old"));
    QCOMPARE(published.size(), 0);

    // An empty file is an empty chat.
    QCOMPARE(service.importChat({}), 0);
    QVERIFY(service.messages().isEmpty());
}

void TestChatMessage::exportImportRoundTrip()
{
    ChatService source;
    // The last argument is what processAsMultiStep is checked for at the end.
    ChatMessage user
        = ChatMessage::text(QStringLiteral("u"), QStringLiteral("Wie warm ist es?"), ChatRole::user, true);
    // The messages enter through their JSON, so source already holds what reading gives back, and
    // the comparison with target is fair.
    source.importChat({ user.toJson(), fullMessage().toJson(), minimalMessage().toJson() });
    // Guards the test itself: a message skipped here would be missing on both sides and go
    // unnoticed.
    QCOMPARE(source.messages().size(), 3);

    ChatService target;
    target.importChat(source.exportChat());
    QVERIFY(target.messages() == source.messages());
    QCOMPARE(dumpAll(target.exportChat()), dumpAll(source.exportChat()));
    QCOMPARE(target.messages().first().processAsMultiStep, true);
    QCOMPARE(target.messages().first().timestamp.timeSpec(), Qt::LocalTime);
}

void TestChatMessage::chatFileRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chat.json"));
    const QList<Json> items { minimalMessage().toJson() };
    ChatFile::write(path, items);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Indented by two spaces, with no newline at the end, and with the check mark as plain UTF-8.
    QCOMPARE(QString::fromUtf8(file.readAll()),
        QStringLiteral("[\n  {\n    \"id\": \"m1\",\n    \"content\": \"Hallo \\\"Welt\\\" ✓\",\n"
                       "    \"role\": \"user\",\n    \"timestamp\": \"2024-03-05T07:08:09.010\",\n"
                       "    \"type\": \"text\",\n    \"processAsMultiStep\": false\n  }\n]"));
    QCOMPARE(dumpAll(ChatFile::read(path)), dumpAll(items));

    // Writes over the longer file from before. Leftover text after the "[]" would make the read
    // fail.
    ChatFile::write(path, {});
    QVERIFY(ChatFile::read(path).isEmpty());

    // A byte that is no UTF-8 (a file edited by hand) costs its character,
    // read as U+FFFD, not the chat.
    file.close();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The byte 0xFF occurs nowhere in valid UTF-8. The item has no timestamp, which does not
    // matter here: read() returns raw JSON, and fields are checked when a message is made from it.
    file.write(QByteArray(R"([{"id":"m1","content":"Hallo )") + '\xff' + R"( Welt","role":"user"}])");
    file.close();
    const QList<Json> read = ChatFile::read(path);
    QCOMPARE(read.size(), 1);
    QCOMPARE(JsonUtil::string(read.first(), "content"), QStringLiteral("Hallo \uFFFD Welt"));
}

void TestChatMessage::chatFileRejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A part of the expected text, not all of it, as the JSON parser adds details such as the
    // position.
    QTest::addColumn<QString>("failure");
    QTest::addRow("object") << QByteArray(R"({"id":"1"})") << "the file holds no JSON array";
    QTest::addRow("malformed") << QByteArray("[{\"id\":") << "parse_error";
    QTest::addRow("empty") << QByteArray() << "parse_error";
    // Valid JSON apart from its depth: 20000 brackets inside 5 outer levels, against a limit of
    // 512.
    QTest::addRow("tool call arguments nested too deep")
        << QByteArray(
               R"([{"id":"1","role":"assistant","content":"","pendingToolCalls":[{"name":"f","arguments":{"a":)")
            + QByteArray(20000, '[') + QByteArray(20000, ']') + "}}]}]"
        << "nests deeper than 512 levels";
}

void TestChatMessage::chatFileRejects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chat.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    try {
        ChatFile::read(path);
        QFAIL("read did not fail");
    } catch (const ChatFileError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(failure), e.what());
        // The text shown to the user is the failure with a fixed beginning put before it.
        QVERIFY(ChatFile::importFailureText(QString::fromUtf8(e.what()))
                    .startsWith(QStringLiteral("Failed to import chat: ")));
    }
    // A file that is not there raises the same exception type as one with wrong content, so
    // callers need one handler.
    QVERIFY_THROWS_EXCEPTION(ChatFileError, ChatFile::read(dir.filePath(QStringLiteral("none.json"))));
    // write() does not create missing folders; it reports them.
    QVERIFY_THROWS_EXCEPTION(
        ChatFileError, ChatFile::write(dir.filePath(QStringLiteral("no/such/dir.json")), {}));
}

void TestChatMessage::proposedFileName()
{
    // The 123 ms are dropped and the colons of the time become hyphens, since Windows allows no
    // colon in a file name.
    QCOMPARE(
        ChatFile::proposedFileName(localTime(123)), QStringLiteral("chat_export_2024-03-05T07-08-09.json"));
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestChatMessage)
#include "tst_chat_message.moc"
