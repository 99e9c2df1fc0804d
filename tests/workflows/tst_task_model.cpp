/*
 * Checks how tasks are read from and written to JSON, and how the rules on top of them choose a
 * model source, collect workflow members, decide ownership and filter the task list. Fixtures are
 * JSON texts: parsed() turns them into values and task() adds the required keys, so a row spells
 * out little more than the keys it is about. Several tests draw their rows from a function of the
 * same name ending in _data. Results that are lists of tasks are mostly compared as ids, in order.
 * The tests share no state and do not depend on the order in which they run.
 */
#include "common/json_compare.h"
#include "common/task_ids.h"
#include "records/llm_records.h"
#include "records/mcp_models.h"
#include "workflows/cron_schedule.h"
#include "workflows/task_model.h"
#include "workflows/task_rules.h"

#include <QTest>

namespace {

// Reads a fixture or ends the whole test program: a failed parse arrives as a discarded value, and
// qFatal aborts on it. Without this a typing mistake in a fixture could pass for a refusal by the
// code under test.
Json parsed(const char *text)
{
    Json value = JsonUtil::parse(QByteArray(text));
    if (value.is_discarded())
        qFatal("bad fixture: %s", text);
    return value;
}

// Every key, in the server's order.
const char *kFullTask
    = R"({"id":12,"name":"Weather report","prompt":"Collect data","schedule":"0 8 * * 1",)"
      R"("schedule_hint":"Mondays at 8","plugin_name":"palvane",)"
      R"("plugin_data":{"grpId":42,"zeta":[1,{"b":2,"a":1}],"cus_email":"a@b.de"},)"
      R"("output_type":"sftp","output_files":"a.csv","output_raw":"line 1\nline 2",)"
      R"("output_user":"Done","errors":"none","email_recipients":"x@y.de",)"
      R"("email_subject":"Report","email_status":"sent","email_on_demand":true,)"
      R"("email_condition":"rain","output_add_execution_log":false,"output_zip_files":false,)"
      R"("status":"weird-state","enabled":false,"execute_after_created":true,"total_steps":3,)"
      R"("current_step":1,"created_at":"2025-03-01T10:00:00","updated_at":"2025-03-02T10:00:00",)"
      R"("last_run":"2025-03-03T08:00:00","next_run":"2025-03-10T08:00:00",)"
      R"("llm_provider":"openai_comp","llm_model":"m1","llm_api_key":"sk-1","llm_host":"http://h",)"
      R"("llm_temperature":0.25,"llm_max_tokens":2048,"llm_n_ctx":8192,"is_dependent":true,)"
      R"("run_task_condition":"contains rain","run_task_condition_match":5,)"
      R"("run_task_condition_not_match":6,"task_result_expression":"$.x"})";

// Builds a task from the extra keys plus those that reading requires. The id and the name are set
// in any case, so an "id" in extra is overwritten: task(10) has id 10 and name T10. The prompt and
// the schedule are filled in only when missing, here with P10 and an empty text. Search tests must
// reckon with these made-up texts, because a query can match them.
TaskModel task(qint64 id, const char *extra = "{}")
{
    Json object = parsed(extra);
    object["id"] = id;
    object["name"] = QStringLiteral("T%1").arg(id).toStdString();
    if (!object.contains("prompt"))
        object["prompt"] = QStringLiteral("P%1").arg(id).toStdString();
    // The default has to be an empty text, since reading refuses a null schedule and a missing
    // name or schedule is not the subject of these rows.
    if (!object.contains("schedule"))
        object["schedule"] = "";
    return TaskModel::fromJson(object);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests. A slot ending in
// _data is no test itself: it runs first and fills the table for the slot without that suffix, so
// the two names have to match.
class TestTaskModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullTaskRoundTripsInKeyOrder();
    void writingFollowsTableOrderWithNullsAndLeftOutKeys();
    void strictReading_data();
    void strictReading();
    void copyWithReplacesAndClearsLinks();
    void storedNames_data();
    void storedNames();
    void llmSource_data();
    void llmSource();
    void modelInfoHintsAndStrictness();
    void workflowChain_data();
    void workflowChain();
    void ownerAndVisibility();
    void listFilterSearchAndSort();
    void searchOverManyWorkflows();
};

void TestTaskModel::fullTaskRoundTripsInKeyOrder()
{
    // Each field that has a default holds a different value in this fixture, for example enabled
    // false and output_zip_files false. A key lost in reading would therefore come back as the
    // default and show up in the comparison.
    const Json fixture = parsed(kFullTask);
    const TaskModel t = TaskModel::fromJson(fixture);
    QCOMPARE(t.id, std::optional<qint64>(12));
    QCOMPARE(t.status, QStringLiteral("weird-state")); // unknown values are kept
    QCOMPARE(t.llmTemperature, std::optional<double>(0.25));
    QCOMPARE(t.runTaskConditionNotMatch, std::optional<qint64>(6));
    QCOMPARE_JSON(t.toJson(), fixture);
    // Reads the written form once more and uses the model's own equality, so writing and reading
    // have to agree with each other as well as with the fixture.
    QCOMPARE(TaskModel::fromJson(t.toJson()), t);
}

// Shows what becomes of unset fields. The links and llm_provider, llm_model, llm_api_key and
// llm_host are written as null, while id, output_raw and llm_max_tokens are left out. Fields with
// a default are written with it even if the input held null: enabled turns from null to true.
void TestTaskModel::writingFollowsTableOrderWithNullsAndLeftOutKeys()
{
    // Keys out of order; nulls for keys of both writing rules; defaults missing.
    const TaskModel t = TaskModel::fromJson(
        parsed(R"({"schedule":"","prompt":"p","run_task_condition_match":null,"output_raw":null,"name":"n",)"
               R"("llm_temperature":1,"llm_provider":null,"enabled":null,"plugin_name":null})"));
    // An integer is accepted for this real-valued field. The reverse does not hold: 1.5 for
    // llm_max_tokens is refused in strictReading_data.
    QCOMPARE(t.llmTemperature, std::optional<double>(1.0));
    QCOMPARE_JSON(t.toJson(),
        parsed(R"({"name":"n","prompt":"p","schedule":"","plugin_name":"ostrel","output_type":"email",)"
               R"("email_on_demand":false,"output_add_execution_log":true,"output_zip_files":true,)"
               R"("status":"pending","enabled":true,"execute_after_created":false,"llm_provider":null,)"
               R"("llm_model":null,"llm_api_key":null,"llm_host":null,"llm_temperature":1.0,)"
               R"("is_dependent":false,"run_task_condition":null,"run_task_condition_match":null,)"
               R"("run_task_condition_not_match":null})"));
    // The integer 1 comes back as the real 1.0, not as 1.
    QVERIFY(JsonUtil::dump(t.toJson()).contains("\"llm_temperature\":1.0"));
}

// The refused objects each differ from a readable one in a single key, and the failure column
// holds a piece of the expected message. A refusal for some other reason thus fails the test too.
void TestTaskModel::strictReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failure"); // empty: reads
    const auto row = [](const char *name, const char *json, const char *failure) {
        // addRow takes a printf-style format, so the name is passed through "%s" and a percent
        // sign in it would do no harm.
        QTest::addRow("%s", name) << QByteArray(json) << QString::fromLatin1(failure);
    };
    row("id as text", R"({"id":"12","name":"n","prompt":"p","schedule":""})", "\"id\" must be an integer");
    // The value is whole, but JSON parsing keeps 12.0 as a real, and reading goes by the stored
    // kind and not by the value.
    row("id as 12.0", R"({"id":12.0,"name":"n","prompt":"p","schedule":""})", "\"id\" must be an integer");
    row("max tokens real", R"({"name":"n","prompt":"p","schedule":"","llm_max_tokens":1.5})",
        "\"llm_max_tokens\"");
    row("match as text", R"({"name":"n","prompt":"p","schedule":"","run_task_condition_match":"5"})",
        "\"run_task_condition_match\"");
    row("temperature as text", R"({"name":"n","prompt":"p","schedule":"","llm_temperature":"0.2"})",
        "\"llm_temperature\"");
    row("name missing", R"({"prompt":"p","schedule":""})", "\"name\" is missing");
    row("schedule null", R"({"name":"n","prompt":"p","schedule":null})", "\"schedule\" must be a text");
    row("boolean as text", R"({"name":"n","prompt":"p","schedule":"","enabled":"true"})", "\"enabled\"");
    row("plugin data list", R"({"name":"n","prompt":"p","schedule":"","plugin_data":[1]})",
        "\"plugin_data\"");
    row("status number", R"({"name":"n","prompt":"p","schedule":"","status":3})", "\"status\"");
    row("not an object", R"([1,2])", "must be a JSON object");
    // Null is accepted for the optional id and plugin_data, unlike for the required schedule
    // above. The keys with defaults are missing, and strictReading() checks what they are given.
    row("minimal reads", R"({"name":"n","prompt":"p","schedule":"","id":null,"plugin_data":null})", "");
}

