#include "core/app_localizations.h"
#include "records/sub_prompt_types.h"
#include "workflows/task_details_rules.h"
#include "workflows/workflow_list_rules.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

namespace {

TaskModel taskWith(const char *json)
{
    Json object = JsonUtil::parse(QByteArray(json));
    object["name"] = "T";
    object["prompt"] = "p";
    object["schedule"] = "";
    return TaskModel::fromJson(object);
}

// "1 2 _" : rows of workflows 1 and 2 and one without an id.
QList<std::optional<qint64>> rowIds(const char *text)
{
    QList<std::optional<qint64>> ids;
    for (const QString &word : QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts))
        ids.append(word == u"_" ? std::nullopt : std::optional<qint64>(word.toLongLong()));
    return ids;
}

// What is wrong with a diff's answer: a kept row of another workflow, kept
// twice or out of order; empty when nothing is.
QString diffFault(const QList<std::optional<qint64>> &shown, const QList<std::optional<qint64>> &wanted,
    const QList<int> &kept)
{
    if (kept.size() != wanted.size())
        return QStringLiteral("%1 answers for %2 rows").arg(kept.size()).arg(wanted.size());
    int last = -1;
    for (qsizetype j = 0; j < kept.size(); ++j) {
        if (kept[j] < 0)
            continue;
        if (kept[j] >= shown.size() || shown[kept[j]] != wanted[j])
            return QStringLiteral("row %1 keeps row %2 of another workflow").arg(j).arg(kept[j]);
        if (kept[j] <= last)
            return QStringLiteral("row %1 keeps row %2 after row %3").arg(j).arg(kept[j]).arg(last);
        last = kept[j];
    }
    return {};
}

struct CostCall {
    LLMProvider provider = LLMProvider::none;
    QString model;
    qint64 prompt = 0;
    qint64 completion = 0;
    std::optional<QString> host;
    int calls = 0;
};

} // namespace

class TestTaskDetailsRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formats_data();
    void formats();
    void dateTime();
    void statistics_data();
    void statistics();
    void costEstimate();
    void runOutcome_data();
    void runOutcome();
    void agentOutput_data();
    void agentOutput();
    void toolsLabel();
    void files();
    void llmRows();
    void listTexts();
    void badgeHintPerLocale_data();
    void badgeHintPerLocale();
    void keptRows_data();
    void keptRows();
    void keptRowsAreAsManyAsCanStayInOrder();
};

void TestTaskDetailsRules::formats_data()
{
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("want");
    using namespace TaskDetails;
    QTest::addRow("num 999") << formatNum(999) << "999";
    QTest::addRow("num 1000") << formatNum(1000) << "1.0K";
    QTest::addRow("num 1250000") << formatNum(1250000) << "1.3M";
    QTest::addRow("num 0") << formatNum(0) << "0";
    QTest::addRow("duration 0") << formatDuration(0) << QString(QChar(0x2014));
    QTest::addRow("duration 1") << formatDuration(1) << "1 ms";
    QTest::addRow("duration 999") << formatDuration(999) << "999 ms";
    QTest::addRow("duration 1000") << formatDuration(1000) << "1.0 s";
    QTest::addRow("duration 1500") << formatDuration(1500) << "1.5 s";
    QTest::addRow("cost none") << formatCost(std::nullopt) << QString(QChar(0x2014));
    QTest::addRow("cost 0") << formatCost(0.0) << QString(QChar(0x2014));
    QTest::addRow("cost") << formatCost(0.01234) << "$0.0123";
    QTest::addRow("short date none") << WorkflowList::shortDate(std::nullopt) << "-";
    QTest::addRow("short date") << WorkflowList::shortDate(QStringLiteral("2025-03-01T14:05:09"))
                                << "2025-03-01 14:05";
    QTest::addRow("short date short")
        << WorkflowList::shortDate(QStringLiteral("2025-03-01")) << "2025-03-01";
    QTest::addRow("date unreadable") << _formatDateTime(QStringLiteral("yesterday")) << "yesterday";
}

