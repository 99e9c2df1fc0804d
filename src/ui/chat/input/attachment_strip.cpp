#include "ui/chat/input/attachment_strip.h"

#include "content/input_message.h"
#include "core/material_colors.h"
#include "records/chat_message.h"
#include "ui/chat/input/input_bar_look.h"
#include "ui/chat/input/pending_attachments.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/theme_palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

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
    connect(clearAll, &QToolButton::clicked, &m_attachments, &PendingAttachments::clear);
    head->addWidget(clearAll);
    column->addLayout(head);
    auto *tileScroll = new QScrollArea(this);
    tileScroll->setFocusPolicy(Qt::NoFocus); // its tiles' buttons take the focus, not the area
    tileScroll->setFixedHeight(TileSize + 4);
    tileScroll->setFrameShape(QFrame::NoFrame);
    tileScroll->setWidgetResizable(true);
    tileScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *tileHost = new QWidget(tileScroll);
    m_tiles = new QHBoxLayout(tileHost);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(8);
    tileScroll->setWidget(tileHost);
    column->addWidget(tileScroll);

    connect(&m_attachments, &PendingAttachments::changed, this, &AttachmentStrip::rebuild);
    rebuild();
}

void AttachmentStrip::rebuild()
{
    while (QLayoutItem *item = m_tiles->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (const MessageAttachment &attachment : m_attachments.items())
        m_tiles->addWidget(makeTile(attachment));
    m_tiles->addStretch(1);
    setVisible(!m_attachments.isEmpty());
}

QWidget *AttachmentStrip::makeTile(const MessageAttachment &attachment)
{
    auto *tile = new QFrame;
    tile->setObjectName(QStringLiteral("attachmentTile"));
    tile->setFixedSize(TileSize, TileSize);
    tile->setStyleSheet(
        QStringLiteral("#attachmentTile { border: 1px solid palette(mid); border-radius: %1px; }")
            .arg(TileRadius));
    auto *content = new QLabel(tile);
    content->setObjectName(QStringLiteral("tileContent"));
    content->setGeometry(0, 0, TileSize, TileSize);
    content->setAlignment(Qt::AlignCenter);
    QPixmap picture;
    if (attachment.type == AttachmentType::image) {
        if (attachment.bytes)
            picture.loadFromData(*attachment.bytes);
        if (picture.isNull())
            picture.load(attachment.path);
    }
    if (!picture.isNull()) {
        // Cropped to fill the tile and clipped to its rounded frame.
        const qreal dpr = devicePixelRatioF();
        const QPixmap cropped = picture.scaled(
            QSize(TileSize, TileSize) * dpr, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPixmap rounded(QSize(TileSize, TileSize) * dpr);
        rounded.setDevicePixelRatio(dpr);
        rounded.fill(Qt::transparent);
        {
            QPainter painter(&rounded);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath frame;
            frame.addRoundedRect(QRectF(0.5, 0.5, TileSize - 1, TileSize - 1), TileRadius, TileRadius);
            painter.setClipPath(frame);
            painter.drawPixmap(QRectF(0, 0, TileSize, TileSize), cropped,
                QRectF((cropped.width() - TileSize * dpr) / 2, (cropped.height() - TileSize * dpr) / 2,
                    TileSize * dpr, TileSize * dpr));
        }
        content->setPixmap(rounded);
    } else {
        auto *inner = new QVBoxLayout(content);
        inner->setContentsMargins(4, 8, 4, 4);
        auto *icon = new QLabel(content);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(LineIcons::icon(
            iconFor(InputMessage::tileIconFor(attachment)), palette().color(QPalette::WindowText))
                            .pixmap(30, 30));
        inner->addWidget(icon);
        auto *name = new QLabel(content);
        name->setObjectName(QStringLiteral("tileName"));
        name->setAlignment(Qt::AlignCenter);
        QFont small = name->font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        name->setFont(small);
        // As much of the name as the tile holds, on two lines.
        const QFontMetrics metrics(small);
        const int room = TileSize - inner->contentsMargins().left() - inner->contentsMargins().right() - 2;
        name->setText(InputMessage::tileLabel(
            attachment.name, [&metrics](const QString &text) { return metrics.horizontalAdvance(text); },
            room));
        name->setToolTip(attachment.name);
        inner->addWidget(name);
    }
    auto *remove = new QToolButton(tile);
    remove->setObjectName(QStringLiteral("removeAttachment"));
    remove->setGeometry(TileSize - 22, 2, 20, 20);
    remove->setIcon(LineIcons::icon(LineIcons::Kind::close, Qt::white, 14));
    remove->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 10px; }")
                              .arg(MaterialColors::red600.name()));
    connect(remove, &QToolButton::clicked, this,
        [this, id = attachment.id, name = attachment.name] { m_attachments.remove(id, name); });
    return tile;
}
