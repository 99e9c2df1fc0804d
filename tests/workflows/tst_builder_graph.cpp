/*
 * Lays out small task graphs with BuilderGraph::layout and checks which cards, badges and banner
 * come out and where they are placed. Each row describes its tasks as Specs; tasksOf turns them
 * into TaskModels by way of JSON, and the result is flattened to short strings that are compared
 * in order. The first Spec of a fixture must be the root, since tasks.first() is what gets passed
 * as such. The geometry is then checked by general rules, such as no overlap, rather than by fixed
 * coordinates, so sizes can change without touching the rows.
 */
#include "workflows/builder_graph.h"

#include <QTest>

using namespace BuilderGraph;

namespace {

// Rows fill this by position and leave off trailing fields, so the order of the members matters: {
// 1, 2, 3, "x" } is id, match, no-match, condition.
struct Spec {
    qint64 id;
    std::optional<qint64> match = {};
    std::optional<qint64> notMatch = {};
    const char *condition = nullptr;
    // Null means that the task has no list at all, which differs from an empty array.
    Json listed = Json(); // orchestration_subagent_ids
    const char *notMatchDesc = nullptr;
};

using Fixture = QList<Spec>;

QList<TaskModel> tasksOf(const Fixture &fixture)
{
    QList<TaskModel> tasks;
    for (const Spec &spec : fixture) {
        Json object = Json::object();
        object["id"] = spec.id;
        // Id 1 is named Root; loop cards show these names, as in "Loop: Root".
        object["name"] = spec.id == 1 ? std::string("Root") : "Agent " + std::to_string(spec.id);
        object["prompt"] = "[]";
        object["schedule"] = "";
        Json data = Json::object();
        if (!spec.listed.is_null())
            data["orchestration_subagent_ids"] = spec.listed;
        if (spec.notMatchDesc)
            data["run_task_condition_not_match_desc"] = spec.notMatchDesc;
        if (!data.empty())
            object["plugin_data"] = data;
        // Unset links are left out of the JSON instead of being written as null.
        if (spec.match)
            object["run_task_condition_match"] = *spec.match;
        if (spec.notMatch)
            object["run_task_condition_not_match"] = *spec.notMatch;
        if (spec.condition)
            object["run_task_condition"] = spec.condition;
        tasks.append(TaskModel::fromJson(object));
    }
    return tasks;
}

// "O1" orchestrator, "A3/2" agent 3 at depth 2, "L:Loop: Root" a loop card;
// a trailing "*" marks a card of a disconnected flow.
QString nodesText(const Layout &layout)
{
    QStringList parts;
    // Keeps the order of layout.nodes, so comparing the text also checks the order in which the
    // tree was walked.
    for (const Node &node : layout.nodes) {
        QString text;
        switch (node.kind) {
        case NodeKind::Orchestrator:
            text = QStringLiteral("O%1").arg(node.taskId);
            break;
        case NodeKind::Agent:
            text = QStringLiteral("A%1/%2").arg(node.taskId).arg(node.depth);
            break;
        case NodeKind::Loop:
            text = QStringLiteral("L:") + node.label;
            break;
        }
        parts.append(node.disconnected ? text + QLatin1Char('*') : text);
    }
    return parts.join(QLatin1Char(' '));
}

// "1>2 Match: x" per badge.
QString badgesText(const Layout &layout)
{
    QStringList parts;
    for (const Badge &badge : layout.badges)
        parts.append(QStringLiteral("%1>%2 %3").arg(badge.parentId).arg(badge.childId).arg(badge.label));
    return parts.join(QStringLiteral(" | "));
}

// The root has both an orchestrator and an agent card with the same task id, and the kind check
// picks the latter. The pointer refers into the layout and is valid only as long as that lives;
// null means no such card.
const Node *agentCard(const Layout &layout, qint64 id)
{
    for (const Node &node : layout.nodes) {
        if (node.kind == NodeKind::Agent && node.taskId == id)
            return &node;
    }
    return nullptr;
}

} // namespace

class TestBuilderGraph : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void graphs_data();
    void graphs();
    void flowDirection();
    void layoutSwitchesAt800();
};

