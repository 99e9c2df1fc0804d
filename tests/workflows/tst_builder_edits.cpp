/*
 * Runs the add and delete operations of BuilderEdits against a fake task server and checks the
 * requests sent, the reported outcome and what the server stores afterwards. A case stores a
 * workflow, fetches it into the OrvixService cache, runs one edit on a task looked up in that
 * cache, and then compares. The fetch has to come first, because the edit is handed the cached
 * TaskModel. Table rows name the requests that should fail, so the same test body covers the
 * normal path and the recovery after a failure part-way through. Server and service are shared
 * through the fixture and rebuilt around each row.
 */
#include "common/coro_test.h"
#include "common/json_compare.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "workflows/builder_edits.h"
#include "workflows/orvix_service.h"

#include <QTest>

#include <memory>

namespace {

// Root 1 -> agent 2 (listed as a text) -> agent 3.
void addChain(TaskServerFake &server)
{
    Json root = TaskServerFake::task(QStringLiteral("Root"));
    root["id"] = 1;
    // The list deliberately mixes numbers with the text "2", so an edit has to match ids in both
    // forms. "keep" is an unrelated key that shows whether an edit preserves the rest of
    // plugin_data.
    root["plugin_data"]
        = Json { { "orchestration_subagent_ids", Json::array({ 1, "2", 3 }) }, { "keep", "me" } };
    // The links follow the match field only: 1 to 2 here, 2 to 3 below. Agent 3 gets no match,
    // which makes it the end of the chain.
    root["run_task_condition_match"] = 2;
    server.addTask(root);
    Json two = TaskServerFake::task(QStringLiteral("Two"));
    two["id"] = 2;
    two["is_dependent"] = true;
    two["run_task_condition_match"] = 3;
    server.addTask(two);
    Json three = TaskServerFake::task(QStringLiteral("Three"));
    three["id"] = 3;
    three["is_dependent"] = true;
    server.addTask(three);
}

// The API requests after the token login.
QStringList taskRequests(const TaskServerFake &server)
{
    QStringList lines = server.apiRequests();
    // Dropping the login lets the expected lists hold task calls only, whether or not the token
    // was fetched during the edit.
    lines.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("POST /auth")); });
    return lines;
}

// Returns a copy from the service's cache, or a default-constructed model when the id is not
// there, so callers must have fetched the tasks first.
TaskModel cachedTask(const OrvixService &service, qint64 id)
{
    for (const TaskModel &task : service.tasks()) {
        if (task.id == id)
            return task;
    }
    return {};
}

} // namespace

class TestBuilderEdits : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void add_data();
    void add();
    void addToRootWithoutListStartsItWithTheRoot();
    void remove_data();
    void remove();
    void rootIsNeverDeleted();

private:
    // Declared before the service, so that even without cleanup() the service would be destroyed
    // first.
    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_service;
};

void TestBuilderEdits::init()
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    // Overrides are cleared before the secrets are set up, so nothing from an earlier test carries
    // over.
    PalvaneAIConfig::clearOverrides();
    TaskServerFake::useTestSecrets();
    m_server = std::make_unique<TaskServerFake>();
    // The server must already exist, as the service is built with its address.
    m_service = std::make_unique<OrvixService>(m_server->serverUrl());
    m_service->setRequestTimeout(std::chrono::milliseconds(5000));
}

void TestBuilderEdits::cleanup()
{
    // The service goes before the server it talks to.
    m_service.reset();
    m_server.reset();
    PalvaneAIConfig::clearOverrides();
}