// The optional stays empty when fromJson throws, so it tells afterwards whether the object was
// read. Only RecordFormatError counts as a refusal; another exception type is not caught here.
void TestTaskModel::strictReading()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failure);
    QString error;
    std::optional<TaskModel> t;
    try {
        t = TaskModel::fromJson(JsonUtil::parse(json));
    } catch (const RecordFormatError &e) {
        error = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty()) {
        QVERIFY2(t, qPrintable(error));
        // The readable row names none of the fields checked from here on, so these values are the
        // defaults that reading supplies. A further readable row would have to leave them out as
        // well.
        QCOMPARE(t->pluginName, QStringLiteral("ostrel"));
        QCOMPARE(t->outputType, QStringLiteral("email"));
        QCOMPARE(t->status, QStringLiteral("pending"));
        QVERIFY(t->enabled && t->outputAddExecutionLog && t->outputZipFiles);
        QVERIFY(!t->emailOnDemand && !t->executeAfterCreated && !t->isDependent);
    } else {
        QVERIFY(!t);
        QVERIFY2(error.contains(failure), qPrintable(error));
    }
}

// copyWith takes a set of optional changes, where a field left out means that the old value stays.
// An empty value therefore cannot ask for removal, which is why each link has a clear flag of its
// own.
void TestTaskModel::copyWithReplacesAndClearsLinks()
{
    const TaskModel original = TaskModel::fromJson(parsed(kFullTask));
    // The same link gets both a new value and its clear flag. The flag wins, so 7 is not stored,
    // and the other link keeps its 6.
    const TaskModel cleared
        = original.copyWith({ .runTaskConditionMatch = 7, .clearRunTaskConditionMatch = true });
    QVERIFY(!cleared.runTaskConditionMatch);
    QCOMPARE(cleared.runTaskConditionNotMatch, std::optional<qint64>(6));

    const TaskModel changed = original.copyWith({ .prompt = QStringLiteral("new"),
        .enabled = true,
        .llmTemperature = 0.9,
        .runTaskConditionMatch = 9,
        .clearRunTaskConditionNotMatch = true });
    QCOMPARE(changed.prompt, QStringLiteral("new"));
    QVERIFY(changed.enabled);
    QCOMPARE(changed.llmTemperature, std::optional<double>(0.9));
    QCOMPARE(changed.runTaskConditionMatch, std::optional<qint64>(9));
    QVERIFY(!changed.runTaskConditionNotMatch);
    // Everything else, the id included, is copied.
    TaskModel back = changed;
    // Undoing the five changes lets one comparison cover all the remaining fields: one that
    // copyWith failed to carry over would differ here. If the copy above changes a further field,
    // it has to be undone here too.
    back.prompt = original.prompt;
    back.enabled = original.enabled;
    back.llmTemperature = original.llmTemperature;
    back.runTaskConditionMatch = original.runTaskConditionMatch;
    back.runTaskConditionNotMatch = original.runTaskConditionNotMatch;
    QCOMPARE(back, original);
    // No argument clears a field.
    QCOMPARE(original.copyWith({}), original);
}

