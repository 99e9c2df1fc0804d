// The statistics dialog and the chat export and import it starts.
#include "chat/chat_test_env.h"
#include "core/platform/file_dialogs.h"
#include "core/run_aside.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "records/chat_file.h"
#include "records/chat_message.h"
#include "ui/chat/dialogs/statistics_dialog.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/snack_bar.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// A history with every role, every message kind and every optional field.
QList<Json> fixtureHistory()
{
    // Adjacent literals join into one JSON array of nine messages, ids "1" to "9"; the tests count
    // on nine in total and on one tool call. Escapes are layered: \\n here is \n in the JSON and
    // so a line break in the content, and \\\" ends up as a quote inside a JSON string. Message 1
    // has a timestamp with six decimals, the others three.
    const char *text
        = "[\n"
          " {\"id\":\"1\",\"content\":\"Hello\",\"role\":\"user\",\"timestamp\":\"2025-01-31T14:05:09."
          "123456\",\"type\":\"text\",\n"
          "  "
          "\"attachments\":[{\"id\":\"a1\",\"type\":\"image\",\"path\":\"/tmp/"
          "p.png\",\"name\":\"p.png\",\"size\":12,\"mimeType\":\"image/png\"}],\n"
          "  \"processAsMultiStep\":false,\"skillName\":\"Weather\"},\n"
          " {\"id\":\"2\",\"content\":\"\",\"role\":\"assistant\",\"timestamp\":\"2025-01-31T14:05:10.000\","
          "\"type\":\"text\",\n"
          "  "
          "\"pendingToolCalls\":[{\"id\":\"c1\",\"name\":\"get_weather\",\"arguments\":{\"city\":\"Wien\"}}]}"
          ",\n"
          " {\"id\":\"3\",\"content\":\"Called tool: get_weather\\nArguments: "
          "{\\\"city\\\":\\\"Wien\\\"}\",\"role\":\"tool\",\n"
          "  "
          "\"timestamp\":\"2025-01-31T14:05:11.000\",\"type\":\"text\",\"lastCalledToolName\":\"get_"
          "weather\",\n"
          "  "
          "\"toolResult\":{\"content\":[{\"type\":\"text\",\"text\":\"sunny\"},{\"type\":\"image\",\"data\":"
          "\"AAAA\",\"mimeType\":\"image/png\"}],\"isError\":false},\n"
          "  "
          "\"filteredToolResult\":{\"content\":[{\"type\":\"text\",\"text\":\"sunny\"}],\"isError\":false},\n"
          "  "
          "\"availableTools\":[{\"name\":\"get_weather\",\"description\":\"Weather\",\"inputSchema\":{"
          "\"type\":\"object\"}}]},\n"
          " {\"id\":\"4\",\"content\":\"🧹 **Chat Cleanup "
          "Suggested**\",\"role\":\"system\",\"timestamp\":\"2025-01-31T14:05:12.000\",\n"
          "  \"type\":\"text\",\"actionType\":\"reset\"},\n"
          " {\"id\":\"5\",\"content\":\"download_progress:report.pdf\",\"role\":\"assistant\",\"timestamp\":"
          "\"2025-01-31T14:05:13.000\",\"type\":\"download\"},\n"
          " {\"id\":\"6\",\"content\":\"img\",\"role\":\"user\",\"timestamp\":\"2025-01-31T14:05:14.000\","
          "\"type\":\"image\"},\n"
          " {\"id\":\"7\",\"content\":\"file\",\"role\":\"user\",\"timestamp\":\"2025-01-31T14:05:15.000\","
          "\"type\":\"file\"},\n"
          " {\"id\":\"8\",\"content\":\"audio\",\"role\":\"user\",\"timestamp\":\"2025-01-31T14:05:16.000\","
          "\"type\":\"audio\"},\n"
          " {\"id\":\"9\",\"content\":\"video\",\"role\":\"user\",\"timestamp\":\"2025-01-31T14:05:17.000\","
          "\"type\":\"video\",\"processAsMultiStep\":true}\n"
          "]\n";
    QList<Json> items;
    // Entries keep the order of the text, so message "1" comes first, which the export test relies
    // on when it checks how the written bytes begin.
    for (const Json &item : JsonUtil::parse(QByteArray(text)))
        items.append(item);
    return items;
}

} // namespace

class TestStatisticsDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no test sees
    // the chat, window or file answers another one left.
    void init()
    {
        m_env = std::make_unique<ChatEnv>();
        QVERIFY(m_env->setUp());
        auto files = std::make_unique<FixedFileDialogs>();
        // The raw pointer is taken before the move, as the unique_ptr is null afterwards. The
        // tests use it to set answers and to read the recorded requests.
        m_files = files.get();
        Platform::setFileDialogs(std::move(files));
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
        // An import replaces what the chat holds rather than adding to it, so the count is exactly
        // nine whatever setUp() left there.
        m_env->chat->importChat(fixtureHistory());
    }
    void cleanup()
    {
        // The window goes first, so that widgets still on it, such as a snack bar, are destroyed
        // while the chat environment is alive.
        m_window.reset();
        m_env.reset();
    }

    void layoutFollowsTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("fills");
        // The two rows sit on either side of the limit: at 599 the dialog fills the window, at 600
        // it no longer does.
        QTest::addRow("599") << 599 << true;
        QTest::addRow("600") << 600 << false;
    }
    void layoutFollowsTheWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, fills);
        // The width is set before the dialog is built, and the geometry is compared before show(),
        // so the constructor itself must have chosen the layout.
        m_window->resize(width, 700);
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, 3.25, m_window.get());
        QCOMPARE(dialog.geometry() == m_window->geometry(), fills);
        // Both layouts name their close button closeStatistics; the type tells them apart, a
        // QToolButton when the dialog fills the window and a QPushButton when it is wide.
        QCOMPARE(dialog.findChild<QToolButton *>(QStringLiteral("closeStatistics")) != nullptr, fills);
        // Filling the window, its close button is the flat cross of the
        // other dialogs; wide, its Close button is the default, never an
        // action such as "Clear Chat", also once the dialog shows.
        if (auto *cross = dialog.findChild<QToolButton *>(QStringLiteral("closeStatistics")))
            QVERIFY(cross->autoRaise());
        // The defaults are checked after showing because QDialog, when it has no default button,
        // picks an auto-default push button as it is shown.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            // Filling the window, no push button bears this name, so none may be the default;
            // wide, exactly the Close button must be.
            const bool close = button->objectName() == QLatin1String("closeStatistics");
            QVERIFY2(button->isDefault() == close, qPrintable(button->text()));
        }
        // Only the wide layout has the Close push button; in the other one the lookup below would
        // give null.
        if (!fills) {
            // The cards reach the dialog's content edge, Close's right edge,
            // less the scroll bar and its gap while the bar shows.
            const auto *scroll = dialog.findChild<QScrollArea *>();
            const QWidget *close = dialog.findChild<QPushButton *>(QStringLiteral("closeStatistics"));
            const int bar = scroll->verticalScrollBar()->isVisible()
                ? scroll->verticalScrollBar()->width() + FormScrollArea::BarGap
                : 0;
            // Both right edges are mapped into dialog coordinates, since the two widgets have
            // different parents. With, say, a bar 10 wide and a gap of 4, the cards must end 14
            // pixels left of Close's right edge. The comparison is retried while the layout
            // settles.
            QTRY_COMPARE(scroll->widget()->mapTo(&dialog, QPoint(scroll->widget()->width(), 0)).x() + bar,
                close->mapTo(&dialog, QPoint(close->width(), 0)).x());
        }
        // The value is looked up by section title and row label. A row that is not there gives an
        // empty optional, which fails the comparison instead of matching an empty text.
        QCOMPARE(dialog.shownValue(QStringLiteral("Chat Statistics"), QStringLiteral("Total Messages")),
            std::optional<QString>(QStringLiteral("9")));
        QCOMPARE(dialog.shownValue(QStringLiteral("Chat Statistics"), QStringLiteral("Tool Calls")),
            std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(dialog.shownValue(QStringLiteral("Server Status"), QStringLiteral("Scripted")),
            std::optional<QString>(QStringLiteral("Connected")));
        // The cost of 3.25 given to the constructor is shown with four decimals.
        QCOMPARE(
            dialog.shownValue(QStringLiteral("Chat Statistics"), QStringLiteral("Monthly AI Cost (server)")),
            std::optional<QString>(QStringLiteral("€3.2500")));
    }

    // A round trip: export to a file, empty the chat, import the same file, then compare message
    // by message.
    void exportThenImportKeepsEveryMessage()
    {
        QTemporaryDir dir;
        // The export starts in the documents folder, not the downloads or
        // the working folder.
        QTemporaryDir documents;
        auto folders = std::make_unique<FixedStandardFolders>();
        folders->documentsPath = documents.path();
        // The downloads folder differs from the documents folder, so a dialog starting in the
        // wrong one fails the startDirectory check.
        folders->downloadsPath = dir.path();
        Platform::setFolders(std::move(folders));
        // Taken through exportChat() rather than from the fixture, so that the final comparison is
        // between two exports and not between an export and hand-written JSON.
        const QList<Json> before = m_env->chat->exportChat();
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, std::nullopt, m_window.get());
        dialog.show();
        m_files->savePath = dir.filePath(QStringLiteral("chat.json"));
        dialog.findChild<QPushButton *>(QStringLiteral("exportChat"))->click();
        // The export finishes on workers after click() has returned, so the bar has to be waited
        // for.
        QTRY_VERIFY(SnackBar::current(m_window.get()));
        QCOMPARE(SnackBar::current(m_window.get())->text(),
            QStringLiteral("Chat exported successfully!\n") + *m_files->savePath);
        const auto &request = m_files->saveRequests.last();
        QCOMPARE(request.title, QStringLiteral("Save Chat Export"));
        QCOMPARE(request.startDirectory, documents.path());
        // The proposed name carries the time with hyphens in place of colons, as in
        // chat_export_2025-01-31T14-05-09.json. The anchors rule out anything before or after it.
        QVERIFY(QRegularExpression(
            QStringLiteral("^chat_export_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.json$"))
                    .match(request.proposedName)
                    .hasMatch());
        // The export is indented by two spaces, with the id as the first key of the first message.
        QVERIFY(request.bytes.startsWith("[\n  {\n    \"id\": \"1\""));
        QVERIFY(dialog.isVisible());

        // The chat is emptied first; otherwise the comparison below would pass even if the import
        // did nothing.
        m_env->chat->importChat({});
        QFile file(*m_files->savePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_files->openAnswer = PickedFile { QStringLiteral("chat.json"), file.fileName(), file.readAll() };
        dialog.findChild<QPushButton *>(QStringLiteral("importChat"))->click();
        // The export's bar may still be the current one, so the wait is for the text to change and
        // not just for a bar to be there.
        QTRY_COMPARE(SnackBar::current(m_window.get())->text(), QStringLiteral("Chat imported successfully"));
        const QList<Json> after = m_env->chat->exportChat();
        // The sizes are compared first, which also keeps after[i] in range in the loop.
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            QCOMPARE(JsonUtil::dumpString(after[i]), JsonUtil::dumpString(before[i]));
    }

    // The file is made and written on workers, of the chat as it was when
    // Export was pressed; a file that cannot be written is said so.
    void exportIsMadeAsideAndAFailedWriteIsTold()
    {
        QTemporaryDir dir;
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, std::nullopt, m_window.get());
        dialog.show();
        // Encoded before the click, while the chat still holds the nine messages; the file must
        // match this byte for byte.
        const QByteArray expected = ChatFile::encode(m_env->chat->exportChat());
        m_files->savePath = dir.filePath(QStringLiteral("chat.json"));
        const quint64 asideBefore = asideWorksStarted();
        dialog.findChild<QPushButton *>(QStringLiteral("exportChat"))->click();
        // Cleared before the file is written: the export keeps what was pressed on.
        m_env->chat->importChat({});
        QTRY_VERIFY(SnackBar::current(m_window.get()));
        QCOMPARE(SnackBar::current(m_window.get())->kind(), SnackBar::Kind::success);
        // Only a rise of the counter is asked for, not a number, so the export may be split into
        // more or fewer pieces of work.
        QVERIFY(asideWorksStarted() > asideBefore);
        QFile file(*m_files->savePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);
        SnackBar::current(m_window.get())->dismiss();

        // The folder "missing" is never made, so the file cannot be opened for writing; the export
        // must not create the folder either.
        m_files->savePath = dir.filePath(QStringLiteral("missing/chat.json"));
        dialog.findChild<QPushButton *>(QStringLiteral("exportChat"))->click();
        // The kind is part of the condition, as the earlier success bar must not end the wait. The
        // null check comes first because there may be no bar for a while.
        QTRY_VERIFY(SnackBar::current(m_window.get())
            && SnackBar::current(m_window.get())->kind() == SnackBar::Kind::failure);
        // Only the start of the text is compared; what follows the path is left open.
        QVERIFY2(SnackBar::current(m_window.get())
                     ->text()
                     .startsWith(QStringLiteral("Failed to export chat: Cannot write ") + *m_files->savePath),
            qPrintable(SnackBar::current(m_window.get())->text()));
        QVERIFY(!QFile::exists(*m_files->savePath));
    }

    // Each row breaks off at a different point: valid JSON that is no array, JSON cut short, bytes
    // that are no text, an array without a single message, and no bytes at all.
    void failedTransfersLeaveTheChatAlone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addRow("object") << QByteArray(R"({"id":"1"})")
                                << "Failed to import chat: x.json: the file holds no JSON array";
        QTest::addRow("broken JSON") << QByteArray("[{")
                                     << "Failed to import chat: x.json: the file holds no valid JSON";
        // The byte 0xFF occurs nowhere in valid UTF-8. The escaped quote after it also ends the
        // hex escape, which would otherwise take in any hex digits that follow.
        QTest::addRow("not UTF-8") << QByteArray("[\"\xff\"]")
                                   << "Failed to import chat: x.json: the file is not UTF-8 text";
        // The 2 in the text is the number of entries in the array. With no usable entry the import
        // fails as a whole, while one good entry is enough for it to succeed.
        QTest::addRow("no entry is a message")
            << QByteArray(R"([{"text":"hi"},{"text":"there"}])")
            << "Failed to import chat: x.json: none of its 2 entries is a chat message";
        QTest::addRow("no content") << QByteArray() << "Failed to read file data";
    }
    void failedTransfersLeaveTheChatAlone()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, std::nullopt, m_window.get());
        m_files->openAnswer = PickedFile { QStringLiteral("x.json"), QString(), bytes };
        dialog.findChild<QPushButton *>(QStringLiteral("importChat"))->click();
        QTRY_VERIFY(SnackBar::current(m_window.get()));
        QCOMPARE(SnackBar::current(m_window.get())->text(), shown);
        // The fixture's nine messages are still there: the chat may only be replaced once the
        // content has proved usable.
        QCOMPARE(m_env->chat->messages().size(), 9);
    }

    void importSaysHowManyEntriesWereSkipped()
    {
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, std::nullopt, m_window.get());
        const QByteArray message = ChatFile::encode(
            { ChatMessage::text(QStringLiteral("u"), QStringLiteral("q"), ChatRole::user).toJson() });
        // The encoded array is cut before its closing bracket and a second entry is appended, so
        // [A] becomes [A,{"text":"hi"}]: one message and one entry to skip.
        m_files->openAnswer = PickedFile { QStringLiteral("x.json"), QString(),
            message.left(message.lastIndexOf(']')) + R"(,{"text":"hi"}])" };
        dialog.findChild<QPushButton *>(QStringLiteral("importChat"))->click();
        QTRY_VERIFY(SnackBar::current(m_window.get()));
        QCOMPARE(SnackBar::current(m_window.get())->text(),
            QStringLiteral("Chat imported successfully (1 entry skipped: not a chat message)"));
        QCOMPARE(m_env->chat->messages().size(), 1);
    }

    // Left open, the dialog shows what the chat holds now: an import made
    // from it, a message added meanwhile.
    void figuresFollowTheChat()
    {
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, std::nullopt, m_window.get());
        dialog.show();
        // Reads the figure anew on each call, so that QTRY_COMPARE can poll it while the dialog
        // catches up.
        const auto total = [&dialog] {
            return dialog.shownValue(QStringLiteral("Chat Statistics"), QStringLiteral("Total Messages"));
        };
        QCOMPARE(total(), std::optional<QString>(QStringLiteral("9")));
        const QByteArray one = ChatFile::encode(
            { ChatMessage::text(QStringLiteral("u"), QStringLiteral("q"), ChatRole::user).toJson() });
        m_files->openAnswer = PickedFile { QStringLiteral("x.json"), QString(), one };
        dialog.findChild<QPushButton *>(QStringLiteral("importChat"))->click();
        QTRY_COMPARE(total(), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(dialog.shownValue(QStringLiteral("Chat Statistics"), QStringLiteral("User Messages")),
            std::optional<QString>(QStringLiteral("1")));
        // This import goes straight to the chat, past the dialog's button, so the figures must
        // follow the chat itself.
        m_env->chat->importChat(fixtureHistory());
        QTRY_COMPARE(total(), std::optional<QString>(QStringLiteral("9")));
        // The dialog was opened without a cost; one that arrives later must still reach the open
        // dialog.
        dialog.setMonthlyAiCost(2.0);
        QTRY_COMPARE(
            dialog.shownValue(QStringLiteral("Chat Statistics"), QStringLiteral("Monthly AI Cost (server)")),
            std::optional<QString>(QStringLiteral("€2.0000")));
    }

    void cancelledDialogsSaySo()
    {
        // init() has installed fresh file dialogs with no answers set, and both buttons take that
        // as the user cancelling.
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, std::nullopt, m_window.get());
        dialog.findChild<QPushButton *>(QStringLiteral("exportChat"))->click();
        QTRY_COMPARE(SnackBar::current(m_window.get())->text(), QStringLiteral("Export cancelled"));
        dialog.findChild<QPushButton *>(QStringLiteral("importChat"))->click();
        QTRY_COMPARE(SnackBar::current(m_window.get())->text(), QStringLiteral("No file selected"));
    }

    void clearEmptiesTheChatAndCloses()
    {
        StatisticsDialog dialog(*m_env->chat, *m_env->manager, *m_env->llm, std::nullopt, m_window.get());
        dialog.show();
        dialog.findChild<QPushButton *>(QStringLiteral("clearChat"))->click();
        // The dialog lives on the stack, so it can still be asked after it has closed itself.
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(SnackBar::current(m_window.get())->text(), QStringLiteral("Chat cleared"));
        for (const ChatMessage &m : m_env->chat->messages())
            QCOMPARE(m.role, ChatRole::system); // at most the primer
    }

private:
    std::unique_ptr<ChatEnv> m_env;
    // Not owned: it points into the object handed to Platform in init() and is replaced there
    // before each test.
    FixedFileDialogs *m_files = nullptr;
    std::unique_ptr<QWidget> m_window;
};

// Supplies main() with the application object that widgets need. The .moc include follows because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestStatisticsDialog)
#include "tst_statistics_dialog.moc"
