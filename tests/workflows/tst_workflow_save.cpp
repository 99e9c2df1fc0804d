/*
 * Checks what happens around saving and listing workflows: how typed text becomes steps, which
 * action a save under a given name leads to, and which tasks appear as template rows. The task()
 * helper builds tasks from a JSON fragment that carries the owner, the links to agents and the
 * flags. Ownership is judged against the account kMe, and the whole task list is passed in because
 * being an agent can follow from another task's link.
 */
#include "records/sub_prompt_types.h"
#include "workflows/workflow_save.h"
#include "workflows/workflow_templates.h"

#include <QTest>

namespace {

// The fragment must be a JSON object. The fixed keys are written over it, so an id, name, prompt
// or schedule in extra has no effect. The id in the prompt lets a test tell whose text ended up in
// a compiled row.
TaskModel task(qint64 id, const QString &name, const char *extra = "{}")
{
    Json object = JsonUtil::parse(QByteArray(extra));
    object["id"] = id;
    object["name"] = name.toStdString();
    object["prompt"] = "Prompt " + std::to_string(id);
    object["schedule"] = "0 8 * * *";
    return TaskModel::fromJson(object);
}

const WorkflowAccount kMe { QStringLiteral("me@example.org"), false };

} // namespace

class TestWorkflowSave : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initialStepText_data();
    void initialStepText();
    void saveTarget_data();
    void saveTarget();
    void rowsAreVisibleRootsCompiled();
};

void TestWorkflowSave::initialStepText_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QList<SubPromptStep>>("steps");
    QTest::addColumn<bool>("unchanged");
    // Each line becomes a trimmed step and blank lines are dropped, so these three lines give two
    // steps.
    QTest::addRow("three lines, the middle blank")
        << QStringLiteral(" Fetch data \n   \nSummarise\n")
        << QList<SubPromptStep> { SubPromptStep(QStringLiteral("Fetch data")),
               SubPromptStep(QStringLiteral("Summarise")) }
        << false;
    QTest::addRow("one line") << QStringLiteral("Just one")
                              << QList<SubPromptStep> { SubPromptStep(QStringLiteral("Just one")) } << true;
    // Text that already holds a marker must come back untouched despite its line breaks; splitting
    // it by line would turn the marker line into a step.
    const QString marked = QStringLiteral("A\n++#++ [NT:x]\nB");
    QTest::addRow("already marked") << marked << parseSubPromptSteps(marked) << true;
    // With no usable line the result is one empty step, not an empty list.
    QTest::addRow("only breaks and blanks")
        << QStringLiteral("\n  \n\n") << QList<SubPromptStep> { SubPromptStep() } << false;
    QTest::addRow("empty") << QString() << QList<SubPromptStep> { SubPromptStep() } << true;
}

void TestWorkflowSave::initialStepText()
{
    QFETCH(QString, initial);
    QFETCH(QList<SubPromptStep>, steps);
    QFETCH(bool, unchanged);
    const QString text = WorkflowSave::initialStepText(initial);
    // False only skips this comparison; it does not assert that the text changed.
    if (unchanged)
        QCOMPARE(text, initial);
    QCOMPARE(parseSubPromptSteps(text), steps);
}

void TestWorkflowSave::saveTarget_data()
{
    using Action = WorkflowSave::Target::Action;
    QTest::addColumn<QList<TaskModel>>("tasks");
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<qint64>>("savedHere");
    QTest::addColumn<int>("action");
    QTest::addColumn<qint64>("taskId");
    QTest::addColumn<QString>("messagePart");

    // Tasks 3 to 6 have no owner address, and the rows below treat them as the account's own. Task
    // 3 names its agent 4 as a string, and task 5 routes to 6, which carries no dependent flag.
    const QList<TaskModel> tasks {
        task(1, QStringLiteral("Someone's digest"), R"({"plugin_data":{"cus_email":"other@example.org"}})"),
        task(2, QStringLiteral("daily digest"), R"({"plugin_data":{"cus_email":"ME@example.org"}})"),
        task(3, QStringLiteral("Orchestra"), R"({"plugin_data":{"orchestration_subagent_ids":["4"]}})"),
        task(4, QStringLiteral("Violin"), R"({"is_dependent":true})"),
        task(5, QStringLiteral("Router"), R"({"run_task_condition_match":6})"),
        task(6, QStringLiteral("Routed"), "{}"),
        task(7, QStringLiteral("Other's only"), R"({"plugin_data":{"cus_email":"other@example.org"}})"),
    };
    QTest::addRow("new name") << tasks << QStringLiteral("Fresh") << std::optional<qint64>()
                              << int(Action::Create) << qint64(-1) << QString();
    QTest::addRow("owned single task: ask")
        << tasks << QStringLiteral("  DAILY Digest ") << std::optional<qint64>() << int(Action::ConfirmUpdate)
        << qint64(2) << QStringLiteral("already exists");
    // The id saved earlier equals the match, so the same task that needed a confirmation above is
    // updated without a message.
    QTest::addRow("saved here before: update quietly")
        << tasks << QStringLiteral("daily digest") << std::optional<qint64>(2) << int(Action::Update)
        << qint64(2) << QString();
    QTest::addRow("root with agents")
        << tasks << QStringLiteral("orchestra") << std::optional<qint64>() << int(Action::Refuse) << qint64(3)
        << QStringLiteral("workflow with agents");
    // The refusal comes before the quiet update: savedHere is 4, the very task found, and it is
    // still refused.
    QTest::addRow("dependent agent") << tasks << QStringLiteral("Violin") << std::optional<qint64>(4)
                                     << int(Action::Refuse) << qint64(4)
                                     << QStringLiteral("agent of another workflow");
    QTest::addRow("routing root") << tasks << QStringLiteral("Router") << std::optional<qint64>()
                                  << int(Action::Refuse) << qint64(5)
                                  << QStringLiteral("workflow with agents");
    // Nothing in task 6 itself marks it as an agent; only the link from task 5 does.
    QTest::addRow("routing target not flagged dependent")
        << tasks << QStringLiteral("Routed") << std::optional<qint64>() << int(Action::Refuse) << qint64(6)
        << QStringLiteral("agent of another workflow");
    // The only task with this name belongs to someone else, so the name counts as free and no task
    // is returned.
    QTest::addRow("another user's task is left alone")
        << tasks << QStringLiteral("Other's only") << std::optional<qint64>() << int(Action::Create)
        << qint64(-1) << QString();
}

