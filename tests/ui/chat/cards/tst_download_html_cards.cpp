// The download card and the HTML card in the transcript: the download runs
// through the engine against the account tool server's download_file on
// loopback, and only the download's own row is measured and drawn again as
// its record changes.
#include "chat/chat_test_env.h"
#include "common/transcript_rest.h"
#include "fakes/palvane_cloud_fake.h"
#include "tools/palvaneai_mcp_client.h"
#include "chat/file_download_service.h"
#include "content/download_card_text.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/url_opener.h"
#include "preview/html_thumbnailer.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/cards/html_card.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/cards/download_html_cards.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// report.csv in three chunks of 100 bytes; a chunk can be made to fail.
struct ServedFile {
    // With chunkSize 100 these 250 bytes are served as slices of 100, 100 and 50, so the last
    // chunk is a short one.
    QByteArray bytes = QByteArray(250, 'x');
    int chunkSize = 100;
    // Compared with the requested index; -1 matches no chunk, so by default every request
    // succeeds.
    int failAt = -1;

    // A tool failure travels inside an ordinary result: the same text content as a success, with
    // isError set. The client therefore sees a completed call that carries an error text, not a
    // broken request.
    static Json textResult(const std::string &text, bool isError)
    {
        Json content = Json::object();
        content["type"] = "text";
        content["text"] = text;
        Json result = Json::object();
        result["content"] = Json::array({ content });
        result["isError"] = isError;
        return result;
    }

    Json answer(const Json &arguments) const
    {
        // A call without chunk_index is answered as a request for the first chunk.
        const int index = arguments.contains("chunk_index") ? arguments["chunk_index"].get<int>() : 0;
        if (index == failAt)
            return textResult("file was removed", true);
        // Rounds up so that a partial chunk counts: (250 + 99) / 100 gives 3. Index 2 then starts
        // at byte 200, and mid() returns the 50 bytes that are left.
        const int total = int((bytes.size() + chunkSize - 1) / chunkSize);
        const QByteArray slice = bytes.mid(qsizetype(index) * chunkSize, chunkSize);
        Json reply = Json::object();
        reply["base64_data"] = slice.toBase64().toStdString();
        reply["total_size"] = bytes.size();
        reply["chunk_index"] = index;
        reply["chunk_size"] = chunkSize;
        reply["total_chunks"] = total;
        reply["is_last_chunk"] = index == total - 1;
        reply["has_more"] = index < total - 1;
        return textResult(JsonUtil::dumpString(reply).toStdString(), false);
    }
};

ChatMessage message(const QString &id, const QString &text, ChatRole role)
{
    ChatMessage m = ChatMessage::text(id, text, role);
    m.timestamp = QDateTime(QDate(2026, 3, 14), QTime(9, 0, 0));
    return m;
}

} // namespace

class TestDownloadHtmlCards : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void downloadCardFollowsItsRecord_data();
    void downloadCardFollowsItsRecord();
    void htmlAnswerShowsItsThumbnail();

private:
    int downloadRow() const;

    // Filled by init() and released in a fixed order by cleanup(), so each test function and each
    // data row starts with its own server, client, chat and view.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PalvaneCloudFake> m_cloud;
    std::unique_ptr<PalvaneAIMCPClient> m_account;
    std::unique_ptr<ChatEnv> m_env;
    std::unique_ptr<HtmlThumbnailer> m_thumbnails;
    // Not owned: the object belongs to Platform once init() has handed it over. The pointer is
    // kept so a test can change the answer of the save dialog.
    FixedFileDialogs *m_dialogs = nullptr;
    // Owned by m_view through the QObject parent set in init(), so it is gone once cleanup() has
    // reset the view.
    ChatMessageModel *m_model = nullptr;
    std::unique_ptr<TranscriptView> m_view;
    ServedFile m_served;
};

