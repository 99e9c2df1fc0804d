#include "ui/workflows/visual_builder_screen.h"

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

namespace {

const QColor kAccent(0xEC, 0x66, 0x07);
const QColor kTeal(0x00, 0x96, 0x88);
const QColor kPurple(0x8E, 0x24, 0xAA);
const QColor kOrange(0xFB, 0x8C, 0x00);
const QColor kRed(0xD3, 0x2F, 0x2F);
const QColor kGreen(0x38, 0x8E, 0x3C);

QString rgba(const QColor &c, qreal alpha = 1.0)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(int(alpha * 255));
}

QFont monoFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

// A card's two-line text, elided at the end.
QString elidedLines(const QString &text, const QFontMetrics &metrics, int width, int lines)
{
    const QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return metrics.elidedText(flat, Qt::ElideRight, width * lines - metrics.averageCharWidth() * 4);
}

struct LineMarks {
    AppIcons::Glyph glyph;
    QColor icon;
    QColor text;
};

LineMarks marksOf(BuilderLog::LineType type, bool dark)
{
    using T = BuilderLog::LineType;
    switch (type) {
    case T::info:
        return { AppIcons::Glyph::Info, dark ? QColor(0x64B5F6) : QColor(0x1976D2),
            dark ? QColor(0xB0BEC5) : QColor(0x455A64) };
    case T::ai:
        return { AppIcons::Glyph::Robot, dark ? QColor(0x4DD0E1) : QColor(0x0097A7),
            dark ? QColor(0xB2EBF2) : QColor(0x006064) };
    case T::tool:
        return { AppIcons::Glyph::Build, dark ? QColor(0xFFB74D) : QColor(0xF57C00),
            dark ? QColor(0xFFE0B2) : QColor(0xE65100) };
    case T::success:
        return { AppIcons::Glyph::Check, dark ? QColor(0x66BB6A) : QColor(0x388E3C),
            dark ? QColor(Qt::white) : QColor(0x1B5E20) };
    case T::error:
        return { AppIcons::Glyph::Warning, dark ? QColor(0xEF5350) : QColor(0xD32F2F),
            dark ? QColor(0xFFCDD2) : QColor(0xB71C1C) };
    case T::chain:
        return { AppIcons::Glyph::Workflows, dark ? QColor(0xBA68C8) : QColor(0x7B1FA2),
            dark ? QColor(0xE1BEE7) : QColor(0x4A148C) };
    }
    return {};
}

// A read-only dialog with a title row and one "Close" button.
QDialog *infoDialog(QWidget *parent, const QString &objectName, const QString &glyph,
    const QColor &glyphColor, const QString &title, QWidget *content)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    head->addWidget(AppIcons::iconLabel(glyph, glyphColor, 22, dialog));
    auto *titleLabel = SmallWidgets::boldLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    head->addWidget(titleLabel, 1);
    layout->addLayout(head);
    layout->addWidget(content, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("dialogClose"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

QLabel *selectableText(const QString &text, QWidget *parent, bool mono = false)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    if (mono)
        label->setFont(monoFont(13));
    return label;
}

QColor cardSurface(bool isDark)
{
    return isDark ? QColor(0x23, 0x23, 0x2F) : QColor(Qt::white);
}

QWidget *veil(QWidget *card, const QString &objectName, const QString &text, const QString &detail,
    const QColor &spinner, const QColor &surface)
{
    // The card's surface darkened by 45 %, painted opaque: a see-through veil
    // let the card's name and texts run into the words on it.
    const QColor shade = QColor::fromRgbF(surface.redF() * 0.55f, surface.greenF() * 0.55f, surface.blueF() * 0.55f);
    auto *cover = new QFrame(card);
    cover->setObjectName(objectName);
    cover->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }"
                       "QFrame#veilPill { background: rgba(0,0,0,170); border-radius: 10px; }"
                       "QLabel { color: white; background: transparent; }")
            .arg(objectName, shade.name()));
    auto *outer = new QVBoxLayout(cover);
    outer->setAlignment(Qt::AlignCenter);
    // The words sit on a darker pill to stay legible on a light card.
    auto *pill = new QFrame(cover);
    pill->setObjectName(QStringLiteral("veilPill"));
    outer->addWidget(pill, 0, Qt::AlignCenter);
    auto *layout = new QVBoxLayout(pill);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setAlignment(Qt::AlignCenter);
    auto *bar = new QProgressBar(pill);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(90, 6);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgba(255,255,255,40); border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: %1; border-radius: 3px; }")
            .arg(spinner.name()));
    layout->addWidget(bar, 0, Qt::AlignCenter);
    auto *label = SmallWidgets::boldLabel(text, pill);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    if (!detail.isEmpty()) {
        auto *more = new QLabel(detail, pill);
        more->setAlignment(Qt::AlignCenter);
        layout->addWidget(more);
    }
    cover->show(); // sized with its card
    return cover;
}

} // namespace

// ---------------------------------------------------------------------------

BuilderCanvasView::BuilderCanvasView(QWidget *parent)
    : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

