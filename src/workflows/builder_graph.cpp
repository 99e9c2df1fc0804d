/*
 * Turns a root task and the tasks it links to into positioned cards, lines and badges for the
 * visual builder. layout() has a Builder lay out the main flow recursively in flow coordinates,
 * turns the result into screen coordinates, and then puts the listed agents that flow did not
 * reach below it under a banner. One visited set runs through all of it: it stops cycles and
 * decides which agents are disconnected, so the main flow has to be built first. The id helpers
 * are also used by the code that edits the list.
 */
#include "workflows/builder_graph.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace BuilderGraph {

namespace {

// A laid-out piece of the graph. Coordinates run along the flow (x of a
// QPointF, "main") and across it (y, "cross") until the piece is turned into
// screen coordinates, so one algorithm serves both directions.
struct Block {
    // The extent of the piece, measured from its origin at 0. Only place() widens it; lines and
    // badges added directly do not, so they have to lie within what the placed pieces cover.
    qreal main = 0;
    qreal cross = 0;
    QList<Node> nodes;
    QList<QLineF> lines;
    QList<Badge> badges;

    // Copies other in, shifted, and grows the extent to its far edge: a piece 50 long placed at
    // 130 makes a block of 100 reach 180.
    void place(const Block &other, qreal atMain, qreal atCross)
    {
        const QPointF by(atMain, atCross);
        for (Node node : other.nodes) {
            node.rect.translate(by);
            nodes.append(node);
        }
        for (const QLineF &line : other.lines)
            lines.append(line.translated(by));
        for (Badge badge : other.badges) {
            badge.centre += by;
            badges.append(badge);
        }
        main = std::max(main, atMain + other.main);
        cross = std::max(cross, atCross + other.cross);
    }
};

// Builds pieces in flow coordinates, each starting at its own origin, which the caller then
// places. It keeps a reference to the task list and pointers into it, so the list has to outlive
// the builder and stay unchanged meanwhile.
class Builder
{
public:
    Builder(const QList<TaskModel> &tasks, bool vertical)
        : m_tasks(tasks)
        , m_vertical(vertical)
    {
        for (const TaskModel &task : tasks) {
            // The first task with an id wins, as in the linear searches of _getChildren() and
            // connectionBadge().
            if (task.id && !m_index.contains(*task.id))
                m_index.insert(*task.id, &task);
        }
    }

    const TaskModel *find(qint64 id) const { return m_index.value(id, nullptr); }

    Block card(
        NodeKind kind, qint64 id, int depth, qreal width, qreal height, const QString &label = {}) const
    {
        Block block;
        // A card keeps its upright shape in both directions. One 200 wide and 80 high takes 80
        // along a vertical flow and 200 across it, and onScreen() swaps that back to 200 by 80.
        block.main = m_vertical ? height : width;
        block.cross = m_vertical ? width : height;
        block.nodes.append({ kind, id, depth, QRectF(0, 0, block.main, block.cross), label, false });
        return block;
    }

    // Stands for a task that is already drawn elsewhere; it has no children, which ends the
    // recursion.
    Block loopCard(qint64 id) const
    {
        const TaskModel *task = find(id);
        const QString name = task ? task->name : QStringLiteral("Agent");
        return card(NodeKind::Loop, id, 0, kLoopWidth, kLoopHeight, QStringLiteral("Loop: ") + name);
    }

    // A badge between two lines of the given length, centred across at cross.
    static void connector(Block &into, qreal fromMain, qreal cross, qreal line, Badge badge)
    {
        into.lines.append(QLineF(fromMain, cross, fromMain + line, cross));
        badge.centre = QPointF(fromMain + line + kBadgeSize / 2, cross);
        into.badges.append(badge);
        const qreal after = fromMain + line + kBadgeSize;
        into.lines.append(QLineF(after, cross, after + line, cross));
    }