void TestDownloadHtmlCards::init()
{
    appLogger().setConsoleOutput(false);
    m_dir = std::make_unique<QTemporaryDir>();
    auto dialogs = std::make_unique<FixedFileDialogs>();
    // Take the raw pointer before the move below, which leaves the unique_ptr empty.
    m_dialogs = dialogs.get();
    m_dialogs->savePath = m_dir->filePath(QStringLiteral("report.csv"));
    Platform::setFileDialogs(std::move(dialogs));
    Platform::setUrlOpener(std::make_unique<RecordingUrlOpener>());

    m_served = ServedFile();
    m_cloud = std::make_unique<PalvaneCloudFake>();
    QVERIFY(m_cloud->listen());
    const QString token = m_cloud->addDemoAccount();
    Json properties = Json::object();
    properties["file_path"] = Json { { "type", "string" } };
    m_cloud->mcpTools = Json::array({ Json { { "name", "download_file" },
        { "description", "Reads a file in chunks" },
        { "inputSchema",
            { { "type", "object" }, { "properties", properties }, { "required", { "file_path" } } } } } });
    // The handler reads m_served when a call arrives, so a test can still set failAt after init()
    // has connected the client.
    m_cloud->toolHandler
        = [this](const QString &, const Json &arguments) { return m_served.answer(arguments); };
    m_account = std::make_unique<PalvaneAIMCPClient>(
        m_cloud->url(QString::fromLatin1(PalvaneCloudFake::kMcpPath)).toString());
    m_account->setGrpIdReader([]() -> std::optional<qint64> { return 12; });
    QVERIFY(runTask(m_account->connect(token)));

    m_env = std::make_unique<ChatEnv>();
    m_env->extraClients.append(MCPClientDef(QStringLiteral("palvane"),
        new MCPProviderClient(m_account.get(), m_account.get()), QStringLiteral("Palvane")));
    QVERIFY(m_env->setUp());
    QVERIFY(runTask(m_env->chat->_initializeChat()));
    m_env->chat->fileDownloadService()->setRecordDelay(1ms);

    m_thumbnails = std::make_unique<HtmlThumbnailer>();
    m_model = new ChatMessageModel;
    m_view = std::make_unique<TranscriptView>(m_model);
    // Hands the model to the view, which deletes it along with its other children.
    m_model->setParent(m_view.get());
    ChatService *chat = m_env->chat.get();
    // The cards receive a getter for the chat service and a raw pointer to the thumbnailer, so
    // both have to outlive the view.
    registerDownloadHtmlCards(
        m_view->messageDelegate()->cards(), [chat] { return chat; }, m_thumbnails.get());
    connectDownloadProgress(m_env->chat.get(), m_view->messageDelegate());
    // From here on the model follows the service: a test changes the history through the chat and
    // then waits for the rows to appear.
    QObject::connect(
        m_env->chat.get(), &ChatService::messagesChanged, m_model, &ChatMessageModel::setHistory);
    m_view->messageDelegate()->setColors(ChatColors::forTheme(false));
    m_view->resize(700, 900);
    m_view->show();
    // The tests grab pixels and wait for drawn frames, so the window has to be exposed before they
    // start.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

// Users go before what they use: the view before the thumbnailer and chat it was given, the chat
// before the account client behind its tool provider, and the client before the server it is
// connected to.
void TestDownloadHtmlCards::cleanup()
{
    m_view.reset();
    m_thumbnails.reset();
    m_env.reset();
    m_account.reset();
    m_cloud.reset();
    m_dir.reset();
}

// Finds the first download row, or -1 while there is none, which lets the test poll for it.
int TestDownloadHtmlCards::downloadRow() const
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->messageAt(row).type == MessageType::download)
            return row;
    }
    return -1;
}

