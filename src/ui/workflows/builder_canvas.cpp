/*
 * Implements the pannable, zoomable view the builder's graph is drawn in, and the floating
 * execution log that can be dragged about over its parent. The view has its origin at the canvas's
 * top left corner and paints a faint grid there, with an empty margin around it. The log rebuilds
 * its rows from the lines it is given and keeps those lines for copying. It acts on its own only
 * for copying and dragging: refreshing, closing and showing a full result go out as signals, and
 * each move is reported so that the owner can follow the position.
 */
#include "ui/workflows/visual_builder_screen.h"
#include "ui/workflows/builder_look.h"
#include "ui/widgets/overlay_widgets.h"

#include "core/app_localizations.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "workflows/builder_edits.h"
#include "workflows/builder_graph.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsEllipseItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

using namespace BuilderLook;
using namespace OverlayWidgets;

BuilderCanvasView::BuilderCanvasView(QWidget *parent)
    : QGraphicsView(parent)
{
    // The view does not take ownership of a scene it is given, so the scene gets the view as its
    // parent and goes away with it.
    setScene(new QGraphicsScene(this));
    setDragMode(QGraphicsView::ScrollHandDrag);
    // Makes scale() in zoomBy() keep the point under the cursor in place, as far as the scroll
    // range allows.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    // The bars show that the graph goes on past the window's edge (a
    // small window shows part of it); dragging pans it as well.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

void BuilderCanvasView::setCanvasSize(QSizeF size, bool dark)
{
    m_canvas = size;
    m_dark = dark;
    // The margin of kBoundary on each side lets the user pan past the canvas, while the canvas
    // itself keeps its corner at 0,0, which drawBackground() relies on.
    setSceneRect(QRectF(-kBoundary, -kBoundary, size.width() + 2 * kBoundary, size.height() + 2 * kBoundary));
}

void BuilderCanvasView::zoomBy(qreal factor)
{
    // The target zoom is held within the limits first, and only the rest of the step is applied,
    // because scale() multiplies the transform already there. Going from 2.0 to 2.2 applies 1.1;
    // where a limit cuts the step short the factor is smaller, and at the limit nothing happens.
    const qreal next = std::clamp(zoom() * factor, kMinScale, kMaxScale);
    if (qFuzzyCompare(next, zoom()))
        return;
    const qreal applied = next / zoom();
    scale(applied, applied);
}

void BuilderCanvasView::drawBackground(QPainter *painter, const QRectF &rect)
{
    painter->fillRect(rect, palette().color(QPalette::Base));
    const QRectF canvas(QPointF(0, 0), m_canvas);
    // Only the part of the exposed area that lies on the canvas gets grid lines; the margin keeps
    // the plain base colour.
    const QRectF area = rect.intersected(canvas);
    if (area.isEmpty())
        return;
    painter->setPen(QPen(m_dark ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 8), 1));
    // Starts at the multiple of 40 at or before the exposed edge, so lines fall on the same places
    // whichever part is repainted: an area starting at 95 begins with 80, then 120. A canvas 400
    // wide has its last line at 360, none on its right edge.
    for (qreal x = std::floor(area.left() / 40) * 40; x <= area.right() && x < m_canvas.width(); x += 40)
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    for (qreal y = std::floor(area.top() / 40) * 40; y <= area.bottom() && y < m_canvas.height(); y += 40)
        painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
}

void BuilderCanvasView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // A purely sideways scroll has no vertical part and must not count as zooming out.
    if (delta == 0)
        return;
    // The two factors are inverses, so one step in and one step out return to the same zoom unless
    // a limit was met between them.
    zoomBy(delta > 0 ? 1.1 : 1 / 1.1);
    event->accept();
}

// ---------------------------------------------------------------------------