void TestTaskModel::storedNames_data()
{
    // Each column: the value stored under name, or -1 where it is refused
    // (schedule kinds are only written).
    QTest::addColumn<QString>("name");
    // One name goes to three readers, so a row also shows that a name known to one enum is refused
    // by the others. For example "custom" is a source but neither a slot nor an output.
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("kind");
    using K = CronSchedule::Kind;
    // Enum values travel through the table as plain integers, which lets -1 stand for a refusal.
    // That works as long as no enumerator has the value -1.
    const int llm1 = int(TaskLLMSource::LLM1), llm2 = int(TaskLLMSource::LLM2);
    QTest::newRow("llm1") << QStringLiteral("llm1") << llm1 << int(LLMSlot::llm1) << -1 << -1;
    QTest::newRow("llm2") << QStringLiteral("llm2") << llm2 << int(LLMSlot::llm2) << -1 << -1;
    // Stored names need not follow the enumerators: Own is stored as "custom", the same text that
    // the schedule kind Custom writes. The spelling "Own" itself is refused in the last row.
    QTest::newRow("custom") << QStringLiteral("custom") << int(TaskLLMSource::Own) << -1 << -1
                            << int(K::Custom);
    QTest::newRow("none") << QStringLiteral("none") << -1 << -1 << int(TaskOutput::none) << -1;
    QTest::newRow("email") << QStringLiteral("email") << -1 << -1 << int(TaskOutput::email) << -1;
    QTest::newRow("file") << QStringLiteral("file") << -1 << -1 << int(TaskOutput::file) << -1;
    QTest::newRow("sftp") << QStringLiteral("sftp") << -1 << -1 << int(TaskOutput::sftp) << -1;
    QTest::newRow("minutes") << QStringLiteral("minutes") << -1 << -1 << -1 << int(K::Minutes);
    QTest::newRow("hourly") << QStringLiteral("hourly") << -1 << -1 << -1 << int(K::Hourly);
    QTest::newRow("daily") << QStringLiteral("daily") << -1 << -1 << -1 << int(K::Daily);
    QTest::newRow("weekly") << QStringLiteral("weekly") << -1 << -1 << -1 << int(K::Weekly);
    QTest::newRow("monthly") << QStringLiteral("monthly") << -1 << -1 << -1 << int(K::Monthly);
    // Names are matched with regard to case, so "LLM1" is unknown although "llm1" is a source and
    // a slot.
    QTest::newRow("other case") << QStringLiteral("LLM1") << -1 << -1 << -1 << -1;
    QTest::newRow("empty") << QStringLiteral("") << -1 << -1 << -1 << -1;
    QTest::newRow("enum spelling") << QStringLiteral("Own") << -1 << -1 << -1 << -1;
}