void TestTaskDetailsRules::formats()
{
    QFETCH(QString, got);
    QFETCH(QString, want);
    QCOMPARE(got, want);
}

void TestTaskDetailsRules::dateTime()
{
    // A time without zone is local time; with a zone it is converted.
    QCOMPARE(TaskDetails::_formatDateTime(QStringLiteral("2025-03-01T14:05:09")),
        QStringLiteral("2025-03-01 14:05:09"));
    const QDateTime utc(QDate(2025, 3, 1), QTime(14, 5, 9), QTimeZone::utc());
    QCOMPARE(TaskDetails::_formatDateTime(QStringLiteral("2025-03-01T14:05:09Z")),
        utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(TaskDetails::fileSubtitle({ QStringLiteral("a.pdf"), {}, QStringLiteral("12800"),
                 QStringLiteral("pdf"), QStringLiteral("2025-03-01T14:05:09") }),
        QStringLiteral("12KB - pdf (2025-03-01 14:05:09)"));
    QCOMPARE(TaskDetails::fileSubtitle(
                 { QStringLiteral("b"), {}, QStringLiteral("x"), QStringLiteral("zip"), {} }),
        QStringLiteral("0KB - zip"));
}

void TestTaskDetailsRules::statistics_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QList<qint64>>("counts"); // duration, total, chars, tools, messages
    QTest::addColumn<double>("total");
    QTest::addRow("first spelling") << QByteArray(
        R"({"duration_ms":1500,"status":"completed","tokens_used":10,
        "total_tokens":99,"last_request_cost_usd":0.5,"session_cost_usd":1.5,"total_cost_usd":9,"sent_chars":20,
        "chars_sent":99,"tool_call_count":3,"tool_calls":99,"message_count":4,"messages":99})")
                                    << QList<qint64> { 1500, 10, 20, 3, 4 } << 1.5;
    QTest::addRow("second spelling") << QByteArray(R"({"duration_ms":7,"status":"success","total_tokens":11,
        "last_request_cost_usd":0.25,"total_cost_usd":2.5,"chars_sent":21,"tool_calls":5,"messages":6})")
                                     << QList<qint64> { 7, 11, 21, 5, 6 } << 2.5;
    // Numbers out of range count as absent; reals are cut to their whole part.
    QTest::addRow("out of range") << QByteArray(
        R"({"duration_ms":1e300,"status":"completed","tokens_used":2.9,
        "last_request_cost_usd":0.5,"total_cost_usd":1,"sent_chars":-1e300,
        "tool_call_count":9223372036854775808,"message_count":-4})")
                                  << QList<qint64> { 0, 2, 0, 0, -4 } << 1.0;
}

void TestTaskDetailsRules::statistics()
{
    QFETCH(QByteArray, entry);
    QFETCH(QList<qint64>, counts);
    QFETCH(double, total);
    Json logs = Json::object();
    logs["execution_history"] = Json::array({ JsonUtil::parse(entry), Json { { "duration_ms", 1 } } });
    int calls = 0;
    const TaskDetails::CostFunction cost = [&](auto, const QString &, qint64, qint64, const auto &) {
        ++calls;
        return std::optional<double>(42.0);
    };
    const TaskDetails::RunStatistics s = TaskDetails::lastRunStatistics(logs, taskWith("{}"), cost);
    QCOMPARE((QList<qint64> { s.durationMs, s.totalTokens, s.charsSent, s.toolCalls, s.messages }), counts);
    QVERIFY(s.successful);
    QCOMPARE(s.totalCost, std::optional<double>(total));
    QVERIFY(s.lastCost && *s.lastCost > 0 && *s.lastCost < 1);
    QCOMPARE(calls, 0); // a known price is never estimated
}