    // Since visited covers the whole drawing and not just the path down to here, a task shared by
    // two branches is expanded only once. If 1 leads to 2 and 3 and both lead to 4, then 4 is
    // drawn in full under 2 and as a loop card under 3. Each id is expanded at most once, so
    // cyclic links end too. An id without a task gives an empty block.
    Block tree(qint64 id, int depth, QSet<qint64> &visited) const
    {
        if (visited.contains(id))
            return loopCard(id);
        visited.insert(id);
        const TaskModel *task = find(id);
        if (!task)
            return {};
        const Block head = card(NodeKind::Agent, id, depth, kCardWidth, kAgentCardHeight);
        const QList<qint64> children = _getChildren(id, m_tasks);
        if (children.isEmpty())
            return head;

        // All children are laid out before anything is placed, because the head is centred over
        // their combined breadth. The match child goes first and so claims any descendants both
        // branches share.
        QList<Block> subtrees;
        for (qint64 child : children)
            subtrees.append(tree(child, depth + 1, visited));

        Block block;
        if (subtrees.size() == 1) {
            const Block &sub = subtrees.first();
            // The narrower of the two is centred on the other: a head 100 across and a child 260
            // across put the head at 80 and the child at 0, with the connector at 130.
            const qreal cross = std::max(head.cross, sub.cross);
            block.place(head, 0, (cross - head.cross) / 2);
            connector(block, head.main, cross / 2, kLine, connectionBadge(id, children.first(), m_tasks));
            block.place(sub, head.main + 2 * kLine + kBadgeSize, (cross - sub.cross) / 2);
            return block;
        }

        // Each child gets a slot with a gap on both sides. With a gap of 10, children 100 and 200
        // across take slots of 120 and 220, a column of 340; under a head 400 across it starts at
        // 30, and the slot middles are 90 and 260.
        qreal column = 0;
        for (const Block &sub : subtrees)
            column += sub.cross + 2 * kChildGap;
        const qreal cross = std::max(head.cross, column);
        block.place(head, 0, (cross - head.cross) / 2);
        const qreal bus = head.main + kBusStub;
        block.lines.append(QLineF(head.main, cross / 2, bus, cross / 2));
        qreal at = (cross - column) / 2;
        qreal firstMiddle = 0;
        qreal lastMiddle = 0;
        for (int i = 0; i < subtrees.size(); ++i) {
            const Block &sub = subtrees.at(i);
            const qreal slot = sub.cross + 2 * kChildGap;
            const qreal middle = at + slot / 2;
            if (i == 0)
                firstMiddle = middle;
            lastMiddle = middle;
            block.lines.append(QLineF(bus, middle, bus + kBusLine, middle));
            connector(block, bus + kBusLine, middle, kBusLine, connectionBadge(id, children.at(i), m_tasks));
            // Past the bus come one plain line and the connector, which is two more lines and the
            // badge; the child begins where they end.
            block.place(sub, bus + 3 * kBusLine + kBadgeSize, at + kChildGap);
            at += slot;
        }
        // The bar joining the branches can be drawn only now that the last slot's middle is known.
        // The head's stub meets it between the two ends.
        block.lines.append(QLineF(bus, firstMiddle, bus, lastMiddle));
        // place() counted only up to the last child's edge; this adds the gap behind it, so that
        // neighbouring subtrees keep their distance.
        block.cross = std::max(block.cross, cross);
        return block;
    }

    // The root is drawn twice, as the orchestrator card and as the first agent of the tree, joined
    // by a badge with the root as both parent and child. Afterwards visited holds every id the
    // main flow reached.
    Block mainFlow(const TaskModel &root, QSet<qint64> &visited) const
    {
        const qint64 rootId = root.id.value_or(-1);
        const Block orchestrator = card(NodeKind::Orchestrator, rootId, 0, kCardWidth, kOrchestratorHeight);
        const Block agents = tree(rootId, 1, visited);
        const qreal cross = std::max(orchestrator.cross, agents.cross);
        Block block;
        block.place(orchestrator, 0, (cross - orchestrator.cross) / 2);
        Badge entry;
        entry.kind = BadgeKind::Entry;
        entry.parentId = rootId;
        entry.childId = rootId;
        entry.label = QStringLiteral("Entrypoint");
        connector(block, orchestrator.main, cross / 2, kLine, entry);
        block.place(agents, orchestrator.main + 2 * kLine + kBadgeSize, (cross - agents.cross) / 2);
        return block;
    }

    // Turns main/cross into x/y.
    Block onScreen(Block block) const
    {
        // A horizontal flow already runs along x, so main is x and cross is y.
        if (!m_vertical)
            return block;
        const auto swap = [](QPointF p) { return QPointF(p.y(), p.x()); };
        for (Node &node : block.nodes)
            node.rect = QRectF(swap(node.rect.topLeft()), QSizeF(node.rect.height(), node.rect.width()));
        for (QLineF &line : block.lines)
            line = QLineF(swap(line.p1()), swap(line.p2()));
        for (Badge &badge : block.badges)
            badge.centre = swap(badge.centre);
        // From here on main is the width and cross the height in both directions, which layout()
        // relies on.
        std::swap(block.main, block.cross);
        return block;
    }

private:
    const QList<TaskModel> &m_tasks;
    bool m_vertical;
    QHash<qint64, const TaskModel *> m_index;
};

bool hasText(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }

} // namespace

