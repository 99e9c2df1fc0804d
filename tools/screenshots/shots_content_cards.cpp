// Tool-result content: every card kind, the cards in the transcript, and the
// Tool Output, All Files and full-screen image dialogs.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "common/png_fixture.h"
#include "chat/chat_service.h"
#include "desktop/theme_service.h"
#include "ui/app_shell.h"
#include "ui/chat/cards/all_files_dialog.h"
#include "ui/chat/cards/attachment_cards.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/cards/content_cards.h"
#include "ui/chat/cards/full_screen_image_dialog.h"
#include "ui/chat/cards/tool_output_dialog.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>

namespace {

// Draws a bar chart with a line over it and returns it as base64 text of a PNG, the form in which
// tool results carry images. The values are fixed, so the same size gives the same drawing.
QString chartBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(0xF4, 0xF7, 0xFB));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<int> values { 12, 18, 15, 22, 28, 25, 31, 27, 35, 33, 38, 36 };
    for (int i = 0; i < values.size(); ++i) {
        // Scales a value of 40 to the plot height, which is the image height less 20 pixels above
        // and below. At a height of 220 the value 12 becomes 12 * 180 / 40 = 54 pixels, and 38
        // becomes 171.
        const int h = values[i] * (height - 40) / 40;
        // At a width of 520 each of the twelve slots is 480 / 12 = 40 pixels wide and its bar 34,
        // leaving a gap of 6. The left edge multiplies before it divides, so rounding does not add
        // up from bar to bar.
        p.fillRect(QRect(20 + i * (width - 40) / values.size(), height - 20 - h,
                       (width - 40) / values.size() - 6, h),
            QColor(0x2F, 0x5D, 0x8A));
    }
    p.setPen(QPen(QColor(0xC2, 0x52, 0x00), 3));
    // Starts at 1 because each segment joins a value to the one before it. Dividing by 45 instead
    // of 40 keeps the line below the tops of the bars: at a height of 220 the value 12 lies at 48
    // pixels, its bar reaches 54.
    for (int i = 1; i < values.size(); ++i)
        p.drawLine(20 + (i - 1) * (width - 40) / values.size() + 10,
            height - 20 - values[i - 1] * (height - 40) / 45, 20 + i * (width - 40) / values.size() + 10,
            height - 20 - values[i] * (height - 40) / 45);
    // The painter has to be finished with the image before it is encoded.
    p.end();
    return QString::fromLatin1(pngBytes(image).toBase64());
}

// Needs n to be at least 4, since entries 1 to 3 are overwritten after the loop. With 12 the
// result is station 01, the three other files, then stations 05 to 12.
QStringList stationFiles(int n)
{
    QStringList files;
    for (int i = 1; i <= n; ++i)
        files << QStringLiteral("/exports/2024/station_%1_june.csv").arg(i, 2, 10, QLatin1Char('0'));
    // Replaces three generated names to get different file types; the last one also has no
    // directory in front.
    files[1] = QStringLiteral("/exports/2024/summary.pdf");
    files[2] = QStringLiteral("/exports/2024/readings.xlsx");
    files[3] = QStringLiteral("notes.md");
    return files;
}

// Base64 grows the data by a third: 3000 bytes become 4000 characters.
QString fileData(int bytes) { return QString::fromLatin1(QByteArray(bytes, 'x').toBase64()); }

