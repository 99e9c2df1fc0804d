/*
 * Checks how a chain of agents is flattened into one step text, and what a loaded workflow takes
 * over from its root. The agent() helper encodes steps into a prompt and builds the task through
 * TaskModel::fromJson, linking it to a successor when given one. The tests hand WorkflowCompiler
 * the root together with the list of tasks, then compare the outcome in full or, for the data
 * rows, by its start, its end and the number of steps it parses back to.
 */
#include "records/sub_prompt_types.h"
#include "workflows/workflow_compile.h"

#include <QTest>

namespace {

using Steps = QList<SubPromptStep>;

// A task whose prompt is the steps in the agent prompt format.
TaskModel agent(
    qint64 id, const Steps &steps, const Json &pluginData = Json(), std::optional<qint64> next = {})
{
    Json object = Json::object();
    object["id"] = id;
    object["name"] = "Agent " + std::to_string(id);
    object["prompt"] = encodeAgentPromptSteps(steps).toStdString();
    object["schedule"] = "";
    // Left out when null, so a task without plug-in data lacks the key altogether. The "null" row
    // of compileEdges_data() takes this path.
    if (!pluginData.is_null())
        object["plugin_data"] = pluginData;
    // The successor's id forms the chain: agent(1, ..., 2) continues with the task whose id is 2.
    if (next)
        object["run_task_condition_match"] = *next;
    return TaskModel::fromJson(object);
}

// An empty list differs from passing no list: it is written as "[NT:]", while a step without a
// list gets a bare "++#++" or, as the first step, no marker.
const QStringList noTools {};

} // namespace

class TestWorkflowCompile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exampleComesOutExactly();
    void compileEdges_data();
    void compileEdges();
    void loadResultTakesTheRootsModel();
};

void TestWorkflowCompile::exampleComesOutExactly()
{
    const TaskModel first = agent(1, { SubPromptStep(QStringLiteral("Collect data")) },
        Json { { "skill_name", "Weather" }, { "skill_content", "Use metric units." } }, 2);
    const TaskModel second = agent(2, { SubPromptStep(QStringLiteral("Summarise"), noTools) });
    const QList<TaskModel> tasks { first, second };
    // The first step has no tool limit and so no marker in front; the skill block and a blank line
    // precede its text. The second step's empty tool list becomes "++#++[NT:]".
    QCOMPARE(WorkflowCompiler::_compileWorkflowPrompt(first, tasks),
        QStringLiteral("=== ATTACHED SKILL (Weather) ===\n"
                       "Use metric units.\n"
                       "===============================\n"
                       "\n"
                       "Collect data\n"
                       "++#++[NT:]\n"
                       "Summarise"));
    // Omit drops the whole skill block with its blank line; steps and markers stay the same.
    QCOMPARE(WorkflowCompiler::_compileWorkflowPrompt(first, tasks, WorkflowCompiler::SkillHeader::Omit),
        QStringLiteral("Collect data\n++#++[NT:]\nSummarise"));
    // One agent, one step, all tools: the step's text alone.
    const TaskModel single = agent(5, { SubPromptStep(QStringLiteral("Just this")) });
    QCOMPARE(WorkflowCompiler::_compileWorkflowPrompt(single, { single }), QStringLiteral("Just this"));
}

