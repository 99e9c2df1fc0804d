/*
 * Draws one orchestration as a graph of cards, links and badges on a canvas and lets the user run,
 * stop and edit it. Signals from the service and the run, and resizes, ask for a rebuild; requests
 * are gathered, and rebuild() lays the graph out from the service's current tasks. Links are
 * redrawn when their layout differs and cards replaced when their node or the board's report calls
 * for it, so the rest of the canvas stays put. The edit and run methods are coroutines that wait
 * for a dialog or request and then check that the screen still exists before touching it.
 */
#include "ui/workflows/visual_builder_screen.h"
#include "core/task_start.h"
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

// Keeps the id of the root task and not the task itself, since the service's list is replaced by
// each fetch and rootTask() looks the current one up. A root without an id is stored as -1. The
// service is held by reference and must outlive the screen.
VisualBuilderScreen::VisualBuilderScreen(
    OrvixService &service, const TaskModel &root, WorkflowOpeners openers, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_rootTaskId(root.id.value_or(-1))
    , m_openers(std::move(openers))
{
    setObjectName(QStringLiteral("visualBuilderScreen"));
    // The run comes before the board, which takes it by reference.
    m_run = new BuilderRun(service, m_rootTaskId, this);
    m_board = new BuilderBoard(service, *m_run, m_rootTaskId, this);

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
    // The loading label has to be added first: isLoadingPageShown() and rebuild() rely on it being
    // index 0 and the body being index 1.
    m_pages->addWidget(loading);
    m_body = new QWidget(m_pages);
    m_body->setObjectName(QStringLiteral("builderBody"));
    // The canvas and the log panel lie over each other in the body without a layout, so
    // eventFilter() has to size the one and place the other whenever the body is resized.
    m_body->installEventFilter(this);
    m_view = new BuilderCanvasView(m_body);
    m_overlay = new BuilderLogOverlay(m_body);
    m_overlay->hide();
    m_pages->addWidget(m_body);
    layout->addWidget(m_pages, 1);

    // The root is looked up at the time of the click. While the service does not hold it, the
    // button does nothing.
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        if (const std::optional<TaskModel> root = rootTask())
            startTask(addSubagent(*root), "Adding a sub-agent");
    });
    connect(m_refreshButton, &QToolButton::clicked, this,
        [this] { startTask(m_service.fetchTasks(), "Fetching the tasks"); });
    // One button starts and stops. The state is read at the click, so the action fits the run as
    // it is then, even if the icon is waiting for a rebuild.
    connect(m_runButton, &QToolButton::clicked, this, [this] {
        if (m_run->isRunning())
            startTask(cancelOrchestration(), "Cancelling the orchestration");
        else
            startTask(runOrchestration(), "Running the orchestration");
    });
    connect(m_logButton, &QToolButton::clicked, this, &VisualBuilderScreen::toggleLog);
    // The panel does not hide itself for good here: the flag is cleared, and placeOverlay() at the
    // end of the rebuild hides it.
    connect(m_overlay, &BuilderLogOverlay::closeRequested, this, [this] {
        m_logVisible = false;
        scheduleRebuild();
    });
    connect(m_overlay, &BuilderLogOverlay::refreshRequested, this,
        [this] { startTask(m_service.fetchTasks(), "Fetching the tasks"); });
    // Remembers where the user dragged the panel, because placeOverlay() moves it to this position
    // on each rebuild.
    connect(m_overlay, &BuilderLogOverlay::moved, this, [this](QPoint pos) { m_overlayPos = pos; });
    connect(
        m_overlay, &BuilderLogOverlay::fullResultRequested, this, &VisualBuilderScreen::showFullResultDialog);

    // Gathers what the board reports until placeCards() takes it. Several reports may come before
    // one rebuild, so they are joined with |= and not assigned; an assignment would lose the
    // earlier ones and leave their cards stale. The rebuild itself is asked for by the two
    // connections below.
    connect(m_board, &BuilderBoard::changed, this, [this](BuilderBoard::Changes what) {
        m_boardChanges |= what;
        m_boardTasks |= m_board->changedTasks();
    });
    connect(&m_service, &OrvixService::changed, this, &VisualBuilderScreen::scheduleRebuild);
    connect(m_run, &BuilderRun::changed, this, &VisualBuilderScreen::scheduleRebuild);
    // Follows new log output to its end after a poll, and leaves the panel alone while the log is
    // off.
    connect(m_run, &BuilderRun::polled, this, [this] {
        if (m_logVisible)
            m_overlay->scrollToEnd();
    });
    // Called directly and not scheduled, so the title, the icons and the right page are in place
    // when the constructor returns.
    rebuild();
}