void TestBuilderGraph::graphs_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QString>("nodes");
    QTest::addColumn<QString>("badges");
    QTest::addColumn<int>("disconnected");

    // The root appears twice, as orchestrator O1 and as first agent A1 at depth 1. The badge "1>1
    // Entrypoint" joins the two.
    const Fixture chain { { 1, 2, {}, nullptr, Json::array({ 2, 3 }) }, { 2, 3 }, { 3 } };
    const QString chainNodes = "O1 A1/1 A2/2 A3/3";
    const QString chainBadges = "1>1 Entrypoint | 1>2 Sequential Flow | 2>3 Sequential Flow";
    QTest::addRow("chain horizontal") << chain << false << chainNodes << chainBadges << 0;
    QTest::addRow("chain vertical") << chain << true << chainNodes << chainBadges << 0;

    // The match side is walked to its end before the else side, so A4 at depth 3 comes before A3
    // at depth 2. Agent 4 is not listed but is reached by a link, so nothing counts as
    // disconnected.
    const Fixture branch { { 1, 2, 3, "temp > 30", Json::array({ 2, 3 }), "cool day" }, { 2, 4 }, { 3 },
        { 4 } };
    QTest::addRow("branch")
        << branch << false << "O1 A1/1 A2/2 A4/3 A3/2"
        << "1>1 Entrypoint | 1>2 Match: temp > 30 | 2>4 Sequential Flow | 1>3 Else: cool day" << 0;

    // With no description for the else link, the badge falls back to "Otherwise".
    const Fixture elseWithoutDesc { { 1, 2, 3, "x" }, { 2 }, { 3 } };
    QTest::addRow("else without description") << elseWithoutDesc << true << "O1 A1/1 A2/2 A3/2"
                                              << "1>1 Entrypoint | 1>2 Match: x | 1>3 Else: Otherwise" << 0;

    // A condition of spaces only counts as none, so both links lose their Match and Else labels.
    const Fixture blankCondition { { 1, 2, 3, "   " }, { 2 }, { 3 } };
    QTest::addRow("blank condition is sequential")
        << blankCondition << false << "O1 A1/1 A2/2 A3/2"
        << "1>1 Entrypoint | 1>2 Sequential Flow | 1>3 Sequential Flow" << 0;

    // The second link finds agent 2 already drawn and ends in a loop card. Both badges carry the
    // match label, not an else label.
    const Fixture sameTarget { { 1, 2, 2, "ok" }, { 2 } };
    QTest::addRow("match and no-match to one agent") << sameTarget << false << "O1 A1/1 A2/2 L:Loop: Agent 2"
                                                     << "1>1 Entrypoint | 1>2 Match: ok | 1>2 Match: ok" << 0;

    // The loop card takes the place of a second root card, which keeps the walk finite; the badge
    // 3>1 is still drawn.
    const Fixture loop { { 1, 2 }, { 2, 3 }, { 3, 1 } };
    QTest::addRow("loop back to the root")
        << loop << false << "O1 A1/1 A2/2 A3/3 L:Loop: Root"
        << "1>1 Entrypoint | 1>2 Sequential Flow | 2>3 Sequential Flow | 3>1 Sequential Flow" << 0;

    // Task 9 is not among the tasks, so neither card nor badge appears. Task 2 exists but is
    // neither linked nor listed, so it is left out too and raises no banner.
    const Fixture missingTarget { { 1, 9 }, { 2 } };
    QTest::addRow("link to an unknown task is not drawn") << missingTarget << false << "O1 A1/1"
                                                          << "1>1 Entrypoint" << 0;

    // Root now links to 5; 2 leads on to 3, both still listed. The tree of 2
    // draws 3, so the listed 3 becomes a loop card; "x" is not a number and
    // "3" as text counts like 3; 7 is not cached.
    const Fixture disconnected { { 1, 5, {}, nullptr, Json::array({ 1, 2, "3", "x", 5, 7 }) }, { 2, 3 },
        { 3 }, { 5 } };
    // The count is of listed entries outside the main flow, here 2 and "3", not of the three
    // starred cards. Entries 1 and 5 are already drawn in the main flow.
    QTest::addRow("disconnected flows horizontal")
        << disconnected << false << "O1 A1/1 A5/2 A2/1* A3/2* L:Loop: Agent 3*"
        << "1>1 Entrypoint | 1>5 Sequential Flow | 2>3 Sequential Flow" << 2;
    QTest::addRow("disconnected flows vertical")
        << disconnected << true << "O1 A1/1 A5/2 A2/1* A3/2* L:Loop: Agent 3*"
        << "1>1 Entrypoint | 1>5 Sequential Flow | 2>3 Sequential Flow" << 2;

    // The repeated id is not dropped: its second entry becomes a loop card and counts again,
    // giving 2.
    const Fixture twice { { 1, {}, {}, nullptr, Json::array({ 4, 4 }) }, { 4 } };
    QTest::addRow("same id listed twice") << twice << false << "O1 A1/1 A4/1* L:Loop: Agent 4*"
                                          << "1>1 Entrypoint" << 2;
}