void BuilderCanvasView::setCanvasSize(QSizeF size, bool dark)
{
    m_canvas = size;
    m_dark = dark;
    setSceneRect(QRectF(-kBoundary, -kBoundary, size.width() + 2 * kBoundary, size.height() + 2 * kBoundary));
}

void BuilderCanvasView::zoomBy(qreal factor)
{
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
    const QRectF area = rect.intersected(canvas);
    if (area.isEmpty())
        return;
    painter->setPen(QPen(m_dark ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 8), 1));
    for (qreal x = std::floor(area.left() / 40) * 40; x <= area.right() && x < m_canvas.width(); x += 40)
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    for (qreal y = std::floor(area.top() / 40) * 40; y <= area.bottom() && y < m_canvas.height(); y += 40)
        painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
}

void BuilderCanvasView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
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
    setLines({}, false);
}

void BuilderLogOverlay::setLines(const QList<BuilderLog::LogLine> &lines, bool dark)
{
    m_lines = lines;
    const QColor background = dark ? QColor(0x0F, 0x0F, 0x1E) : QColor(Qt::white);
    setStyleSheet(QStringLiteral(
        "QFrame#executionLogOverlay { background: %1; border: 1.5px solid %2; border-radius: 16px; }"
        "QWidget#overlayRows, QScrollArea#overlayScroll, QScrollArea#overlayScroll > QWidget > QWidget"
        " { background: transparent; }"
        "QLabel#overlayTitle { color: %3; }")
                      .arg(background.name(), kAccent.name(),
                          dark ? QStringLiteral("white") : QStringLiteral("black")));
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (lines.isEmpty()) {
        auto *waiting = new QLabel(QStringLiteral("Waiting for execution logs..."), m_rows);
        waiting->setObjectName(QStringLiteral("overlayWaiting"));
        waiting->setAlignment(Qt::AlignCenter);
        waiting->setStyleSheet(QStringLiteral("color: %1;").arg(dark ? "#B0BEC5" : "#607D8B"));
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
            const QString full = *line.full;
            connect(zoom, &QToolButton::clicked, this, [this, full] { Q_EMIT fullResultRequested(full); });
            rowLayout->addWidget(zoom, 0, Qt::AlignTop);
        }
        m_rowsLayout->addWidget(row);
    }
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
                m_dragFrom = mouse->globalPosition().toPoint();
                m_startPos = pos();
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragFrom) {
                auto *mouse = static_cast<QMouseEvent *>(event);
                moveClamped(m_startPos + (mouse->globalPosition().toPoint() - *m_dragFrom));
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_dragFrom) {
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

// ---------------------------------------------------------------------------

VisualBuilderScreen::VisualBuilderScreen(
    OrvixService &service, const TaskModel &root, WorkflowOpeners openers, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_rootTaskId(root.id.value_or(-1))
    , m_rootName(root.name)
    , m_openers(std::move(openers))
{
    setObjectName(QStringLiteral("visualBuilderScreen"));
    m_run = new BuilderRun(service, m_rootTaskId, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("builderAppBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 6, 8, 6);
    m_title = SmallWidgets::titleLabel(QString(), bar);
    m_title->setObjectName(QStringLiteral("builderTitle"));
    barLayout->addWidget(m_title, 1);
    m_addButton = SmallWidgets::glyphButton(
        QString(), QStringLiteral("Add Disconnected Agent"), QStringLiteral("addDisconnectedAgent"), bar);
    m_refreshButton = SmallWidgets::glyphButton(
        QString(), QStringLiteral("Refresh tasks"), QStringLiteral("refreshTasks"), bar);
    m_runButton = SmallWidgets::glyphButton(QString(), QString(), QStringLiteral("runOrchestration"), bar);
    m_logButton = SmallWidgets::glyphButton(
        QString(), QStringLiteral("Toggle Execution Log"), QStringLiteral("toggleExecutionLog"), bar);
    for (QToolButton *button : { m_addButton, m_refreshButton, m_runButton, m_logButton }) {
        button->setIconSize(QSize(22, 22));
        button->setMinimumSize(36, 36);
        barLayout->addWidget(button);
    }
    layout->addWidget(bar);

    m_pages = new QStackedWidget(this);
    auto *loading = new QLabel(QStringLiteral("Loading orchestration data..."), m_pages);
    loading->setObjectName(QStringLiteral("builderLoading"));
    loading->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(loading);
    m_body = new QWidget(m_pages);
    m_body->setObjectName(QStringLiteral("builderBody"));
    m_body->installEventFilter(this);
    m_view = new BuilderCanvasView(m_body);
    m_overlay = new BuilderLogOverlay(m_body);
    m_overlay->hide();
    m_pages->addWidget(m_body);
    layout->addWidget(m_pages, 1);

    connect(m_addButton, &QToolButton::clicked, this, [this] {
        if (const std::optional<TaskModel> root = rootTask())
            QCoro::connect(addSubagent(*root), this, [] {});
    });
    connect(m_refreshButton, &QToolButton::clicked, this,
        [this] { QCoro::connect(m_service.fetchTasks(), this, [](const QList<TaskModel> &) {}); });
    connect(m_runButton, &QToolButton::clicked, this, [this] {
        if (m_run->isRunning())
            QCoro::connect(cancelOrchestration(), this, [] {});
        else
            QCoro::connect(runOrchestration(), this, [] {});
    });
    connect(m_logButton, &QToolButton::clicked, this, &VisualBuilderScreen::toggleLog);
    connect(m_overlay, &BuilderLogOverlay::closeRequested, this, [this] {
        m_logVisible = false;
        scheduleRebuild();
    });
    connect(m_overlay, &BuilderLogOverlay::refreshRequested, this,
        [this] { QCoro::connect(m_service.fetchTasks(), this, [](const QList<TaskModel> &) {}); });
    connect(m_overlay, &BuilderLogOverlay::moved, this, [this](QPoint pos) { m_overlayPos = pos; });
    connect(
        m_overlay, &BuilderLogOverlay::fullResultRequested, this, &VisualBuilderScreen::showFullResultDialog);

    connect(&m_service, &OrvixService::changed, this, &VisualBuilderScreen::scheduleRebuild);
    connect(m_run, &BuilderRun::changed, this, &VisualBuilderScreen::scheduleRebuild);
    connect(m_run, &BuilderRun::polled, this, [this] {
        if (m_logVisible)
            m_overlay->scrollToEnd();
    });
    rebuild();
}

VisualBuilderScreen::~VisualBuilderScreen() = default;

void VisualBuilderScreen::setPollInterval(std::chrono::milliseconds interval)
{
    m_run->setPollInterval(interval);
}

bool VisualBuilderScreen::isVertical() const { return BuilderGraph::isVertical(width()); }

bool VisualBuilderScreen::isLoadingPageShown() const { return m_pages->currentIndex() == 0; }

bool VisualBuilderScreen::dark() const { return palette().color(QPalette::Window).lightness() < 128; }

QWidget *VisualBuilderScreen::agentCard(qint64 taskId) const
{
    for (const auto &[id, card] : m_agentCards) {
        if (id == taskId)
            return card;
    }
    return nullptr;
}

QList<QWidget *> VisualBuilderScreen::loopCards() const { return m_loopCards; }

std::optional<TaskModel> VisualBuilderScreen::rootTask() const
{
    for (const TaskModel &task : m_service.tasks()) {
        if (task.id == m_rootTaskId)
            return task;
    }
    return std::nullopt;
}

void VisualBuilderScreen::notAvailable(const QString &what)
{
    SnackBar::show(this, what + QStringLiteral(" is not available here."), SnackBar::Kind::refusal);
}

void VisualBuilderScreen::scheduleRebuild()
{
    // The service announces the start and the end of every request; one
    // rebuild per turn of the event loop is enough for all of them.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending)
            rebuild();
    });
}

void VisualBuilderScreen::rebuildNow() { rebuild(); }

void VisualBuilderScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scheduleRebuild();
}

bool VisualBuilderScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::Resize) {
        m_view->setGeometry(m_body->rect());
        placeOverlay();
        if (!m_centred && m_view->canvasSize().isValid())
            centerCanvas();
    }
    return QWidget::eventFilter(watched, event);
}