// Each enum's stored names, read and written; a name it does not know is refused.
void TestTaskModel::storedNames()
{
    QFETCH(QString, name);
    QFETCH(int, source);
    QFETCH(int, slot);
    QFETCH(int, output);
    QFETCH(int, kind);
    // Brings the optional result of a reader into the table's form: the enumerator's number, or -1
    // when the name was refused.
    const auto read = [](auto value) { return value ? int(*value) : -1; };
    QCOMPARE(read(llmSourceFromName(name)), source);
    QCOMPARE(read(llmSlotFromName(name)), slot);
    QCOMPARE(read(taskOutputFromName(name)), output);
    // Writing is checked only for values the table gives. The cast back is valid because the
    // number was made from an enumerator of the same type.
    if (source >= 0)
        QCOMPARE(llmSourceName(TaskLLMSource(source)), name);
    if (slot >= 0)
        QCOMPARE(llmSlotName(LLMSlot(slot)), name);
    if (output >= 0)
        QCOMPARE(taskOutputName(TaskOutput(output)), name);
    if (kind >= 0)
        QCOMPARE(CronSchedule::kindName(CronSchedule::Kind(kind)), name);
}

// The rows show an order of precedence. A provider that names a slot decides first, even against
// llm_selection. Next come the marks in plugin_data, which override a provider that is not a slot.
// Without a mark such a provider means the task's own model, and without a provider the answer is
// llm1.
void TestTaskModel::llmSource_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("source");
    const int llm1 = int(TaskLLMSource::LLM1), llm2 = int(TaskLLMSource::LLM2), own = int(TaskLLMSource::Own);
    QTest::addRow("no provider") << QByteArray("{}") << llm1;
    QTest::addRow("provider llm2 beats selection llm1")
        << QByteArray(R"({"llm_provider":"llm2","plugin_data":{"llm_selection":"llm1"}})") << llm2;
    QTest::addRow("llm_use_llm2 true")
        << QByteArray(R"({"llm_provider":"openai","plugin_data":{"llm_use_llm2":true}})") << llm2;
    // Only the JSON value true sets the mark. The text "true" is passed over without an error, so
    // the provider "openai" decides and gives the own model.
    QTest::addRow("llm_use_llm2 as text does not count")
        << QByteArray(R"({"llm_provider":"openai","plugin_data":{"llm_use_llm2":"true"}})") << own;
    QTest::addRow("selection llm2 without provider")
        << QByteArray(R"({"plugin_data":{"llm_selection":"llm2"}})") << llm2;
    QTest::addRow("provider llm1") << QByteArray(R"({"llm_provider":"llm1"})") << llm1;
    QTest::addRow("primary used") << QByteArray(
        R"({"llm_provider":"claude","plugin_data":{"llm_primary_used":true}})")
                                  << llm1;
    QTest::addRow("own model") << QByteArray(R"({"llm_provider":"openai_comp","llm_model":"m"})") << own;
}

