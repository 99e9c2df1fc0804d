// Message rendering: the download card in each state, an HTML answer with its
// thumbnail in the transcript, the HTML preview dialog.
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "desktop/theme_service.h"
#include "preview/html_thumbnailer.h"
#include "ui/app_shell.h"
#include "ui/chat/cards/chat_colors.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/cards/download_progress_widget.h"
#include "ui/chat/cards/html_card.h"
#include "ui/chat/transcript/transcript_view.h"
#include "ui/widgets/html_preview_dialog.h"
#include "ui/widgets/html_renderer.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

using ShotSupport::AppFixture;

// Draws the download and HTML cards on plain sheets, and shows an HTML answer in the app window
// and the same report in the preview dialog. The two card shots build a list of looks and give it
// to CardsSheet, which measures and paints with the same margins. kReport is the page behind each
// HTML picture. Thumbnails come from the one shared HtmlThumbnailer through makeThumbnail, which
// waits until generation has ended, so it has to run before the picture is saved.
const QString kReport
    = QStringLiteral("<h2>Station report</h2><p>Last 24 hours of <b>Weather station 12</b>.</p>"
                     "<table><tr><th>Sensor</th><th>Min</th><th>Max</th></tr>"
                     "<tr><td>Temperature</td><td>4.2 °C</td><td>11.8 °C</td></tr>"
                     "<tr><td>Humidity</td><td>61 %</td><td>93 %</td></tr>"
                     "<tr><td>Wind</td><td>0.4 m/s</td><td>7.9 m/s</td></tr></table>");

// Describes the one sample file with sizes in bytes: record(3670016, 1572864) is 1.5 of 3.5 MiB,
// about 43 %. The finished and failed looks are derived from such a record with copyWith and
// failedWith.
DownloadProgress record(qint64 size, qint64 downloaded)
{
    DownloadProgress p;
    p.downloadId = QStringLiteral("/data/exports/station12_2026-12.csv_1");
    p.filePath = QStringLiteral("/data/exports/station12_2026-12.csv");
    p.fileName = QStringLiteral("station12_2026-12.csv");
    p.fileSize = size;
    p.downloaded = downloaded;
    p.mimeType = QStringLiteral("text/csv");
    return p;
}

// Cards drawn one under the other on the chat's surface colour.
template <typename Card> class CardsSheet final : public QWidget
{
public:
    CardsSheet(bool dark, QList<Card> cards)
        : m_colors(ChatColors::forTheme(dark))
        , m_cards(std::move(cards))
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        // The automatic fill uses the Window role, so the surface colour is already there when
        // paintEvent draws the cards.
        p.setColor(QPalette::Window, m_colors.surface);
        setPalette(p);
    }

    // The height that holds every card at a width.
    int neededHeight(int width) const
    {
        // A margin of 16 px above the first card and 16 px after each one; the 32 px off the width
        // are the left and right margins. Cards of 100 and 150 px need 16 + 116 + 166 = 298 px.
        // paintEvent has to step in the same way, or the cards no longer fit the height given
        // here.
        int y = 16;
        for (const Card &card : m_cards)
            y += card.heightForWidth(width - 32, font()) + 16;
        return y;
    }

    // Shown at size's width, as tall as size or as its cards need; the
    // shot fails when a card is cut all the same.
    void showIn(ShotContext &ctx, QSize size)
    {
        // With a size of 700 x 470, cards that need 640 px make the sheet 700 x 640, while cards
        // that need 300 px leave it at 470.
        resize(size.width(), std::max(size.height(), neededHeight(size.width())));
        show();
        ShotContext::settle(this);
        // Measured again with the real width and height, which after show() need not be those
        // asked for.
        if (neededHeight(width()) > height())
            ctx.fail(QStringLiteral("the sheet is %1 px high, its cards need %2")
                         .arg(height())
                         .arg(neededHeight(width())));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        int y = 16;
        for (const Card &card : m_cards) {
            // The same width and gaps as in neededHeight; change both together.
            const int width = this->width() - 32;
            const int height = card.heightForWidth(width, font());
            card.paint(&painter, QRect(16, y, width, height), font(), m_colors);
            y += height + 16;
        }
    }

private:
    ChatColors m_colors;
    QList<Card> m_cards;
};

// The four looks of the download card.
QList<DownloadProgressWidget> downloadCardLooks()
{
    // In order: no progress record yet, part of the file loaded, complete with the path it was
    // saved to, and failed after 1 of 3.5 MiB.
    const QString name = QStringLiteral("station12_2026-12.csv");
    return {
        DownloadProgressWidget(QStringLiteral("a"), name, std::nullopt),
        DownloadProgressWidget(QStringLiteral("b"), name, record(3670016, 1572864)),
        DownloadProgressWidget(QStringLiteral("c"), name,
            record(3670016, 3670016)
                .copyWith(true, QStringLiteral("/home/anna/Downloads/station12_2026-12.csv"))),
        DownloadProgressWidget(QStringLiteral("d"), name,
            record(3670016, 1048576)
                .failedWith(
                    QStringLiteral("Chunk download failed at index 2: file was removed on the server"))),
    };
}