void VisualBuilderScreen::placeOverlay()
{
    const bool shown = m_logVisible && !isVertical() && !isLoadingPageShown();
    m_overlay->setVisible(shown);
    if (shown) {
        m_overlay->moveClamped(m_overlayPos);
        m_overlay->raise();
    }
}

void VisualBuilderScreen::centerCanvas()
{
    if (m_body->width() <= 0 || m_body->height() <= 0 || !m_view->canvasSize().isValid()
        || !m_body->isVisible())
        return;
    m_centred = true;
    m_view->resetTransform();
    m_view->centerOn(QPointF(m_view->canvasSize().width() / 2, m_view->canvasSize().height() / 2));
}

void VisualBuilderScreen::updateAppBar()
{
    const bool running = m_run->isRunning();
    const QColor iconColor = palette().color(QPalette::WindowText);
    m_addButton->setIcon(AppIcons::namedIcon(QStringLiteral("filled/add"), iconColor));
    m_refreshButton->setIcon(AppIcons::icon(AppIcons::Glyph::Refresh, iconColor));
    m_runButton->setIcon(running ? AppIcons::namedIcon(QStringLiteral("filled/stop"), kRed)
                                 : AppIcons::namedIcon(QStringLiteral("filled/play_arrow"), kGreen));
    m_runButton->setToolTip(running ? QStringLiteral("Stop Execution") : QStringLiteral("Run Orchestration"));
    m_logButton->setIcon(AppIcons::icon(AppIcons::Glyph::Receipt, iconColor));
}