VisualBuilderScreen::~VisualBuilderScreen() = default;

void VisualBuilderScreen::setPollInterval(std::chrono::milliseconds interval)
{
    m_run->setPollInterval(interval);
}

bool VisualBuilderScreen::isVertical() const { return BuilderGraph::isVertical(width()); }

bool VisualBuilderScreen::isLoadingPageShown() const { return m_pages->currentIndex() == 0; }

// Lightness runs from 0 to 255, so 128 splits it in the middle: a window colour of 40 counts as
// dark, one of 240 as light.
bool VisualBuilderScreen::dark() const { return palette().color(QPalette::Window).lightness() < 128; }

// Gives the inner card and not the clear holder around it. The pointer is good until a rebuild
// replaces that card, so callers should not keep it.
QWidget *VisualBuilderScreen::agentCard(qint64 taskId) const
{
    for (const DrawnCard &drawn : m_cards) {
        if (drawn.kind == BuilderGraph::NodeKind::Agent && drawn.taskId == taskId)
            return drawn.card;
    }
    return nullptr;
}

QWidget *VisualBuilderScreen::orchestratorCard() const
{
    for (const DrawnCard &drawn : m_cards) {
        if (drawn.kind == BuilderGraph::NodeKind::Orchestrator)
            return drawn.card;
    }
    return nullptr;
}

// Returns a copy, so the caller's task stays whole when a later fetch replaces the service's list.
// Nothing is returned before the first fetch has brought the root, or after it is gone.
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
    // rebuild() clears this flag. If one runs directly before the timer fires, the timer finds the
    // flag down and does nothing, which saves a second pass over the same state.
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
    // The width decides between the vertical and the horizontal graph, so a resize may need a new
    // layout. Scheduling turns a stream of resize events into fewer rebuilds.
    scheduleRebuild();
}

bool VisualBuilderScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Sizes the canvas by hand and clamps the panel into the new area. The first rebuild usually
    // runs before the body is visible and cannot centre the canvas, so this is where a pending
    // centring is caught up.
    if (watched == m_body && event->type() == QEvent::Resize) {
        m_view->setGeometry(m_body->rect());
        placeOverlay();
        if (!m_centred && m_view->canvasSize().isValid())
            centerCanvas();
    }
    // The event is watched and not consumed, so the body still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void VisualBuilderScreen::placeOverlay()
{
    // Three things must hold: the log is switched on, the layout is horizontal, and the graph page
    // is showing. The flag itself is not changed here, so a panel hidden by a narrow window comes
    // back when it is widened.
    const bool shown = m_logVisible && !isVertical() && !isLoadingPageShown();
    m_overlay->setVisible(shown);
    if (shown) {
        m_overlay->moveClamped(m_overlayPos);
        m_overlay->raise();
    }
}

void VisualBuilderScreen::centerCanvas()
{
    // Leaves m_centred false when the body has no size, is not visible, or the canvas has no size
    // yet, so that a later resize or rebuild tries again.
    if (m_body->width() <= 0 || m_body->height() <= 0 || !m_view->canvasSize().isValid()
        || !m_body->isVisible())
        return;
    m_centred = true;
    // Back to a scale of 1 before centring. A canvas of 1200 by 800 is then centred on the point
    // (600, 400).
    m_view->resetTransform();
    m_view->centerOn(QPointF(m_view->canvasSize().width() / 2, m_view->canvasSize().height() / 2));
}

void VisualBuilderScreen::updateAppBar()
{
    const bool running = m_run->isRunning();
    const QColor iconColor = palette().color(QPalette::WindowText);
    // Icons are coloured from the palette when they are made, so they are made again on each
    // rebuild to follow a change of theme.
    m_addButton->setIcon(AppIcons::namedIcon(QStringLiteral("filled/add"), iconColor));
    m_refreshButton->setIcon(AppIcons::icon(AppIcons::Glyph::Refresh, iconColor));
    m_runButton->setIcon(running ? AppIcons::namedIcon(QStringLiteral("filled/stop"), kRed)
                                 : AppIcons::namedIcon(QStringLiteral("filled/play_arrow"), kGreen));
    m_runButton->setToolTip(running ? QStringLiteral("Stop Execution") : QStringLiteral("Run Orchestration"));
    m_logButton->setIcon(AppIcons::icon(AppIcons::Glyph::Receipt, iconColor));
}