void TestTaskModel::llmSource()
{
    QFETCH(QByteArray, extra);
    QFETCH(int, source);
    // The fixture supplies only the keys that matter for the choice; task() adds the rest under id
    // 1.
    QCOMPARE(int(taskLlmSource(task(1, extra.constData()))), source);
}

// getHint falls back to the "en" text when the language asked for is missing, and to an empty
// string when there is no "en" either. So "de" gives E for the first model and nothing for the
// second.
void TestTaskModel::modelInfoHintsAndStrictness()
{
    const ModelInfo info = ModelInfo::fromJson(parsed(
        R"({"model_name":"m","provider":"p","is_slm":true,"category":"c","hints":{"en":"E","fr":"F"}})"));
    QCOMPARE(info.getHint(QStringLiteral("fr")), QStringLiteral("F"));
    QCOMPARE(info.getHint(QStringLiteral("de")), QStringLiteral("E"));
    QVERIFY(info.isSlm);
    const ModelInfo bare = ModelInfo::fromJson(
        parsed(R"({"model_name":"m","provider":"p","is_slm":false,"category":"c","hints":{}})"));
    QCOMPARE(bare.getHint(QStringLiteral("de")), QString());
    // One fault in each text: no provider, a number as a hint, and 1 in place of a boolean. All
    // three are well-formed JSON, so parsed() lets them through and the refusal has to come from
    // fromJson.
    for (const char *bad : { R"({"model_name":"m","is_slm":true,"category":"c","hints":{}})",
             R"({"model_name":"m","provider":"p","is_slm":true,"category":"c","hints":{"en":1}})",
             R"({"model_name":"m","provider":"p","is_slm":1,"category":"c","hints":{}})" }) {
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, ModelInfo::fromJson(parsed(bad)));
    }
}

