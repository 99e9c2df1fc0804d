/*
 * Tests the layout and the actions of the chat's cards for tool results, file lists and
 * attachments, and the dialogs they open. The usual path is to build a message, lay it out as a
 * CardLayout, find the action under a simulated click, run that action, and then look at the snack
 * bar, the clipboard, the recorded messages or a fake platform service. Those fakes are installed
 * once in initTestCase and shared by all slots, so a test that counts their calls depends on what
 * ran before it. Later tests cover large pictures decoded on a worker, and web pictures served by
 * a local HTTP server.
 */
#include "common/png_fixture.h"
#include "fakes/scripted_http_server.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "core/platform/url_opener.h"
#include "ui/chat/cards/all_files_dialog.h"
#include "ui/chat/cards/attachment_cards.h"
#include "content/html_content.h"
#include "richtext/image_loader.h"
#include "ui/chat/cards/content_cards.h"
#include "ui/chat/cards/full_screen_image_dialog.h"
#include "ui/chat/cards/tool_output_dialog.h"
#include "ui/widgets/snack_bar.h"
#include "core/run_aside.h"
#include "richtext/picture_decode.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QScopeGuard>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

using K = CardAction::Kind;

// An action of a tool result's item, of a picture inside its HTML, of a later attachment.
CardAction onItem(int item, CardAction action, int chart = -1)
{
    // The action is a copy, so the caller's stays unchanged. A chart of -1 means the item itself,
    // and 0 is the first picture inside its HTML.
    action.item = item;
    action.chart = chart;
    return action;
}

CardAction onAttachment(int attachment, CardAction action)
{
    // Used for attachments after the first. The first one's buttons carry the plain action without
    // an index.
    action.attachment = attachment;
    return action;
}

QString pngBase64(const QColor &color, QSize size = QSize(64, 40))
{
    return QString::fromLatin1(filledPng(size, color).toBase64());
}

// Numbers are padded to two digits, so paths(12)[2] ends in station_03.csv and a search for
// station_05 can match one path at most.
QStringList paths(int n)
{
    QStringList list;
    for (int i = 1; i <= n; ++i)
        list << QStringLiteral("/exports/2024/station_%1.csv").arg(i, 2, 10, QLatin1Char('0'));
    return list;
}

// The transcript's side of the cards: a view for dialogs and notices, the
// shared services, and a chat engine that records what it is sent.
struct Transcript {
    Transcript()
    {
        // A fixed clock makes generated names predictable, such as download_1700000000000.pdf.
        services.now = [] { return qint64(1700000000000); };
        // The lambda keeps a pointer to this Transcript and reads refuse at each call, so a test
        // can switch it between two clicks.
        services.sendMessage = [this](QString text) -> QCoro::Task<> {
            // Recorded before the refusal, so a refused text is in the list too. The exception
            // leaves the call itself, because this outer lambda is not a coroutine.
            sent.append(text);
            if (refuse)
                throw std::runtime_error("Already processing a message");
            return []() -> QCoro::Task<> { co_return; }();
        };
        view.resize(900, 700);
        view.show();
    }

    // The action a click at the centre of the element with this action
    // reaches (another element on top would take it).
    static CardAction clickOn(const CardLayout &layout, const CardAction &action)
    {
        // Just the first element with the wanted action is tried. A missing element or a miss
        // gives a default CardAction, which makes the caller's comparison fail.
        for (const CardElement &e : layout.elements) {
            if (e.action == action) {
                const CardElement *hit = layout.hit(e.rect.center());
                return hit ? hit->action : CardAction();
            }
        }
        return CardAction();
    }

    static QImage render(const CardLayout &layout)
    {
        // The width is fixed, so a layout made wider than 600 would be cut off at the right.
        QImage image(600, layout.height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.paint(&painter, QPoint());
        return image;
    }

    QString snack()
    {
        const SnackBar *bar = SnackBar::current(&view);
        // No bar gives an empty string, so a test waiting with QTRY_COMPARE can poll this before
        // the notice appears.
        return bar ? bar->text() : QString();
    }

    ContentCardServices services;
    QWidget view;
    QStringList sent;
    bool refuse = false;
    CardStyle style { CardPalette::forTheme(false) };
};

// Looks at every third pixel in both directions, so the count is a lower bound. A 600 x 400 image
// gives 200 x 134 samples.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

ChatMessage toolMessage(QList<MCPContent> items, bool isError = false)
{
    // The id is the same for each message made here. A test that analyses two of them in one
    // Transcript passes a different id for the second, as savingTwiceGivesTwoFiles does.
    ChatMessage m = ChatMessage::text(
        QStringLiteral("m1"), QStringLiteral("Called tool: export\nArguments: {}"), ChatRole::tool);
    m.toolResult = MCPToolResult { std::move(items), isError };
    return m;
}

} // namespace

