/*
 * Checks how RunOverride::startRun chooses the model for a run and hands it to the task server.
 * The choice comes from LLM 1, LLM 2 or the task's own fields; startRun stores it in the task with
 * a PUT and then sends the same values as the body of the execute POST. A fake server records the
 * requests, so the tests can compare their order, bodies and the stored task. Server and service
 * are rebuilt before every test function and data row, so nothing carries over.
 */
#include "common/coro_test.h"
#include "common/json_compare.h"
#include "common/manual_task_server.h"
#include "common/provider_connect.h"
#include "common/task_outcome.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "llm/llm_service.h"
#include "workflows/orvix_service.h"
#include "workflows/run_override.h"

#include <QTest>

#include <memory>

namespace {

// LLM 1 as the model service holds it after connecting every provider (no
// store written) and then the one asked for: every key and host distinct,
// so a value that crosses from one provider or source to another shows.
ModelSettings llm1On(LLMProvider provider, const QString &model)
{
    LLMService llm;
    LLMEndpoints endpoints;
    // This host must come back as llm_host in the "llm1 mistral" row.
    endpoints.of(LLMProvider::mistral).baseUrl = QStringLiteral("https://mistral.example/v1");
    llm.setEndpoints(endpoints);
    RetryPolicy once;
    // A connection attempt that fails is not repeated, which keeps the setup short.
    once.maxRetries = 0;
    llm.setRetryPolicy(once);
    const auto connect = [&](LLMProvider p, const QString &name) {
        return runTask(connectLlm1(llm, p, name, distinctLogin(p)));
    };
    // Each provider first gets the model "other", so a model name taken from the wrong one differs
    // from the "m1" the rows expect.
    for (const LLMProvider p : { LLMProvider::gemini, LLMProvider::openai, LLMProvider::claude,
             LLMProvider::mistral, LLMProvider::ollama, LLMProvider::openaiCompatible })
        connect(p, QStringLiteral("other"));
    // Connecting the wanted provider last makes it the current one and replaces its "other" with
    // the requested model.
    connect(provider, model);
    ModelSettings s = llm.llm1Settings();
    // Both values differ from those in llm2On(), so 0.4 and 4000 in a body point to LLM 1, and 0.1
    // and 2000 to LLM 2.
    s.temperature = 0.4;
    s.maxTokens = 4000;
    return s;
}

// A complete LLM 2 setup whose key, host and model differ from everything LLM 1 holds. Rows
// without LLM 2 pass nullopt instead.
Llm2Config llm2On()
{
    Llm2Config c;
    c.provider = LLMProvider::ollama;
    c.model = QStringLiteral("qwen-small");
    c.apiKey = QStringLiteral("k-llm2");
    c.url = QStringLiteral("http://llm2:11434");
    c.temperature = 0.1;
    c.maxTokens = 2000;
    return c;
}

} // namespace

class TestRunStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void providerNames();
    void putThenExecutePerSource_data();
    void putThenExecutePerSource();
    void refusedRunReportsTheServiceText();

private:
    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_service;
};

void TestRunStart::init() { startManualTaskServer(m_server, m_service); }

void TestRunStart::cleanup()
{
    // The service goes first so that it does not outlive the server it talks to; the member order
    // gives the same sequence on destruction.
    m_service.reset();
    m_server.reset();
}

void TestRunStart::providerNames()
{
    // Mistral and the generic compatible provider share "openai_comp", so a server name cannot be
    // mapped back to one provider.
    const QList<std::pair<LLMProvider, const char *>> table { { LLMProvider::none, "none" },
        { LLMProvider::gemini, "gemini" }, { LLMProvider::openai, "openai" },
        { LLMProvider::claude, "claude" }, { LLMProvider::ollama, "ollama" },
        { LLMProvider::openaiCompatible, "openai_comp" }, { LLMProvider::mistral, "openai_comp" } };
    for (const auto &[provider, name] : table)
        QCOMPARE(RunOverride::_providerToServer(provider), QString::fromLatin1(name));
}

