#include "ui/chat/transcript/transcript_view.h"

#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Viewport positions of rows far away, kept well inside int.
int clampToInt(qint64 v)
{
    constexpr qint64 limit = qint64(1) << 30;
    return int(std::clamp(v, -limit, limit));
}

// Device pixels of a rect in logical ones, rounded outwards.
QRect devicePixels(const QRect &r, qreal dpr)
{
    const int left = int(std::floor(r.left() * dpr));
    const int top = int(std::floor(r.top() * dpr));
    const int right = int(std::ceil((r.right() + 1) * dpr));
    const int bottom = int(std::ceil((r.bottom() + 1) * dpr));
    return QRect(left, top, right - left, bottom - top);
}

} // namespace

TranscriptView::TranscriptView(ChatMessageModel *model, QWidget *parent)
    : QAbstractItemView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("messageList"));
    // Made first: the view's set-up below already measures rows.
    m_scroll = new QVariantAnimation(this);
    m_delegate = new MessageDelegate(
        model, this, [this] { return followsEnd(); }, this);
    setItemDelegate(m_delegate);
    // A changed height moves the rows below it, nothing more: the view's own
    // handling replaces the relayout of every row the item view does.
    disconnect(m_delegate, &QAbstractItemDelegate::sizeHintChanged, this, nullptr);
    connect(m_delegate, &QAbstractItemDelegate::sizeHintChanged, this, &TranscriptView::onSizeHintChanged);
    connect(m_delegate, &MessageDelegate::allSizesChanged, this, [this] { scheduleDelayedItemsLayout(); });
    connect(m_delegate, &MessageDelegate::repaintNeeded, this, &TranscriptView::onRowNeedsPaint);
    connect(m_delegate, &MessageDelegate::rowChanged, this, [this](int row) {
        if (row >= 0 && row < m_model->rowCount())
            queueMeasure(m_model->messageAt(row).id);
    });
    setModel(model);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TranscriptView::onRowsRemoved);
    connect(model, &QAbstractItemModel::rowsMoved, this, [this] { doItemsLayout(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { doItemsLayout(); });
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar's room is kept from the start: a bar that appeared with
    // the first long answer narrowed the rows and laid every one out again,
    // holding the window while the answer came in. It is drawn only while
    // there is something to scroll.
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Keys scroll by pixels; nothing jumps to a current row.
    setAutoScroll(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    verticalScrollBar()->setSingleStep(24);

    m_scroll->setDuration(ScrollToEndMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_animating = true;
        verticalScrollBar()->setValue(v.toInt());
        m_animating = false;
    });
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        // Heights measured during the animation may have moved the end.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        m_followEnd = true;
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
        if (m_scroll->state() != QAbstractAnimation::Running)
            m_followEnd = isAtEnd();
    });
    doItemsLayout();
}

void QuietScrollBar::paintEvent(QPaintEvent *event)
{
    if (maximum() > minimum())
        QScrollBar::paintEvent(event);
}

int TranscriptView::measure(int row) const
{
    // The delegate measures for the viewport's width, whatever the option.
    return m_delegate->sizeHint(m_measureOption, m_model->index(row)).height();
}

void TranscriptView::doItemsLayout()
{
    // Every row measured again: a new history, a new width, all layouts gone.
    const int rows = m_model->rowCount();
    const int anchor = m_rows.count() > 0 && !m_followEnd ? anchorRow() : -1;
    const qint64 anchorOffset = anchor >= 0 ? rowTop(anchor) - m_top : 0;
    std::vector<int> heights(size_t(rows), 0);
    for (int row = 0; row < rows; ++row)
        heights[size_t(row)] = measure(row);
    m_rows.reset(std::move(heights));
    m_measuredWidth = viewport()->width();
    markAllDirty();
    QAbstractItemView::doItemsLayout(); // updates the geometries (and follows the end)
    if (anchor >= 0 && anchor < rows && !m_followEnd)
        setTop(clampToInt(rowTop(anchor) - anchorOffset));
    settleVisible();
}

void TranscriptView::reset()
{
    QAbstractItemView::reset();
    doItemsLayout();
}

QRect TranscriptView::rowRect(int row) const
{
    return QRect(0, clampToInt(rowTop(row) - m_top), viewport()->width(), m_rows.height(row));
}