void VisualBuilderScreen::rebuild()
{
    // Cleared at the start, so a change that arrives while this pass is running can schedule
    // another one.
    m_rebuildPending = false;
    ++m_rebuildCount;
    updateAppBar();
    const std::optional<TaskModel> root = rootTask();
    // Without the root there is no graph to draw. The method returns before placeCards(), so the
    // changes gathered from the board are kept for the next full pass.
    if (!root) {
        m_title->setText(QStringLiteral("Workflow Builder"));
        m_pages->setCurrentIndex(0);
        m_overlay->hide();
        return;
    }
    m_title->setText(root->name + QStringLiteral(" - Workflow Builder"));
    const QList<TaskModel> &tasks = m_service.tasks();
    const QList<TaskModel> chain = TaskRules::_getOrchestrationSubagents(*root, tasks);
    m_run->followIfActive(chain);
    // A second time, because followIfActive() above comes after the first call and the run button
    // has to show the state it leaves behind.
    updateAppBar();
    const bool vertical = isVertical();

    // Keep the user's zoom and scroll across the rebuild.
    const int scrollX = m_view->horizontalScrollBar()->value();
    const int scrollY = m_view->verticalScrollBar()->value();
    const QTransform transform = m_view->transform();

    const BuilderGraph::Layout graph = BuilderGraph::layout(*root, tasks, vertical);
    const bool isDark = dark();
    m_view->setCanvasSize(graph.size, isDark);
    drawLinks(graph, isDark);
    placeCards(graph, *root, tasks, isDark);

    // The page is switched before centring and before placeOverlay(): centerCanvas() needs the
    // body to be visible, and placeOverlay() hides the panel while the loading page is current.
    m_pages->setCurrentIndex(1);
    if (m_centred) {
        // The transform goes first, since the scroll range depends on the scale. At a scale of 2 a
        // canvas 1000 wide spans 2000, and a saved position of 1500 would be cut off if it were
        // set at a scale of 1.
        m_view->setTransform(transform);
        m_view->horizontalScrollBar()->setValue(scrollX);
        m_view->verticalScrollBar()->setValue(scrollY);
    } else {
        centerCanvas();
    }

    const QList<BuilderLog::LogLine> lines = BuilderLog::chainLines(chain);
    // The lines are handed over when they differ from those shown, or when the panel is hidden and
    // about to appear. An unchanged log is left alone, which keeps the panel steady through
    // rebuilds caused by other things.
    if (m_logVisible && (lines != m_overlay->lines() || m_overlay->isHidden()))
        m_overlay->setLines(lines, isDark);
    placeOverlay();
}

// The lines, badges and banner; drawn again only when the graph's links
// have changed, not when an agent's state has.
void VisualBuilderScreen::drawLinks(const BuilderGraph::Layout &graph, bool isDark)
{
    // Everything the drawing depends on goes into this key, including the theme and the pixel
    // ratio, because the colours and the glyph pixmaps are made for them. A new input to the
    // drawing below has to be added here, or its change will not show.
    DrawnLinks links { graph.lines, graph.badges, graph.banner, graph.vertical, isDark, devicePixelRatioF() };
    if (m_links == links)
        return;
    // Deleting an item takes it out of the scene. The banner's label is deleted with its proxy, so
    // m_banner is reset along with them.
    qDeleteAll(m_linkItems);
    m_linkItems.clear();
    m_banner = nullptr;
    QGraphicsScene *scene = m_view->scene();
    const QPen linePen(kTeal, 2);
    for (const QLineF &line : graph.lines) {
        // The layers are lines at 0, badges at 1 and cards at 2, so a line running under a badge
        // or a card is covered by it.
        QGraphicsLineItem *item = scene->addLine(line, linePen);
        item->setZValue(0);
        m_linkItems.append(item);
    }
    for (const BuilderGraph::Badge &badge : graph.badges)
        m_linkItems.append(addBadge(badge, graph.vertical, isDark));
    if (graph.banner)
        m_linkItems.append(addDisconnectedBanner(*graph.banner, isDark));
    m_links = std::move(links);
}

