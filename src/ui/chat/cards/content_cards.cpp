/*
 * Builds the layouts of content cards and keeps the caches they draw on. A layout function adds
 * boxes, texts, glyphs and buttons to a CardLayout in painting order, working down with a running
 * y that ends as the height; backgrounds whose height is known last are prepended.
 * layoutToolResult stacks the parts of a result with place(), which shifts them and writes into
 * their actions which item they belong to. ContentCardServices decodes pictures, some on a worker,
 * and when a late one arrives it clears the layouts before calling those who wait, so that they
 * measure anew.
 */
#include "ui/chat/cards/content_cards.h"

#include "content/html_content.h"
#include "core/material_colors.h"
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

#include "core/run_aside.h"
#include "richtext/picture_decode.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include "richtext/image_loader.h"
#include <QDateTime>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

using namespace CardBuild;

namespace {

// The JSON text view shows at most this much in the bubble; the full text
// is one click away in the Tool Output dialog, which is plain text.
constexpr int PreviewLines = 40;
constexpr int PreviewChars = 4000;
// The inner margin of the cards, left, right, above and below.
constexpr int Pad = 12;
// The side of the square click area of an icon button; its glyph is drawn 4 pixels further in, so
// 18 pixels wide.
constexpr int IconButton = 26;

QColor tinted(const QColor &color, int alpha)
{
    QColor c = color;
    c.setAlpha(alpha);
    return c;
}

void namedGlyph(QPainter *p, const QRectF &r, const QColor &color, const char *name)
{
    AppIcons::paintNamed(p, r, QLatin1String(name), color);
}

void circleGlyph(QPainter *p, const QRectF &r, const QColor &color, bool error)
{
    namedGlyph(p, r, color, error ? "outlined/error_outline" : "outlined/check_circle");
}

void copyGlyph(QPainter *p, const QRectF &r, const QColor &color)
{
    AppIcons::paint(p, r, AppIcons::Glyph::Copy, color);
}

void searchGlyph(QPainter *p, const QRectF &r, const QColor &color)
{
    AppIcons::paint(p, r, AppIcons::Glyph::Search, color);
}

void chevronGlyph(QPainter *p, const QRectF &r, const QColor &color, bool up)
{
    AppIcons::paint(p, r, up ? AppIcons::Glyph::ExpandLess : AppIcons::Glyph::ExpandMore, color);
}

// A small round icon button with its action.
void iconButton(CardLayout &layout, const QRect &rect, CardAction action, const QString &toolTip,
    std::function<void(QPainter *, const QRectF &)> paint)
{
    layout.add(glyph(rect.adjusted(4, 4, -4, -4), std::move(paint)));
    layout.add(button(rect, std::move(action), toolTip));
}

QColor tintColor(FileCards::Tint tint, const CardPalette &c)
{
    switch (tint) {
    case FileCards::Tint::green:
        return c.green;
    case FileCards::Tint::red:
        return c.red;
    case FileCards::Tint::blue:
        return c.blue;
    case FileCards::Tint::primary:
        // Leaves the switch for the shared return, which also gives a value outside the enum a
        // colour.
        break;
    }
    return c.primary;
}

// The card of a file with data: tinted icon box, label, name, size, and the
// download square; the whole card is one target.
CardLayout fileCardLayout(const FileCards::FileType &type, const QString &name, const QString &size,
    int width, const CardStyle &style, const CardAction &action)
{
    CardLayout layout;
    const QColor tint = tintColor(type.tint, style.c);
    // Text starts after the margin, the 48 pixel icon box and a gap: 12 + 48 + 12 = 72. In a card
    // 400 wide, 400 - 72 - 48 - 12 leaves 268 for it; the lower bound of 40 keeps the width
    // positive in a very narrow bubble.
    const int textLeft = Pad + 48 + 12;
    const int textWidth = std::max(40, width - textLeft - 48 - Pad);
    const QFontMetrics bold(style.bold);
    // The name may wrap onto two lines, so it is elided to twice the text width, less 8 pixels for
    // what wrapping loses at the line end: 528 for a width of 268. The height below is capped at
    // two lines as well.
    const QString shownName = bold.elidedText(name, Qt::ElideRight, textWidth * 2 - 8);
    const int nameHeight = std::min(textHeight(shownName, style.bold, textWidth), bold.lineSpacing() * 2);
    const int smallLine = QFontMetrics(style.small).lineSpacing();
    // At least the icon box with its margins, 72 pixels, or more when the label, name and size
    // need it.
    const int height = std::max(48 + 2 * Pad, Pad + smallLine + nameHeight + smallLine + Pad);
    layout.height = height;
    layout.add(box(QRect(0, 0, width, height), style.c.surface, tinted(style.c.outline, 90), 12));
    layout.add(box(QRect(Pad, (height - 48) / 2, 48, 48), tinted(tint, 40), {}, 8));
    const FileCards::CardIcon icon = type.icon;
    layout.add(glyph(QRect(Pad + 8, (height - 48) / 2 + 8, 32, 32),
        [icon, tint](QPainter *p, const QRectF &r) { FileGlyphs::paint(p, r, icon, tint); }));
    int y = Pad;
    layout.add(text(
        QRect(textLeft, y, textWidth, smallLine), type.label, style.small, style.c.muted, Qt::AlignLeft));
    y += smallLine;
    layout.add(text(QRect(textLeft, y, textWidth, nameHeight), shownName, style.bold, style.c.onSurface,
        Qt::AlignLeft | Qt::TextWrapAnywhere));
    y += nameHeight;
    layout.add(
        text(QRect(textLeft, y, textWidth, smallLine), size, style.small, style.c.muted, Qt::AlignLeft));
    const QRect square(width - Pad - 36, (height - 36) / 2, 36, 36);
    layout.add(box(square, style.c.primaryContainer, {}, 6));
    const QColor onContainer = style.c.onPrimaryContainer;
    layout.add(glyph(square.adjusted(7, 7, -7, -7),
        [onContainer](QPainter *p, const QRectF &r) { FileGlyphs::paintDownload(p, r, onContainer); }));
    layout.add(button(QRect(0, 0, width, height), action, QStringLiteral("Download")));
    return layout;
}

// The four buttons of an image card's header, right-aligned.
void imageButtons(CardLayout &layout, int width, int top, const QColor &color)
{
    // The actions, the tips and the cases of the switch below are matched by position, so a new
    // button or a new order must change all three, and the count of 4 in the loop and the offset.
    const CardAction::Kind actions[] { CardAction::Kind::imagePreview, CardAction::Kind::imageEmbed,
        CardAction::Kind::imageDownload, CardAction::Kind::imageFullScreen };
    const QStringList tips { QStringLiteral("Preview HTML"), QStringLiteral("Copy HTML embed code"),
        QStringLiteral("Download image"), QStringLiteral("Fullscreen") };
    for (int i = 0; i < 4; ++i) {
        // Counted from the right edge in steps of 28. In a card 400 wide the buttons start at 280,
        // 308, 336 and 364.
        const QRect r(width - 8 - (4 - i) * (IconButton + 2), top, IconButton, IconButton);
        std::function<void(QPainter *, const QRectF &)> paint;
        switch (i) {
        case 0:
            paint = [color](QPainter *p, const QRectF &g) { namedGlyph(p, g, color, "filled/code"); };
            break;
        case 1:
            paint = [color](QPainter *p, const QRectF &g) { copyGlyph(p, g, color); };
            break;
        case 2:
            paint = [color](QPainter *p, const QRectF &g) { FileGlyphs::paintDownload(p, g, color); };
            break;
        default:
            paint = [color](QPainter *p, const QRectF &g) { namedGlyph(p, g, color, "filled/fullscreen"); };
        }
        iconButton(layout, r, actions[i], tips[i], std::move(paint));
    }
}

// An image card's frame, header (its accent's tint, glyph and title) and
// buttons around a body `height` tall; the frame goes first, so everything
// else draws over it.
void frameImageCard(CardLayout &layout, int width, int header, int height, const QColor &accent, int tint,
    const QString &title, const CardStyle &style)
{
    layout.height = height;
    // Prepended in reverse: the header tint goes in first and the frame then goes before it, so
    // painting runs frame, header, body. A body image that was prepended earlier still ends up
    // above both.
    layout.elements.prepend(box(QRect(0, 0, width, header), tinted(accent, tint), {}, 12));
    layout.elements.prepend(
        box(QRect(0, 0, width, height), style.c.surface, tinted(style.c.outline, 110), 12));
    layout.add(glyph(QRect(10, 7, 22, 22),
        [accent](QPainter *p, const QRectF &r) { FileGlyphs::paintImage(p, r, accent); }));
    layout.add(text(QRect(38, 0, width / 2, header), title, style.smallBold, style.c.onSurface,
        Qt::AlignLeft | Qt::AlignVCenter));
    // A top of 5 centres the 26 pixel buttons in the 36 pixel header both image cards use.
    imageButtons(layout, width, 5, style.c.onSurfaceVariant);
}

// An error box inside a card.
int errorBox(CardLayout &layout, int y, int width, const QStringList &lines, const CardStyle &style)
{
    int h = Pad;
    QList<std::pair<QString, QFont>> rows;
    // The font follows the position: the first line is bold, the third is monospaced, the rest are
    // small. A caller that wants its detail monospaced without a second line passes an empty
    // string in between, as layoutImageCard does.
    for (int i = 0; i < lines.size(); ++i)
        rows.append({ lines[i], i == 2 ? style.mono : (i == 0 ? style.smallBold : style.small) });
    int total = Pad;
    for (const auto &[line, font] : rows)
        total += textHeight(line, font, width - 2 * Pad - 32) + 2;
    // The box must be added before its texts to lie behind them, so the total height is measured
    // in a pass of its own. The minimum of 56 leaves room for the icon beside a single line.
    total = std::max(total + Pad, 56);
    layout.add(box(QRect(8, y, width - 16, total), tinted(style.c.red, 25), style.c.red, 8));
    const QColor red = style.c.red;
    layout.add(glyph(QRect(8 + Pad - 4, y + Pad - 2, 24, 24),
        [red](QPainter *p, const QRectF &r) { circleGlyph(p, r, red, true); }));
    for (const auto &[line, font] : rows) {
        const int lh = textHeight(line, font, width - 2 * Pad - 40);
        layout.add(text(QRect(8 + Pad + 28, y + h, width - 2 * Pad - 40, lh), line, font, red,
            Qt::AlignLeft | Qt::TextWrapAnywhere));
        h += lh + 2;
    }
    // Returns the bottom edge, from which the caller continues or takes its card height.
    return y + total;
}

QString messageKeyPart(const QString &data)
{
    // The text itself identifies the image; its size and ends keep the key short.
    return QStringLiteral("%1:%2:%3").arg(data.size()).arg(data.left(48), data.right(48));
}

} // namespace

