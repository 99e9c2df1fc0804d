#pragma once

#include "workflows/task_model.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The visual builder's graph as geometry: which cards, connectors and badges
// an orchestration draws and where. The screen only paints what this gives.
namespace BuilderGraph {

inline constexpr int kVerticalBelowWidth = 800; // narrower windows draw top to bottom
inline constexpr qreal kCardWidth = 230;
inline constexpr qreal kAgentCardHeight = 215;
inline constexpr qreal kOrchestratorHeight = 160;
inline constexpr qreal kLoopWidth = 190;
inline constexpr qreal kLoopHeight = 44;
inline constexpr qreal kBadgeSize = 28;
inline constexpr qreal kLine = 15; // line before and after a badge
inline constexpr qreal kBusLine = 10; // the same inside a bus
inline constexpr qreal kBusStub = 20; // parent to bus
inline constexpr qreal kChildGap = 16; // around each subtree of a bus
inline constexpr qreal kMargin = 250; // empty space around the graph
inline constexpr qreal kFlowGap = 40; // main flow to the disconnected banner
inline constexpr qreal kBannerHeight = 36;
inline constexpr qreal kBannerGap = 16;

inline bool isVertical(int windowWidth) { return windowWidth < kVerticalBelowWidth; }

enum class NodeKind { Orchestrator, Agent, Loop };
enum class BadgeKind { Entry, Sequential, Match, Else };

struct Node {
    NodeKind kind = NodeKind::Agent;
    qint64 taskId = -1;
    int depth = 0; // 1 for the head of a tree; 0 for the orchestrator
    QRectF rect;
    QString label; // the loop card's text
    bool disconnected = false; // part of a disconnected flow
};

struct Badge {
    BadgeKind kind = BadgeKind::Sequential;
    qint64 parentId = -1; // the root's id for the entry badge
    qint64 childId = -1;
    QString label; // the tool tip
    QPointF centre;
    bool operator==(const Badge &) const = default;
};

struct Banner {
    QRectF rect;
    int count = 0;
    QString text;
    bool operator==(const Banner &) const = default;
};

struct Layout {
    bool vertical = false;
    QSizeF size; // margins included
    QList<Node> nodes; // in drawing order
    QList<QLineF> lines;
    QList<Badge> badges;
    std::optional<Banner> banner;
    QList<qint64> disconnectedIds; // heads of the disconnected trees, in list order
};

// One entry of "orchestration_subagent_ids": an integer or its decimal text.
std::optional<qint64> subagentId(const Json &entry);
// The ids listed in the root's "orchestration_subagent_ids": integers or
// decimal texts; anything else is dropped. Empty when absent or not a list.
QList<qint64> listedSubagentIds(const TaskModel &root);

// The ids drawn as children: the match target, then the no-match target,
// each only when some cached task has that id (the same id may come twice).
QList<qint64> _getChildren(qint64 taskId, const QList<TaskModel> &tasks);

// Label and kind of the badge between a parent and one of its children.
Badge connectionBadge(qint64 parentId, qint64 childId, const QList<TaskModel> &tasks);

// The whole graph of the orchestration headed by root: the orchestrator
// card, the entry badge, the tree from the root's own card, then the
// disconnected flows. Never fails.
Layout layout(const TaskModel &root, const QList<TaskModel> &tasks, bool vertical);

} // namespace BuilderGraph