void VisualBuilderScreen::rebuild()
{
    m_rebuildPending = false;
    ++m_rebuildCount;
    updateAppBar();
    const std::optional<TaskModel> root = rootTask();
    if (!root) {
        m_title->setText(QStringLiteral("Workflow Builder"));
        m_pages->setCurrentIndex(0);
        m_overlay->hide();
        return;
    }
    m_rootName = root->name;
    m_title->setText(root->name + QStringLiteral(" - Workflow Builder"));
    const QList<TaskModel> &tasks = m_service.tasks();
    const QList<TaskModel> chain = TaskRules::_getOrchestrationSubagents(*root, tasks);
    m_run->followIfActive(chain);
    updateAppBar();
    const bool running = m_run->isRunning();
    const bool vertical = isVertical();
    const bool rootRunning = BuilderRun::isRunningStatus(root->status);
    const bool agentRunning = std::any_of(chain.cbegin() + 1, chain.cend(),
        [](const TaskModel &t) { return BuilderRun::isRunningStatus(t.status); });
    const bool orchestratorActive = !agentRunning && (running || rootRunning);

    // Keep the user's zoom and scroll across the rebuild.
    const int scrollX = m_view->horizontalScrollBar()->value();
    const int scrollY = m_view->verticalScrollBar()->value();
    const QTransform transform = m_view->transform();

    QGraphicsScene *scene = m_view->scene();
    scene->clear();
    m_agentCards.clear();
    m_loopCards.clear();
    m_orchestratorCard = nullptr;
    m_banner = nullptr;

    const BuilderGraph::Layout graph = BuilderGraph::layout(*root, tasks, vertical);
    const bool isDark = dark();
    m_view->setCanvasSize(graph.size, isDark);

    const QPen linePen(kTeal, 2);
    for (const QLineF &line : graph.lines)
        scene->addLine(line, linePen)->setZValue(0);

    for (const BuilderGraph::Badge &badge : graph.badges) {
        QColor color = kTeal;
        QString glyph
            = vertical ? QStringLiteral("filled/arrow_downward") : QStringLiteral("filled/arrow_forward");
        switch (badge.kind) {
        case BuilderGraph::BadgeKind::Entry:
            color = kAccent;
            break;
        case BuilderGraph::BadgeKind::Match:
            color = kPurple;
            glyph = QStringLiteral("filled/auto_awesome");
            break;
        case BuilderGraph::BadgeKind::Else:
            color = kOrange;
            glyph = QStringLiteral("filled/call_split");
            break;
        case BuilderGraph::BadgeKind::Sequential:
            break;
        }
        const qreal r = BuilderGraph::kBadgeSize / 2;
        QColor fill = color;
        fill.setAlphaF(0.15);
        auto *circle = scene->addEllipse(QRectF(badge.centre - QPointF(r, r), QSizeF(2 * r, 2 * r)),
            QPen(color, 1.2), QBrush(isDark ? QColor(0x1E, 0x1E, 0x2A) : QColor(Qt::white)));
        circle->setZValue(1);
        circle->setToolTip(badge.label);
        auto *tint = scene->addEllipse(circle->rect(), QPen(Qt::NoPen), QBrush(fill));
        tint->setParentItem(circle);
        const qreal dpr = devicePixelRatioF();
        auto *mark = new QGraphicsPixmapItem(AppIcons::named(glyph, color, 14, dpr), circle);
        mark->setTransformationMode(Qt::SmoothTransformation);
        mark->setPos(badge.centre - QPointF(7, 7));
    }

    for (const BuilderGraph::Node &node : graph.nodes) {
        QWidget *card = nullptr;
        const auto task = std::find_if(
            tasks.cbegin(), tasks.cend(), [&node](const TaskModel &t) { return t.id == node.taskId; });
        switch (node.kind) {
        case BuilderGraph::NodeKind::Orchestrator:
            card = makeOrchestratorCard(*root, orchestratorActive);
            m_orchestratorCard = card;
            break;
        case BuilderGraph::NodeKind::Agent:
            if (task == tasks.cend())
                continue;
            card = makeAgentCard(*root, *task, node.depth);
            m_agentCards.append({ node.taskId, card });
            break;
        case BuilderGraph::NodeKind::Loop:
            card = makeLoopCard(node.label);
            m_loopCards.append(card);
            break;
        }
        card->setFixedSize(node.rect.size().toSize());
        for (const char *veilName : { "runningVeil", "thinkingVeil" }) {
            if (QWidget *cover = card->findChild<QWidget *>(QString::fromLatin1(veilName)))
                cover->setGeometry(card->rect().adjusted(2, 2, -2, -2)); // the border stays in sight
        }
        QGraphicsProxyWidget *proxy = scene->addWidget(card);
        proxy->setPos(node.rect.topLeft());
        proxy->setZValue(2);
    }

    if (graph.banner) {
        auto *banner = new QLabel(graph.banner->text);
        banner->setObjectName(QStringLiteral("disconnectedBanner"));
        banner->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                           " padding: 0 12px 0 38px; font-weight: bold; }")
                .arg(rgba(kOrange, 0.15), kOrange.darker(isDark ? 70 : 130).name(), kOrange.name()));
        banner->setFixedSize(graph.banner->rect.size().toSize());
        QLabel *warning = AppIcons::iconLabel(QStringLiteral("filled/warning"), kOrange, 20, banner);
        warning->setStyleSheet(
            QStringLiteral("QLabel { background: transparent; border: none; padding: 0; }"));
        warning->move(12, (banner->height() - 20) / 2);
        QGraphicsProxyWidget *proxy = scene->addWidget(banner);
        proxy->setPos(graph.banner->rect.topLeft());
        m_banner = banner;
    }

    m_pages->setCurrentIndex(1);
    if (m_centred) {
        m_view->setTransform(transform);
        m_view->horizontalScrollBar()->setValue(scrollX);
        m_view->verticalScrollBar()->setValue(scrollY);
    } else {
        centerCanvas();
    }

    const QList<BuilderLog::LogLine> lines = BuilderLog::chainLines(chain);
    if (m_logVisible && (lines != m_overlay->lines() || m_overlay->isHidden()))
        m_overlay->setLines(lines, isDark);
    placeOverlay();
}