BuilderLogOverlay::BuilderLogOverlay(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("executionLogOverlay"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_StyledBackground);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 10);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("overlayHeader"));
    m_header->setCursor(Qt::SizeAllCursor);
    // The header is a plain widget, so its mouse events are caught in eventFilter() to drag the
    // whole overlay.
    m_header->installEventFilter(this);
    auto *head = new QHBoxLayout(m_header);
    head->setContentsMargins(12, 8, 6, 8);
    auto *icon = new QLabel(m_header);
    icon->setPixmap(AppIcons::pixmap(AppIcons::Glyph::Receipt, kAccent, 18, devicePixelRatioF()));
    head->addWidget(icon);
    auto *title = SmallWidgets::boldLabel(QStringLiteral("Execution Log"), m_header);
    title->setObjectName(QStringLiteral("overlayTitle"));
    head->addWidget(title, 1);
    auto *refresh = SmallWidgets::glyphButton(
        QString(), QStringLiteral("Refresh"), QStringLiteral("overlayRefresh"), m_header);
    refresh->setIcon(AppIcons::icon(AppIcons::Glyph::Refresh, kAccent));
    auto *copy = SmallWidgets::glyphButton(
        QString(), QStringLiteral("Copy"), QStringLiteral("overlayCopy"), m_header);
    copy->setIcon(AppIcons::icon(AppIcons::Glyph::Copy, kAccent));
    auto *close = SmallWidgets::glyphButton(
        QString(), QStringLiteral("Close"), QStringLiteral("overlayClose"), m_header);
    close->setIcon(AppIcons::icon(AppIcons::Glyph::Close, kAccent));
    head->addWidget(refresh);
    head->addWidget(copy);
    head->addWidget(close);
    connect(refresh, &QToolButton::clicked, this, &BuilderLogOverlay::refreshRequested);
    connect(copy, &QToolButton::clicked, this, &BuilderLogOverlay::copyToClipboard);
    connect(close, &QToolButton::clicked, this, &BuilderLogOverlay::closeRequested);
    layout->addWidget(m_header);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("overlayScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget(m_scroll);
    m_rows->setObjectName(QStringLiteral("overlayRows"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(12, 4, 12, 4);
    m_rowsLayout->setSpacing(3);
    m_scroll->setWidget(m_rows);
    layout->addWidget(m_scroll, 1);
    // Shows the waiting text and sets the first style; it needs the scroll area and the rows
    // layout made above.
    setLines({}, false);
}

void BuilderLogOverlay::setLines(const QList<BuilderLog::LogLine> &lines, bool dark)
{
    m_lines = lines;
    const QColor background = dark ? MaterialColors::inkCanvas : QColor(Qt::white);
    // Set again on every call, since dark may have changed. The rows and the scroll area are
    // transparent so that the rounded background of the overlay shows through.
    setStyleSheet(QStringLiteral(
        "QFrame#executionLogOverlay { background: %1; border: 1.5px solid %2; border-radius: 16px; }"
        "QWidget#overlayRows, QScrollArea#overlayScroll, QScrollArea#overlayScroll > QWidget > QWidget"
        " { background: transparent; }"
        "QLabel#overlayTitle { color: %3; }")
                      .arg(background.name(), kAccent.name(),
                          dark ? QStringLiteral("white") : QStringLiteral("black")));
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        // takeAt() hands over the layout item but not its widget, so both are deleted. A stretch
        // has no widget, and deleting null does nothing.
        delete item->widget();
        delete item;
    }
    if (lines.isEmpty()) {
        auto *waiting = new QLabel(QStringLiteral("Waiting for execution logs..."), m_rows);
        waiting->setObjectName(QStringLiteral("overlayWaiting"));
        waiting->setAlignment(Qt::AlignCenter);
        waiting->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg((dark ? MaterialColors::blueGrey200 : MaterialColors::blueGrey500).name()));
        // Equal stretches above and below hold the waiting text in the middle.
        m_rowsLayout->addStretch(1);
        m_rowsLayout->addWidget(waiting);
        m_rowsLayout->addStretch(1);
        return;
    }
    for (const BuilderLog::LogLine &line : lines) {
        const LineMarks marks = marksOf(line.type, dark);
        auto *row = new QWidget(m_rows);
        row->setObjectName(QStringLiteral("overlayRow"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        auto *icon = new QLabel(row);
        icon->setPixmap(AppIcons::pixmap(marks.glyph, marks.icon, 14, devicePixelRatioF()));
        icon->setFixedWidth(16);
        icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        rowLayout->addWidget(icon);
        auto *text = new QLabel(line.text, row);
        // Log text is shown as it is; without this a label could take a line containing tags for
        // rich text.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        QFont font = monoFont(11);
        font.setBold(line.type == BuilderLog::LineType::success || line.type == BuilderLog::LineType::error);
        text->setFont(font);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(marks.text.name()));
        rowLayout->addWidget(text, 1);
        if (line.full) {
            auto *zoom = SmallWidgets::iconButton(QStringLiteral("filled/zoom_in"), marks.text,
                QStringLiteral("Full Tool Result"), QStringLiteral("overlayZoom"), row);
            // The button keeps its own copy of the text, because line refers to the caller's list,
            // which may be gone by the time of the click.
            const QString full = *line.full;
            connect(zoom, &QToolButton::clicked, this, [this, full] { Q_EMIT fullResultRequested(full); });
            rowLayout->addWidget(zoom, 0, Qt::AlignTop);
        }
        m_rowsLayout->addWidget(row);
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    m_rowsLayout->addStretch(1);
}

void BuilderLogOverlay::copyToClipboard()
{
    QGuiApplication::clipboard()->setText(BuilderLog::copyText(m_lines));
}

void BuilderLogOverlay::scrollToEnd()
{
    // After the rows are laid out; glides there when the list is on screen.
    QTimer::singleShot(0, this, [this] {
        // The maximum is read only here, once the new rows have had a pass of the event loop to
        // widen the scroll range; read at the call, it could still be that of the old rows.
        QScrollBar *bar = m_scroll->verticalScrollBar();
        if (!isVisible()) {
            bar->setValue(bar->maximum());
            return;
        }
        auto *glide = new QPropertyAnimation(bar, "value", bar);
        glide->setDuration(200);
        glide->setEasingCurve(QEasingCurve::OutCubic);
        glide->setStartValue(bar->value());
        glide->setEndValue(bar->maximum());
        glide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void BuilderLogOverlay::moveClamped(QPoint pos)
{
    const QWidget *area = parentWidget();
    // A parent smaller than the overlay gives 0 rather than a negative limit, which std::clamp
    // must not get as its upper bound; the overlay then sits at the left or top edge.
    const int maxX = area ? std::max(0, area->width() - kWidth) : 0;
    const int maxY = area ? std::max(0, area->height() - kHeight) : 0;
    const QPoint clamped(std::clamp(pos.x(), 0, maxX), std::clamp(pos.y(), 0, maxY));
    move(clamped);
    Q_EMIT moved(clamped);
}

bool BuilderLogOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                // Global positions are used because the header moves along with the overlay, so
                // positions relative to it would shift during the drag.
                m_dragFrom = mouse->globalPosition().toPoint();
                m_startPos = pos();
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragFrom) {
                auto *mouse = static_cast<QMouseEvent *>(event);
                // Measured from where the drag began, not from the last move, so travel lost at an
                // edge does not add up. An overlay at 100,50 with the pointer going from 500,300
                // to 520,290 lands at 120,40.
                moveClamped(m_startPos + (mouse->globalPosition().toPoint() - *m_dragFrom));
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_dragFrom) {
                // An empty m_dragFrom means no drag is on, and later moves over the header pass
                // through untouched.
                m_dragFrom.reset();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