void TestBuilderGraph::graphs()
{
    QFETCH(Fixture, fixture);
    QFETCH(bool, vertical);
    const QList<TaskModel> tasks = tasksOf(fixture);
    const Layout graph = layout(tasks.first(), tasks, vertical);

    QCOMPARE(graph.vertical, vertical);
    QTEST(nodesText(graph), "nodes");
    QTEST(badgesText(graph), "badges");
    QFETCH(int, disconnected);
    // The banner exists only if there is something to put under it.
    QCOMPARE(graph.banner.has_value(), disconnected > 0);
    if (graph.banner) {
        QCOMPARE(graph.banner->count, disconnected);
        QCOMPARE(
            graph.banner->text, QStringLiteral("Disconnected / Independent Flows (%1)").arg(disconnected));
        // The banner separates the two groups top to bottom in both directions: connected cards
        // end above it, disconnected ones start below it.
        for (const Node &node : graph.nodes) {
            if (node.disconnected)
                QVERIFY2(node.rect.top() >= graph.banner->rect.bottom(), qPrintable(nodesText(graph)));
            else
                QVERIFY(node.rect.bottom() <= graph.banner->rect.top());
        }
    }

    // Every card lies inside the canvas with its margin, and no two overlap.
    const QRectF inner(kMargin, kMargin, graph.size.width() - 2 * kMargin, graph.size.height() - 2 * kMargin);
    for (int i = 0; i < graph.nodes.size(); ++i) {
        const QRectF rect = graph.nodes.at(i).rect;
        QVERIFY2(inner.contains(rect), qPrintable(QStringLiteral("card %1 outside").arg(i)));
        QCOMPARE(rect.width(), graph.nodes.at(i).kind == NodeKind::Loop ? kLoopWidth : kCardWidth);
        // Starting at i + 1 compares each pair once. Cards that merely share an edge do not
        // intersect for QRectF.
        for (int j = i + 1; j < graph.nodes.size(); ++j)
            QVERIFY2(!rect.intersects(graph.nodes.at(j).rect),
                qPrintable(QStringLiteral("cards %1 and %2").arg(i).arg(j)));
    }
    // Only the centre is checked, so this says nothing about the full extent of a badge.
    for (const Badge &badge : graph.badges)
        QVERIFY(inner.contains(badge.centre));
}

void TestBuilderGraph::flowDirection()
{
    const QList<TaskModel> tasks = tasksOf({ { 1, 2, 3, "c" }, { 2 }, { 3 } });
    // The same branch is laid out both ways: vertical puts the children below the parent,
    // horizontal puts them to its right.
    for (bool vertical : { false, true }) {
        const Layout graph = layout(tasks.first(), tasks, vertical);
        const QRectF root = agentCard(graph, 1)->rect;
        const QRectF first = agentCard(graph, 2)->rect;
        const QRectF second = agentCard(graph, 3)->rect;
        if (vertical) {
            // Children side by side below the parent, tops aligned, centred under it.
            QVERIFY(first.top() > root.bottom());
            QCOMPARE(first.top(), second.top());
            QVERIFY(first.right() < second.left());
            QCOMPARE(second.left() - first.right(), 2 * kChildGap);
            // The parent sits midway between its children. QCOMPARE allows for rounding in
            // floating-point values, which the halving may bring in.
            QCOMPARE((first.center().x() + second.center().x()) / 2, root.center().x());
        } else {
            // Here the children are stacked to the right with their left edges aligned, the match
            // target above the else target.
            QVERIFY(first.left() > root.right());
            QCOMPARE(first.left(), second.left());
            QVERIFY(first.bottom() < second.top());
            QCOMPARE((first.center().y() + second.center().y()) / 2, root.center().y());
        }
    }
}

void TestBuilderGraph::layoutSwitchesAt800()
{
    // 799 is the last vertical width; 800 itself already counts as horizontal.
    QVERIFY(isVertical(799));
    QVERIFY(isVertical(500));
    QVERIFY(!isVertical(800));
    QVERIFY(!isVertical(1400));
}

QTEST_GUILESS_MAIN(TestBuilderGraph)
#include "tst_builder_graph.moc"
