#pragma once

#include <QWidget>

class PendingAttachments;
class QHBoxLayout;
class QLabel;
struct MessageAttachment;

// The strip above the input bar's editor: a header with a button that clears
// the pending attachments, then one tile per attachment (the picture, else an
// icon for its kind and its name) with a button that removes it. It edits
// the attachments it is given, follows their changes, and shows only while
// there are any.
class AttachmentStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int TileSize = 80;
    static constexpr int TileRadius = 8;

    AttachmentStrip(PendingAttachments &attachments, QWidget *parent);

private:
    void rebuild();
    QWidget *makeTile(const MessageAttachment &attachment);
    // Puts the picture in the tile in place of its name: a small one at
    // once, a large one once a worker has decoded it scaled down.
    void showPicture(QLabel *content, QWidget *named, const MessageAttachment &attachment);

    PendingAttachments &m_attachments;
    QHBoxLayout *m_tiles = nullptr;
};