// Keeps each card whose node is drawn the same and whose part the board
// named no change of, moved to where the graph now puts it; makes the
// others and drops the cards no node has any more.
void VisualBuilderScreen::placeCards(
    const BuilderGraph::Layout &graph, const TaskModel &root, const QList<TaskModel> &tasks, bool isDark)
{
    using B = BuilderBoard;
    // Taken and cleared in one step, so each reported change is used by one pass and the next
    // starts empty.
    const B::Changes what = std::exchange(m_boardChanges, {});
    const QSet<qint64> touched = std::exchange(m_boardTasks, {});
    const qreal ratio = devicePixelRatioF();
    // A run starting or ending, and a new look, show on every card.
    const bool all = (what & (B::Running | B::Other)) || isDark != m_cardsDark || ratio != m_cardsRatio;
    m_cardsDark = isDark;
    m_cardsRatio = ratio;
    // Tells whether the board's report touches this node's card. A loop answers no, since its card
    // is made from the label alone and a different label already fails the match below.
    const auto changed = [&](const BuilderGraph::Node &node) {
        switch (node.kind) {
        case BuilderGraph::NodeKind::Orchestrator:
            return bool(what & (B::Root | B::OrchestratorActive));
        case BuilderGraph::NodeKind::Agent:
            // A task added or gone may be an agent's match target.
            return (what & B::Tasks) || touched.contains(node.taskId);
        case BuilderGraph::NodeKind::Loop:
            break;
        }
        return false;
    };
    // The old cards are moved aside and taken back one by one. A reused card is erased from this
    // list, so two equal nodes cannot claim the same one, and whatever is left at the end is
    // deleted.
    QList<DrawnCard> before = std::exchange(m_cards, {});
    for (const BuilderGraph::Node &node : graph.nodes) {
        // The position is left out of the comparison on purpose: an agent pushed aside by a new
        // neighbour keeps its card and is just moved. A change of depth from 1 to 2, or of size,
        // makes a new card.
        const auto same = std::find_if(before.begin(), before.end(), [&node](const DrawnCard &drawn) {
            return drawn.kind == node.kind && drawn.taskId == node.taskId && drawn.label == node.label
                && drawn.depth == node.depth && drawn.size == node.rect.size();
        });
        if (same != before.end() && !all && !changed(node)) {
            same->proxy->setPos(node.rect.topLeft());
            m_cards.append(*same);
            before.erase(same);
            continue;
        }
        // addCard() gives nothing for an agent whose task is not in the list; that node gets no
        // card. A card that is being replaced is still in the old list and goes in the loop below.
        if (std::optional<DrawnCard> made = addCard(node, root, tasks))
            m_cards.append(*made);
    }
    for (const DrawnCard &gone : before)
        delete gone.proxy; // and its card with it
}

// A badge on a connecting line: entry, match, else or sequential.
QGraphicsItem *VisualBuilderScreen::addBadge(const BuilderGraph::Badge &badge, bool vertical, bool isDark)
{
    QGraphicsScene *scene = m_view->scene();
    // The starting values are those of a sequential badge, which is why its case changes nothing.
    // An entry badge takes another colour but keeps the arrow in the direction of the flow.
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
    // The circle has a solid ground that hides the line beneath it, and the 15 % tint lies over
    // that. A tint alone would let the line show through the glyph.
    auto *circle = scene->addEllipse(QRectF(badge.centre - QPointF(r, r), QSizeF(2 * r, 2 * r)),
        QPen(color, 1.2), QBrush(isDark ? MaterialColors::inkBadge : QColor(Qt::white)));
    circle->setZValue(1);
    circle->setToolTip(badge.label);
    auto *tint = scene->addEllipse(circle->rect(), QPen(Qt::NoPen), QBrush(fill));
    // As children of the circle, the tint and the glyph are moved and deleted with it, so the
    // caller has one item to keep. The circle stays at position (0, 0) with its rectangle in scene
    // coordinates, so the children use scene coordinates too.
    tint->setParentItem(circle);
    const qreal dpr = devicePixelRatioF();
    auto *mark = new QGraphicsPixmapItem(AppIcons::named(glyph, color, 14, dpr), circle);
    mark->setTransformationMode(Qt::SmoothTransformation);
    // Half of the 14 px glyph is taken off to centre it: a badge at (200, 100) has its glyph at
    // (193, 93).
    mark->setPos(badge.centre - QPointF(7, 7));
    return circle;
}