void TestTaskDetailsRules::runOutcome_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("successful");
    QTest::addColumn<int>("outcome");
    using O = TaskDetails::RunOutcome;
    QTest::addRow("completed") << "completed" << true << int(O::succeeded);
    QTest::addRow("pending") << "pending" << false << int(O::notFinished);
    QTest::addRow("running") << "Running" << false << int(O::notFinished);
    QTest::addRow("queued") << "queued" << false << int(O::notFinished);
    QTest::addRow("failed") << "failed" << false << int(O::failed);
    QTest::addRow("error") << "ERROR" << false << int(O::failed);
    QTest::addRow("cancelled") << "cancelled" << false << int(O::failed);
    QTest::addRow("timeout") << "timeout" << false << int(O::failed);
    QTest::addRow("no status") << "" << false << int(O::failed);
}

// A workflow that has not run yet, or runs now, is not shown as failed.
void TestTaskDetailsRules::runOutcome()
{
    QFETCH(QString, status);
    QFETCH(bool, successful);
    QFETCH(int, outcome);
    TaskDetails::RunStatistics s;
    s.status = status;
    s.successful = successful;
    QCOMPARE(int(TaskDetails::runOutcome(s)), outcome);
}

void TestTaskDetailsRules::costEstimate()
{
    CostCall seen;
    const TaskDetails::CostFunction cost = [&](LLMProvider provider, const QString &model, qint64 prompt,
                                               qint64 completion, const std::optional<QString> &host) {
        seen = { provider, model, prompt, completion, host, seen.calls + 1 };
        return std::optional<double>(0.0123);
    };
    // No run: the task's status, zeros, no estimate.
    const TaskDetails::RunStatistics none
        = TaskDetails::lastRunStatistics(std::nullopt, taskWith(R"({"status":"failed"})"), cost);
    QCOMPARE(none.status, QStringLiteral("failed"));
    QVERIFY(!none.successful && !none.lastCost && !none.totalCost && none.totalTokens == 0);
    QCOMPARE(seen.calls, 0);

    // Only a total: 80/20 split, provider of an unknown name is the compatible one.
    Json logs = Json { { "execution_history", Json::array({ Json { { "total_tokens", 1001 } } }) } };
    TaskDetails::RunStatistics s = TaskDetails::lastRunStatistics(
        logs, taskWith(R"({"llm_provider":"llm1","llm_host":"http://h"})"), cost);
    QCOMPARE(seen.calls, 1);
    QCOMPARE(seen.prompt, 801);
    QCOMPARE(seen.completion, 200);
    QCOMPARE(seen.provider, LLMProvider::openaiCompatible);
    QCOMPARE(seen.model, QStringLiteral("Qwen/Qwen3.8-Max"));
    QCOMPARE(seen.host, std::optional<QString>(QStringLiteral("http://h")));
    QCOMPARE(s.lastCost, std::optional<double>(0.0123));
    QCOMPARE(s.totalCost, std::optional<double>(0.0123));

    // Named provider and model; a given total cost is kept.
    logs = Json { { "execution_history",
        Json::array({ Json { { "prompt_tokens", 5 }, { "completion_tokens", 6 },
            { "last_request_cost_usd", 0 }, { "session_cost_usd", 3.0 } } }) } };
    s = TaskDetails::lastRunStatistics(logs, taskWith(R"({"llm_provider":"claude","llm_model":"m"})"), cost);
    QCOMPARE(seen.provider, LLMProvider::claude);
    QCOMPARE(seen.model, QStringLiteral("m"));
    QCOMPARE(seen.prompt, 5);
    QCOMPARE(seen.completion, 6);
    QCOMPARE(s.totalCost, std::optional<double>(3.0));
}

void TestTaskDetailsRules::agentOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("want"); // "<none>" for none
    const QString four = QStringLiteral("### Step 1\nA\n### Step 2\n**Response:** B");
    QTest::addRow("first of four lines") << four << 0 << "A";
    QTest::addRow("response marker") << four << 1 << "B";
    QTest::addRow("missing step") << four << 2 << "<none>";
    QTest::addRow("no headers, index 0") << "whole text" << 0 << "whole text";
    QTest::addRow("no headers, index 1") << "whole text" << 1 << "<none>";
    QTest::addRow("empty") << "" << 0 << "<none>";
    QTest::addRow("crlf header") << "### Step 1\r\nX\r\n### Step 2\r\nY" << 0 << "X";
    QTest::addRow("gap in numbering") << "### Step 1\nA\n### Step 4\nD" << 0 << "A";
    QTest::addRow("header without line break is no header") << "### Step 1 A" << 0 << "<none>";
}

void TestTaskDetailsRules::agentOutput()
{
    QFETCH(QString, output);
    QFETCH(int, index);
    QFETCH(QString, want);
    const std::optional<QString> got = TaskDetails::_getAgentOutput(
        output.isEmpty() ? std::nullopt : std::optional<QString>(output), index);
    QCOMPARE(got.value_or(QStringLiteral("<none>")), want);
}

void TestTaskDetailsRules::toolsLabel()
{
    const auto label = [](QList<SubPromptStep> steps) {
        return TaskDetails::_getToolsLabel(encodeAgentPromptSteps(steps));
    };
    QCOMPARE(TaskDetails::_getToolsLabel(QStringLiteral("Do it")), QStringLiteral("ALL"));
    QCOMPARE(
        label({ SubPromptStep("a", QStringList { "x", "y" }), SubPromptStep("b", QStringList { "y", "z" }) }),
        QStringLiteral("x, y, z"));
    QCOMPARE(label({ SubPromptStep("a", QStringList {}), SubPromptStep("b", QStringList {}) }),
        QStringLiteral("NONE"));
    QCOMPARE(label({ SubPromptStep("a", QStringList { "x" }), SubPromptStep("b") }), QStringLiteral("ALL"));
}

void TestTaskDetailsRules::files()
{
    const Json list = JsonUtil::parse(QByteArray(R"([{"filename":"a.pdf","path":"/o/a.pdf","size":12800,
        "type":"pdf","created_at":"2025-03-01T14:05:09"},{"name":"b.csv","modified":"x"},7])"));
    const QList<TaskDetails::OutputFile> files = TaskDetails::outputFiles(list);
    QCOMPARE(files.size(), 2);
    QCOMPARE(
        files[0], (TaskDetails::OutputFile { "a.pdf", "/o/a.pdf", "12800", "pdf", "2025-03-01T14:05:09" }));
    QCOMPARE(files[1], (TaskDetails::OutputFile { "b.csv", "", "0", "", "x" }));
    QVERIFY(TaskDetails::outputFiles(std::nullopt).isEmpty());
}