void TestDownloadHtmlCards::downloadCardFollowsItsRecord_data()
{
    QTest::addColumn<int>("failAt");
    QTest::addColumn<bool>("cancelSave");
    QTest::addColumn<int>("finalState");
    QTest::addColumn<QString>("finalDetail");
    // The detail shows megabytes with two decimals, so 250 bytes come out as 0.00.
    QTest::addRow("done") << -1 << false << int(DownloadCardText::State::complete) << "Size: 0.00 MB";
    // Chunk 0 is delivered and chunk 1 is refused; the expected detail joins the failing index
    // with the text that ServedFile::answer returns.
    QTest::addRow("failed at a chunk") << 1 << false << int(DownloadCardText::State::failed)
                                       << "Chunk download failed at index 1: file was removed";
    QTest::addRow("cancelled save") << -1 << true << int(DownloadCardText::State::failed)
                                    << "User cancelled file save";
}

void TestDownloadHtmlCards::downloadCardFollowsItsRecord()
{
    QFETCH(int, failAt);
    QFETCH(bool, cancelSave);
    QFETCH(int, finalState);
    QFETCH(QString, finalDetail);
    m_served.failAt = failAt;
    // With no path to return, the dialog acts as if the user had dismissed it.
    if (cancelSave)
        m_dialogs->savePath.reset();
    // Slow enough to see it running.
    m_cloud->mcpCallDelayMs = 400;

    QList<Json> history;
    for (int i = 0; i < 4; ++i)
        history.append(message(QString::number(i), QStringLiteral("Message %1 with **markdown**").arg(i),
            i % 2 ? ChatRole::assistant : ChatRole::user)
                           .toJson());
    m_env->chat->importChat(history);
    QTRY_COMPARE(m_model->rowCount(), 4);
    // Rows of a new history are measured as they are first drawn; wait until
    // that is over, so only later measurements are counted below.
    waitForRestingFrame(*m_view);

    // Created only after the view has come to rest, otherwise the first measurements of the four
    // history rows would be counted too.
    QSignalSpy resized(m_view->messageDelegate(), &QAbstractItemDelegate::sizeHintChanged);
    QList<DownloadCardText::State> seen;
    QObject::connect(
        m_env->chat.get(), &ChatService::downloadProgressChanged, m_view.get(), [&](const QString &id) {
            const DownloadCardText text
                = downloadCardText(QStringLiteral("report.csv"), m_env->chat->getDownloadProgress(id));
            // Records changes of state, not every signal: progress, progress, complete is kept as
            // progress, complete.
            if (seen.isEmpty() || seen.last() != text.state)
                seen.append(text.state);
        });

    bool finished = false;
    // The service and the flag are passed as parameters because those are copied into the
    // coroutine frame. Captures would live in the temporary lambda object, which is destroyed at
    // the end of this statement while the coroutine is still suspended.
    auto task = [](ChatService *chat, bool *done) -> QCoro::Task<> {
        co_await chat->sendMessage(QStringLiteral("Download file: /srv/out/report.csv"));
        *done = true;
    }(m_env->chat.get(), &finished);

    // Running: the card shows progress below 100 %.
    QTRY_VERIFY_WITH_TIMEOUT(downloadRow() >= 0, 5000);
    const int row = downloadRow();
    const QString id = m_model->messageAt(row).id;
    // The row and its progress record are waited for separately, since the row can be there before
    // the record.
    QTRY_VERIFY_WITH_TIMEOUT(m_env->chat->getDownloadProgress(id).has_value(), 5000);
    const DownloadCardText running
        = downloadCardText(QStringLiteral("report.csv"), m_env->chat->getDownloadProgress(id));
    QCOMPARE(running.state, DownloadCardText::State::progress);
    QCOMPARE(running.title, QStringLiteral("report.csv"));
    // Makes the card paint once while its download is still running.
    QVERIFY(!m_view->viewport()->grab().isNull());

    QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
    const DownloadCardText last
        = downloadCardText(QStringLiteral("report.csv"), m_env->chat->getDownloadProgress(id));
    QCOMPARE(int(last.state), finalState);
    QCOMPARE(last.detail, finalDetail);
    QCOMPARE(seen.first(), DownloadCardText::State::progress);
    QCOMPARE(int(seen.last()), finalState);
    // The chunks came from the tool server over HTTP.
    int chunkCalls = 0;
    for (const RecordedRequest &request : m_cloud->mcpRequests()) {
        const Json body = JsonUtil::parse(request.body);
        if (!body.is_object())
            continue; // closing a session carries no body
        // The method is checked first so that params is only looked up in tool calls; other
        // requests may have none. The boolean result adds 1 for each matching request.
        chunkCalls += body.value("method", std::string()) == "tools/call"
            && body["params"].value("name", std::string()) == "download_file";
    }
    // A failure at index 1 ends the download after calls 0 and 1, so 2 are expected. A cancelled
    // save still expects all 3, because the file is fetched completely before the dialog's answer
    // matters.
    QCOMPARE(chunkCalls, failAt >= 0 ? failAt + 1 : 3);

    // The rows that were there before were never measured again; the
    // download's own row was (a failure adds its message below it).
    QVERIFY(!resized.isEmpty());
    bool ownRow = false;
    for (const QList<QVariant> &change : std::as_const(resized)) {
        // The first signal argument is the model index. Rows above the download are the old ones,
        // and a single change there fails the test.
        QVERIFY(change.first().toModelIndex().row() >= row);
        ownRow |= change.first().toModelIndex().row() == row;
    }
    QVERIFY(ownRow);
}