QRect TranscriptView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.count())
        return {};
    return rowRect(index.row());
}

QModelIndex TranscriptView::indexAt(const QPoint &point) const
{
    if (point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int row = m_rows.rowAt(qint64(m_top) + point.y());
    return row >= 0 && row < m_model->rowCount() ? m_model->index(row) : QModelIndex();
}

void TranscriptView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= m_rows.count())
        return;
    const qint64 top = rowTop(index.row());
    const qint64 height = m_rows.height(index.row());
    const int viewHeight = viewport()->height();
    qint64 target = m_top;
    switch (hint) {
    case PositionAtTop:
        target = top;
        break;
    case PositionAtBottom:
        target = top + height - viewHeight;
        break;
    case PositionAtCenter:
        target = top + (height - viewHeight) / 2;
        break;
    case EnsureVisible:
        if (top < m_top || height > viewHeight)
            target = top;
        else if (top + height > qint64(m_top) + viewHeight)
            target = top + height - viewHeight;
        break;
    }
    verticalScrollBar()->setValue(clampToInt(std::max<qint64>(0, target)));
}

QModelIndex TranscriptView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return {}; // there is no current row: keys scroll (keyPressEvent)
}

int TranscriptView::anchorRow() const
{
    if (m_settleAnchor >= 0)
        return m_settleAnchor;
    const int row = m_rows.rowAt(m_top);
    if (row < 0)
        return m_top <= 0 ? 0 : m_rows.count();
    return rowTop(row) < m_top && row + 1 < m_rows.count() ? row + 1 : row;
}

void TranscriptView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    const int maximum
        = int(std::clamp<qint64>(m_rows.total() - viewHeight, 0, std::numeric_limits<int>::max()));
    bar->setPageStep(viewHeight);
    bar->setRange(0, maximum); // a shorter range moves the view up (scrollContentsBy)
}

void TranscriptView::setTop(int top)
{
    QScrollBar *bar = verticalScrollBar();
    top = std::clamp(top, 0, bar->maximum());
    if (top != m_top) {
        shiftLayer(0, m_top - top);
        m_top = top;
    }
    if (bar->value() != top)
        bar->setValue(top); // scrollContentsBy finds the view there already
}

void TranscriptView::followEnd()
{
    if (m_scroll->state() == QAbstractAnimation::Running)
        m_scroll->setEndValue(verticalScrollBar()->maximum());
    else
        setTop(verticalScrollBar()->maximum());
}

void TranscriptView::applyHeight(int row, int height, const std::optional<QRegion> &changed)
{
    const int old = m_rows.height(row);
    const int top = clampToInt(rowTop(row) - m_top);
    const QRect band(0, top, viewport()->width(), std::max(old, height));
    const QRegion dirty = changed ? changed->translated(0, top) & band : QRegion(band);
    if (height == old) {
        markDirty(dirty);
        return;
    }
    const bool aboveAnchor = !m_followEnd && row < anchorRow();
    const int delta = m_rows.setHeight(row, height);
    shiftLayer(top + old, delta); // the rows below move with the row's end
    markDirty(dirty);
    updateScrollRange();
    if (m_followEnd)
        followEnd();
    else if (aboveAnchor)
        setTop(m_top + delta); // the rows in view stay where they are
}

bool TranscriptView::widthIsFinal() const
{
    // The scroll bar comes and goes a moment after the range changes: rows
    // laid out before would be laid out again at the narrower width.
    const QScrollBar *bar = verticalScrollBar();
    return isVisible()
        && (verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded
            || (bar->maximum() > 0) == bar->isVisibleTo(this));
}