// A tool result with an image, three files and a list of twelve.
MCPToolResult richResult()
{
    // The list of files goes out as JSON inside a text part, an object with one array, so the
    // layout has to find the files by parsing the text.
    Json results = Json::object();
    results["results"] = Json::array();
    for (const QString &f : stationFiles(12))
        results["results"].push_back(f.toStdString());
    return MCPToolResult { { MCPContent { "image", std::nullopt, chartBase64(520, 220), "image/png" },
                               MCPContent { "file", std::nullopt, fileData(48000),
                                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
                               MCPContent { "file", std::nullopt, fileData(182000), "application/pdf" },
                               MCPContent { "file", std::nullopt, fileData(9000), "application/msword" },
                               MCPContent {
                                   "text", JsonUtil::dumpString(results), std::nullopt, std::nullopt } },
        false };
}

MCPToolResult textResult()
{
    // A file wrapped in JSON that itself arrives as plain text. The base64 can be put in without
    // escaping, as its alphabet has neither quotes nor backslashes.
    const QString wrapped
        = QStringLiteral("{\"success\":true,\"message\":\"Export of June is "
                         "ready\",\"data\":{\"fileName\":\"june_report.pdf\","
                         "\"mimeType\":\"application/pdf\",\"encoding\":\"base64\",\"content\":\"%1\"}}")
              .arg(fileData(3000));
    // Three awkward parts: text with terminal colour codes and JSON following on the same line,
    // the wrapped file, and a document that has a MIME type but neither text nor data.
    return MCPToolResult {
        { MCPContent { "text",
              QStringLiteral(
                  "\x1b[32m✅ 3 stations\x1b[0m {\"station\":\"WS-1\",\"values\":{\"t\":21.5,\"h\":40}}"),
              std::nullopt, std::nullopt },
            MCPContent { "text", wrapped, std::nullopt, std::nullopt },
            MCPContent { "document", std::nullopt, std::nullopt, "text/csv" } },
        false
    };
}

// Every card kind, painted from its layout, one under the other.
class CardGallery final : public QWidget
{
public:
    CardGallery(bool dark)
        : m_style(CardPalette::forTheme(dark))
        , m_dark(dark)
    {
        // A fixed clock, so that whatever the layouts derive from the current time is the same in
        // each run.
        m_services.now = [] { return qint64(1718000000000); };
    }

    // Builds the whole list afresh on each call. Both heightFor and paintEvent go through here, so
    // the same width must give the same cards in the same order, or the height reserved would not
    // fit what is painted.
    QList<CardLayout> layouts(int width)
    {
        QList<CardLayout> list;
        const MCPToolResult rich = richResult();
        // Each tool result is analysed under a key of its own; a new result added here needs a key
        // not yet used in this list.
        list << ContentCards::layoutToolResult(
            *m_services.analyses.get("rich", rich), rich, true, width, m_style, m_services);
        const MCPToolResult text = textResult();
        list << ContentCards::layoutToolResult(
            *m_services.analyses.get("text", text), text, true, width, m_style, m_services);
        // The failed call: a plain message with the error flag set.
        const MCPToolResult failed = MCPToolResult::text(QStringLiteral("Station WS-9 is offline"), true);
        list << ContentCards::layoutToolResult(
            *m_services.analyses.get("failed", failed), failed, false, width, m_style, m_services);
        list << ContentCards::layoutChartImage(
            chartBase64(480, 200), QStringLiteral("image/png"), width, m_style, m_services);
        list << ContentCards::layoutFileList(stationFiles(12), width, m_style);

        // From here on come the attachments of user messages, which go through AttachmentCards and
        // not ContentCards.
        ChatMessage image = ChatMessage::text("a1", "The station at the lake", ChatRole::user);
        image.type = MessageType::image;
        MessageAttachment photo;
        photo.type = AttachmentType::image;
        photo.name = "lake.png";
        photo.path = "lake.png";
        // The image travels as bytes in the attachment, decoded from the same chart that serves as
        // tool output.
        photo.bytes = QByteArray::fromBase64(chartBase64(400, 260).toLatin1());
        image.attachments = QList<MessageAttachment> { photo };
        // Capped at 440 pixels. Both variants reach the cap: 900 wide leaves 868 after the
        // margins, 500 leaves 468.
        list << AttachmentCards::layoutAttachmentMessage(image, std::min(width, 440), m_style, m_services);
        ChatMessage file = ChatMessage::text("a2", "Please summarise this report", ChatRole::user);
        file.type = MessageType::file;
        MessageAttachment report;
        // The extension is in capitals and no attachment type is set, unlike for the photo above.
        report.name = "Quarterly report.PDF";
        report.path = "/home/user/Quarterly report.PDF";
        report.size = 2048;
        file.attachments = QList<MessageAttachment> { report };
        list << AttachmentCards::layoutAttachmentMessage(file, std::min(width, 440), m_style, m_services);
        ChatMessage audio = ChatMessage::text("a3", "Recorded question", ChatRole::user);
        audio.type = MessageType::audio;
        MessageAttachment recording;
        recording.name = "recording_1718000000000.m4a";
        recording.path = recording.name;
        audio.attachments = QList<MessageAttachment> { recording };
        list << AttachmentCards::layoutAttachmentMessage(audio, std::min(width, 440), m_style, m_services);
        // A video message with neither text nor attachment, the barest case in the list.
        ChatMessage video = ChatMessage::text("a4", QString(), ChatRole::user);
        video.type = MessageType::video;
        list << AttachmentCards::layoutAttachmentMessage(video, std::min(width, 440), m_style, m_services);
        return list;
    }

    // Adds up what paintEvent will use: 16 pixels at the top, then each card with 16 below it. Two
    // cards of 100 and 50 give 16 + 116 + 66 = 198. The 32 taken off the width are the margins
    // left and right. A change to the spacing must be made in both methods.
    int heightFor(int width)
    {
        int h = 16;
        for (const CardLayout &l : layouts(width - 32))
            h += l.height + 16;
        return h;
    }

protected:
    // Paints the cards from the top down with the spacing heightFor has counted, on a background
    // chosen by the theme flag, since the layouts are painted straight onto this widget.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_dark ? QColor(0x14, 0x13, 0x17) : QColor(0xF7, 0xF3, 0xF0));
        int y = 16;
        for (const CardLayout &l : layouts(width() - 32)) {
            l.paint(&painter, QPoint(16, y));
            y += l.height + 16;
        }
    }

private:
    ContentCardServices m_services;
    CardStyle m_style;
    bool m_dark;
};