void TestDownloadHtmlCards::htmlAnswerShowsItsThumbnail()
{
    // One solid colour, much taller than the card's surroundings, so a sampled pixel can tell
    // whether the image was drawn.
    const QString html = QStringLiteral("<div style=\"background:rgb(0,160,0);height:2000px\">chart</div>");
    m_env->chat->importChat({ message(QStringLiteral("h1"),
        QStringLiteral("Here:\n") + html + QStringLiteral("\nDone"), ChatRole::assistant)
                                  .toJson() });
    QTRY_COMPARE(m_model->rowCount(), 1);
    // The key is built from the message id and the exact HTML, so both must match what was
    // imported.
    const QString key = HtmlCard::thumbnailKey(QStringLiteral("h1"), html);
    // The entry may not exist at first, and once it does it can still be generating; wait for both
    // to pass.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_thumbnails->thumbnail(key) && !m_thumbnails->thumbnail(key)->isGenerating, 30000);
    QVERIFY(m_thumbnails->thumbnail(key)->errorText.isEmpty());

    // The card grew to the image and shows it.
    const MessageLayout &layout = m_view->messageDelegate()->layoutFor(0, m_view->viewport()->width());
    const MessageLayoutBlock *card = nullptr;
    for (const MessageLayoutBlock &block : layout.blocks) {
        if (block.type == MessageLayoutBlock::Type::Card && block.card.kind == MessageCardKind::Html)
            card = &block;
    }
    QVERIFY(card);
    // The payload is the HTML alone, without the text lines before and after it.
    QCOMPARE(card->card.payload.toString(), html);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage shot = m_view->viewport()->grab().toImage();
            const QRect item = m_view->visualRect(m_model->index(0));
            // The card's rectangle is relative to its row, hence the row's corner is added. The
            // point sampled lies a quarter of the height below the centre: for a card 200 high, at
            // about 150.
            const QPoint centre = item.topLeft() + card->rect.center() + QPoint(0, card->rect.height() / 4);
            // The grabbed image is in device pixels, so at a ratio of 2 the point (100, 150) is
            // read at (200, 300).
            const QColor c = shot.pixelColor(centre * shot.devicePixelRatio());
            // Bounds instead of an exact match with (0, 160, 0), which leaves room for small
            // colour shifts from scaling.
            return c.green() > 120 && c.red() < 60 && c.blue() < 60;
        }(),
        5000);
}

int main(int argc, char **argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestDownloadHtmlCards test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_download_html_cards.moc"