QWidget *VisualBuilderScreen::makeOrchestratorCard(const TaskModel &root, bool active)
{
    const bool isDark = dark();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("orchestratorCard"));
    card->setStyleSheet(
        QStringLiteral(
            "QFrame#orchestratorCard { background: %1; border: 1.5px solid %2; border-radius: 12px; }"
            "QLabel { background: transparent; border: none; }")
            .arg(cardSurface(isDark).name(), rgba(kAccent, 0.5)));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    auto *head = new QHBoxLayout;
    head->addWidget(AppIcons::iconLabel(QStringLiteral("filled/hub"), kAccent, 20, card));
    auto *kind = SmallWidgets::boldLabel(QStringLiteral("Orchestrator"), card);
    kind->setStyleSheet(QStringLiteral("color: %1;").arg(kAccent.name()));
    head->addWidget(kind, 1);
    layout->addLayout(head);
    auto *name = SmallWidgets::boldLabel(QString(), card);
    name->setText(name->fontMetrics().elidedText(root.name, Qt::ElideRight, 200));
    name->setObjectName(QStringLiteral("orchestratorName"));
    layout->addWidget(name);
    auto *schedule = new QLabel(card);
    schedule->setWordWrap(true);
    schedule->setText(
        elidedLines(root.schedule.isEmpty() ? QStringLiteral("No schedule (on-demand)") : root.schedule,
            schedule->fontMetrics(), 200, 2));
    layout->addWidget(schedule);
    layout->addStretch(1);
    auto *add = new QPushButton(QStringLiteral("Add Agent"), card);
    add->setObjectName(QStringLiteral("addAgentButton"));
    add->setEnabled(!m_run->isRunning());
    add->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 6px; color: %1; }"
                       "QPushButton:disabled { border-color: grey; color: grey; }")
            .arg(kAccent.name()));
    const TaskModel rootCopy = root;
    connect(add, &QPushButton::clicked, this,
        [this, rootCopy] { QCoro::connect(addSubagent(rootCopy), this, [] {}); });
    layout->addWidget(add);
    if (active)
        veil(card, QStringLiteral("thinkingVeil"), QStringLiteral("thinking"), QString(), kAccent, cardSurface(isDark));
    return card;
}