void TranscriptView::settleVisible()
{
    if (m_settling || m_rows.count() != m_model->rowCount() || !widthIsFinal())
        return;
    m_settling = true;
    const int width = viewport()->width();
    const int viewHeight = viewport()->height();
    // What was in view already stays put: the first row in view that is
    // laid out (rows scrolled in above it are not yet, and grow upwards).
    const int firstInView = std::max(0, m_rows.rowAt(m_top));
    for (int row = firstInView; row < m_rows.count() && rowTop(row) < qint64(m_top) + viewHeight; ++row) {
        if (m_delegate->isLaidOut(row)) {
            m_settleAnchor = row;
            break;
        }
    }
    // A row laid out may differ from its estimate and bring other rows into view.
    for (int pass = 0; pass < 4; ++pass) {
        bool moved = false;
        const int first = std::max(0, m_rows.rowAt(m_top));
        for (int row = first; row < m_rows.count() && rowTop(row) < qint64(m_top) + viewHeight; ++row) {
            // A long answer whose part in view is not made yet (the view
            // moved into it) has that part made before the frame.
            bool remade = false;
            if (m_delegate->isLaidOut(row)) {
                const QRect inView
                    = QRect(0, 0, width, viewHeight).translated(0, clampToInt(qint64(m_top) - rowTop(row)));
                if (!m_delegate->makePendingIn(row, inView))
                    continue;
                remade = true;
            } else {
                m_delegate->layoutFor(row, width);
            }
            const int height = measure(row);
            if (height != m_rows.height(row)) {
                applyHeight(row, height);
                moved = true;
            } else if (remade) {
                markDirty(rowRect(row));
            }
        }
        if (!moved)
            break;
    }
    m_settleAnchor = -1;
    m_settling = false;
}

void TranscriptView::scrollContentsBy(int, int)
{
    // The scroll bar says where; the view moves its layer there itself (the
    // bar is also moved by the view, when it is there already).
    const int target = verticalScrollBar()->value();
    if (target == m_top)
        return;
    // Moved by the user: the animation to the end stops (a key, the wheel
    // or the bar take over), and the rows that come into view keep what is
    // in view in place, not the end.
    if (!m_animating)
        m_scroll->stop();
    if (m_scroll->state() != QAbstractAnimation::Running)
        m_followEnd = target >= verticalScrollBar()->maximum() - 4;
    setTop(target);
    settleVisible();
}

bool TranscriptView::isAtEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum() - 4;
}

void TranscriptView::scrollToEnd()
{
    m_scroll->stop();
    m_followEnd = true;
    executeDelayedItemsLayout();
    QScrollBar *bar = verticalScrollBar();
    {
        // A stopped animation reports its value at the new ends: that is not
        // a move of the user's, which would stop following the end.
        const QSignalBlocker quiet(m_scroll);
        m_scroll->setStartValue(bar->value());
        m_scroll->setEndValue(bar->maximum());
    }
    m_followEnd = true;
    m_scroll->start();
}

void TranscriptView::updateGeometries()
{
    updateScrollRange();
    QAbstractItemView::updateGeometries();
    // Measured heights change the end while the user follows it.
    if (m_followEnd)
        followEnd();
}

void TranscriptView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    const int added = end - start + 1;
    if (m_rows.count() != m_model->rowCount() - added || start > m_rows.count()) {
        doItemsLayout();
        return;
    }
    const bool aboveAnchor = !m_followEnd && m_rows.count() > 0 && start <= anchorRow();
    const int at = clampToInt(rowTop(start) - m_top);
    std::vector<int> heights(size_t(added), 0);
    qint64 total = 0; // as the row offsets: many tall rows pass 2^31 pixels
    for (int i = 0; i < added; ++i)
        total += heights[size_t(i)] = measure(start + i);
    m_rows.insert(start, heights);
    shiftLayer(at, clampToInt(total));
    markDirty(QRect(0, at, viewport()->width(), clampToInt(total)));
    updateScrollRange();
    if (m_followEnd)
        followEnd();
    else if (aboveAnchor)
        setTop(clampToInt(qint64(m_top) + total));
    settleVisible();
}

void TranscriptView::onRowsRemoved(const QModelIndex &, int first, int last)
{
    const int removed = last - first + 1;
    if (m_rows.count() != m_model->rowCount() + removed || last >= m_rows.count()) {
        doItemsLayout();
        return;
    }
    const int anchor = anchorRow();
    const qint64 top = rowTop(first);
    const int height = clampToInt(rowTop(last + 1) - top);
    m_rows.remove(first, removed);
    shiftLayer(clampToInt(top + height - m_top), -height);
    updateScrollRange();
    if (m_followEnd)
        followEnd();
    else if (last < anchor)
        setTop(m_top - height);
    settleVisible();
}