// A row describes a workflow by its root, which is task 1, and the other tasks in list order. The
// expected ids start with the root and follow the order in which the members are found.
void TestTaskModel::workflowChain_data()
{
    QTest::addColumn<QByteArray>("root"); // extra keys of root task 1
    QTest::addColumn<QList<QByteArray>>("others"); // tasks 5.. as extra keys, by id
    QTest::addColumn<QList<qint64>>("expected");
    // Listed ids may be numbers or decimal text, so "6" counts as 6. The root's own id and the
    // second 5 are already members, 99 is not among the tasks, and null and "x" are no ids; all of
    // these are skipped without an error.
    QTest::addRow("listed ids: own id, text id, duplicate, unknown")
        << QByteArray(R"({"plugin_data":{"orchestration_subagent_ids":[1,5,"6",5,99,null,"x"]}})")
        << QList<QByteArray> { R"({"id":5})", R"({"id":6})" } << QList<qint64> { 1, 5, 6 };
    // Task 5 brings in 6 by its match link and then 7 by the other one. The link from 6 back to 5
    // meets a task that is already a member, which ends the loop.
    QTest::addRow("links breadth first with a loop")
        << QByteArray(R"({"run_task_condition_match":5})")
        << QList<QByteArray> { R"({"id":5,"run_task_condition_match":6,"run_task_condition_not_match":7})",
               R"({"id":6,"run_task_condition_match":5})", R"({"id":7})" }
        << QList<qint64> { 1, 5, 6, 7 };
    // Task 8 exists and 5 links to it, yet it stays out because 5 came in through the list and not
    // through a link.
    QTest::addRow("listed agents are not expanded")
        << QByteArray(R"({"plugin_data":{"orchestration_subagent_ids":[5]}})")
        << QList<QByteArray> { R"({"id":5,"run_task_condition_match":8})", R"({"id":8})" }
        << QList<qint64> { 1, 5 };
    // Task 5 is both listed and linked, and its place comes from the list, before 7. The link from
    // 7 back to 1 adds nothing, since the root is already the first member.
    QTest::addRow("listed first, then links, each once")
        << QByteArray(R"({"run_task_condition_match":7,"run_task_condition_not_match":5,)"
                      R"("plugin_data":{"orchestration_subagent_ids":[5]}})")
        << QList<QByteArray> { R"({"id":5})", R"({"id":7,"run_task_condition_not_match":1})" }
        << QList<qint64> { 1, 5, 7 };
    // Task 42 is not among the tasks, so the link is ignored and the root remains the only member.
    QTest::addRow("link to a task outside the list")
        << QByteArray(R"({"run_task_condition_match":42})") << QList<QByteArray> {} << QList<qint64> { 1 };
    // Two tasks with one id: the later one is the member (its link is followed).
    QTest::addRow("the later of two tasks with one id")
        << QByteArray(R"({"run_task_condition_match":5})")
        << QList<QByteArray> { R"({"id":5,"run_task_condition_match":6})", R"({"id":6})",
               R"({"id":5,"run_task_condition_match":7})", R"({"id":7})" }
        << QList<qint64> { 1, 5, 7 };
}

void TestTaskModel::workflowChain()
{
    QFETCH(QByteArray, root);
    QFETCH(QList<QByteArray>, others);
    QFETCH(QList<qint64>, expected);
    const TaskModel rootTask = task(1, root.constData());
    QList<TaskModel> all { rootTask };
    for (const QByteArray &other : others) {
        const Json object = parsed(other.constData());
        // The id is taken out of the fixture and passed on its own because task() sets the id from
        // its argument, whatever the extra keys say.
        all.append(task(object["id"].get<qint64>(), other.constData()));
    }
    QCOMPARE(idsOf(TaskRules::_getOrchestrationSubagents(rootTask, all)), expected);

    // The index made once for a list answers the same, also after the list
    // it was made from has changed or gone.
    std::optional<TaskRules::TaskIndex> index(std::in_place, all);
    // The optional allows the index to be destroyed on purpose further down. The copy is asked
    // after that, so it must not refer to anything the original owned.
    const TaskRules::TaskIndex copied = *index;
    // The list is emptied and given a different task 5, without links. An index that merely
    // pointed into the list could no longer give the expected members.
    all.clear();
    all.append(task(5));
    QCOMPARE(idsOf(TaskRules::_getOrchestrationSubagents(rootTask, *index)), expected);
    index.reset();
    QCOMPARE(idsOf(TaskRules::_getOrchestrationSubagents(rootTask, copied)), expected);
    // Restores the list emptied above, so that the last check runs against a full list and not a
    // nearly empty one.
    all = { rootTask };
    for (const QByteArray &other : others) {
        const Json object = parsed(other.constData());
        all.append(task(object["id"].get<qint64>(), other.constData()));
    }

    // A root without id and without a list is alone.
    TaskModel loose = rootTask;
    loose.id.reset();
    loose.pluginData.reset();
    loose.runTaskConditionMatch.reset();
    loose.runTaskConditionNotMatch.reset();
    // Only the size is compared, because the single member has no id to compare.
    QCOMPARE(TaskRules::_getOrchestrationSubagents(loose, all).size(), 1);
}