void TestTaskDetailsRules::llmRows()
{
    const char *json1 = R"({"llm_provider":"llm1","llm_n_ctx":8192})";
    const char *json2 = R"({"llm_provider":"llm2","llm_model":"llm2"})";
    const char *json3 = R"({"llm_provider":"llm2","llm_temperature":0.5})";
    const char *json4 = R"({"llm_provider":"openai_comp","llm_host":"http://c"})";
    TaskDetails::LLMRows llm;
    llm.llm1.provider = LLMProvider::openai;
    llm.llm1.model = QStringLiteral("gpt-x");
    llm.llm1.temperature = 1.0;
    llm.llm1.maxTokens = 4096;
    const auto rows = [&](const char *json) {
        QStringList out;
        for (const auto &[label, value] : TaskDetails::llmConfigRows(taskWith(json), llm))
            out << label + QLatin1Char('=') + value;
        return out;
    };
    QCOMPARE(rows(json1),
        (QStringList { "Provider=LLM 1 (openai)", "Model=gpt-x", "Temperature=1.0", "Max Tokens=4096",
            "Context Window=8192" }));
    QCOMPARE(rows(json2),
        (QStringList {
            "Provider=LLM 2 (SLM/Local)", "Model=Not configured", "Temperature=0.2", "Max Tokens=32768" }));
    Llm2Config two;
    two.provider = LLMProvider::ollama;
    two.model = QStringLiteral("qwen");
    two.url = QStringLiteral("http://o:11434");
    two.temperature = 0.7;
    two.maxTokens = 1000;
    llm.llm2 = two;
    QCOMPARE(rows(json3),
        (QStringList { "Provider=LLM 2 (ollama)", "Model=qwen", "Host=http://o:11434", "Temperature=0.5",
            "Max Tokens=1000" }));
    QCOMPARE(rows(json4), (QStringList { "Provider=openai_comp", "Model=Default Model", "Host=http://c" }));
}