// Accepts whole numbers and strings holding one, so 12 and " 12 " both give 12, while 12.5 and
// "12a" give none.
std::optional<qint64> subagentId(const Json &entry)
{
    if (entry.is_number_integer())
        return entry.get<qint64>();
    if (entry.is_string()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(entry.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return id;
    }
    return std::nullopt;
}

// Keeps the list's order and any duplicates, and leaves out entries that are not ids.
QList<qint64> listedSubagentIds(const TaskModel &root)
{
    QList<qint64> ids;
    const Json *listed = TaskPluginData::member(root, TaskPluginData::orchestrationSubagentIds);
    if (!listed || !listed->is_array())
        return ids;
    for (const Json &entry : *listed) {
        if (const std::optional<qint64> id = subagentId(entry))
            ids.append(*id);
    }
    return ids;
}

// The match target comes before the not-match one, and links to tasks outside the list are
// dropped. When both links name the same task it is returned twice, and tree() draws the second as
// a loop card.
QList<qint64> _getChildren(qint64 taskId, const QList<TaskModel> &tasks)
{
    const auto known = [&tasks](qint64 id) {
        return std::any_of(tasks.cbegin(), tasks.cend(), [id](const TaskModel &t) { return t.id == id; });
    };
    const auto task
        = std::find_if(tasks.cbegin(), tasks.cend(), [taskId](const TaskModel &t) { return t.id == taskId; });
    if (task == tasks.cend())
        return {};
    QList<qint64> children;
    if (task->runTaskConditionMatch && known(*task->runTaskConditionMatch))
        children.append(*task->runTaskConditionMatch);
    if (task->runTaskConditionNotMatch && known(*task->runTaskConditionNotMatch))
        children.append(*task->runTaskConditionNotMatch);
    return children;
}

Badge connectionBadge(qint64 parentId, qint64 childId, const QList<TaskModel> &tasks)
{
    Badge badge;
    badge.parentId = parentId;
    badge.childId = childId;
    badge.kind = BadgeKind::Sequential;
    badge.label = QStringLiteral("Sequential Flow");
    const auto parent = std::find_if(
        tasks.cbegin(), tasks.cend(), [parentId](const TaskModel &t) { return t.id == parentId; });
    // Without a condition text there is nothing to branch on, so either link is labelled as
    // sequential.
    if (parent == tasks.cend() || !hasText(parent->runTaskCondition))
        return badge;
    if (parent->runTaskConditionMatch == childId) {
        badge.kind = BadgeKind::Match;
        badge.label = QStringLiteral("Match: ") + *parent->runTaskCondition;
    } else if (parent->runTaskConditionNotMatch == childId) {
        badge.kind = BadgeKind::Else;
        badge.label = QStringLiteral("Else: ")
            + TaskPluginData::text(*parent, TaskPluginData::notMatchDesc)
                  .value_or(QStringLiteral("Otherwise"));
    }
    return badge;
}

Layout layout(const TaskModel &root, const QList<TaskModel> &tasks, bool vertical)
{
    const Builder builder(tasks, vertical);
    // Shared by the main flow and the disconnected ones, so an agent drawn in one is only a loop
    // card in the next.
    QSet<qint64> visited;
    const Block main = builder.onScreen(builder.mainFlow(root, visited));

    Layout result;
    result.vertical = vertical;
    Block all;
    all.place(main, 0, 0);

    const qint64 rootId = root.id.value_or(-1);
    for (qint64 id : listedSubagentIds(root)) {
        // Listed ids that have no task are passed over, so the banner does not count them.
        if (id != rootId && !visited.contains(id) && builder.find(id))
            result.disconnectedIds.append(id);
    }
    if (!result.disconnectedIds.isEmpty()) {
        Banner banner;
        // Counts listed agents, not separate trees: if 7 is listed before 8 and links to it, both
        // count, and 8 gets a loop card at its own turn.
        banner.count = int(result.disconnectedIds.size());
        banner.text = QStringLiteral("Disconnected / Independent Flows (%1)").arg(banner.count);
        const qreal top = main.cross + kFlowGap;
        qreal x = 0;
        qreal y = top + kBannerHeight + kBannerGap;
        // The flows are placed at their final offsets below the main flow, which is why the whole
        // group is added at 0, 0 afterwards.
        Block flows;
        for (qint64 id : result.disconnectedIds) {
            Block tree = builder.onScreen(builder.tree(id, 1, visited));
            // tree() does not know which flow it builds, so the mark is set on its finished nodes.
            for (Node &node : tree.nodes)
                node.disconnected = true;
            flows.place(tree, x, y);
            // Vertical flows are stacked downwards by their height, horizontal ones are set side
            // by side by their width.
            if (vertical)
                y += tree.cross + kChildGap;
            else
                x += tree.main + kFlowGap;
        }
        all.place(flows, 0, 0);
        // Worked out after the flows are added, so that the banner spans them as well as the main
        // flow.
        banner.rect = QRectF(0, top, std::max<qreal>(360, all.main), kBannerHeight);
        result.banner = banner;
    }

    // Everything was laid out from 0, 0. The shift leaves the margin at the top and left, and the
    // doubled margin in the size leaves it at the right and bottom.
    const QPointF margin(kMargin, kMargin);
    for (Node node : all.nodes) {
        node.rect.translate(margin);
        result.nodes.append(node);
    }
    for (const QLineF &line : all.lines)
        result.lines.append(line.translated(margin));
    for (Badge badge : all.badges) {
        badge.centre += margin;
        result.badges.append(badge);
    }
    if (result.banner)
        result.banner->rect.translate(margin);
    result.size = QSizeF(all.main + 2 * kMargin, all.cross + 2 * kMargin);
    return result;
}

} // namespace BuilderGraph
