/*
 * Turns a message's attachments into a list of drawn elements and carries out the clicks on them.
 * Layout goes from the message type to one sub-layout per attachment; each is placed below the
 * last at a running y, and the background is put in front of the list once the total height is
 * known. Attachments after the first have their index written into their actions, and the click
 * handler uses that index to find the attachment again. Saving runs as coroutines that can outlive
 * the widget, while opening runs directly. Attachments opened from memory share one temporary
 * folder, made on first use and kept until it is reset or the program ends.
 */
#include "ui/chat/cards/attachment_cards.h"

#include "core/task_start.h"

#include "chat/file_download_service.h"
#include "content/file_cards.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "core/platform/standard_folders.h"
#include "ui/chat/cards/card_snack.h"
#include "ui/chat/cards/file_glyphs.h"
#include "icons/app_icons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

using namespace CardBuild;

namespace AttachmentCards {

namespace {

// Margin between a body's edge and its content. The y arithmetic below adds it and takes it off
// again in several places, so a change here moves the cards and the captions together.
constexpr int Pad = 12;

// A missing list and an empty one both give nullopt, so callers need a single check.
std::optional<MessageAttachment> firstAttachment(const ChatMessage &message)
{
    if (!message.attachments || message.attachments->isEmpty())
        return std::nullopt;
    return message.attachments->first();
}

// Replaces the alpha (0 to 255) and does not multiply it: an already translucent colour ends up at
// exactly the given value.
QColor tinted(const QColor &color, int alpha)
{
    QColor c = color;
    c.setAlpha(alpha);
    return c;
}

// The user's own messages get a thin wash of the primary colour, the others the plain surface
// colour.
QColor bodyTint(const ChatMessage &message, const CardStyle &style)
{
    return message.role == ChatRole::user ? tinted(style.c.primary, 30) : style.c.surface;
}

// Adds a text block at y and returns the y below it, with Pad above and below the text. Empty text
// adds nothing, not even the padding. With y = 100 and a text 20 high, the text starts at 112 and
// the result is 144.
int plainText(CardLayout &layout, const QString &text, int y, int width, const CardStyle &style)
{
    if (text.isEmpty())
        return y;
    const int h = textHeight(text, style.base, width - 2 * Pad);
    layout.add(CardBuild::text(QRect(Pad, y + Pad, width - 2 * Pad, h), text, style.base, style.c.onSurface,
        Qt::AlignLeft | Qt::TextWordWrap | Qt::TextWrapAnywhere));
    return y + h + 2 * Pad;
}

void namedIcon(QPainter *p, const QRectF &r, const char *name, const QColor &color)
{
    AppIcons::paintNamed(p, r, QLatin1String(name), color);
}

void mediaGlyph(QPainter *p, const QRectF &r, const QColor &color, bool video)
{
    namedIcon(p, r, video ? "filled/videocam" : "filled/audiotrack", color);
}

void playGlyph(QPainter *p, const QRectF &r, const QColor &color)
{
    namedIcon(p, r, "filled/play_arrow", color);
}

void brokenImageGlyph(QPainter *p, const QRectF &r, const QColor &color)
{
    namedIcon(p, r, "filled/broken_image", color);
}

// Stands in for a picture that has no usable data. The height is fixed at 120: the glyph covers 22
// to 62 and the caption 70 to 100.
CardLayout placeholder(int width, const CardStyle &style)
{
    CardLayout layout;
    layout.height = 120;
    layout.add(box(QRect(0, 0, width, 120), tinted(style.c.outline, 40), {}, 8));
    // Copied so that the lambda holds the colour itself: it runs at paint time, when the style
    // reference may no longer be valid.
    const QColor muted = style.c.muted;
    layout.add(glyph(QRect(width / 2 - 20, 22, 40, 40),
        [muted](QPainter *p, const QRectF &r) { brokenImageGlyph(p, r, muted); }));
    layout.add(CardBuild::text(QRect(0, 70, width, 30), QStringLiteral("Image not available"), style.base,
        style.c.muted, Qt::AlignCenter));
    return layout;
}

// Holds the temporary folder for the life of the program. It is returned by reference so that
// callers can fill or reset it; destroying the QTemporaryDir at exit also removes the folder.
std::unique_ptr<QTemporaryDir> &openFolderSlot()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// Outside the coroutine: GCC 12 cannot build a braced list of string
// literals inside one.
QStringList exportExtensions()
{
    return { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg") };
}

// A file's card: icon, name, size and a download button, below a top
// margin of Pad.
CardLayout layoutFileCard(const MessageAttachment &attachment, int width, const CardStyle &style)
{
    CardLayout layout;
    const int y = Pad;
    const int line = QFontMetrics(style.bold).lineSpacing();
    const int smallLine = QFontMetrics(style.small).lineSpacing();
    // 10 above and below the lines of text, but at least 56. Line heights of 18 and 14 add up to
    // 52 and give 56; 20 and 17 give 57. An attachment without a size has no second line and
    // reserves no room for it.
    const int h = std::max(56, 2 * 10 + line + (attachment.size ? smallLine : 0));
    const QRect card(Pad, y, width - 2 * Pad, h);
    layout.add(box(card, style.c.surface, tinted(style.c.outline, 110), 8));
    const FileCards::CardIcon icon = FileCards::_getFileIcon(attachment.name);
    const QColor primary = style.c.primary;
    layout.add(glyph(QRect(card.left() + 10, card.top() + (h - 32) / 2, 32, 32),
        [icon, primary](QPainter *p, const QRectF &r) { FileGlyphs::paint(p, r, icon, primary); }));
    // 52 is the icon's 10 margin, its width of 32 and a gap of 10; 44 is kept free for the
    // download button. At a width of 400 the card is 376 wide and the text gets 280.
    const int textWidth = card.width() - 52 - 44;
    layout.add(CardBuild::text(QRect(card.left() + 52, card.top() + 10, textWidth, line),
        elided(attachment.name, style.bold, textWidth), style.bold, style.c.onSurface, Qt::AlignLeft));
    if (attachment.size)
        layout.add(CardBuild::text(QRect(card.left() + 52, card.top() + 10 + line, textWidth, smallLine),
            FileCards::_formatFileSize(*attachment.size), style.small, style.c.muted, Qt::AlignLeft));
    // The glyph is drawn 5 smaller on each side than the area that takes the click. It has no
    // action of its own, so a click on it reaches the button.
    const QRect download(card.right() - 40, card.top() + (h - 32) / 2, 32, 32);
    layout.add(glyph(download.adjusted(5, 5, -5, -5),
        [primary](QPainter *p, const QRectF &r) { FileGlyphs::paintDownload(p, r, primary); }));
    layout.add(button(download, CardAction::Kind::downloadAttachment, QStringLiteral("Download file")));
    // Counts the margin above the card but none below it. Whoever places the card as the last item
    // has to add Pad.
    layout.height = y + h;
    return layout;
}

// Marks the actions of the attachment at index (after the first).
std::function<void(CardAction &)> ofAttachment(int index)
{
    // The index is captured by value, as the returned function outlives this call. Actions that
    // are not passed through it keep -1, which runAction takes as the first attachment.
    return [index](CardAction &a) { a.attachment = index; };
}

} // namespace

// Ends in one of four ways: a placeholder, a name with a link, a loading box or the picture
// itself. Only the last one gets an export button. The caller has to lay out again when relayout
// runs, since the height may change with the outcome.
CardLayout layoutImageAttachment(const MessageAttachment &attachment, int width, const CardStyle &style,
    ContentCardServices &services, std::function<void()> relayout)
{
    const FileCards::ImageSource source = FileCards::_buildImageWidget(attachment);
    QImage image;
    // A picture still being decoded or fetched shows a quiet box meanwhile.
    bool loading = false;
    ContentCardServices::AttachedPicture attached;
    // Just one case runs, so relayout is moved from at most once.
    switch (source.kind) {
    case FileCards::ImageSource::bytes:
    case FileCards::ImageSource::dataUrl:
        attached = services.attachedPicture(source.data, std::move(relayout));
        break;
    case FileCards::ImageSource::localFile:
        attached = services.attachedFilePicture(source.location, std::move(relayout));
        break;
    case FileCards::ImageSource::network:
        image = services.networkImage(source.location, std::move(relayout));
        // A failed fetch must not count as loading, or the ring would stay for good in place of
        // the link.
        loading = image.isNull() && !services.networkImageFailed(source.location);
        break;
    case FileCards::ImageSource::placeholder:
        // Ready without an image: this leads to the placeholder below instead of the loading box.
        attached.ready = true;
        break;
    }
    if (source.kind != FileCards::ImageSource::network) {
        image = attached.image;
        loading = !attached.ready;
    }
    const int w = std::min(400, width);
    // Uses the full width, not the picture's limit of 400. Network pictures are left out because
    // they still have an address to offer.
    if (image.isNull() && !loading && source.kind != FileCards::ImageSource::network)
        return placeholder(width, style);
    CardLayout layout;
    // Only network sources get this far, so location is an address and can serve as a label when
    // the name is blank.
    if (image.isNull() && !loading) {
        // Refused or failed: its name, and its address as a link to open.
        const QString label = QStringLiteral("\U0001F5BC ")
            + (attachment.name.trimmed().isEmpty() ? source.location : attachment.name.trimmed());
        const QString address = CardBuild::elided(source.location, style.small, w);
        const int line = QFontMetrics(style.base).lineSpacing();
        const int smallLine = QFontMetrics(style.small).lineSpacing();
        CardElement name = CardBuild::text(QRect(0, 0, w, line), CardBuild::elided(label, style.base, w),
            style.base, style.c.primary, Qt::AlignLeft | Qt::AlignTop);
        // The action carries no address: runAttachmentAction works it out again from the
        // attachment. The tool tip shows it in full, as the visible text may be elided.
        name.action = CardAction::Kind::openAddress;
        name.toolTip = source.location;
        layout.add(name);
        CardElement link = CardBuild::text(QRect(0, line, w, smallLine), address, style.small,
            style.c.primary, Qt::AlignLeft | Qt::AlignTop);
        link.action = CardAction::Kind::openAddress;
        link.toolTip = source.location;
        layout.add(link);
        layout.height = line + smallLine;
        return layout;
    }
    // Keeps the picture's proportions within 40 to 300. At w = 400 a picture of 1000 x 200 gets
    // 80, one of 2000 x 100 would get 20 and is raised to 40, and one of 400 x 900 is cut to 300.
    // The inner max avoids a division by zero.
    const int h = image.isNull()
        ? 200
        : std::min(300, std::max(40, int(qreal(w) * image.height() / std::max(1, image.width()))));
    layout.height = h;
    if (image.isNull()) {
        // Still loading: a quiet box with a spinner-like ring.
        layout.add(box(QRect(0, 0, w, h), tinted(style.c.outline, 30), {}, 8));
        const QColor primary = style.c.primary;
        layout.add(glyph(QRect(w / 2 - 14, h / 2 - 14, 28, 28), [primary](QPainter *p, const QRectF &r) {
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(QPen(primary, 3, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arcs in sixteenths of a degree: this one starts at twelve o'clock and runs
            // three quarters of a circle counter-clockwise. It is a still drawing; nothing here
            // animates it.
            p->drawArc(r.adjusted(3, 3, -3, -3), 90 * 16, 270 * 16);
            p->restore();
        }));
        return layout;
    }
    CardElement picture;
    picture.type = CardElement::Type::Image;
    picture.rect = QRect(0, 0, w, h);
    picture.image = image;
    // The limits on the height can change the proportions of the rectangle, so the picture is
    // cropped to fill it and not stretched.
    picture.cover = true;
    layout.add(picture);
    // In the top right corner, 8 from both edges. The radius of 16 turns the square of 32 into a
    // disc, whose dark fill keeps the white glyph visible on bright pictures.
    const QRect exportRect(w - 8 - 32, 8, 32, 32);
    layout.add(box(exportRect, QColor(0, 0, 0, 140), {}, 16));
    layout.add(glyph(exportRect.adjusted(6, 6, -6, -6),
        [](QPainter *p, const QRectF &r) { FileGlyphs::paintDownload(p, r, Qt::white); }));
    layout.add(button(exportRect, CardAction::Kind::exportImage, QStringLiteral("Export Image")));
    return layout;
}

// y is the bottom of what has been placed so far and becomes the height of the body.
CardLayout layoutAttachmentMessage(const ChatMessage &message, int width, const CardStyle &style,
    ContentCardServices &services, std::function<void()> relayout)
{
    CardLayout layout;
    const auto attachment = firstAttachment(message);
    const QColor tint = bodyTint(message, style);
    int y = 0;
    switch (message.type) {
    case MessageType::image:
    case MessageType::file: {
        // Every attachment, each drawn as its kind: a picture sent with a
        // file shows as well. Those after the first answer to their index.
        const QList<MessageAttachment> all = message.attachments.value_or(QList<MessageAttachment>());
        // A file message has a border from the start; an image message gets one as soon as it
        // holds an attachment that is not an image.
        bool edged = message.type == MessageType::file;
        bool lastWasFile = false;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const MessageAttachment &a = all[i];
            // The first attachment's actions stay unmarked at -1.
            const std::function<void(CardAction &)> within = i == 0 ? nullptr : ofAttachment(int(i));
            if (a.type == AttachmentType::image) {
                // A file card has no margin below it, so a picture after one needs the full Pad.
                // Between two pictures 4 is enough, and the first item starts at the top.
                if (lastWasFile)
                    y += Pad;
                else if (i > 0)
                    y += 4;
                // relayout is copied here, not moved, because each further picture needs it too.
                y = ContentCards::place(
                    layout, layoutImageAttachment(a, width, style, services, relayout), 0, y, within);
                lastWasFile = false;
            } else {
                y = ContentCards::place(layout, layoutFileCard(a, width, style), 0, y, within);
                edged = true;
                lastWasFile = true;
            }
        }
        // A file message without attachments is treated as if a card ended at Pad, so that its
        // text, or an empty body 24 high, still has room.
        if (all.isEmpty() && message.type == MessageType::file) {
            y = Pad;
            lastWasFile = true;
        }
        // plainText adds Pad above the text itself. Taking Pad off and adding 8 leaves a gap of 8
        // below the card: a card ending at 68 passes 64, and the text starts at 76.
        if (lastWasFile)
            y = message.content.isEmpty() ? y + Pad
                                          : plainText(layout, message.content, y - Pad + 8, width, style);
        else
            y = plainText(layout, message.content, y, width, style);
        // Put in front because elements are painted in list order, and only now because its height
        // is the final y. An invalid colour means no border.
        layout.elements.prepend(
            box(QRect(0, 0, width, y), tint, edged ? tinted(style.c.outline, 110) : QColor(), 12));
        break;
    }
    case MessageType::audio:
    case MessageType::video: {
        const bool video = message.type == MessageType::video;
        // A message without an attachment still gets its card, under a general name.
        const QString name = attachment
            ? attachment->name
            : (video ? QStringLiteral("Video file") : QStringLiteral("Audio file"));
        const int line = QFontMetrics(style.bold).lineSpacing();
        // Leaves out the padding, 40 for the icon with its gap and 48 for the play button with its
        // gap. A width of 400 leaves 288.
        const int textWidth = width - 2 * Pad - 40 - 48;
        const int textH = message.content.isEmpty() ? 0 : textHeight(message.content, style.small, textWidth);
        const int h = std::max(64, 2 * Pad + line + textH);
        const QColor primary = style.c.primary;
        layout.add(glyph(QRect(Pad, (h - 32) / 2, 32, 32),
            [primary, video](QPainter *p, const QRectF &r) { mediaGlyph(p, r, primary, video); }));
        layout.add(CardBuild::text(QRect(Pad + 40, Pad, textWidth, line), elided(name, style.bold, textWidth),
            style.bold, style.c.onSurface, Qt::AlignLeft));
        if (textH > 0)
            layout.add(CardBuild::text(QRect(Pad + 40, Pad + line, textWidth, textH), message.content,
                style.small, style.c.onSurfaceVariant));
        const QRect play(width - Pad - 40, (h - 40) / 2, 40, 40);
        layout.add(box(play, tinted(primary, 40), {}, 20));
        layout.add(glyph(play.adjusted(10, 10, -10, -10),
            [primary](QPainter *p, const QRectF &r) { playGlyph(p, r, primary); }));
        // Not marked with an index, so it plays the first attachment.
        layout.add(button(play, CardAction::Kind::play,
            video ? QStringLiteral("Play video") : QStringLiteral("Play audio")));
        y = h;
        const QList<MessageAttachment> all = message.attachments.value_or(QList<MessageAttachment>());
        // Starts at 1, since the card above already stands for the first attachment.
        for (qsizetype i = 1; i < all.size(); ++i) {
            const MessageAttachment &a = all[i];
            // Pictures need a gap of 4, while file cards bring their own margin on top. The extra
            // Pad belongs to the file branch alone and closes the body below a last file card.
            y = a.type == AttachmentType::image
                ? ContentCards::place(layout, layoutImageAttachment(a, width, style, services, relayout), 0,
                    y + 4, ofAttachment(int(i)))
                : ContentCards::place(layout, layoutFileCard(a, width, style), 0, y, ofAttachment(int(i)))
                    + (i + 1 == all.size() ? Pad : 0);
        }
        layout.elements.prepend(box(QRect(0, 0, width, y), tint, {}, 12));
        break;
    }
    // These types have no attachment body: the layout stays empty with height 0.
    case MessageType::text:
    case MessageType::download:
        break;
    }
    layout.height = y;
    return layout;
}

// The parameters are taken by value because the coroutine goes on after its caller has returned.
// The QPointer turns null if the widget is destroyed while the dialog is open.
QCoro::Task<> _exportImage(QPointer<QWidget> view, MessageAttachment attachment)
{
    const FileCards::ImageExport source = FileCards::imageExportSource(attachment);
    if (source.networkImage) {
        CardSnack::show(
            view, QStringLiteral("Network image export not supported yet"), SnackBar::Kind::refusal, 4000);
        co_return;
    }
    // Errors are kept as text, so that missing image data and a failed save are logged and shown
    // in one place after the try block.
    QString failure;
    std::optional<QString> saved;
    try {
        if (!source.bytes)
            throw std::runtime_error("Could not read image data");
        saved = co_await Platform::fileDialogs().saveFile(
            QStringLiteral("Save Chart Image"), source.proposedName, exportExtensions(), *source.bytes);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        appLogger().error(QStringLiteral("Error exporting image: %1").arg(failure));
        if (view)
            CardSnack::show(view, QStringLiteral("Export failed: ") + failure, SnackBar::Kind::failure, 4000);
        co_return;
    }
    // No error and no path means that the user closed the dialog.
    if (!saved) {
        if (view)
            CardSnack::show(view, QStringLiteral("Export cancelled"), SnackBar::Kind::refusal, 4000);
        co_return;
    }
    appLogger().info(QStringLiteral("Image exported successfully to: %1").arg(*saved));
    // The view is checked again after the wait; the log entry is written either way.
    if (view)
        CardSnack::show(view, QStringLiteral("Image saved to: ") + *saved, SnackBar::Kind::success, 3000);
}

// Bytes held in memory take precedence over the path. Takes its parameters by value for the same
// reason as _exportImage.
QCoro::Task<> _downloadAttachment(QPointer<QWidget> view, MessageAttachment attachment)
{
    appLogger().info(QStringLiteral("Downloading attachment: %1").arg(attachment.name));
    QString failure;
    try {
        QByteArray bytes;
        if (attachment.bytes) {
            bytes = *attachment.bytes;
        } else {
            QFile file(attachment.path);
            // isFile also turns down folders, which would otherwise reach the read.
            if (!QFileInfo(attachment.path).isFile() || !file.open(QIODevice::ReadOnly))
                throw std::runtime_error("File not found");
            bytes = file.readAll();
        }
        if (!view)
            co_return;
        const auto saved = co_await Platform::fileDialogs().saveFile(
            QStringLiteral("Save File"), attachment.name, {}, bytes);
        // A cancelled dialog ends quietly: failure stays empty and the coroutine returns below
        // without a message.
        if (saved) {
            appLogger().info(QStringLiteral("File saved to: %1").arg(*saved));
            if (view)
                CardSnack::show(view, QStringLiteral("File saved: ") + *saved, SnackBar::Kind::success, 4000);
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty())
        co_return;
    appLogger().error(QStringLiteral("Failed to download attachment: %1").arg(failure));
    if (view)
        CardSnack::show(
            view, QStringLiteral("Failed to download file: ") + failure, SnackBar::Kind::failure, 4000);
}

// Qt replaces the X characters with random ones, so every run gets a folder of its own. An empty
// result means the folder could not be made, and callers have to check for it.
QString privateOpenFolder()
{
    auto &dir = openFolderSlot();
    if (!dir)
        dir = std::make_unique<QTemporaryDir>(
            QDir(Platform::folders().temporary()).filePath(QStringLiteral("dovrelai-open-XXXXXX")));
    return dir->isValid() ? dir->path() : QString();
}

// Resetting the slot deletes the folder with its files, and paths handed out before no longer
// exist. The next privateOpenFolder() makes a new folder.
void forgetOpenedAttachments() { openFolderSlot().reset(); }

// An attachment with bytes is written to the private folder and opened from there; one without is
// opened in place at its own path. Problems on either way are collected in failure and reported
// once at the end.
OpenOutcome _openFile(const std::optional<MessageAttachment> &attachment, QWidget *view)
{
    if (!attachment)
        return OpenOutcome::nothing;
    appLogger().info(QStringLiteral("Opening file: %1").arg(attachment->name));
    QString path = attachment->path;
    QString failure;
    if (attachment->bytes) {
        // A recording exists only in memory: its path is just a name.
        const QString folder = privateOpenFolder();
        // The name comes first, then the path; if neither yields a component, the file is called
        // "attachment".
        const auto component
            = FileCards::lastComponent(attachment->name.isEmpty() ? attachment->path : attachment->name);
        if (folder.isEmpty()) {
            failure = QStringLiteral("no private temporary folder");
        } else {
            path = QDir(folder).filePath(
                FileCards::freeFileName(folder, component.value_or(QStringLiteral("attachment"))));
            try {
                writeFileAtomically(path, *attachment->bytes);
                // Only the owner may read and write the copy, and nobody gets the right to execute
                // it.
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        }
    } else if (!QFileInfo(path).isFile()) {
        failure = QStringLiteral("File not found");
    }
    OpenOutcome outcome = OpenOutcome::failed;
    if (failure.isEmpty()) {
        // Opened and refused return at once with their own message. Only a failure goes on to the
        // shared report below, where outcome still has its initial value.
        switch (openDownloadedFile(path)) {
        case OpenFileResult::opened:
            appLogger().info(QStringLiteral("File opened: %1").arg(path));
            return OpenOutcome::opened;
        case OpenFileResult::refusedExecutable:
            CardSnack::show(view, QStringLiteral("Not opened: programs and scripts are never run"),
                SnackBar::Kind::refusal, 4000);
            return OpenOutcome::refused;
        case OpenFileResult::failed:
            failure = QStringLiteral("the system could not open it");
            break;
        }
    }
    appLogger().error(QStringLiteral("Failed to open file: %1").arg(failure));
    CardSnack::show(view, QStringLiteral("Failed to open file: ") + failure, SnackBar::Kind::failure, 4000);
    return outcome;
}

// True means that the kind is handled here, not that the work succeeded or has finished. False
// leaves the action to the caller.
bool runAttachmentAction(const CardAction &action, const MessageAttachment &attachment, QWidget *view)
{
    switch (action.kind) {
    case CardAction::Kind::openAddress: {
        // The user's click, like a link in the text: the browser fetches it.
        const FileCards::ImageSource source = FileCards::_buildImageWidget(attachment);
        // Other kinds of source have no address for the browser; the click is then used up without
        // effect.
        if (source.kind == FileCards::ImageSource::network)
            Platform::urlOpener().openUrl(QUrl(source.location));
        return true;
    }
    case CardAction::Kind::exportImage:
        // The coroutine gets its own copy of the attachment, so the message may change while the
        // dialog is open.
        startTask(_exportImage(view, attachment), "Export image");
        return true;
    case CardAction::Kind::downloadAttachment:
        startTask(_downloadAttachment(view, attachment), "Download attachment");
        return true;
    case CardAction::Kind::play:
        // The outcome can be dropped, because _openFile shows its failures itself.
        _openFile(attachment, view);
        return true;
    default:
        return false;
    }
}

bool runAction(const CardAction &action, const ChatMessage &message, QWidget *view)
{
    // The attachments after the first carry their index.
    if (action.attachment >= 0) {
        // An index beyond the list is refused here, as at() must not be called with one. With two
        // attachments, index 1 is the second and 2 gives false.
        if (!message.attachments || action.attachment >= message.attachments->size())
            return false;
        return runAttachmentAction(action, message.attachments->at(action.attachment), view);
    }
    const auto attachment = firstAttachment(message);
    // Play counts as handled even without an attachment, when _openFile returns nothing. The other
    // kinds give false in that case.
    if (action.kind == CardAction::Kind::play) {
        _openFile(attachment, view);
        return true;
    }
    return attachment && runAttachmentAction(action, *attachment, view);
}

} // namespace AttachmentCards