void TestTaskDetailsRules::listTexts()
{
    using namespace WorkflowList;
    const AppLocalizations &english = lookupAppLocalizations(QLocale(QLocale::English));
    const AppLocalizations &german = lookupAppLocalizations(QLocale(QLocale::German));
    TaskModel task = taskWith(R"({"status":"Completed"})");
    QCOMPARE(statusPill(task, english), (Pill { "COMPLETED", Tone::orange }));
    task.status = QStringLiteral("ok");
    QCOMPARE(statusPill(task, german), (Pill { "OK", Tone::green }));
    task.status = QStringLiteral("error");
    QCOMPARE(statusPill(task, english), (Pill { "FAIL", Tone::red }));
    QCOMPARE(statusTone(QStringLiteral("error")), Tone::orange);
    task.enabled = false;
    QCOMPARE(statusPill(task, german), (Pill { "Deaktiviert", Tone::grey }));
    QCOMPARE(cardSchedule(task), QStringLiteral("* * * * *"));
    task.scheduleHint = QStringLiteral("daily");
    QCOMPARE(cardSchedule(task), QStringLiteral("daily"));
    QVERIFY(!costLine(task));
    task.pluginData = Json { { "cost_total", 1.25 } };
    QCOMPARE(*costLine(task), QString::fromUtf8("$ Zuletzt: $0.0000 · Gesamt: $1.25"));
    QCOMPARE(deleteQuestion(QStringLiteral("W"), 1),
        QStringLiteral("Are you sure you want to delete the workflow \"W\"?"));
    QVERIFY(deleteQuestion(QStringLiteral("W"), 3)
                .endsWith(QStringLiteral("\"W\"? This will recursively delete all 3 agents in the chain.")));
}

void TestTaskDetailsRules::badgeHintPerLocale_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("hint");
    QTest::addRow("de") << "de"
                        << "Lokal";
    QTest::addRow("en") << "en"
                        << "Local";
    QTest::addRow("fr falls back to en") << "fr"
                                         << "Local";
}

void TestTaskDetailsRules::badgeHintPerLocale()
{
    QFETCH(QString, language);
    QFETCH(QString, hint);
    WorkflowList::BadgeInput input;
    input.languageCode = language;
    QVERIFY(!WorkflowList::modelBadge(input));
    ModelInfo info;
    info.modelName = QStringLiteral("Qwen");
    info.isSlm = true;
    info.category = QStringLiteral("small");
    info.hints = { { QStringLiteral("en"), QStringLiteral("Local") },
        { QStringLiteral("de"), QStringLiteral("Lokal") } };
    input.serverModel = info;
    QCOMPARE(*WorkflowList::modelBadge(input),
        (WorkflowList::Badge { "Qwen", QString::fromUtf8("SLM • small\n") + hint }));
    // A configured client model wins over the server's.
    input.configured = true;
    input.provider = LLMProvider::openaiCompatible;
    QCOMPARE(*WorkflowList::modelBadge(input),
        (WorkflowList::Badge {
            "openaiCompatible", "Client LLM\nProvider: openaiCompatible\nModel: openaiCompatible" }));
}