class TestContentCards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // One temporary folder serves the whole run: downloads go to a subfolder, and files opened
        // from attachments go below its root.
        m_folders.reset(new QTemporaryDir);
        auto folders = std::make_unique<FixedStandardFolders>();
        QDir(m_folders->path()).mkpath(QStringLiteral("downloads"));
        folders->downloadsPath = m_folders->filePath(QStringLiteral("downloads"));
        folders->temporaryPath = m_folders->path();
        Platform::setFolders(std::move(folders));
        auto opener = std::make_unique<RecordingUrlOpener>();
        // The plain pointer is taken before ownership moves to Platform. It stays usable only as
        // long as Platform keeps this object.
        m_opener = opener.get();
        Platform::setUrlOpener(std::move(opener));
        auto dialogs = std::make_unique<FixedFileDialogs>();
        m_dialogs = dialogs.get();
        Platform::setFileDialogs(std::move(dialogs));
    }

    void panelStartsOpenWhenDownloadable()
    {
        Transcript t;
        const QString results = QStringLiteral("{\"results\":[\"a.csv\",\"b.csv\"]}");
        // One item of each sort: an image, a text holding a JSON list of files, and a file with a
        // type but no name. Their positions 0, 1 and 2 are the item numbers expected in the
        // actions below.
        const ChatMessage message
            = toolMessage({ MCPContent { "image", std::nullopt, pngBase64(Qt::red), "image/png" },
                MCPContent { "text", results, std::nullopt, std::nullopt },
                MCPContent { "file", std::nullopt, QString(200, QLatin1Char('A')), "application/pdf" } });
        const auto analysis = t.services.analyses.get(message.id, *message.toolResult);
        QVERIFY(analysis->summary.downloadable);
        // The open state is the third argument, set by hand here, so the two layouts differ in
        // nothing else.
        const CardLayout open
            = ContentCards::layoutToolResult(*analysis, *message.toolResult, true, 600, t.style, t.services);
        const CardLayout closed
            = ContentCards::layoutToolResult(*analysis, *message.toolResult, false, 600, t.style, t.services);
        // Whole-number division: with an open height of 901 the closed panel may be at most 299
        // high.
        QVERIFY2(closed.height < open.height / 3,
            qPrintable(QStringLiteral("%1 vs %2").arg(closed.height).arg(open.height)));
        // A render in which nothing was painted would have one colour, the white it was filled
        // with.
        QVERIFY(distinctColours(Transcript::render(open)) > 20);
        QVERIFY(Transcript::clickOn(closed, K::togglePanel) == CardAction(K::togglePanel));
        // The card of each item answers to its own actions.
        const CardAction download = onItem(0, K::imageDownload);
        QVERIFY(Transcript::clickOn(open, download) == download);
        // The path comes out of the JSON in the text item, so its row carries both the item number
        // and the file name.
        const CardAction file = onItem(1, { K::downloadFile, QStringLiteral("a.csv") });
        QVERIFY(Transcript::clickOn(open, file) == file);
        // The file item has no name, so one is made from the clock and the extension for its MIME
        // type.
        const CardAction save = onItem(2, { K::saveFile, QStringLiteral("download_1700000000000.pdf") });
        QVERIFY(Transcript::clickOn(open, save) == save);

        // Copy puts every item text on the clipboard, joined.
        QVERIFY(Transcript::clickOn(closed, K::copyResult) == CardAction(K::copyResult));
        QVERIFY(ContentCards::runToolResultAction(K::copyResult, message, *analysis, &t.view, t.services));
        // The image and the file have no text and count as empty strings. Joining three items by a
        // newline therefore leaves one before the JSON and one after it.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("\n") + results + QStringLiteral("\n"));
        QCOMPARE(t.snack(), QStringLiteral("Tool result copied to clipboard"));
    }

    void htmlResultGetsTheHtmlCard()
    {
        Transcript t;
        QStringList previews;
        QStringList thumbnailsAskedFor;
        // The check for HTML, the preview and the thumbnail are replaceable functions of the
        // services, so the test can record what they are given without rendering a page.
        t.services.isHtml = [](const QString &text) { return HtmlContent::_isHtmlContent(text); };
        t.services.showHtmlPreview = [&previews](QWidget *, QString html) { previews.append(html); };
        t.services.htmlThumbnail = [&thumbnailsAskedFor](const QString &html) {
            thumbnailsAskedFor.append(html);
            HtmlThumbnailer::Thumbnail shot;
            // The thumbnail is reported as finished at once, so the first layout already has a
            // picture to show. Its single flat colour is what the pixel search further down looks
            // for.
            shot.isGenerating = false;
            shot.image = QImage(400, 300, QImage::Format_ARGB32);
            shot.image.fill(Qt::darkGreen);
            return shot;
        };
        const QString chart = pngBase64(Qt::blue, QSize(40, 30));
        const QString html = QStringLiteral("<html><body><h1>Report</h1><img src=\"data:image/png;base64,")
            + chart + QStringLiteral("\"></body></html>");
        const ChatMessage message = toolMessage(
            { MCPContent { "text", QStringLiteral("Here it is:\n") + html + QStringLiteral("\nDone."),
                std::nullopt, std::nullopt } });
        // The HTML check has to be passed to the analysis as well, since it is the analysis that
        // gives the item its kind.
        const auto analysis = t.services.analyses.get(message.id, *message.toolResult, t.services.isHtml);
        // The item counts as HTML although plain text stands before and after the page.
        QCOMPARE(analysis->items.first().kind, ContentKind::html);
        const CardLayout open
            = ContentCards::layoutToolResult(*analysis, *message.toolResult, true, 600, t.style, t.services);

        // Text before and after, the inline image as a chart card, the card itself.
        QStringList texts;
        for (const CardElement &e : open.elements)
            texts.append(e.text);
        QVERIFY(texts.contains(QStringLiteral("Here it is:")));
        QVERIFY(texts.contains(QStringLiteral("Done.")));
        QVERIFY(texts.contains(QStringLiteral("Chart Image")));
        // One layout asks for the thumbnail once, and with the page's own markup.
        QCOMPARE(thumbnailsAskedFor.size(), 1);
        QVERIFY(thumbnailsAskedFor.first().contains(QLatin1String("<h1>Report</h1>")));
        QVERIFY(Transcript::clickOn(open, onItem(0, K::htmlShow)) == onItem(0, K::htmlShow));
        QVERIFY(Transcript::clickOn(open, onItem(0, K::htmlCopy)) == onItem(0, K::htmlCopy));
        // The second argument picks the picture inside the page: 0 is the inline image, shown as
        // its own chart card.
        QVERIFY(
            Transcript::clickOn(open, onItem(0, K::imageFullScreen, 0)) == onItem(0, K::imageFullScreen, 0));
        // The thumbnail is painted (the card's green).
        const QImage painted = Transcript::render(open);
        // Both loops stop at the first match, so a later pixel cannot overwrite the result. An
        // exact comparison works because a flat colour stays the same when the picture is scaled.
        bool green = false;
        for (int y = 0; y < painted.height() && !green; y += 2)
            for (int x = 0; x < painted.width() && !green; x += 2)
                green = painted.pixelColor(x, y) == QColor(Qt::darkGreen);
        QVERIFY(green);

        // Show opens the preview with the HTML alone; copy puts it on the clipboard.
        QVERIFY(ContentCards::runToolResultAction(
            onItem(0, K::htmlShow), message, *analysis, &t.view, t.services));
        // Preview and thumbnail must get the very same string, cut out of the surrounding text.
        QCOMPARE(previews, QStringList { thumbnailsAskedFor.first() });
        QVERIFY(!previews.first().contains(QLatin1String("Here it is")));
        QVERIFY(ContentCards::runToolResultAction(
            onItem(0, K::htmlCopy), message, *analysis, &t.view, t.services));
        QCOMPARE(QGuiApplication::clipboard()->text(), previews.first());
        // The page has one picture, so index 7 names nothing. The action reports that it was not
        // handled instead of reading past the list.
        QVERIFY(!ContentCards::runToolResultAction(
            onItem(0, K::imagePreview, 7), message, *analysis, &t.view, t.services));
    }

    void emptyAndErrorPanels()
    {
        Transcript t;
        // A result can be empty and an error at once. The panel then needs its error title, a line
        // in place of the content, and a length of zero.
        const ChatMessage empty = toolMessage({}, true);
        const auto analysis = t.services.analyses.get(empty.id, *empty.toolResult);
        const CardLayout layout
            = ContentCards::layoutToolResult(*analysis, *empty.toolResult, true, 600, t.style, t.services);
        QStringList texts;
        for (const CardElement &e : layout.elements)
            texts << e.text;
        QVERIFY(texts.contains(QStringLiteral("Tool Error")));
        QVERIFY(texts.contains(QStringLiteral("[Empty tool result]")));
        QVERIFY(texts.contains(QStringLiteral("0 chars")));
    }

    void fileListCard_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("viewAll");
        QTest::addRow("9 paths") << 9 << 9 << false;
        // Ten is the edge: all ten rows fit, yet the link to the full list already appears. Nine
        // has no link, and twelve still shows ten rows.
        QTest::addRow("10 paths") << 10 << 10 << true;
        QTest::addRow("12 paths") << 12 << 10 << true;
    }
    void fileListCard()
    {
        QFETCH(int, count);
        Transcript t;
        const CardLayout layout = ContentCards::layoutFileList(paths(count), 500, t.style);
        int rows = 0;
        bool viewAll = false;
        for (const CardElement &e : layout.elements) {
            // A bool adds 0 or 1. The sum equals the number of rows only while each row has
            // exactly one element with the download action.
            rows += e.action.kind == K::downloadFile;
            viewAll |= e.action.kind == K::allFiles && e.toolTip == QLatin1String("View all files");
        }
        // QTEST compares with the column of that name in the current data row.
        QTEST(rows, "rows");
        QTEST(viewAll, "viewAll");
        bool footer = false;
        for (const CardElement &e : layout.elements)
            footer |= e.text == QStringLiteral("Showing 10 of %1 files").arg(count);
        // The footer follows the same edge as the link, so ten paths read "Showing 10 of 10
        // files".
        QCOMPARE(footer, count >= 10);
    }

    void rowClickAsksTheEngine()
    {
        Transcript t;
        const CardLayout layout = ContentCards::layoutFileList(paths(12), 500, t.style);
        const QString third = paths(12)[2];
        const CardAction action = Transcript::clickOn(layout, { K::downloadFile, third });
        QVERIFY(action == CardAction(K::downloadFile, third));
        QVERIFY(ContentCards::runFileListAction(action, paths(12), &t.view, t.services));
        // QTRY_COMPARE keeps the event loop running while it waits, so a message sent a little
        // later is still seen.
        QTRY_COMPARE(t.sent, QStringList { "Download file: " + third });

        // A busy engine refuses: the list says so and stays usable.
        t.refuse = true;
        // The action still counts as handled when the engine throws. The exception's text ends up
        // in the notice, after a fixed beginning.
        QVERIFY(ContentCards::runFileListAction(
            { K::downloadFile, paths(12)[0] }, paths(12), &t.view, t.services));
        QTRY_COMPARE(t.snack(), QStringLiteral("Failed to download file: Already processing a message"));
    }

    void allFilesDialogFiltersAndChooses()
    {
        Transcript t;
        // Twelve numbered paths and one odd one make 13, the total used in the counts below.
        const QStringList files = paths(12) << QStringLiteral("/exports/June.pdf");
        AllFilesDialog *dialog = nullptr;
        ContentCards::runFileListAction(K::allFiles, files, &t.view, t.services);
        // The dialog is looked up among the children of the view's window, and polled for because
        // it need not exist when the action returns.
        QTRY_VERIFY((dialog = t.view.window()->findChild<AllFilesDialog *>()));
        QCOMPARE(dialog->list()->count(), 13);
        QVERIFY(!dialog->foundLine()->isVisible());
        // Typed in capitals to show that the search ignores case: JUN finds June.pdf and none of
        // the station paths.
        QTest::keyClicks(dialog->searchField(), QStringLiteral("JUN"));
        QCOMPARE(dialog->filteredFiles(), QStringList { QStringLiteral("/exports/June.pdf") });
        QVERIFY(dialog->foundLine()->isVisible());
        QCOMPARE(dialog->foundLine()->text(), QStringLiteral("Found 1 of 13 files"));
        dialog->searchField()->clear();
        QCOMPARE(dialog->list()->count(), 13);
        // The line with the number of matches is there only while a search is active, so clearing
        // the field has to hide it again.
        QVERIFY(!dialog->foundLine()->isVisible());
        QTest::keyClicks(dialog->searchField(), QStringLiteral("nothing"));
        QCOMPARE(dialog->list()->count(), 0);

        // One path is left, which makes row 0 the wanted file.
        dialog->searchField()->setText(QStringLiteral("station_05"));
        QListWidget *list = dialog->list();
        // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to
        // the list. A single click both closes the dialog and sends the request.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QVERIFY(!dialog->isVisible());
        QTRY_COMPARE(t.sent, QStringList { QStringLiteral("Download file: /exports/2024/station_05.csv") });
    }

    void dialogSizeFollowsTheWindow()
    {
        // At a width of 599 the dialog fills the window. At 1000 x 800 it takes 90% of the width
        // and 80% of the height, 900 x 640, and is centred: (1000 - 900) / 2 = 50 and (800 - 640)
        // / 2 = 80.
        QCOMPARE(AllFilesDialog::geometryIn(QRect(0, 0, 599, 500)), QRect(0, 0, 599, 500));
        QCOMPARE(AllFilesDialog::geometryIn(QRect(0, 0, 1000, 800)), QRect(50, 80, 900, 640));
    }

    void savingTwiceGivesTwoFiles()
    {
        Transcript t;
        const ChatMessage message = toolMessage(
            { MCPContent { "file", std::nullopt, QStringLiteral("aGVsbG8="), "application/pdf" } });
        const auto analysis = t.services.analyses.get(message.id, *message.toolResult);
        const CardLayout layout
            = ContentCards::layoutToolResult(*analysis, *message.toolResult, true, 600, t.style, t.services);
        const CardAction save = Transcript::clickOn(
            layout, onItem(0, { K::saveFile, QStringLiteral("download_1700000000000.pdf") }));
        QVERIFY(ContentCards::runToolResultAction(save, message, *analysis, &t.view, t.services));
        // The second save must not overwrite the first. It gets a number before the extension
        // instead.
        QVERIFY(ContentCards::runToolResultAction(save, message, *analysis, &t.view, t.services));
        const QDir downloads(m_folders->filePath(QStringLiteral("downloads")));
        // The listing is sorted by name, and a space sorts before a dot, so the numbered copy
        // comes first. The whole folder is compared, so it must hold nothing from earlier tests.
        QCOMPARE(downloads.entryList(QDir::Files),
            QStringList({ QStringLiteral("download_1700000000000 (1).pdf"),
                QStringLiteral("download_1700000000000.pdf") }));
        // The notice names the file as it was really written, with the number added.
        QCOMPARE(t.snack(),
            "File saved to Downloads: "
                + downloads.filePath(QStringLiteral("download_1700000000000 (1).pdf")));
        // The downloads folder is shared by the run, so the test leaves it empty.
        for (const QString &name : downloads.entryList(QDir::Files))
            QVERIFY(QFile::remove(downloads.filePath(name)));

        // The card of a file without data cannot download.
        const ChatMessage noData
            = toolMessage({ MCPContent { "document", std::nullopt, std::nullopt, std::nullopt } });
        // The first message in this test was analysed under m1, the id both messages carry, so
        // this one goes by another.
        const auto noDataAnalysis = t.services.analyses.get(QStringLiteral("m9"), *noData.toolResult);
        const CardLayout card = ContentCards::layoutToolResult(
            *noDataAnalysis, *noData.toolResult, true, 600, t.style, t.services);
        const CardAction download = Transcript::clickOn(card, onItem(0, K::attachmentDownload));
        // The button stays clickable without data. The action counts as handled, and the failure
        // is told in the notice.
        QVERIFY(ContentCards::runToolResultAction(download, noData, *noDataAnalysis, &t.view, t.services));
        QCOMPARE(t.snack(), QStringLiteral("Download failed: Exception: No file data available"));
    }

    void imageExportUsesTheSaveDialog()
    {
        Transcript t;
        QTemporaryDir target;
        // The fake dialog answers with this path, as if the user had picked it.
        m_dialogs->savePath = target.filePath(QStringLiteral("picked.png"));
        MessageAttachment image;
        image.type = AttachmentType::image;
        image.name = QStringLiteral("photo.png");
        image.path = QStringLiteral("photo.png");
        image.bytes = QByteArray::fromBase64(pngBase64(Qt::blue).toLatin1());
        ChatMessage message = ChatMessage::text("m3", "A photo", ChatRole::user);
        message.type = MessageType::image;
        message.attachments = QList<MessageAttachment> { image };
        const CardLayout layout = AttachmentCards::layoutAttachmentMessage(message, 500, t.style, t.services);
        const CardAction action = Transcript::clickOn(layout, K::exportImage);
        QVERIFY(AttachmentCards::runAction(action, message, &t.view));
        // The fake's list of requests is not cleared, so an exact count of 1 holds only while no
        // earlier slot opens a save dialog.
        QTRY_COMPARE(m_dialogs->saveRequests.size(), 1);
        QCOMPARE(m_dialogs->saveRequests[0].title, QStringLiteral("Save Chart Image"));
        QCOMPARE(m_dialogs->saveRequests[0].proposedName, QStringLiteral("photo.png"));
        QCOMPARE(m_dialogs->saveRequests[0].allowedExtensions, QStringList({ "png", "jpg", "jpeg" }));
        // The dialog receives the attachment's bytes unchanged, not a picture encoded anew.
        QCOMPARE(m_dialogs->saveRequests[0].bytes, *image.bytes);
        QTRY_COMPARE(t.snack(), "Image saved to: " + *m_dialogs->savePath);

        // A data URL without a comma shows the placeholder and cannot be exported.
        image.bytes.reset();
        image.path = QStringLiteral("data:image/png;base64");
        message.attachments = QList<MessageAttachment> { image };
        const CardLayout broken = AttachmentCards::layoutAttachmentMessage(message, 500, t.style, t.services);
        bool placeholder = false;
        for (const CardElement &e : broken.elements)
            placeholder |= e.text == QLatin1String("Image not available");
        QVERIFY(placeholder);
        // Run directly rather than through a click, so the check does not depend on whether the
        // placeholder offers a button.
        QVERIFY(AttachmentCards::runAction(K::exportImage, message, &t.view));
        QTRY_COMPARE(t.snack(), QStringLiteral("Export failed: Could not read image data"));
        // The count has not moved: the failure came before any dialog was opened.
        QCOMPARE(m_dialogs->saveRequests.size(), 1);

        // Images on the web are not exported.
        image.path = QStringLiteral("https://example.org/a.png");
        message.attachments = QList<MessageAttachment> { image };
        QVERIFY(AttachmentCards::runAction(K::exportImage, message, &t.view));
        QTRY_COMPARE(t.snack(), QStringLiteral("Network image export not supported yet"));
    }

    // A picture too large to decode whole on the window's thread, or at all
    // within the toolkit's allocation limit (a 48-megapixel photo, a 16000 x
    // 16000 PNG; here a smaller one under a lowered limit): decoded on a
    // worker, scaled down, then shown; a quiet box meanwhile, never "Image
    // not available".
    void largePictureIsDecodedAsideAndShownScaled_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("asFile");
        // At four bytes a pixel, 3000 x 3000 needs 36,000,000 bytes and 4000 x 3000 needs
        // 48,000,000. Both are over the limit of 16 MiB, or 16,777,216 bytes, set in the test.
        QTest::addRow("PNG beyond the allocation limit")
            << QStringLiteral("PNG") << QSize(3000, 3000) << false;
        QTest::addRow("photo") << QStringLiteral("JPEG") << QSize(4000, 3000) << false;
        QTest::addRow("photo as a file") << QStringLiteral("JPEG") << QSize(4000, 3000) << true;
    }

    void largePictureIsDecodedAsideAndShownScaled()
    {
        QFETCH(QString, format);
        QFETCH(QSize, size);
        QFETCH(bool, asFile);
        // 36 MB of pixels whole; the scaled picture fits.
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(16);
        // The limit holds for the whole process, and a failing QVERIFY returns early. The guard
        // puts the old value back on each way out.
        const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
        QImage drawn(size, QImage::Format_RGB32);
        drawn.fill(Qt::white);
        // The upper left quarter is blue and the rest white, so a picture that was turned or
        // cropped would show. The temporary painter ends with this statement, before the image is
        // saved.
        QPainter(&drawn).fillRect(QRect(QPoint(), size / 2), Qt::blue);
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(drawn.save(&buffer, format.toLatin1().constData()));
        }
        // Lets go of the full-size pixels, which are no longer needed once the picture is encoded.
        drawn = QImage();
        QTemporaryDir dir;
        MessageAttachment image;
        image.type = AttachmentType::image;
        image.name = QStringLiteral("photo.") + format.toLower();
        // As a file, the attachment has a path and no bytes. Otherwise it has the bytes, and its
        // path is a bare name. The QFile closes at the end of the branch, so the data is on disk
        // before the layout reads it.
        if (asFile) {
            image.path = dir.filePath(image.name);
            QFile file(image.path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        } else {
            image.path = image.name;
            image.bytes = bytes;
        }
        ContentCardServices services;
        const CardStyle style { CardPalette::forTheme(false) };
        // The counter is compared before and after the layout, which shows that work was started
        // aside without depending on what ran earlier.
        const quint64 asideBefore = asideWorksStarted();
        bool relaid = false;
        // The callback tells that the card should be laid out again. It writes to a local
        // variable, so the test has to wait for it before returning.
        const CardLayout waiting = AttachmentCards::layoutImageAttachment(
            image, 500, style, services, [&relaid] { relaid = true; });
        for (const CardElement &e : waiting.elements) {
            // While the picture is being decoded the card has neither an image nor any text, so
            // the message about a missing image cannot flash up.
            QVERIFY(e.type != CardElement::Type::Image);
            QVERIFY2(e.text.isEmpty(), qPrintable(e.text));
        }
        QVERIFY(asideWorksStarted() > asideBefore);
        QTRY_VERIFY_WITH_TIMEOUT(relaid, 20000);

        // Uses the same services object as before, because that is where the second layout finds
        // the decoded picture.
        const CardLayout shown = AttachmentCards::layoutImageAttachment(image, 500, style, services, {});
        QImage picture;
        for (const CardElement &e : shown.elements) {
            if (e.type == CardElement::Type::Image)
                picture = e.image;
            QVERIFY2(e.text != QLatin1String("Image not available"), "the picture is not shown");
        }
        QVERIFY(!picture.isNull());
        QVERIFY2(std::max(picture.width(), picture.height()) <= PictureDecode::MaxShownSide,
            qPrintable(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height())));
        // The proportions must survive the scaling: from 4000 x 3000, a picture 2000 wide has to
        // be 2000 * 3000 / 4000 = 1500 high.
        QCOMPARE(picture.width() * size.height() / size.width(), picture.height());
        // The blue quarter where it was.
        QVERIFY(QColor(picture.pixel(picture.width() / 4, picture.height() / 4)).red() < 60);
        // Pure blue has a red value of 0 and white has 255. The wide margins leave room for the
        // small changes JPEG makes to colours.
        QVERIFY(QColor(picture.pixel(picture.width() * 3 / 4, picture.height() * 3 / 4)).red() > 200);
    }

    // A picture sent together with a file shows in the bubble with it, in
    // either order, and each answers its own buttons.
    void everyAttachmentShowsInTheBubble_data()
    {
        QTest::addColumn<bool>("fileFirst");
        QTest::addRow("file, then picture") << true;
        QTest::addRow("picture, then file") << false;
    }

    void everyAttachmentShowsInTheBubble()
    {
        QFETCH(bool, fileFirst);
        Transcript t;
        QTemporaryDir target;
        MessageAttachment image;
        image.type = AttachmentType::image;
        image.name = image.path = QStringLiteral("photo.png");
        image.bytes = QByteArray::fromBase64(pngBase64(Qt::blue).toLatin1());
        MessageAttachment file;
        file.type = AttachmentType::file;
        file.name = file.path = QStringLiteral("notes.txt");
        file.bytes = QByteArray("hello");
        file.size = 5;
        ChatMessage message = ChatMessage::text("m5", "Both", ChatRole::user);
        // The message's type follows its first attachment, so the two rows also cover both types.
        message.type = fileFirst ? MessageType::file : MessageType::image;
        message.attachments
            = fileFirst ? QList<MessageAttachment> { file, image } : QList<MessageAttachment> { image, file };
        const CardLayout layout = AttachmentCards::layoutAttachmentMessage(message, 500, t.style, t.services);
        int pictures = 0;
        bool named = false;
        for (const CardElement &e : layout.elements) {
            // Only elements with a real picture count. This one is small enough to be there in the
            // first layout.
            pictures += e.type == CardElement::Type::Image && !e.image.isNull();
            named |= e.text == QLatin1String("notes.txt");
        }
        QCOMPARE(pictures, 1);
        QVERIFY(named);
        // Whichever attachment comes first has the plain action, and the second carries index 1.
        // With the file first, the picture's button is therefore onAttachment(1, ...).
        const CardAction imageAction
            = fileFirst ? onAttachment(1, K::exportImage) : CardAction(K::exportImage);
        const CardAction fileAction
            = fileFirst ? CardAction(K::downloadAttachment) : onAttachment(1, K::downloadAttachment);

        // Earlier tests have left requests in the shared fake, so the new ones are counted from
        // here.
        const qsizetype asked = m_dialogs->saveRequests.size();
        m_dialogs->savePath = target.filePath(QStringLiteral("picked.png"));
        QVERIFY(AttachmentCards::runAction(Transcript::clickOn(layout, imageAction), message, &t.view));
        QTRY_COMPARE(m_dialogs->saveRequests.size(), asked + 1);
        // Comparing the bytes shows that the click reached the right attachment, not merely that
        // some dialog opened.
        QCOMPARE(m_dialogs->saveRequests.last().bytes, *image.bytes);
        m_dialogs->savePath = target.filePath(QStringLiteral("picked.txt"));
        QVERIFY(AttachmentCards::runAction(Transcript::clickOn(layout, fileAction), message, &t.view));
        QTRY_COMPARE(m_dialogs->saveRequests.size(), asked + 2);
        QCOMPARE(m_dialogs->saveRequests.last().bytes, *file.bytes);
        // The text sits below both.
        int lowest = 0;
        // Starts at -1, so the last check also fails if the text was not laid out at all.
        int textTop = -1;
        for (const CardElement &e : layout.elements) {
            if (e.text == QLatin1String("Both"))
                textTop = e.rect.top();
            else if (e.type == CardElement::Type::Image || e.text == QLatin1String("notes.txt"))
                lowest = std::max(lowest, e.rect.bottom());
        }
        QVERIFY(textTop > lowest);
    }

    void audioOpensFromAPrivateTemporaryFile()
    {
        Transcript t;
        MessageAttachment audio;
        audio.type = AttachmentType::audio;
        audio.name = QStringLiteral("recording_1700000000000.m4a");
        audio.path = audio.name; // only a name: the recorder's file is gone
        // The literal is split because a hex escape takes in all hex digits that follow, and the f
        // of ftyp is one. The length is given since the data starts with zero bytes: 4 + 8 = 12.
        audio.bytes = QByteArray("\x00\x00\x00\x20"
                                 "ftypM4A ",
            12);
        ChatMessage message = ChatMessage::text("m4", QString(), ChatRole::user);
        message.type = MessageType::audio;
        message.attachments = QList<MessageAttachment> { audio };

        // The opener is shared, so its list is emptied before the calls are counted.
        m_opener->opened.clear();
        QCOMPARE(AttachmentCards::_openFile(audio, &t.view), AttachmentCards::OpenOutcome::opened);
        QCOMPARE(m_opener->opened.size(), 1);
        const QString opened = m_opener->opened[0].toLocalFile();
        QVERIFY(opened.startsWith(m_folders->path()));
        // The temporary copy keeps the attachment's name, extension included.
        QCOMPARE(QFileInfo(opened).fileName(), audio.name);
        QFile file(opened);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), *audio.bytes);
        // The check is on the folder holding the copy: neither the group nor others may have read
        // permission on it.
        QCOMPARE(QFileInfo(QFileInfo(opened).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());

        // The play button of the bubble does the same.
        const CardLayout layout = AttachmentCards::layoutAttachmentMessage(message, 500, t.style, t.services);
        QVERIFY(AttachmentCards::runAction(Transcript::clickOn(layout, K::play), message, &t.view));
        QCOMPARE(m_opener->opened.size(), 2);

        // A script is never run, and a missing file is reported.
        MessageAttachment script = audio;
        // Name and content are both those of a script while the attachment's type stays audio, so
        // the type alone does not get it opened.
        script.name = script.path = QStringLiteral("run.sh");
        script.bytes = QByteArray("#!/bin/sh\necho hi\n");
        QCOMPARE(AttachmentCards::_openFile(script, &t.view), AttachmentCards::OpenOutcome::refused);
        MessageAttachment gone = audio;
        // Without bytes there is only the bare name left, and no file of that name exists.
        gone.bytes.reset();
        QCOMPARE(AttachmentCards::_openFile(gone, &t.view), AttachmentCards::OpenOutcome::failed);
        QCOMPARE(t.snack(), QStringLiteral("Failed to open file: File not found"));
        QCOMPARE(AttachmentCards::_openFile(std::nullopt, &t.view), AttachmentCards::OpenOutcome::nothing);
        // Still two: the refused, the failed and the empty call did not reach the opener.
        QCOMPARE(m_opener->opened.size(), 2);
    }

    // Sign-out removes what the last account opened; the next one gets a new folder.
    void forgettingRemovesOpenedAttachments()
    {
        Transcript t;
        MessageAttachment audio;
        audio.type = AttachmentType::audio;
        audio.name = audio.path = QStringLiteral("alice.m4a");
        audio.bytes = QByteArray("alice's voice");
        m_opener->opened.clear();
        QCOMPARE(AttachmentCards::_openFile(audio, &t.view), AttachmentCards::OpenOutcome::opened);
        // value(0) gives an empty URL when nothing was opened, so the test fails at the check
        // below instead of crashing.
        const QString opened = m_opener->opened.value(0).toLocalFile();
        QVERIFY(QFileInfo::exists(opened));

        AttachmentCards::forgetOpenedAttachments();
        QVERIFY(!QFileInfo::exists(opened));
        // The folder goes along with the file.
        QVERIFY(!QFileInfo::exists(QFileInfo(opened).path()));
        // Opening works again straight afterwards, so forgetting must not leave a path to the
        // removed folder behind.
        QCOMPARE(AttachmentCards::_openFile(audio, &t.view), AttachmentCards::OpenOutcome::opened);
        QVERIFY(QFileInfo::exists(m_opener->opened.value(1).toLocalFile()));
    }

    void fullScreenZoomIsClamped()
    {
        QWidget window;
        window.resize(800, 600);
        FullScreenImageDialog *dialog
            = _showFullScreenImage(&window, "data:image/png;base64," + pngBase64(Qt::green, QSize(200, 100)));
        PanZoomImageView *view = dialog->imageView();
        QVERIFY(view);
        view->setZoom(10);
        // The zoom stays between 0.5 and 4: 10 is brought down to 4, and 0.1 is raised to 0.5.
        QCOMPARE(view->zoom(), 4.0);
        view->setZoom(0.1);
        QCOMPARE(view->zoom(), 0.5);
        view->setZoom(1);
        // One notch of a usual wheel is 120, so this turns it 40 notches from a zoom of 1. The
        // limit has to hold for the wheel as it does for setZoom.
        for (int i = 0; i < 40; ++i) {
            QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(),
                QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
        }
        QCOMPARE(view->zoom(), 4.0);
        // Panning stops with the image's edge a margin inside the view.
        view->panBy(QPointF(100000, 0));
        // Dragged far to the right, the picture stops with its left edge at the margin and stays
        // in reach.
        QCOMPARE(view->imageRect().left(), qreal(PanZoomImageView::BoundaryMargin));
        dialog->close();

        FullScreenImageDialog *broken = _showFullScreenImage(&window, QStringLiteral("not base64 at all"));
        // Data that cannot be read still gives a dialog, but one without an image view, so callers
        // must expect null here.
        QVERIFY(!broken->imageView());
        broken->close();
    }

    // Pictures from the web come through the transcript's one loader and are
    // kept in its cache of bounded size: once more arrived than it holds, the
    // first is fetched again when asked for.
    void networkImagesAreKeptInABoundedCache()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Each is 16 MiB decoded: six are more than the cache holds.
        server.route(
            "GET", "/picture*", FakeReply::text(filledPng(QSize(2048, 2048), Qt::blue), 200, "image/png"));
        ImageLoader::Limits loopback; // the fake server is on loopback
        // An empty check lets this loader reach the local server. The next test keeps the default
        // limits and expects a refusal.
        loopback.addressCheck = {};
        ImageLoader transcriptImages(loopback);
        ContentCardServices services(&transcriptImages);
        int arrived = 0;
        QStringList urls;
        for (int i = 0; i < 6; ++i) {
            urls << server.url(QStringLiteral("/picture%1.png").arg(i)).toString();
            // The first call for an address returns a null image and starts the fetch. The
            // callback reports the arrival later.
            QVERIFY(services.networkImage(urls.last(), [&arrived] { ++arrived; }).isNull());
        }
        QTRY_COMPARE_WITH_TIMEOUT(arrived, 6, 30000);
        QCOMPARE(services.networkImage(urls.last()).size(), QSize(2048, 2048));
        // Counted after all six have arrived, so that any further request must come from the lines
        // below.
        const qsizetype asked = server.requests().size();
        // The markdown of the transcript reads the same picture without a new fetch.
        QVERIFY(transcriptImages.image(QUrl(urls.last())));
        QCOMPARE(server.requests().size(), asked);
        // The null image shows that the first picture was dropped, and the same call starts
        // fetching it again, which the next line waits for.
        QVERIFY(services.networkImage(urls.first()).isNull());
        QTRY_COMPARE(server.requests().size(), asked + 1);
    }

    // A web picture from an address that is not public is never fetched
    // by the loader as shipped: its card shows the name and the address, and
    // a click hands the address to the browser.
    void refusedNetworkImageShowsNameAndAddress()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.route(
            "GET", "/status.png", FakeReply::text(filledPng(QSize(8, 8), Qt::red), 200, "image/png"));
        ImageLoader images;
        ContentCardServices services(&images);
        MessageAttachment picture;
        picture.type = AttachmentType::image;
        picture.name = QStringLiteral("Router status");
        picture.path = server.url(QStringLiteral("/status.png")).toString();
        const CardStyle style { CardPalette::forTheme(false) };
        bool relaid = false;
        // The layout itself is thrown away. The call is there to make the services ask for the
        // picture.
        AttachmentCards::layoutImageAttachment(picture, 500, style, services, [&relaid] { relaid = true; });
        // The refusal may come through the callback or be known already, so either one ends the
        // wait.
        QTRY_VERIFY(relaid || services.networkImageFailed(picture.path));
        const CardLayout card = AttachmentCards::layoutImageAttachment(picture, 500, style, services, {});
        QStringList texts;
        for (const CardElement &e : card.elements) {
            QVERIFY(e.type != CardElement::Type::Image);
            if (e.type == CardElement::Type::Text) {
                texts << e.text;
                // Both lines of text answer to a click, so the user need not hit the address
                // itself.
                QVERIFY(e.action == CardAction(K::openAddress));
            }
        }
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts[0].contains(QStringLiteral("Router status")), qPrintable(texts[0]));
        QCOMPARE(texts[1], picture.path);
        // The server would have answered with a picture, so a count of zero means the loader
        // stopped before asking.
        QCOMPARE(server.requests().size(), 0);
        QWidget view;
        QVERIFY(AttachmentCards::runAttachmentAction(K::openAddress, picture, &view));
        // Only the last entry is compared, because the shared opener still holds addresses from
        // earlier tests.
        QCOMPARE(m_opener->opened.last(), QUrl(picture.path));
    }

    void toolOutputIsPlainText()
    {
        QWidget window;
        window.resize(800, 600);
        // A long text with a tag at its end: if it were read as rich text, the tags would be
        // missing from what the dialog returns and copies.
        const QString text = QString(300000, QLatin1Char('x')) + QStringLiteral("\n<b>not bold</b>");
        ToolOutputDialog *dialog = _showFullScreenOutput(&window, text);
        QCOMPARE(dialog->text(), text);
        // The button is found by its object name, so renaming it breaks this test.
        auto *copy = dialog->findChild<QToolButton *>(QStringLiteral("copyButton"));
        QVERIFY(copy);
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        dialog->close();
    }

private:
    std::unique_ptr<QTemporaryDir> m_folders;
    // These two point into objects owned by Platform, set in initTestCase. They must not be
    // deleted here, and would dangle if a test installed another opener or dialog service.
    RecordingUrlOpener *m_opener = nullptr;
    FixedFileDialogs *m_dialogs = nullptr;
};

QTEST_MAIN(TestContentCards)
#include "tst_content_cards.moc"
