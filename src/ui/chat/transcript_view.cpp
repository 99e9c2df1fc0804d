#include "ui/chat/transcript_view.h"

#include "ui/chat/chat_message_model.h"
#include "ui/chat/message_delegate.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QVariantAnimation>

#include <limits>

TranscriptView::TranscriptView(ChatMessageModel *model, QWidget *parent)
    : QListView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("messageList"));
    // Made first: the view's set-up below already lays items out.
    m_scroll = new QVariantAnimation(this);
    setModel(model);
    m_delegate = new MessageDelegate(model, this, this);
    setItemDelegate(m_delegate);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    verticalScrollBar()->setSingleStep(24);

    m_scroll->setDuration(ScrollToEndMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { verticalScrollBar()->setValue(v.toInt()); });
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        // Heights measured during the animation may have moved the end.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        m_followEnd = true;
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
        if (m_scroll->state() != QAbstractAnimation::Running)
            m_followEnd = isAtEnd();
    });
    // Following the end after new rows happens in updateGeometries(), once
    // per layout, not once per inserted row.
}

QRect TranscriptView::visualRect(const QModelIndex &index) const
{
    QRect rect = QListView::visualRect(index);
    if (rect.height() >= std::numeric_limits<short>::max() && index.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        rect.setHeight(m_delegate->sizeHint(option, index).height());
    }
    return rect;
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
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(bar->maximum());
    m_scroll->start();
}

void TranscriptView::updateGeometries()
{
    QListView::updateGeometries();
    // Measured heights change the end while the user follows it.
    if (m_followEnd) {
        if (m_scroll->state() == QAbstractAnimation::Running)
            m_scroll->setEndValue(verticalScrollBar()->maximum());
        else
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void TranscriptView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    const bool message = roles.isEmpty() || roles.contains(ChatMessageModel::MessageRole);
    // One changed message on screen is measured below, and only the part of
    // it that changed is painted again (a streamed chunk changes the end of
    // a long answer); anything else repaints the rows as the list view does.
    if (!isVisible() || !message || topLeft != bottomRight)
        QListView::dataChanged(topLeft, bottomRight, roles);
    if (!isVisible() || !message)
        return; // hidden rows are measured when painted; neighbour times change no height
    // A streamed chunk that wraps a new line changes the row's height. The
    // rows are measured once for all chunks that arrived together, in a call
    // that runs before the frame (the paint request waits at low priority),
    // so the frame is painted once, with every row in its place.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        m_changedIds.insert(m_model->messageAt(row).id);
    if (!m_measureQueued) {
        m_measureQueued = true;
        QMetaObject::invokeMethod(this, &TranscriptView::measureChangedRows, Qt::QueuedConnection);
    }
}

void TranscriptView::measureChangedRows()
{
    m_measureQueued = false;
    const QSet<QString> ids = std::exchange(m_changedIds, {});
    const QRect area = viewport()->rect();
    bool moved = false;
    QRect changed;
    for (const QString &id : ids) {
        const int row = m_model->rowOfId(id);
        if (row < 0)
            continue;
        const QRect rect = visualRect(m_model->index(row));
        if (!rect.intersects(area))
            continue;
        if (m_delegate->heightChanged(row)) {
            moved = true;
            continue;
        }
        changed |= rect.adjusted(0, m_delegate->unchangedAbove(row), 0, 0);
    }
    if (moved)
        doItemsLayout(); // the rows move: all of them are painted again
    else if (!changed.isEmpty())
        viewport()->update(changed);
}

void TranscriptView::paintEvent(QPaintEvent *event)
{
    m_delegate->setPaintArea(event->rect());
    QListView::paintEvent(event);
    m_delegate->setPaintArea({});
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
    QListView::mouseMoveEvent(event);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() && m_delegate->isDragging()) {
        // Released outside any bubble: the selection stays as dragged.
        m_delegate->dragTo(event->position().toPoint());
    }
    QListView::mouseReleaseEvent(event);
}

void TranscriptView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    const bool atEnd = m_followEnd;
    QListView::resizeEvent(event);
    m_followEnd = atEnd;
}