QWidget *VisualBuilderScreen::makeAgentCard(const TaskModel &root, const TaskModel &task, int depth)
{
    const bool isDark = dark();
    const bool running = m_run->isRunning();
    const QList<TaskModel> &tasks = m_service.tasks();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("agentCard"));
    card->setProperty("taskId", QVariant::fromValue(task.id.value_or(-1)));
    card->setStyleSheet(
        QStringLiteral("QFrame#agentCard { background: %1; border: 1.5px solid %2; border-radius: 12px; }"
                       "QLabel { background: transparent; border: none; }")
            .arg(cardSurface(isDark).name(), kTeal.name()));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);

    auto *top = new QHBoxLayout;
    const QString status = task.status.toLower();
    if (status == QLatin1String("completed") || status == QLatin1String("success")) {
        auto *mark = SmallWidgets::iconButton(QStringLiteral("filled/check_circle"), kGreen,
            QStringLiteral("Agent execution successful"), QStringLiteral("statusSuccess"), card);
        top->addWidget(mark);
    } else if (status == QLatin1String("failed") || status == QLatin1String("error")) {
        auto *mark = SmallWidgets::iconButton(QStringLiteral("filled/error"), kRed,
            QStringLiteral("Agent execution failed. Click to view error."), QStringLiteral("statusFailed"),
            card);
        connect(mark, &QToolButton::clicked, this, [this, task] { showErrorDialog(task); });
        top->addWidget(mark);
    }
    top->addStretch(1);
    if (!task.outputType.isEmpty() && task.outputType != QLatin1String("none")) {
        const bool email = task.outputType == QLatin1String("email");
        auto *channel = SmallWidgets::iconButton(
            email ? QStringLiteral("filled/email") : QStringLiteral("filled/folder_shared"), kTeal,
            QStringLiteral("Output channel"), QStringLiteral("outputChannelButton"), card);
        connect(channel, &QToolButton::clicked, this, [this, task] { showOutputChannelDialog(task); });
        top->addWidget(channel);
    }
    auto *instructions = SmallWidgets::iconButton(QStringLiteral("outlined/description"),
        QStringLiteral("Agent Instructions"), QStringLiteral("instructionsButton"), card);
    connect(instructions, &QToolButton::clicked, this, [this, task] { showPromptsDialog(task); });
    top->addWidget(instructions);
    layout->addLayout(top);

    auto *avatar = new QLabel(card);
    avatar->setObjectName(QStringLiteral("agentAvatar"));
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFixedSize(40, 40);
    avatar->setPixmap(AppIcons::named(depth <= 1 ? QStringLiteral("filled/smart_toy")
            : depth == 2                         ? QStringLiteral("filled/psychology")
                                                 : QStringLiteral("filled/explore"),
        kTeal, 22, devicePixelRatioF()));
    avatar->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 20px; }").arg(rgba(kTeal, 0.18)));
    layout->addWidget(avatar, 0, Qt::AlignHCenter);

    auto *name = SmallWidgets::boldLabel(QString(), card);
    name->setObjectName(QStringLiteral("agentName"));
    name->setAlignment(Qt::AlignCenter);
    name->setText(name->fontMetrics().elidedText(task.name, Qt::ElideRight, 200));
    layout->addWidget(name);
    auto *prompt = new QLabel(card);
    prompt->setObjectName(QStringLiteral("agentPrompt"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    prompt->setStyleSheet(QStringLiteral("color: grey;"));
    prompt->setText(task.prompt.isEmpty() ? QStringLiteral("No instructions set")
                                          : elidedLines(task.prompt, prompt->fontMetrics(), 200, 2));
    layout->addWidget(prompt);

    auto *indicators = new QHBoxLayout;
    indicators->addStretch(1);
    if (task.taskResultExpression && !task.taskResultExpression->isEmpty()) {
        QLabel *icon = AppIcons::iconLabel(QStringLiteral("filled/functions"), kPurple, 18, card);
        icon->setObjectName(QStringLiteral("resultExpressionIndicator"));
        icon->setToolTip(QStringLiteral("Result extraction:\n") + *task.taskResultExpression);
        indicators->addWidget(icon);
    }
    if (task.runTaskCondition && !task.runTaskCondition->isEmpty()) {
        QLabel *icon = AppIcons::iconLabel(QStringLiteral("filled/call_split"), kOrange, 18, card);
        icon->setObjectName(QStringLiteral("conditionIndicator"));
        icon->setToolTip(QStringLiteral("Chaining condition:\n") + *task.runTaskCondition);
        indicators->addWidget(icon);
    }
    indicators->addStretch(1);
    layout->addLayout(indicators);
    layout->addStretch(1);

    auto *divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(kTeal, 0.3)));
    layout->addWidget(divider);
    auto *actions = new QHBoxLayout;
    const QString disabledStyle
        = QStringLiteral("QPushButton:disabled, QToolButton:disabled { color: grey; }");
    auto *configure = new QPushButton(QStringLiteral("Configure"), card);
    configure->setObjectName(QStringLiteral("configureButton"));
    configure->setFlat(true);
    configure->setEnabled(!running);
    configure->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kTeal.name()) + disabledStyle);
    connect(configure, &QPushButton::clicked, this,
        [this, task] { QCoro::connect(openConfigure(task), this, [] {}); });
    actions->addWidget(configure);
    actions->addStretch(1);
    if (task.id != root.id) {
        auto *remove = SmallWidgets::deleteButton(QStringLiteral("Delete Agent"), QStringLiteral("deleteAgentButton"), card);
        remove->setEnabled(!running);
        connect(remove, &QToolButton::clicked, this,
            [this, task] { QCoro::connect(deleteSubagent(task), this, [] {}); });
        actions->addWidget(remove);
    }
    const bool hasMatch = task.runTaskConditionMatch
        && std::any_of(tasks.cbegin(), tasks.cend(),
            [&task](const TaskModel &t) { return t.id == task.runTaskConditionMatch; });
    if (!hasMatch) {
        auto *link = new QPushButton(QStringLiteral("Link"), card);
        link->setObjectName(QStringLiteral("linkButton"));
        link->setFlat(true);
        link->setEnabled(!running);
        link->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kAccent.name()) + disabledStyle);
        connect(link, &QPushButton::clicked, this,
            [this, task] { QCoro::connect(addSubagent(task), this, [] {}); });
        actions->addWidget(link);
    }
    layout->addLayout(actions);

    if (running && BuilderRun::isRunningStatus(task.status)) {
        QString model;
        if (task.llmProvider && task.llmModel)
            model = *task.llmProvider + QStringLiteral(": ") + *task.llmModel;
        veil(card, QStringLiteral("runningVeil"), QStringLiteral("Running..."), model, kTeal, cardSurface(isDark));
    }
    return card;
}

QWidget *VisualBuilderScreen::makeLoopCard(const QString &label)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("loopCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#loopCard { background: %1; border: 1px solid grey; border-radius: 8px; }"
                       "QLabel { background: transparent; border: none; }")
            .arg(dark() ? QStringLiteral("#2A2A36") : QStringLiteral("#FAFAFA")));
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(AppIcons::iconLabel(QStringLiteral("filled/loop"), QColor(0x9E9E9E), 18, card));
    auto *text = new QLabel(card);
    text->setObjectName(QStringLiteral("loopLabel"));
    text->setText(text->fontMetrics().elidedText(label, Qt::ElideRight, 140));
    text->setToolTip(label);
    layout->addWidget(text, 1);
    return card;
}