const ShotRegistration cards(QStringLiteral("content_cards"), [](ShotContext &ctx) {
    // The heights are 0 here because the real one depends on the cards.
    for (const ShotVariant &v : ctx.variants(false, QSize(900, 0), QSize(500, 0))) {
        ctx.apply(v);
        CardGallery gallery(v.dark);
        // The gallery does not scroll, so it is made as tall as its cards need at this width
        // before it is shown.
        gallery.resize(v.size.width(), gallery.heightFor(v.size.width()));
        gallery.show();
        ShotContext::settle(&gallery);
        ctx.save(&gallery, v.fileName(QStringLiteral("content_cards")));
    }
});

// A short conversation that brings the cards into the transcript by different routes: a result
// attached to a tool message, a file list written into an answer, and bare file names in a
// bulleted answer.
QList<ChatMessage> cardHistory()
{
    QList<ChatMessage> history;
    history << ChatMessage::text("c1", "Export the June readings of all stations", ChatRole::user);
    ChatMessage tool = ChatMessage::text(
        "c2", "Called tool: export_readings\nArguments: {\"month\": \"2024-06\"}", ChatRole::tool);
    // The text names the call and its arguments; the result with its images and files is attached
    // separately.
    tool.toolResult = richResult();
    history << tool;
    // The paths follow the filelist line one to a line, with nothing after them.
    history << ChatMessage::text("c3",
        "These files are on the server:\n\nfilelist://\n" + stationFiles(12).join(QLatin1Char('\n')),
        ChatRole::assistant);
    history << ChatMessage::text("c4",
        "I found three exports:\n- june.csv\n- july.csv\n- august.csv\nWhich one should I open?",
        ChatRole::assistant);
    return history;
}

const ShotRegistration transcript(QStringLiteral("content_transcript"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(900, 1400), QSize(500, 1400))) {
        // Uses the fixture directly instead of ChatHost, so importing, theme, size and the
        // start-up dialog are all dealt with here.
        ShotSupport::AppFixture f(false);
        QList<Json> items;
        for (const ChatMessage &m : cardHistory())
            items.append(m.toJson());
        f.app->chatService().importChat(items);
        ctx.apply(v);
        // The app has a theme service of its own, which is set to match the variant already
        // applied to the context.
        f.app->themeService().setThemeMode(v.dark ? ThemeMode::Dark : ThemeMode::Light);
        f.window->resize(v.size);
        f.window->show();
        ShotSupport::dismissStartupDialog(ctx, f);
        // Shows the conversation from its first message, wherever the view stood after the import.
        f.window->chatScreen()->transcript()->scrollToTop();
        ShotContext::settle(f.window.get());
        ctx.save(f.window.get(), v.fileName(QStringLiteral("content_transcript")));
    }
});

const ShotRegistration dialogs(QStringLiteral("content_dialogs"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 700), QSize(500, 760))) {
        ctx.apply(v);
        // A bare window whose only part is to be the parent of the dialogs; it is not saved
        // itself.
        QWidget window;
        window.resize(v.size);
        window.show();
        ShotContext::settle(&window);
        // JSON over several lines followed by plain lines, so one picture shows how the dialog
        // treats a mix of both.
        ToolOutputDialog *output = _showFullScreenOutput(&window,
            QStringLiteral(
                "{\n  \"station\": \"WS-1\",\n  \"values\": {\n    \"t\": 21.5,\n    \"h\": 40\n  },\n"
                "  \"note\": \"ok\"\n}\nStation WS-2: 19.8 °C, 52 %\nStation WS-3: 22.1 °C, 38 %"));
        output->resize(v.size);
        ShotContext::settle(output);
        ctx.save(output, v.fileName(QStringLiteral("tool_output_dialog")));
        output->close();

        // Opening a file does nothing here, so the callback ignores its path.
        AllFilesDialog *files = _showAllFilesDialog(&window, stationFiles(12), [](const QString &) {});
        // Asks the dialog for its own geometry within an area of the variant's size and takes only
        // the size from it, as the position does not matter for the picture.
        files->resize(AllFilesDialog::geometryIn(QRect(QPoint(), v.size)).size());
        ShotContext::settle(files);
        ctx.save(files, v.fileName(QStringLiteral("all_files_dialog")));
        // Typed in capitals while the names have "june" in small letters: if case is ignored, nine
        // of the twelve files remain, without the summary, the readings and the notes.
        files->searchField()->setText(QStringLiteral("JUNE"));
        ShotContext::settle(files);
        ctx.save(files, v.fileName(QStringLiteral("all_files_dialog_search")));
        // In none of the names, so this is the dialog with no match.
        files->searchField()->setText(QStringLiteral("nothing"));
        ShotContext::settle(files);
        ctx.save(files, v.fileName(QStringLiteral("all_files_dialog_empty")));
        files->close();

        // The image is passed as a data URI, so there is no file to be loaded.
        FullScreenImageDialog *image
            = _showFullScreenImage(&window, "data:image/png;base64," + chartBase64(600, 260));
        image->resize(v.size);
        ShotContext::settle(image);
        ctx.save(image, v.fileName(QStringLiteral("full_screen_image")));
        image->close();
    }
});

} // namespace