void TranscriptView::dataChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const bool message = roles.isEmpty() || roles.contains(ChatMessageModel::MessageRole);
    const int first = topLeft.row();
    const int last = std::min(bottomRight.row(), m_rows.count() - 1);
    if (!message) {
        // Neighbour times: the look of the rows in view, not their height.
        const int from = std::max(first, std::max(0, m_rows.rowAt(m_top)));
        for (int row = from; row <= last && rowTop(row) < qint64(m_top) + viewport()->height(); ++row)
            markDirty(rowRect(row));
        return;
    }
    if (last - first > 64) {
        scheduleDelayedItemsLayout();
        return;
    }
    // A streamed chunk that wraps a new line changes the row's height. The
    // rows are measured once for all chunks that arrived together, in a call
    // that runs before the frame (the paint request waits at low priority),
    // so the frame is painted once, with every row in its place.
    for (int row = first; row <= last; ++row)
        queueMeasure(m_model->messageAt(row).id);
}

void TranscriptView::queueMeasure(const QString &id)
{
    m_changedIds.insert(id);
    if (!m_measureQueued) {
        m_measureQueued = true;
        QMetaObject::invokeMethod(this, &TranscriptView::measureChangedRows, Qt::QueuedConnection);
    }
}

void TranscriptView::measureChangedRows()
{
    m_measureQueued = false;
    const QSet<QString> ids = std::exchange(m_changedIds, {});
    if (m_rows.count() != m_model->rowCount())
        return; // a full layout is on its way
    const QRect area = viewport()->rect();
    const bool shown = isVisible();
    for (const QString &id : ids) {
        const int row = m_model->rowOfId(id);
        if (row < 0)
            continue;
        if (shown && rowRect(row).intersects(area)) {
            // Laid out now; only the part that changed is drawn again (a
            // streamed chunk changes the end of a long answer). A long
            // answer whose newest layout is put off shows a frame with its
            // layout before.
            m_delegate->layoutFor(row, viewport()->width());
            const std::optional<QRegion> changed = m_delegate->changedArea(row);
            if (changed && changed->isEmpty())
                viewport()->update(rowRect(row) & area);
            applyHeight(row, measure(row), changed);
        } else {
            applyHeight(row, measure(row), QRegion()); // out of view: nothing to draw
        }
    }
    settleVisible();
}

void TranscriptView::onSizeHintChanged(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= m_rows.count() || m_rows.count() != m_model->rowCount())
        return;
    const int height = measure(index.row());
    if (height != m_rows.height(index.row()))
        applyHeight(index.row(), height);
    settleVisible();
}

void TranscriptView::onRowNeedsPaint(int row)
{
    if (row < 0 || row >= m_rows.count()) {
        markAllDirty();
        return;
    }
    markDirty(rowRect(row));
    queueMeasure(m_model->messageAt(row).id);
}

void TranscriptView::markDirty(const QRegion &region)
{
    const QRegion area = region & viewport()->rect();
    if (area.isEmpty())
        return;
    m_dirty += area;
    viewport()->update(area);
}

void TranscriptView::markAllDirty()
{
    m_dirty = viewport()->rect();
    viewport()->update();
}

void TranscriptView::shiftLayer(int from, int dy)
{
    const QRect area = viewport()->rect();
    const int height = area.height();
    from = std::max(0, from);
    // Moved up, what lay from `from` on ends dy above it: rows removed below
    // the view's end still pull the rows under them into view.
    const int changedFrom = dy < 0 ? std::max(0, from + dy) : from;
    if (dy == 0 || changedFrom >= height)
        return;
    viewport()->update(); // composed again at the new place
    const QRect band(0, from, area.width(), height - from);
    const qreal dpr = m_layer.isNull() ? 1.0 : m_layer.devicePixelRatio();
    const qreal deviceDy = dy * dpr;
    if (m_layer.isNull() || from >= height || std::abs(dy) >= band.height()
        || deviceDy != std::round(deviceDy) || from * dpr != std::round(from * dpr)) {
        // Drawn again from where the picture changes, not only from `from`:
        // the rows that left it are no longer there to be drawn over.
        m_dirty += QRect(0, changedFrom, area.width(), height - changedFrom);
        return;
    }
    // What is still to be drawn moves along with the pixels.
    const QRect reach
        = dy > 0 ? band : QRect(0, std::max(0, from + dy), area.width(), height - std::max(0, from + dy));
    const QRegion moving = (m_dirty & band).translated(0, dy) & reach;
    m_dirty = (m_dirty - reach) + moving;
    m_dirty += dy > 0 ? QRect(0, from, area.width(), dy) : QRect(0, height + dy, area.width(), -dy);
    m_dirty &= area;

    const qsizetype line = m_layer.bytesPerLine();
    const int lines = m_layer.height();
    const int deviceFrom = int(std::round(from * dpr));
    const int shift = int(std::round(deviceDy));
    uchar *bits = m_layer.bits();
    if (shift > 0) {
        if (deviceFrom + shift < lines)
            std::memmove(bits + (deviceFrom + shift) * line, bits + deviceFrom * line,
                size_t(lines - deviceFrom - shift) * size_t(line));
    } else {
        int source = deviceFrom;
        int target = deviceFrom + shift;
        if (target < 0) {
            source -= target;
            target = 0;
        }
        if (source < lines)
            std::memmove(bits + target * line, bits + source * line, size_t(lines - source) * size_t(line));
    }
}