ContentCardServices::ContentCardServices(ImageLoader *networkImages)
    : now([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_networkImages(networkImages)
{
    // Without a loader the object still works: networkImage() returns a null image and
    // networkImageFailed() returns true.
    if (!networkImages)
        return;
    // m_context, a member, is the receiver, so Qt drops the connection when it is destroyed and
    // the lambda does not run on services that are gone.
    QObject::connect(networkImages, &ImageLoader::imagesReady, &m_context, [this](const QList<QUrl> &urls) {
        clearLayouts();
        for (const QUrl &ready : urls) {
            // take() removes the waiters before they are called, so a callback that asks for the
            // image again starts a new list and does not alter the one being walked.
            for (const auto &callback : m_imageWaiters.take(ready))
                callback();
        }
    });
}

// Decodes image data once and remembers the outcome, failures included, so a broken image is not
// decoded again at each layout while its entry lasts. The returned object has either an image or
// an error text.
std::shared_ptr<const ContentCardServices::DecodedImage> ContentCardServices::image(const QString &base64)
{
    const QString key = messageKeyPart(base64);
    if (auto found = m_images.value(key))
        return found;
    auto decoded = std::make_shared<DecodedImage>();
    const auto bytes = FileCards::decodeBase64(base64);
    if (!bytes) {
        // Kept apart from bytes that decode but are no image, because the cards word the two cases
        // differently and the chart card drops its frame for this one.
        decoded->notBase64 = true;
        decoded->error = QStringLiteral("the data is not valid base64");
        appLogger().warning(QStringLiteral("Invalid base64 image data: %1").arg(base64.left(100)));
    } else {
        decoded->image = QImage::fromData(*bytes);
        if (decoded->image.isNull())
            decoded->error = QStringLiteral("the bytes are not an image");
    }
    // The cache is emptied as a whole once it holds more than 64 images. Callers keep what they
    // hold, since the entries are shared pointers.
    if (m_images.size() > 64)
        m_images.clear();
    m_images.insert(key, decoded);
    return decoded;
}

std::shared_ptr<const CardLayout> ContentCardServices::layout(
    const QString &key, const std::function<CardLayout()> &make)
{
    if (auto found = m_layouts.value(key))
        return found;
    // Built before the cache is touched. The shared pointer lets a caller finish painting or hit
    // testing with a layout even if clearLayouts() runs meanwhile.
    auto made = std::make_shared<const CardLayout>(make());
    if (m_layouts.size() > 256)
        m_layouts.clear();
    m_layouts.insert(key, made);
    return made;
}

ContentCardServices::AttachedPicture ContentCardServices::attachedPicture(
    const QByteArray &bytes, std::function<void()> whenReady)
{
    // The size and a hash of both ends tell the pictures apart without a
    // pass over megabytes.
    constexpr qsizetype End = 4096;
    // min() keeps both views inside the data. A picture of 1000 bytes is hashed in full twice; one
    // of 5 MB contributes its first and last 4096 bytes.
    const QString key = QStringLiteral("bytes:%1:%2:%3")
                            .arg(bytes.size())
                            .arg(qHash(QByteArrayView(bytes).first(std::min(End, bytes.size()))))
                            .arg(qHash(QByteArrayView(bytes).last(std::min(End, bytes.size()))));
    // Looked up with constFind rather than value(), because a picture that could not be decoded is
    // stored as a null image. It counts as found and comes back with true, meaning that no further
    // wait will help.
    if (const auto found = m_pictures.constFind(key); found != m_pictures.constEnd())
        return { *found, true };
    // The lambda holds the bytes itself, as it may run on the worker after the caller has
    // returned; QByteArray shares its data, so this copies no picture.
    return picture(
        key, [bytes] { return PictureDecode::scaled(bytes); }, PictureDecode::isCheap(bytes),
        std::move(whenReady));
}

ContentCardServices::AttachedPicture ContentCardServices::attachedFilePicture(
    const QString &path, std::function<void()> whenReady)
{
    const QFileInfo info(path);
    // Size and modification time are in the key, so a file that was rewritten is read again and
    // not served from its old picture.
    const QString key = QStringLiteral("file:%1:%2:%3")
                            .arg(path)
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch());
    if (const auto found = m_pictures.constFind(key); found != m_pictures.constEnd())
        return { *found, true };
    // Read on the worker too: the file may be tens of megabytes.
    return picture(
        key,
        [path] {
            QFile file(path);
            // The size is checked before reading. A file above the limit yields a null image,
            // which is then remembered like a failed decode.
            return file.size() <= MaxImageBytes ? PictureDecode::scaledFile(path) : QImage();
        },
        false, std::move(whenReady));
}

// Fetches a picture that is not cached yet. A cheap one is decoded at once and returned as done,
// without calling whenReady. Otherwise the call returns an empty answer, the decoding goes to a
// worker, and whenReady runs when it ends, whether or not it gave an image. Requests for the same
// key during that time join the one that is running.
ContentCardServices::AttachedPicture ContentCardServices::picture(
    const QString &key, std::function<QImage()> decode, bool cheap, std::function<void()> whenReady)
{
    if (cheap) {
        const QImage image = decode();
        keepPicture(key, image);
        return { image, true };
    }
    // Must be read before the next line, since operator[] creates the entry and contains() would
    // then be true even for the first request.
    const bool started = m_decoding.contains(key);
    QList<std::function<void()>> &waiting = m_decoding[key];
    if (whenReady)
        waiting.append(std::move(whenReady));
    if (started)
        return {};
    auto *watcher = new QFutureWatcher<QImage>(&m_context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, &m_context, [this, watcher, key] {
        // Deleted later and not here, because the watcher is still sending the signal that led to
        // this call.
        watcher->deleteLater();
        QImage image;
        try {
            // result() throws again what the worker threw. The image then stays null and goes on
            // to be stored, so those waiting are released in that case too.
            image = watcher->result();
        } catch (...) {
            appLogger().warning(QStringLiteral("An attached picture could not be decoded"));
        }
        // The order matters: the picture is stored and the old layouts dropped before the
        // callbacks, whose relayout would otherwise find neither. take() ends the entry for this
        // key before the first of them runs.
        keepPicture(key, image);
        clearLayouts();
        for (const std::function<void()> &ready : m_decoding.take(key))
            ready();
    });
    // Set after connecting, so that a decode that finishes at once is still noticed.
    watcher->setFuture(runAside(std::move(decode)));
    return {};
}

void ContentCardServices::keepPicture(const QString &key, const QImage &image)
{
    // Pictures of up to 10 MB each: a bound in bytes, not in pictures.
    constexpr qint64 MaxPictureBytes = 160 * 1024 * 1024;
    // The whole cache is dropped when the new picture would pass the limit: 155 MB held plus one
    // of 10 MB starts over with 10 MB. A picture larger than the limit is still kept, alone, until
    // the next one comes.
    if (m_pictureBytes + image.sizeInBytes() > MaxPictureBytes) {
        m_pictures.clear();
        m_pictureBytes = 0;
    }
    m_pictures.insert(key, image);
    // Added at each insert, so a key must not be inserted while it is still present, or its bytes
    // count twice. The callers look the key up first.
    m_pictureBytes += image.sizeInBytes();
}

// Returns the loaded image, or a null one if it is not there. The null answer does not tell
// waiting from failure; networkImageFailed() does.
QImage ContentCardServices::networkImage(const QString &url, std::function<void()> whenLoaded)
{
    const QUrl address(url);
    if (!m_networkImages || !ImageLoader::isFetchable(address))
        return {};
    if (const std::optional<QImage> image = m_networkImages->image(address))
        return *image;
    // An address that has failed is not waited for. The others keep their callback until
    // imagesReady names the address, and several callbacks may wait for one address.
    if (whenLoaded && !m_networkImages->failed(address))
        m_imageWaiters[address].append(std::move(whenLoaded));
    return {};
}

bool ContentCardServices::networkImageFailed(const QString &url) const
{
    const QUrl address(url);
    // A missing loader and an address that cannot be fetched count as failed, so a card does not
    // wait for an image that will not come.
    return !m_networkImages || !ImageLoader::isFetchable(address) || m_networkImages->failed(address);
}

// Drops the layouts alone. Decoded images and pictures stay in their own caches, so the rebuild
// does not decode them again.
void ContentCardServices::clearLayouts() { m_layouts.clear(); }

CardStyle::CardStyle(CardPalette palette, const QFont &font)
    : c(std::move(palette))
    , base(font)
    , small(font)
    , smallItalic(font)
    , bold(font)
    , smallBold(font)
    , mono(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    // Qt reports a point size of -1 for a font set in pixels; 10 points stands in for it then. A
    // size of 10 gives small text of 8.5.
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    small.setPointSizeF(size * 0.85);
    // Copied once the small size is set, so the italic and the bold variant below inherit it.
    smallItalic = small;
    smallItalic.setItalic(true);
    bold.setBold(true);
    smallBold = small;
    smallBold.setBold(true);
    mono.setPixelSize(12);
}

namespace ContentCards {

// Appends a finished part at an offset and returns its bottom edge. The caller must carry that
// value on, as layout.height is not touched here. The within function may amend the actions being
// moved, which is how an item or image number gets into clicks that were laid out without knowing
// it.
int place(
    CardLayout &layout, const CardLayout &part, int x, int y, const std::function<void(CardAction &)> &within)
{
    for (CardElement e : part.elements) {
        e.rect.translate(x, y);
        // Elements without an action are skipped, so within() sees just what can be clicked.
        if (e.action.kind != CardAction::Kind::none && within)
            within(e.action);
        layout.elements.append(std::move(e));
    }
    return y + part.height;
}

CardLayout layoutFileList(const QStringList &paths, int width, const CardStyle &style)
{
    CardLayout layout;
    const int n = int(paths.size());
    const int line = QFontMetrics(style.base).lineSpacing();
    const int smallLine = QFontMetrics(style.small).lineSpacing();
    int y = 8;
    const QColor primary = style.c.primary;
    layout.add(glyph(QRect(8, y, 22, 22),
        [primary](QPainter *p, const QRectF &r) { FileGlyphs::paintDownload(p, r, primary); }));
    layout.add(text(QRect(36, y, width - 80, 22), QStringLiteral("Files (%1)").arg(n), style.bold,
        style.c.onSurface, Qt::AlignLeft | Qt::AlignVCenter));
    // The button appears as soon as the list fills the card's rows, even if no file is left out.
    if (n >= FileLists::CardRows) {
        const QColor muted = style.c.onSurfaceVariant;
        iconButton(layout, QRect(width - 8 - IconButton, y - 2, IconButton, IconButton),
            CardAction::Kind::allFiles, QStringLiteral("View all files"),
            [muted](QPainter *p, const QRectF &r) { searchGlyph(p, r, muted); });
    }
    y += 30;
    const int rows = std::min(n, FileLists::CardRows);
    for (int i = 0; i < rows; ++i) {
        const QString &path = paths[i];
        const QString name = FileLists::fileName(path);
        // A bare file name equals its path, so the second line would repeat the first and is left
        // out.
        const bool showPath = name != path;
        // With lines of 16 and 14 pixels a row is 10 + 16 + 14 + 10 = 50 high, or 36 without the
        // path.
        const int h = 10 + line + (showPath ? smallLine : 0) + 10;
        const QRect row(0, y, width, h);
        layout.add(box(row, tinted(style.c.primary, 14), tinted(style.c.outline, 70), 8));
        const FileLists::RowIcon icon = FileLists::_getFileIcon(name);
        layout.add(glyph(QRect(10, y + (h - 24) / 2, 24, 24),
            [icon, primary](QPainter *p, const QRectF &r) { FileGlyphs::paint(p, r, icon, primary); }));
        QFont medium = style.base;
        medium.setWeight(QFont::Medium);
        // Elided with the same medium font it is painted in; measuring with the base font could
        // let the wider text run into the download glyph.
        layout.add(text(QRect(44, y + 10, width - 44 - 40, line), elided(name, medium, width - 84), medium,
            style.c.onSurface, Qt::AlignLeft));
        if (showPath)
            layout.add(text(QRect(44, y + 10 + line, width - 44 - 40, smallLine),
                elided(path, style.small, width - 84), style.small, style.c.muted, Qt::AlignLeft));
        const QColor muted = style.c.onSurfaceVariant;
        layout.add(glyph(QRect(width - 32, y + (h - 20) / 2, 20, 20),
            [muted](QPainter *p, const QRectF &r) { FileGlyphs::paintDownload(p, r, muted); }));
        // The action carries the full path, not the elided text, since runFileListAction requests
        // exactly this argument.
        layout.add(button(row, CardAction(CardAction::Kind::downloadFile, path), path));
        y += h + 4;
    }
    const QString footer = FileLists::cardFooter(n);
    if (!footer.isEmpty()) {
        layout.add(text(
            QRect(8, y, width - 16, smallLine), footer, style.smallItalic, style.c.muted, Qt::AlignLeft));
        y += smallLine + 4;
    }
    layout.height = y;
    return layout;
}

// Lays out an image item of a tool result. Without data it is one line of red text with no frame
// or buttons. Otherwise the body is built first, an error box or the picture, and frameImageCard
// then puts the frame and header around the height reached. The buttons are there even when the
// picture cannot be shown.
CardLayout layoutImageCard(
    const MCPContent &item, int width, const CardStyle &style, ContentCardServices &services)
{
    CardLayout layout;
    if (!item.data) {
        QFont italic = style.smallItalic;
        const QString message = QStringLiteral("[Invalid image content - no data field]");
        layout.height = textHeight(message, italic, width) + 4;
        layout.add(text(QRect(0, 0, width, layout.height), message, italic, style.c.red));
        return layout;
    }
    const int header = 36;
    int y = header;
    const auto decoded = services.image(FileCards::base64Part(*item.data));
    CardLayout body;
    if (decoded->notBase64) {
        y = errorBox(layout, y + 8, width,
                { QStringLiteral("Invalid base64 image data"), QString(),
                    QStringLiteral("Error: ") + decoded->error },
                style)
            + 8;
    } else if (decoded->image.isNull()) {
        QStringList lines { QStringLiteral("Failed to display image") };
        if (item.mimeType)
            lines << QStringLiteral("MIME type: ") + *item.mimeType;
        y = errorBox(layout, y + 8, width, lines, style) + 8;
    } else {
        const QSize fitted = decoded->image.size().scaled(QSize(width - 16, 400), Qt::KeepAspectRatio);
        // A picture that fits keeps its size; larger ones shrink to the card's inner width and 400
        // pixels of height, and none is enlarged. In a card 416 wide, 800 x 600 becomes 400 x 300,
        // while 200 x 100 stays as it is.
        const QSize shown = decoded->image.width() <= width - 16 && decoded->image.height() <= 400
            ? decoded->image.size()
            : fitted;
        CardElement image;
        image.type = CardElement::Type::Image;
        image.rect = QRect(8, y + 8, width - 16, shown.height());
        image.image = decoded->image;
        y += shown.height() + 16;
        layout.elements.prepend(image);
    }
    frameImageCard(layout, width, header, y, style.c.primary, 22, QStringLiteral("Image"), style);
    return layout;
}

CardLayout layoutChartImage(const QString &base64, const QString &mimeType, int width, const CardStyle &style,
    ContentCardServices &services)
{
    Q_UNUSED(mimeType)
    CardLayout layout;
    // The data must be bare base64 here; a data URL prefix is not removed as in layoutImageCard.
    const auto decoded = services.image(base64);
    if (decoded->notBase64) {
        // Data that is not base64 gives just the error box. There is no frame, and so no buttons
        // that would have nothing to work on.
        layout.height
            = errorBox(layout, 0, width, { QStringLiteral("Error loading image: ") + decoded->error }, style);
        appLogger().error(QStringLiteral("Error building image from base64: %1").arg(decoded->error));
        return layout;
    }
    const int header = 36;
    int y = header;
    if (decoded->image.isNull()) {
        y = errorBox(
                layout, y + 8, width, { QStringLiteral("Failed to display image: ") + decoded->error }, style)
            + 8;
    } else {
        // Only the width is limited; 1 << 20 is a height too large to matter. In a card 416 wide,
        // a chart of 800 x 1000 becomes 400 x 500, where layoutImageCard would stop at a height of
        // 400.
        const QSize shown = decoded->image.width() <= width - 16
            ? decoded->image.size()
            : decoded->image.size().scaled(QSize(width - 16, 1 << 20), Qt::KeepAspectRatio);
        CardElement image;
        image.type = CardElement::Type::Image;
        image.rect = QRect(8, y + 8, width - 16, shown.height());
        image.image = decoded->image;
        layout.elements.prepend(image);
        y += shown.height() + 16;
    }
    frameImageCard(layout, width, header, y, style.c.secondary, 26, QStringLiteral("Chart Image"), style);
    return layout;
}

CardLayout layoutFileItem(const MCPContent &item, qint64 nowMs, int width, const CardStyle &style)
{
    if (item.data) {
        const FileCards::FileType type = FileCards::fileItemType(item.mimeType.value_or(QString()));
        // The name is made from the given time, so it belongs to this layout; a rebuild at a later
        // time may show another one.
        const QString name = FileCards::generatedName(QStringLiteral("download_"), nowMs, type.extension);
        // The name goes with the action, so the file is saved as shown.
        return fileCardLayout(type, name,
            FileCards::_formatFileSize(ToolResultContent::decodedBase64Length(item.data->size())), width,
            style, CardAction(CardAction::Kind::saveFile, name));
    }
    // The card of a file item without data.
    CardLayout layout;
    const QString mime = item.mimeType.value_or(QStringLiteral("application/octet-stream"));
    const int line = QFontMetrics(style.bold).lineSpacing();
    const int smallLine = QFontMetrics(style.small).lineSpacing();
    const int height = std::max(56, Pad + line + smallLine + Pad);
    layout.height = height;
    layout.add(box(QRect(0, 0, width, height), tinted(style.c.primary, 12), tinted(style.c.outline, 90), 8));
    const FileCards::CardIcon icon = FileCards::_getFileIconFromMimeType(mime);
    const QColor primary = style.c.primary;
    layout.add(glyph(QRect(Pad, (height - 32) / 2, 32, 32),
        [icon, primary](QPainter *p, const QRectF &r) { FileGlyphs::paint(p, r, icon, primary); }));
    // The 44 pixels beyond the word hold the space before the glyph, the glyph, the gap and the
    // right margin; the text starts 30 pixels in.
    const int buttonWidth = QFontMetrics(style.base).horizontalAdvance(QStringLiteral("Download")) + 44;
    // What remains between the icon and the button. In a card 400 wide with a button of 110 it is
    // 400 - 12 - 32 - 12 - 110 - 24 = 210.
    const int textWidth = width - Pad - 32 - 12 - buttonWidth - 2 * Pad;
    layout.add(text(QRect(Pad + 44, Pad, textWidth, line),
        elided(FileCards::_getFileNameFromMimeType(mime), style.bold, textWidth), style.bold,
        style.c.onSurface, Qt::AlignLeft));
    layout.add(text(QRect(Pad + 44, Pad + line, textWidth, smallLine),
        elided(mime + QStringLiteral(" • ") + QStringLiteral("Unknown size"), style.small, textWidth),
        style.small, style.c.muted, Qt::AlignLeft));
    const QRect buttonRect(width - Pad - buttonWidth, (height - 30) / 2, buttonWidth, 30);
    layout.add(box(buttonRect, style.c.primary, {}, 15));
    const QColor onPrimary = style.c.onPrimary;
    layout.add(glyph(QRect(buttonRect.left() + 8, buttonRect.top() + 6, 18, 18),
        [onPrimary](QPainter *p, const QRectF &r) { FileGlyphs::paintDownload(p, r, onPrimary); }));
    layout.add(text(buttonRect.adjusted(30, 0, -8, 0), QStringLiteral("Download"), style.base, onPrimary,
        Qt::AlignLeft | Qt::AlignVCenter));
    // Without data this click leads to the notice that no file data is available.
    layout.add(button(buttonRect, CardAction::Kind::attachmentDownload, QStringLiteral("Download")));
    return layout;
}

CardLayout layoutEmbeddedFile(const EmbeddedFile &record, int width, const CardStyle &style)
{
    // The action names no file; runToolResultAction finds the record again through the item number
    // that place() writes in.
    CardLayout layout = fileCardLayout(FileCards::embeddedFileType(record.mimeType), record.fileName,
        FileCards::_formatFileSize(record.size), width, style, CardAction::Kind::saveEmbedded);
    if (record.message && !record.message->isEmpty()) {
        const int h = textHeight(*record.message, style.smallItalic, width - 2 * Pad) + 2 * 8;
        // The message gets a box of its own 6 pixels below the card. It lies outside the card's
        // button, so clicking it does not download.
        const int y = layout.height + 6;
        layout.add(box(QRect(0, y, width, h), tinted(style.c.outline, 18), tinted(style.c.outline, 70), 6));
        layout.add(text(QRect(Pad, y + 8, width - 2 * Pad, h - 16), *record.message, style.smallItalic,
            style.c.onSurfaceVariant));
        layout.height = y + h;
    }
    return layout;
}

CardLayout layoutJsonText(const JsonTextView &view, int width, const CardStyle &style)
{
    CardLayout layout;
    int y = Pad;
    if (view.isJson) {
        const QColor primary = style.c.primary;
        layout.add(glyph(QRect(Pad, y, 22, 20),
            [primary](QPainter *p, const QRectF &r) { namedGlyph(p, r, primary, "filled/data_object"); }));
        layout.add(text(QRect(Pad + 28, y, width / 2, 20), QStringLiteral("JSON Format"), style.smallBold,
            style.c.onSurface, Qt::AlignLeft | Qt::AlignVCenter));
        const QColor muted = style.c.onSurfaceVariant;
        iconButton(layout, QRect(width - Pad - IconButton + 4, y - 3, IconButton, IconButton),
            CardAction::Kind::fullText, QStringLiteral("View full screen"),
            [muted](QPainter *p, const QRectF &r) { searchGlyph(p, r, muted); });
        y += 28;
    }
    // The bubble shows the beginning; megabytes are read in the dialog.
    QString shown = view.displayText.left(PreviewChars);
    qsizetype cut = -1;
    // Looks for the 40th line break and cuts there. A text of 100 lines stops after its 40th; one
    // with fewer breaks leaves cut at -1 and is shown up to the character limit. Moving past the
    // break found keeps the next search from finding it again.
    for (int i = 0, at = 0; i < PreviewLines; ++i) {
        at = int(shown.indexOf(QLatin1Char('\n'), at));
        if (at < 0)
            break;
        if (i == PreviewLines - 1)
            cut = at;
        ++at;
    }
    if (cut >= 0)
        shown.truncate(cut);
    const int textWidth = width - 2 * Pad;
    const int h = textHeight(shown, style.mono, textWidth);
    layout.add(text(QRect(Pad, y, textWidth, h), shown, style.mono, style.c.onSurface,
        Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere));
    y += h;
    // Counts what either limit removed: a single line of 5000 characters shows 4000 and announces
    // 1000 more. At zero the link is left out.
    const qsizetype hidden = view.displayText.size() - shown.size();
    if (hidden > 0) {
        const QString more = QStringLiteral("… %1 more characters: open the full view").arg(hidden);
        const int lh = QFontMetrics(style.smallItalic).lineSpacing();
        layout.add(
            text(QRect(Pad, y + 6, textWidth, lh), more, style.smallItalic, style.c.link, Qt::AlignLeft));
        // The click area is as wide as the words and not the whole line.
        layout.add(button(QRect(Pad, y + 6, QFontMetrics(style.smallItalic).horizontalAdvance(more), lh),
            CardAction::Kind::fullText, QStringLiteral("View full screen")));
        y += lh + 6;
    }
    y += Pad;
    // The frame needs the final height, so it comes last and is prepended to lie behind the text.
    layout.elements.prepend(box(QRect(0, 0, width, y), {}, tinted(style.c.outline, 110), 8));
    layout.height = y;
    return layout;
}

CardLayout layoutHtmlItem(
    const QString &text, int width, const CardStyle &style, ContentCardServices &services)
{
    // Text before, the HTML's inline images, the HTML card, text after.
    const HtmlContent::HtmlSplit split = HtmlContent::splitHtmlText(text);
    CardLayout layout;
    int y = 0;
    if (!split.before.isEmpty())
        y = place(layout, layoutJsonText(JsonTextView { split.before, false }, width, style), 0, y) + 8;
    for (qsizetype i = 0; i < split.images.size(); ++i) {
        const HtmlContent::InlineImage &image = split.images[i];
        // The image's number is written into its actions here; layoutToolResult later adds the
        // item number to the same actions. Both are needed to find the image again on a click.
        y = place(layout, layoutChartImage(image.base64, image.mimeType, width, style, services), 0, y,
                [i](CardAction &a) { a.chart = int(i); })
            + 8;
    }
    HtmlThumbnailer::Thumbnail thumbnail;
    if (services.htmlThumbnail) {
        thumbnail = services.htmlThumbnail(split.html);
    } else {
        // Without a thumbnail source the card shows the error text at once and does not appear to
        // be generating.
        thumbnail.isGenerating = false;
        thumbnail.errorText = QStringLiteral("Could not generate preview");
    }
    const HtmlCard card(split.html, thumbnail);
    const int height = card.heightForWidth(width, style.base);
    const QRect area(0, y, width, height);
    const QFont font = style.base;
    const bool dark = style.c.dark;
    // Everything is captured by value because the layout stays in the cache and paints long after
    // this function has returned. The size is taken from the captured width and height, and the
    // painter's rectangle supplies just the position.
    layout.add(glyph(area, [card, font, dark, width, height](QPainter *p, const QRectF &r) {
        card.paint(p, QRect(r.topLeft().toPoint(), QSize(width, height)), font, ChatColors::forTheme(dark));
    }));
    // The button areas come from the same card object that does the painting, so the clicks land
    // where the buttons are drawn.
    const HtmlCard::Layout parts = card.layout(area, font);
    layout.add(button(parts.copyButton, CardAction::Kind::htmlCopy, QStringLiteral("Copy HTML")));
    layout.add(button(parts.showButton, CardAction::Kind::htmlShow, QStringLiteral("Show HTML")));
    y += height;
    if (!split.after.isEmpty())
        y = place(layout, layoutJsonText(JsonTextView { split.after, false }, width, style), 0, y + 8);
    layout.height = y;
    return layout;
}

CardLayout layoutToolResult(const ToolResultAnalysis &analysis, const MCPToolResult &result, bool expanded,
    int width, const CardStyle &style, ContentCardServices &services)
{
    CardLayout layout;
    const QColor status = analysis.isError ? style.c.red : style.c.green;
    const bool downloadable = analysis.summary.downloadable;
    const int header = 40;
    int x = Pad;
    const bool error = analysis.isError;
    layout.add(glyph(QRect(x, 9, 22, 22),
        [status, error](QPainter *p, const QRectF &r) { circleGlyph(p, r, status, error); }));
    x += 28;
    const QString title = error ? QStringLiteral("Tool Error") : QStringLiteral("Tool Result");
    const int titleWidth = QFontMetrics(style.bold).horizontalAdvance(title);
    layout.add(text(QRect(x, 0, titleWidth + 2, header), title, style.bold, style.c.onSurface,
        Qt::AlignLeft | Qt::AlignVCenter));
    x += titleWidth + 10;
    if (downloadable) {
        const QColor primary = style.c.primary;
        const bool imageIcon = analysis.summary.imageIcon;
        layout.add(glyph(QRect(x, 10, 20, 20), [primary, imageIcon](QPainter *p, const QRectF &r) {
            imageIcon ? FileGlyphs::paintImage(p, r, primary) : FileGlyphs::paintDownload(p, r, primary);
        }));
        x += 26;
    }
    const int right = width - Pad - 2 * (IconButton + 2);
    // Room between the title and the two icon buttons, less a gap of 8. In a card 400 wide the
    // buttons' share starts at 332; with x at 130 this gives 194, and zero once the title takes it
    // all.
    const int chipSpace = std::max(0, right - x - 8);
    const QString chip = elided(analysis.chipText(), style.small, chipSpace - 16);
    const int chipWidth = std::min(chipSpace, QFontMetrics(style.small).horizontalAdvance(chip) + 16);
    // 16 is the chip's own side margin, so a chip no wider than that has no text and is not drawn.
    if (chipWidth > 16) {
        layout.add(box(QRect(x, 10, chipWidth, 20), tinted(status, 40), {}, 10));
        layout.add(text(QRect(x, 10, chipWidth, 20), chip, style.small, style.c.onSurface, Qt::AlignCenter));
    }
    // The header toggles the panel as far as the icon buttons, and stops before them so that
    // copying does not also fold it.
    layout.add(button(QRect(0, 0, width - Pad - 2 * (IconButton + 2), header), CardAction::Kind::togglePanel,
        expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand")));
    const QColor muted = style.c.onSurfaceVariant;
    iconButton(layout, QRect(width - Pad - 2 * IconButton - 2, 7, IconButton, IconButton),
        CardAction::Kind::copyResult, QStringLiteral("Copy result"),
        [muted](QPainter *p, const QRectF &r) { copyGlyph(p, r, muted); });
    iconButton(layout, QRect(width - Pad - IconButton, 7, IconButton, IconButton),
        CardAction::Kind::togglePanel, expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"),
        [muted, expanded](QPainter *p, const QRectF &r) { chevronGlyph(p, r, muted, expanded); });
    int y = header;
    // The hint stands outside the expanded part, so a closed result still says that it holds
    // something to download.
    if (downloadable) {
        const int lh = textHeight(analysis.summary.hint, style.smallItalic, width - 2 * Pad);
        layout.add(text(
            QRect(Pad, y - 4, width - 2 * Pad, lh), analysis.summary.hint, style.smallItalic, style.c.muted));
        y += lh + 4;
    }
    if (expanded) {
        const int inner = width - 2 * Pad;
        y += 4;
        if (analysis.items.isEmpty()) {
            const int lh = QFontMetrics(style.smallItalic).lineSpacing();
            layout.add(text(QRect(Pad, y, inner, lh), QStringLiteral("[Empty tool result]"),
                style.smallItalic, style.c.muted));
            y += lh + 8;
        }
        for (qsizetype i = 0; i < analysis.items.size(); ++i) {
            const AnalysedItem &item = analysis.items[i];
            // The raw content is read with the index of the analysis, so result must be the one it
            // was made from and have at least as many entries.
            const MCPContent &content = result.content[i];
            // Gives the part's actions their item number, which runToolResultAction uses to find
            // the content. The chart number set by layoutHtmlItem is left alone.
            const auto within = [i](CardAction &a) { a.item = int(i); };
            CardLayout part;
            switch (item.kind) {
            case ContentKind::filelist:
                if (!item.paths.isEmpty())
                    part = layoutFileList(item.paths, inner, style);
                break;
            case ContentKind::image:
                part = layoutImageCard(content, inner, style, services);
                break;
            case ContentKind::file:
                part = layoutFileItem(content, services.now(), inner, style);
                break;
            case ContentKind::html:
                part = layoutHtmlItem(content.text.value_or(QString()), inner, style, services);
                break;
            case ContentKind::embedded_file:
            case ContentKind::text:
                if (item.view) {
                    // The analysed view decides the card: formatted text, an image, or a file. The
                    // last branch uses std::get, which throws on another type, so a new kind of
                    // view needs its own branch before it. An item without a view adds nothing but
                    // the gap.
                    if (const auto *view = std::get_if<JsonTextView>(&*item.view))
                        part = layoutJsonText(*view, inner, style);
                    else if (const auto *image = std::get_if<EmbeddedImage>(&*item.view))
                        part = layoutImageCard(MCPContent { QStringLiteral("image"), std::nullopt,
                                                   image->content, image->mimeType },
                            inner, style, services);
                    else
                        part = layoutEmbeddedFile(std::get<EmbeddedFile>(*item.view), inner, style);
                }
                break;
            }
            y = place(layout, part, Pad, y, within) + 8;
        }
    }
    y += 4;
    // Prepended because the height is known only now; the tint thereby lies behind the header and
    // the parts.
    layout.elements.prepend(box(QRect(0, 0, width, y), tinted(status, 22), tinted(status, 140), 10));
    layout.height = y;
    return layout;
}

} // namespace ContentCards