void TestRunStart::putThenExecutePerSource_data()
{
    QTest::addColumn<QByteArray>("taskFields");
    // Held as int and cast back in the test, so the enum needs no meta-type declaration here.
    QTest::addColumn<int>("llm1Provider");
    QTest::addColumn<bool>("llm2Configured");
    QTest::addColumn<QByteArray>("expected"); // the execute body; empty: none and no PUT

    const auto row
        = [](const char *name, const char *fields, LLMProvider llm1, bool llm2, const char *expected) {
              QTest::addRow("%s", name) << QByteArray(fields) << int(llm1) << llm2 << QByteArray(expected);
          };
    // "llm2" as the model is a marker and not a name: the body carries LLM 2's own "qwen-small".
    row("llm2 source", R"({"llm_provider":"llm2","llm_model":"llm2"})", LLMProvider::openai, true,
        R"({"llm_provider":"ollama","llm_model":"qwen-small","llm_api_key":"k-llm2","llm_host":"http://llm2:11434",
            "llm_temperature":0.1,"llm_max_tokens":2000})");
    // The plugin_data flag selects LLM 2 as well. Provider, key and host then come from LLM 2,
    // while the task's model, temperature and token limit replace 0.1 and 2000 with 0.9 and 7.
    row("llm2 source, task values win", R"({"plugin_data":{"llm_use_llm2":true},"llm_model":"big",
            "llm_temperature":0.9,"llm_max_tokens":7})",
        LLMProvider::openai, true,
        R"({"llm_provider":"ollama","llm_model":"big","llm_api_key":"k-llm2","llm_host":"http://llm2:11434",
            "llm_temperature":0.9,"llm_max_tokens":7})");
    // With LLM 2 selected but not configured, the run starts without any override; it does not
    // fall back to LLM 1, although that is connected.
    row("llm2 source, llm2 incomplete", R"({"llm_provider":"llm2"})", LLMProvider::openai, false, "");
    // A configured LLM 2 must not leak into a task that asks for LLM 1. No llm_host is sent for
    // openai, claude or gemini.
    row("llm1 openai while llm2 is set", R"({"llm_provider":"llm1"})", LLMProvider::openai, true,
        R"({"llm_provider":"openai","llm_model":"m1","llm_api_key":"k-openai","llm_temperature":0.4,
            "llm_max_tokens":4000})");
    // An empty llm_model counts as unset, so LLM 1's "m1" is used.
    row("llm1 claude sends its key", R"({"llm_provider":"llm1","llm_model":""})", LLMProvider::claude, true,
        R"({"llm_provider":"claude","llm_model":"m1","llm_api_key":"k-claude","llm_temperature":0.4,
            "llm_max_tokens":4000})");
    row("llm1 gemini", R"({"plugin_data":{"llm_selection":"llm1"}})", LLMProvider::gemini, false,
        R"({"llm_provider":"gemini","llm_model":"m1","llm_api_key":"AIza-k-gemini","llm_temperature":0.4,
            "llm_max_tokens":4000})");
    row("llm1 ollama", R"({"llm_provider":"llm1"})", LLMProvider::ollama, false,
        R"({"llm_provider":"ollama","llm_model":"m1","llm_api_key":"k-ollama","llm_host":"http://127.0.0.1:9/api",
            "llm_temperature":0.4,"llm_max_tokens":4000})");
    // The task's model wins over "m1", but key and host still come from LLM 1's mistral login and
    // endpoint.
    row("llm1 mistral", R"({"llm_provider":"llm1","llm_model":"mistral-large"})", LLMProvider::mistral, false,
        R"({"llm_provider":"openai_comp","llm_model":"mistral-large","llm_api_key":"k-mistral",
            "llm_host":"https://mistral.example/v1","llm_temperature":0.4,"llm_max_tokens":4000})");
    row("llm1 compatible", R"({"llm_provider":"llm1"})", LLMProvider::openaiCompatible, false,
        R"({"llm_provider":"openai_comp","llm_model":"m1","llm_api_key":"k-comp","llm_host":"http://comp/v1",
            "llm_temperature":0.4,"llm_max_tokens":4000})");
    // A task with its own provider draws on neither LLM 1 nor LLM 2. It sets no temperature, so
    // the body has none, rather than 0.4 or 0.1.
    row("own model", R"({"llm_provider":"openai_comp","llm_model":"own","llm_api_key":"k-own",
            "llm_host":"http://own/v1","llm_max_tokens":99})",
        LLMProvider::openai, true,
        R"({"llm_provider":"openai_comp","llm_model":"own","llm_api_key":"k-own","llm_host":"http://own/v1",
            "llm_max_tokens":99})");
}