void TranscriptView::drawDirty()
{
    const QRegion todo = m_dirty & viewport()->rect();
    m_dirty = QRegion();
    if (todo.isEmpty() || m_rows.count() != m_model->rowCount())
        return;
    const qreal dpr = m_layer.devicePixelRatio();
    QRegion device;
    for (const QRect &r : todo)
        device += devicePixels(r, dpr);
    // As a widget's paint event: nothing is drawn outside what is due, even
    // by a part that sets its own clip.
    QPaintEngine *engine = m_layer.paintEngine();
    engine->setSystemClip(device);
    {
        QPainter painter(&m_layer);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : todo)
            painter.fillRect(r, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QRect bounds = todo.boundingRect();
        m_delegate->setPaintArea(bounds);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const int first = m_rows.rowAt(qint64(m_top) + bounds.top());
        for (int row = std::max(0, first); row < m_rows.count(); ++row) {
            const QRect rect = rowRect(row);
            if (rect.top() > bounds.bottom())
                break;
            if (first < 0 && rect.bottom() < bounds.top())
                continue;
            if (!todo.intersects(rect))
                continue;
            option.rect = rect;
            m_delegate->paint(&painter, option, m_model->index(row));
        }
        m_delegate->setPaintArea({});
    }
    engine->setSystemClip(QRegion());
}

void TranscriptView::paintEvent(QPaintEvent *event)
{
    executeDelayedItemsLayout();
    const qreal dpr = viewport()->devicePixelRatioF();
    const QSize size
        = QSize(int(std::ceil(viewport()->width() * dpr)), int(std::ceil(viewport()->height() * dpr)));
    if (m_layer.size() != size || m_layer.devicePixelRatio() != dpr) {
        m_layer = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(dpr);
        m_dirty = viewport()->rect();
    }
    settleVisible();
    drawDirty();
    QPainter painter(viewport());
    for (const QRect &r : event->region())
        painter.drawImage(r, m_layer, QRectF(devicePixels(r, dpr)));
}

void TranscriptView::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        markAllDirty();
        break;
    default:
        break;
    }
    QAbstractItemView::changeEvent(event);
}

bool TranscriptView::copySelection()
{
    const QString text = m_delegate->selectedText();
    if (text.isEmpty())
        return false;
    QApplication::clipboard()->setText(text);
    return true;
}

void TranscriptView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_delegate->isDragging() && (event->buttons() & Qt::LeftButton)) {
        m_delegate->dragTo(event->position().toPoint());
        return;
    }
    QAbstractItemView::mouseMoveEvent(event);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() && m_delegate->isDragging()) {
        // Released outside any bubble: the selection stays as dragged.
        m_delegate->dragTo(event->position().toPoint());
    }
    QAbstractItemView::mouseReleaseEvent(event);
}

void TranscriptView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    default:
        QAbstractItemView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    const bool atEnd = m_followEnd;
    QAbstractItemView::resizeEvent(event);
    if (viewport()->width() != m_measuredWidth) {
        m_followEnd = atEnd;
        doItemsLayout(); // every height depends on the width
    } else {
        updateScrollRange();
        m_followEnd = atEnd;
        if (m_followEnd)
            followEnd();
        settleVisible();
    }
    m_followEnd = atEnd;
}