void TestWorkflowCompile::compileEdges_data()
{
    QTest::addColumn<QByteArray>("rootData"); // plug-in data of the root, JSON
    QTest::addColumn<bool>("rootRestricted"); // root's first step may use only "get_weather" and stops
    QTest::addColumn<QString>("lastPrompt"); // raw prompt of the second agent
    QTest::addColumn<QString>("expectedStart");
    QTest::addColumn<QString>("expectedEnd");
    // The empty prompt still counts as a step: the text ends in a marker and a line break and must
    // parse back to two steps.
    QTest::addRow("empty last prompt adds an empty step")
        << QByteArray("null") << false << QString() << QStringLiteral("Root step\n++#++")
        << QStringLiteral("++#++\n");
    // The content is trimmed before it is tested, so three spaces count as no skill even though a
    // name is given.
    QTest::addRow("blank skill content adds no header")
        << QByteArray(R"({"skill_content":"   ","skill_name":"X"})") << false << QStringLiteral("Next")
        << QStringLiteral("Root step\n") << QStringLiteral("\nNext");
    QTest::addRow("skill without a name")
        << QByteArray(R"({"skill_content":" Be brief. "})") << false << QStringLiteral("Next")
        << QStringLiteral("=== ATTACHED SKILL (Skill) ===\nBe brief.\n") << QStringLiteral("\nNext");
    // Only a missing name falls back to "Skill", as in the row above; a blank one is trimmed and
    // kept empty.
    QTest::addRow("empty skill name keeps empty parentheses")
        << QByteArray(R"({"skill_content":"Be brief.","skill_name":"  "})") << false << QStringLiteral("Next")
        << QStringLiteral("=== ATTACHED SKILL () ===\n") << QStringLiteral("\nNext");
    // The marker belongs at the very start of its step, so the skill block goes after it and
    // before "Root step".
    QTest::addRow("restricted first step keeps its marker")
        << QByteArray(R"({"skill_content":"Be brief.","skill_name":"S"})") << true << QStringLiteral("Next")
        << QStringLiteral("++#++[NT:get_weather][STOP]\n=== ATTACHED SKILL (S) ===\nBe brief.\n")
        << QStringLiteral("Root step\n++#++\nNext");
}

void TestWorkflowCompile::compileEdges()
{
    QFETCH(QByteArray, rootData);
    QFETCH(bool, rootRestricted);
    QFETCH(QString, lastPrompt);
    QFETCH(QString, expectedStart);
    QFETCH(QString, expectedEnd);
    const SubPromptStep rootStep = rootRestricted
        ? SubPromptStep(QStringLiteral("Root step"), QStringList { QStringLiteral("get_weather") }, true)
        : SubPromptStep(QStringLiteral("Root step"));
    const TaskModel root = agent(1, { rootStep }, JsonUtil::parse(rootData), 2);
    TaskModel last = agent(2, {});
    // Set after building, so the row's text reaches the compiler raw instead of passing through
    // encodeAgentPromptSteps().
    last.prompt = lastPrompt;
    const QString compiled = WorkflowCompiler::_compileWorkflowPrompt(root, { root, last });
    QVERIFY2(compiled.startsWith(expectedStart), qPrintable(compiled));
    QVERIFY2(compiled.endsWith(expectedEnd), qPrintable(compiled));
    // The steps read back: the compiled text is a valid step text.
    QCOMPARE(parseSubPromptSteps(compiled).size(), 2);
}

void TestWorkflowCompile::loadResultTakesTheRootsModel()
{
    TaskModel root
        = agent(1, { SubPromptStep(QStringLiteral("Go")) }, Json { { "llm_selection", "llm1" } }, 2);
    root.llmProvider = QStringLiteral("llm2");
    // The agent's own model plays no part.
    TaskModel other = agent(2, { SubPromptStep(QStringLiteral("Then")) });
    other.llmProvider = QStringLiteral("openai");
    const QList<TaskModel> tasks { root, other };

    // The provider "llm2" leaves the four model fields empty and sets the last flag, although the
    // plug-in data says "llm1".
    WorkflowLoadResult expected { QStringLiteral("Go\n++#++\nThen"), QStringLiteral("Agent 1"), {}, {}, {},
        {}, true };
    QCOMPARE(WorkflowCompiler::buildLoadResult(root, tasks), expected);

    // A provider of its own is handed over with model, key and host, and the flag is false.
    root.llmProvider = QStringLiteral("openai_comp");
    root.llmModel = QStringLiteral("qwen");
    root.llmApiKey = QStringLiteral("k");
    root.llmHost = QStringLiteral("http://10.0.0.2:8000");
    root.pluginData.reset();
    expected = { expected.prompt, expected.name, QStringLiteral("openai_comp"), QStringLiteral("qwen"),
        QStringLiteral("k"), QStringLiteral("http://10.0.0.2:8000"), false };
    QCOMPARE(WorkflowCompiler::buildLoadResult(root, tasks), expected);

    // Model, key and host are still set on the root here, so the empty fields show that they
    // depend on the provider.
    root.llmProvider.reset(); // LLM 1: nothing of the model is handed over
    expected = { expected.prompt, expected.name, {}, {}, {}, {}, false };
    QCOMPARE(WorkflowCompiler::buildLoadResult(root, tasks), expected);
}

QTEST_GUILESS_MAIN(TestWorkflowCompile)
#include "tst_workflow_compile.moc"