void TestTaskDetailsRules::keptRows_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QList<int>>("kept"); // empty: only how many
    QTest::addColumn<int>("count");
    QTest::addRow("unchanged") << "1 2 3"
                               << "1 2 3" << QList<int> { 0, 1, 2 } << 3;
    QTest::addRow("first list") << ""
                                << "1 2" << QList<int> { -1, -1 } << 0;
    QTest::addRow("all gone") << "1 2"
                              << "" << QList<int> {} << 0;
    QTest::addRow("one added at the end") << "1 2"
                                          << "1 2 3" << QList<int> { 0, 1, -1 } << 2;
    QTest::addRow("added at both ends") << "2 3"
                                        << "1 2 3 4" << QList<int> { -1, 0, 1, -1 } << 2;
    QTest::addRow("one gone between") << "1 2 3"
                                      << "1 3" << QList<int> { 0, 2 } << 2;
    QTest::addRow("first moved to the end") << "1 2 3 4"
                                            << "2 3 4 1" << QList<int> { 1, 2, 3, -1 } << 3;
    QTest::addRow("last moved to the front") << "1 2 3 4"
                                             << "4 1 2 3" << QList<int> { -1, 0, 1, 2 } << 3;
    QTest::addRow("first and last swapped") << "1 2 3 4 5"
                                            << "5 2 3 4 1" << QList<int> { -1, 1, 2, 3, -1 } << 3;
    QTest::addRow("order reversed") << "1 2 3 4"
                                    << "4 3 2 1" << QList<int> {} << 1;
    QTest::addRow("neighbours swapped") << "1 2 3 4 5 6"
                                        << "2 1 4 3 6 5" << QList<int> {} << 3;
    QTest::addRow("all replaced") << "1 2 3"
                                  << "4 5 6" << QList<int> { -1, -1, -1 } << 0;
    QTest::addRow("rows without an id") << "_ _ 1"
                                        << "_ 1 _" << QList<int> {} << 2;
    QTest::addRow("an id twice") << "1 1 2"
                                 << "2 1 1" << QList<int> { -1, 0, 1 } << 2;
    QTest::addRow("a gone row's id back later") << "1 2 3"
                                                << "2 3 9 1" << QList<int> { 1, 2, -1, -1 } << 2;
}

// The in-place update of the workflow list keeps rows by workflow, in order.
void TestTaskDetailsRules::keptRows()
{
    QFETCH(QString, shown);
    QFETCH(QString, wanted);
    QFETCH(QList<int>, kept);
    QFETCH(int, count);
    const auto before = rowIds(qPrintable(shown));
    const auto after = rowIds(qPrintable(wanted));
    const QList<int> got = WorkflowList::keptRows(before, after);
    const QString fault = diffFault(before, after, got);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(got.size() - got.count(-1), count);
    if (!kept.isEmpty())
        QCOMPARE(got, kept);
}

// Against every way of keeping rows in order, on small shuffled lists of
// workflows (each listed once, as the list shows them) with some left out
// and some new: none keeps more.
void TestTaskDetailsRules::keptRowsAreAsManyAsCanStayInOrder()
{
    QRandomGenerator random(65);
    for (int round = 0; round < 300; ++round) {
        const auto list = [&random] {
            QList<std::optional<qint64>> ids;
            for (qint64 id = 1; id <= 12; ++id) {
                if (random.bounded(3) != 0)
                    ids.append(id);
            }
            std::shuffle(ids.begin(), ids.end(), random);
            return ids;
        };
        const auto shown = list();
        const auto wanted = list();
        // The longest run of rows both hold in the same order.
        QList<QList<int>> longest(shown.size() + 1, QList<int>(wanted.size() + 1, 0));
        for (qsizetype i = shown.size() - 1; i >= 0; --i) {
            for (qsizetype j = wanted.size() - 1; j >= 0; --j)
                longest[i][j] = shown[i] == wanted[j] ? longest[i + 1][j + 1] + 1
                                                      : std::max(longest[i + 1][j], longest[i][j + 1]);
        }
        const QList<int> kept = WorkflowList::keptRows(shown, wanted);
        const QString fault = diffFault(shown, wanted, kept);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(kept.size() - kept.count(-1), longest[0][0]);
    }
}

QTEST_GUILESS_MAIN(TestTaskDetailsRules)
#include "tst_task_details_rules.moc"