void TestBuilderEdits::add_data()
{
    QTest::addColumn<qint64>("parent");
    QTest::addColumn<QStringList>("failing"); // "PUT /tasks/2" answered 500, in order
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("failure"); // start of the failure text
    QTest::addColumn<QString>("ending"); // end of the failure text
    QTest::addColumn<bool>("kept"); // the new agent exists afterwards
    QTest::addColumn<bool>("linked"); // the parent's match is the new agent
    QTest::addColumn<bool>("listed"); // the root lists the new agent

    // Normal order: create the agent, point the parent's match at it, add it to the root's list,
    // read the tasks again.
    QTest::addRow("link from an agent")
        << qint64(3) << QStringList()
        << QStringList { "POST /tasks", "PUT /tasks/3", "PUT /tasks/1", "GET /tasks" } << true << QString()
        << QString() << true << true << true;
    // With the root as parent, the link and the list are still two separate updates, hence PUT
    // /tasks/1 twice.
    QTest::addRow("add from the root")
        << qint64(1) << QStringList()
        << QStringList { "POST /tasks", "PUT /tasks/1", "PUT /tasks/1", "GET /tasks" } << true << QString()
        << QString() << true << true << true;
    // Without a new agent there is nothing to link or list, so only the refresh follows.
    QTest::addRow("create fails") << qint64(3) << QStringList { "POST /tasks" }
                                  << QStringList { "POST /tasks", "GET /tasks" } << false
                                  << "Failed to create agent" << QString() << false << false << false;
    // A failed link does not stop the list update. The agent stays because the root lists it, yet
    // the outcome is not ok.
    QTest::addRow("parent update fails, still listed")
        << qint64(3) << QStringList { "PUT /tasks/3" }
        << QStringList { "POST /tasks", "PUT /tasks/3", "PUT /tasks/1", "GET /tasks" } << false
        << "Failed to link the new agent: Error updating task"
        << " (it was added as a disconnected agent)" << true << false << true;
    // Neither linked nor listed, the agent would belong to no workflow, so it is deleted again.
    QTest::addRow("parent and list fail, agent removed again")
        << qint64(3) << QStringList { "PUT /tasks/3", "PUT /tasks/1" }
        << QStringList { "POST /tasks", "PUT /tasks/3", "PUT /tasks/1", "DELETE /tasks/4", "GET /tasks" }
        << false << "Failed to link the new agent"
        << " (the new agent was removed again)" << false << false << false;
    // When the delete fails too, the failure text carries the id 4 so that the user can find the
    // leftover task.
    QTest::addRow("parent, list and clean-up fail, agent left")
        << qint64(3) << QStringList { "PUT /tasks/3", "PUT /tasks/1", "DELETE /tasks/4" }
        << QStringList { "POST /tasks", "PUT /tasks/3", "PUT /tasks/1", "DELETE /tasks/4", "GET /tasks" }
        << false << "Failed to link the new agent"
        << " (the new agent 4 could not be removed and is left on the server)" << true << false << false;
    // The link is not rolled back here: agent 3 already leads to the new agent, so it stays
    // reachable without the list entry.
    QTest::addRow("list update fails after the link")
        << qint64(3) << QStringList { "PUT /tasks/1" }
        << QStringList { "POST /tasks", "PUT /tasks/3", "PUT /tasks/1", "GET /tasks" } << false
        << "Failed to add the agent to the workflow: Error updating task" << QString() << true << true
        << false;
}

