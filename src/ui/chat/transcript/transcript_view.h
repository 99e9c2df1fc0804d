#pragma once

#include "ui/chat/transcript/row_offsets.h"

#include <QAbstractItemView>
#include <QImage>
#include <QRegion>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionViewItem>

#include <optional>

class ChatMessageModel;
class MessageDelegate;
class QVariantAnimation;

// A scroll bar that keeps its room but draws nothing while there is
// nothing to scroll.
class QuietScrollBar final : public QScrollBar
{
    Q_OBJECT
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The transcript: one model, one delegate, no widget per message. Follows
// the end while the user is there, scrolls to the end smoothly on request,
// forwards drags to the delegate's text selection and copies the selection
// with the copy key.
//
// It keeps its own row offsets (RowOffsets): a row's measured height
// replacing its estimate, or a streamed chunk growing the last row, moves
// the rows below it in O(log n) and relayouts nothing else. The rows that
// come into view are laid out before they are painted; a change of height
// above the rows in view keeps them where they are (or the end, while the
// user follows it).
//
// The bubbles are drawn into a layer that is composed over the background
// (the viewport is transparent: the picture behind stays put while the
// rows move). Scrolling moves the layer's pixels and draws only the rows
// that came into view; a streamed chunk draws only the part of its row that
// changed.
class TranscriptView : public QAbstractItemView
{
    Q_OBJECT
public:
    static constexpr int ScrollToEndMs = 300;

    explicit TranscriptView(ChatMessageModel *model, QWidget *parent = nullptr);

    ChatMessageModel *messageModel() const { return m_model; }
    MessageDelegate *messageDelegate() const { return m_delegate; }
    // Animates to the end in ScrollToEndMs with an ease-out curve.
    void scrollToEnd();
    bool isAtEnd() const;
    // Whether the view keeps to the end as rows grow (or glides there).
    bool followsEnd() const { return m_followEnd; }
    // Copies the selected part of a bubble; false when nothing is selected.
    bool copySelection();

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return m_top; }
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override { }
    QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }

    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
        const QList<int> &roles = QList<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    int measure(int row) const;
    // Puts a row's new height in place. The changed part of the row (from
    // its top left; all of it when not known) is drawn again; the rows below
    // move with its end; a row above the first one fully in view moves the
    // view with it, so the rows in view stay put (the end stays in view
    // while followed).
    void applyHeight(int row, int height, const std::optional<QRegion> &changed = std::nullopt);
    // Lays out the rows in view that are not yet, and places them (once
    // the viewport has its width: later when the scroll bar is about to
    // come or go, at the latest before the paint).
    void settleVisible();
    bool widthIsFinal() const;
    // The first row fully in view (the row at the top when none is).
    int anchorRow() const;
    // Moves the view to a new top, moving the layer's pixels along.
    void setTop(int top);
    void followEnd();
    void updateScrollRange();
    // Measures a changed row once for all changes that come together, in a
    // call that runs before the frame (the paint request waits at low
    // priority), so the frame is painted once, with every row in its place.
    void queueMeasure(const QString &id);
    void measureChangedRows();
    void onSizeHintChanged(const QModelIndex &index);
    void onRowNeedsPaint(int row);
    void onRowsRemoved(const QModelIndex &parent, int first, int last);
    qint64 rowTop(int row) const { return m_rows.top(row); }
    QRect rowRect(int row) const;

    // The layer: what the rows look like from m_top down, in viewport
    // coordinates; m_dirty is what it still has to draw.
    void markDirty(const QRegion &region);
    void markAllDirty();
    // Moves the layer's pixels from viewport y `from` down by dy (up when
    // negative); the strip they leave is drawn again.
    void shiftLayer(int from, int dy);
    void drawDirty();

    ChatMessageModel *m_model;
    MessageDelegate *m_delegate;
    QVariantAnimation *m_scroll = nullptr;
    bool m_followEnd = true;
    bool m_animating = false; // the animation to the end is moving the view
    QSet<QString> m_changedIds; // changed rows waiting to be measured
    bool m_measureQueued = false;
    RowOffsets m_rows;
    QStyleOptionViewItem m_measureOption;
    int m_top = 0;
    int m_measuredWidth = -1;
    bool m_settling = false;
    int m_settleAnchor = -1; // while settling: the row that stays put
    QImage m_layer;
    QRegion m_dirty;
};