// ---------------------------------------------------------------------------

QCoro::Task<> VisualBuilderScreen::addSubagent(TaskModel parent)
{
    QPointer<VisualBuilderScreen> self(this);
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("addAgentDialog"));
    dialog->setWindowTitle(QStringLiteral("Add Agent to Chain"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(SmallWidgets::boldLabel(QStringLiteral("Add Agent to Chain"), dialog));
    layout->addWidget(new QLabel(QStringLiteral("Agent Name"), dialog));
    auto *field = new QLineEdit(QStringLiteral("Agent"), dialog);
    field->setObjectName(QStringLiteral("agentNameField"));
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("addAgentCancel"));
    QPushButton *create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("addAgentCreate"));
    create->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    field->selectAll();
    field->setFocus();
    const std::optional<int> result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!self || !dialog)
        co_return;
    const QString name = field->text().trimmed();
    dialog->deleteLater();
    if (!result || *result != QDialog::Accepted || name.isEmpty())
        co_return;

    const BuilderEdits::Outcome outcome
        = co_await BuilderEdits::addSubagent(m_service, m_rootTaskId, parent, name);
    if (!self)
        co_return;
    if (!outcome.ok)
        SnackBar::show(this, outcome.failure, SnackBar::Kind::failure);
    rebuild();
}

QCoro::Task<> VisualBuilderScreen::deleteSubagent(TaskModel agent)
{
    if (!agent.id || *agent.id == m_rootTaskId)
        co_return;
    QPointer<VisualBuilderScreen> self(this);
    const bool confirmed = co_await MessageDialogs::confirm(this, QStringLiteral("Delete Agent"),
        QStringLiteral("Are you sure you want to delete \"") + agent.name + QStringLiteral("\"?"),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true);
    if (!confirmed || !self)
        co_return;
    const BuilderEdits::Outcome outcome
        = co_await BuilderEdits::deleteSubagent(m_service, m_rootTaskId, agent);
    if (!self)
        co_return;
    if (!outcome.ok)
        SnackBar::show(this, outcome.failure, SnackBar::Kind::failure);
    rebuild();
}

QCoro::Task<> VisualBuilderScreen::openConfigure(TaskModel agent)
{
    if (!m_openers.editor) {
        notAvailable(QStringLiteral("The workflow editor"));
        co_return;
    }
    const std::optional<TaskModel> root = rootTask();
    if (!root)
        co_return;
    QPointer<VisualBuilderScreen> self(this);
    const std::optional<int> focus = agent.id ? std::optional<int>(int(*agent.id)) : std::nullopt;
    QCoro::Task<bool> editing = m_openers.editor(this, *root, false, focus);
    co_await std::move(editing);
    if (!self)
        co_return;
    co_await m_service.fetchTasks();
    if (self)
        rebuild();
}

QCoro::Task<> VisualBuilderScreen::runOrchestration()
{
    QPointer<VisualBuilderScreen> self(this);
    const auto failureText = [this] {
        const AppLocalizations *texts = AppLocalizations::of();
        if (!texts)
            return QStringLiteral("Failed to execute orchestration");
        return texts->failedToExecuteWorkflow(m_service.errorMessage().value_or(QString()));
    };
    if (width() >= kNarrowRunBelowWidth) {
        m_logVisible = true;
        m_overlayPos = QPoint(80, 80);
        m_overlay->setLines(m_overlay->lines(), dark());
        rebuild();
        const bool started = co_await m_run->run();
        if (!self)
            co_return;
        if (!started)
            SnackBar::show(this, failureText(), SnackBar::Kind::failure);
        rebuild();
        co_return;
    }
    const bool started = co_await m_run->start();
    if (!self)
        co_return;
    if (!started) {
        SnackBar::show(this, failureText(), SnackBar::Kind::failure);
        co_return;
    }
    if (!m_openers.runView) {
        notAvailable(QStringLiteral("The run view"));
    } else if (const std::optional<TaskModel> root = rootTask()) {
        // The task list is read again once the run view closes.
        QCoro::Task<> watching = m_openers.runView(this, *root);
        co_await std::move(watching);
    }
    if (!self)
        co_return;
    co_await m_service.fetchTasks();
    if (self)
        rebuild();
}

QCoro::Task<> VisualBuilderScreen::cancelOrchestration()
{
    QPointer<VisualBuilderScreen> self(this);
    const bool stopped = co_await m_run->cancel();
    if (!self)
        co_return;
    if (stopped)
        SnackBar::show(this, QStringLiteral("Orchestration execution stopped"), SnackBar::Kind::refusal);
    else
        SnackBar::show(this, QStringLiteral("Failed to stop execution"), SnackBar::Kind::failure);
    rebuild();
}

void VisualBuilderScreen::toggleLog()
{
    if (isVertical()) {
        if (!m_openers.runView) {
            notAvailable(QStringLiteral("The run view"));
            return;
        }
        if (const std::optional<TaskModel> root = rootTask())
            QCoro::connect(m_openers.runView(this, *root), this, [] {});
        return;
    }
    m_logVisible = !m_logVisible;
    if (m_logVisible)
        m_overlay->setLines({}, dark()); // filled by the rebuild
    rebuild();
}