void TestRunStart::putThenExecutePerSource()
{
    QFETCH(QByteArray, taskFields);
    QFETCH(int, llm1Provider);
    QFETCH(bool, llm2Configured);
    QFETCH(QByteArray, expected);

    Json task = TaskServerFake::task(QStringLiteral("Weather"));
    // The row's fields overwrite same-named defaults of the fake task, and a nested object such as
    // plugin_data is replaced as a whole.
    task.update(JsonUtil::parse(taskFields));
    const qint64 id = m_server->addTask(task);
    // The task is fetched through the service so that startRun gets the model as parsed from the
    // server's list, not the raw JSON.
    QVERIFY(settle(m_service->fetchTasks()).ok());
    const TaskModel listed = m_service->tasks().constFirst();

    const std::optional<Llm2Config> llm2 = llm2Configured ? std::optional(llm2On()) : std::nullopt;
    const Outcome<bool> started = settle(RunOverride::startRun(m_service.get(), listed,
        llm1On(LLMProvider(llm1Provider), QStringLiteral("m1")), llm2, [] { return true; }));
    // ok() says that the call finished, the value whether the run was started; a refused run is ok
    // with a false value.
    QVERIFY(started.ok());
    QVERIFY(*started.value);

    const QString put = QStringLiteral("PUT /tasks/%1").arg(id);
    const QString execute = QStringLiteral("POST /tasks/%1/execute").arg(id);
    QStringList writes;
    // Only this task's PUT and execute are kept, in order of arrival, so fetching the list does
    // not disturb the comparison, and an execute sent before the PUT fails it.
    for (const QString &request : m_server->apiRequests()) {
        if (request == put || request == execute)
            writes << request;
    }
    QCOMPARE(m_server->executeBodies().size(), 1);
    if (expected.isEmpty()) {
        QCOMPARE(writes, QStringList { execute });
        QVERIFY(m_server->executeBodies().first().isEmpty());
        return;
    }
    QCOMPARE(writes, (QStringList { put, execute }));
    const Json want = JsonUtil::parse(expected);
    const Json body = JsonUtil::parse(m_server->executeBodies().first());
    QCOMPARE_JSON(body, want);
    // Same keys in the same order.
    QStringList keys, wantKeys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys << QString::fromStdString(it.key());
    for (auto it = want.begin(); it != want.end(); ++it)
        wantKeys << QString::fromStdString(it.key());
    QCOMPARE(keys, wantKeys);
    // The stored task carries the same model values; one the override lacks is kept.
    const Json stored = *m_server->storedTask(id);
    for (auto it = want.begin(); it != want.end(); ++it)
        QCOMPARE_JSON(stored.at(it.key()), it.value());
    // Applies to the "own model" row: the PUT must not add a temperature the task never had.
    if (!want.contains("llm_temperature"))
        QVERIFY(!stored.contains("llm_temperature"));
}

void TestRunStart::refusedRunReportsTheServiceText()
{
    const qint64 id = m_server->addTask(TaskServerFake::task(QStringLiteral("W")));
    QVERIFY(settle(m_service->fetchTasks()).ok());
    // Only the next execute request gets this 500 answer, so the refusal comes at the last step of
    // the start.
    m_server->scriptNext("POST", QStringLiteral("/tasks/%1/execute").arg(id).toUtf8(),
        FakeReply::json(R"({"detail":"busy"})", 500));
    const Outcome<bool> started = settle(RunOverride::startRun(m_service.get(),
        m_service->tasks().constFirst(), llm1On(LLMProvider::openai, "m"), std::nullopt, {}));
    QVERIFY(started.ok());
    QVERIFY(!*started.value);
    QVERIFY(m_service->errorMessage() && !m_service->errorMessage()->isEmpty());

    // A caller that went away stops before anything is written.
    const QStringList before = m_server->apiRequests();
    // The callback reports that the caller is gone, so startRun must return false before its PUT.
    const Outcome<bool> gone = settle(RunOverride::startRun(m_service.get(), m_service->tasks().constFirst(),
        llm1On(LLMProvider::openai, "m"), std::nullopt, [] { return false; }));
    QVERIFY(gone.ok() && !*gone.value);
    // Comparing the whole request list rules out extra reads as well as writes.
    QCOMPARE(m_server->apiRequests(), before);
}

QTEST_GUILESS_MAIN(TestRunStart)
#include "tst_run_start.moc"