// The card of one node, placed where the graph puts it.
std::optional<VisualBuilderScreen::DrawnCard> VisualBuilderScreen::addCard(
    const BuilderGraph::Node &node, const TaskModel &root, const QList<TaskModel> &tasks)
{
    QWidget *card = nullptr;
    switch (node.kind) {
    case BuilderGraph::NodeKind::Orchestrator:
        card = makeOrchestratorCard(root, m_board->values().orchestratorActive);
        break;
    case BuilderGraph::NodeKind::Agent: {
        const auto task = std::find_if(
            tasks.cbegin(), tasks.cend(), [&node](const TaskModel &t) { return t.id == node.taskId; });
        // The graph and the cards read the same task list, but a node without a task has nothing
        // to show, so the caller is told to leave it out.
        if (task == tasks.cend())
            return std::nullopt;
        // A match target counts when it is set and a task with that id exists. This look at the
        // other tasks is why placeCards() remakes agent cards when tasks are added or removed.
        const bool hasMatch = task->runTaskConditionMatch
            && std::any_of(tasks.cbegin(), tasks.cend(),
                [&task](const TaskModel &t) { return t.id == task->runTaskConditionMatch; });
        card = makeAgentCard(root, *task, node.depth, hasMatch);
        break;
    }
    case BuilderGraph::NodeKind::Loop:
        card = makeLoopCard(node.label);
        break;
    }
    // The size must be fixed before the veils are placed, as they are measured from the card's
    // rectangle. On a card of 240 by 120 a veil starts at (2, 2) and is 236 by 116.
    card->setFixedSize(node.rect.size().toSize());
    for (const char *veilName : { "runningVeil", "thinkingVeil" }) {
        if (QWidget *cover = card->findChild<QWidget *>(QString::fromLatin1(veilName)))
            cover->setGeometry(card->rect().adjusted(2, 2, -2, -2)); // the border stays in sight
    }
    // The card sits in a clear holder: a widget put in the scene itself is
    // given the square window ground, which sticks out of a rounded border.
    auto *holder = new QWidget;
    holder->setAttribute(Qt::WA_TranslucentBackground);
    holder->setFixedSize(card->size());
    card->setParent(holder);
    card->move(0, 0);
    // The scene takes widgets without a parent, so the holder is made without one. From here the
    // proxy owns the holder and the card in it, and deleting the proxy frees them.
    QGraphicsProxyWidget *proxy = m_view->scene()->addWidget(holder);
    proxy->setPos(node.rect.topLeft());
    proxy->setZValue(2);
    // Stores the graph's own size and not the card's, which toSize() has rounded. Otherwise a size
    // such as 120.5 would differ at the next rebuild and the card would be remade each time.
    return DrawnCard { node.kind, node.taskId, node.label, node.depth, node.rect.size(), proxy, card };
}

// The banner over agents that no flow reaches.
QGraphicsItem *VisualBuilderScreen::addDisconnectedBanner(const BuilderGraph::Banner &banner, bool isDark)
{
    QGraphicsScene *scene = m_view->scene();
    auto *label = new QLabel(banner.text);
    label->setObjectName(QStringLiteral("disconnectedBanner"));
    // The left padding of 38 leaves room for the icon, which starts at 12 and is 20 wide, so the
    // text begins 6 px after it. For the text colour, darker() with 70 gives a lighter shade for
    // the dark theme, and with 130 a darker one for the light theme.
    label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                       " padding: 0 12px 0 38px; font-weight: bold; }")
            .arg(MaterialColors::cssRgba(kOrange, 0.15), kOrange.darker(isDark ? 70 : 130).name(),
                kOrange.name()));
    label->setFixedSize(banner.rect.size().toSize());
    QLabel *warning = AppIcons::iconLabel(QStringLiteral("filled/warning"), kOrange, 20, label);
    // The label's rule is for QLabel and so reaches this child label too; its own sheet takes the
    // ground, border and padding off again.
    warning->setStyleSheet(QStringLiteral("QLabel { background: transparent; border: none; padding: 0; }"));
    warning->move(12, (label->height() - 20) / 2);
    QGraphicsProxyWidget *proxy = scene->addWidget(label);
    proxy->setPos(banner.rect.topLeft());
    m_banner = label;
    return proxy;
}

// ---------------------------------------------------------------------------