// The HTML card in its three looks: thumbnail, generating, failed.
QList<HtmlCard> htmlCardLooks(const HtmlThumbnailer::Thumbnail &made)
{
    // A default Thumbnail serves as the generating look below, so the failed one has to clear that
    // flag as well as carry an error text.
    HtmlThumbnailer::Thumbnail failed;
    failed.isGenerating = false;
    failed.errorText = QStringLiteral("Failed to capture preview");
    return { HtmlCard(kReport, made), HtmlCard(kReport, HtmlThumbnailer::Thumbnail {}),
        HtmlCard(kReport, failed) };
}

// True when every pixel is the first one's colour: nothing drawn.
bool isOneColour(const QImage &image)
{
    // A null image has no pixel to compare with and counts as blank.
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    // Looks at each third pixel both ways, about one in nine: 6,700 instead of 60,000 for an image
    // of 300 x 200. The first different pixel ends the search.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

HtmlThumbnailer::Thumbnail makeThumbnail(const QString &key, const QString &html)
{
    HtmlThumbnailer &maker = HtmlThumbnailer::instance();
    // The first answer may still be marked as generating; the loop below replaces it with the
    // newer state under the same key.
    HtmlThumbnailer::Thumbnail thumbnail = maker.request(key, html);
    ShotContext::settleUntil([&] {
        if (const auto made = maker.thumbnail(key))
            thumbnail = *made;
        // A failed attempt ends the wait too, so callers can get a thumbnail that carries an error
        // instead of an image.
        return !thumbnail.isGenerating;
    });
    return thumbnail;
}

const ShotRegistration downloadCards(QStringLiteral("download_cards"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(700, 470), QSize(420, 520))) {
        ctx.apply(v);
        CardsSheet<DownloadProgressWidget> sheet(v.dark, downloadCardLooks());
        sheet.showIn(ctx, v.size);
        ctx.save(&sheet, v.fileName(QStringLiteral("download_cards")));
    }
});

const ShotRegistration htmlCards(QStringLiteral("html_cards"), [](ShotContext &ctx) {
    // Made once, before the loop: the page does not depend on the variant, so all the sheets share
    // the result.
    const HtmlThumbnailer::Thumbnail made = makeThumbnail(QStringLiteral("shot:report"), kReport);
    for (const ShotVariant &v : ctx.variants(false, QSize(760, 1000), QSize(440, 860))) {
        ctx.apply(v);
        CardsSheet<HtmlCard> sheet(v.dark, htmlCardLooks(made));
        sheet.showIn(ctx, v.size);
        ctx.save(&sheet, v.fileName(QStringLiteral("html_cards")));
    }
});

// An HTML answer in the transcript, its thumbnail made by the shared view.
const ShotRegistration htmlAnswer(QStringLiteral("html_answer"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(800, 900), QSize(500, 900))) {
        AppFixture f(false);
        ChatMessage prompt = ChatMessage::text(
            QStringLiteral("1"), QStringLiteral("Report for station 12, please."), ChatRole::user);
        // The fenced block makes this an HTML answer. The newline before the closing fence matters
        // for the thumbnail key below.
        ChatMessage answer = ChatMessage::text(QStringLiteral("2"),
            QStringLiteral("Here is the report:\n\n```html\n") + kReport
                + QStringLiteral("\n```\n\nValues are hourly means."),
            ChatRole::assistant);
        f.app->chatService().importChat({ prompt.toJson(), answer.toJson() });
        ctx.apply(v);
        f.app->themeService().setThemeMode(v.dark ? ThemeMode::Dark : ThemeMode::Light);
        f.window->resize(v.size);
        f.window->show();
        ShotSupport::dismissStartupDialog(ctx, f);
        // The key is built from the answer's id, 2, and the block's text with its final newline.
        // With another id or without the newline, this would wait for a different entry than the
        // one for the answer on screen.
        makeThumbnail(HtmlCard::thumbnailKey(QStringLiteral("2"), kReport + QLatin1Char('\n')), kReport);
        ShotContext::settle(f.window.get());
        ctx.save(f.window.get(), v.fileName(QStringLiteral("html_answer")));
    }
});

const ShotRegistration previewDialog(QStringLiteral("html_preview_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(1000, 720), QSize(500, 800))) {
        ctx.apply(v);
        // Declared before the dialog, so the dialog is destroyed first and the host does not try
        // to delete a child that lives on the stack.
        QWidget host;
        host.resize(v.size);
        HtmlPreviewDialog dialog(kReport, &host);
        // The dialog is a local variable; Qt must not delete it when it closes.
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.resize(v.size);
        dialog.show();
        ShotContext::settleUntil([&] { return !dialog.renderer()->isLoading(); });
        // The page's first frame comes a little after its load, later on a
        // busy machine: the shot waits for it and fails on a blank page area.
        QElapsedTimer waited;
        waited.start();
        // Takes a new picture of the page area at each call, so each poll sees the current frame.
        const auto drawn = [&] { return !isOneColour(dialog.renderer()->grab().toImage()); };
        ShotContext::settleUntil([&] { return drawn() || waited.elapsed() > 60000; });
        // Asked once more, since the wait may also have ended on the 60 seconds.
        if (!drawn())
            ctx.fail(QStringLiteral("the HTML preview's page area is blank"));
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("html_preview_dialog")));
    }
});

} // namespace
