/*
 * Shows the pending attachments as a row of tiles that scrolls sideways. The strip keeps no list
 * of its own: its buttons change the PendingAttachments, whose changed signal leads to rebuild(),
 * which throws away the tiles and makes them anew. A tile starts with an icon and a name, and
 * showPicture() covers these with the picture, at once or after a worker has decoded it. Tiles can
 * therefore disappear while a decode is running, and the watcher's ownership takes care of that.
 */
#include "ui/chat/input/attachment_strip.h"

#include "content/input_message.h"
#include "core/material_colors.h"
#include "core/run_aside.h"
#include "richtext/picture_decode.h"
#include "records/chat_message.h"
#include "ui/chat/input/input_bar_look.h"
#include "ui/chat/input/pending_attachments.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/theme_palette.h"

#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace InputBarLook;

AttachmentStrip::AttachmentStrip(PendingAttachments &attachments, QWidget *parent)
    : QWidget(parent)
    , m_attachments(attachments)
{
    setObjectName(QStringLiteral("attachmentStrip"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout;
    auto *clip = new QLabel(this);
    ThemePalette::follow(clip, [clip] {
        clip->setPixmap(
            LineIcons::icon(LineIcons::Kind::paperclip, clip->palette().color(QPalette::WindowText))
                .pixmap(16, 16));
    });
    head->addWidget(clip);
    head->addWidget(new QLabel(QStringLiteral("Attachments"), this));
    head->addStretch(1);
    auto *clearAll = roundButton(this, QStringLiteral("clearAttachments"), QStringLiteral("Clear"));
    ThemePalette::follow(clearAll, [clearAll] {
        clearAll->setIcon(
            LineIcons::icon(LineIcons::Kind::close, clearAll->palette().color(QPalette::WindowText)));
    });
    // Goes straight to the attachments; the strip itself reacts only through the changed signal.
    connect(clearAll, &QToolButton::clicked, &m_attachments, &PendingAttachments::clear);
    head->addWidget(clearAll);
    column->addLayout(head);
    auto *tileScroll = new QScrollArea(this);
    tileScroll->setFocusPolicy(Qt::NoFocus); // its tiles' buttons take the focus, not the area
    // One tile's height and 4 spare pixels, 84 in all. Nothing scrolls vertically, so that scroll
    // bar is switched off below.
    tileScroll->setFixedHeight(TileSize + 4);
    tileScroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner widget grow to the area's width. The stretch at the end of the row then takes
    // the spare room and keeps the tiles to the left.
    tileScroll->setWidgetResizable(true);
    tileScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *tileHost = new QWidget(tileScroll);
    m_tiles = new QHBoxLayout(tileHost);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(8);
    tileScroll->setWidget(tileHost);
    column->addWidget(tileScroll);

    connect(&m_attachments, &PendingAttachments::changed, this, &AttachmentStrip::rebuild);
    // Shows attachments that were there before the connection was made, and hides the strip if
    // there are none.
    rebuild();
}

// Replaces all tiles with new ones in the order of the attachments. A picture is therefore decoded
// again after each change.
void AttachmentStrip::rebuild()
{
    while (QLayoutItem *item = m_tiles->takeAt(0)) {
        // The layout item does not own its widget, so the two are deleted separately. The widget
        // goes later because this can run from the click of a remove button inside that very tile,
        // which must survive until its signal has been delivered. The stretch has no widget.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (const MessageAttachment &attachment : m_attachments.items())
        m_tiles->addWidget(makeTile(attachment));
    m_tiles->addStretch(1);
    setVisible(!m_attachments.isEmpty());
}

namespace {

// The picture cropped to fill the tile and clipped to its rounded frame.
QPixmap tilePicture(const QImage &image, qreal dpr)
{
    constexpr int TileSize = AttachmentStrip::TileSize;
    constexpr int TileRadius = AttachmentStrip::TileRadius;
    // Scales until the shorter side fills the tile, so the longer one sticks out. At a pixel ratio
    // of 2 the tile has 160 pixels a side, and a picture of 1600 by 400 becomes 640 by 160.
    const QPixmap cropped = QPixmap::fromImage(image.scaled(
        QSize(TileSize, TileSize) * dpr, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    QPixmap rounded(QSize(TileSize, TileSize) * dpr);
    // From here on the painter works in logical units, 0 to 80, on a pixmap that holds the full
    // number of device pixels.
    rounded.setDevicePixelRatio(dpr);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0.5, 0.5, TileSize - 1, TileSize - 1), TileRadius, TileRadius);
    painter.setClipPath(frame);
    // The target is in logical units, the source in pixels. In the example of 640 by 160 the
    // source starts at (640 - 160) / 2 = 240, which cuts out the middle.
    painter.drawPixmap(QRectF(0, 0, TileSize, TileSize), cropped,
        QRectF((cropped.width() - TileSize * dpr) / 2, (cropped.height() - TileSize * dpr) / 2,
            TileSize * dpr, TileSize * dpr));
    return rounded;
}

} // namespace

// Fills the tile from the attachment's bytes or, if they give no picture, from its path. When
// neither works the icon and name simply stay.
void AttachmentStrip::showPicture(QLabel *content, QWidget *named, const MessageAttachment &attachment)
{
    // With a ratio of 1.5 the tile needs 120 pixels and the limit below becomes 480; a picture
    // four times as wide as high then still has 120 pixels of height.
    const qreal dpr = devicePixelRatioF();
    // Large enough to fill the tile even for a picture four times as wide as high.
    const int side = int(std::ceil(TileSize * dpr)) * 4;
    const QByteArray bytes = attachment.bytes.value_or(QByteArray());
    // Holds bare pointers to the widgets. That works because it runs either right away or from a
    // connection that ends with content, and named is a child of content.
    const auto show = [content, named, dpr](const QImage &image) {
        if (image.isNull())
            return;
        named->hide();
        content->setPixmap(tilePicture(image, dpr));
    };
    if (!bytes.isEmpty() && PictureDecode::isCheap(bytes)) {
        show(PictureDecode::scaled(bytes, side));
        return;
    }
    // A photo of tens of megabytes is decoded on a worker; the tile shows
    // its name meanwhile, and a tile removed by then takes nothing.
    auto *watcher = new QFutureWatcher<QImage>(content);
    // Connected before setFuture(), so that a decode that finishes quickly is not missed. The
    // watcher belongs to content and goes with the tile, which drops a late result.
    connect(watcher, &QFutureWatcherBase::finished, content, [watcher, show] {
        watcher->deleteLater();
        // result() throws again what the worker threw. It is caught here because an exception must
        // not leave a slot; the tile then keeps its name.
        try {
            show(watcher->result());
        } catch (...) {
        }
    });
    // The worker gets copies of the bytes and the path and no widget, so it can finish after the
    // tile or the attachment has gone.
    watcher->setFuture(runAside([bytes, path = attachment.path, side] {
        QImage image = bytes.isEmpty() ? QImage() : PictureDecode::scaled(bytes, side);
        // The path is the second choice, for an attachment without bytes or with bytes that do not
        // decode.
        if (image.isNull() && !path.isEmpty())
            image = PictureDecode::scaledFile(path, side);
        return image;
    }));
}

// Builds one tile without a parent; rebuild() adds it to the row. The remove button is created
// after the content, so it lies on top of the picture.
QWidget *AttachmentStrip::makeTile(const MessageAttachment &attachment)
{
    auto *tile = new QFrame;
    tile->setObjectName(QStringLiteral("attachmentTile"));
    tile->setFixedSize(TileSize, TileSize);
    // The selector limits the border to the tile; without it the labels and the button inside
    // would be framed as well.
    tile->setStyleSheet(
        QStringLiteral("#attachmentTile { border: 1px solid palette(midlight); border-radius: %1px; }")
            .arg(TileRadius));
    auto *content = new QLabel(tile);
    content->setObjectName(QStringLiteral("tileContent"));
    content->setGeometry(0, 0, TileSize, TileSize);
    content->setAlignment(Qt::AlignCenter);
    // The icon and the name, until (and unless) the picture is there.
    auto *named = new QWidget(content);
    named->setGeometry(0, 0, TileSize, TileSize);
    auto *inner = new QVBoxLayout(named);
    inner->setContentsMargins(4, 8, 4, 4);
    auto *icon = new QLabel(named);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(
        LineIcons::icon(iconFor(InputMessage::tileIconFor(attachment)), palette().color(QPalette::WindowText))
            .pixmap(30, 30));
    inner->addWidget(icon);
    auto *name = new QLabel(named);
    name->setObjectName(QStringLiteral("tileName"));
    name->setAlignment(Qt::AlignCenter);
    QFont small = name->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    name->setFont(small);
    // As much of the name as the tile holds, on two lines.
    const QFontMetrics metrics(small);
    // The width left for the text: 80 less the margins of 4 on each side and 2 spare pixels gives
    // 70.
    const int room = TileSize - inner->contentsMargins().left() - inner->contentsMargins().right() - 2;
    name->setText(InputMessage::tileLabel(
        attachment.name, [&metrics](const QString &text) { return metrics.horizontalAdvance(text); }, room));
    // The label may be shortened, so the full name is available here.
    name->setToolTip(attachment.name);
    inner->addWidget(name);
    if (attachment.type == AttachmentType::image)
        showPicture(content, named, attachment);
    auto *remove = new QToolButton(tile);
    remove->setObjectName(QStringLiteral("removeAttachment"));
    // A square of 20 pixels, 2 away from the top and right edges. The radius of 10 in its style
    // makes it a circle.
    remove->setGeometry(TileSize - 22, 2, 20, 20);
    remove->setIcon(LineIcons::icon(LineIcons::Kind::close, Qt::white, 14));
    remove->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 10px; }")
                              .arg(MaterialColors::red600.name()));
    // The id and name are copied, since the attachment reference need not be valid any more when
    // the button is clicked.
    connect(remove, &QToolButton::clicked, this,
        [this, id = attachment.id, name = attachment.name] { m_attachments.remove(id, name); });
    return tile;
}