// The second argument of _isTaskOwner, when true, grants ownership of another user's task.
// Otherwise cus_email is compared with the given e-mail regardless of case, and a caller without
// an e-mail does not own a task that names somebody.
void TestTaskModel::ownerAndVisibility()
{
    const std::optional<QString> anna = QStringLiteral("Anna@Example.org");
    const TaskModel owned = task(1, R"({"plugin_data":{"cus_email":"anna@example.org"}})");
    const TaskModel others = task(2, R"({"plugin_data":{"cus_email":"bob@example.org","cus_user":"bob"}})");
    const TaskModel open = task(3, R"({"plugin_data":{"cus_email":"","cus_user":"","created_by":"ops"}})");
    const TaskModel privateOfBob
        = task(4, R"({"plugin_data":{"private":true,"cus_email":"bob@example.org"}})");

    QVERIFY(TaskRules::_isTaskOwner(owned, false, anna));
    QVERIFY(!TaskRules::_isTaskOwner(others, false, anna));
    QVERIFY(!TaskRules::_isTaskOwner(owned, false, std::nullopt));
    QVERIFY(TaskRules::_isTaskOwner(others, true, anna));
    // Both cus_ fields are empty, so the task counts as everybody's, even for a caller without an
    // e-mail; created_by does not restrict it. _getTaskOwner skips the empty fields and still
    // reports "ops".
    QVERIFY(TaskRules::_isTaskOwner(open, false, std::nullopt));
    QCOMPARE(TaskRules::_getTaskOwner(open), std::optional<QString>(QStringLiteral("ops")));
    // Both cus_email and cus_user are set here, and the e-mail takes precedence.
    QCOMPARE(TaskRules::_getTaskOwner(others), std::optional<QString>(QStringLiteral("bob@example.org")));
    QVERIFY(!TaskRules::_getTaskOwner(task(5)));

    // A private task is hidden from another user's e-mail and shown to its own, again regardless
    // of case.
    QVERIFY(!TaskRules::isVisiblePrivate(privateOfBob, anna));
    QVERIFY(TaskRules::isVisiblePrivate(privateOfBob, QStringLiteral("BOB@example.org")));

    // The flag counts as set when it is the number 1, the text "1" or true. The text "true" does
    // not count, and neither does a missing key or a missing object.
    for (const char *admin :
        { R"({"cus_is_admin":1})", R"({"cus_is_admin":"1"})", R"({"cus_is_admin":true})" })
        QVERIFY2(TaskRules::_isCurrentUserAdmin(parsed(admin)), admin);
    for (const char *plain : { R"({"cus_is_admin":0})", R"({"cus_is_admin":"true"})", R"({})" })
        QVERIFY2(!TaskRules::_isCurrentUserAdmin(parsed(plain)), plain);
    QVERIFY(!TaskRules::_isCurrentUserAdmin(std::nullopt));
}