// ---------------------------------------------------------------------------

void VisualBuilderScreen::showPromptsDialog(const TaskModel &task)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    const QStringList pieces = task.prompt.split(QStringLiteral("++#++"));
    if (pieces.size() >= 2) {
        for (int i = 0; i < pieces.size(); ++i) {
            auto *box = new QFrame(content);
            box->setObjectName(QStringLiteral("promptStep"));
            box->setStyleSheet(
                QStringLiteral("QFrame#promptStep { border: 1px solid %1; border-radius: 8px; }")
                    .arg(rgba(kTeal, 0.4)));
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->addWidget(SmallWidgets::boldLabel(QStringLiteral("Step #%1").arg(i + 1), box));
            boxLayout->addWidget(selectableText(pieces.at(i).trimmed(), box));
            layout->addWidget(box);
        }
    } else {
        layout->addWidget(selectableText(
            task.prompt.isEmpty() ? QStringLiteral("No instructions set for this agent.") : task.prompt,
            content));
    }
    layout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setFixedWidth(420);
    scroll->setMinimumHeight(220);
    QDialog *dialog = infoDialog(this, QStringLiteral("agentInstructionsDialog"),
        QStringLiteral("outlined/description"), kTeal, QStringLiteral("Agent Instructions"), scroll);
    dialog->open();
}

void VisualBuilderScreen::showOutputChannelDialog(const TaskModel &task)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    QString title = QStringLiteral("Output Channel: ") + task.outputType;
    QString glyph = QStringLiteral("filled/folder_shared");
    const auto line = [&](const QString &text) {
        auto *label = selectableText(text, content);
        label->setObjectName(QStringLiteral("channelLine"));
        layout->addWidget(label);
    };
    const auto orText = [](const std::optional<QString> &value, const QString &fallback) {
        return value && !value->isEmpty() ? *value : fallback;
    };
    if (task.outputType == QLatin1String("email")) {
        title = QStringLiteral("Output Channel: Email");
        glyph = QStringLiteral("filled/email");
        line(QStringLiteral("Send to: ")
            + orText(task.emailRecipients, QStringLiteral("No recipients configured")));
        line(
            QStringLiteral("Subject: ") + orText(task.emailSubject, QStringLiteral("No subject configured")));
        const bool conditional = task.emailOnDemand && task.emailCondition && !task.emailCondition->isEmpty();
        line(QStringLiteral("Condition: ") + (conditional ? *task.emailCondition : QStringLiteral("always")));
    } else if (task.outputType == QLatin1String("sftp")) {
        title = QStringLiteral("Output Channel: SFTP");
        const Json *sftp = TaskPluginData::member(task, TaskPluginData::sftp);
        const auto field = [sftp](const char *key) -> std::optional<QString> {
            if (!sftp || !sftp->is_object())
                return std::nullopt;
            return JsonUtil::textOrJson(*sftp, key);
        };
        line(QStringLiteral("Server: ") + orText(field("server"), QStringLiteral("None")));
        line(QStringLiteral("Port: ") + orText(field("port"), QStringLiteral("22")));
        line(QStringLiteral("Username: ") + orText(field("username"), QStringLiteral("None")));
        if (const std::optional<QString> directory = field("directory"); directory && !directory->isEmpty())
            line(QStringLiteral("Directory: ") + *directory);
    }
    layout->addStretch(1);
    content->setMinimumWidth(320);
    QDialog *dialog = infoDialog(this, QStringLiteral("outputChannelDialog"), glyph, kTeal, title, content);
    dialog->open();
}

void VisualBuilderScreen::showErrorDialog(const TaskModel &task)
{
    const QString text = task.errors && !task.errors->isEmpty()
        ? *task.errors
        : QStringLiteral(
            "The agent run encountered an error or was aborted. Check execution logs for details.");
    auto *label = selectableText(text, nullptr, true);
    label->setObjectName(QStringLiteral("agentErrorText"));
    label->setMinimumWidth(360);
    QDialog *dialog = infoDialog(this, QStringLiteral("agentErrorDialog"), QStringLiteral("filled/error"),
        kRed, QStringLiteral("Agent Run Error"), label);
    dialog->open();
}

void VisualBuilderScreen::showFullResultDialog(const QString &text)
{
    auto *label = selectableText(text, nullptr, true);
    label->setObjectName(QStringLiteral("fullResultText"));
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178);"));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(label);
    const QSize window = this->window()->size();
    if (window.width() >= 600)
        scroll->setFixedWidth(int(window.width() * 0.75));
    if (window.height() >= 700)
        scroll->setFixedHeight(int(window.height() * 0.7));
    QDialog *dialog = infoDialog(this, QStringLiteral("fullResultDialog"), QStringLiteral("filled/zoom_in"),
        Qt::white, QStringLiteral("Full Tool Result"), scroll);
    dialog->setStyleSheet(
        QStringLiteral("QDialog { background: #0D1B2A; } QLabel { color: white; }"
                       "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    dialog->open();
}