void TestWorkflowSave::saveTarget()
{
    QFETCH(QList<TaskModel>, tasks);
    QFETCH(QString, name);
    QFETCH(std::optional<qint64>, savedHere);
    QFETCH(int, action);
    QFETCH(qint64, taskId);
    QFETCH(QString, messagePart);
    const WorkflowSave::Target target = WorkflowSave::findSaveTarget(tasks, name, kMe, savedHere);
    QCOMPARE(int(target.action), action);
    QCOMPARE(target.task ? target.task->id.value_or(-2) : qint64(-1), taskId);
    // Rows with an empty part accept whatever message comes back, since every string contains the
    // empty one.
    QVERIFY2(target.message.contains(messagePart), qPrintable(target.message));
}

void TestWorkflowSave::rowsAreVisibleRootsCompiled()
{
    // Task 2 drops out as an agent, task 3 as another account's private task. Task 4 is private
    // too but owned, and task 5 is public, so both stay. The agent id is a number here and a
    // string in saveTarget_data(); both forms are understood.
    const QList<TaskModel> tasks {
        task(1, QStringLiteral("Chain"), R"({"plugin_data":{"orchestration_subagent_ids":[2]}})"),
        task(2, QStringLiteral("Agent"), R"({"is_dependent":true})"),
        task(3, QStringLiteral("Hidden"),
            R"({"plugin_data":{"private":true,"cus_email":"other@example.org"}})"),
        task(4, QStringLiteral("Mine"), R"({"plugin_data":{"private":true,"cus_email":"me@example.org"}})"),
        task(5, QStringLiteral("Theirs"), R"({"plugin_data":{"cus_email":"other@example.org"}})"),
    };
    const QList<DisplayTemplate> rows = WorkflowTemplates::displayTemplates(tasks, kMe);
    QStringList names;
    // A "+" after the name marks an owned row, so one list comparison covers visibility, order and
    // ownership.
    for (const DisplayTemplate &row : rows)
        names << row.name + (row.owned ? QStringLiteral("+") : QString());
    QCOMPARE(
        names, (QStringList { QStringLiteral("Chain+"), QStringLiteral("Mine+"), QStringLiteral("Theirs") }));
    // The row of a root carries the compiled chain, so the text of agent 2 is in it as well.
    QVERIFY(rows.at(0).prompt.contains(QStringLiteral("Prompt 1")));
    QVERIFY(rows.at(0).prompt.contains(QStringLiteral("Prompt 2")));
    QCOMPARE(rows.at(0).id, std::optional<qint64>(1));

    QCOMPARE(WorkflowTemplates::_getFilteredTemplates(rows, QStringLiteral("  SERVER ")).size(), 3);
    // The search covers the compiled prompt: agent 2 has no row of its own, yet its text finds the
    // row "Chain".
    QCOMPARE(WorkflowTemplates::_getFilteredTemplates(rows, QStringLiteral("prompt 2")).size(), 1);
    QCOMPARE(WorkflowTemplates::_getFilteredTemplates(rows, QStringLiteral("mine")).at(0).id,
        std::optional<qint64>(4));
    QVERIFY(WorkflowTemplates::_getFilteredTemplates(rows, QStringLiteral("nothing like it")).isEmpty());
}

QTEST_GUILESS_MAIN(TestWorkflowSave)
#include "tst_workflow_save.moc"