QCoro::Task<> VisualBuilderScreen::addSubagent(TaskModel parent)
{
    // The coroutine can outlive the screen, so a guarded pointer is checked after each wait before
    // any member is used. The parent task is a parameter by value for the same reason: it is kept
    // with the coroutine while the service's list may change.
    QPointer<VisualBuilderScreen> self(this);
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("addAgentDialog"));
    dialog->setWindowTitle(QStringLiteral("Add Agent to Chain"));
    dialog->setMinimumWidth(380);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(SmallWidgets::titleLabel(QStringLiteral("Add Agent to Chain"), dialog));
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
    const int result = co_await MessageDialogs::untilFinished(dialog);
    // The dialog is a child of the screen and may go with it while the coroutine waits, so both
    // are checked before the field is read.
    if (!self || !dialog)
        co_return;
    const QString name = field->text().trimmed();
    dialog->deleteLater();
    // A name of blanks is empty after trimming and ends the method like Cancel, without a message.
    if (result != QDialog::Accepted || name.isEmpty())
        co_return;

    const BuilderEdits::Outcome outcome
        = co_await BuilderEdits::addSubagent(&m_service, m_rootTaskId, parent, name);
    if (!self)
        co_return;
    // A failure is shown, and the graph is still rebuilt below, so it shows whatever the service
    // holds after the attempt.
    if (!outcome.ok)
        SnackBar::show(this, outcome.failure, SnackBar::Kind::failure);
    rebuild();
}

QCoro::Task<> VisualBuilderScreen::deleteSubagent(TaskModel agent)
{
    // Refuses an agent without an id and the root itself, before any question is asked.
    if (!agent.id || *agent.id == m_rootTaskId)
        co_return;
    QPointer<VisualBuilderScreen> self(this);
    const bool confirmed = co_await MessageDialogs::confirm(this, QStringLiteral("Delete Agent"),
        QStringLiteral("Are you sure you want to delete \"") + agent.name + QStringLiteral("\"?"),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true);
    // Checked before m_service and m_rootTaskId are read, as the screen may have been closed while
    // the question was open.
    if (!confirmed || !self)
        co_return;
    const BuilderEdits::Outcome outcome
        = co_await BuilderEdits::deleteSubagent(&m_service, m_rootTaskId, agent);
    if (!self)
        co_return;
    if (!outcome.ok)
        SnackBar::show(this, outcome.failure, SnackBar::Kind::failure);
    rebuild();
}

QCoro::Task<> VisualBuilderScreen::openConfigure(TaskModel agent)
{
    // The openers are callbacks given from outside and may be empty; calling an empty
    // std::function would throw.
    if (!m_openers.editor) {
        notAvailable(QStringLiteral("The workflow editor"));
        co_return;
    }
    const std::optional<TaskModel> root = rootTask();
    if (!root)
        co_return;
    QPointer<VisualBuilderScreen> self(this);
    // The editor opens on the whole orchestration, with the agent's id telling it which one was
    // meant. Its result is not used: the tasks are fetched again however the editor was left.
    QCoro::Task<bool> editing = m_openers.editor(this, *root, false, agent.id);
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
    // Reads the service through this, so it may be called only after self has been checked. It is
    // called after the wait, when the error message of the failed start is there.
    const auto failureText = [this] {
        const AppLocalizations *texts = AppLocalizations::of();
        if (!texts)
            return QStringLiteral("Failed to execute orchestration");
        return texts->failedToExecuteWorkflow(m_service.errorMessage().value_or(QString()));
    };
    // A wide window shows the progress in the log panel over the canvas. Below this width the run
    // is started and the separate run view is opened instead.
    if (width() >= kNarrowRunBelowWidth) {
        m_logVisible = true;
        m_overlayPos = QPoint(80, 80);
        m_overlay->setLines(m_overlay->lines(), dark());
        // Brings the panel up before the wait begins, so the log is in sight while the run goes
        // on.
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
    // Without a run view the run has still been started, so the user is told and the method goes
    // on to fetch the tasks.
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
    // The vertical layout has no log panel, as placeOverlay() keeps it hidden there, so the button
    // opens the run view and leaves m_logVisible as it was.
    if (isVertical()) {
        if (!m_openers.runView) {
            notAvailable(QStringLiteral("The run view"));
            return;
        }
        if (const std::optional<TaskModel> root = rootTask())
            startTask(m_openers.runView(this, *root), "Opening the run view");
        return;
    }
    // Closing needs nothing more than the flag, since placeOverlay() hides the panel at the end of
    // the rebuild.
    m_logVisible = !m_logVisible;
    if (m_logVisible)
        m_overlay->setLines({}, dark()); // filled by the rebuild
    rebuild();
}
