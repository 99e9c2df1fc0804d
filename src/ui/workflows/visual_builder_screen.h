#pragma once

#include "ui/workflows/builder_board.h"
#include "ui/workflows/workflow_openers.h"
#include "workflows/builder_graph.h"
#include "workflows/builder_log.h"
#include "workflows/task_model.h"

#include <QFrame>
#include <QGraphicsView>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <chrono>

#include <QCoro/QCoroTask>

class BuilderRun;
class OrvixService;
class QGraphicsItem;
class QGraphicsProxyWidget;
class QLabel;
class QHBoxLayout;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The canvas: pan by dragging, zoom with the wheel between 0.2 and 2.0, a
// faint grid behind the graph.
class BuilderCanvasView : public QGraphicsView
{
    Q_OBJECT
public:
    static constexpr qreal kMinScale = 0.2;
    static constexpr qreal kMaxScale = 2.0;
    static constexpr qreal kBoundary = 1000;

    explicit BuilderCanvasView(QWidget *parent = nullptr);
    void setCanvasSize(QSizeF size, bool dark);
    QSizeF canvasSize() const { return m_canvas; }
    qreal zoom() const { return transform().m11(); }
    // Zooms about the view's centre, clamped to the allowed range.
    void zoomBy(qreal factor);

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QSizeF m_canvas;
    bool m_dark = false;
};

// The movable execution-log panel: the header drags it, the body lists the
// classified output of every member of the workflow.
class BuilderLogOverlay : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 400;

    explicit BuilderLogOverlay(QWidget *parent = nullptr);
    void setLines(const QList<BuilderLog::LogLine> &lines, bool dark);
    const QList<BuilderLog::LogLine> &lines() const { return m_lines; }
    QWidget *header() const { return m_header; }
    // Puts the shown texts on the clipboard.
    void copyToClipboard();
    void scrollToEnd();
    // Moves to pos, clamped so the panel stays inside its parent.
    void moveClamped(QPoint pos);

Q_SIGNALS:
    void refreshRequested();
    void closeRequested();
    void moved(QPoint pos);
    void fullResultRequested(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_header = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    class QScrollArea *m_scroll = nullptr;
    QList<BuilderLog::LogLine> m_lines;
    std::optional<QPoint> m_dragFrom;
    QPoint m_startPos;
};

// Shows one orchestration as a graph of agents and edits it on the task
// server: add, link, delete, configure; runs it and follows the run.
// Every change goes straight to the server and the list is read again; the
// screen keeps no copy of the tasks beyond the service's cached list.
class VisualBuilderScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNarrowRunBelowWidth = 600;

    VisualBuilderScreen(
        OrvixService &service, const TaskModel &root, WorkflowOpeners openers, QWidget *parent = nullptr);
    ~VisualBuilderScreen() override;

    // Test and screenshot access.
    BuilderCanvasView *view() const { return m_view; }
    BuilderLogOverlay *overlay() const { return m_overlay; }
    BuilderRun &run() const { return *m_run; }
    void setPollInterval(std::chrono::milliseconds interval);
    int rebuildCount() const { return m_rebuildCount; }
    bool isVertical() const;
    bool isLogVisible() const { return m_logVisible; }
    bool isLoadingPageShown() const;
    // The first card drawn for the task, or nullptr.
    QWidget *agentCard(qint64 taskId) const;
    QWidget *orchestratorCard() const;
    QLabel *bannerLabel() const { return m_banner; }
    QToolButton *addDisconnectedButton() const { return m_addButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }
    QToolButton *runButton() const { return m_runButton; }
    QToolButton *logButton() const { return m_logButton; }
    // Rebuilds now instead of on the next turn of the event loop.
    void rebuildNow();

    // The operations behind the buttons; each ends when its last request
    // has and the graph was read again.
    QCoro::Task<> addSubagent(TaskModel parent);
    QCoro::Task<> deleteSubagent(TaskModel agent);
    QCoro::Task<> openConfigure(TaskModel agent);
    QCoro::Task<> runOrchestration();
    QCoro::Task<> cancelOrchestration();
    void toggleLog();

    void showPromptsDialog(const TaskModel &task);
    void showOutputChannelDialog(const TaskModel &task);
    void showErrorDialog(const TaskModel &task);
    void showFullResultDialog(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A card as drawn, for the node it was made for. It moves with its node
    // and is made again when the board says that what it shows changed, so
    // a poll remakes the cards whose agent moved and a resize moves the
    // cards without making them again.
    struct DrawnCard {
        BuilderGraph::NodeKind kind = BuilderGraph::NodeKind::Agent;
        qint64 taskId = -1;
        QString label; // a loop card's text
        int depth = 0;
        QSizeF size;
        QGraphicsProxyWidget *proxy = nullptr;
        QWidget *card = nullptr;
    };
    // What the lines, badges and banner were drawn from.
    struct DrawnLinks {
        QList<QLineF> lines;
        QList<BuilderGraph::Badge> badges;
        std::optional<BuilderGraph::Banner> banner;
        bool vertical = false;
        bool dark = false;
        qreal pixelRatio = 1;
        bool operator==(const DrawnLinks &) const = default;
    };

    void scheduleRebuild();
    void rebuild();
    void drawLinks(const BuilderGraph::Layout &graph, bool isDark);
    void placeCards(
        const BuilderGraph::Layout &graph, const TaskModel &root, const QList<TaskModel> &tasks, bool isDark);
    QGraphicsItem *addBadge(const BuilderGraph::Badge &badge, bool vertical, bool isDark);
    // The card of a node; none for an agent the list no longer holds.
    std::optional<DrawnCard> addCard(
        const BuilderGraph::Node &node, const TaskModel &root, const QList<TaskModel> &tasks);
    QGraphicsItem *addDisconnectedBanner(const BuilderGraph::Banner &banner, bool isDark);
    void centerCanvas();
    std::optional<TaskModel> rootTask() const;
    QWidget *makeOrchestratorCard(const TaskModel &root, bool active);
    QWidget *makeAgentCard(const TaskModel &root, const TaskModel &task, int depth, bool hasMatch);
    QHBoxLayout *agentCardTopRow(const TaskModel &task, QFrame *card);
    void addAgentCardActions(
        QVBoxLayout *layout, const TaskModel &root, const TaskModel &task, bool hasMatch, QFrame *card);
    QWidget *makeLoopCard(const QString &label);
    void updateAppBar();
    void placeOverlay();
    bool dark() const;
    void notAvailable(const QString &what);

    OrvixService &m_service;
    qint64 m_rootTaskId;
    WorkflowOpeners m_openers;
    BuilderRun *m_run = nullptr;
    BuilderBoard *m_board = nullptr;

    QLabel *m_title = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_runButton = nullptr;
    QToolButton *m_logButton = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_body = nullptr;
    BuilderCanvasView *m_view = nullptr;
    BuilderLogOverlay *m_overlay = nullptr;
    QLabel *m_banner = nullptr;
    QList<DrawnCard> m_cards; // in drawing order
    // What the board told since the cards were placed.
    BuilderBoard::Changes m_boardChanges = BuilderBoard::Everything;
    QSet<qint64> m_boardTasks;
    // The look the cards were made in.
    bool m_cardsDark = false;
    qreal m_cardsRatio = 0;
    std::optional<DrawnLinks> m_links;
    QList<QGraphicsItem *> m_linkItems;

    bool m_rebuildPending = false;
    bool m_centred = false;
    bool m_logVisible = false;
    QPoint m_overlayPos { 80, 80 };
    int m_rebuildCount = 0;
};
