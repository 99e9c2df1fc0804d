#pragma once

#include "preview/html_thumbnailer.h"

#include "content/file_cards.h"
#include "content/tool_result_analysis.h"
#include "ui/chat/cards/card_layout.h"
#include "ui/chat/cards/chat_colors.h"

#include <QCache>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

class ImageLoader;
class QWidget;

// What the content cards share in one transcript: the analyses of tool
// results, decoded images and laid-out cards, and the hooks into the rest of
// the program.
class ContentCardServices
{
public:
    // networkImages: the transcript's loader of web pictures, shared with its
    // markdown; none: web pictures are not shown.
    explicit ContentCardServices(ImageLoader *networkImages = nullptr);

    // Sends a text to the chat engine as if the user wrote it; throws when
    // the engine refuses (busy with another message).
    std::function<QCoro::Task<>(QString)> sendMessage;
    // Whether a tool text is HTML, the browser preview of HTML and the
    // thumbnail of an HTML card (unset: HTML is shown as text, no preview).
    HtmlTest isHtml;
    std::function<void(QWidget *, QString)> showHtmlPreview;
    std::function<HtmlThumbnailer::Thumbnail(const QString &html)> htmlThumbnail;
    // Called (once) when a thumbnail a laid-out result waits for is ready.
    QHash<QString, std::function<void()>> htmlWaiting;
    // The clock of generated file names.
    std::function<qint64()> now;

    ToolResultAnalysisCache analyses;

    struct DecodedImage {
        QImage image;
        QString error; // why it cannot be shown
        bool notBase64 = false;
    };
    // Decoded once per text; later paints reuse it.
    std::shared_ptr<const DecodedImage> image(const QString &base64);
    // A picture the user attached, as bytes or as a local file, decoded no
    // larger than a bubble shows it (PictureDecode). A small one is decoded
    // at once; any other on a worker, so the window never waits for it: it is
    // not ready meanwhile, and whenReady runs once it is (the laid-out cards
    // are dropped before). A ready null picture is none.
    struct AttachedPicture {
        QImage image;
        bool ready = false;
    };
    AttachedPicture attachedPicture(const QByteArray &bytes, std::function<void()> whenReady = {});
    AttachedPicture attachedFilePicture(const QString &path, std::function<void()> whenReady = {});
    // An image from the web: null while it loads or when it failed; whenLoaded
    // runs once it arrived or failed. Fetched by the transcript's loader:
    // bounded in bytes and time, kept in a cache of bounded size.
    QImage networkImage(const QString &url, std::function<void()> whenLoaded = {});
    // Whether a web picture will not come (refused or failed): the card
    // shows its name and address instead.
    bool networkImageFailed(const QString &url) const;
    // Laid-out cards by key (message, width, state).
    std::shared_ptr<const CardLayout> layout(const QString &key, const std::function<CardLayout()> &make);
    void clearLayouts();

    static constexpr qint64 MaxImageBytes = 20 * 1024 * 1024;

private:
    QHash<QString, std::shared_ptr<const DecodedImage>> m_images;
    // Attached pictures decoded, by key, and the keys still decoding with
    // who waits for them.
    QHash<QString, QImage> m_pictures;
    qint64 m_pictureBytes = 0;
    QHash<QString, QList<std::function<void()>>> m_decoding;
    AttachedPicture picture(
        const QString &key, std::function<QImage()> decode, bool cheap, std::function<void()> whenReady);
    void keepPicture(const QString &key, const QImage &image);
    QPointer<ImageLoader> m_networkImages;
    QHash<QUrl, QList<std::function<void()>>> m_imageWaiters;
    QObject m_context; // ends the loader's connection with these services
    QHash<QString, std::shared_ptr<const CardLayout>> m_layouts;
};

// The cards paint with the transcript's colours.
using CardPalette = ChatColors;

// The fonts and colours of the cards.
struct CardStyle {
    explicit CardStyle(CardPalette palette, const QFont &base = QFont());
    CardPalette c;
    QFont base, small, smallItalic, bold, smallBold, mono;
};

namespace ContentCards {

// The tool result panel of a message (header, hint, and when expanded the
// item views), with the actions of its items marked with their index.
CardLayout layoutToolResult(const ToolResultAnalysis &analysis, const MCPToolResult &result, bool expanded,
    int width, const CardStyle &style, ContentCardServices &services);

// A clickable file list.
CardLayout layoutFileList(const QStringList &paths, int width, const CardStyle &style);

// A tool result's HTML text: text before, its inline images as chart
// cards (their actions marked with the picture's index), the HTML card with
// its thumbnail, text after.
CardLayout layoutHtmlItem(
    const QString &text, int width, const CardStyle &style, ContentCardServices &services);

// Image card of a tool's image item.
CardLayout layoutImageCard(
    const MCPContent &item, int width, const CardStyle &style, ContentCardServices &services);
// Image found inside HTML.
CardLayout layoutChartImage(const QString &base64, const QString &mimeType, int width, const CardStyle &style,
    ContentCardServices &services);
// File card (item with data) or the card without data.
CardLayout layoutFileItem(const MCPContent &item, qint64 nowMs, int width, const CardStyle &style);
// A file found inside JSON.
CardLayout layoutEmbeddedFile(const EmbeddedFile &record, int width, const CardStyle &style);
// The JSON text view.
CardLayout layoutJsonText(const JsonTextView &view, int width, const CardStyle &style);

// Places part into layout at y, marking its actions with within; returns the new height.
int place(CardLayout &layout, const CardLayout &part, int x, int y,
    const std::function<void(CardAction &)> &within = {});

// Runs a card action of the tool result panel; false when the action is not one.
bool runToolResultAction(const CardAction &action, const ChatMessage &message,
    const ToolResultAnalysis &analysis, QWidget *view, ContentCardServices &services);
// Runs an action of a file list.
bool runFileListAction(
    const CardAction &action, const QStringList &paths, QWidget *view, ContentCardServices &services);
// Image card actions for a data text and MIME type ("image_" or "chart_" names).
void runImageAction(CardAction::Kind what, const QString &data, const std::optional<QString> &mimeType,
    bool chart, QWidget *view, ContentCardServices &services);

// Asks the chat engine for a listed file; a refusal is shown under the list.
QCoro::Task<> _triggerFileDownload(QPointer<QWidget> view, QString path, ContentCardServices *services);

} // namespace ContentCards
