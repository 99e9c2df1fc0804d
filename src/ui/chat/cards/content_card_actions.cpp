/*
 * Carries out what a click on a content card asks for: copying, previewing, saving, showing in
 * full, or asking the chat for a listed file. A click arrives as a CardAction whose item and chart
 * numbers lead back to the content it was laid out from. Tool result clicks enter through
 * runToolResultAction, which passes image and file list work on to the same functions the
 * stand-alone cards use. Results are reported as snack bar notices on the view, and the boolean
 * functions return whether the action was taken.
 */
#include "ui/chat/cards/content_cards.h"

#include "core/task_start.h"

#include "content/html_content.h"
#include "ui/chat/cards/chat_colors.h"
#include "ui/chat/cards/html_card.h"

#include "content/file_lists.h"
#include "core/logger.h"
#include "ui/chat/cards/all_files_dialog.h"
#include "ui/chat/cards/card_snack.h"
#include "ui/chat/cards/file_glyphs.h"
#include "icons/app_icons.h"
#include "ui/chat/cards/full_screen_image_dialog.h"
#include "ui/chat/cards/tool_output_dialog.h"

#include <QClipboard>
#include <QFile>
#include <QDateTime>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

using namespace CardBuild;

namespace ContentCards {

namespace {

// The path is appended directly to savedText, so that text must end with its own separator. The
// duration applies to the success notice; a failure shows for 2000 ms whatever was passed.
void reportSave(QWidget *view, const std::optional<QString> &path, const QString &savedText,
    const QString &failedText, int milliseconds)
{
    if (path)
        CardSnack::show(view, savedText + *path, SnackBar::Kind::success, milliseconds);
    else
        CardSnack::show(view, failedText, SnackBar::Kind::failure, 2000);
}

} // namespace

void runImageAction(CardAction::Kind what, const QString &data, const std::optional<QString> &mimeType,
    bool chart, QWidget *view, ContentCardServices &services)
{
    // Content without a MIME type is embedded as PNG.
    const QString mime = mimeType.value_or(QStringLiteral("image/png"));
    const QString base64 = FileCards::base64Part(data);
    switch (what) {
    case CardAction::Kind::imagePreview:
    case CardAction::Kind::imageEmbed: {
        const QString tag = FileCards::embedTag(
            mime, base64, chart ? QStringLiteral("Chart Image") : QStringLiteral("Embedded Image"));
        // Preview and embed share one tag: embed puts it on the clipboard, preview hands it to the
        // HTML viewer.
        if (what == CardAction::Kind::imageEmbed) {
            QGuiApplication::clipboard()->setText(tag);
            CardSnack::show(view, QStringLiteral("HTML embed code copied to clipboard"));
        } else if (services.showHtmlPreview) {
            services.showHtmlPreview(view, tag);
        } else {
            CardSnack::show(
                view, QStringLiteral("Error: the HTML preview is not available"), SnackBar::Kind::failure);
        }
        return;
    }
    case CardAction::Kind::imageDownload: {
        const auto bytes = FileCards::decodeBase64(base64);
        if (!bytes) {
            CardSnack::show(
                view, QStringLiteral("Error: the data is not valid base64"), SnackBar::Kind::failure);
            return;
        }
        // A chart passes the MIME type with the PNG default filled in; another image passes its
        // optional as it came, leaving the choice for a missing type to imageExtension.
        const QString name
            = FileCards::generatedName(chart ? QStringLiteral("chart_") : QStringLiteral("image_"),
                services.now(), FileCards::imageExtension(chart ? std::optional<QString>(mime) : mimeType));
        reportSave(view, FileCards::_saveFileToDownloads(*bytes, name),
            QStringLiteral("Image saved to Downloads: "), QStringLiteral("Failed to save image"), 2000);
        return;
    }
    case CardAction::Kind::imageFullScreen:
        // Chart data comes as bare base64, so the dialog gets a data URL built around it; other
        // image data is passed on as received.
        _showFullScreenImage(view, chart ? QStringLiteral("data:%1;base64,%2").arg(mime, data) : data);
        return;
    default:
        return;
    }
}

// The view and path are taken by value because the coroutine outlives the call that starts it: the
// view as a QPointer that turns null when the widget dies, the path as its own copy.
QCoro::Task<> _triggerFileDownload(QPointer<QWidget> view, QString path, ContentCardServices *services)
{
    appLogger().info(QStringLiteral("🔽 Triggering download for file: %1").arg(path));
    // Taken before the wait: the services may be gone when the engine answers.
    const auto send = services ? services->sendMessage : nullptr;
    // Covers both a null services pointer and services whose sendMessage was not set, as when they
    // were made without an application.
    if (!send) {
        CardSnack::show(
            view, QStringLiteral("Failed to download file: the chat is not ready"), SnackBar::Kind::failure);
        co_return;
    }
    QString failure;
    try {
        co_await send(FileLists::downloadRequest(path));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty())
        co_return;
    appLogger().error(QStringLiteral("Download request for %1 failed: %2").arg(path, failure));
    // The view may have been destroyed while the request was under way; the log entry above is
    // written in either case.
    if (view)
        CardSnack::show(
            view, QStringLiteral("Failed to download file: ") + failure, SnackBar::Kind::failure, 4000);
}

bool runFileListAction(
    const CardAction &action, const QStringList &paths, QWidget *view, ContentCardServices &services)
{
    if (action.kind == CardAction::Kind::downloadFile) {
        startTask(_triggerFileDownload(view, action.argument, &services), "Trigger file download");
        return true;
    }
    if (action.kind == CardAction::Kind::allFiles) {
        // The dialog calls back later, when the view may be gone; the guard then drops the click.
        QPointer<QWidget> guard(view);
        ContentCardServices *servicesPtr = &services;
        _showAllFilesDialog(view, paths, [guard, servicesPtr](const QString &path) {
            if (guard)
                startTask(_triggerFileDownload(guard, path, servicesPtr), "Trigger file download");
        });
        return true;
    }
    return false;
}

bool runToolResultAction(const CardAction &action, const ChatMessage &message,
    const ToolResultAnalysis &analysis, QWidget *view, ContentCardServices &services)
{
    using Kind = CardAction::Kind;
    // Copying concerns the whole result, so it is handled before the item number is checked.
    if (action.kind == Kind::copyResult) {
        QGuiApplication::clipboard()->setText(analysis.joinedText);
        CardSnack::show(view, QStringLiteral("Tool result copied to clipboard"), SnackBar::Kind::plain, 1000);
        return true;
    }
    // The analysis and the raw result are parallel lists read with one index, so it must lie
    // inside both. This refuses a click whose item no longer exists.
    const int index = action.item;
    if (!message.toolResult || index < 0 || index >= analysis.items.size()
        || index >= message.toolResult->content.size())
        return false;
    const AnalysedItem &item = analysis.items[index];
    const MCPContent &content = message.toolResult->content[index];

    if (item.kind == ContentKind::html) {
        const HtmlContent::HtmlSplit split = HtmlContent::splitHtmlText(content.text.value_or(QString()));
        if (action.kind == Kind::htmlCopy) {
            HtmlCard::copyHtml(view, split.html);
            return true;
        }
        if (action.kind == Kind::htmlShow) {
            if (services.showHtmlPreview)
                services.showHtmlPreview(view, split.html);
            return true;
        }
        // layoutHtmlItem numbers the images found in the HTML, and chart is that number. With
        // chart 1, the second image of the split is used. HTML actions without a chart number,
        // such as opening the full text, go on to the switch below.
        if (action.chart >= 0) {
            if (action.chart >= split.images.size())
                return false;
            const HtmlContent::InlineImage &image = split.images[action.chart];
            runImageAction(action.kind, image.base64, image.mimeType, true, view, services);
            return true;
        }
    }
    switch (action.kind) {
    case Kind::downloadFile:
    case Kind::allFiles:
        return runFileListAction(action, item.paths, view, services);
    case Kind::fullText: {
        // The analysed display text is preferred, so the dialog shows the same text as the bubble,
        // without its cut.
        const auto *textView = item.view ? std::get_if<JsonTextView>(&*item.view) : nullptr;
        _showFullScreenOutput(view, textView ? textView->displayText : content.text.value_or(QString()));
        return true;
    }
    case Kind::imagePreview:
    case Kind::imageEmbed:
    case Kind::imageDownload:
    case Kind::imageFullScreen: {
        // An image recognised inside a text item lives in the analysed view, while a plain image
        // item carries its data in the content.
        const auto *embedded = item.view ? std::get_if<EmbeddedImage>(&*item.view) : nullptr;
        if (embedded)
            runImageAction(action.kind, embedded->content, embedded->mimeType, false, view, services);
        else if (content.data)
            runImageAction(action.kind, *content.data, content.mimeType, false, view, services);
        return true;
    }
    case Kind::saveFile: {
        const auto bytes = content.data ? FileCards::decodeBase64(*content.data) : std::nullopt;
        if (!bytes) {
            CardSnack::show(
                view, QStringLiteral("Error: the file data is not valid base64"), SnackBar::Kind::failure);
            return true;
        }
        // The argument is the file name layoutFileItem generated and showed on the card.
        reportSave(view, FileCards::_saveFileToDownloads(*bytes, action.argument),
            QStringLiteral("File saved to Downloads: "), QStringLiteral("Failed to save file"), 2000);
        return true;
    }
    // Comes from the card of a file item without data, so there is nothing to decode and the click
    // ends in a notice.
    case Kind::attachmentDownload:
        CardSnack::show(view, QStringLiteral("Download failed: Exception: No file data available"),
            SnackBar::Kind::failure);
        return true;
    case Kind::saveEmbedded: {
        const auto *record = item.view ? std::get_if<EmbeddedFile>(&*item.view) : nullptr;
        if (!record)
            return false;
        appLogger().info(QStringLiteral("Embedded file tapped: %1").arg(record->fileName));
        const auto bytes = FileCards::decodeBase64(record->content);
        if (!bytes) {
            appLogger().error(QStringLiteral("Embedded file %1 is not valid base64").arg(record->fileName));
            CardSnack::show(
                view, QStringLiteral("Error: the file data is not valid base64"), SnackBar::Kind::failure);
            return true;
        }
        appLogger().info(QStringLiteral("Embedded file decoded: %1 bytes").arg(bytes->size()));
        // Stays until dismissed, like the other confirmations that name a path.
        reportSave(view, FileCards::_saveFileToDownloads(*bytes, record->fileName),
            QStringLiteral("File saved to Downloads: "), QStringLiteral("Failed to save file"), 0);
        return true;
    }
    default:
        return false;
    }
}

} // namespace ContentCards