void TestBuilderEdits::add()
{
    QFETCH(qint64, parent);
    QFETCH(QStringList, failing);
    addChain(*m_server);
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    // Each entry such as "PUT /tasks/3" splits into method and path. The failures are scripted
    // after the fetch, so they can only hit requests of the edit.
    for (const QString &request : failing) {
        const QStringList parts = request.split(QLatin1Char(' '));
        m_server->scriptNext(
            parts.at(0).toLatin1(), parts.at(1).toLatin1(), FakeReply::json("{\"detail\":\"boom\"}", 500));
    }
    // Forgets the fetch above, leaving only the edit's own requests for the comparison.
    m_server->clearRequests();

    const TaskModel parentTask = cachedTask(*m_service, parent);
    const auto outcome
        = runTask(BuilderEdits::addSubagent(m_service.get(), 1, parentTask, QStringLiteral("Writer")));
    QVERIFY(outcome.has_value());
    QTEST(taskRequests(*m_server), "requests");
    QTEST(outcome->ok, "ok");
    QFETCH(QString, failure);
    QVERIFY2(outcome->failure.startsWith(failure), qPrintable(outcome->failure));
    QFETCH(QString, ending);
    QVERIFY2(outcome->failure.endsWith(ending), qPrintable(outcome->failure));

    // The fake is expected to number the new task after 1, 2 and 3; the rows with "DELETE
    // /tasks/4" rely on the same id.
    const qint64 newId = 4;
    QFETCH(bool, kept);
    QCOMPARE(m_server->storedTask(newId).has_value(), kept);
    // createdId follows whether the agent still exists, not whether the edit succeeded: after a
    // failed parent update ok is false but the id is set.
    QCOMPARE(outcome->createdId.has_value(), kept);
    if (kept) {
        const Json stored = *m_server->storedTask(newId);
        QCOMPARE(stored.value("name", ""), std::string("Writer"));
        QCOMPARE(stored.value("prompt", ""), std::string("[]"));
        QCOMPARE(stored.value("output_type", ""), std::string("none"));
        // The fallback is the opposite of the expected value, here and for execute_after_created,
        // so a missing field fails the check as well.
        QCOMPARE(stored.value("is_dependent", false), true);
        QCOMPARE(stored.value("execute_after_created", true), false);
        QCOMPARE(stored.value("plugin_name", ""), std::string("palvane"));
    }
    const Json parentStored = *m_server->storedTask(parent);
    QFETCH(bool, linked);
    // Comparing two booleans also proves the negative case. When the root is the parent, its old
    // match 2 must have been replaced by 4.
    QCOMPARE(parentStored.value("run_task_condition_match", Json()) == Json(newId), linked);
    const Json rootStored = *m_server->storedTask(1);
    QFETCH(bool, listed);
    const Json list = rootStored["plugin_data"]["orchestration_subagent_ids"];
    // A successful update rewrites the list as numbers: [1, "2", 3] becomes [1, 2, 3, 4]. If the
    // text "2" is still there, the list was not written.
    QCOMPARE(list == Json::array({ 1, 2, 3, 4 }), listed);
    if (!listed)
        QCOMPARE_JSON(list, Json::array({ 1, "2", 3 }));
    QCOMPARE(rootStored["plugin_data"].value("keep", ""), std::string("me"));
    // The graph is read again after every sequence.
    QCOMPARE(m_service->tasks().size(), int(m_server->taskIds().size()));
}

void TestBuilderEdits::addToRootWithoutListStartsItWithTheRoot()
{
    // No subagent list is set here, so the edit has to start one. The root's own id comes first,
    // giving [7, new id].
    Json root = TaskServerFake::task(QStringLiteral("Solo"));
    root["id"] = 7;
    m_server->addTask(root);
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    const auto outcome = runTask(
        BuilderEdits::addSubagent(m_service.get(), 7, cachedTask(*m_service, 7), QStringLiteral("Helper")));
    QVERIFY(outcome && outcome->ok);
    const Json stored = *m_server->storedTask(7);
    QCOMPARE_JSON(
        stored["plugin_data"]["orchestration_subagent_ids"], Json::array({ 7, *outcome->createdId }));
    QCOMPARE_JSON(stored["run_task_condition_match"], Json(*outcome->createdId));
}

