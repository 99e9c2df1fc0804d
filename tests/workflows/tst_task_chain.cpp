#include "common/task_outcome.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "workflows/orvix_service.h"
#include "workflows/task_chain.h"

#include <QTest>

#include <memory>

using TaskChain::ChainDeleteResult;

namespace {

TaskChain::ChainDeleteResult runDelete(OrvixService &service, const TaskModel &root)
{
    Outcome<ChainDeleteResult> outcome = settle(TaskChain::deleteChain(&service, root, service.tasks()));
    if (!outcome.ok())
        qWarning("delete failed: %s", qPrintable(outcome.error));
    return outcome.value.value_or(ChainDeleteResult {});
}

TaskModel cached(const OrvixService &service, qint64 id)
{
    for (const TaskModel &task : service.tasks()) {
        if (task.id == id)
            return task;
    }
    return {};
}

} // namespace

class TestTaskChain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void agentsFirstRootLast();
    void failuresAreAllReportedAndTheRootKept();

private:
    QStringList deletes() const;

    std::unique_ptr<TaskServerFake> m_server;
    std::unique_ptr<OrvixService> m_service;
    qint64 m_root = 0, m_a = 0, m_b = 0, m_c = 0, m_d = 0;
};

void TestTaskChain::init()
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    PalvaneAIConfig::clearOverrides();
    TaskServerFake::useTestSecrets();
    m_server = std::make_unique<TaskServerFake>();
    // root lists a and b (b as text) and routes to c; c routes to d.
    m_root = m_server->addTask(TaskServerFake::task(QStringLiteral("root")));
    m_a = m_server->addTask(TaskServerFake::task(QStringLiteral("a")));
    m_b = m_server->addTask(TaskServerFake::task(QStringLiteral("b")));
    m_c = m_server->addTask(TaskServerFake::task(QStringLiteral("c")));
    m_d = m_server->addTask(TaskServerFake::task(QStringLiteral("d")));
    m_server->setTaskFields(m_root,
        Json { { "plugin_data",
                   { { "orchestration_subagent_ids", Json::array({ m_a, std::to_string(m_b) }) } } },
            { "run_task_condition_match", m_c } });
    for (qint64 agent : { m_a, m_b, m_c, m_d })
        m_server->setTaskFields(agent, Json { { "is_dependent", true } });
    m_server->setTaskFields(m_c, Json { { "run_task_condition_match", m_d } });
    m_service = std::make_unique<OrvixService>(m_server->serverUrl());
    QVERIFY(settle(m_service->fetchTasks()).ok());
    QCOMPARE(m_service->tasks().size(), 5);
}

void TestTaskChain::cleanup()
{
    m_service.reset();
    m_server.reset();
    PalvaneAIConfig::clearOverrides();
}

QStringList TestTaskChain::deletes() const
{
    QStringList list;
    for (const QString &request : m_server->apiRequests()) {
        if (request.startsWith(QLatin1String("DELETE /tasks/")))
            list.append(request.mid(14));
    }
    return list;
}

static QStringList idTexts(std::initializer_list<qint64> ids)
{
    QStringList list;
    for (qint64 id : ids)
        list.append(QString::number(id));
    return list;
}

void TestTaskChain::agentsFirstRootLast()
{
    const TaskModel root = cached(*m_service, m_root);
    QList<qint64> order;
    for (const TaskModel &task : TaskChain::deletionOrder(root, m_service->tasks()))
        order.append(*task.id);
    QCOMPARE(order, (QList<qint64> { m_d, m_c, m_b, m_a, m_root }));

    const ChainDeleteResult result = runDelete(*m_service, root);
    QVERIFY(result.ok());
    QVERIFY(result.kept.isEmpty());
    QCOMPARE(result.deleted, (QList<qint64> { m_d, m_c, m_b, m_a, m_root }));
    QCOMPARE(deletes(), idTexts({ m_d, m_c, m_b, m_a, m_root }));
    QVERIFY(m_server->taskIds().isEmpty());

    // A root without an id deletes nothing.
    TaskModel unsaved = root;
    unsaved.id.reset();
    QVERIFY(TaskChain::deletionOrder(unsaved, {}).isEmpty());
}

void TestTaskChain::failuresAreAllReportedAndTheRootKept()
{
    m_server->scriptNext("DELETE", QStringLiteral("/tasks/%1").arg(m_d).toUtf8(), FakeReply::json("{}", 500));
    m_server->scriptNext("DELETE", QStringLiteral("/tasks/%1").arg(m_a).toUtf8(), FakeReply::json("{}", 403));

    const ChainDeleteResult result = runDelete(*m_service, cached(*m_service, m_root));
    QVERIFY(!result.ok());
    QCOMPARE(result.failures.size(), 2);
    QCOMPARE(result.failures[0].id, m_d);
    QCOMPARE(result.failures[1].id, m_a);
    QVERIFY2(result.failures[0].error.contains(QLatin1String("500")), qPrintable(result.failures[0].error));
    QVERIFY2(result.failures[1].error.contains(QLatin1String("403")), qPrintable(result.failures[1].error));
    QCOMPARE(result.failureText().split(QLatin1Char('\n')).size(), 2);
    QVERIFY(result.failureText().startsWith(QStringLiteral("d (#%1): ").arg(m_d)));
    // c leads to the failed d and stays; b is still deleted past the failure;
    // the root stays so that the workflow is still listed.
    QCOMPARE(result.deleted, (QList<qint64> { m_b }));
    QCOMPARE(result.kept, (QList<qint64> { m_c, m_root }));
    QVERIFY(result.rootKept(m_root));
    QCOMPARE(deletes(), idTexts({ m_d, m_b, m_a }));
    QCOMPARE(m_server->taskIds(), (QList<qint64> { m_root, m_a, m_c, m_d }));

    // What is left is still reached from the root, so a second delete finishes.
    QVERIFY(settle(m_service->fetchTasks()).ok());
    const ChainDeleteResult again = runDelete(*m_service, cached(*m_service, m_root));
    QVERIFY(again.ok());
    QCOMPARE(again.deleted, (QList<qint64> { m_d, m_c, m_a, m_root }));
    QVERIFY(m_server->taskIds().isEmpty());
}

QTEST_GUILESS_MAIN(TestTaskChain)
#include "tst_task_chain.moc"