void TestTaskModel::listFilterSearchAndSort()
{
    const QList<TaskModel> all {
        task(3, R"({"run_task_condition_match":4,"output_type":"sftp"})"),
        task(4, R"({"is_dependent":true,"prompt":"secret sauce"})"),
        task(1, R"({"plugin_data":{"private":true,"cus_email":"bob@x.org"}})"),
        task(2, R"({"plugin_data":{"private":true,"cus_email":"anna@x.org"}})"),
        task(10, R"({"schedule":"*/5 * * * *"})"),
    };
    // One filter object serves all the checks below and is changed step by step. The user's e-mail
    // stays set to the end, while the search text, privateOnly and the output type are taken back
    // before the next setting is tried.
    TaskRules::TaskFilter filter;
    filter.userEmail = QStringLiteral("ANNA@x.org");
    // Task 4 is a dependent agent of 3 and is not listed by itself, and 1 is private to another
    // user. The rest come back by ascending numeric id, although the list begins with 3.
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 2, 3, 10 }));

    // An agent's prompt finds its root; the schedule is searched on the root only.
    filter.searchQuery = QStringLiteral("SAUCE");
    // Task 3 does not contain the word itself. It is found through its link to 4, whose prompt
    // holds it in lower case.
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 3 }));
    filter.searchQuery = QStringLiteral("*/5");
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 10 }));
    filter.searchQuery = QStringLiteral("1"); // ids in decimal: 10 and T1 are not both visible
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 10 }));

    filter.searchQuery.clear();
    filter.privateOnly = true;
    // privateOnly narrows the list to private tasks but does not lift the visibility rule, so 1
    // stays hidden.
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 2 }));
    filter.privateOnly = false;
    filter.outputTypeFilter = QStringLiteral("sftp");
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 3 }));

    filter.outputTypeFilter.reset();
    filter.sortColumn = 1; // names "T10" < "T2" < "T3" in code-unit order
    filter.sortAscending = false;
    // Descending by name gives T3, T2, T10. A descending sort by id would have put 10 first.
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 3, 2, 10 }));
}

// 20,000 workflows of two members each, all sharing one more agent: the
// search finds the one root of a member, and every root through the shared
// agent. The list is read once, not once per workflow.
void TestTaskModel::searchOverManyWorkflows()
{
    // Ids are laid out in three blocks: roots from 1 to 20000, the agent of root i at 20000 + i,
    // and the shared agent at 40001.
    constexpr qint64 roots = 20000;
    QList<TaskModel> all;
    all.reserve(2 * roots + 1);
    for (qint64 i = 1; i <= roots; ++i) {
        // Each root reaches its own agent by a link and the shared one by the listed ids, so both
        // ways into a workflow are searched. Root 12345 links to 32345 and lists 40001.
        const std::string links = R"({"run_task_condition_match":)" + std::to_string(roots + i)
            + R"(,"plugin_data":{"orchestration_subagent_ids":[)" + std::to_string(2 * roots + 1) + "]}}";
        all.append(task(i, links.c_str()));
    }
    for (qint64 i = 1; i <= roots; ++i) {
        const std::string agent = R"({"is_dependent":true,"prompt":"step [)" + std::to_string(i) + R"(]"})";
        all.append(task(roots + i, agent.c_str()));
    }
    all.append(task(2 * roots + 1, R"({"is_dependent":true,"prompt":"shared helper"})"));

    TaskRules::TaskFilter filter;
    // The text belongs to agent 32345, whose root is 12345. The brackets have to be matched as
    // plain characters, and the case is ignored.
    filter.searchQuery = QStringLiteral("STEP [12345]");
    QCOMPARE(idsOf(TaskRules::_filterTasks(all, filter)), (QList<qint64> { 12345 }));
    filter.searchQuery = QStringLiteral("helper");
    // The word is in the shared agent's prompt alone. A search that credited an agent to just one
    // of its workflows would return a single root here, not 20000.
    const QList<TaskModel> everyRoot = TaskRules::_filterTasks(all, filter);
    QCOMPARE(everyRoot.size(), roots);
    QCOMPARE(everyRoot.first().id, std::optional<qint64>(1));
    QCOMPARE(everyRoot.last().id, std::optional<qint64>(roots));
    filter.searchQuery = QStringLiteral("nowhere");
    QVERIFY(TaskRules::_filterTasks(all, filter).isEmpty());
}

// Nothing here needs a window, so the main function without GUI support is enough. The moc include
// after it is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestTaskModel)
#include "tst_task_model.moc"