void TestBuilderEdits::remove_data()
{
    QTest::addColumn<qint64>("agent");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("deleted");

    // The root links to 2, so it is updated once to clear the match and once to shorten the list.
    // The delete comes last, when nothing refers to the agent any more.
    QTest::addRow("root's match target")
        << qint64(2) << QStringList()
        << QStringList { "PUT /tasks/1", "PUT /tasks/1", "DELETE /tasks/2", "GET /tasks" } << true << true;
    // The link to 3 sits in agent 2, so that is the task to unlink; the list still belongs to the
    // root.
    QTest::addRow("end of the chain")
        << qint64(3) << QStringList()
        << QStringList { "PUT /tasks/2", "PUT /tasks/1", "DELETE /tasks/3", "GET /tasks" } << true << true;
    // A failed unlink stops the edit, leaving the list and the agent untouched.
    QTest::addRow("unlink fails: nothing more")
        << qint64(2) << QStringList { "PUT /tasks/1" } << QStringList { "PUT /tasks/1", "GET /tasks" }
        << false << false;
    // The link from 2 is already cleared at this point, but the agent is kept because the root
    // still lists it.
    QTest::addRow("list update fails: no delete")
        << qint64(3) << QStringList { "PUT /tasks/1" }
        << QStringList { "PUT /tasks/2", "PUT /tasks/1", "GET /tasks" } << false << false;
    QTest::addRow("delete fails") << qint64(3) << QStringList { "DELETE /tasks/3" }
                                  << QStringList { "PUT /tasks/2", "PUT /tasks/1", "DELETE /tasks/3",
                                         "GET /tasks" }
                                  << false << false;
}

void TestBuilderEdits::remove()
{
    QFETCH(qint64, agent);
    QFETCH(QStringList, failing);
    addChain(*m_server);
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    for (const QString &request : failing) {
        const QStringList parts = request.split(QLatin1Char(' '));
        m_server->scriptNext(parts.at(0).toLatin1(), parts.at(1).toLatin1(), FakeReply::json("{}", 500));
    }
    m_server->clearRequests();

    const auto outcome
        = runTask(BuilderEdits::deleteSubagent(m_service.get(), 1, cachedTask(*m_service, agent)));
    QVERIFY(outcome.has_value());
    QTEST(taskRequests(*m_server), "requests");
    QTEST(outcome->ok, "ok");
    // A failure text is present exactly when the outcome is not ok.
    QCOMPARE(outcome->failure.isEmpty(), outcome->ok);
    QFETCH(bool, deleted);
    QCOMPARE(!m_server->storedTask(agent).has_value(), deleted);
    if (deleted) {
        const Json root = *m_server->storedTask(1);
        // Entries stay as they were stored; the root's link to 2 is cleared
        // and stays cleared by the list update.
        if (agent == 2) {
            // The text entry "2" is recognised as agent 2 and removed. Agent 3 survives although
            // only 2 led to it, and the root is not linked on to it.
            QCOMPARE_JSON(root["plugin_data"]["orchestration_subagent_ids"], Json::array({ 1, 3 }));
            QVERIFY(root.value("run_task_condition_match", Json()).is_null());
            QVERIFY(m_server->storedTask(3).has_value());
        } else {
            // Removing filters the list without converting it, so "2" stays a text, unlike after
            // an add.
            QCOMPARE_JSON(root["plugin_data"]["orchestration_subagent_ids"], Json::array({ 1, "2" }));
            QVERIFY(m_server->storedTask(2)->value("run_task_condition_match", Json()).is_null());
        }
        QCOMPARE(root["plugin_data"].value("keep", ""), std::string("me"));
    }
    // The closing GET runs after failures too, so cache and server must hold the same number of
    // tasks.
    QCOMPARE(m_service->tasks().size(), int(m_server->taskIds().size()));
}

void TestBuilderEdits::rootIsNeverDeleted()
{
    addChain(*m_server);
    QVERIFY(runTask(m_service->fetchTasks()).has_value());
    m_server->clearRequests();
    // Asking to delete the root counts as success but sends nothing, not even the refresh.
    const auto outcome = runTask(BuilderEdits::deleteSubagent(m_service.get(), 1, cachedTask(*m_service, 1)));
    QVERIFY(outcome && outcome->ok);
    QVERIFY(taskRequests(*m_server).isEmpty());
    QVERIFY(m_server->storedTask(1).has_value());
}

QTEST_GUILESS_MAIN(TestBuilderEdits)
#include "tst_builder_edits.moc"
